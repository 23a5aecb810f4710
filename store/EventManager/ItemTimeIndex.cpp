#include "store/EventManager/ItemTimeIndex.h"

#include "common/text/timevalue.h"
#include "store/EventManager/ItemInfoHD.h"

#include <algorithm>
#include <vector>

namespace {

// Whether a closed item that ends at `end` reaches an item that begins at
// `start`: it holds that second, or the one just before it (no second lies
// between them).
bool reaches(uint32_t end, uint32_t start) { return end != 0 && uint64_t(start) <= uint64_t(end) + 1; }

}  // namespace

CItemTimeIndex::CItemTimeIndex(CItemInfoHD* owner) : m_pOwner(owner) {}

CItemTimeIndex::EntryList::iterator CItemTimeIndex::Insert(const GUID& channel, uint32_t start, uint32_t end,
                                                           uint32_t slot) {
    return m_channels[channel].insert({start, ItemTimeEntry{end, slot}});
}

bool CItemTimeIndex::InsertMerged(const GUID& channel, uint32_t start, uint32_t end, uint32_t slot,
                                  const Rewrite& rewrite) {
    writeOwed(rewrite);
    EntryList::iterator it = Insert(channel, start, end, slot);
    // The new item itself is merged: looking it up by its start could pick
    // an older item that begins at the same second and cut that one short.
    if (end != 0) mergeAround(channel, m_channels[channel], it, rewrite);
    return written();
}

void CItemTimeIndex::rewrite(const Rewrite& rewrite, const GUID& channel, uint32_t start, ItemTimeEntry* entry) {
    entry->bOwed = false;
    if (rewrite(channel, start, entry->dwEndTime, &entry->dwSlot)) return;
    m_bWritesFailed = true;
    // A file that takes no write in this opening keeps its index in memory
    // only (a host that only reads lists what a recording host would):
    // nothing is owed to it. One kept read-only while a bitmap word is lost
    // owes it: the keep may be lifted.
    entry->bOwed = m_pOwner->OwesRefusedChanges();
    m_bOwed = m_bOwed || entry->bOwed;
}

void CItemTimeIndex::writeOwed(const Rewrite& rewrite) {
    if (!m_bOwed) return;
    m_bOwed = false;
    for (auto& channel : m_channels) {
        EntryList& list = channel.second;
        for (EntryList::iterator it = list.begin(); it != list.end(); ++it) {
            if (!it->second.bOwed) continue;
            this->rewrite(rewrite, channel.first, it->first, &it->second);
            // Items it reaches were kept apart while it was owed.
            if (!it->second.bOwed && it->second.dwEndTime != 0) mergeFollowing(channel.first, list, it, rewrite);
        }
    }
}

bool CItemTimeIndex::WriteOwed(const Rewrite& rewrite) {
    writeOwed(rewrite);
    return written() && !m_bOwed;
}

bool CItemTimeIndex::written() {
    const bool ok = !m_bWritesFailed;
    m_bWritesFailed = false;
    return ok;
}

CItemTimeIndex::EntryList* CItemTimeIndex::FindChannel(const GUID& channel) {
    auto it = m_channels.find(channel);
    return it == m_channels.end() ? nullptr : &it->second;
}

CItemTimeIndex::EntryList::iterator CItemTimeIndex::remove(EntryList& list, EntryList::iterator it) {
    if (!m_pOwner->FreeSlot(it->second.dwSlot)) m_bWritesFailed = true;
    return list.erase(it);
}

bool CItemTimeIndex::absorb(const GUID& channel, EntryList& list, EntryList::iterator into, EntryList::iterator taken,
                            const Rewrite& rewrite) {
    const bool grows = taken->second.dwEndTime > into->second.dwEndTime;
    if (grows) into->second.dwEndTime = taken->second.dwEndTime;
    if (grows || into->second.bOwed) this->rewrite(rewrite, channel, into->first, &into->second);
    // Freeing the slot of `taken` while the card does not hold `into` as
    // listed would leave that time in no item on the card. (While the bit
    // of `into`'s slot is owed, the owner holds the clear back.)
    if (into->second.bOwed) return false;
    remove(list, taken);
    return true;
}

void CItemTimeIndex::mergeFollowing(const GUID& channel, EntryList& list, EntryList::iterator grown,
                                    const Rewrite& rewrite) {
    EntryList::iterator previous = grown;
    EntryList::iterator it = std::next(grown);
    while (it != list.end() && reaches(grown->second.dwEndTime, it->first)) {
        // Items that meet or follow each other without a second between
        // them are merged too; an open item absorbs nothing and is passed
        // over. One that stays (its absorber is owed) absorbs those after
        // it.
        EntryList::iterator next = std::next(it);
        if (it->second.dwEndTime == 0 || !reaches(previous->second.dwEndTime, it->first) ||
            !absorb(channel, list, previous, it, rewrite))
            previous = it;
        it = next;
    }
}

