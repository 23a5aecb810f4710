// An index file of one item type: the detail log, the record log and the tag
// file differ only in their item, their area and the CInfoBlockRW calls that
// move their items; this template gives each its typed slot operations.
#pragma once

#include "store/EventManager/ItemInfoHD.h"
#include "store/EventManager/LogItems.h"

#include <cstdint>
#include <map>

template <class Item>
struct ItemFileTraits;

template <>
struct ItemFileTraits<DetailLogItem> {
    static void Select(CInfoBlockRW& rw) { rw.SelectDetailLogArea(); }
    static void GetArea(const CInfoBlockRW& rw, uint32_t* length, uint32_t* slotSize) {
        rw.GetDetailLogArea(length, slotSize);
    }
    static bool Write(CInfoBlockRW& rw, const DetailLogItem& item, uint32_t slot, uint64_t itemAreaOffset) {
        return rw.WriteDetailItem(item, slot, itemAreaOffset);
    }
    static bool Read(CInfoBlockRW& rw, std::map<uint32_t, DetailLogItem>* items, uint32_t itemAreaOffset,
                     const uint64_t* words, uint32_t count) {
        return rw.ReadDetailItems(items, itemAreaOffset, words, count);
    }
};

template <>
struct ItemFileTraits<RecordLogItem> {
    static void Select(CInfoBlockRW& rw) { rw.SelectRecordLogArea(); }
    static void GetArea(const CInfoBlockRW& rw, uint32_t* length, uint32_t* slotSize) {
        rw.GetRecordLogArea(length, slotSize);
    }
    static bool Write(CInfoBlockRW& rw, const RecordLogItem& item, uint32_t slot, uint64_t itemAreaOffset) {
        return rw.WriteRecordItem(item, slot, itemAreaOffset);
    }
    static bool Read(CInfoBlockRW& rw, std::map<uint32_t, RecordLogItem>* items, uint32_t itemAreaOffset,
                     const uint64_t* words, uint32_t count) {
        return rw.ReadRecordItems(items, itemAreaOffset, words, count);
    }
};

template <>
struct ItemFileTraits<RecordTagItem> {
    static void Select(CInfoBlockRW& rw) { rw.SelectTagArea(); }
    static void GetArea(const CInfoBlockRW& rw, uint32_t* length, uint32_t* slotSize) { rw.GetTagArea(length, slotSize); }
    static bool Write(CInfoBlockRW& rw, const RecordTagItem& item, uint32_t slot, uint64_t itemAreaOffset) {
        return rw.WriteTagItem(item, slot, itemAreaOffset);
    }
    static bool Read(CInfoBlockRW& rw, std::map<uint32_t, RecordTagItem>* items, uint32_t itemAreaOffset,
                     const uint64_t* words, uint32_t count) {
        return rw.ReadTagItems(items, itemAreaOffset, words, count);
    }
};

template <class Item>
class CItemFileOf : public CItemInfoHD {
public:
    using Traits = ItemFileTraits<Item>;

    explicit CItemFileOf(CInfoBlockRW* blockRW) : CItemInfoHD(blockRW, sizeof(Item)) {}

    bool OpenFromArea() override {
        Traits::Select(*m_pBlockRW);
        uint32_t length = 0, slotSize = 0;
        Traits::GetArea(*m_pBlockRW, &length, &slotSize);
        const bool ok = Open(length, slotSize);
        m_pBlockRW->ClearAreaBase();
        return ok;
    }

    // The item into its slot; false for a slot outside the file or a failed
    // write.
    [[nodiscard]] bool WriteItem(const Item& item, uint32_t slot) {
        return writeSlot(slot, [&](uint64_t itemAreaOffset) { return Traits::Write(*m_pBlockRW, item, slot, itemAreaOffset); });
    }
    // The slot the item and its bit went to, ITEM_FILE_FULL, or
    // ITEM_NOT_STORED when a write failed.
    [[nodiscard]] int StoreNewItem(const Item& item) {
        return storeNewItem([&](uint32_t slot) { return WriteItem(item, slot); });
    }
    bool ReadItemSlots(std::map<uint32_t, Item>* items) {
        return readItemSlots([&](uint32_t itemAreaOffset, const uint64_t* words, uint32_t count) {
            return Traits::Read(*m_pBlockRW, items, itemAreaOffset, words, count);
        });
    }
};
