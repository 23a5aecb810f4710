#include "store/EventManager/ItemInfoHD.h"

#include "common/os/osthread.h"
#include "store/Common/PageBuffer.h"
#include "store/Common/RoundUp.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace {

constexpr const char* kSource = "EventManager\\ItemInfoHD";
constexpr uint32_t kLineReadHead = 69;
constexpr uint32_t kLineReadBitmap = 90;
constexpr uint64_t kBitmapRegion = 1u << 20;
// Item and slot sizes of the format's index files: detail log, record log,
// tags.
constexpr uint32_t kItemKinds[][2] = {{28, 32}, {24, 32}, {148, 256}};

}  // namespace

bool MakeItemFileHead(ItemFileHead* head, uint32_t areaLength, uint32_t sectorSize, uint32_t itemSize,
                      uint32_t slotSize) {
    if (sectorSize == 0 || slotSize == 0) return false;
    const uint64_t headArea = RoundUp(ITEM_FILE_HEAD_SIZE, sectorSize);
    const uint64_t bitmapRegion = RoundUp(kBitmapRegion, sectorSize);
    const uint64_t itemArea = bitmapRegion + headArea;
    if (areaLength <= itemArea) return false;
    const uint64_t words = (areaLength - itemArea) / slotSize / 64;
    const uint64_t bitmapLen = RoundUp(words * 8, sectorSize);
    if (words == 0 || bitmapLen > bitmapRegion || itemArea > UINT32_MAX) return false;
    *head = ItemFileHead{};
    head->dwHeadAreaLen = static_cast<uint32_t>(headArea);
    head->dwHeadSize = ITEM_FILE_HEAD_SIZE;
    head->dwMagic = ITEM_FILE_MAGIC;
    head->dwType = ITEM_FILE_TYPE;
    head->dwItemAreaOffset = static_cast<uint32_t>(itemArea);
    head->dwItemSize = itemSize;
    head->dwSlotSize = slotSize;
    head->dwBitmapLen = static_cast<uint32_t>(bitmapLen);
    head->dwWordCount = static_cast<uint32_t>(words);
    return true;
}

CItemInfoHD::CItemInfoHD(CInfoBlockRW* blockRW, uint32_t itemSize)
    : m_pBlockRW(blockRW), m_dwItemSize(itemSize), m_head{}, m_ullAreaBase(0) {}

CItemInfoHD::~CItemInfoHD() = default;

CLock& CItemInfoHD::ItemFileLock() {
    static CLock lock;
    return lock;
}

bool CItemInfoHD::Open(uint64_t areaBase, uint32_t areaLength, uint32_t slotSize) {
    return Examine(areaBase, areaLength, slotSize) && CreateIfNew();
}

bool CItemInfoHD::CreateIfNew() {
    if (!m_bNew) return true;
    m_bNew = false;
    return create(m_dwNewAreaLength, m_dwNewSlotSize);
}

