// The base of a record path's three index files (detail log, record log,
// tags). Each lies in the main copy of its own area: a 36-byte head, a
// bitmap of used slots, and an array of fixed-size slots, each holding one
// item zero-extended. The bitmap lives in memory; finding a slot costs no
// device access, and marking one writes only the sector of its word.
//
// Every field of a head follows from the area's length, the sector size
// and the file's kind, so a head is accepted only when it is exactly the
// head the format makes there. Opening tells four cases apart:
// - a head that was read and plainly is no head of this file (all zero, as
//   a format leaves it, or the whole head of an index file whose slots have
//   another size) above a bitmap region that is all zero too (a format
//   zeroes each area whole) counts as never created: it is created anew,
//   empty, except under the read-only setting, where the file is only
//   empty in memory and nothing is written;
// - any other head that is not accepted is damaged (a zero or foreign head
//   above a bitmap with bits set among them): the file is kept as it
//   is and is not written in this opening (every write is refused with a
//   message), and its items are listed read-only by the layout the format
//   gives the area; one wrong bit never wipes an index nor moves where its
//   bitmap and slots are read;
// - a head or a bitmap that cannot be read is an error: the open fails and
//   nothing is written, so a transient read error never wipes a log;
// - an accepted head loads its bitmap and items.
//
// A write or flush the device fails (a bad sector, a card gone for a
// moment) is counted for the host's notification and logged. A refused
// write is judged as every write of the store is (CInfoBlockRW::
// RefusalIsOwn): the card's as a whole while the card took no other write
// since the same sector's refusal before (a card out for a moment, or a
// first refusal, which tells nothing yet), the sector's own once refused
// again after the card took others, whatever a flush said. The card's
// refusals cost no slot and no try: the change waits, owed, and is
// written again at the file's next change or settle (the group's thread
// settles the logs once a second while they owe writes and the card takes
// others). The flush after such a refusal is no evidence either way (a
// card that refuses every write, as one turned read-only at the end of
// its life, takes it; a worn sector's error comes again at it): the file
// then, whatever became of the flush, writes zeros over a sector of
// slots nothing declares (writeElsewhere), and when the card takes that
// write the refused one is tried again at once; when it refuses it, the
// card refuses writes as a whole, costs nothing, and is told once until
// it takes one of the logs' writes again (looked at after each call of
// the logs, LookAtCard). A slot write refused at the read
// of its sector is judged the same way by the card's reads (a read of
// another place right after it taken or refused): a sector that refuses
// its reads while the card takes others is a bad sector too, and a card
// that refuses reads as a whole costs nothing. A sector's own refusal is a bad
// sector: an item whose slot it refuses goes to another free slot, and
// the slots of that sector are neither taken nor written again in this
// opening; an item whose flush fails is written again before its bit. A
// bitmap word goes to
// the card with its whole sector, as the bitmap in memory has it (what a
// refused write left in the card's sector, old, new or torn, never goes
// back). A sector of the bitmap whose write fails is owed: the bitmap in
// memory keeps the change, and the sector is written again at the start
// of the file's next change (before any of its slot or bit writes) and at
// its close; each failure is counted and logged. A sector refused in an
// occasion (a change, a close) is not written again in it. An occasion's
// refusal counts as a try of the sector's own only when it is one by the
// judgement above: while the card as a whole refuses (a card out for a
// moment) the sector spends no try, and a drop-out alone never gives it
// up (what it owes is written once the card is back, before the next
// one). The own tries of one second of the
// store's clock count as one: a sector refusing while the card takes the
// rest costs one try a second, however many changes (of several
// channels' events, say) fall in it. While a sector is owed,
// every change of the file reports false: an item whose bit is owed is
// listed (it is on the card), but the card does not declare it yet (the
// recording it lists is left to the next opening's repair, which lists
// what a file left being written holds); a drop whose clear is owed is
// still listed on the card (a trim does not let a file be reused), and
// its slot is not taken meanwhile. While any sector is owed, a slot the
// file frees keeps its bit, in memory and on the card, and its clear
// waits until no sector is owed (then each sector with frees is written
// once): an owed word may hold the bit of the slot that replaces it (an
// item moved out of a sector that failed, or one that absorbed it), and
// the card declares the item in its old slot or its new one, never in
// neither. A crash between the set reaching the card and the clear
// leaves the item in both slots; a search lists it once (it joins items
// that overlap). A sector refused at kBitmapTries tries in a row keeps
// the whole device read-only (KeepReadOnlyForBitmap): which slots the card
// calls used is not known until the sector lands, and no new recording
// goes there meanwhile.
// While the device is kept so, nothing is written but the bitmap sectors
// below, and no new item is stored; a change of the index is held as a
// change the card refused: an item rewrite is owed, a clear makes its
// sector owed (or waits, as above), and none of it is tried nor counted.
// A file whose bitmap is lost tries its owed sectors again when told
// (RetryLostBitmap, at a slow pace): each try writes the words as the
// index holds them now (only items on the card are declared in them: a
// file that holds an item in memory only is not tried), and one refusal
// ends it, counted once. When the card takes them all the caller lifts
// the keep, and each file writes what it owes (ResumeWrites): the card
// then lists what the index lists.
// The close still writes every owed sector, whatever kept the device
// read-only (this file's bitmap or another's): it settles what the index
// listed before, as the bitmap stood when the device turned read-only (a
// change held in memory only since never reaches the card); under the
// read-only setting nothing is written, and nothing is ever owed.
//
// Locks: each file's own lock guards its in-memory index (taken by the
// subclasses' operations); every device write of any index file of any path
// is made under the process-wide item-file lock. Order: a file's lock
// before the process-wide one. Each file keeps its own area base and names
// it in every call to the shared CInfoBlockRW.
#pragma once

