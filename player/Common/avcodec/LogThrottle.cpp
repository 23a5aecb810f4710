#include "player/Common/avcodec/LogThrottle.h"

#include "platform/win/sync.h"

bool LogThrottle::Allow() {
    const uint64_t now = GetTickCount64();
    uint64_t last = m_lastPlusOne.load();
    for (;;) {
        // A thread that read the clock before another one stamped it sees a
        // stamp later than its own time: that is within the period too (the
        // unsigned difference would wrap and let it through).
        if (last != 0 && now <= (last - 1) + m_periodMs) return false;
        if (m_lastPlusOne.compare_exchange_weak(last, now + 1)) return true;
    }
}