bool CItemInfoHD::Examine(uint64_t areaBase, uint32_t areaLength, uint32_t slotSize) {
    m_ullAreaBase = areaBase;
    m_head = ItemFileHead{};
    m_bitmap.clear();
    m_bNew = false;
    m_bDamaged = false;
    const uint32_t sector = m_pBlockRW->GetSectorSize();
    if (sector == 0 || m_ullAreaBase == 0) return false;

    const uint32_t headArea = static_cast<uint32_t>(RoundUp(ITEM_FILE_HEAD_SIZE, sector));
    if (areaLength < headArea) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "area of %u bytes cannot hold an item file",
                    areaLength);
        return false;
    }
    CPageBuffer buffer(headArea);
    // A head the card refuses to read while it refuses the reads around it
    // (out for a moment) fails the open: the opening goes again once the
    // card is back. One whose sector refuses its reads on its own while the
    // card takes others is a damaged head (below). Either way, not knowing
    // what the area holds is no reason to write over it.
    bool headOwn = false;
    if (!buffer.Data()) return false;
    const bool headRead = m_pBlockRW->ReadInAreaJudged(m_ullAreaBase, 0, buffer.Data(), headArea, &headOwn);
    if (!headRead && !headOwn) {
        StoreOutput(StoreOutputLevel::Normal, kSource, kLineReadHead, "ReadFileHead fail");
        return false;
    }
    if (!headRead) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "item file head (area at %" PRIu64 ", item size %u) refuses its reads while the card takes "
                    "others: damaged, kept, not written, listed read-only",
                    m_ullAreaBase, m_dwItemSize);
        std::memset(buffer.Data(), 0xFF, headArea);
    }
    // Every field of a head follows from the area, the sector size and the
    // file's kind: a head is accepted only when it is exactly the one the
    // format makes, so that no changed field can place the bitmap or the
    // slots anywhere else.
    ItemFileHead expected;
    if (!MakeItemFileHead(&expected, areaLength, sector, m_dwItemSize, slotSize)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "area of %u bytes cannot hold an item file",
                    areaLength);
        return false;
    }
    ItemFileHead head;
    std::memcpy(&head, buffer.Data(), sizeof head);
    const bool accepted = headRead && std::memcmp(&head, &expected, sizeof head) == 0;
    // Only a head that plainly is none of this file (all zero after a
    // format, or another kind's whole head) is created anew: one wrong bit
    // in a head must never wipe the index behind it. And only above a
    // bitmap region that holds nothing, as a format leaves it: a new file
    // zeroes that region, and a zeroed or foreign head above bits that are
    // set is damage to a file that holds items.
    if (!accepted && headRead && isForeignHead(buffer.Data(), headArea, areaLength, slotSize)) {
        bool readable = true, own = false;
        if (isBitmapRegionZero(expected, &readable, &own)) {
            m_bNew = true;
            m_dwNewAreaLength = areaLength;
            m_dwNewSlotSize = slotSize;
            return true;
        }
        if (!readable && !own) {
            StoreOutput(StoreOutputLevel::Normal, kSource, kLineReadBitmap, "ReadFlag fail");
            return false;
        }
        // A region a sector of which refuses its reads on its own is not
        // known to hold nothing: damaged, never created over.
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "item file head (area at %" PRIu64 ", item size %u) is no head of this file, but its bitmap "
                    "region %s: damaged",
                    m_ullAreaBase, m_dwItemSize,
                    readable ? "holds set bits" : "has a sector that refuses its reads");
    }

    m_bDamaged = !accepted;
    if (m_bDamaged) {
        // The file is kept as it is and never written in this opening; its
        // items are listed by the layout the format gives the area.
        if (headRead)
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "item file head damaged (area at %" PRIu64 ", item size %u; read: head area %u, size %u, "
                        "magic %u, type %u, item area %u, item %u, slot %u, bitmap %u, words %u): kept, not written, "
                        "listed read-only",
                        m_ullAreaBase, m_dwItemSize, head.dwHeadAreaLen, head.dwHeadSize, head.dwMagic, head.dwType,
                        head.dwItemAreaOffset, head.dwItemSize, head.dwSlotSize, head.dwBitmapLen, head.dwWordCount);
        head = expected;
    }
    m_bitmap.assign(head.dwWordCount, 0);
    m_skipped.assign(head.dwWordCount, 0);
    m_slotTries.clear();
    m_dropOwed.assign(head.dwWordCount, 0);
    m_freeWaits.assign(head.dwWordCount, 0);
    m_owedSectors.clear();
    m_owedWords.clear();
    m_bLostBitmap = false;
    m_bHeldItems = false;
    bool sectorLost = false;
    if (head.dwWordCount > 0) {
        CPageBuffer bitmap(head.dwBitmapLen);
        if (!bitmap.Data() || !readBitmap(head, bitmap.Data(), &sectorLost)) {
            // An unknown bitmap would let new items overwrite live ones.
            StoreOutput(StoreOutputLevel::Normal, kSource, kLineReadBitmap, "ReadFlag fail");
            m_bitmap.clear();
            return false;
        }
        std::memcpy(m_bitmap.data(), bitmap.Data(), m_bitmap.size() * sizeof(uint64_t));
    }
    m_head = head;
    LoadItems();
    // The items whose bits a sector that refuses its reads holds are left
    // out as those of a slot sector that does: not all items were read.
    if (sectorLost) {
        m_bUnreadItems = true;
        m_pBlockRW->LeaveOutForSector();
    }
    return true;
}

