/*
 * Thin wrappers over the Win32-style calls for locking, signalling, threads and the tick count.
 * StartThreadReport and JoinThreadReport work as a pair on a worker's flag: the first raises it
 * and starts the thread, the second lowers it and waits for the thread to end.
 */
#include "common/os/oldutil.h"

#include "common/os/oslock.h"
#include "platform/win/windows.h"

void InitSection(CRITICAL_SECTION* section) { InitializeCriticalSection(section); }

void DeleteSection(CRITICAL_SECTION* section) { DeleteCriticalSection(section); }

CSectionGuard::CSectionGuard(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }

CSectionGuard::~CSectionGuard() { LeaveCriticalSection(m_section); }

CFlagSemaphore::CFlagSemaphore() : m_handle(CreateSemaphoreW(nullptr, 0, 1, nullptr)) {}

CFlagSemaphore::~CFlagSemaphore() { CloseHandle(m_handle); }

uint32_t CFlagSemaphore::Wait() { return WaitForSingleObject(m_handle, INFINITE); }

bool CFlagSemaphore::Post() { return ReleaseSemaphore(m_handle, 1, nullptr) != FALSE; }

HANDLE CManualEvent::Create() {
    // Manual reset, not signalled at first. A handle already held is overwritten, so Close must
    // come before another Create.
    m_handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return m_handle;
}

uint32_t CManualEvent::WaitAndReset(uint32_t milliseconds) {
    uint32_t result = WaitForSingleObject(m_handle, milliseconds);
    ResetEvent(m_handle);
    return result;
}

bool CManualEvent::Set() { return SetEvent(m_handle) != FALSE; }

bool CManualEvent::Pulse() { return PulseEvent(m_handle) != FALSE; }

bool CManualEvent::Close() {
    bool closed = CloseHandle(m_handle) != FALSE;
    m_handle = nullptr;
    return closed;
}

int32_t LockedNoOp() {
    static CLock lock;  // made by the first call, safely also when two threads make it
    CScopeLock hold(&lock);
    return -1;
}

HANDLE StartThreadWithId(uint32_t* threadId, void* parameter, ThreadRoutine routine) {
    return StartThread(routine, parameter, threadId);
}

HANDLE StartThreadReport(ThreadRoutine routine, void* parameter, std::atomic<bool>* started) {
    // Raised before the thread exists, so a worker that loops on the flag finds it true at its
    // first look.
    if (started) *started = true;
    HANDLE thread = StartThread(routine, parameter, nullptr);
    if (!thread && started) *started = false;
    return thread;
}

// JoinThread works on the local copy of the handle, so the caller's own variable keeps the old
// value and must not be used again.
void JoinThreadHandle(HANDLE thread) { JoinThread(&thread); }

void JoinThreadReport(HANDLE* thread, std::atomic<bool>* running) {
    if (!*thread) return;
    // Cleared before the wait: a worker looping on the flag would otherwise not end, and the join
    // would not return.
    if (running) *running = false;
    JoinThread(thread);
}

void PauseMs(uint32_t milliseconds) { Sleep(milliseconds ? milliseconds : 10); }

uint32_t GetNonZeroTick() {
    uint32_t tick;
    while ((tick = GetTickCount()) == 0) {
    }
    return tick;
}

bool TickElapsed(uint32_t start, uint32_t interval, uint32_t* now) {
    uint32_t tick = GetTickCount();
    if (now) *now = tick;
    return TickElapsedAt(start, interval, tick);
}

// From start 0xFFFFFFF0 to now 0x10 the difference wraps to 0x20, so 32 ms have passed.
bool TickElapsedAt(uint32_t start, uint32_t interval, uint32_t now) { return now - start >= interval; }