#include "common/os/oslock.h"
#include "store/Common/CardWrites.h"
#include "store/Common/OnCard.h"
#include "store/EventManager/InfoBlockRW.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

constexpr uint32_t ITEM_FILE_HEAD_SIZE = 36;
constexpr uint32_t ITEM_FILE_MAGIC = 2324;
constexpr uint32_t ITEM_FILE_TYPE = 3;

// StoreNewItem's results besides a slot.
constexpr int ITEM_FILE_FULL = -1;
constexpr int ITEM_NOT_STORED = -2;

#pragma pack(push, 1)
struct ItemFileHead {
    uint32_t dwHeadAreaLen;     // round_up(36, sector size)
    uint32_t dwHeadSize;        // 36
    uint32_t dwMagic;           // 2324
    uint32_t dwType;            // 3
    uint32_t dwItemAreaOffset;  // round_up(1 MiB, sector size) + head area length
    uint32_t dwItemSize;
    uint32_t dwSlotSize;
    uint32_t dwBitmapLen;       // round_up(word count x 8, sector size)
    uint32_t dwWordCount;       // 64 slots per word
};
#pragma pack(pop)
static_assert(sizeof(ItemFileHead) == ITEM_FILE_HEAD_SIZE, "ItemFileHead is 36 bytes");
static_assert(offsetof(ItemFileHead, dwItemAreaOffset) == 16 && offsetof(ItemFileHead, dwWordCount) == 32,
              "ItemFileHead");

// The head a new file of this kind gets in an area of `areaLength` bytes.
// False when the area cannot hold the head, the bitmap region and one word
// of slots.
bool MakeItemFileHead(ItemFileHead* head, uint32_t areaLength, uint32_t sectorSize, uint32_t itemSize,
                      uint32_t slotSize);
class CItemInfoHD {
public:
    CItemInfoHD(CInfoBlockRW* blockRW, uint32_t itemSize);
    virtual ~CItemInfoHD();
    CItemInfoHD(const CItemInfoHD&) = delete;
    CItemInfoHD& operator=(const CItemInfoHD&) = delete;

    // Opens the file in the area at `areaBase` (the device offset of the
    // area's main copy): Examine, then CreateIfNew. True when the file is
    // open (loaded, created, or empty in memory under the read-only
    // setting); false, with nothing written, for the errors above and when
    // a new file cannot be written whole.
    virtual bool Open(uint64_t areaBase, uint32_t areaLength, uint32_t slotSize);
    // The reading half of Open: judges the head (and, for a head that may
    // be a never-created one, the bitmap region) and loads an accepted or a
    // damaged file. A file that counts as never created is left empty and
    // unopened until CreateIfNew; nothing is written. A refused read is
    // judged by the card's reads: a head whose sector refuses its reads
    // while the card takes others is a damaged head, a bitmap sector so
    // leaves out the items whose bits it holds (their slots not used);
    // a card that refused the reads around it fails the examination (out
    // for a moment). False for the errors.
    bool Examine(uint64_t areaBase, uint32_t areaLength, uint32_t slotSize);
    // The writing half: creates the file Examine found never created (in
    // memory only where the device refuses writes); true when there was
    // none, false when its head or bitmap could not be written.
    bool CreateIfNew();
    // Forgets the head and the bitmap (a sound file first writes the bitmap
    // sectors it owes, also on a device kept read-only since, never under
    // the read-only setting; a failure is counted); the subclasses also
    // empty their index.
    virtual void Close();
    // Files the used slots into the subclass's index.
    virtual void LoadItems() = 0;
    // Examine in the subclass's area.
    virtual bool ExamineArea() = 0;
    // Opens the file in the subclass's area (ExamineArea, then CreateIfNew).
    bool OpenFromArea() { return ExamineArea() && CreateIfNew(); }

