// Storage modes: when a recording channel records and with which record
// types. The store manager owns at most one mode at a time, built from the
// mode type 1 to 8, and forwards the channel, schedule and event operations
// of its interface to it:
// - CManualMode (type 1): record type 2 while a channel's record schedule is
//   active; event type 1 records at once, other event types only while an
//   event schedule bound to (channel, type) is active.
// - CAutoEventMode (types 3 to 5): the events whose type matches the mask,
//   with pre- and post-record time.
// - CAutoIntensiverMode (types 2, 6 to 8): the same, plus record type 2 on
//   every channel all the time.
//
// A mode is built, started once, stopped once and deleted. Everything it
// started it ends in Stop. The operations that may turn record types on
// take `on`, the second the host's call came in (read before the manager's
// lock): the types they turn on begin then, however long the call waited. Its operations run on the caller's thread under
// the manager's lock; its own stopwatch thread ticks the record states, and
// is stopped before they are unregistered, so no tick runs during or after
// their OnStop.
#pragma once

#include "platform/win/wintypes.h"
#include "store/StoreManager/ChannelConfigTable.h"
#include "store/StoreManager/StorageMode/RecordState.h"
#include "store/StoreManager/StorageMode/Stopwatch.h"

#include <cstdint>

class CStorageModeBase {
public:
    explicit CStorageModeBase(CChannelConfigTable* table) : m_pTable(table) {}
    virtual ~CStorageModeBase() = default;
    CStorageModeBase(const CStorageModeBase&) = delete;
    CStorageModeBase& operator=(const CStorageModeBase&) = delete;

    virtual bool Start(uint32_t on) = 0;
    virtual void Stop() = 0;
    virtual bool AddChannel(const GUID* channel, uint32_t on) = 0;
    virtual bool RemoveChannel(const GUID* channel) = 0;
    virtual void BindSchedule(const GUID* channel, const GUID* schedule, uint32_t on) {
        (void)channel, (void)schedule, (void)on;
    }
    virtual void UnbindSchedule(const GUID* channel, const GUID* previous) { (void)channel, (void)previous; }
    virtual void BindEventSchedule(const GUID* channel, uint32_t type, const GUID* schedule, uint32_t on) {
        (void)channel, (void)type, (void)schedule, (void)on;
    }
    virtual void UnbindEventSchedule(const GUID* channel, uint32_t type, const GUID* previous) {
        (void)channel, (void)type, (void)previous;
    }
    virtual bool StartEvent(const GUID* channel, uint32_t type, uint32_t on) = 0;
    virtual bool StopEvent(const GUID* channel, uint32_t type) = 0;

protected:
    CChannelConfigTable* m_pTable;
};

class CAutoEventMode : public CStorageModeBase {
public:
    // `ownThread` false: the stopwatch makes no thread and the owner ticks
    // it through GetStopwatch (tests).
    CAutoEventMode(CChannelConfigTable* table, CRecordTypeSwitch* types, uint32_t eventMask, bool ownThread = true);

    bool Start(uint32_t on) override;
    void Stop() override;
    bool AddChannel(const GUID* channel, uint32_t on) override;
    bool RemoveChannel(const GUID* channel) override;
    // False for a type outside the mask.
    bool StartEvent(const GUID* channel, uint32_t type, uint32_t on) override;
    bool StopEvent(const GUID* channel, uint32_t type) override;

    CStopwatch& GetStopwatch() { return m_stopwatch; }

protected:
    uint32_t m_dwEventMask;
    CEventState m_eventState;
    // After the state: it is destroyed (its thread ended) first.
    CStopwatch m_stopwatch;
};

class CAutoIntensiverMode : public CAutoEventMode {
public:
    CAutoIntensiverMode(CChannelConfigTable* table, CRecordTypeSwitch* types, uint32_t eventMask,
                        bool ownThread = true);

    bool Start(uint32_t on) override;
    void Stop() override;
    bool AddChannel(const GUID* channel, uint32_t on) override;
    bool RemoveChannel(const GUID* channel) override;

private:
    CRecordTypeSwitch* m_pTypes;
};

class CManualMode : public CStorageModeBase {
public:
    CManualMode(CChannelConfigTable* table, CRecordTypeSwitch* types, bool ownThread = true);

    bool Start(uint32_t on) override;
    void Stop() override;
    bool AddChannel(const GUID* channel, uint32_t on) override;
    bool RemoveChannel(const GUID* channel) override;
    void BindSchedule(const GUID* channel, const GUID* schedule, uint32_t on) override;
    void UnbindSchedule(const GUID* channel, const GUID* previous) override;
    void BindEventSchedule(const GUID* channel, uint32_t type, const GUID* schedule, uint32_t on) override;
    void UnbindEventSchedule(const GUID* channel, uint32_t type, const GUID* previous) override;
    bool StartEvent(const GUID* channel, uint32_t type, uint32_t on) override;
    bool StopEvent(const GUID* channel, uint32_t type) override;

    CStopwatch& GetStopwatch() { return m_stopwatch; }

private:
    // What Start does for one channel.
    void startChannel(const GUID& channel, const ChannelConfig& config, uint32_t on);

    CScheduleState m_scheduleState;
    CEventScheduleState m_eventScheduleState;
    // Last: it is destroyed (its thread ended) before the states it ticks.
    CStopwatch m_stopwatch;
};

// The event mask of a mode type (0 for type 1, whose events are not masked,
// and for an unknown type).
uint32_t StorageModeEventMask(uint32_t modeType);
// The mode for a type 1 to 8, not started; null for any other type.
CStorageModeBase* CreateStorageMode(uint32_t modeType, CChannelConfigTable* table, CRecordTypeSwitch* types,
                                    bool ownThread = true);