void CItemTimeIndex::mergeAround(const GUID& channel, EntryList& list, EntryList::iterator grown,
                                 const Rewrite& rewrite) {
    if (grown != list.begin()) {
        EntryList::iterator before = std::prev(grown);
        if (reaches(before->second.dwEndTime, grown->first) && absorb(channel, list, before, grown, rewrite))
            grown = before;
    }
    mergeFollowing(channel, list, grown, rewrite);
}

void CItemTimeIndex::searchChannel(const GUID& channel, const EntryList& list, uint32_t start, uint32_t end,
                                   uint32_t now, const Report& report) const {
    EntryList::const_iterator it = list.lower_bound(start);
    if (it != list.begin()) --it;
    for (; it != list.end() && it->first < end; ++it) {
        // An item holds its end second too; an open one lasts until now.
        const uint32_t effectiveEnd = it->second.dwEndTime ? it->second.dwEndTime : now;
        if (start <= effectiveEnd) report(channel, it->first, it->second.dwEndTime);
    }
}

void CItemTimeIndex::Search(const GUID& channel, uint32_t start, uint32_t end, const Report& report) const {
    const uint32_t now = static_cast<uint32_t>(CTimeValue().GetSeconds());
    if (IsNullGUID(channel)) {
        for (const auto& entry : m_channels) searchChannel(entry.first, entry.second, start, end, now, report);
        return;
    }
    auto found = m_channels.find(channel);
    if (found != m_channels.end()) searchChannel(found->first, found->second, start, end, now, report);
}

bool CItemTimeIndex::Update(const GUID& channel, uint32_t start, uint32_t end, const Rewrite& rewrite) {
    writeOwed(rewrite);
    auto found = m_channels.find(channel);
    auto range = found == m_channels.end() ? std::make_pair(EntryList::iterator(), EntryList::iterator())
                                           : found->second.equal_range(start);
    if (found == m_channels.end() || range.first == range.second) {
        written();
        return false;
    }
    EntryList& list = found->second;
    EntryList::iterator item = range.first;
    for (EntryList::iterator it = range.first; it != range.second; ++it) {
        if (it->second.dwEndTime == 0) {
            item = it;
            break;
        }
    }
    // An end in the item's first second holds that second; one before it
    // (0 too) holds nothing. A closed item keeps the later of two ends: an
    // end written late (held while the card was out) finds the item merged
    // with the stretch after it by then, and must not cut that off.
    if (start <= end && end != 0) {
        item->second.dwEndTime = item->second.dwEndTime == 0 ? end : std::max(item->second.dwEndTime, end);
        this->rewrite(rewrite, channel, start, &item->second);
        mergeAround(channel, list, item, rewrite);
    } else {
        remove(list, item);
        if (list.empty()) m_channels.erase(found);
    }
    return written();
}

bool CItemTimeIndex::FindOldest(uint32_t* smallest, GUID* channel) const {
    bool found = false;
    for (const auto& entry : m_channels) {
        if (entry.second.empty() || entry.second.begin()->first >= *smallest) continue;
        *smallest = entry.second.begin()->first;
        *channel = entry.first;
        found = true;
    }
    return found;
}

bool CItemTimeIndex::FirstSlot(const GUID& channel, uint32_t* slot) const {
    auto found = m_channels.find(channel);
    if (found == m_channels.end() || found->second.empty()) return false;
    *slot = found->second.begin()->second.dwSlot;
    return true;
}

bool CItemTimeIndex::TakeFirst(const GUID& channel, uint32_t* slot) {
    EntryList* list = FindChannel(channel);
    if (!list || list->empty()) return false;
    *slot = list->begin()->second.dwSlot;
    list->erase(list->begin());
    return true;
}

bool CItemTimeIndex::ReplaceOldest(const GUID& oldest, const GUID& channel, uint32_t start, uint32_t end,
                                   const Rewrite& rewrite) {
    writeOwed(rewrite);
    uint32_t slot = 0;
    // The oldest item goes only once the new one holds its slot: until
    // then the card still lists it there.
    if (!FirstSlot(oldest, &slot) || !rewrite(channel, start, end, &slot)) {
        written();
        return false;
    }
    uint32_t taken = 0;
    TakeFirst(oldest, &taken);
    Insert(channel, start, end, slot);
    return written();
}

