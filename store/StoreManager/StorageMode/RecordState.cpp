/*
 * Turns event starts and stops, schedules and the passing of time into TypeOn and TypeOff calls on
 * m_pTypes. Plain events go on at once and may go off late, after a countdown that OnTick runs
 * down. Events bound to a schedule pass through the same code, but only while their schedule is
 * active; a schedule's own channels switch the continuous type. OnTick compares each schedule with
 * its stored state and acts only on a change. The event-schedule code takes m_scheduleLock before
 * the event state's m_lock, and that order must be kept.
 */
#include "store/StoreManager/StorageMode/RecordState.h"

#include "store/StoreManager/ChannelConfigTable.h"


// ---------------------------------------------------------------------------
// Event state

bool CEventState::Start(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t on) {
    {
        CScopeLock lock(&m_lock);
        auto it = m_countdowns.find(EventKey(channel, type));
        // A countdown means the type is still on, as Stop put off its TypeOff. Removing it lets
        // the recording run on: after a stop with 10 seconds and a restart 4 ticks later, the
        // remaining 6 are dropped and no second TypeOn is sent.
        if (it != m_countdowns.end()) {
            m_countdowns.erase(it);
            return true;
        }
    }
    m_pTypes->TypeOn(channel, type, preRecordSeconds, on);
    return true;
}

bool CEventState::Stop(const GUID& channel, uint32_t type, uint16_t postRecordSeconds) {
    // The immediate type has no post-record time: it goes off at once whatever the caller passes.
    if (postRecordSeconds != 0 && type != EVENT_TYPE_IMMEDIATE) {
        CScopeLock lock(&m_lock);
        // emplace leaves a countdown that is already running alone, so a repeated stop does not
        // prolong it: with 7 left, another stop with 10 still ends after 7 ticks.
        m_countdowns.emplace(EventKey(channel, type), postRecordSeconds);
        return true;
    }
    m_pTypes->TypeOff(channel, type);
    return true;
}

// Types still in their post-record time go off now instead of when their countdown ends.
void CEventState::RemoveChannel(const GUID& channel) {
    CScopeLock lock(&m_lock);
    for (auto it = m_countdowns.begin(); it != m_countdowns.end();) {
        if (it->first.first == channel) {
            m_pTypes->TypeOff(it->first.first, it->first.second);
            it = m_countdowns.erase(it);
        } else {
            ++it;
        }
    }
}

void CEventState::OnTick(uint32_t, uint32_t) {
    CScopeLock lock(&m_lock);
    for (auto it = m_countdowns.begin(); it != m_countdowns.end();) {
        // Each call counts as one second; the arguments are not used. A countdown of 3 ends on the
        // third tick. Stop stores no 0, so the decrement cannot wrap.
        if (--it->second == 0) {
            m_pTypes->TypeOff(it->first.first, it->first.second);
            it = m_countdowns.erase(it);
        } else {
            ++it;
        }
    }
}

void CEventState::OnStop() {
    CScopeLock lock(&m_lock);
    for (const auto& countdown : m_countdowns) m_pTypes->TypeOff(countdown.first.first, countdown.first.second);
    m_countdowns.clear();
}

