#include "common/thread/thread.h"

#include "platform/win/windows.h"

namespace kyr {

Thread::Thread(Closure closure) : m_closure(std::move(closure)) {}

Thread::~Thread() {
    Thread::requestStop();
    m_startEvent.set();
    wait(-1);
}

DWORD Thread::threadProc(LPVOID self) {
    static_cast<Thread*>(self)->run();
    return 0;
}

bool Thread::start(int timeoutMs) {
    // Held through the wait as well, so that a second caller goes on only
    // once the first one's thread can take work.
    std::lock_guard<std::mutex> starting(m_starting);
    if (isRunning()) return false;
    forgetHandle(m_handle.load());
    m_threadId = 0;
    m_stop = false;
    m_startEvent.reset();

    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, threadProc, this, 0, &id);
    if (!h) return false;
    m_threadId = id;
    m_handle = h;

    if (timeoutMs != 0) {
        m_startEvent.wait(timeoutMs);
        if (m_stop) return false;
    }
    return true;
}

void Thread::stop(bool force) {
    if (!m_handle.load()) return;
    requestStop();
    wait(-1);
}

void Thread::requestStop() {
    m_stop = true;
    m_startEvent.set();
}

void Thread::run() {
    m_startEvent.set();
    if (m_closure) m_closure();
}

bool Thread::wait(int milliseconds) {
    HANDLE h = m_handle.load();
    if (!h) return true;
    DWORD r = WaitForSingleObject(h, milliseconds < 1 ? INFINITE : static_cast<DWORD>(milliseconds));
    if (r == WAIT_TIMEOUT) return false;
    // Ended, or a handle that cannot be waited on (another caller closed it
    // meanwhile): either way it is of no more use.
    forgetHandle(h);
    return true;
}

bool Thread::isRunning() const {
    HANDLE h = m_handle.load();
    DWORD code = 0;
    return h && GetExitCodeThread(h, &code) && code == STILL_ACTIVE;
}

void Thread::forgetHandle(HANDLE h) {
    if (h && m_handle.compare_exchange_strong(h, nullptr)) CloseHandle(h);
}

}  // namespace kyr
