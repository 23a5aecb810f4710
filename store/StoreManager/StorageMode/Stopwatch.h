// The one-second tick that drives a storage mode's record states, and the
// place where a record type is turned on and off.
#pragma once

#include "platform/quillon/Quillon.h"
#include "platform/win/wintypes.h"

#include <cstdint>
#include <set>

class CRecordGroupRegistry;
class CRecordStateProc;

class CStopwatchObserver {
public:
    virtual ~CStopwatchObserver() = default;
    // `seconds` since the last tick (the stopwatch always passes 1); `now`,
    // the second the tick began, read once for every observer: a type an
    // observer turns on begins then, however long the observers before it
    // waited for log writes in their switches.
    virtual void OnTick(uint32_t seconds, uint32_t now) { (void)seconds, (void)now; }
    // The observer leaves the stopwatch: it ends what it started.
    virtual void OnStop() = 0;
};

// Observers are registered before Start and unregistered after Stop, so the
// set needs no lock: the thread only reads it.
class CStopwatch {
public:
    // `ownThread` false: no thread is made and the owner calls Tick (tests
    // drive time this way, a tick at a time).
    explicit CStopwatch(bool ownThread = true) : m_bOwnThread(ownThread), m_hThread(nullptr) {}
    ~CStopwatch() { Stop(); }
    CStopwatch(const CStopwatch&) = delete;
    CStopwatch& operator=(const CStopwatch&) = delete;

    // A second registration changes nothing. True.
    bool Register(CStopwatchObserver* observer);
    // Removes the observer and calls its OnStop; an observer that is not
    // registered is left alone (its OnStop is not called). True.
    bool Unregister(CStopwatchObserver* observer);
    // "Stopwatch Thread", a tick every 1000 ms; true when it runs.
    bool Start();
    // Returns when no tick runs any more.
    void Stop();
    // One tick: OnTick(1, the clock's second) on every observer, in set
    // order.
    void Tick();

private:
    static void threadProc(void* self);

    bool m_bOwnThread;
    QUILLON_THREAD m_hThread;
    std::set<CStopwatchObserver*> m_observers;
};

// Turning a record type of a channel on and off: the record-state processor
// (which opens the streams and reports the state) and the record-group
// registry (which keeps the detail log) both hear of it, in that order.
class CRecordTypeSwitch {
public:
    virtual ~CRecordTypeSwitch() = default;
    // The record begins `preRecordSeconds` before `on`, the second the type
    // came on: read where the call that turns it on came in, before that
    // call waited for any lock (log writes may hold the locks behind them
    // for seconds, and what the camera handed in meanwhile is the record's).
    virtual void TypeOn(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t on) = 0;
    virtual void TypeOff(const GUID& channel, uint32_t type) = 0;
};

class CRecordTypeRouter : public CRecordTypeSwitch {
public:
    // Neither is owned.
    CRecordTypeRouter(CRecordStateProc* proc, CRecordGroupRegistry* registry) : m_pProc(proc), m_pRegistry(registry) {}
    void TypeOn(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t on) override;
    void TypeOff(const GUID& channel, uint32_t type) override;

private:
    CRecordStateProc* m_pProc;
    CRecordGroupRegistry* m_pRegistry;
};

// The host's answer whether a schedule is active at this moment. One for
// the whole process, shared by all modes; without one every schedule is
// inactive.
typedef bool (*ScheduleCallback)(const GUID* schedule);
// Replaces the callback (null: none).
void SetScheduleCallback(ScheduleCallback callback);
bool IsScheduleActive(const GUID& schedule);
