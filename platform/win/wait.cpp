#include "platform/win/lasterror.h"
#include "platform/win/sync.h"
#include "platform/win/waitable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace platform {

// One thread blocked in WaitForMultipleObjects; lives on that thread's stack
// and is registered on every object it waits for.
struct Waiter {
    std::condition_variable wake;
    DWORD tid = 0;
    bool waitAll = false;
    std::vector<WaitState*> states;  // in the caller's order
    bool done = false;
    DWORD result = WAIT_FAILED;
};

namespace {

// With WaitLock() held: takes the objects when the wait can be satisfied now.
bool trySatisfy(Waiter& w) {
    if (w.waitAll) {
        for (WaitState* s : w.states)
            if (!s->signalledFor(w.tid)) return false;
        for (WaitState* s : w.states) s->acquire(w.tid);
        w.result = WAIT_OBJECT_0;
        return true;
    }
    for (size_t i = 0; i < w.states.size(); ++i) {
        if (w.states[i]->signalledFor(w.tid)) {
            w.states[i]->acquire(w.tid);
            w.result = WAIT_OBJECT_0 + static_cast<DWORD>(i);
            return true;
        }
    }
    return false;
}

void attach(Waiter& w) {
    for (WaitState* s : w.states)
        if (std::find(s->waiters.begin(), s->waiters.end(), &w) == s->waiters.end()) s->waiters.push_back(&w);
}

void detach(Waiter& w) {
    for (WaitState* s : w.states) {
        auto it = std::find(s->waiters.begin(), s->waiters.end(), &w);
        if (it != s->waiters.end()) s->waiters.erase(it);
    }
}

bool hasDuplicates(std::vector<WaitState*> states) {
    std::sort(states.begin(), states.end());
    return std::adjacent_find(states.begin(), states.end()) != states.end();
}

}  // namespace

std::mutex& WaitLock() {
    static std::mutex* m = new std::mutex;  // outlives static destruction and detached threads
    return *m;
}

void WakeWaiters(WaitState* s) {
    for (Waiter* w : s->waiters) {
        if (w->done || !trySatisfy(*w)) continue;
        w->done = true;
        // Under the lock: a waiter that timed out meanwhile cannot have left
        // (and taken its condition variable with it) before we are done.
        w->wake.notify_one();
    }
}

DWORD WaitingThreads(HANDLE h) {
    ObjectRef r = LookupObject(h);
    auto* wo = dynamic_cast<WaitableObject*>(r.get());
    if (!wo) return 0;
    std::lock_guard<std::mutex> g(WaitLock());
    DWORD n = 0;
    for (Waiter* w : wo->state()->waiters) n += w->done ? 0 : 1;
    return n;
}

}  // namespace platform

using namespace platform;

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The references keep every object alive for the whole wait, also when
    // another thread closes its handle meanwhile.
    std::vector<ObjectRef> refs;
    refs.reserve(count);
    Waiter w;
    w.tid = GetCurrentThreadId();
    w.waitAll = waitAll != FALSE;
    for (DWORD i = 0; i < count; ++i) {
        ObjectRef r = LookupObject(handles[i]);
        auto* wo = dynamic_cast<WaitableObject*>(r.get());
        if (!wo) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        w.states.push_back(wo->state());
        refs.push_back(std::move(r));
    }
    // One object twice in a wait-all would be taken twice.
    if (w.waitAll && hasDuplicates(w.states)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }

    std::unique_lock<std::mutex> lock(WaitLock());
    if (trySatisfy(w)) return w.result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    attach(w);
    if (milliseconds == INFINITE) {
        while (!w.done) w.wake.wait(lock);
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!w.done && w.wake.wait_until(lock, deadline) != std::cv_status::timeout) {
        }
    }
    detach(w);
    return w.done ? w.result : WAIT_TIMEOUT;
}
