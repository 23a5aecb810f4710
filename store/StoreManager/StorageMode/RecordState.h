// The record states carry out what a storage mode decides. They turn event
// starts and stops into record types with pre- and post-record time, and
// follow schedules through the host's schedule callback once a tick.
//
// An event record begins pre-record seconds before its start and ends
// post-record seconds after its last stop; a start within that time goes on
// with the same record. Event type 1 never waits for post-record time.
//
// Locks: each object guards its maps with its own lock. The event-schedule
// state takes its own lock and then, inside, the event state's. The record
// types are switched while the object's lock is held, except in
// CEventState::Start and the at-once path of CEventState::Stop, which run
// outside the event state's lock (but inside the event-schedule state's,
// when that is the caller). The record-type switch never calls back into
// these objects. The schedule callback is called with the object's lock
// held.
//
// A record type begins at the second its call came in (`on`, read by the
// caller before it took any lock) or, for a tick, at the second the tick
// began (read once by the stopwatch for all its observers): a switch of the
// types waits for the registry, whose log writes may take seconds, and the
// next switch, also another state's in the same tick, waits behind it.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/StorageMode/Stopwatch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

// The event type that records at once and stops at once.
constexpr uint32_t EVENT_TYPE_IMMEDIATE = 1;

// (channel, event type).
using EventKey = std::pair<GUID, uint32_t>;
struct EventKeyLess {
    bool operator()(const EventKey& a, const EventKey& b) const {
        if (GUIDLess()(a.first, b.first)) return true;
        if (GUIDLess()(b.first, a.first)) return false;
        return a.second < b.second;
    }
};

class CEventState : public CStopwatchObserver {
public:
    // `types` is not owned.
    explicit CEventState(CRecordTypeSwitch* types) : m_pTypes(types) {}

    // A countdown of the event is dropped (its record goes on); otherwise
    // the type goes on from `preRecordSeconds` before `on`. True.
    bool Start(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t on);
    // With post-record time (not for type 1) a countdown begins, or an
    // existing one keeps its time; otherwise the type goes off now. True.
    bool Stop(const GUID& channel, uint32_t type, uint16_t postRecordSeconds);
    // Every countdown of the channel ends now.
    void RemoveChannel(const GUID& channel);

    // Every countdown loses one second (whatever `seconds` says); those that
    // reach 0 end.
    void OnTick(uint32_t seconds, uint32_t now) override;
    // Every countdown ends now.
    void OnStop() override;

    // Remaining post-record seconds, 0 when there is no countdown (tests).
    uint32_t GetCountdown(const GUID& channel, uint32_t type);

protected:
    CRecordTypeSwitch* m_pTypes;

private:
    CLock m_lock;
    std::map<EventKey, uint32_t, EventKeyLess> m_countdowns;
};

// Events bound to event schedules: an event of a type other than 1 records
// only while it is started and the schedule it is bound to is active.
class CEventScheduleState : public CEventState {
public:
    explicit CEventScheduleState(CRecordTypeSwitch* types) : CEventState(types) {}

    // Binds the key; a key that is already bound keeps its schedule. A
    // started event joins the entry of the schedule it is bound to (so that
    // Unbind finds it) and records (from `on`) when that schedule is active.
    void Bind(const GUID& channel, uint32_t type, const GUID& schedule, bool eventStarted, uint32_t on);
    // Ends the key's record at once (when it has one) and forgets its
    // binding. `schedule` all zero: nothing.
    void Unbind(const GUID& channel, uint32_t type, const GUID& schedule);
    // Type 1 records at once. Others: false without a binding; otherwise the
    // key joins its schedule's entry and records when that is active: from
    // `on` when it is now, from the tick that finds it active otherwise.
    bool StartEvent(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t on);
    bool StopEvent(const GUID& channel, uint32_t type, uint16_t postRecordSeconds);

    void OnTick(uint32_t seconds, uint32_t now) override;
    void OnStop() override;

private:
    struct ScheduleEntry {
        std::set<EventKey, EventKeyLess> keys;
        uint8_t active;
    };
    // The schedule's entry, made (with the callback's answer) when missing.
    ScheduleEntry& entryOf(const GUID& schedule);
    // The key leaves the schedule's entry (ending its record now or after
    // `postRecordSeconds` when the entry is active); an empty entry goes.
    void leave(const GUID& schedule, const EventKey& key, uint16_t postRecordSeconds);

    CLock m_scheduleLock;
    std::map<EventKey, GUID, EventKeyLess> m_bindings;
    std::map<GUID, std::unique_ptr<ScheduleEntry>, GUIDLess> m_entries;
};

// Continuous recording (record type 2) of the channels bound to record
// schedules, while the schedule is active.
class CScheduleState : public CStopwatchObserver {
public:
    explicit CScheduleState(CRecordTypeSwitch* types) : m_pTypes(types) {}

    // All zero: nothing. True. An active schedule records from `on`.
    bool Bind(const GUID& channel, const GUID& schedule, uint32_t on);
    // All zero: false.
    bool Unbind(const GUID& channel, const GUID& schedule);

    void OnTick(uint32_t seconds, uint32_t now) override;
    void OnStop() override;

private:
    struct ScheduleEntry {
        std::set<GUID, GUIDLess> channels;
        uint8_t active;
    };

    CRecordTypeSwitch* m_pTypes;
    CLock m_lock;
    std::map<GUID, std::unique_ptr<ScheduleEntry>, GUIDLess> m_entries;
};