    // The lowest slot whose bit is clear (and whose clearing is not owed)
    // and whose sector took its writes in this opening; -1 when there is
    // none.
    int FindFreeSlot() const;
    // Sets or clears the bit in memory and writes its word's sector; false
    // when the write failed (the bit stays changed in memory and its sector
    // is owed, or was refused already in this occasion and stays owed),
    // and for a slot outside the file, which is left alone. A sector
    // refused at kBitmapTries tries of its own in a row leaves the bitmap on
    // the card unknown: the device is then kept read-only (HasLostBitmap)
    // until the sector lands (RetryLostBitmap). On a device kept read-only
    // for a lost bitmap the sector is not written but owed.
    [[nodiscard]] bool SetSlotUsed(uint32_t slot, bool used);
    // SetSlotUsed(slot, false), except while a bitmap sector is owed: the
    // clear then waits (false) until the card holds every owed word.
    [[nodiscard]] bool FreeSlot(uint32_t slot);
    uint32_t GetSlotCount() const { return m_head.dwWordCount * 64; }
    // A damaged head was found: the file is listed but never written.
    bool IsDamaged() const { return m_bDamaged; }
    // Writes reach the device in this opening (the file is sound, the
    // device not read-only by the setting or since a bitmap word was lost).
    bool TakesWrites() const { return !m_bDamaged && !m_pBlockRW->IsReadOnly(); }
    // What the device does not take now is owed to it: it takes writes, or
    // will once the keep of a lost bitmap is lifted.
    bool OwesRefusedChanges() const { return !m_bDamaged && m_pBlockRW->WritesMayResume(); }
    // A bitmap sector of this file was refused at kBitmapTries tries of its
    // own in a row, and has not been written since (RetryLostBitmap).
    bool HasLostBitmap() const { return m_bLostBitmap; }
    // Slots marked used could not be read at the opening: their items are
    // not in the index.
    bool HasUnreadItems() const { return m_bUnreadItems; }
    // The device writes of this file that failed (not those refused as
    // read-only) since the last call; each was logged.
    uint32_t TakeWriteFailures() { return m_writeFailures.exchange(0); }
    // Of those since the last call, the refusals of their own for the host
    // (CInfoBlockRW::IndexRefusalIsNews: while the card as a whole refuses,
    // one for the index).
    uint32_t TakeRefusalsToTell() { return m_refusalsToTell.exchange(0); }
    bool IsSlotUsed(uint32_t slot) const;
    // Writes what the file still owes the card, its bitmap sectors, then
    // its items (a change that changes nothing): true when nothing is owed
    // any more.
    [[nodiscard]] bool SettleOwed();
    // A file whose bitmap is lost writes its owed sectors again, the words
    // as the index holds them (the device's keep does not stop them); the
    // first refusal ends the try (one failure counted). True when none is
    // owed any more (and for a file whose bitmap is not lost): the bitmap
    // is no longer lost. False without a write when the file holds an item
    // in memory only (not on the card), which the words would declare.
    [[nodiscard]] bool RetryLostBitmap();
    // The device's keep was lifted: SettleOwed, the bitmap taken anew by
    // a later keep.
    [[nodiscard]] bool ResumeWrites();

    // Writes a sector of slots that nothing declares (writeElsewhere):
    // true when the card took it. A look at whether a card that refused
    // writes as a whole takes them again.
    bool LookAtCard();

    static CLock& ItemFileLock();

