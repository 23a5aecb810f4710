/*
 * Mirrors the tags in a file's slots in m_tags, by channel and slot. LoadItems fills the map,
 * AddTag records a tag there only once it is stored, and DeleteTag and the two trims each hand a
 * condition to dropTags, which frees slots and erases entries together. These changes take m_lock
 * first and run inside change().
 */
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
    // insert leaves an entry already held for a slot as it is, so a reload needs Close to have
    // emptied m_tags.
    for (const auto& slot : items) m_tags[slot.second.ChannelGUID].insert(slot);
}

bool CRecordTagHD::AddTag(const RecordTagItem& tag) {
    CScopeLock lock(&m_lock);
    return change([&] { return addTag(tag); });
}

bool CRecordTagHD::addTag(const RecordTagItem& tag) {
    const int slot = StoreNewItem(tag);
    if (slot == ITEM_NOT_STORED) return false;
    // Creates an empty map for a channel not held yet, which the failure path below takes out
    // again.
    std::map<uint32_t, RecordTagItem>& own = m_tags[tag.ChannelGUID];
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
            // Of equal times the first met stays chosen, in channel then slot order: of 50, 30 and
            // 30, the first 30.
            if (entry.second.dwTime >= smallest) continue;
            smallest = entry.second.dwTime;
            oldestChannel = &channel.second;
            oldestSlot = entry.first;
        }
    }
    // The oldest tag goes only once the new one holds its slot: until then
    // the card still lists it there.
    const uint32_t slotOfOldest = oldestSlot;
    if (!oldestChannel || !RewriteItem(tag, &oldestSlot)) {
        if (own.empty()) m_tags.erase(tag.ChannelGUID);
        return false;
    }
    // Erase before storing: with the same slot number and the same channel, the other order would
    // remove the new tag. RewriteItem may also have changed oldestSlot, so the old entry goes by
    // the saved number.
    oldestChannel->erase(slotOfOldest);
    own[oldestSlot] = tag;
    return true;
}

template <class Drop>
bool CRecordTagHD::dropTags(Drop drop) {
    bool written = true;
    for (auto channel = m_tags.begin(); channel != m_tags.end();) {
        std::map<uint32_t, RecordTagItem>& tags = channel->second;
        for (auto it = tags.begin(); it != tags.end();) {
            if (drop(channel->first, it->second)) {
                // FreeSlot stands left of && so that it runs for every picked tag, even after a
                // failure. The tag leaves memory either way.
                written = FreeSlot(it->first) && written;
                it = tags.erase(it);
            } else {
                ++it;
            }
        }
        channel = tags.empty() ? m_tags.erase(channel) : std::next(channel);
    }
    return written;
}

bool CRecordTagHD::DeleteTag(const RecordTagItem& tag) {
    CScopeLock lock(&m_lock);
    auto channel = m_tags.find(tag.ChannelGUID);
    // A channel can be left with an empty map when its last tag gave its slot to another channel's
    // tag.
    if (channel == m_tags.end() || channel->second.empty()) return false;
    return change([&] {
        return dropTags([&tag](const GUID& channel, const RecordTagItem& item) {
            return channel == tag.ChannelGUID && item.dwTime == tag.dwTime;
        });
    });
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

bool CRecordTagHD::DeleteBefore(const TrimBounds& bounds) {
    CScopeLock lock(&m_lock);
    return change([&] {
        // A tag exactly at the bound stays: with a bound of 100, time 99 goes and 100 is kept.
        return dropTags(
            [&bounds](const GUID& channel, const RecordTagItem& item) { return item.dwTime < bounds.For(channel); });
    });
}

bool CRecordTagHD::DeleteAfter(uint32_t time) {
    CScopeLock lock(&m_lock);
    return change([&] { return dropTags([time](const GUID&, const RecordTagItem& item) { return item.dwTime > time; }); });
}

CRecordTagHD::TagMap CRecordTagHD::GetTags() {
    CScopeLock lock(&m_lock);
    return m_tags;
}