bool CItemInfoHD::isForeignHead(const uint8_t* bytes, uint32_t length, uint32_t areaLength, uint32_t slotSize) const {
    bool zero = true;
    for (uint32_t i = 0; i < length && zero; ++i) zero = bytes[i] == 0;
    if (zero) return true;
    // The whole head of another kind of index file, as the format would
    // make it in this area. Only kinds with another slot size count: the
    // detail and record logs differ in one bit of the item size alone, and
    // that bit may as well be damage.
    const uint32_t sector = m_pBlockRW->GetSectorSize();
    for (const auto& kind : kItemKinds) {
        ItemFileHead other;
        if (kind[1] == slotSize || !MakeItemFileHead(&other, areaLength, sector, kind[0], kind[1])) continue;
        if (std::memcmp(bytes, &other, sizeof other) == 0) return true;
    }
    return false;
}

bool CItemInfoHD::readBitmap(const ItemFileHead& head, uint8_t* bytes, bool* sectorLost) {
    *sectorLost = false;
    bool own = false;
    if (m_pBlockRW->ReadInAreaJudged(m_ullAreaBase, head.dwHeadAreaLen, bytes, head.dwBitmapLen, &own)) return true;
    // The card refused the reads around it: out for a moment.
    if (!own) return false;
    // A sector of the bitmap refuses its reads while the card takes others:
    // the bitmap is read a sector at a time. Such a sector's bits are not
    // known: the items they declare are left out, and its slots are passed
    // over, so that no new item goes into a slot that may hold a live one
    // (nor is the sector written: no bit of it changes).
    const uint32_t sector = m_pBlockRW->GetSectorSize();
    const uint32_t words = sector / sizeof(uint64_t);
    for (uint32_t at = 0; at < head.dwBitmapLen; at += sector) {
        if (m_pBlockRW->ReadInAreaJudged(m_ullAreaBase, head.dwHeadAreaLen + at, bytes + at, sector, &own)) continue;
        if (!own) return false;
        std::memset(bytes + at, 0, sector);
        const uint32_t first = at / sizeof(uint64_t);
        for (uint32_t w = first; w < first + words && w < m_skipped.size(); ++w) m_skipped[w] = ~0ull;
        *sectorLost = true;
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "item file bitmap sector at %" PRIu64 " refuses its reads while the card takes others: the items "
                    "of slots %u to %u are left out, their slots not used",
                    m_ullAreaBase + head.dwHeadAreaLen + at, first * 64, (first + words) * 64 - 1);
    }
    return true;
}

bool CItemInfoHD::isBitmapRegionZero(const ItemFileHead& layout, bool* readable, bool* own) const {
    const uint32_t length = layout.dwItemAreaOffset - layout.dwHeadAreaLen;
    CPageBuffer region(length);
    *own = false;
    *readable = region.Data() &&
                m_pBlockRW->ReadInAreaJudged(m_ullAreaBase, layout.dwHeadAreaLen, region.Data(), length, own);
    if (!*readable) return false;
    return CInfoBlockRW::IsAllZero(reinterpret_cast<const uint64_t*>(region.Data()), length / sizeof(uint64_t));
}