uint32_t CEventState::GetCountdown(const GUID& channel, uint32_t type) {
    CScopeLock lock(&m_lock);
    auto it = m_countdowns.find(EventKey(channel, type));
    return it == m_countdowns.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------
// Event-schedule state

CEventScheduleState::ScheduleEntry& CEventScheduleState::entryOf(const GUID& schedule) {
    std::unique_ptr<ScheduleEntry>& entry = m_entries[schedule];
    // A new entry takes the schedule's present state, so a key that joins in an active period
    // starts at once and the next tick sees no change. The caller holds m_scheduleLock.
    if (!entry) {
        entry = std::make_unique<ScheduleEntry>();
        entry->active = IsScheduleActive(schedule) ? 1 : 0;
    }
    return *entry;
}

void CEventScheduleState::leave(const GUID& schedule, const EventKey& key, uint16_t postRecordSeconds) {
    auto it = m_entries.find(schedule);
    if (it == m_entries.end() || it->second->keys.count(key) == 0) return;
    // In an inactive schedule the key only waits and its type was not started through it, so there
    // is nothing to stop. In an active one the post-record time may leave a countdown behind after
    // the key has gone.
    if (it->second->active) (void)CEventState::Stop(key.first, key.second, postRecordSeconds);
    it->second->keys.erase(key);
    if (it->second->keys.empty()) m_entries.erase(it);
}

void CEventScheduleState::Bind(const GUID& channel, uint32_t type, const GUID& schedule, bool eventStarted,
                               uint32_t on) {
    if (IsNullGUID(schedule)) return;
    CScopeLock lock(&m_scheduleLock);
    const EventKey key(channel, type);
    // A key already bound keeps its schedule, and it is that schedule's
    // entry the key joins: Unbind looks there.
    const GUID bound = m_bindings.emplace(key, schedule).first->second;
    if (!eventStarted) return;
    ScheduleEntry& entry = entryOf(bound);
    // A key already in the entry already records (or waits) with it.
    if (entry.keys.insert(key).second && entry.active) (void)CEventState::Start(channel, type, 0, on);
}

// The schedule passed in is only checked for null; the one the key was bound to is left.
void CEventScheduleState::Unbind(const GUID& channel, uint32_t type, const GUID& schedule) {
    if (IsNullGUID(schedule)) return;
    CScopeLock lock(&m_scheduleLock);
    const EventKey key(channel, type);
    auto binding = m_bindings.find(key);
    if (binding == m_bindings.end()) return;
    // Has to come before the erase, as the binding holds the schedule passed here. The 0 makes the
    // type go off without a countdown.
    leave(binding->second, key, 0);
    m_bindings.erase(binding);
}

bool CEventScheduleState::StartEvent(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t on) {
    if (type == EVENT_TYPE_IMMEDIATE) return CEventState::Start(channel, type, preRecordSeconds, on);
    CScopeLock lock(&m_scheduleLock);
    const EventKey key(channel, type);
    auto binding = m_bindings.find(key);
    // An event type without a binding starts nothing, and the caller learns it from the false.
    if (binding == m_bindings.end()) return false;
    ScheduleEntry& entry = entryOf(binding->second);
    // A repeated start finds its key present and does nothing. In an inactive schedule the key is
    // kept, and OnTick starts it when the schedule becomes active.
    if (entry.keys.insert(key).second && entry.active) (void)CEventState::Start(channel, type, preRecordSeconds, on);
    return true;
}

bool CEventScheduleState::StopEvent(const GUID& channel, uint32_t type, uint16_t postRecordSeconds) {
    if (type == EVENT_TYPE_IMMEDIATE) return CEventState::Stop(channel, type, postRecordSeconds);
    CScopeLock lock(&m_scheduleLock);
    const EventKey key(channel, type);
    auto binding = m_bindings.find(key);
    if (binding == m_bindings.end()) return false;
    leave(binding->second, key, postRecordSeconds);
    return true;
}

void CEventScheduleState::OnTick(uint32_t seconds, uint32_t on) {
    CEventState::OnTick(seconds, on);
    CScopeLock lock(&m_scheduleLock);
    for (auto& item : m_entries) {
        ScheduleEntry& entry = *item.second;
        const uint8_t active = IsScheduleActive(item.first) ? 1 : 0;
        // Keys stay in the entry when the schedule ends, so an event that is still on starts again
        // with the next active period. Without the comparison each tick would start every key
        // anew.
        if (active && !entry.active) {
            for (const EventKey& key : entry.keys) (void)CEventState::Start(key.first, key.second, 0, on);
        } else if (!active && entry.active) {
            for (const EventKey& key : entry.keys) (void)CEventState::Stop(key.first, key.second, 0);
        }
        entry.active = active;
    }
}

// Running countdowns are ended first, then the keys of active schedules, with 0 seconds so that no
// new countdown is left. The bindings stay.
void CEventScheduleState::OnStop() {
    CEventState::OnStop();
    CScopeLock lock(&m_scheduleLock);
    for (auto& item : m_entries) {
        if (!item.second->active) continue;
        for (const EventKey& key : item.second->keys) (void)CEventState::Stop(key.first, key.second, 0);
    }
    m_entries.clear();
}

// ---------------------------------------------------------------------------
// Schedule state

bool CScheduleState::Bind(const GUID& channel, const GUID& schedule, uint32_t on) {
    if (IsNullGUID(schedule)) return true;
    CScopeLock lock(&m_lock);
    std::unique_ptr<ScheduleEntry>& entry = m_entries[schedule];
    if (!entry) {
        entry = std::make_unique<ScheduleEntry>();
        // Read when the first channel joins, so the channel can start now rather than at the next
        // change that OnTick sees.
        entry->active = IsScheduleActive(schedule) ? 1 : 0;
    }
    // A channel already in the entry already records with it.
    if (entry->channels.insert(channel).second && entry->active)
        m_pTypes->TypeOn(channel, RECORD_TYPE_CONTINUOUS, 0, on);
    return true;
}

bool CScheduleState::Unbind(const GUID& channel, const GUID& schedule) {
    if (IsNullGUID(schedule)) return false;
    CScopeLock lock(&m_lock);
    auto it = m_entries.find(schedule);
    if (it == m_entries.end() || it->second->channels.count(channel) == 0) return true;
    // Outside the active period the continuous type is already off for this schedule. The entry
    // goes with its last channel.
    if (it->second->active) m_pTypes->TypeOff(channel, RECORD_TYPE_CONTINUOUS);
    it->second->channels.erase(channel);
    if (it->second->channels.empty()) m_entries.erase(it);
    return true;
}

void CScheduleState::OnTick(uint32_t, uint32_t on) {
    CScopeLock lock(&m_lock);
    for (auto& item : m_entries) {
        ScheduleEntry& entry = *item.second;
        const uint8_t active = IsScheduleActive(item.first) ? 1 : 0;
        // Acts on the change only: a schedule active for 100 ticks in a row sends one TypeOn per
        // channel at its start and one TypeOff at its end.
        if (active && !entry.active) {
            for (const GUID& channel : entry.channels) m_pTypes->TypeOn(channel, RECORD_TYPE_CONTINUOUS, 0, on);
        } else if (!active && entry.active) {
            for (const GUID& channel : entry.channels) m_pTypes->TypeOff(channel, RECORD_TYPE_CONTINUOUS);
        }
        entry.active = active;
    }
}

void CScheduleState::OnStop() {
    CScopeLock lock(&m_lock);
    for (auto& item : m_entries) {
        // Channels of an inactive schedule had their TypeOff when it ended, or were not yet turned
        // on.
        if (!item.second->active) continue;
        for (const GUID& channel : item.second->channels) m_pTypes->TypeOff(channel, RECORD_TYPE_CONTINUOUS);
    }
    m_entries.clear();
}
