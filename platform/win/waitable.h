// The waitable-object core behind events, semaphores, mutexes and thread
// handles. Every object's state and every list of blocked waiters is guarded
// by one process-wide lock. A waiter registers itself on each object it waits
// for and sleeps on its own condition variable; whoever makes an object
// signalled hands it to the registered waiters, oldest first, and takes for
// them what their wait takes (an automatic event's signal, a semaphore count,
// a mutex), all objects of a wait-all at once. Handing over under the lock is
// what makes wait-all atomic and lets PulseEvent wake exactly the threads that
// wait at that moment.
#pragma once

#include "platform/win/kernelobject.h"
#include "platform/win/wintypes.h"

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct Waiter;

// The state of one waitable object. Several handles may share it (objects
// opened again by name), and a running thread keeps its own state alive after
// its handle is closed. Everything here is read and written under WaitLock().
class WaitState {
public:
    WaitState() = default;
    virtual ~WaitState() = default;
    WaitState(const WaitState&) = delete;
    WaitState& operator=(const WaitState&) = delete;

    // Whether a wait by thread `tid` would be satisfied now (a mutex is for
    // the thread that owns it).
    virtual bool signalledFor(DWORD tid) const = 0;
    // Takes what a satisfied wait takes; nothing for manual events and threads.
    virtual void acquire(DWORD tid) {}

    // The threads blocked on this object, in the order they came.
    std::vector<Waiter*> waiters;
};

// The one lock over all wait states and waiter lists.
std::mutex& WaitLock();

// With WaitLock() held, after `s` may have become signalled: satisfies the
// waits on it that can be satisfied now, oldest first, and wakes them.
void WakeWaiters(WaitState* s);

// A handle to a waitable object.
class WaitableObject : public KernelObject {
public:
    WaitableObject(ObjectKind kind, std::shared_ptr<WaitState> state)
        : KernelObject(kind), m_state(std::move(state)) {}
    WaitState* state() const { return m_state.get(); }
    const std::shared_ptr<WaitState>& sharedState() const { return m_state; }

private:
    std::shared_ptr<WaitState> m_state;
};

// The state behind `h` when it is a live handle of that kind (else empty,
// with ERROR_INVALID_HANDLE). The reference keeps the object alive.
template <class State>
State* StateOf(const ObjectRef& r) {
    return r ? static_cast<State*>(r.as<WaitableObject>()->state()) : nullptr;
}

// How many threads are blocked in a wait on `h` right now: lets tests act
// only once a waiter is really waiting.
DWORD WaitingThreads(HANDLE h);

}  // namespace platform
