#include "common/thread/timedthread.h"

#include "platform/win/windows.h"

namespace kyr {

TimedThread::TimedThread(int intervalMs, Closure closure, int initialDelayMs, bool autoStart)
    : Thread(Closure()), m_closure(std::move(closure)), m_initialDelayMs(initialDelayMs), m_intervalMs(intervalMs) {
    if (autoStart) start(0);
}

// Named calls: a virtual call from a destructor reaches only this class's
// version anyway, and says otherwise to the reader.
TimedThread::~TimedThread() {
    TimedThread::requestStop();
    wait(-1);
}

void TimedThread::requestStop() {
    Thread::requestStop();
    m_intervalEvent.set();
}

void TimedThread::run() {
    signalStarted();
    // A stop of an earlier run may have left the event set.
    m_intervalEvent.reset();
    // A stop asked for before the reset above set an event that is gone now.
    if (m_initialDelayMs > 0 && !stopRequested()) m_intervalEvent.wait(m_initialDelayMs);
    for (;;) {
        if (stopRequested()) return;
        Closure work = m_closure;
        try {
            if (work) work();
        } catch (...) {
        }
        if (m_intervalEvent.wait(m_intervalMs) != static_cast<int>(WAIT_TIMEOUT)) return;
    }
}

}  // namespace kyr