bool CItemInfoHD::create(uint32_t areaLength, uint32_t slotSize) {
    const uint32_t sector = m_pBlockRW->GetSectorSize();
    ItemFileHead head;
    if (!MakeItemFileHead(&head, areaLength, sector, m_dwItemSize, slotSize)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "area of %u bytes cannot hold an item file",
                    areaLength);
        return false;
    }
    if (!m_pBlockRW->IsReadOnly()) {
        CPageBuffer headArea(head.dwHeadAreaLen);
        CPageBuffer bitmap(head.dwItemAreaOffset - head.dwHeadAreaLen);
        if (!headArea.Data() || !bitmap.Data()) return false;
        std::memcpy(headArea.Data(), &head, sizeof head);
        // The head declares the bitmap below it: the bitmap goes to the
        // card first, flushed, and the head last. A refusal anywhere fails
        // the creation and leaves no head over a bitmap the card did not
        // take: the next open (the opening going again once the card is
        // back) finds the area as a format leaves it and creates the file
        // again, bitmap and head. A head written first would have that open
        // accept the file over whatever the refused bitmap write left.
        if (!m_pBlockRW->WriteInArea(m_ullAreaBase, head.dwHeadAreaLen, bitmap.Data(), bitmap.Size()) ||
            !m_pBlockRW->Flush() || !m_pBlockRW->WriteInArea(m_ullAreaBase, 0, headArea.Data(), headArea.Size()) ||
            !m_pBlockRW->Flush())
            return false;
    }
    m_head = head;
    m_bitmap.assign(head.dwWordCount, 0);
    m_skipped.assign(head.dwWordCount, 0);
    m_slotTries.clear();
    m_dropOwed.assign(head.dwWordCount, 0);
    m_freeWaits.assign(head.dwWordCount, 0);
    m_owedSectors.clear();
    m_owedWords.clear();
    m_bDamaged = false;
    m_bLostBitmap = false;
    m_bHeldItems = false;
    return true;
}

void CItemInfoHD::Close() {
    // The last chance for what the card still lacks: an owed set bit leaves
    // an item the next opening does not load (its file, closed as still
    // being written, is repaired from its frames), an owed clear an item
    // the card still lists. Tried also on a device kept read-only since
    // (by this file's lost bitmap or by another file's, maybe at its own
    // close just before): that guards new recording, not the settling of
    // what the index already listed. The read-only setting owes nothing.
    {
        const Occasion occasion(this);
        if (!m_owedSectors.empty() && !m_bDamaged && !m_pBlockRW->IsReadOnlySetting() &&
            !writeOwedBitmap(Words::Closing))
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "item file at %" PRIu64 " closed with %zu bitmap sectors not written", m_ullAreaBase,
                        m_owedSectors.size());
    }
    m_bDamaged = false;
    m_bNew = false;
    m_ullAreaBase = 0;
    m_head = ItemFileHead{};
    m_bitmap.clear();
    m_bitmap.shrink_to_fit();
    m_skipped.clear();
    m_skipped.shrink_to_fit();
    m_slotTries.clear();
    m_dropOwed.clear();
    m_dropOwed.shrink_to_fit();
    m_freeWaits.clear();
    m_freeWaits.shrink_to_fit();
    m_owedSectors.clear();
    m_owedWords.clear();
    m_owedWords.shrink_to_fit();
    m_bLostBitmap = false;
    m_bHeldItems = false;
    m_bUnreadItems = false;
}

int CItemInfoHD::FindFreeSlot() const {
    for (size_t i = 0; i < m_bitmap.size(); ++i) {
        const uint64_t word = m_bitmap[i] | (i < m_skipped.size() ? m_skipped[i] : 0) |
                              (i < m_dropOwed.size() ? m_dropOwed[i] : 0);
        if (word == ~0ull) continue;
        return static_cast<int>(i * 64 + __builtin_ctzll(~word));
    }
    return -1;
}

bool CItemInfoHD::IsSlotUsed(uint32_t slot) const {
    return slot < GetSlotCount() && (m_bitmap[slot / 64] >> (slot % 64) & 1);
}

uint32_t CItemInfoHD::wordsPerSector() const {
    return std::max<uint32_t>(1, m_pBlockRW->GetSectorSize() / sizeof(uint64_t));
}

uint32_t CItemInfoHD::sectorOf(uint32_t word) const { return word - word % wordsPerSector(); }

bool CItemInfoHD::isOwed(uint32_t slot) const {
    return slot < GetSlotCount() && m_owedSectors.count(sectorOf(slot / 64)) > 0;
}

