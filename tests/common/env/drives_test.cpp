// The drive walk, physical drive numbers and drive information over a
// fixture drive table (VELARO_DRIVES and an empty /sys tree).
#include "common/env/driveinfo.h"
#include "common/env/drives.h"
#include "platform/drives/drivetable.h"
#include "tests/support/mbrimage.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lays out three drives in a map file, E and G as disk images and F as a folder, and one optical
// drive, sr0, in a /sys tree of its own, so that the results do not depend on the drives of the
// machine.
class Drives : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() + "/sys");
        std::filesystem::create_directories(dir.path() + "/v3card");
        std::filesystem::create_directories(dir.path() + "/sys/sr0/device");
        std::ofstream(dir.path() + "/sys/sr0/removable") << "1\n";
        std::ofstream(dir.path() + "/sys/sr0/size") << "0\n";
        platform::drives::SetSysBlockRoot(dir.path() + "/sys");
        ASSERT_TRUE(testsupport::MakeMbrImage(dir.path() + "/e.img", 4 << 20, 2048, 4096));
        ASSERT_TRUE(testsupport::MakeMbrImage(dir.path() + "/g.img", 4 << 20, 0, 0, false));
        std::string map = dir.path() + "/drives";
        std::ofstream(map) << "E image " << dir.path() << "/e.img\nF folder " << dir.path() << "/v3card\nG image "
                           << dir.path() << "/g.img\n";
        ::setenv("VELARO_DRIVES", map.c_str(), 1);
    }
    // The variable and the block root belong to the whole process, so both are reset for the tests
    // that follow.
    void TearDown() override {
        ::unsetenv("VELARO_DRIVES");
        platform::drives::SetSysBlockRoot("/sys/block");
    }
    testsupport::TempDir dir{"velaro-drv"};
};

}  // namespace

TEST_F(Drives, EnumDrivesCountsAndStops) {
    // E, F, G from the file; the optical drive of the /sys tree takes D.
    std::string all;
    // The comma expression appends the letter and yields true, which keeps the walk going; -1
    // takes drives of every kind.
    EXPECT_EQ(kyr::enumDrives([&](char c) { return all += c, true; }, -1), 4);
    EXPECT_EQ(all, "DEFG");
    std::string removable;
    // Kind 2 leaves out D, which is the one drive of kind 5 below.
    EXPECT_EQ(kyr::enumDrives([&](char c) { return removable += c, true; }, 2), 3);
    EXPECT_EQ(removable, "EFG");
    EXPECT_EQ(kyr::enumDrives([](char) { return false; }, 2), 1);  // stopped at the first, counted
    EXPECT_EQ(kyr::enumDrives(nullptr, 2), 3);
    EXPECT_EQ(kyr::enumDrives(nullptr, 5), 1);
    EXPECT_EQ(kyr::enumDrives(nullptr, 3), 0);
}

TEST_F(Drives, PhysicalDriveNumberOfAVolume) {
    // The numbers count devices, not letters: F lies between E and G but has no device, so G is 2
    // and not 3.
    EXPECT_EQ(kyr::getPhysicalDriveNumber("\\\\.\\E:"), 1);
    EXPECT_EQ(kyr::getPhysicalDriveNumber("\\\\.\\G:"), 2);
    EXPECT_EQ(kyr::getPhysicalDriveNumber("\\\\.\\PhysicalDrive2"), 2);
    EXPECT_EQ(kyr::getPhysicalDriveNumber("\\\\.\\F:"), -1);  // a folder has no device
    EXPECT_EQ(kyr::getPhysicalDriveNumber("\\\\.\\Q:"), -1);
    EXPECT_EQ(kyr::getPhysicalDriveNumber(""), -1);
    EXPECT_EQ(kyr::getPhysicalDriveNumber(nullptr), -1);
    EXPECT_EQ(kyr::getPhysicalDriveNumber((dir.path() + "/e.img").c_str()), -1);  // a plain file
}

