#include "common/text/timeinterval.h"

#include "platform/win/sync.h"

namespace {
int64_t counter() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}
}  // namespace

CTimeInterval::CTimeInterval() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    m_frequency = static_cast<double>(f.QuadPart);
}

void CTimeInterval::Begin() { m_start = counter(); }

int32_t CTimeInterval::GetElapsedMs() {
    if (m_start == 0 || m_frequency <= 0) return -1;
    m_stop = counter();
    return static_cast<int32_t>(static_cast<double>(m_stop - m_start) / m_frequency * 1000);
}

int32_t CTimeInterval::GetElapsedMsAndRestart() {
    const int32_t ms = GetElapsedMs();
    Begin();
    return ms;
}
