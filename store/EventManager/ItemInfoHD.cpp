#include "store/EventManager/ItemInfoHD.h"

#include "store/Common/PageBuffer.h"
#include "store/Common/RoundUp.h"
#include "store/Common/StoreOutput.h"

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

bool ItemFileHeadFits(const ItemFileHead& head, uint32_t areaLength, uint32_t sectorSize) {
    if (sectorSize == 0 || head.dwSlotSize == 0) return false;
    const uint64_t headArea = head.dwHeadAreaLen;
    const uint64_t bitmapLen = head.dwBitmapLen;
    const uint64_t itemArea = head.dwItemAreaOffset;
    const uint64_t words = head.dwWordCount;
    // The bitmap stays inside its region of the format, 1 MiB rounded up
    // to the sector size: no head can make it larger.
    return headArea >= ITEM_FILE_HEAD_SIZE && headArea % sectorSize == 0 && bitmapLen % sectorSize == 0 &&
           words * 8 <= bitmapLen && bitmapLen <= RoundUp(kBitmapRegion, sectorSize) && headArea + bitmapLen <= itemArea && itemArea % sectorSize == 0 &&
           head.dwItemSize <= head.dwSlotSize && itemArea <= areaLength &&
           words * 64 * head.dwSlotSize <= areaLength - itemArea;
}

CItemInfoHD::CItemInfoHD(CInfoBlockRW* blockRW, uint32_t itemSize)
    : m_pBlockRW(blockRW), m_dwItemSize(itemSize), m_head{}, m_ullAreaBase(0) {}

CItemInfoHD::~CItemInfoHD() = default;

CLock& CItemInfoHD::ItemFileLock() {
    static CLock lock;
    return lock;
}

bool CItemInfoHD::Open(uint64_t areaBase, uint32_t areaLength, uint32_t slotSize) {
    m_ullAreaBase = areaBase;
    m_head = ItemFileHead{};
    m_bitmap.clear();
    const uint32_t sector = m_pBlockRW->GetSectorSize();
    if (sector == 0 || m_ullAreaBase == 0) return false;

    const uint32_t headArea = static_cast<uint32_t>(RoundUp(ITEM_FILE_HEAD_SIZE, sector));
    if (areaLength < headArea) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "area of %u bytes cannot hold an item file",
                    areaLength);
        return false;
    }
    CPageBuffer buffer(headArea);
    if (!buffer.Data() || !m_pBlockRW->ReadInArea(m_ullAreaBase, 0, buffer.Data(), headArea)) {
        // Not knowing what the area holds is no reason to write over it.
        StoreOutput(StoreOutputLevel::Normal, kSource, kLineReadHead, "ReadFileHead fail");
        return false;
    }
    ItemFileHead head;
    std::memcpy(&head, buffer.Data(), sizeof head);
    const bool accepted = head.dwHeadSize == ITEM_FILE_HEAD_SIZE && head.dwMagic == ITEM_FILE_MAGIC &&
                          head.dwItemSize == m_dwItemSize && head.dwType == ITEM_FILE_TYPE &&
                          head.dwSlotSize == slotSize;
    // Only a head that plainly is none of this file (all zero after a
    // format, or another kind of file) is created anew: one wrong bit in a
    // head must never wipe the index behind it.
    if (!accepted && isForeignHead(buffer.Data(), headArea)) return create(areaLength, slotSize);

    m_bDamaged = false;
    if (!accepted || !ItemFileHeadFits(head, areaLength, sector)) {
        // A damaged head: the file is kept as it is and never written in
        // this opening; its items are listed by the layout the head gives
        // when that still fits with this kind's sizes, else by the one the
        // format gives the area.
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "item file head damaged (size %u, magic %u, type %u, item %u, slot %u, words %u): "
                    "kept, not written, listed read-only",
                    head.dwHeadSize, head.dwMagic, head.dwType, head.dwItemSize, head.dwSlotSize, head.dwWordCount);
        m_bDamaged = true;
        const bool ownLayout = head.dwItemSize == m_dwItemSize && head.dwSlotSize == slotSize &&
                               ItemFileHeadFits(head, areaLength, sector);
        if (!ownLayout && !MakeItemFileHead(&head, areaLength, sector, m_dwItemSize, slotSize)) return false;
    }
    m_bitmap.assign(head.dwWordCount, 0);
    if (head.dwWordCount > 0) {
        CPageBuffer bitmap(head.dwBitmapLen);
        if (!bitmap.Data() || !m_pBlockRW->ReadInArea(m_ullAreaBase, head.dwHeadAreaLen, bitmap.Data(), head.dwBitmapLen)) {
            // An unknown bitmap would let new items overwrite live ones.
            StoreOutput(StoreOutputLevel::Normal, kSource, kLineReadBitmap, "ReadFlag fail");
            m_bitmap.clear();
            return false;
        }
        std::memcpy(m_bitmap.data(), bitmap.Data(), m_bitmap.size() * sizeof(uint64_t));
    }
    m_head = head;
    LoadItems();
    return true;
}

