/*
 * Measures elapsed time as the difference of two steady clock readings, which changes to the wall
 * clock do not disturb.
 */
#include "common/text/timeinterval.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;

// Counter ticks since the clock's start (the system's start).
int64_t counter() { return static_cast<int64_t>(Clock::now().time_since_epoch().count()); }
}  // namespace

CTimeInterval::CTimeInterval()
    : m_frequency(static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num)) {}

void CTimeInterval::Begin() { m_start = counter(); }

int32_t CTimeInterval::GetElapsedMs() {
    // A start of 0 means that Begin has not run.
    if (m_start == 0) return -1;
    m_stop = counter();
    return static_cast<int32_t>(static_cast<double>(m_stop - m_start) / m_frequency * 1000);
}

int32_t CTimeInterval::GetElapsedMsAndRestart() {
    // Read before Begin replaces the start; a first call returns -1 and starts the watch.
    const int32_t ms = GetElapsedMs();
    Begin();
    return ms;
}
