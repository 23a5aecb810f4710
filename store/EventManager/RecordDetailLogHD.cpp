/*
 * Keeps a path's detail items in step between their slots on the card and an in-memory time index
 * for each record type. An index holds channel, times and slot number, while the type is only the
 * key in m_indexes, so whoever rebuilds a whole item has to put the type back. LoadItems fills the
 * indexes from the slots, and searches then answer from memory. Changes take the lock, run inside
 * change() and let the indexes write altered items through the callback from rewriter().
 */
#include "store/EventManager/RecordDetailLogHD.h"

CRecordDetailLogHD::CRecordDetailLogHD(CInfoBlockRW* blockRW) : CItemFileOf<DetailLogItem>(blockRW) {}

CRecordDetailLogHD::~CRecordDetailLogHD() = default;

CItemTimeIndex& CRecordDetailLogHD::indexFor(uint32_t type) {
    std::unique_ptr<CItemTimeIndex>& index = m_indexes[type];
    if (!index) index.reset(new CItemTimeIndex(this));
    return *index;
}

CItemTimeIndex::Rewrite CRecordDetailLogHD::rewriter(uint32_t type) {
    // The type is captured by value because the index calls back with only channel, times and
    // slot.
    return [this, type](const GUID& channel, uint32_t start, uint32_t end, uint32_t* slot) {
        return RewriteItem(DetailLogItem{channel, type, start, end}, slot);
    };
}

bool CRecordDetailLogHD::writeOwedItems() {
    bool written = true;
    // The call stands left of && so that an earlier failure does not keep the later types from
    // writing.
    for (auto& index : m_indexes) written = index.second->WriteOwed(rewriter(index.first)) && written;
    return written;
}

void CRecordDetailLogHD::Close() {
    CScopeLock lock(&m_lock);
    // The base closes first: what is still owed is written through writeOwedItems, which walks
    // m_indexes, so clearing them earlier would lose those items.
    CItemInfoHD::Close();
    m_indexes.clear();
}

void CRecordDetailLogHD::LoadItems() {
    std::map<uint32_t, DetailLogItem> items;
    ReadItemSlots(&items);
    for (const auto& slot : items) {
        const DetailLogItem& item = slot.second;
        indexFor(item.dwRecordType).Insert(item.ChannelGUID, item.dwStartTime, item.dwEndTime, slot.first);
    }
}

bool CRecordDetailLogHD::Search(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                                std::list<DetailLogItem>* items) {
    CScopeLock lock(&m_lock);
    for (const auto& index : m_indexes) {
        const uint32_t type = index.first;
        // A mask of 5 visits types 1 and 4 and skips 2; an item of type 0 matches no mask.
        if (!(type & typeMask)) continue;
        index.second->Search(channel, start, end, [items, type](const GUID& ch, uint32_t s, uint32_t e) {
            items->push_back(DetailLogItem{ch, type, s, e});
        });
    }
    return true;
}

bool CRecordDetailLogHD::Add(const DetailLogItem& given, bool hold) {
    CScopeLock lock(&m_lock);
    return change([&] { return add(given, hold); });
}

bool CRecordDetailLogHD::add(const DetailLogItem& given, bool hold) {
    DetailLogItem item = given;
    CItemTimeIndex& own = indexFor(item.dwRecordType);
    bool held = false;
    // Three outcomes: ITEM_NOT_STORED ends the add, zero or more is the slot taken, and another
    // negative value means the file is full. A held item still enters the index, but the result is
    // false.
    const int slot = StoreNewItem(item, hold ? &held : nullptr);
    if (slot == ITEM_NOT_STORED) return false;
    if (slot >= 0)
        return own.InsertMerged(item.ChannelGUID, item.dwStartTime, item.dwEndTime, static_cast<uint32_t>(slot),
                                rewriter(item.dwRecordType)) &&
               !held;
    // Full: the item that begins earliest in the whole file makes room; on
    // equal starts the lowest type, then the first channel, wins.
    uint32_t smallest = UINT32_MAX;
    // smallest carries over from index to index: with first starts of 500 for type 1 and 300 for
    // type 2, it drops to 500, then 300, and type 2 gives up its item.
    CItemTimeIndex* oldestIndex = nullptr;
    GUID oldest{};
    for (const auto& index : m_indexes) {
        if (index.second->FindOldest(&smallest, &oldest)) oldestIndex = index.second.get();
    }
    uint32_t freed = 0;
    if (!oldestIndex || !oldestIndex->FirstSlot(oldest, &freed)) return false;
    // The oldest item goes only once the new one holds its slot: until then
    // the card still lists it there.
    if (!RewriteItem(item, &freed)) return false;
    uint32_t taken = 0;
    // Taking comes before inserting because both may concern the same index and channel: a new
    // item with an earlier start would otherwise be first and be taken itself.
    oldestIndex->TakeFirst(oldest, &taken);
    own.Insert(item.ChannelGUID, item.dwStartTime, item.dwEndTime, freed);
    return true;
}

bool CRecordDetailLogHD::Update(const DetailLogItem& item) {
    CScopeLock lock(&m_lock);
    return change([&] {
        // Looked up with find, as indexFor would create an empty index for an unknown type.
        auto found = m_indexes.find(item.dwRecordType);
        if (found == m_indexes.end()) return false;
        return found->second->Update(item.ChannelGUID, item.dwStartTime, item.dwEndTime, rewriter(item.dwRecordType));
    });
}

bool CRecordDetailLogHD::Repair(const std::map<GUID, uint32_t, GUIDLess>& times) {
    CScopeLock lock(&m_lock);
    return change([&] {
        bool written = true;
        for (const auto& index : m_indexes) written = index.second->CloseOpen(times, rewriter(index.first)) && written;
        return written;
    });
}

bool CRecordDetailLogHD::DeleteOpen() {
    CScopeLock lock(&m_lock);
    return change([&] {
        bool written = true;
        for (const auto& index : m_indexes) written = index.second->DeleteOpen() && written;
        return written;
    });
}

bool CRecordDetailLogHD::DeleteBefore(const TrimBounds& bounds) {
    CScopeLock lock(&m_lock);
    return change([&] {
        bool written = true;
        for (const auto& index : m_indexes) written = index.second->DeleteBefore(bounds, rewriter(index.first)) && written;
        return written;
    });
}

bool CRecordDetailLogHD::DeleteAfter(uint32_t time) {
    CScopeLock lock(&m_lock);
    return change([&] {
        bool written = true;
        for (const auto& index : m_indexes) written = index.second->DeleteAfter(time, rewriter(index.first)) && written;
        return written;
    });
}

bool CRecordDetailLogHD::DeleteCovering(const GUID& channel, uint32_t a, uint32_t b) {
    CScopeLock lock(&m_lock);
    return change([&] {
        bool written = true;
        for (const auto& index : m_indexes) written = index.second->DeleteCovering(channel, a, b) && written;
        return written;
    });
}

std::map<uint32_t, CItemTimeIndex::ChannelMap> CRecordDetailLogHD::GetChannels() {
    CScopeLock lock(&m_lock);
    std::map<uint32_t, CItemTimeIndex::ChannelMap> copy;
    for (const auto& index : m_indexes) copy[index.first] = index.second->GetChannels();
    return copy;
}
