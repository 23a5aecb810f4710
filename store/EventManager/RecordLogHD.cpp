/*
 * Keeps the recording items in a file's slots in step with m_index, the time index held in memory.
 * LoadItems fills the index from the slots, and searches are then answered from memory alone. A
 * change takes m_lock and runs inside change(), where the index works out which items are affected
 * and hands altered ones back through rewriter() to be stored.
 */
#include "store/EventManager/RecordLogHD.h"

CRecordLogHD::CRecordLogHD(CInfoBlockRW* blockRW) : CItemFileOf<RecordLogItem>(blockRW), m_index(this) {}

CRecordLogHD::~CRecordLogHD() = default;

CItemTimeIndex::Rewrite CRecordLogHD::rewriter() {
    // The slot goes by pointer because RewriteItem may store the item under another number. The
    // callback holds this, so it must not outlive the object.
    return [this](const GUID& channel, uint32_t start, uint32_t end, uint32_t* slot) {
        return RewriteItem(RecordLogItem{channel, start, end}, slot);
    };
}

bool CRecordLogHD::writeOwedItems() { return m_index.WriteOwed(rewriter()); }

void CRecordLogHD::Close() {
    CScopeLock lock(&m_lock);
    CItemInfoHD::Close();
    m_index.Clear();
}

void CRecordLogHD::LoadItems() {
    std::map<uint32_t, RecordLogItem> items;
    ReadItemSlots(&items);
    for (const auto& slot : items)
        m_index.Insert(slot.second.ChannelGUID, slot.second.dwStartTime, slot.second.dwEndTime, slot.first);
}

bool CRecordLogHD::Search(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items) {
    CScopeLock lock(&m_lock);
    m_index.Search(channel, start, end, [items](const GUID& ch, uint32_t s, uint32_t e) {
        items->push_back(RecordLogItem{ch, s, e});
    });
    return true;
}

bool CRecordLogHD::Add(const RecordLogItem& given, bool hold) {
    RecordLogItem item = given;
    CScopeLock lock(&m_lock);
    return change([&] {
        bool held = false;
        const int slot = StoreNewItem(item, hold ? &held : nullptr);
        // Has to be ruled out first: any other negative slot means a full file and leads on to
        // replacing the oldest item.
        if (slot == ITEM_NOT_STORED) return false;
        // The index takes the item before held is looked at, so a held item can be found although
        // the result is false.
        if (slot >= 0)
            return m_index.InsertMerged(item.ChannelGUID, item.dwStartTime, item.dwEndTime,
                                        static_cast<uint32_t>(slot), rewriter()) &&
                   !held;
        uint32_t smallest = UINT32_MAX;
        GUID oldest{};
        if (!m_index.FindOldest(&smallest, &oldest)) return false;
        return m_index.ReplaceOldest(oldest, item.ChannelGUID, item.dwStartTime, item.dwEndTime, rewriter());
    });
}

bool CRecordLogHD::Update(const RecordLogItem& item) {
    CScopeLock lock(&m_lock);
    return change([&] { return m_index.Update(item.ChannelGUID, item.dwStartTime, item.dwEndTime, rewriter()); });
}

bool CRecordLogHD::Repair(const std::map<GUID, uint32_t, GUIDLess>& times) {
    CScopeLock lock(&m_lock);
    return change([&] { return m_index.CloseOpen(times, rewriter()); });
}

bool CRecordLogHD::DeleteOpen() {
    CScopeLock lock(&m_lock);
    return change([&] { return m_index.DeleteOpen(); });
}

bool CRecordLogHD::DeleteBefore(const TrimBounds& bounds) {
    CScopeLock lock(&m_lock);
    // A trim can shorten an item as well as drop it, hence the rewriter: under
    // TrimBounds::ByClock(100) an item [50, 100] stays as [100, 100].
    return change([&] { return m_index.DeleteBefore(bounds, rewriter()); });
}

bool CRecordLogHD::DeleteAfter(uint32_t time) {
    CScopeLock lock(&m_lock);
    return change([&] { return m_index.DeleteAfter(time, rewriter()); });
}

bool CRecordLogHD::DeleteCovering(const GUID& channel, uint32_t a, uint32_t b) {
    CScopeLock lock(&m_lock);
    return change([&] { return m_index.DeleteCovering(channel, a, b); });
}

CItemTimeIndex::ChannelMap CRecordLogHD::GetChannels() {
    CScopeLock lock(&m_lock);
    return m_index.GetChannels();
}