bool CItemInfoHD::writeWord(uint32_t word, Words from) {
    // A write outside any occasion (none in the store) is one of its own.
    const Occasion occasion(this);
    const uint32_t first = sectorOf(word);
    const auto owed = m_owedSectors.find(first);
    // A card out for a moment refuses every write of the moment: a sector
    // refused in this occasion waits, owed, for the next one, and one
    // change that touches it several times costs one try.
    if (owed != m_owedSectors.end() && owed->second.lastRefused == m_occasion) return false;
    if (from == Words::Held && m_pBlockRW->IsReadOnly()) {
        // Nothing is tried on a device kept read-only. Kept so for a lost
        // bitmap, the change goes to the card with the rest once the keep
        // is lifted.
        if (m_pBlockRW->WritesMayResume()) m_owedSectors[first];
        return false;
    }
    const std::vector<uint64_t>& words = from == Words::Closing && !m_owedWords.empty() ? m_owedWords : m_bitmap;
    int error = 0;
    bool own = false;
    const bool written = judgedWrite(
        [&] {
            return m_pBlockRW->WriteBitmapWord(m_ullAreaBase, m_head.dwHeadAreaLen, words.data(),
                                               static_cast<uint32_t>(words.size()), word, from != Words::Held);
        },
        &m_owedSectors[first].refusals, &own, &error);
    if (written) {
        // The card holds the whole sector as memory has it.
        m_owedSectors.erase(first);
        const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(m_dropOwed.size()), first + wordsPerSector());
        for (uint32_t w = first; w < end; ++w) m_dropOwed[w] = 0;
        if (m_owedSectors.empty()) releaseWaitingFrees();
        return true;
    }
    m_bBitmapRefused = true;
    // The sector is written again, whole, at the file's next occasion: what
    // the card holds there meanwhile (the old words, the new ones, or a
    // torn mix) is not relied on. A refusal that is not the sector's own
    // (the card as a whole refuses, or nothing is known yet) costs the
    // sector no try (countTries).
    OwedSector& sector = m_owedSectors[first];
    sector.lastRefused = m_occasion;
    sector.counted = false;
    sector.own = own;
    sector.word = word;
    sector.error = error;
    return false;
}

void CItemInfoHD::countTries() {
    const uint32_t now = StoreNowSeconds();
    bool lost = false;
    for (auto& entry : m_owedSectors) {
        OwedSector& sector = entry.second;
        if (sector.counted) continue;
        sector.counted = true;
        // The sector refused on its own: the card took some write since
        // its refusal before (CRefusedWrite). A card out for a moment takes
        // nothing, and its refusals cost no try; the first refusal tells
        // nothing yet. A try counts once a second of the store's clock: the
        // changes of one moment (the detail items of several channels'
        // events, an update and the add that stands in for it) are one
        // try.
        const bool own = sector.own;
        if (own && (sector.tries == 0 || sector.triedSecond != now)) {
            ++sector.tries;
            sector.triedSecond = now;
        }
        if (m_bLostBitmap) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "bitmap word %u of the item file at %" PRIu64 " not written again (LastErrorCode = %d): the "
                        "path stays read-only",
                        sector.word, m_ullAreaBase, sector.error);
        } else if (sector.tries < kBitmapTries) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "bitmap word %u of the item file at %" PRIu64 " not written (LastErrorCode = %d, %s %u): owed",
                        sector.word, m_ullAreaBase, sector.error, own ? "try" : "not its own yet, tries",
                        sector.tries);
        } else {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "bitmap word %u of the item file at %" PRIu64 " not written (LastErrorCode = %d, try %u): the "
                        "path is kept read-only",
                        sector.word, m_ullAreaBase, sector.error, sector.tries);
            lost = true;
        }
    }
    if (!lost) return;
    // What the card's bitmap says is unknown until the sector lands: a later
    // item could be declared over a live one, or a freed one come back.
    // Nothing of the device is written but the owed sectors, at the close
    // and at the slow tries of RetryLostBitmap.
    m_bLostBitmap = true;
    m_pBlockRW->KeepReadOnlyForBitmap();
}

bool CItemInfoHD::SettleOwed() {
    CScopeLock lock(&m_lock);
    return change([this] { return writeOwedItems(); });
}

