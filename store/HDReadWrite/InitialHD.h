// Formats a record storage path and reads its disk head back. A short-lived
// object: open it on the region, ask one question (or format), close it.
//
// The store's read-only setting (CAVPParameter::IsReadOnly) is obeyed here:
// the device is then opened for reading only and Initial writes nothing.
// Formatting writes only inside [start, start + capacity) of the region.
#pragma once

#include "common/os/osfile.h"
#include "platform/win/wintypes.h"
#include "store/HDReadWrite/DiskHead.h"

#include <cstdint>
#include <list>

// What a head says about a region of a given capacity.
enum class DiskHeadCheck {
    Valid,         // valid for the capacity and consistent: the path may be used
    NotValidFor,   // not a head of this capacity (another format, another
                   // capacity, another sector size, or none)
    Inconsistent,  // a head of this capacity whose layout does not hold
                   // together: neither usable nor to be formatted over
};

// The area lengths of a region (CInitialHD::InitLogLen).
struct DiskAreaLengths {
    uint32_t dwLength[DISK_AREA_COUNT];
};

class CInitialHD {
public:
    CInitialHD();
    ~CInitialHD();
    CInitialHD(const CInitialHD&) = delete;
    CInitialHD& operator=(const CInitialHD&) = delete;

    // Opens the device unbuffered (read and write, or read only under the
    // read-only setting), shared, existing only, and reads the head-length
    // bytes at the start offset. False, with the device closed, for a null
    // path, a sector size of 0, a failed open or a read that does not give
    // the whole head length. The head is not checked here.
    bool Open(const char* path, uint64_t startOffset, uint32_t sectorSize);
    void Close();

    DiskHeadCheck CheckFor(uint64_t capacity) const;
    // CheckFor(capacity) == Valid.
    bool IsValidFor(uint64_t capacity) const;
    // The stored path GUID of a valid, consistent head, else all-zero.
    GUID GetPathGUID() const;
    // The file length of a valid, consistent head, else 0.
    uint64_t GetFileLen() const;
    // File length x (file count - 1) + last-file length of a valid,
    // consistent head (printed), else 0.
    uint64_t GetTotalSapce() const;
    // The sum of the lengths of the listed files (indices past the last file
    // count nothing) of a valid, consistent head, else 0.
    uint64_t GetFreeSpace(const std::list<uint32_t>& freeFiles) const;
    // The head as read (or as formatted).
    const DiskHead& GetHead() const { return m_head; }

    // Formats the region: the previous head cleared (and flushed), the
    // file-info area, zeroed areas 1-5 (main and backup copies, every write
    // of them must succeed), then the head and its backup. Cut anywhere,
    // the region holds the previous card whole or no head at all, which a
    // recording host formats anew, empty. False without a write
    // under the read-only setting, for a capacity below `MinHDLen`, and for
    // a layout that has no record file or no room in area 0 for an entry per
    // file; false too when a write fails.
    [[nodiscard]] bool Initial(uint64_t capacity, const GUID& pathGuid);

    // Area lengths for a capacity; prints them.
    static DiskAreaLengths InitLogLen(uint64_t capacity, uint64_t fileSectionLen);
    // Fills a zeroed head (without the path GUID) for the capacity, sector
    // size and settings. False when the layout cannot be used: no room for
    // the areas twice, no record file, or area 0 too small for an entry per
    // file. The head then holds what was computed.
    static bool InitHead(DiskHead* head, uint64_t capacity, uint32_t sectorSize, uint64_t fileSectionLen,
                         uint64_t maxRemainderLen);

private:
    // Writes inside the region [0, capacity) only; offsets are relative to
    // the path's start.
    bool writeRegion(uint64_t capacity, uint64_t offset, const void* data, uint32_t size);
    bool writeFileInfo(const DiskHead& head);
    bool zeroCopy(uint64_t capacity, uint64_t offset, uint32_t length, const uint8_t* zeros, uint32_t chunk);
    bool writeHead(const DiskHead& head);
    // Zeroes the head at the region's start and flushes.
    bool clearHead(uint64_t capacity);

    COSFile m_file;
    DiskHead m_head;
    uint64_t m_ullStartOffset;
    uint32_t m_dwSectorSize;
    bool m_bReadOnly;
};
