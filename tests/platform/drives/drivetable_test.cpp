// The drive table from a fixture VELARO_DRIVES file and from a fake /sys
// tree: letters, numbers, types, and what device paths lead to.
#include "platform/drives/drivetable.h"
#include "tests/support/mbrimage.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace platform::drives;

namespace {

class DriveTable : public ::testing::Test {
protected:
    void SetUp() override {
        sys = dir + "/sys/block";
        ASSERT_EQ(std::system(("mkdir -p '" + sys + "'").c_str()), 0);
        SetSysBlockRoot(sys);
        ::unsetenv("VELARO_DRIVES");
    }
    void TearDown() override {
        ::unsetenv("VELARO_DRIVES");
        SetSysBlockRoot("/sys/block");
    }

    // A block device in the fake /sys tree.
    void sysDevice(const std::string& name, const char* removable, const char* size, const char* scsiType = nullptr) {
        std::string d = sys + "/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + d + "/device'").c_str()), 0);
        std::ofstream(d + "/removable") << removable << "\n";
        std::ofstream(d + "/size") << size << "\n";
        if (scsiType) std::ofstream(d + "/device/type") << scsiType << "\n";
    }
    void mapping(const std::string& text) {
        std::string f = dir + "/drives";
        std::ofstream(f) << text;
        ::setenv("VELARO_DRIVES", f.c_str(), 1);
    }
    std::string image(const char* name, uint32_t lba, uint32_t sectors, bool withTable = true) {
        std::string p = dir + "/" + name;
        EXPECT_TRUE(testsupport::MakeMbrImage(p, 16 << 20, lba, sectors, withTable));
        return p;
    }

    testsupport::TempDir temp{"velaro-drives"};
    std::string dir = temp.path(), sys;
};

}  // namespace

TEST_F(DriveTable, SysBlockGivesRemovableDevicesStableLettersAndNumbers) {
    sysDevice("sda", "0", "1000");              // a fixed disk: not a drive here
    sysDevice("sdc", "1", "0");                 // an empty card reader keeps its place
    sysDevice("sdb", "1", "2048");
    sysDevice("sdaa", "1", "2048");             // after sdz in kernel order
    sysDevice("mmcblk0", "0", "4096");          // SD slots count although the kernel calls them fixed
    sysDevice("mmcblk0boot0", "0", "4096");     // eMMC boot areas do not
    sysDevice("mmcblk0rpmb", "0", "4096");
    sysDevice("sr0", "1", "0", "5");            // an optical drive
    sysDevice("loop0", "0", "2048");

    auto drives = Drives();
    ASSERT_EQ(drives.size(), 5u);
    struct Expect {
        char letter;
        const char* path;
        int number;
        int type;
        bool medium;
    } expect[] = {
        {'D', "/dev/sdb", 1, kDriveRemovable, true},  {'E', "/dev/sdc", 2, kDriveRemovable, false},
        {'F', "/dev/sr0", 3, kDriveCdrom, false},     {'G', "/dev/sdaa", 4, kDriveRemovable, true},
        {'H', "/dev/mmcblk0", 5, kDriveRemovable, true},
    };
    for (size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(expect[i].path);
        EXPECT_EQ(drives[i].letter, expect[i].letter);
        EXPECT_EQ(drives[i].path, expect[i].path);
        EXPECT_EQ(drives[i].physicalNumber, expect[i].number);
        EXPECT_EQ(drives[i].driveType, expect[i].type);
        EXPECT_EQ(drives[i].hasMedium, expect[i].medium);
        EXPECT_EQ(drives[i].kind, DriveKind::Device);
    }

    // Pulling the card out of sdb moves no other letter.
    std::ofstream(sys + "/sdb/size") << "0\n";
    auto again = Drives();
    ASSERT_EQ(again.size(), drives.size());
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].letter, drives[i].letter);
    EXPECT_FALSE(again[0].hasMedium);
}