bool CItemInfoHD::RetryLostBitmap() {
    CScopeLock lock(&m_lock);
    if (!m_bLostBitmap) return true;
    if (m_bHeldItems) return false;
    const Occasion occasion(this);
    if (!writeOwedBitmap(Words::Retried)) return false;
    m_bLostBitmap = false;
    return true;
}

bool CItemInfoHD::ResumeWrites() {
    {
        CScopeLock lock(&m_lock);
        // A later keep takes its own picture of the bitmap.
        m_owedWords.clear();
    }
    return SettleOwed();
}

bool CItemInfoHD::writeOwedBitmap(Words from) {
    std::vector<uint32_t> owed;
    for (const auto& sector : m_owedSectors) owed.push_back(sector.first);
    for (uint32_t first : owed) {
        if (from == Words::Held && m_pBlockRW->IsReadOnly()) break;
        if (writeWord(first, from) || from != Words::Retried) continue;
        // One refusal is the try of a lost bitmap: the card is not asked
        // for the rest.
        return false;
    }
    // A try of a lost bitmap that the card took leaves owed only the frees
    // that waited for it (the device is still kept): they go once the keep
    // is lifted.
    return from == Words::Retried || m_owedSectors.empty();
}

void CItemInfoHD::keepOwedWords() {
    // Before the first change held on the device kept read-only: the close
    // writes no change held since. (A device kept so for good owes
    // nothing.)
    if (m_owedWords.empty() && m_pBlockRW->WritesMayResume()) m_owedWords = m_bitmap;
}

uint32_t CItemInfoHD::slotsPerSector() const {
    const uint32_t sector = m_pBlockRW->GetSectorSize();
    return m_head.dwSlotSize && sector > m_head.dwSlotSize ? sector / m_head.dwSlotSize : 1;
}

void CItemInfoHD::skipSector(uint32_t slot) {
    const uint32_t perSector = slotsPerSector();
    // The item area begins on a sector boundary.
    const uint32_t first = slot - slot % perSector;
    for (uint32_t s = first; s < first + perSector && s < GetSlotCount(); ++s) m_skipped[s / 64] |= 1ull << (s % 64);
}

bool CItemInfoHD::isSkipped(uint32_t slot) const {
    return slot < GetSlotCount() && (m_skipped[slot / 64] >> (slot % 64) & 1);
}

void CItemInfoHD::noteRefusal() {
    ++m_writeFailures;
    if (m_pBlockRW->IndexRefusalIsNews()) ++m_refusalsToTell;
}

bool CItemInfoHD::refusedWrite() const {
    if (!m_bDamaged) return false;
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "item file head damaged: write refused");
    return true;
}

bool CItemInfoHD::SetSlotUsed(uint32_t slot, bool used) {
    if (refusedWrite()) return false;
    if (slot >= GetSlotCount()) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "ASSERT");
        return false;
    }
    if (m_pBlockRW->IsReadOnly()) keepOwedWords();
    const uint64_t bit = 1ull << (slot % 64);
    if (used)
        m_bitmap[slot / 64] |= bit;
    else
        m_bitmap[slot / 64] &= ~bit;
    if (writeWord(slot / 64)) return true;
    // A clear the card may not have: the slot is not taken until it has.
    if (!used && isOwed(slot)) m_dropOwed[slot / 64] |= bit;
    return false;
}

bool CItemInfoHD::FreeSlot(uint32_t slot) {
    if (owesBitmap() && slot < GetSlotCount() && OwesRefusedChanges()) {
        // An owed word may hold the bit of the slot that replaces this one
        // (the item moved, or one that absorbed it): the card must declare
        // the item here until that bit is on it.
        m_freeWaits[slot / 64] |= 1ull << (slot % 64);
        return false;
    }
    return SetSlotUsed(slot, false);
}

bool CItemInfoHD::isWaiting(uint32_t slot) const {
    return slot < GetSlotCount() && (m_freeWaits[slot / 64] >> (slot % 64) & 1);
}

