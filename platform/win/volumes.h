// Win32 drive-letter and volume calls over the drive table
// (platform/drives): which letters exist, their drive types, the storage
// device number behind a device handle, free space and volume information.
//
// A drive is ready when its volume's file system can be reached: a folder
// drive, or an image or device whose first partition is mounted. A card in
// the camera's own format is not mounted, so it is not ready, just as
// Windows finds no file system on it.
#pragma once

#include "platform/win/wintypes.h"

struct OVERLAPPED;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x2D1080;
constexpr DWORD FILE_DEVICE_CD_ROM = 0x2;
constexpr DWORD FILE_DEVICE_DISK = 0x7;

struct STORAGE_DEVICE_NUMBER {
    DWORD DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12, "STORAGE_DEVICE_NUMBER is 12 bytes");

constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO_EX = 0x70048;
constexpr DWORD FSCTL_LOCK_VOLUME = 0x90018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x9001C;
constexpr DWORD PARTITION_STYLE_MBR = 0;
constexpr DWORD PARTITION_STYLE_RAW = 2;

#pragma pack(push, 1)
// Windows' record with its natural padding written out; the 112-byte union
// of style details is kept opaque (zero here).
struct PARTITION_INFORMATION_EX {
    DWORD PartitionStyle;
    DWORD pad0;
    int64_t StartingOffset;
    int64_t PartitionLength;
    DWORD PartitionNumber;
    uint8_t RewritePartition;
    uint8_t pad1[3];
    uint8_t styleInfo[112];
};
#pragma pack(pop)
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144, "PARTITION_INFORMATION_EX is 144 bytes");

// Bit 0 is 'A': one bit per letter in the drive table.
DWORD GetLogicalDrives();

// Root texts "E:\", "E:/" and "E:". A letter not in the table, or any other
// text, is DRIVE_NO_ROOT_DIR; a null root (the current drive) is DRIVE_FIXED.
UINT GetDriveTypeA(LPCSTR root);

// Known control codes: IOCTL_STORAGE_GET_DEVICE_NUMBER on a handle opened as
// "\\.\PhysicalDriveN" (partition 0) or "\\.\X:" (partition 1 when the
// volume lies in a partition table, else 0). IOCTL_DISK_GET_PARTITION_INFO_EX
// on such a handle: the slice it sees (its offset on the drive and length;
// style MBR for a partition, RAW otherwise). FSCTL_LOCK_VOLUME and
// FSCTL_UNLOCK_VOLUME on a volume handle: an advisory lock of the image or
// device (flock), refused with ERROR_LOCK_VIOLATION while another handle
// holds it. Other codes and handles fail
// with ERROR_INVALID_FUNCTION; a short output buffer with
// ERROR_INSUFFICIENT_BUFFER.
BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     OVERLAPPED* overlapped);

// Sizes of the file system under a drive root (or any folder): clusters of
// one or more 512-byte sectors, counts capped at 0xFFFFFFFF.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters);

// Bytes of the file system that holds `folder` (a drive root as for
// GetDiskFreeSpaceA, or any folder): free for the caller (what the file
// system leaves an unprivileged user), in all, and free in all. The folder
// must exist (ERROR_PATH_NOT_FOUND or ERROR_FILE_NOT_FOUND otherwise); null
// outputs are skipped. Tests may stand in for the free figures
// (testhooks::SetFreeSpaceSource).
BOOL GetDiskFreeSpaceExW(LPCWSTR folder, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes);

// The label and serial number of a ready drive's volume (from the system's
// by-label and by-uuid device links; a FAT serial "ABCD-1234" is 0xABCD1234,
// none is 0) and its file-system name. ERROR_NOT_READY when not ready,
// ERROR_PATH_NOT_FOUND for a letter that is not in the table.
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemName, DWORD fileSystemNameSize);