TEST_F(DriveTable, MappingFileComesFirstAndSysDevicesTakeWhatIsLeft) {
    std::string img = image("card.img", 2048, 8192);
    mapping("# letters to cards\n"
            "d image " + img + "   \n"
            "F folder " + dir + "/v3 card\n"
            "G device /dev/nonexistent\n"
            "d image /ignored/second/use/of/D\n"
            "H bogus /x\n"
            "I image\n");
    sysDevice("sdb", "1", "2048");
    auto drives = Drives();
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0].letter, 'D');
    EXPECT_EQ(drives[0].kind, DriveKind::Image);
    EXPECT_EQ(drives[0].path, img);  // trailing blanks dropped
    EXPECT_EQ(drives[0].physicalNumber, 1);
    EXPECT_EQ(drives[1].letter, 'E');  // the first letter the file left free
    EXPECT_EQ(drives[1].path, "/dev/sdb");
    EXPECT_EQ(drives[1].physicalNumber, 3);  // 1 and 2 belong to the file
    EXPECT_EQ(drives[2].letter, 'F');
    EXPECT_EQ(drives[2].kind, DriveKind::Folder);
    EXPECT_EQ(drives[2].physicalNumber, -1);
    EXPECT_EQ(drives[2].mountPoint, dir + "/v3 card");  // blanks inside a path stay
    EXPECT_EQ(drives[3].letter, 'G');
    EXPECT_EQ(drives[3].physicalNumber, 2);

    DriveEntry e;
    EXPECT_TRUE(FindByLetter('g', &e));
    EXPECT_EQ(e.path, "/dev/nonexistent");
    EXPECT_TRUE(FindByPhysicalNumber(3, &e));
    EXPECT_EQ(e.letter, 'E');
    EXPECT_FALSE(FindByPhysicalNumber(-1, &e));
    EXPECT_FALSE(FindByLetter('Z', &e));
}

