// A thread that runs the closures posted to it one after the other, in
// posting order, through its message queue, and hands other messages to the
// handlers registered for their numbers.
//
// A posted closure travels as message kClosureMessage whose second
// parameter points to a heap copy. The copy is owned by the queue until the
// thread takes it and by the thread afterwards: closures still queued when
// the thread ends are not run, but freed when the queue ends with the thread.
// kClosureMessage is reserved for `post`; `postMessage` must not send it.
#pragma once

#include "common/thread/lockedmap.h"
#include "common/thread/thread.h"
#include "platform/win/messages.h"

#include <functional>

namespace kyr {

class MessageThread : public Thread {
public:
    using Handler = std::function<void(WPARAM, LPARAM)>;
    static constexpr UINT kClosureMessage = WM_USER + 1;

    MessageThread();
    // Asks the thread to stop and waits for it before the handlers go.
    ~MessageThread() override;

    // Posts a copy of the closure. With autoStart a thread that is not
    // running is started first (waiting up to 500 ms for it). False when the
    // thread does not run or the copy cannot be posted; nothing is kept then.
    bool post(const Closure& closure, bool autoStart);
    // Posts a message to the running thread; false when it does not run.
    bool postMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Adds the handler of a message number; a number that has one keeps it.
    // Handlers are called on the thread, on a copy taken from the map.
    void registerHandler(UINT message, const Handler& handler);
    void unregisterHandler(UINT message);

    // Also ends the message loop (posts WM_QUIT).
    void requestStop() override;
    // The message loop. Exceptions thrown by closures and handlers are
    // swallowed and the loop goes on.
    void run() override;

private:
    void dispatch(const MSG& msg, const Closure* closure);

    LockedMap<UINT, Handler> m_handlers{true};
};

}  // namespace kyr
