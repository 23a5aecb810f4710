// Formats a record storage path and reads its disk head back. A short-lived
// object: open it on the region, ask one question (or put the main copy of
// the head back, or format), close it.
//
// The store's read-only setting (CAVPParameter::IsReadOnly) is obeyed here:
// the device is then opened for reading only and Initial writes nothing.
// Formatting writes only inside [start, start + capacity) of the region.
#pragma once

#include "common/os/osfile.h"
#include "platform/win/wintypes.h"
#include "store/Common/CardWrites.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/HDReadWrite/DiskHeadCopy.h"
#include "store/HDReadWrite/StoreTrace.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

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
    // read-only setting), shared, existing only, and takes the region's head
    // (ReadDiskHeadFor: the main copy, or the backup standing in for it;
    // the backup behind a main copy taken is compared with it). False, with
    // the device closed, for a null path, a sector size of 0, a failed open
    // or a copy that was needed and could not be read whole.
    bool Open(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize);
    // The last Open failed because the card did not answer: the device
    // could not be opened or the main copy read (not for a region that
    // ends before its backup).
    bool Unanswered() const { return m_bUnanswered; }
    void Close();

    DiskHeadCheck Check() const { return m_choice.check; }
    bool IsValid() const { return Check() == DiskHeadCheck::Valid; }
    // The head taken is the backup: the main copy is not a head for the
    // region.
    bool IsFromBackup() const { return IsValid() && m_choice.fromBackup; }
    // The main copy was taken and the backup does not hold it whole.
    bool BackupDiffers() const { return IsValid() && !m_choice.fromBackup && m_choice.backupDiffers; }
    // The stored path GUID of the head taken, else all-zero.
    GUID GetPathGUID() const;
    // The file length of the head taken, else 0.
    uint64_t GetFileLen() const;
    // File length x (file count - 1) + last-file length of the head taken
    // (printed), else 0.
    uint64_t GetTotalSapce() const;
    // The sum of the lengths of the listed files (indices past the last file
    // count nothing) of the head taken, else 0.
    uint64_t GetFreeSpace(const std::list<uint32_t>& freeFiles) const;
    // The head taken (or as formatted); the main copy as read when there is
    // none.
    const DiskHead& GetHead() const { return m_choice.head; }

    // What became of RestoreMainFromBackup.
    enum class MainRewrite {
        Written,  // the main copy holds the head again
        // Not written: under the read-only setting, for a head not taken
        // from the backup, or refused with the card refusing the writes
        // around it (out for a moment: worth a go again once it is back).
        Refused,
        // Refused by the main copy's own sector, the card taking the writes
        // around each refusal (cardwrites::OwnRefusal, CRefusedWrite::
        // kOwnRefusals times): a worn sector. The backup stands for the
        // head as it does for any damaged main copy, which stays as it was.
        OwnSector,
    };
    // Writes the backup head taken over the main copy (the whole head
    // length, zero behind the 220 bytes as a format writes it) and flushes,
    // so that every later reader finds the main copy sound again; logged.
    // Only the main copy's range is written: cut short, the backup is as it
    // was and the next opening does the same. A refusal is judged as every
    // refused write of the store is: right after it, the flush and a write
    // of the main copy's last sector alone (the zeros the rewrite puts
    // there: nothing relies on a main copy the backup stands in for), then
    // the rewrite again; a card that refuses that write is out.
    [[nodiscard]] MainRewrite RestoreMainFromBackup();
    // The other way round: writes the main copy taken, found a head for the
    // region in this opening, over the backup (the whole head length, zero
    // behind the 220 bytes) and flushes; logged. Only the backup's range is
    // written: cut short, the main copy is as it was and the next opening
    // does the same. False without a write under the read-only setting or
    // when the main copy was not taken; false too when the write or the
    // flush fails.
    [[nodiscard]] bool RestoreBackupFromMain();

    // What of a store the region shows at the places a head for its
    // capacity and the store's settings gives (FindStoreTrace): looked at
    // before a region without a head is formatted. Reads only.
    StoreTrace FindStoreTrace();
    // The path GUID a region without a head is registered under while it
    // waits for an explicit format: that of a copy of this format (the
    // main copy, else the backup), else a new one; all-zero when none can
    // be made.
    GUID GetPathGUIDForFormat() const;

    // Formats the region it was opened on anew under `pathGuid`: the
    // previous head cleared (and flushed), then the backup positions a head
    // could be brought back from inside the region, this capacity's and an
    // old head's of a smaller capacity (flushed), the file-info area, zeroed
    // areas 1-5 (main and backup copies, every write of them must succeed),
    // then the head and its backup (flushed). Cut anywhere, the region
    // holds the previous card whole, no head at all (which a recording host
    // formats anew, empty, when the region shows nothing of a store, and
    // otherwise keeps for an explicit format), or the new head, whose backup
    // the next adding step writes when it is missing. False without a write
    // under the read-only setting, for a capacity below `MinHDLen`, and for
    // a layout that has no record file or no room in area 0 for an entry per
    // file; false too when a write or a flush fails (the last error is the
    // failure's).
    [[nodiscard]] bool Initial(const GUID& pathGuid);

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
    bool writeRegion(uint64_t offset, const void* data, uint32_t size);
    // writeRegion and a flush numbered on the card's count (`card`), so
    // that a refusal is judged by the writes around it.
    bool countedWrite(cardwrites::Counter* card, uint64_t offset, const void* data, uint32_t size);
    bool countedFlush(cardwrites::Counter* card);
    bool writeFileInfo(const DiskHead& head);
    bool zeroCopy(uint64_t offset, uint32_t length, const uint8_t* zeros, uint32_t chunk);
    // The head padded with zeros to its head length at `offset`.
    bool writeHeadAt(const DiskHead& head, uint64_t offset);
    bool writeHead(const DiskHead& head);
    // Zeroes the head length at each offset and then flushes.
    bool clearHeads(const std::vector<uint64_t>& offsets);

    COSFile m_file;
    std::string m_path;
    DiskHeadChoice m_choice;
    bool m_bUnanswered = false;
    uint64_t m_ullStartOffset;
    uint64_t m_ullCapacity;
    uint32_t m_dwSectorSize;
    bool m_bReadOnly;
};