void CItemInfoHD::releaseWaitingFrees() {
    if (std::all_of(m_freeWaits.begin(), m_freeWaits.end(), [](uint64_t w) { return w == 0; })) return;
    std::vector<uint64_t> freed(m_freeWaits.size(), 0);
    freed.swap(m_freeWaits);
    const uint32_t words = static_cast<uint32_t>(freed.size());
    const uint32_t perSector = wordsPerSector();
    for (uint32_t first = 0; first < words; first += perSector) {
        const uint32_t end = std::min(words, first + perSector);
        bool any = false;
        for (uint32_t w = first; w < end; ++w) {
            m_bitmap[w] &= ~freed[w];
            any = any || freed[w] != 0;
        }
        // Each sector once, with all of its frees; a clear the card refuses
        // is owed as any other.
        if (!any || writeWord(first) || !isOwed(first * 64)) continue;
        for (uint32_t w = first; w < end; ++w) m_dropOwed[w] |= freed[w];
    }
}

bool CItemInfoHD::writeElsewhere(uint32_t slotSector) {
    const uint32_t sector = m_pBlockRW->GetSectorSize();
    const uint32_t perSector = slotsPerSector();
    if (sector == 0 || m_head.dwSlotSize == 0 || sector % m_head.dwSlotSize != 0) return false;
    // The last sector of slots whose bits are clear on the card as in
    // memory (none owed) and that took its writes: no item is declared
    // there, so what it holds is never read as one.
    const uint32_t count = GetSlotCount() - GetSlotCount() % perSector;
    for (uint32_t first = count; first >= perSector;) {
        first -= perSector;
        if (first == slotSector) continue;
        bool free = true;
        for (uint32_t s = first; s < first + perSector && free; ++s)
            free = !IsSlotUsed(s) && !isOwed(s) && !isSkipped(s);
        if (!free) continue;
        CPageBuffer zeros(sector);
        if (!zeros.Data()) return false;
        std::memset(zeros.Data(), 0, sector);
        return m_pBlockRW->WriteInArea(m_ullAreaBase, m_head.dwItemAreaOffset + uint64_t(first) * m_head.dwSlotSize,
                                       zeros.Data(), sector);
    }
    return false;
}

bool CItemInfoHD::LookAtCard() {
    CScopeLock lock(&m_lock);
    if (!TakesWrites()) return false;
    CScopeLock io(&ItemFileLock());
    return writeElsewhere(UINT32_MAX);
}

bool CItemInfoHD::judgedWrite(const std::function<bool()>& write, CRefusedWrite* tries, bool* own, int* error,
                              uint32_t slotSector) {
    bool written = false, refused = false;
    {
        CScopeLock lock(&ItemFileLock());
        // Tried again at once only after a refusal after which the card
        // took a write of another place (a free sector of slots written
        // for it, whatever became of the flush): the same write refused
        // again then is its sector's own, at the refusals the judgement
        // asks for. A card that refuses that write refuses writes as a
        // whole: out, or turned read-only.
        for (uint32_t attempt = 0; attempt <= CRefusedWrite::kOwnRefusals && !written; ++attempt) {
            written = write();
            if (written) break;
            refused = true;
            *error = static_cast<int>(GetErrorCode());
            *own = m_pBlockRW->RefusalIsOwn(tries, [&] { return writeElsewhere(slotSector); });
            if (*own || !m_pBlockRW->WriteAgain(*tries)) break;
        }
    }
    // A refusal is told also when the second try made it good.
    if (refused) noteRefusal();
    return written;
}

