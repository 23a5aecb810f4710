// A thread that runs one closure periodically: after an optional initial
// delay, at once and then every interval, until it is asked to stop. A
// stop ends a running delay or interval wait at once.
#pragma once

#include "common/thread/thread.h"

namespace kyr {

class TimedThread : public Thread {
public:
    // A negative interval waits for a stop after the first run. With
    // autoStart the thread starts at once (without waiting for it).
    TimedThread(int intervalMs, Closure closure, int initialDelayMs, bool autoStart);
    // Asks the thread to stop and waits for it before the closure goes.
    ~TimedThread() override;

    void requestStop() override;
    // Exceptions thrown by the closure are swallowed; the next run follows.
    void run() override;

private:
    Closure m_closure;
    Event m_intervalEvent{false, false, nullptr};
    int m_initialDelayMs;
    int m_intervalMs;
};

}  // namespace kyr
