// Drive letters, drive types, storage device numbers and volume information
// over a fixture drive table.
#include "platform/drives/drivetable.h"
#include "platform/win/files.h"
#include "platform/win/lasterror.h"
#include "platform/win/testhooks.h"
#include "platform/win/volumes.h"
#include "platform/win/widetext.h"
#include "tests/support/mbrimage.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a private drive table in a temporary folder: E is a card image with a partition
// table, H a plain folder, K an image of zeros without a partition table. The VELARO_DRIVES
// variable names the table and an empty folder replaces /sys/block, both set for the whole process
// and put back in TearDown.
class Volumes : public ::testing::Test {
protected:
    void SetUp() override {
        // The single quotes keep a temporary path with spaces in one piece for the shell.
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "/sys' '" + dir + "/v3'").c_str()), 0);
        platform::drives::SetSysBlockRoot(dir + "/sys");
        img = dir + "/card.img";
        ASSERT_TRUE(testsupport::MakeMbrImage(img, 8 << 20, 2048, 4096));
        std::string map = dir + "/drives";
        // The unnamed stream closes at the end of the statement, so the table is fully on disk
        // before a drive call can read it. Each line gives a letter, a kind and a path.
        std::ofstream(map) << "E image " << img << "\nH folder " << dir << "/v3\nK image " << dir << "/second.img\n";
        std::ofstream(dir + "/second.img") << std::string(4096, '\0');
        ::setenv("VELARO_DRIVES", map.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VELARO_DRIVES");
        platform::drives::SetSysBlockRoot("/sys/block");
    }
    // Declared before dir, since members are initialised in this order and dir takes its value
    // from temp.
    testsupport::TempDir temp{"velaro-volumes"};
    std::string dir = temp.path(), img;
};

// Opens path, asks for its storage device number and closes it again. ok turns true only if the
// call succeeds and reports a full structure; otherwise the 99s may still be in the result, so
// callers check ok first.
STORAGE_DEVICE_NUMBER deviceNumberOf(const char* path, bool* ok) {
    STORAGE_DEVICE_NUMBER n = {99, 99, 99};
    *ok = false;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == INVALID_HANDLE_VALUE) return n;
    DWORD got = 0;
    *ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr) &&
          got == sizeof n;
    CloseHandle(h);
    return n;
}

}  // namespace