    // Tries (a second apart or more, each a change or a close) a refused
    // bitmap sector gets before the bitmap counts as lost (as many as a new
    // item gets slots).
    static constexpr uint32_t kBitmapTries = 3;

protected:
    // Writes the items the index owes the card (SettleOwed); false when
    // one is still owed. Files that never rewrite an item owe none.
    virtual bool writeOwedItems() { return true; }
    // A change of the file (every change of a subclass runs as one): the
    // owed bitmap sectors are written first, before any slot or bit of the
    // change, and the change reports false also when a bitmap write of it
    // was refused (even one a later write of its sector made good) or a
    // sector is still owed after it.
    template <class Change>
    bool change(Change run) {
        // (Under the file's lock, as every change runs.)
        const Occasion occasion(this);
        m_bBitmapRefused = false;
        writeOwedBitmap();
        const bool done = run();
        return done && !m_bBitmapRefused && !owesBitmap();
    }
    // Writes through `write` (which receives this file's area base and
    // item-area offset) under the process-wide lock. False for a slot
    // outside the file. A write the device failed marks the slots of its
    // sector as not to be taken again in this opening.
    bool writeSlot(uint32_t slot, const std::function<bool(uint64_t areaBase, uint64_t itemAreaOffset)>& write);
    // The lowest free slot gets the item (through `write`), then its bit:
    // the bit declares the item, so it reaches the device only after the
    // item did (its flush succeeded). A slot whose write fails is passed
    // over for the next free one, and a failed flush makes the next try
    // write the item again; a few tries in all. The slot (also when its
    // bit's write was refused: the item is on the card, and its bit is
    // owed), ITEM_FILE_FULL when no slot is free, or ITEM_NOT_STORED when
    // the item could not be written, or its bit not on a device now kept
    // read-only; the slot is then free (in memory as on the device), and
    // the next open never loads its bytes as an item. With `held`: on a device that is
    // read-only (by the setting, or since a bitmap word was lost) the item
    // takes its slot in memory only, *held is set, and the slot is
    // returned, so that the index lists what the data on the card holds.
    int storeNewItem(const std::function<bool(uint32_t slot)>& write, bool* held = nullptr);
    // Rewrites the item of *slot through `write`; when its sector fails,
    // or failed a write before in this opening (it is not written again),
    // the item moves to another free slot (written and declared there
    // before the old slot is freed; while its bit is owed, the old slot's
    // clear waits, FreeSlot) and *slot follows it. False when the item is
    // not on the card as written (*slot is unchanged and holds what it
    // held), or when the old slot's bit could not be cleared and the
    // bitmap is lost (a clear that is owed or waits counts as made).
    bool rewriteItem(uint32_t* slot, const std::function<bool(uint32_t slot)>& write);
    // Reads the used slots through `read` (this file's area base, its
    // item-area offset and bitmap words).
    bool readItemSlots(
        const std::function<bool(uint64_t areaBase, uint32_t itemAreaOffset, const uint64_t* words, uint32_t count)>&
            read);

    CLock m_lock;
    CInfoBlockRW* m_pBlockRW;

private:
    // One occasion of bitmap tries (a change, a close) while it lives; a
    // nested one belongs to the outer.
    class Occasion {
    public:
        explicit Occasion(CItemInfoHD* file) : m_file(file), m_outer(!file->m_bInOccasion) {
            if (!m_outer) return;
            ++m_file->m_occasion;
            m_file->m_bInOccasion = true;
        }
        ~Occasion() {
            if (!m_outer) return;
            m_file->m_bInOccasion = false;
            m_file->countTries();
        }
        Occasion(const Occasion&) = delete;
        Occasion& operator=(const Occasion&) = delete;

