/*
 * Bounds a caller's repeated looks by elapsed clock time and by summed sleeps.
 */
#include "store/Common/CardWait.h"

#include "platform/win/windows.h"
#include "store/Common/StoreClock.h"

CCardWait::CCardWait(uint64_t boundMs, uint32_t lookMs)
    : m_boundMs(boundMs), m_lookMs(lookMs), m_startMs(StoreNowMilliseconds()) {}

uint64_t CCardWait::WaitedMs() const {
    const uint64_t now = StoreNowMilliseconds();
    return now >= m_startMs ? now - m_startMs : 0;
}

bool CCardWait::Again() {
    // With a bound of 3000 and looks of 100, a clock that stands still allows 30 sleeps.
    if (WaitedMs() >= m_boundMs || m_sleptMs >= m_boundMs) return false;
    Sleep(m_lookMs);
    m_sleptMs += m_lookMs;
    return true;
}
