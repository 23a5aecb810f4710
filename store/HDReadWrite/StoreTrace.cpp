/*
 * Searches a region for remains of an earlier store, at the places the given layout names, and
 * reports the first thing found. FindStoreTrace reads the file table first, main copy then backup,
 * and after it the three index areas; in each of these the head is compared before the bitmap's
 * slots are sampled. A failed read or a missing buffer counts as a result too and ends the search
 * at once, so None means that no step failed.
 */
#include "store/HDReadWrite/StoreTrace.h"

#include "store/Common/PageBuffer.h"
#include "store/Common/RoundUp.h"
#include "store/EventManager/FileTableCopy.h"
#include "store/EventManager/ItemInfoHD.h"
#include "store/EventManager/LogItems.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kChunk = 64 * 1024;
// Slots looked at per bitmap: a bitmap of another file system's bytes
// costs no more than this many sector reads.
constexpr uint32_t kSlotsLookedAt = 64;

struct IndexKind {
    uint32_t area, itemSize, slotSize;
};
// FindStoreTrace walks these rows for the areas to search, and indexTrace walks them again for the
// heads to compare with.
constexpr IndexKind kIndexKinds[] = {
    {AREA_DETAIL_LOG, sizeof(DetailLogItem), DETAIL_LOG_SLOT_SIZE},
    {AREA_RECORD_LOG, sizeof(RecordLogItem), RECORD_LOG_SLOT_SIZE},
    {AREA_TAG_INFO, sizeof(RecordTagItem), RECORD_TAG_SLOT_SIZE},
};

// An entry that carries its index but has all six of these fields at 0 is not in use, so a table
// of such entries alone gives no trace.
bool isInUse(const FileInfoEntry& e) {
    return e.dwStartTime != 0 || e.dwEndTime != 0 || e.dwStreamType != 0 || e.byStatus != 0 || e.byFlag != 0 ||
           e.wUseCount != 0;
}

// One copy of the file table: a sector whose entries are all sound and one
// of which is in use.
StoreTrace fileTableTrace(const RegionReader& read, uint64_t offset, uint32_t count, uint32_t sector) {
    const uint64_t bytes = RoundUp(uint64_t(count) * FILE_INFO_ENTRY_SIZE, sector);
    // The chunk is a whole number of sectors, so no sector is split between two reads.
    const uint32_t chunk = static_cast<uint32_t>(RoundUp(kChunk, sector));
    CPageBuffer buffer(chunk);
    if (!buffer.Data()) return StoreTrace::Unreadable;
    for (uint64_t done = 0; done < bytes;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, bytes - done));
        if (!read(offset + done, buffer.Data(), n)) return StoreTrace::Unreadable;
        for (uint32_t s = 0; s < n; s += sector) {
            bool sound = true, used = false;
            for (uint32_t at = s; at < s + sector && sound; at += FILE_INFO_ENTRY_SIZE) {
                const uint64_t position = (done + at) / FILE_INFO_ENTRY_SIZE;
                // Behind the last entry the sector is only padding, which is not judged.
                if (position >= count) break;
                FileInfoEntry entry;
                std::memcpy(&entry, buffer.Data() + at, sizeof entry);
                sound = IsSoundFileInfoEntry(entry, static_cast<uint32_t>(position));
                used = used || isInUse(entry);
            }
            // Both must hold for the same sector: one unsound entry discards it, however many of
            // its entries look used.
            if (sound && used) return StoreTrace::FileTable;
        }
        done += n;
    }
    return StoreTrace::None;
}

// The slot holds an item: not all zero, zero behind the item's size.
bool holdsItem(const uint8_t* slot, const IndexKind& kind) {
    bool item = false;
    // With an item size of 40 and a slot size of 64, a non-zero byte 5 makes it an item, and a
    // non-zero byte 50 then rules it out. The second loop is skipped when the first finds only
    // zeros.
    for (uint32_t i = 0; i < kind.itemSize && !item; ++i) item = slot[i] != 0;
    for (uint32_t i = kind.itemSize; i < kind.slotSize && item; ++i) item = slot[i] == 0;
    return item;
}

