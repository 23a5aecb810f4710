// An index file of one item type: the detail log, the record log and the tag
// file differ only in their item, and with it their area and slot size;
// this template gives each its typed slot operations.
#pragma once

#include "store/EventManager/ItemInfoHD.h"
#include "store/EventManager/LogItems.h"

#include <cstdint>
#include <map>

template <class Item>
class CItemFileOf : public CItemInfoHD {
public:
    explicit CItemFileOf(CInfoBlockRW* blockRW) : CItemInfoHD(blockRW, sizeof(Item)) {}

    bool ExamineArea() override {
        uint32_t length = 0, slotSize = 0;
        m_pBlockRW->GetArea<Item>(&length, &slotSize);
        return Examine(m_pBlockRW->SelectArea<Item>(), length, slotSize);
    }

    // The item into its slot; false for a slot outside the file or a failed
    // write.
    [[nodiscard]] bool WriteItem(const Item& item, uint32_t slot) {
        return writeSlot(slot, [&](uint64_t areaBase, uint64_t itemAreaOffset) {
            return m_pBlockRW->WriteItem(areaBase, item, slot, itemAreaOffset);
        });
    }
    // The item into *slot, or into another slot when that one's sector
    // fails (*slot follows it); false when the item is not on the card.
    [[nodiscard]] bool RewriteItem(const Item& item, uint32_t* slot) {
        return rewriteItem(slot, [&](uint32_t s) { return WriteItem(item, s); });
    }
    // The slot the item and its bit went to, ITEM_FILE_FULL, or
    // ITEM_NOT_STORED when a write failed (see storeNewItem for `held`).
    [[nodiscard]] int StoreNewItem(const Item& item, bool* held = nullptr) {
        return storeNewItem([&](uint32_t slot) { return WriteItem(item, slot); }, held);
    }
    bool ReadItemSlots(std::map<uint32_t, Item>* items) {
        return readItemSlots([&](uint64_t areaBase, uint32_t itemAreaOffset, const uint64_t* words, uint32_t count) {
            return m_pBlockRW->ReadItems(areaBase, items, itemAreaOffset, words, count);
        });
    }
};