TEST_F(DriveTable, DevicePathsLeadToTheImageAndItsFirstPartition) {
    std::string withTable = image("card.img", 2048, 8192);
    std::string superfloppy = image("raw.img", 0, 0, false);
    mapping("E image " + withTable + "\nF image " + superfloppy + "\nG folder " + dir + "\n");

    struct Case {
        const char* winPath;
        bool ok;
        const std::string* path;
        uint64_t offset, length;
        int number, partition;
    } cases[] = {
        {"\\\\.\\E:", true, &withTable, 2048 * 512, 8192 * 512, 1, 1},
        {"//./e:", true, &withTable, 2048 * 512, 8192 * 512, 1, 1},
        {"\\\\.\\PhysicalDrive1", true, &withTable, 0, 0, 1, 0},
        {"\\\\.\\physicaldrive2", true, &superfloppy, 0, 0, 2, 0},
        {"\\\\.\\F:", true, &superfloppy, 0, 0, 2, 0},  // no table: the volume is the whole image
        {"\\\\.\\G:", false, nullptr, 0, 0, 0, 0},      // folders have no device
        {"\\\\.\\PhysicalDrive3", false, nullptr, 0, 0, 0, 0},
        {"\\\\.\\PhysicalDrive-1", false, nullptr, 0, 0, 0, 0},
        {"\\\\.\\PhysicalDrive", false, nullptr, 0, 0, 0, 0},
        {"\\\\.\\Z:", false, nullptr, 0, 0, 0, 0},
        {"C:\\file", false, nullptr, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winPath);
        DeviceTarget t;
        ASSERT_EQ(TranslateDevicePath(c.winPath, &t), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(t.path, *c.path);
        EXPECT_EQ(t.offset, c.offset);
        EXPECT_EQ(t.length, c.length);
        EXPECT_EQ(t.physicalNumber, c.number);
        EXPECT_EQ(t.partitionNumber, c.partition);
        EXPECT_FALSE(t.isBlockDevice);
    }

    // File paths on a folder drive lead into the folder; others only change
    // their separators.
    EXPECT_EQ(TranslateFilePath("G:\\RecTime"), dir + "/RecTime");
    EXPECT_EQ(TranslateFilePath("g:"), dir + "/");
    EXPECT_EQ(TranslateFilePath("E:\\x"), "E:/x");  // an image has no file system here
    EXPECT_EQ(TranslateFilePath("a\\b/c"), "a/b/c");
}

// A folder lies on a card when its file system's device is the card's device
// or one of its partitions, or a loop device the card image backs. The
// fake /sys tree names the test folder's own device as such a loop device.
TEST_F(DriveTable, FoldersOnACardsDeviceAreFoundByDeviceNumber) {
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::string card = image("card.img", 2048, 4096);
    const std::string inTable = image("partitioned.img", 2048, 4096);
    const std::string other = image("other.img", 2048, 4096);
    mapping("E image " + card + "\nF image " + inTable + "\nG image " + other + "\nH folder " + dir + "\n");
    auto loop = [&](const std::string& name, const std::string& backing, const std::string& part) {
        const std::string d = sys + "/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + d + "/loop'").c_str()), 0);
        std::ofstream(d + "/loop/backing_file") << backing << "\n";
        if (part.empty()) {
            std::ofstream(d + "/dev") << number << "\n";
        } else {
            std::ofstream(d + "/dev") << "7:99\n";
            ASSERT_EQ(std::system(("mkdir -p '" + d + "/" + part + "'").c_str()), 0);
            std::ofstream(d + "/" + part + "/partition") << "1\n";
            std::ofstream(d + "/" + part + "/dev") << number << "\n";
        }
    };
    const std::string nested = dir + "/exports/not/made/yet";
    // The image backs the loop device that holds the folder.
    loop("loop7", card, "");
    EXPECT_TRUE(FolderOnDrive(dir, "\\\\.\\E:"));
    EXPECT_TRUE(FolderOnDrive(nested, "\\\\.\\E:")) << "judged by the nearest folder that exists";
    EXPECT_TRUE(FolderOnDrive(dir, "\\\\.\\PhysicalDrive1"));
    EXPECT_FALSE(FolderOnDrive(dir, "\\\\.\\G:")) << "another card";
    EXPECT_FALSE(FolderOnDrive(dir, "\\\\.\\H:")) << "a folder drive is no device";
    EXPECT_FALSE(FolderOnDrive(dir, "\\\\.\\Q:")) << "no such drive";
    EXPECT_FALSE(FolderOnDrive(dir, "")) << "no card";
    EXPECT_FALSE(FolderOnDrive("", "\\\\.\\E:"));
    // Through a partition of the loop device.
    ASSERT_EQ(std::system(("rm -rf '" + sys + "/loop7'").c_str()), 0);
    EXPECT_FALSE(FolderOnDrive(dir, "\\\\.\\E:"));
    loop("loop8", inTable, "loop8p1");
    EXPECT_TRUE(FolderOnDrive(nested, "\\\\.\\F:"));
    EXPECT_FALSE(FolderOnDrive(nested, "\\\\.\\E:"));
}

// The same with the machine's own devices, where the test folder lies on a
// block device /sys knows (not so in every container).
TEST_F(DriveTable, AFolderOnARealBlockDeviceIsOnThatDrive) {
    SetSysBlockRoot("/sys/block");
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    const std::string sysDev =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::ifstream uevent(sysDev + "/uevent");
    std::string line, name;
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
    struct stat node;
    if (name.empty() || ::stat(("/dev/" + name).c_str(), &node) != 0 || !S_ISBLK(node.st_mode))
        GTEST_SKIP() << "the test folder lies on no block device with a node in /dev";
    mapping("E device /dev/" + name + "\nG image " + image("other.img", 2048, 4096) + "\n");
    EXPECT_TRUE(FolderOnDrive(dir, "\\\\.\\E:"));
    EXPECT_FALSE(FolderOnDrive(dir, "\\\\.\\G:"));
}