StoreTrace indexTrace(const RegionReader& read, const DiskHead& layout, const IndexKind& kind) {
    const DiskArea& area = layout.Areas[kind.area];
    const uint32_t sector = layout.dwSectorSize;
    // The head that a format would write for this area; its lengths and offsets tell where the
    // bitmap and the items lie.
    ItemFileHead own;
    if (!MakeItemFileHead(&own, area.dwLength, sector, kind.itemSize, kind.slotSize)) return StoreTrace::None;

    CPageBuffer head(own.dwHeadAreaLen);
    if (!head.Data() || !read(area.ullOffset, head.Data(), head.Size())) return StoreTrace::Unreadable;
    // The head of another kind of index file counts too, not only the one expected in this area.
    for (const IndexKind& any : kIndexKinds) {
        ItemFileHead expected;
        if (MakeItemFileHead(&expected, area.dwLength, sector, any.itemSize, any.slotSize) &&
            std::memcmp(head.Data(), &expected, sizeof expected) == 0)
            return StoreTrace::IndexHead;
    }

    CPageBuffer bitmap(own.dwBitmapLen);
    if (!bitmap.Data() || !read(area.ullOffset + own.dwHeadAreaLen, bitmap.Data(), bitmap.Size()))
        return StoreTrace::Unreadable;
    const uint32_t slotRead = static_cast<uint32_t>(RoundUp(kind.slotSize, sector));
    CPageBuffer slot(slotRead);
    if (!slot.Data()) return StoreTrace::Unreadable;
    uint32_t looked = 0;
    for (uint32_t word = 0; word < own.dwWordCount && looked < kSlotsLookedAt; ++word) {
        uint64_t bits;
        std::memcpy(&bits, bitmap.Data() + uint64_t(word) * 8, sizeof bits);
        // Clearing the lowest set bit at each step visits set bits only, and the loop ends before
        // a zero word reaches __builtin_ctzll, whose result is undefined for 0.
        for (; bits != 0 && looked < kSlotsLookedAt; bits &= bits - 1, ++looked) {
            // Bit 5 of word 2 stands for slot 2 * 64 + 5 = 133.
            const uint64_t at = own.dwItemAreaOffset + (uint64_t(word) * 64 + __builtin_ctzll(bits)) * kind.slotSize;
            // Reads start on a sector boundary. With 512-byte slots and 4096-byte sectors, a slot
            // at 4608 is read from 4096 and found 512 bytes into the buffer.
            const uint64_t start = at / sector * sector;
            // The skipped slot still counts as looked at, since continue runs the loop's step.
            if (at + kind.slotSize - start > slotRead) continue;  // a slot across sectors: not of the format
            if (!read(area.ullOffset + start, slot.Data(), slotRead)) return StoreTrace::Unreadable;
            if (holdsItem(slot.Data() + (at - start), kind)) return StoreTrace::IndexItems;
        }
    }
    return StoreTrace::None;
}

}  // namespace

StoreTrace FindStoreTrace(const RegionReader& read, const DiskHead& layout) {
    const uint32_t sector = layout.dwSectorSize;
    // Zero is tested first because the sector size is a divisor further on. A whole number of
    // entries per sector keeps each entry inside one sector, which the scan in fileTableTrace
    // relies on.
    if (sector == 0 || sector % FILE_INFO_ENTRY_SIZE != 0) return StoreTrace::None;
    const DiskArea& table = layout.Areas[AREA_FILE_INFO];
    if (table.dwLength != 0) {
        for (uint64_t offset : {table.ullOffset, table.ullBackupOffset}) {
            const StoreTrace trace = fileTableTrace(read, offset, layout.dwFileNum, sector);
            if (trace != StoreTrace::None) return trace;
        }
    }
    for (const IndexKind& kind : kIndexKinds) {
        const StoreTrace trace = indexTrace(read, layout, kind);
        if (trace != StoreTrace::None) return trace;
    }
    return StoreTrace::None;
}

// The texts are string literals, so the caller frees nothing; the empty text is left for a value
// outside the enumeration.
const char* StoreTraceText(StoreTrace trace) {
    switch (trace) {
    case StoreTrace::None: return "nothing of a store";
    case StoreTrace::FileTable: return "a file table with files in use";
    case StoreTrace::IndexHead: return "an index-file head";
    case StoreTrace::IndexItems: return "index-file items";
    case StoreTrace::Unreadable: return "a place that could not be read";
    }
    return "";
}
