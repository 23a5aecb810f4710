#include "store/EventManager/RecordTagHD.h"

CRecordTagHD::CRecordTagHD(CInfoBlockRW* blockRW) : CItemFileOf<RecordTagItem>(blockRW) {}

CRecordTagHD::~CRecordTagHD() = default;

void CRecordTagHD::Close() {
    CScopeLock lock(&m_lock);
    CItemInfoHD::Close();
    m_tags.clear();
}

void CRecordTagHD::LoadItems() {
    std::map<uint32_t, RecordTagItem> items;
    ReadItemSlots(&items);
    for (const auto& slot : items) m_tags[slot.second.ChannelGUID].insert(slot);
}

bool CRecordTagHD::AddTag(const RecordTagItem& tag) {
    CScopeLock lock(&m_lock);
    std::map<uint32_t, RecordTagItem>& own = m_tags[tag.ChannelGUID];
    const int slot = StoreNewItem(tag);
    if (slot >= 0) {
        own[static_cast<uint32_t>(slot)] = tag;
        return true;
    }
    // Full: the tag with the smallest time gives up its slot.
    uint32_t smallest = UINT32_MAX;
    std::map<uint32_t, RecordTagItem>* oldestChannel = nullptr;
    uint32_t oldestSlot = 0;
    for (auto& channel : m_tags) {
        for (const auto& entry : channel.second) {
            if (entry.second.dwTime >= smallest) continue;
            smallest = entry.second.dwTime;
            oldestChannel = &channel.second;
            oldestSlot = entry.first;
        }
    }
    if (!oldestChannel) return false;
    WriteItem(tag, oldestSlot);
    oldestChannel->erase(oldestSlot);
    own[oldestSlot] = tag;
    return true;
}

template <class Drop>
void CRecordTagHD::dropTags(Drop drop) {
    for (auto channel = m_tags.begin(); channel != m_tags.end();) {
        std::map<uint32_t, RecordTagItem>& tags = channel->second;
        for (auto it = tags.begin(); it != tags.end();) {
            if (drop(channel->first, it->second)) {
                FreeSlot(it->first);
                it = tags.erase(it);
            } else {
                ++it;
            }
        }
        channel = tags.empty() ? m_tags.erase(channel) : std::next(channel);
    }
}

bool CRecordTagHD::DeleteTag(const RecordTagItem& tag) {
    CScopeLock lock(&m_lock);
    auto channel = m_tags.find(tag.ChannelGUID);
    if (channel == m_tags.end() || channel->second.empty()) return false;
    dropTags([&tag](const GUID& channel, const RecordTagItem& item) {
        return channel == tag.ChannelGUID && item.dwTime == tag.dwTime;
    });
    return true;
}

bool CRecordTagHD::SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags) {
    CScopeLock lock(&m_lock);
    for (const auto& channel : m_tags) {
        for (const auto& entry : channel.second) {
            if (a <= entry.second.dwTime && entry.second.dwTime <= b) tags->push_back(entry.second);
        }
    }
    return true;
}

bool CRecordTagHD::DeleteBefore(uint32_t time) {
    CScopeLock lock(&m_lock);
    dropTags([time](const GUID&, const RecordTagItem& item) { return item.dwTime < time; });
    return true;
}

bool CRecordTagHD::DeleteAfter(uint32_t time) {
    CScopeLock lock(&m_lock);
    dropTags([time](const GUID&, const RecordTagItem& item) { return item.dwTime > time; });
    return true;
}

CRecordTagHD::TagMap CRecordTagHD::GetTags() {
    CScopeLock lock(&m_lock);
    return m_tags;
}
