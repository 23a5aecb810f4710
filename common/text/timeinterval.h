// A stopwatch on the monotonic high-resolution clock.
#pragma once

#include <cstdint>

class CTimeInterval {
public:
    CTimeInterval();
    virtual ~CTimeInterval() = default;

    void Begin();
    // Milliseconds since Begin, truncated; -1 before the first Begin.
    int32_t GetElapsedMs();
    int32_t GetElapsedMsAndRestart();

private:
    double m_frequency = 0;
    int64_t m_start = 0;
    int64_t m_stop = 0;
};