void CItemTimeIndex::dropEmpty() {
    for (auto it = m_channels.begin(); it != m_channels.end();) it = it->second.empty() ? m_channels.erase(it) : std::next(it);
}

bool CItemTimeIndex::CloseOpen(const std::map<GUID, uint32_t, GUIDLess>& times, const Rewrite& rewrite) {
    writeOwed(rewrite);
    for (const auto& time : times) {
        auto found = m_channels.find(time.first);
        if (found == m_channels.end()) continue;
        EntryList& list = found->second;
        for (EntryList::iterator it = list.begin(); it != list.end();) {
            if (it->second.dwEndTime != 0) {
                ++it;
            } else if (it->first > time.second) {
                it = remove(list, it);
            } else {
                // The channel's data reaches into the item's first second
                // at least: the item holds the seconds up to its newest
                // frame's, that first one alone too.
                it->second.dwEndTime = time.second;
                this->rewrite(rewrite, time.first, it->first, &it->second);
                mergeFollowing(time.first, list, it, rewrite);
                ++it;
            }
        }
        if (list.empty()) m_channels.erase(found);
    }
    return written();
}

bool CItemTimeIndex::DeleteOpen() {
    for (auto& entry : m_channels) {
        EntryList& list = entry.second;
        for (EntryList::iterator it = list.begin(); it != list.end();)
            it = it->second.dwEndTime == 0 ? remove(list, it) : std::next(it);
    }
    dropEmpty();
    return written();
}

bool CItemTimeIndex::DeleteBefore(const TrimBounds& bounds, const Rewrite& rewrite) {
    writeOwed(rewrite);
    for (auto& entry : m_channels) {
        EntryList& list = entry.second;
        const uint32_t time = bounds.For(entry.first);
        // An item holds the seconds from its start to its end, both
        // included: one that ends in the bound keeps that second where the
        // channel plays from it, and goes where the second may hold only
        // what is trimmed.
        const bool playing = bounds.PlaysFrom(entry.first);
        std::vector<EntryList::iterator> spanning;
        for (EntryList::iterator it = list.begin(); it != list.end() && it->first < time;) {
            const uint32_t end = it->second.dwEndTime;
            if (end == 0 || end > time || (playing && end == time))
                spanning.push_back(it++);
            else
                it = remove(list, it);
        }
        // The closed items that reach the bound now begin at it (one that
        // ended in it holds that second alone), merged with what they reach;
        // they move once the walk is over. Open items stay.
        for (EntryList::iterator it : spanning) {
            if (it->second.dwEndTime == 0) continue;
            ItemTimeEntry moved = it->second;
            list.erase(it);
            this->rewrite(rewrite, entry.first, time, &moved);
            EntryList::iterator placed = list.insert({time, moved});
            if (moved.dwEndTime == time) mergeAround(entry.first, list, placed, rewrite);
        }
    }
    dropEmpty();
    return written();
}

void CItemTimeIndex::deleteAfterIn(const GUID& channel, EntryList& list, uint32_t time, const Rewrite& rewrite) {
    EntryList::iterator it = list.upper_bound(time);
    if (it != list.begin()) --it;
    while (it != list.end()) {
        if (it->first > time) {
            it = remove(list, it);
            continue;
        }
        if (it->second.dwEndTime == 0 || it->second.dwEndTime > time) {
            it->second.dwEndTime = time;
            this->rewrite(rewrite, channel, it->first, &it->second);
        }
        ++it;
    }
}

bool CItemTimeIndex::DeleteAfterChannel(const GUID& channel, uint32_t time, const Rewrite& rewrite) {
    writeOwed(rewrite);
    auto found = m_channels.find(channel);
    if (found == m_channels.end()) return written();
    deleteAfterIn(found->first, found->second, time, rewrite);
    if (found->second.empty()) m_channels.erase(found);
    return written();
}

bool CItemTimeIndex::DeleteAfter(uint32_t time, const Rewrite& rewrite) {
    writeOwed(rewrite);
    for (auto& entry : m_channels) deleteAfterIn(entry.first, entry.second, time, rewrite);
    dropEmpty();
    return written();
}

bool CItemTimeIndex::DeleteCovering(const GUID& channel, uint32_t a, uint32_t b) {
    const bool all = IsNullGUID(channel);
    for (auto& entry : m_channels) {
        if (!all && !(entry.first == channel)) continue;
        EntryList& list = entry.second;
        for (EntryList::iterator it = list.begin(); it != list.end();) {
            const uint32_t end = it->second.dwEndTime;
            it = end != 0 && it->first <= a && a <= end && end >= b ? remove(list, it) : std::next(it);
        }
    }
    if (all) dropEmpty();
    return written();
}