TEST_F(Drives, DriveInformation) {
    // Drive numbers start at A = 1, so E is 5, F is 6 and Q, which the map lacks, is 17.
    const int e = 5, f = 6, q = 17;
    EXPECT_EQ(CDriveInfo::DriveLetter(f), 'F');
    EXPECT_EQ(CDriveInfo::RootPath(e), "E:\\");
    EXPECT_TRUE(CDriveInfo::IsDriveReady(f));   // a folder drive
    EXPECT_FALSE(CDriveInfo::IsDriveReady(e));  // the card's own format is not mounted
    EXPECT_FALSE(CDriveInfo::IsDriveReady(q));
    EXPECT_EQ(CDriveInfo::DriveKind(1), 2);     // without looking
    EXPECT_EQ(CDriveInfo::DriveKind(2), 2);
    EXPECT_EQ(CDriveInfo::DriveKind(f), 2);
    EXPECT_EQ(CDriveInfo::DriveKind(e), 0);
    // An empty label leaves the space and the letter; a drive that is not ready has no display
    // name at all.
    EXPECT_EQ(CDriveInfo::DisplayName(f), " (F:)");
    EXPECT_EQ(CDriveInfo::DisplayName(e), "");
    EXPECT_EQ(CDriveInfo::VolumeLabel(f), "");
    EXPECT_GT(CDriveInfo::TotalSpaceMB(f), 0.0f);
    EXPECT_LE(CDriveInfo::FreeSpaceMB(f), CDriveInfo::TotalSpaceMB(f));
    EXPECT_EQ(CDriveInfo::TotalSpaceMB(e), 0.0f);
    EXPECT_EQ(CDriveInfo::VolumeSerial(f), 0);  // not a fixed drive
    EXPECT_TRUE(CDriveInfo::IsRemovableDrivePath("f:\\RecTime"));
    EXPECT_FALSE(CDriveInfo::IsFixedDrivePath("f:\\RecTime"));
    EXPECT_FALSE(CDriveInfo::IsRemovableDrivePath("\\\\server\\share"));

    // Written through the folder behind F: but asked for by its drive path, so the path has to be
    // mapped back. The answer is 1 for mode 0444, 0 for 0644 and -1 for a file that is not there.
    std::string ro = dir.path() + "/v3card/ro.dat";
    std::ofstream(ro) << "x";
    ::chmod(ro.c_str(), 0444);
    EXPECT_EQ(CDriveInfo::IsReadOnly("F:\\ro.dat"), 1);
    ::chmod(ro.c_str(), 0644);
    EXPECT_EQ(CDriveInfo::IsReadOnly("F:\\ro.dat"), 0);
    EXPECT_EQ(CDriveInfo::IsReadOnly("F:\\none.dat"), -1);
}

TEST(DriveInfoText, PathsAndWords) {
    struct Words {
        const char* in;
        const char* out;
    } words[] = {{"MY DISK\\backup", "My Disk\\Backup"}, {"data", "Data"}, {"", ""}, {"a  b", "A  B"}};
    // A word starts after a backslash or a space, and the double space in "a  b" survives.
    for (const auto& c : words) {
        std::string s = c.in;
        CDriveInfo::CapitalizeWords(s);
        EXPECT_EQ(s, c.out);
    }
    struct Numbers {
        const char* path;
        int number;
    } numbers[] = {{"c:\\x", 3}, {"C:", 3}, {"\\\\server\\share", -1}, {"/home/x", -1}, {"ab:c", -1}, {"@:", -1}};
    // A number needs one letter with the colon right after it: "ab:c" has the colon one place
    // late, and '@', the character before 'A', would come out as 0.
    for (const auto& c : numbers) EXPECT_EQ(CDriveInfo::PathDriveNumber(c.path), c.number) << c.path;
    EXPECT_TRUE(CDriveInfo::IsUncPath("\\\\server\\share"));
    EXPECT_FALSE(CDriveInfo::IsUncPath("\\single"));
    // With the flag false the text alone decides; with true the path must also exist.
    EXPECT_EQ(CDriveInfo::IsNetworkPath("\\\\server\\share", false), 1);
    EXPECT_EQ(CDriveInfo::IsNetworkPath("\\\\server\\share", true), -1);  // does not exist
    EXPECT_EQ(CDriveInfo::IsNetworkPath("/tmp", true), 0);
    EXPECT_EQ(CDriveInfo::PathDriveKind("/tmp"), 0);
}