bool CItemInfoHD::writeSlot(uint32_t slot, const std::function<bool(uint64_t, uint64_t)>& write) {
    if (slot >= GetSlotCount() || refusedWrite()) return false;
    if (m_pBlockRW->IsReadOnly()) return false;
    const uint32_t sectorSlot = slot - slot % slotsPerSector();
    bool own = false;
    int error = 0;
    const bool written =
        judgedWrite([&] { return write(m_ullAreaBase, m_head.dwItemAreaOffset); }, &m_slotTries[sectorSlot], &own,
                    &error, sectorSlot);
    if (written || own) m_slotTries.erase(sectorSlot);
    if (written || m_pBlockRW->IsReadOnly()) return written;
    if (!own) {
        // The card as a whole refuses (out for a moment), or nothing is
        // known yet: the sector is no worse than before, and the item
        // waits for the card in its slot.
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "slot %u of the item file at %" PRIu64 " not written (LastErrorCode = %d): owed", slot,
                    m_ullAreaBase, error);
        return false;
    }
    skipSector(slot);
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                "slot %u of the item file at %" PRIu64 " not written (LastErrorCode = %d): its sector is skipped",
                slot, m_ullAreaBase, error);
    return false;
}

int CItemInfoHD::storeNewItem(const std::function<bool(uint32_t)>& write, bool* held) {
    if (refusedWrite()) return ITEM_NOT_STORED;
    if (held) *held = false;
    // A card that is gone fails every slot: only a few are given up.
    constexpr int kTries = 3;
    for (int tries = 0; tries < kTries; ++tries) {
        const int slot = FindFreeSlot();
        if (slot < 0) return ITEM_FILE_FULL;
        const uint32_t s = static_cast<uint32_t>(slot);
        if (held && m_pBlockRW->IsReadOnly()) {
            // Nothing reaches the card; the index lists the item all the same.
            keepOwedWords();
            m_bitmap[s / 64] |= 1ull << (s % 64);
            m_bHeldItems = true;
            *held = true;
            return slot;
        }
        // The item is on the device before its bit.
        if (!write(s)) {
            if (isSkipped(s)) continue;
            return ITEM_NOT_STORED;
        }
        if (!m_pBlockRW->Flush()) {
            if (m_pBlockRW->IsReadOnly()) return ITEM_NOT_STORED;
            // Nothing tells that the item reached the card (a failed flush
            // may have dropped what it was to write, and the next one then
            // succeeds all the same): its slot stays free, and the next try
            // writes it again before it flushes.
            noteRefusal();
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "item flush fail (slot %u written again), LastErrorCode = %d", s,
                        static_cast<int>(GetErrorCode()));
            continue;
        }
        if (SetSlotUsed(s, true)) return slot;
        // The item is on the card, its bit is owed: the index lists it, and
        // the bit goes with its sector's next write.
        if (isOwed(s) && !m_bLostBitmap) return slot;
        if (held && m_bLostBitmap) {
            // The item is on the card, its bit is not: the index keeps it
            // as on a read-only device.
            *held = true;
            return slot;
        }
        // The bit's write failed for good, and the device is kept
        // read-only: the slot is made free here again.
        m_bitmap[s / 64] &= ~(1ull << (s % 64));
        return ITEM_NOT_STORED;
    }
    return ITEM_NOT_STORED;
}

bool CItemInfoHD::rewriteItem(uint32_t* slot, const std::function<bool(uint32_t)>& write) {
    // A sector that failed a write in this opening is not written again:
    // it may hold the only copy of items listed (this one as it was among
    // them), and a second failure could take them with it.
    if (!isSkipped(*slot)) {
        if (write(*slot)) return true;
        if (!isSkipped(*slot)) return false;
    }
    // The old slot still holds the item as it was, declared: the item
    // moves, and the old slot is freed only once the new one is declared.
    const int moved = storeNewItem(write);
    if (moved < 0) return false;
    const uint32_t old = *slot;
    *slot = static_cast<uint32_t>(moved);
    // A clear that is owed, or waits for the new slot's owed bit, goes
    // with a later write.
    return FreeSlot(old) || ((isOwed(old) || isWaiting(old)) && !m_bLostBitmap);
}

bool CItemInfoHD::readItemSlots(
    const std::function<bool(uint64_t, uint32_t, const uint64_t*, uint32_t)>& read) {
    m_bUnreadItems = false;
    if (m_bitmap.empty()) return true;
    m_bUnreadItems =
        !read(m_ullAreaBase, m_head.dwItemAreaOffset, m_bitmap.data(), static_cast<uint32_t>(m_bitmap.size()));
    return !m_bUnreadItems;
}
