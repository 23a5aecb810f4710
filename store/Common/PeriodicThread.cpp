#include "store/Common/PeriodicThread.h"

bool CPeriodicThread::Start(QUILLON_THREAD_PROC proc, void* arg, uint32_t periodMs, const char* source, int line,
                            const char* name) {
    CScopeLock lock(&m_lock);
    if (!m_hThread) m_hThread = QUILLON_CreateThread(proc, arg, periodMs, false, source, line, name);
    return m_hThread != nullptr;
}

void CPeriodicThread::Stop(const char* source, int line) {
    QUILLON_THREAD thread;
    {
        CScopeLock lock(&m_lock);
        thread = m_hThread;
        m_hThread = nullptr;
    }
    // Destroying waits for the running call, which may be waking the
    // thread (or another one) itself: never under the lock.
    if (thread) QUILLON_DestroyThread(thread, source, line);
}

bool CPeriodicThread::IsRunning() {
    CScopeLock lock(&m_lock);
    return m_hThread != nullptr;
}

void CPeriodicThread::Wake() {
    CScopeLock lock(&m_lock);
    if (m_hThread) QUILLON_WakeThread(m_hThread);
}
