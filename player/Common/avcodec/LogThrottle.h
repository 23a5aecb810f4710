// Repeated playback messages are written at most once a minute: each kind
// of message keeps one time stamp for the whole process. Decode threads of
// several playbacks share these stamps, so they are atomic.
#pragma once

#include <atomic>
#include <cstdint>

class LogThrottle {
public:
    static constexpr uint64_t kDefaultPeriodMs = 60000;

    explicit LogThrottle(uint64_t periodMs = kDefaultPeriodMs) : m_periodMs(periodMs) {}

    // True when the message may be written now: the first time, and again
    // once more than the period has passed since it was last let through.
    // Of several threads asking at once, one gets true.
    bool Allow();

private:
    const uint64_t m_periodMs;
    // The tick count of the last message plus one; 0 before the first.
    std::atomic<uint64_t> m_lastPlusOne{0};
};
