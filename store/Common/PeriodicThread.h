// A periodic thread of the shared-services library that other threads may
// wake when they hand it work, so that the work need not wait out the
// period. Waking may come from any thread at any time, also while the
// thread is being stopped: the handle is only used under a lock, and it is
// taken out of reach before it is destroyed.
#pragma once

#include "common/os/oslock.h"
#include "platform/quillon/Quillon.h"

#include <cstdint>

class CPeriodicThread {
public:
    CPeriodicThread() = default;
    ~CPeriodicThread() { Stop(nullptr, 0); }
    CPeriodicThread(const CPeriodicThread&) = delete;
    CPeriodicThread& operator=(const CPeriodicThread&) = delete;

    // QUILLON_CreateThread; true when the thread runs (also when it ran
    // already).
    bool Start(QUILLON_THREAD_PROC proc, void* arg, uint32_t periodMs, const char* source, int line,
               const char* name);
    // QUILLON_DestroyThread: returns once the procedure has finished for
    // good. Not from the thread's own procedure (see Quillon.h).
    void Stop(const char* source, int line);
    bool IsRunning();
    // The next call comes now, or right after the running one.
    void Wake();

private:
    CLock m_lock;
    QUILLON_THREAD m_hThread = nullptr;
};
