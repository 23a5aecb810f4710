// Helpers for tests of blocking calls: act only once a thread really waits,
// so that no test depends on how fast the machine is.
#pragma once

#include "platform/win/waitable.h"
#include "platform/win/windows.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace testsupport {

// Closes a handle at the end of a test.
struct Handle {
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator HANDLE() const { return h; }
    HANDLE h;
};

// Returns once `n` threads are blocked in a wait on `h`. Gives up (as a
// failure, not a hang) when they never get there.
inline void WaitUntilBlocked(HANDLE h, DWORD n) {
    for (int i = 0; platform::WaitingThreads(h) < n; ++i) {
        if (i == 60000) {
            ADD_FAILURE() << "the waiters never blocked";
            return;
        }
        Sleep(1);
    }
}

// A thread that runs one wait and keeps its result.
class WaitingThread {
public:
    explicit WaitingThread(std::function<DWORD()> wait) : m_thread([this, wait] { m_result = wait(); }) {}
    ~WaitingThread() {
        if (m_thread.joinable()) m_thread.join();
    }
    DWORD Result() {
        m_thread.join();
        return m_result;
    }

private:
    DWORD m_result = 0xDEADu;
    std::thread m_thread;
};

}  // namespace testsupport