    private:
        CItemInfoHD* m_file;
        bool m_outer;
    };
    // A write or flush of the device failed: counted (TakeWriteFailures),
    // and for the host when it is a refusal of its own (TakeRefusalsToTell).
    void noteRefusal();
    // True (with a message) when the file must not be written.
    bool refusedWrite() const;
    // All zero, or the whole head of an index file with another slot size.
    bool isForeignHead(const uint8_t* bytes, uint32_t length, uint32_t areaLength, uint32_t slotSize) const;
    // The whole bitmap region (what a new file zeroes) is read and all
    // zero; false with *readable false when it cannot be read, *own telling
    // whether a sector of it refuses its reads while the card takes others.
    bool isBitmapRegionZero(const ItemFileHead& layout, bool* readable, bool* own) const;
    // The bitmap of `head` read into `bytes`. False when the card refused
    // the reads around it (out for a moment). A sector that refuses its
    // reads on its own while the card takes others reads as zero, its slots
    // passed over (m_skipped), with *sectorLost set.
    bool readBitmap(const ItemFileHead& head, uint8_t* bytes, bool* sectorLost);
    // Which words a bitmap sector is written from.
    enum class Words {
        Held,     // the bitmap in memory
        Closing,  // at the close: as it stood when the device turned
                  // read-only, also on a device kept read-only since
        Retried,  // a try of a lost bitmap: the bitmap in memory, also on a
                  // device kept read-only for it
    };
    // A write of the file through `write` under the process-wide lock,
    // judged when refused (CInfoBlockRW::RefusalIsOwn, by `tries`, the
    // tries of the write's sector): tried again at once when the card took
    // the write elsewhere after a refusal that was not the sector's own. True when
    // written; otherwise *own says whether the last refusal was the
    // sector's own, *error its error.
    // `slotSector`: the first slot of the sector written, for a slot's
    // write (writeElsewhere passes it over).
    bool judgedWrite(const std::function<bool()>& write, CRefusedWrite* tries, bool* own, int* error,
                     uint32_t slotSector = UINT32_MAX);
    // The evidence a refused write is judged by, written after its flush
    // whatever became of it: zeros written over a sector of slots none of which
    // the card or memory declares, and that took its writes (the last
    // such, not `slotSector`); true when the card took it. False without a
    // write when there is none (a full file).
    bool writeElsewhere(uint32_t slotSector);
    // Writes the sector of the word; a failure leaves the sector owed (its
    // try counted at the occasion's end, countTries). A sector refused in
    // this occasion is not written again in it. On a device kept read-only
    // (Words::Held) nothing is tried: the sector is owed where writes may
    // resume.
    bool writeWord(uint32_t word, Words from = Words::Held);
    // At the end of an occasion: each sector it refused spends a try when
    // the refusal was its own (the card took some write since the
    // sector's refusal before) and no try was spent in the same second; at
    // kBitmapTries the bitmap is lost and the device kept read-only.
    void countTries();
    uint32_t wordsPerSector() const;
    // The first word of the word's bitmap sector.
    uint32_t sectorOf(uint32_t word) const;
    bool isOwed(uint32_t slot) const;
    // The slot's clear waits for the owed words.
    bool isWaiting(uint32_t slot) const;
    // No word is owed any more: the frees that waited are cleared and their
    // sectors written.
    void releaseWaitingFrees();
    // Writes the bitmap sectors whose write is owed (`from`: as writeWord;
    // a try of a lost bitmap stops at the first refusal); true when none is
    // owed (any more).
    bool writeOwedBitmap(Words from = Words::Held);
    // A change is about to be held in memory only (the device is read-only):
    // the words owed so far are kept for the close, as they are now.
    void keepOwedWords();
    bool owesBitmap() const { return !m_owedSectors.empty(); }
    bool create(uint32_t areaLength, uint32_t slotSize);
    uint32_t slotsPerSector() const;
    // The slots that share the slot's sector are not taken again.
    void skipSector(uint32_t slot);
    bool isSkipped(uint32_t slot) const;

    uint32_t m_dwItemSize;
    ItemFileHead m_head;
    std::vector<uint64_t> m_bitmap;
    // One bit per slot whose sector refused a write as its own in this
    // opening.
    std::vector<uint64_t> m_skipped;
    // The tries of the slot sectors whose write was refused and not yet
    // made good, by their first slot.
    std::map<uint32_t, CRefusedWrite> m_slotTries;
    struct OwedSector {
        uint32_t tries = 0;        // its own tries in a row that refused it
        uint32_t triedSecond = 0;  // the store's second of the last of them
        uint64_t lastRefused = 0;  // the occasion that refused it last
        bool counted = true;       // that occasion's refusal was looked at
        bool own = false;          // it was the sector's own
        CRefusedWrite refusals;    // the sector's refusals since it was owed
        uint32_t word = 0;         // the word whose write it refused last
        int error = 0;             // and the error
    };
    // The bitmap sectors whose write is owed, by their first word.
    std::map<uint32_t, OwedSector> m_owedSectors;
    // The running occasion, counted through the opening; a write outside
    // any (none in the store) is an occasion of its own.
    uint64_t m_occasion = 0;
    bool m_bInOccasion = false;
    // The bitmap as it stood when the device turned read-only with sectors
    // owed (empty otherwise): what the close writes of them.
    std::vector<uint64_t> m_owedWords;
    // One bit per slot whose bit was cleared in memory while its sector is
    // owed: the card may still declare it.
    std::vector<uint64_t> m_dropOwed;
    // One bit per slot freed while a word was owed: its bit stays set until
    // none is.
    std::vector<uint64_t> m_freeWaits;
    uint64_t m_ullAreaBase;
    bool m_bDamaged = false;
    // Examine found the file never created: CreateIfNew makes it in an area
    // of this length and slot size.
    bool m_bNew = false;
    uint32_t m_dwNewAreaLength = 0;
    uint32_t m_dwNewSlotSize = 0;
    bool m_bLostBitmap = false;
    // A bitmap write was refused since the running change began.
    bool m_bBitmapRefused = false;
    // An item took its slot in memory only (the device was read-only): its
    // bit must not reach the card.
    bool m_bHeldItems = false;
    bool m_bUnreadItems = false;
    std::atomic<uint32_t> m_writeFailures{0};
    std::atomic<uint32_t> m_refusalsToTell{0};
};
