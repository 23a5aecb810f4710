// The drive table: what stands in for Windows drive letters and physical
// drive numbers.
//
// Entries come from two sources:
//  - the file named by the environment variable VELARO_DRIVES, which maps
//    letters to card images and folders, so tests and users can open card
//    images without root. One entry per line, '#' starts a comment:
//        E image  /path/to/card.img      (a whole card: partition table included)
//        F folder /path/to/mounted/card  (a card's file system, for file paths)
//        G device /dev/sdb               (a real card reader)
//    Images and devices get physical drive numbers 1, 2, ... in file order.
//  - removable block devices found under /sys/block (those whose
//    "removable" flag is set, and every SD slot "mmcblkN", which the kernel
//    reports as fixed), which take the letters from 'D' on and the numbers
//    the file leaves free. Devices are taken in kernel name order (shorter
//    names first: sdb, sdc, ..., sdaa), and a reader without a card keeps its
//    letter, as an empty card reader does on Windows, so the letters of the
//    other readers do not move when a card is pulled out.
//
// "\\.\PhysicalDriveN" is the whole image or device; "\\.\X:" is the slice of
// its first partition (offset and length from its partition table), or the
// whole of it when it holds none, as a volume would be on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace drives {

enum class DriveKind { Image, Folder, Device };

// Windows drive types the table hands out.
constexpr int kDriveRemovable = 2;
constexpr int kDriveCdrom = 5;

struct DriveEntry {
    char letter = 0;             // 'A'..'Z', upper case
    DriveKind kind = DriveKind::Image;
    std::string path;            // image file, folder or block device
    int physicalNumber = -1;     // -1 for folders
    int driveType = kDriveRemovable;
    bool hasMedium = true;       // false for a card reader without a card
    std::string mountPoint;      // where the volume's file system is, if known
    std::string mountDevice;     // the device mounted there ("" for folders)
    std::string fileSystem;      // its file-system type, as the kernel names it
};

// Where a Windows device path leads: a file or device, and the byte range of
// it that the path names (length 0 = to the end).
struct DeviceTarget {
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool isBlockDevice = false;
    int physicalNumber = -1;     // the drive the path lies on
    int partitionNumber = 0;     // 1 for a volume inside a partition table, else 0
};

// The current table, read anew on each call (cards come and go).
std::vector<DriveEntry> Drives();
bool FindByLetter(char letter, DriveEntry* out);
bool FindByPhysicalNumber(int number, DriveEntry* out);

// Translates "\\.\PhysicalDriveN" and "\\.\X:" (either slash) to a target.
// False when the text is not such a path or the drive is not in the table.
bool IsDevicePath(const std::string& winPath);
bool TranslateDevicePath(const std::string& winPath, DeviceTarget* out);

// Translates a drive-letter file path ("E:\RecTime", "E:/a/b") to the folder
// the letter maps to; other paths are returned with '\' turned into '/'.
std::string TranslateFilePath(const std::string& winPath);

// Whether writing under `folder` writes to the drive that `winDevicePath`
// ("\\.\X:" or "\\.\PhysicalDriveN") leads to: the file system that holds
// the folder (its nearest existing parent when it is not there yet) lies on
// that device itself or on one of its partitions, or, for a card image, on
// a loop device that the image backs. Devices are matched by their numbers
// in the /sys/block tree. False when the path leads to no drive of the
// table or the folder cannot be reached.
bool FolderOnDrive(const std::string& folder, const std::string& winDevicePath);

// The first partition's byte range from the MBR at the start of `path`.
// False when there is no MBR partition table (the whole is the volume) or
// the file cannot be read.
bool FirstPartition(const std::string& path, uint64_t* offset, uint64_t* length);

// Source of removable block devices; tests point it at a fake /sys tree.
void SetSysBlockRoot(const std::string& root);
std::string SysBlockRoot();

}  // namespace drives
}  // namespace platform