bool CItemInfoHD::isForeignHead(const uint8_t* bytes, uint32_t length) const {
    bool zero = true;
    for (uint32_t i = 0; i < length && zero; ++i) zero = bytes[i] == 0;
    if (zero) return true;
    ItemFileHead head;
    std::memcpy(&head, bytes, sizeof head);
    // Another index file of the format: its head whole, its item and slot
    // sizes those of another kind.
    if (head.dwHeadSize != ITEM_FILE_HEAD_SIZE || head.dwMagic != ITEM_FILE_MAGIC || head.dwType != ITEM_FILE_TYPE)
        return false;
    for (const auto& kind : kItemKinds)
        if (head.dwItemSize == kind[0] && head.dwSlotSize == kind[1] && kind[0] != m_dwItemSize) return true;
    return false;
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
        // A file whose head or bitmap did not reach the device would be
        // created again, losing its items, at the next open.
        if (!m_pBlockRW->WriteInArea(m_ullAreaBase, 0, headArea.Data(), headArea.Size()) ||
            !m_pBlockRW->WriteInArea(m_ullAreaBase, head.dwHeadAreaLen, bitmap.Data(), bitmap.Size()))
            return false;
    }
    m_head = head;
    m_bitmap.assign(head.dwWordCount, 0);
    m_bDamaged = false;
    return true;
}

void CItemInfoHD::Close() {
    m_bDamaged = false;
    m_ullAreaBase = 0;
    m_head = ItemFileHead{};
    m_bitmap.clear();
    m_bitmap.shrink_to_fit();
}

int CItemInfoHD::FindFreeSlot() const {
    for (size_t i = 0; i < m_bitmap.size(); ++i) {
        const uint64_t word = m_bitmap[i];
        if (word == ~0ull) continue;
        return static_cast<int>(i * 64 + __builtin_ctzll(~word));
    }
    return -1;
}

bool CItemInfoHD::IsSlotUsed(uint32_t slot) const {
    return slot < GetSlotCount() && (m_bitmap[slot / 64] >> (slot % 64) & 1);
}

bool CItemInfoHD::writeWord(uint32_t word) {
    CScopeLock lock(&ItemFileLock());
    return m_pBlockRW->WriteBitmapWord(m_ullAreaBase, m_bitmap[word], word, m_head.dwHeadAreaLen);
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
    const uint64_t bit = 1ull << (slot % 64);
    if (used)
        m_bitmap[slot / 64] |= bit;
    else
        m_bitmap[slot / 64] &= ~bit;
    return writeWord(slot / 64);
}

bool CItemInfoHD::FreeSlot(uint32_t slot) { return SetSlotUsed(slot, false); }

bool CItemInfoHD::writeSlot(uint32_t slot, const std::function<bool(uint64_t, uint64_t)>& write) {
    if (slot >= GetSlotCount() || refusedWrite()) return false;
    CScopeLock lock(&ItemFileLock());
    return write(m_ullAreaBase, m_head.dwItemAreaOffset);
}

int CItemInfoHD::storeNewItem(const std::function<bool(uint32_t)>& write) {
    if (refusedWrite()) return ITEM_NOT_STORED;
    const int slot = FindFreeSlot();
    if (slot < 0) return ITEM_FILE_FULL;
    const uint32_t s = static_cast<uint32_t>(slot);
    // The item is on the device before its bit.
    if (!write(s) || !m_pBlockRW->Flush()) return ITEM_NOT_STORED;
    if (SetSlotUsed(s, true)) return slot;
    // The bit's write failed, so its word on the device is what it was:
    // the slot is free there, and is made free here again.
    m_bitmap[s / 64] &= ~(1ull << (s % 64));
    return ITEM_NOT_STORED;
}

bool CItemInfoHD::readItemSlots(
    const std::function<bool(uint64_t, uint32_t, const uint64_t*, uint32_t)>& read) {
    if (m_bitmap.empty()) return true;
    return read(m_ullAreaBase, m_head.dwItemAreaOffset, m_bitmap.data(), static_cast<uint32_t>(m_bitmap.size()));
}
