// The player's older utility unit: bare critical sections and their guard,
// a one-slot semaphore, a manual event, thread start and join helpers and
// tick arithmetic. Kept beside the OS layer with the same behaviour.
#pragma once

#include "common/os/osthread.h"
#include "platform/win/sync.h"

#include <atomic>
#include <cstdint>

// Initialise / delete a critical section owned by the caller.
void InitSection(CRITICAL_SECTION* section);
void DeleteSection(CRITICAL_SECTION* section);

// Holds a bare critical section for the length of a block.
class CSectionGuard {
public:
    explicit CSectionGuard(CRITICAL_SECTION* section);
    ~CSectionGuard();
    CSectionGuard(const CSectionGuard&) = delete;
    CSectionGuard& operator=(const CSectionGuard&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

// A semaphore of at most one count: a post while the count is already there
// fails and is lost, so posts do not pile up.
class CFlagSemaphore {
public:
    CFlagSemaphore();
    ~CFlagSemaphore();
    CFlagSemaphore(const CFlagSemaphore&) = delete;
    CFlagSemaphore& operator=(const CFlagSemaphore&) = delete;

    // Waits without limit; the wait result.
    uint32_t Wait();
    bool Post();

private:
    HANDLE m_handle;
};

// A manual-reset event made by Create and ended by Close; without a handle
// (0) before Create and after Close. The destructor leaves the handle alone.
class CManualEvent {
public:
    CManualEvent() = default;
    CManualEvent(const CManualEvent&) = delete;
    CManualEvent& operator=(const CManualEvent&) = delete;

    HANDLE Create();
    // Waits, then resets the event whatever the wait gave; the wait result.
    uint32_t WaitAndReset(uint32_t milliseconds);
    bool Set();
    // Wakes the threads waiting now and leaves the event reset.
    bool Pulse();
    bool Close();

private:
    HANDLE m_handle = nullptr;
};

// Takes and releases a process-wide lock; returns -1.
int32_t LockedNoOp();

// StartThread with its arguments in this order.
HANDLE StartThreadWithId(uint32_t* threadId, void* parameter, ThreadRoutine routine);
// Sets *started (when given) to true, then starts the thread; *started goes
// back to false when it could not be made. The flag is usually the worker's
// running flag, read by the worker: hence atomic.
HANDLE StartThreadReport(ThreadRoutine routine, void* parameter, std::atomic<bool>* started);
// When not 0: waits for the thread and closes its handle.
void JoinThreadHandle(HANDLE thread);
// When *thread is not 0: clears *running (the worker's loop condition) first,
// then waits for the thread, closes the handle and sets *thread to 0.
void JoinThreadReport(HANDLE* thread, std::atomic<bool>* running);

// Sleeps; 0 counts as 10 ms, never a bare yield.
void PauseMs(uint32_t milliseconds);
// The tick count, read again while it is 0, so that 0 can mean "no time".
uint32_t GetNonZeroTick();
// Whether `interval` ms have passed since `start`, by the tick count now
// (stored in *now when given); unsigned arithmetic, right across the wrap.
bool TickElapsed(uint32_t start, uint32_t interval, uint32_t* now);
bool TickElapsedAt(uint32_t start, uint32_t interval, uint32_t now);
