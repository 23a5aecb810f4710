// Device access of one record path to the areas its disk head describes:
// the file table (area 0, one FileInfoEntry per record file, in a main and a
// backup copy) and the slots and bitmap words of the three index files in
// areas 1 to 3. The device is unbuffered, so every single entry and slot is
// written by a read-modify-write of its whole sector; a bitmap word goes
// with its whole sector as the bitmap in memory has it.
//
// Nothing here reads or writes outside the path's region as the head
// describes it (the head must hold together before anything is placed by
// it), and under the store's read-only setting the device is opened for
// reading only and every write is refused before it reaches the device.
//
// Every access to an index file names the file's area (the device offset
// of its area's main copy, the area base) itself: nothing here remembers
// which file was last accessed, so no caller can land in another file's
// area by what a caller before it left behind. The three item types share
// one set of member templates; the per-type methods keep their names.
// Seeking and the transfer that follows, and the one sector buffer, are
// guarded by a lock of the device's own, so that file-table writes
// (serialised by the path manager) and item writes (serialised by the
// item-file lock) never share a seek position or the buffer.
#pragma once

#include "common/os/oslock.h"
#include "common/os/osfile.h"
#include "store/Common/CardWrites.h"
#include "store/Common/PageBuffer.h"
#include "store/EventManager/LogItems.h"
#include "store/HDReadWrite/DiskHead.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CInfoBlockRW {
public:
    CInfoBlockRW();
    ~CInfoBlockRW();
    CInfoBlockRW(const CInfoBlockRW&) = delete;
    CInfoBlockRW& operator=(const CInfoBlockRW&) = delete;

    // Opens the device (read and write, or read only under the read-only
    // setting; shared, existing only, unbuffered) and takes the disk head of
    // the region [startOffset, startOffset + capacity) as ReadDiskHeadFor
    // chooses it (the main copy, or the backup standing in for it). True
    // when there is a head for the region. A failed open is logged; on any
    // failure the device is closed again.
    bool Open(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize);
    // The last Open failed because the card did not answer: the device
    // could not be opened or its disk head read (not for a head that is
    // none for the region).
    bool OpenUnanswered() const { return m_bOpenUnanswered; }
    // Item slots were left out of an index read since the last Open
    // because the card did not answer (ReadItems; not for a sector that
    // refuses its reads while the card takes others).
    bool SlotsLeftOut() const { return m_bSlotsLeftOut; }
    // Item slots were left out of an index read since the last Open
    // because their sector refuses its reads while the card takes others
    // (damage: what the sector holds is lost to this opening).
    bool SectorSlotsLeftOut() const { return m_bSectorSlotsLeftOut; }
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    bool IsReadOnly() const { return m_bReadOnlySetting || m_bKept || m_bBitmapKept; }
    // The device is open for reading only, by the read-only setting: no
    // write of any kind reaches it.
    bool IsReadOnlySetting() const { return m_bReadOnlySetting; }
    // From now until the next Open, every write is refused as under the
    // read-only setting (a path whose index cannot be trusted).
    void KeepReadOnly() { m_bKept = true; }
    // Every write is refused while an index file's bitmap word is lost (the
    // card refused it at every try), except that word's sector and those
    // owed with it (WriteBitmapWord's `settling`): at the close, and at the
    // slow tries that lift this keep again once the card takes them
    // (LiftBitmapKeep; a keep of KeepReadOnly or the setting stays).
    void KeepReadOnlyForBitmap() { m_bBitmapKept = true; }
    void LiftBitmapKeep() { m_bBitmapKept = false; }
    bool IsKeptForBitmap() const { return m_bBitmapKept; }
    // Writes reach the device now, or will once the keep of a lost bitmap
    // is lifted: what is refused meanwhile is owed to it.
    bool WritesMayResume() const { return !m_bReadOnlySetting && !m_bKept; }
    // The writes and flushes the device took so far (cardwrites).
    uint64_t TakenWrites() const { return cardwrites::Read(m_taken); }
    // Whether the card takes a read of another place now: the look that
    // judges a read just refused (CRefusedWrite::ReadAnswered), for the
    // region's other readers as for its own (lookAtCard).
    bool LookAtCard() { return lookAtCard(); }
    // A write of the file table or the index files (an item's slot, a
    // bitmap word) was just refused: the store's one judgement of it, by
    // `tries`, the tries of that write (CRefusedWrite). True when it is
    // its sector's: refused CRefusedWrite::kOwnRefusals times after the
    // card took some write of another place since the same write's
    // refusal before (one such refusal alone may be another writer's
    // write in flight as the card went; CRefusedWrite::Refused).
    // Otherwise nothing is known yet, or the card as a whole refuses (out
    // for a moment, or turned read-only: it takes flushes and refuses
    // every write). A flush follows either way, no evidence of the card
    // taking writes whether taken or refused (a worn sector's error comes
    // again at it, and a card that refuses every write takes it). False,
    // with nothing judged, on a device that writes nothing now (the
    // setting, KeepReadOnly): no write reached the card. A write that
    // failed at the read it needs first (an item's slot sector) is judged
    // by the card's reads instead (CRefusedWrite::ReadRefusedOwn): right
    // after the refusal another place of the card is read (lookAtCard, no
    // flush); its sector's own at kOwnRefusals refusals, each after the
    // card took that read (WriteAgain tries it again at once), and the
    // card's, costing nothing, when the card refused that read too. (The
    // flush is tried also while the device is kept read-only for a lost
    // bitmap, whose owed sectors are still written.)
    // `elsewhere` (when given), after a refusal that is not judged its
    // sector's, whatever became of the flush (cardwrites::LookElsewhere):
    // writes a place of the card nothing relies on (a free sector of the
    // index file's slots), true when the card took it.
    bool RefusalIsOwn(CRefusedWrite* tries, const std::function<bool()>& elsewhere = nullptr);
    // After a refusal that was not the sector's own: the card took another
    // write since (a flush alone is none), or, after a refusal at the read
    // step, the read of another place right after it; so the same write
    // tried again now tells whether its sector refuses it.
    bool WriteAgain(const CRefusedWrite& tries) const {
        return tries.CardTookSince(TakenWrites()) || tries.ReadBack();
    }
    // A write or flush of the index files that the device refused (each
    // one, whatever it was to write): true when it is a refusal of its own
    // for the host, the first one since EndRefusalRun or one after which
    // the device took some write (CRefusedWrite::News). While the card as
    // a whole refuses (out for a moment), the refusals after the first one
    // are that same refusal, however many writes the changes of the moment
    // try (a trim's moved items, owed items and words tried again). A card
    // that refuses reads as a whole (the read right after a refused read
    // refused too) is told once until it takes one of these reads again,
    // whatever writes it takes meanwhile. From
    // TellEveryIndexRefusal until the next Open every refusal is its own:
    // the index's close says its last word on the card.
    bool IndexRefusalIsNews();
    // The refusals so far were looked at (the next one is the first). A
    // card told to refuse reads as a whole is looked at (lookAtCard): one
    // that takes the look is back.
    void EndRefusalRun();
    void TellEveryIndexRefusal() { m_bTellEveryRefusal = true; }
    // A card that refused writes as a whole was told, and has not taken
    // one of these writes since.
    bool WritesOutTold() const { return m_bWritesOutTold; }
    uint32_t GetSectorSize() const { return m_dwSectorSize; }
    const DiskHead& GetHead() const { return m_head; }

    // The file-count entries in index order, each sector of the table from
    // the copy ChooseFileTableCopy takes (a sector that refuses its reads
    // while the card takes others counts as unsound; the backup is read
    // only when the main copy has an unsound sector). A sector sound in
    // neither copy puts all its positions into *held, and of its entries
    // only those sound and not free in one copy (the main copy first) are
    // listed, for playback. False (nothing appended) when the card refused
    // the reads around a copy's refused read (out for a moment: the
    // caller's walk goes again).
    bool ReadFileInfo(std::list<FileInfoEntry>* entries, std::set<uint32_t>* held = nullptr);
    // Writes entry `index` into its sector, taken from the copy
    // ChooseFileTableCopy takes, in the main and then the backup copy (each
    // copy whose sector was read is tried), so that no damaged neighbour
    // reaches either copy (a copy's sector that refuses its reads on its
    // own counts as unsound and is written over; a card that refused the
    // reads around it leaves the entry unwritten). True only when both
    // writes succeeded. An entry
    // declares its record file, so everything written before it is flushed
    // to the card first. Refused without a write: an index at or beyond the
    // file count, or whose entry would not lie inside area 0; an entry that
    // is not sound at `index` (its own index field included); a sector
    // sound in neither copy. A copy's sector the card refuses is judged as
    // every write of the store is (RefusalIsOwn): refused as its own, the
    // sector is given up as bad for this opening (TakesFileEntry), told
    // once; otherwise it is tried again at once when the card took the
    // flush after the refusal, and else left to the caller's next try.
    [[nodiscard]] bool WriteFileInfo(uint32_t index, const FileInfoEntry& entry);
    // Whether entry `index` lies in a sector of the file table that took
    // its writes in this opening: none of its copies refused one as its
    // own (a bad sector). A file whose entry cannot be written is not
    // recorded into: its declaration would never reach the card.
    bool TakesFileEntry(uint32_t index) const;
    // Brings the two copies of the file table in line, sector by sector,
    // then flushes: a sound main-copy sector is written over a backup sector
    // that differs (a crash between the two writes of WriteFileInfo, or a
    // damaged backup); a main-copy sector with an unsound entry is written
    // over from a sound backup sector; a sector sound in neither copy is
    // left as it is. Each rewrite is logged. *nothingUsable tells whether no
    // sector is sound in either copy (the table offers no file to record
    // into). A sector that refuses its reads on its own while the card
    // takes others counts as unsound. False, with nothing written, when the
    // card refused the reads around either copy or under the read-only
    // setting; false when a write (judged as
    // WriteFileInfo's) or the flush failed.
    [[nodiscard]] bool MendFileTable(bool* nothingUsable);

    // The area of an item type: the detail log lies in area 1, the record
    // log in area 2, the tags in area 3 (main copies only).
    // SelectArea: the area base, the device offset of the area's main copy.
    template <class Item>
    uint64_t SelectArea() const;
    // GetArea: the area's length and the slot size of its items.
    template <class Item>
    void GetArea(uint32_t* length, uint32_t* slotSize) const;
    // WriteItem: the item, zero-extended to its slot size, into slot `slot`
    // of the item area at areaBase + itemAreaOffset.
    template <class Item>
    [[nodiscard]] bool WriteItem(uint64_t areaBase, const Item& item, uint32_t slot, uint64_t itemAreaOffset);
    // ReadItems: inserts (slot, item) for every slot whose bit is set in
    // `words`. The slots are read in chunks of 1 MiB of slots; a chunk whose
    // words are all 0 costs no read. A refused read is judged by the card's
    // reads (readJudged): a chunk the card refused as a whole leaves its
    // items out (SlotsLeftOut); one with a sector that refuses its reads
    // while the card takes others is read a sector at a time, and only the
    // items of such a sector are left out. Either way with a message, their
    // slots staying marked used, so nothing overwrites them. False when a
    // slot (or the buffer) could not be had: what the slots hold is then
    // not all known.
    template <class Item>
    bool ReadItems(uint64_t areaBase, std::map<uint32_t, Item>* items, uint32_t itemAreaOffset, const uint64_t* words,
                   uint32_t wordCount);

    // The same, by item type.
    uint64_t SelectDetailLogArea() const { return SelectArea<DetailLogItem>(); }
    uint64_t SelectRecordLogArea() const { return SelectArea<RecordLogItem>(); }
    uint64_t SelectTagArea() const { return SelectArea<RecordTagItem>(); }
    void GetDetailLogArea(uint32_t* length, uint32_t* slotSize) const { GetArea<DetailLogItem>(length, slotSize); }
    void GetRecordLogArea(uint32_t* length, uint32_t* slotSize) const { GetArea<RecordLogItem>(length, slotSize); }
    void GetTagArea(uint32_t* length, uint32_t* slotSize) const { GetArea<RecordTagItem>(length, slotSize); }
    [[nodiscard]] bool WriteDetailItem(uint64_t areaBase, const DetailLogItem& item, uint32_t slot,
                                       uint64_t itemAreaOffset) {
        return WriteItem(areaBase, item, slot, itemAreaOffset);
    }
    [[nodiscard]] bool WriteRecordItem(uint64_t areaBase, const RecordLogItem& item, uint32_t slot,
                                       uint64_t itemAreaOffset) {
        return WriteItem(areaBase, item, slot, itemAreaOffset);
    }
    [[nodiscard]] bool WriteTagItem(uint64_t areaBase, const RecordTagItem& item, uint32_t slot,
                                    uint64_t itemAreaOffset) {
        return WriteItem(areaBase, item, slot, itemAreaOffset);
    }
    bool ReadDetailItems(uint64_t areaBase, std::map<uint32_t, DetailLogItem>* items, uint32_t itemAreaOffset,
                         const uint64_t* words, uint32_t wordCount) {
        return ReadItems(areaBase, items, itemAreaOffset, words, wordCount);
    }
    bool ReadRecordItems(uint64_t areaBase, std::map<uint32_t, RecordLogItem>* items, uint32_t itemAreaOffset,
                         const uint64_t* words, uint32_t wordCount) {
        return ReadItems(areaBase, items, itemAreaOffset, words, wordCount);
    }
    bool ReadTagItems(uint64_t areaBase, std::map<uint32_t, RecordTagItem>* items, uint32_t itemAreaOffset,
                      const uint64_t* words, uint32_t wordCount) {
        return ReadItems(areaBase, items, itemAreaOffset, words, wordCount);
    }

    // Reads or writes `size` bytes (a sector multiple; the buffer page-aligned)
    // at areaBase + offset, all of them or false.
    bool ReadInArea(uint64_t areaBase, uint64_t offset, void* buffer, uint32_t size);
    // The same read judged by the card's reads (readJudged): false when
    // refused, *own telling whether the sector refuses its reads on its own
    // while the card takes others (damage), else the card refused the reads
    // around it (out for a moment).
    bool ReadInAreaJudged(uint64_t areaBase, uint64_t offset, void* buffer, uint32_t size, bool* own) {
        return readJudged(areaBase + offset, buffer, size, own);
    }
    // Items were left out because a sector that declares or holds them
    // refuses its reads while the card takes others (an index file's
    // bitmap sector): SectorSlotsLeftOut.
    void LeaveOutForSector() { m_bSectorSlotsLeftOut = true; }
    [[nodiscard]] bool WriteInArea(uint64_t areaBase, uint64_t offset, const void* data, uint32_t size);
    // What was written reaches the card; false when it could not be.
    [[nodiscard]] bool Flush();
    // The sector of the bitmap at areaBase + bitmapOffset that holds word
    // `index`, written whole from `words` (the file's `count` words; the
    // sector's words past them are zero, as a format leaves them). Nothing
    // of the card's sector is read back into it: a write refused before may
    // have left it torn. `settling`: a sector owed while the device is kept
    // read-only for a lost bitmap is written all the same (it declares or
    // drops only what the index lists); never under the read-only setting
    // nor KeepReadOnly.
    [[nodiscard]] bool WriteBitmapWord(uint64_t areaBase, uint64_t bitmapOffset, const uint64_t* words, uint32_t count,
                                       uint32_t index, bool settling = false);

    static bool IsAllZero(const uint64_t* words, uint32_t count);

