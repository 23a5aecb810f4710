#include "store/StoreManager/StorageMode/Stopwatch.h"

#include "store/Common/StoreClock.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/StoreManager/RecordStateProc.h"

#include <atomic>

namespace {

constexpr const char* kSource = "StoreManager\\StorageMode\\Stopwatch";
constexpr uint32_t kTickMs = 1000;

// Set by the host's thread, read on the stopwatch threads.
std::atomic<ScheduleCallback> g_scheduleCallback{nullptr};

}  // namespace

bool CStopwatch::Register(CStopwatchObserver* observer) {
    m_observers.insert(observer);
    return true;
}

bool CStopwatch::Unregister(CStopwatchObserver* observer) {
    if (m_observers.erase(observer) != 0) observer->OnStop();
    return true;
}

bool CStopwatch::Start() {
    if (!m_bOwnThread) return true;
    if (!m_hThread)
        m_hThread = QUILLON_CreateThread(&CStopwatch::threadProc, this, kTickMs, false, kSource, __LINE__,
                                         "Stopwatch Thread");
    return m_hThread != nullptr;
}

void CStopwatch::Stop() {
    if (!m_hThread) return;
    QUILLON_DestroyThread(m_hThread, kSource, __LINE__);
    m_hThread = nullptr;
}

void CStopwatch::Tick() {
    // Read before any observer runs: one observer's switches may wait for
    // log writes, and the next observer's types came on with this tick.
    const uint32_t now = StoreNowSeconds();
    for (CStopwatchObserver* observer : m_observers) observer->OnTick(1, now);
}

void CStopwatch::threadProc(void* self) { static_cast<CStopwatch*>(self)->Tick(); }

void CRecordTypeRouter::TypeOn(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t on) {
    // The record begins when the type came on, not when the registry gets
    // its lock: log writes may hold it for seconds, and the frames handed
    // in meanwhile belong to the record. The channel's buffers are held
    // from then until its streams record.
    (void)m_pProc->AddRecordTypes(channel, type, on);
    // A failed log write is reported by the registry; the record goes on.
    (void)m_pRegistry->StartRecord(channel, type, preRecordSeconds, on);
}

void CRecordTypeRouter::TypeOff(const GUID& channel, uint32_t type) {
    (void)m_pProc->RemoveRecordTypes(channel, type);
    (void)m_pRegistry->StopRecord(channel, type);
}

void SetScheduleCallback(ScheduleCallback callback) { g_scheduleCallback.store(callback); }

bool IsScheduleActive(const GUID& schedule) {
    ScheduleCallback callback = g_scheduleCallback.load();
    return callback != nullptr && callback(&schedule);
}
