// The disk head of a record storage path and the layout it describes. A
// record path is a raw region of a device; it begins with the 220-byte
// DiskHead, followed by the main copies of six areas (file info, detail log,
// record log, tag info and two reserves), then the record files of equal
// length (the last may be shorter), unused leftover space, the backup copies
// of the areas from the top down, and a backup of the head in the last
// head-length bytes. All offsets are relative to the region's start.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

// {10042B15-D1BA-4232-9DC1-A66FD28A8DCC}
constexpr GUID DISK_HEAD_MAGIC = {0x10042B15u, 0xD1BA, 0x4232, {0x9D, 0xC1, 0xA6, 0x6F, 0xD2, 0x8A, 0x8D, 0xCC}};
constexpr uint32_t DISK_HEAD_VERSION = 1;
constexpr uint32_t DISK_AREA_COUNT = 6;

enum DiskAreaIndex : uint32_t {
    AREA_FILE_INFO = 0,
    AREA_DETAIL_LOG = 1,
    AREA_RECORD_LOG = 2,
    AREA_TAG_INFO = 3,
    AREA_RESERVE1 = 4,
    AREA_RESERVE2 = 5,
};

#pragma pack(push, 1)

struct DiskArea {
    uint64_t ullOffset;        // main copy
    uint32_t dwLength;
    uint64_t ullBackupOffset;  // backup copy
};
static_assert(sizeof(DiskArea) == 20, "DiskArea is 20 bytes");
static_assert(offsetof(DiskArea, dwLength) == 8 && offsetof(DiskArea, ullBackupOffset) == 12, "DiskArea");

struct DiskHead {
    uint32_t dwHeadSize;       // 220
    GUID Magic;                // DISK_HEAD_MAGIC
    uint32_t dwVersion;        // 1
    GUID PathGUID;
    uint32_t dwSectorSize;
    uint64_t ullCapacity;      // bytes of the region
    uint32_t dwHeadLen;        // 4096 rounded up to the sector size
    uint64_t ullRemainLen;     // capacity - head length: where the head backup starts
    DiskArea Areas[DISK_AREA_COUNT];
    uint64_t ullFirstFileOffset;
    uint64_t ullFileLen;
    uint64_t ullLastFileLen;
    uint32_t dwFileNum;
    uint64_t ullLeftoverLen;   // data-region bytes that belong to no file
};
static_assert(sizeof(DiskHead) == 220, "DiskHead is 220 bytes");
static_assert(offsetof(DiskHead, PathGUID) == 24 && offsetof(DiskHead, dwSectorSize) == 40, "DiskHead");
static_assert(offsetof(DiskHead, ullCapacity) == 44 && offsetof(DiskHead, dwHeadLen) == 52, "DiskHead");
static_assert(offsetof(DiskHead, ullRemainLen) == 56 && offsetof(DiskHead, Areas) == 64, "DiskHead");
static_assert(offsetof(DiskHead, ullFirstFileOffset) == 184 && offsetof(DiskHead, ullFileLen) == 192, "DiskHead");
static_assert(offsetof(DiskHead, ullLastFileLen) == 200 && offsetof(DiskHead, dwFileNum) == 208, "DiskHead");
static_assert(offsetof(DiskHead, ullLeftoverLen) == 212, "DiskHead");

// One record file's entry in the file-info area (area 0): entry i, at the
// area's offset + i x 32, belongs to file index i.
struct FileInfoEntry {
    uint32_t dwIndex;
    uint32_t dwStartTime;
    uint32_t dwEndTime;        // 0 while the file is being written
    uint32_t dwStreamType;     // 0 free
    uint8_t byStatus;
    uint8_t byFlag;            // bad-block mark
    uint16_t wUseCount;
    uint8_t byZero[12];
};
static_assert(sizeof(FileInfoEntry) == 32, "FileInfoEntry is 32 bytes");
static_assert(offsetof(FileInfoEntry, byStatus) == 16 && offsetof(FileInfoEntry, wUseCount) == 18, "FileInfoEntry");

#pragma pack(pop)

constexpr uint32_t DISK_HEAD_SIZE = sizeof(DiskHead);
constexpr uint32_t FILE_INFO_ENTRY_SIZE = sizeof(FileInfoEntry);

// round_up(4096, sector size); 0 for a sector size of 0.
uint32_t DiskHeadLength(uint32_t sectorSize);

// Size, magic and version: the bytes are a disk head of this format (its
// path GUID says which path it belongs to).
bool IsDiskHeadFormat(const DiskHead& head);
// IsDiskHeadFormat and the sector size the head is read with.
bool IsValidDiskHead(const DiskHead& head, uint32_t sectorSize);

// The head's layout holds together inside its own capacity: the areas lie
// back to back behind the head and, mirrored, below the head backup, every
// length is a whole number of sectors, the files and the leftover fill the
// space between exactly, there is at least one file and area 0 has room
// for an entry per file. Nothing read from a head that fails this may place
// a read or a write.
bool IsConsistentDiskHead(const DiskHead& head);
