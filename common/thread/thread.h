// A worker thread that runs one closure on its own system thread.
//
// Not started (no handle) -> running -> ended (the handle is kept until
// `wait`, `stop` or the next `start` closes it) -> started again by `start`.
// A controlling thread starts, stops and waits; the worker runs `run`. The
// stop flag is set only by `requestStop` and cleared only by `start`; the
// worker polls it, so it is atomic, and the start event carries the wake-up.
#pragma once

#include "common/thread/closure.h"
#include "common/thread/event.h"
#include "platform/win/wintypes.h"

#include <atomic>
#include <mutex>

namespace kyr {

class Thread {
public:
    explicit Thread(Closure closure);
    // Asks the thread to stop and waits for it without limit: a closure
    // that never ends keeps the destructor waiting.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread. False when it is running already or cannot be
    // made. With a timeout other than 0, waits up to that long (negative:
    // without limit) for the thread to say it has started, and answers false
    // when a stop was asked for meanwhile; true also when the wait ran out.
    // Starts from several threads at once are taken one after the other.
    virtual bool start(int timeoutMs);
    // Asks the thread to stop and waits for it without limit. A thread is
    // never killed from outside (that would leave the locks and the heap it
    // holds in an unknown state), so `force` waits the same way.
    virtual void stop(bool force);
    // Asks the thread to end (and lets a `start` waiting for it return).
    virtual void requestStop();
    // The thread's body: says it has started, then runs the closure (an
    // empty one is skipped). Exceptions are not caught here.
    virtual void run();

    // True at once without a thread. Otherwise waits up to `milliseconds`
    // (below 1: without limit) for the thread to end: true (and the handle
    // closed) when it ended, false when the time ran out.
    bool wait(int milliseconds);
    // A thread was started and has not ended.
    bool isRunning() const;
    // The system id of the last thread started; 0 before any.
    DWORD threadId() const { return m_threadId.load(); }

protected:
    bool stopRequested() const { return m_stop.load(); }
    // Lets a `start` that waits for the thread return.
    void signalStarted() { m_startEvent.set(); }

private:
    static DWORD threadProc(LPVOID self);
    // Closes `h` when it is still the thread's handle.
    void forgetHandle(HANDLE h);

    Closure m_closure;
    std::atomic<HANDLE> m_handle{nullptr};
    std::atomic<DWORD> m_threadId{0};
    std::atomic<bool> m_stop{false};
    Event m_startEvent{false, false, nullptr};
    std::mutex m_starting;  // any thread may start a message thread by posting
};

}  // namespace kyr
