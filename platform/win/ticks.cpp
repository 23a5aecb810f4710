// Sleeping, the tick counts and the performance counter.
#include "platform/win/sync.h"
#include "platform/win/testhooks.h"

#include <chrono>
#include <sched.h>
#include <thread>
#include <time.h>

namespace {
// The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
uint64_t nanoseconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

void Sleep(DWORD milliseconds) {
    // A zero sleep only gives other threads a chance to run.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // Each sleep ends after a day, so the loop is what keeps the call from ever returning.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// CLOCK_BOOTTIME goes on counting while the machine sleeps, as the Windows
// tick count does.
ULONGLONG GetTickCount64() {
    uint64_t injected;
    if (platform::testhooks::TickFromSource(&injected)) return injected;
    return nanoseconds(CLOCK_BOOTTIME) / 1000000ULL;
}

// Keeps the low 32 bits, so it wraps to 0 about every 49.7 days; callers should compare by
// unsigned difference.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

// Unlike the tick count, CLOCK_MONOTONIC on Linux stands still while the machine is suspended.
ULONGLONG GetMonotonicMilliseconds() {
    uint64_t injected;
    if (platform::testhooks::MonotonicFromSource(&injected)) return injected;
    return nanoseconds(CLOCK_MONOTONIC) / 1000000ULL;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    int64_t injected;
    if (platform::testhooks::PerformanceCounterFromSource(&injected)) {
        counter->QuadPart = injected;
        return TRUE;
    }
    counter->QuadPart = static_cast<LONGLONG>(nanoseconds(CLOCK_MONOTONIC));
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    int64_t injected;
    if (platform::testhooks::PerformanceFrequencyFromSource(&injected)) {
        frequency->QuadPart = injected;
        return TRUE;
    }
    // Must match the unit QueryPerformanceCounter reports without a source, which is nanoseconds.
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}
