/*
 * Keeps a clock of two values: the re-based time handed out, and the stream timestamp it
 * corresponds to.
 */
#include "store/AVPReadWrite/FrameTimeConvert.h"

#include "common/text/timevalue.h"

const uint64_t* CFrameTimeConvert::Convert(const uint64_t* t) {
    if (m_ullBase == 0) {
        FILETIME now;
        CTimeValue().ToFileTime(&now);
        m_ullBase = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        m_ullLast = *t;
    } else if (static_cast<int64_t>(*t) >= static_cast<int64_t>(m_ullLast)) {
        // With last at 1000, a timestamp of 1400 adds 400 to the base; a following 1300 changes
        // neither value, and 1500 then adds 100, counted from 1400.
        m_ullBase += *t - m_ullLast;
        m_ullLast = *t;
    }
    return &m_ullBase;
}

// A base of 0 makes the next Convert start afresh from the wall clock.
void CFrameTimeConvert::SetState(uint64_t base, uint64_t last) {
    m_ullBase = base;
    m_ullLast = last;
}
