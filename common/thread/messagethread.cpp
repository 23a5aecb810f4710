#include "common/thread/messagethread.h"

#include "platform/win/windows.h"

#include <memory>
#include <new>

namespace kyr {
namespace {

void discardClosure(WPARAM, LPARAM lParam) { delete reinterpret_cast<Closure*>(lParam); }

}  // namespace

MessageThread::MessageThread() : Thread(Closure()) {}

MessageThread::~MessageThread() {
    // The loop reads the handler map: the thread must be gone before the
    // map is. (A named call: from a destructor a virtual call reaches only
    // this class's version anyway.)
    MessageThread::requestStop();
    wait(-1);
}

bool MessageThread::post(const Closure& closure, bool autoStart) {
    std::unique_ptr<Closure> copy(new (std::nothrow) Closure);
    if (!copy) return false;
    try {
        *copy = closure;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (autoStart && !isRunning()) start(500);
    if (!isRunning()) return false;
    if (!platform::PostOwnedThreadMessage(threadId(), kClosureMessage, 0, reinterpret_cast<LPARAM>(copy.get()),
                                          discardClosure))
        return false;
    copy.release();  // the queue owns it now
    return true;
}

bool MessageThread::postMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return isRunning() && PostThreadMessageA(threadId(), message, wParam, lParam);
}

void MessageThread::registerHandler(UINT message, const Handler& handler) { m_handlers.insert(message, handler); }

void MessageThread::unregisterHandler(UINT message) { m_handlers.erase(message); }

void MessageThread::requestStop() {
    Thread::requestStop();
    if (isRunning()) postMessage(WM_QUIT, 0, 0);
}

void MessageThread::run() {
    MSG msg;
    // Makes the queue exist before `start` learns that the thread runs, so
    // that posting right after a waiting start succeeds.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    signalStarted();
    // The flag is looked at before each wait too: a stop asked for before
    // the queue existed posted no WM_QUIT.
    while (!stopRequested()) {
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) break;
        std::unique_ptr<Closure> closure(
            msg.message == kClosureMessage ? reinterpret_cast<Closure*>(msg.lParam) : nullptr);
        if (stopRequested()) break;
        dispatch(msg, closure.get());
    }
}

void MessageThread::dispatch(const MSG& msg, const Closure* closure) {
    try {
        if (msg.message == kClosureMessage) {
            if (closure && *closure) (*closure)();
            return;
        }
        Handler handler;
        if (m_handlers.find(msg.message, &handler) && handler) handler(msg.wParam, msg.lParam);
    } catch (...) {
    }
}

}  // namespace kyr