private:
    template <class Item>
    struct AreaOf;
    // Whole transfers at a device offset inside the region (behind its head).
    bool inRegion(uint64_t position, uint64_t size) const;
    bool readAt(uint64_t position, void* buffer, uint32_t size);
    // Under the I/O lock: `size` bytes at `position` read.
    bool take(uint64_t position, void* buffer, uint32_t size);
    // Whether the card takes a read of another place now (the region's
    // first sector, its disk head): the evidence, right after a refused
    // read, of whose the refusal is.
    bool lookAtCard();
    // readAt, a refusal judged by the card's reads (CRefusedWrite::
    // ReadRefusedOwn): after each one lookAtCard, and the read is tried
    // again at once when the card took that look. False when refused, with
    // *own telling whether the refusal is the sector's own; otherwise the
    // card refused the reads around it (out for a moment).
    bool readJudged(uint64_t position, void* buffer, uint32_t size, bool* own);
    bool writeAt(uint64_t position, const void* data, uint32_t size);
    // One copy of the file table, `size` bytes at `position`, read judged
    // (readJudged): false when the card refused the reads around it (out
    // for a moment). A sector that refuses its reads on its own while the
    // card takes others is marked in *unread (its bytes zero), the rest
    // read a sector at a time.
    bool readTableCopy(uint64_t position, uint8_t* bytes, uint32_t size, std::vector<bool>* unread);
    // The bytes of area 0 that hold the file-count entries, rounded up to
    // whole sectors; 0 when they would not fit the area.
    uint32_t fileInfoSize() const;
    // The evidence a refused file-table write is judged by (written after
    // its flush, whatever became of it): zeros written over the last
    // sector of the main copy's area, past every entry (nothing reads it);
    // true when the card took it. False without a write where the entries
    // fill the area.
    bool writeTablePadding();
    // Read-modify-write of the sector that holds [position, position + size).
    bool writeSlot(uint64_t position, const void* data, uint32_t size);
    // One copy's sector of the file table, entries [first, first + count),
    // at `position`, judged as WriteFileInfo says.
    bool writeTableSector(uint64_t position, const void* data, uint32_t first, uint32_t count);
    // Under the I/O lock: `size` bytes at `position`, counted for the card
    // when they went in (cardwrites).
    bool put(uint64_t position, const void* data, uint32_t size);
    // Device offsets of the file table's two copies.
    uint64_t fileInfoMain() const;
    uint64_t fileInfoBackup() const;

    CLock m_ioLock;
    COSFile m_file;
    bool m_bOpenUnanswered = false;
    std::atomic<bool> m_bSlotsLeftOut{false};
    std::atomic<bool> m_bSectorSlotsLeftOut{false};
    // A refusal of reads by the card as a whole was told to the host, and
    // the card has not taken one of these reads since.
    std::atomic<bool> m_bReadsOutTold{false};
    // A refusal of a write by a card that took the flush after it and
    // refused a write of another place (it refuses writes as a whole) was
    // told to the host, and the card has not taken one of these writes
    // since.
    std::atomic<bool> m_bWritesOutTold{false};
    // Counts the writes and flushes the device took.
    cardwrites::Counter* m_taken = nullptr;
    DiskHead m_head;
    uint64_t m_ullStartOffset;
    uint32_t m_dwSectorSize;
    // Writes are refused: by the setting, kept so since the opening
    // (KeepReadOnly), or while a bitmap word is lost (KeepReadOnlyForBitmap).
    // (Read by every index file of the path, each under its own lock.)
    bool m_bReadOnlySetting;
    std::atomic<bool> m_bKept;
    std::atomic<bool> m_bBitmapKept;
    std::unique_ptr<CPageBuffer> m_sector;
    // The index files' refusals since EndRefusalRun (IndexRefusalIsNews;
    // the files are changed each under its own lock).
    std::mutex m_refusalLock;
    CRefusedWrite m_refusalRun;
    std::atomic<bool> m_bTellEveryRefusal{false};
    // The file table's refused sectors, by their device offset, and the
    // first entries of those given up as bad in this opening (guarded by
    // m_tableLock: written under the path manager's lock, read by its
    // file choice).
    mutable std::mutex m_tableLock;
    std::map<uint64_t, CRefusedWrite> m_tableTries;
    std::set<uint32_t> m_badTableSectors;
};