TEST_F(Volumes, LettersAndTypes) {
    // Bit 0 stands for A, so E, H and K are bits 4, 7 and 10: 16 + 128 + 1024 = 1168.
    EXPECT_EQ(GetLogicalDrives(), (1u << 4) | (1u << 7) | (1u << 10));
    EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_REMOVABLE);
    // Lower case and a forward slash name the same root, and so does the bare letter with its
    // colon below.
    EXPECT_EQ(GetDriveTypeA("h:/"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeA("K:"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_NO_ROOT_DIR);
    // Only a root has a drive type; a folder below E counts as no root, just like the unlisted
    // letter C.
    EXPECT_EQ(GetDriveTypeA("E:\\dir"), DRIVE_NO_ROOT_DIR);
    // Null asks about the root of the current directory, which lies outside the drive table.
    EXPECT_EQ(GetDriveTypeA(nullptr), DRIVE_FIXED);
}

TEST_F(Volumes, StorageDeviceNumberOfVolumesAndDrives) {
    bool ok = false;
    STORAGE_DEVICE_NUMBER n = deviceNumberOf("\\\\.\\E:", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(n.DeviceType, FILE_DEVICE_DISK);
    EXPECT_EQ(n.DeviceNumber, 1u);
    EXPECT_EQ(n.PartitionNumber, 1u);
    n = deviceNumberOf("\\\\.\\K:", &ok);  // no partition table
    ASSERT_TRUE(ok);
    // E is device 1 and K device 2: the folder drive H, listed between them, uses up no number.
    EXPECT_EQ(n.DeviceNumber, 2u);
    // Partition 0 means the whole device, as partitions themselves count from 1.
    EXPECT_EQ(n.PartitionNumber, 0u);
    // The same disk as E, but opened whole, so the device number agrees and the partition is 0
    // instead of 1.
    n = deviceNumberOf("\\\\.\\PhysicalDrive1", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(n.DeviceNumber, 1u);
    EXPECT_EQ(n.PartitionNumber, 0u);

    // A plain file has no storage device number; a short buffer is refused.
    HANDLE h = CreateFileA(img.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at a value other than 0 to show that the failing call resets the count.
    DWORD got = 7;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr));
    // 1 is ERROR_INVALID_FUNCTION: this handle does not know the request.
    EXPECT_EQ(GetLastError(), 1u);
    EXPECT_EQ(got, 0u);
    CloseHandle(h);
    h = CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The structure takes three 32-bit fields, 12 bytes, so 8 are too few and the call fails with
    // 122, ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_FALSE(DeviceIoControl(h, 0x70000, nullptr, 0, &n, sizeof n, &got, nullptr));
    EXPECT_EQ(GetLastError(), 1u);
    CloseHandle(h);
}

TEST_F(Volumes, OnlyDrivesWithAReachableFileSystemAreReady) {
    // label and serial start with other values, so the checks below prove that the call writes an
    // empty label and a zero serial number.
    char label[32] = "x";
    DWORD serial = 7;
    char fs[16];
    EXPECT_TRUE(GetVolumeInformationA("H:\\", label, sizeof label, &serial, nullptr, nullptr, fs, sizeof fs));
    EXPECT_STREQ(label, "");
    EXPECT_EQ(serial, 0u);
    EXPECT_FALSE(GetVolumeInformationA("E:\\", label, sizeof label, &serial, nullptr, nullptr, fs, sizeof fs));
    // 21 is ERROR_NOT_READY: the letter exists but has no file system to ask. The unlisted Q gets
    // 3, ERROR_PATH_NOT_FOUND, instead.
    EXPECT_EQ(GetLastError(), 21u);  // the card's own format is not mounted
    EXPECT_FALSE(GetVolumeInformationA("Q:\\", label, sizeof label, &serial, nullptr, nullptr, fs, sizeof fs));
    EXPECT_EQ(GetLastError(), 3u);

    DWORD spc = 0, bps = 0, freeC = 0, totalC = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("H:\\", &spc, &bps, &freeC, &totalC));
    struct statvfs vfs;
    ASSERT_EQ(::statvfs((dir + "/v3").c_str(), &vfs), 0);
    // f_blocks counts in units of f_frsize, and it is widened first so that the product is worked
    // out in 64 bits.
    uint64_t total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    EXPECT_EQ(bps, 512u);
    // The cluster count has only 32 bits. With clusters of 4096 bytes it runs out near 16 TiB, and
    // beyond that the product cannot give the real size, so the exact check is left out.
    if (total / (uint64_t(spc) * bps) < 0xFFFFFFFFu) {
        EXPECT_EQ(uint64_t(spc) * bps * totalC, total);
    }
    EXPECT_LE(freeC, totalC);
    EXPECT_FALSE(GetDiskFreeSpaceA("E:\\", &spc, &bps, &freeC, &totalC));
    EXPECT_EQ(GetLastError(), 21u);
}

// The byte form: what statvfs gives the caller, for a drive root and for a
// folder alike; a folder that is not there has no figures.
TEST_F(Volumes, FreeBytesOfAFolderAreWhatTheFileSystemLeavesTheCaller) {
    struct statvfs vfs;
    ASSERT_EQ(::statvfs((dir + "/v3").c_str(), &vfs), 0);
    const uint64_t total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    // Both names lead to the same folder, once through the drive table and once by its path, so
    // one set of expected figures serves for both.
    for (const std::wstring& folder : std::vector<std::wstring>{L"H:\\", platform::Utf8ToWide(dir + "/v3")}) {
        ULARGE_INTEGER caller{}, all{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), &caller, &all, &free));
        EXPECT_EQ(all.QuadPart, total);
        // Other writers may take or give back space meanwhile: near, not equal.
        EXPECT_NEAR(double(caller.QuadPart), double(uint64_t(vfs.f_bavail) * vfs.f_frsize), 64.0 * 1048576);
        // The caller's share can be smaller than the free space, since a file system may keep
        // blocks back for privileged users.
        EXPECT_LE(caller.QuadPart, free.QuadPart);
        EXPECT_LE(free.QuadPart, all.QuadPart);
        // Each result pointer may be null; the call then only tells whether the folder can be
        // asked.
        EXPECT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), nullptr, nullptr, nullptr));
    }
    EXPECT_FALSE(GetDiskFreeSpaceExW(platform::Utf8ToWide(dir + "/missing").c_str(), nullptr, nullptr, nullptr));
    // 2 is ERROR_FILE_NOT_FOUND, for a missing folder; a listed drive without a file system gives
    // 21, as it does for the other volume calls.
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_FALSE(GetDiskFreeSpaceExW(L"E:\\", nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), 21u);

    // A test's stand-in answers for the folders it names; the size, the
    // other folders and a missing folder stay the file system's.
    const std::string v3 = dir + "/v3";
    // The function holds v3 by reference, so it has to be removed before the test returns.
    platform::testhooks::SetFreeSpaceSource([&](const std::string& folder, uint64_t* bytes) {
        // Returning false passes the question on to the file system. The match is on the exact
        // text of the path.
        if (folder != v3) return false;
        *bytes = 5000;
        return true;
    });
    ULARGE_INTEGER caller{}, all{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(platform::Utf8ToWide(v3).c_str(), &caller, &all, &free));
    EXPECT_EQ(caller.QuadPart, 5000u);
    // The one figure from the source serves both as the caller's share and as the free space,
    // while the total still comes from the file system.
    EXPECT_EQ(free.QuadPart, 5000u);
    EXPECT_EQ(all.QuadPart, total);
    // H is backed by the same folder, yet this call gets the file system's figure: the 5000 goes
    // only to the path spelled exactly as v3.
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"H:\\", &caller, nullptr, nullptr));
    EXPECT_GT(caller.QuadPart, 5000u);
    // The source declines this path, so the missing folder fails as it did without a source.
    EXPECT_FALSE(GetDiskFreeSpaceExW(platform::Utf8ToWide(dir + "/missing").c_str(), &caller, nullptr, nullptr));
    platform::testhooks::SetFreeSpaceSource(nullptr);
    // The same path as before now gives more than 5000 bytes, which shows that the source is gone.
    ASSERT_TRUE(GetDiskFreeSpaceExW(platform::Utf8ToWide(v3).c_str(), &caller, nullptr, nullptr));
    EXPECT_GT(caller.QuadPart, 5000u);
}
