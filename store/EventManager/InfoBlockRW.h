// Device access of one record path to the areas its disk head describes:
// the file table (area 0, one FileInfoEntry per record file, in a main and a
// backup copy) and the slots and bitmap words of the three index files in
// areas 1 to 3. The device is unbuffered, so every single entry is written
// by a read-modify-write of its whole sector.
//
// Nothing here reads or writes outside the path's region as the head
// describes it (the head must hold together before anything is placed by
// it), and under the store's read-only setting the device is opened for
// reading only and every write is refused before it reaches the device.
//
// The area base names the index file being accessed; the item files set and
// clear it under the process-wide item-file lock. Seeking and the transfer
// that follows, and the one sector buffer, are guarded by a lock of the
// device's own, taken last, so that file-table writes (serialised by the
// path manager) and item writes (serialised by the item-file lock) never
// share a seek position or the buffer.
#pragma once

#include "common/os/oslock.h"
#include "common/os/osfile.h"
#include "store/Common/PageBuffer.h"
#include "store/EventManager/LogItems.h"
#include "store/HDReadWrite/DiskHead.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>

class CInfoBlockRW {
public:
    CInfoBlockRW();
    ~CInfoBlockRW();
    CInfoBlockRW(const CInfoBlockRW&) = delete;
    CInfoBlockRW& operator=(const CInfoBlockRW&) = delete;

    // Opens the device (read and write, or read only under the read-only
    // setting; shared, existing only, unbuffered) and reads the disk head at
    // the start offset. True when the head is valid for the sector size and
    // its layout holds together; its capacity is not compared. A failed open
    // is logged; on any failure the device is closed again.
    bool Open(const char* path, uint64_t startOffset, uint32_t sectorSize);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    bool IsReadOnly() const { return m_bReadOnly; }
    uint32_t GetSectorSize() const { return m_dwSectorSize; }
    const DiskHead& GetHead() const { return m_head; }

    // All file count entries in index order, from the main copy or, when it
    // cannot be read, from the backup copy. False (nothing appended) when
    // both reads fail.
    bool ReadFileInfo(std::list<FileInfoEntry>* entries);
    // Writes entry `index` into the main and then the backup copy (both are
    // tried). True only when both writes succeeded. An index at or beyond
    // the file count, or whose entry would not lie inside area 0, is refused
    // without a write.
    bool WriteFileInfo(uint32_t index, const FileInfoEntry& entry);

    // The area base: the device offset of the main copy of area 1, 2 or 3,
    // or of an index file's own area; 0 when none is selected.
    void SelectDetailLogArea();
    void SelectRecordLogArea();
    void SelectTagArea();
    void SetAreaBase(uint64_t base) { m_ullAreaBase = base; }
    void ClearAreaBase() { m_ullAreaBase = 0; }
    uint64_t GetAreaBase() const { return m_ullAreaBase; }
    // The area's length and the slot size of its items.
    void GetDetailLogArea(uint32_t* length, uint32_t* slotSize) const;
    void GetRecordLogArea(uint32_t* length, uint32_t* slotSize) const;
    void GetTagArea(uint32_t* length, uint32_t* slotSize) const;

    // Seeks the device to area base + offset; false when the seek fails.
    bool SeekInArea(uint64_t offset);
    // Reads or writes `size` bytes (a sector multiple; the buffer page-aligned)
    // at area base + offset, all of them or false.
    bool ReadInArea(uint64_t offset, void* buffer, uint32_t size);
    bool WriteInArea(uint64_t offset, const void* data, uint32_t size);

    // The item, zero-extended to its slot size, into slot `slot` of the item
    // area at area base + itemAreaOffset.
    bool WriteDetailItem(const DetailLogItem& item, uint32_t slot, uint64_t itemAreaOffset);
    bool WriteRecordItem(const RecordLogItem& item, uint32_t slot, uint64_t itemAreaOffset);
    bool WriteTagItem(const RecordTagItem& item, uint32_t slot, uint64_t itemAreaOffset);
    // The 8-byte bitmap word `index` at area base + bitmapOffset + index x 8.
    bool WriteBitmapWord(uint64_t word, uint32_t index, uint64_t bitmapOffset);

    // Inserts (slot, item) for every slot whose bit is set in `words`. The
    // slots are read in chunks of 1 MiB of slots; a chunk whose words are all
    // 0 costs no read, and a chunk that cannot be read leaves its items out
    // (its slots stay marked used, so nothing overwrites them). True.
    bool ReadDetailItems(std::map<uint32_t, DetailLogItem>* items, uint32_t itemAreaOffset, const uint64_t* words,
                         uint32_t wordCount);
    bool ReadRecordItems(std::map<uint32_t, RecordLogItem>* items, uint32_t itemAreaOffset, const uint64_t* words,
                         uint32_t wordCount);
    bool ReadTagItems(std::map<uint32_t, RecordTagItem>* items, uint32_t itemAreaOffset, const uint64_t* words,
                      uint32_t wordCount);

    static bool IsAllZero(const uint64_t* words, uint32_t count);

private:
    void selectArea(uint32_t area);
    void getArea(uint32_t area, uint32_t slotSize, uint32_t* length, uint32_t* slotSizeOut) const;
    // Whole transfers at a device offset inside the region (behind its head).
    bool inRegion(uint64_t position, uint64_t size) const;
    bool readAt(uint64_t position, void* buffer, uint32_t size);
    bool writeAt(uint64_t position, const void* data, uint32_t size);
    // Read-modify-write of the sector that holds [position, position + size).
    bool writeSlot(uint64_t position, const void* data, uint32_t size);
    template <class Item>
    bool writeItem(const Item& item, uint32_t slot, uint32_t slotSize, uint64_t itemAreaOffset);
    template <class Item>
    bool readItems(std::map<uint32_t, Item>* items, uint32_t slotSize, uint32_t itemAreaOffset, const uint64_t* words,
                   uint32_t wordCount);

    CLock m_ioLock;
    COSFile m_file;
    DiskHead m_head;
    uint64_t m_ullStartOffset;
    uint64_t m_ullAreaBase;
    uint32_t m_dwSectorSize;
    bool m_bReadOnly;
    std::unique_ptr<CPageBuffer> m_sector;
};
