// Threads with Win32 handles: the handle is signalled when the thread's
// routine returns, and holds its exit code. The thread keeps its own share of
// the state, so closing the handle early neither stops the thread nor frees
// anything it still touches.
#include "platform/win/lasterror.h"
#include "platform/win/messages.h"
#include "platform/win/sync.h"
#include "platform/win/waitable.h"

#include <cerrno>
#include <condition_variable>
#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

class ThreadState : public WaitState {
public:
    bool signalledFor(DWORD) const override { return ended; }
    DWORD tid = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    std::condition_variable idKnown;  // the new thread has stored its id
};

struct ThreadStart {
    std::shared_ptr<WaitState> keep;
    ThreadState* state;
    LPTHREAD_START_ROUTINE routine;
    LPVOID param;
};

void* threadMain(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    ThreadState* s = start->state;
    // Before the creator learns the id: posts may follow at once.
    MakeThreadMessageQueue();
    {
        std::lock_guard<std::mutex> g(WaitLock());
        s->tid = GetCurrentThreadId();
        s->idKnown.notify_all();
    }
    DWORD code = start->routine(start->param);
    // The thread's message queue ends with it, before its handle is
    // signalled: whoever waited for the thread finds what it had queued freed.
    EndThreadMessageQueue();
    std::lock_guard<std::mutex> g(WaitLock());
    s->exitCode = code;
    s->ended = true;
    WakeWaiters(s);
    return nullptr;
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD GetCurrentThreadId() {
    // Kernel thread ids are never 0, which callers use for "no thread".
    static thread_local DWORD t_id = static_cast<DWORD>(::gettid());
    return t_id;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE routine, LPVOID param,
                    DWORD creationFlags, LPDWORD threadId) {
    // Threads here always start at once: nothing can resume a suspended one.
    if (!routine || (creationFlags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    auto* start = new ThreadStart{state, state.get(), routine, param};

    // The stack size asked for is not applied: the system default is larger
    // than any the callers name.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(err));
        return nullptr;
    }

    DWORD tid;
    {
        std::unique_lock<std::mutex> lock(WaitLock());
        state->idKnown.wait(lock, [&] { return state->tid != 0; });
        tid = state->tid;
    }
    if (threadId) *threadId = tid;
    return RegisterObject(new WaitableObject(ObjectKind::Thread, std::move(state)));
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode) {
    ObjectRef r = LookupObject(h, ObjectKind::Thread);
    auto* s = StateOf<ThreadState>(r);
    if (!s) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(WaitLock());
    *exitCode = s->exitCode;
    return TRUE;
}
