// Events, semaphores and mutexes on the waitable-object core, with objects
// shared by name inside the process.
#include "platform/win/sync.h"

#include "platform/win/lasterror.h"
#include "platform/win/waitable.h"
#include "platform/win/widetext.h"

#include <functional>
#include <map>
#include <string>

namespace platform {
namespace {

class EventState : public WaitState {
public:
    EventState(bool manual, bool set) : manual(manual), set(set) {}
    bool signalledFor(DWORD) const override { return set; }
    void acquire(DWORD) override {
        if (!manual) set = false;
    }
    const bool manual;
    bool set;
};

class SemaphoreState : public WaitState {
public:
    SemaphoreState(LONG count, LONG maximum) : count(count), maximum(maximum) {}
    bool signalledFor(DWORD) const override { return count > 0; }
    void acquire(DWORD) override { --count; }
    LONG count;
    const LONG maximum;
};

class MutexState : public WaitState {
public:
    explicit MutexState(DWORD owner) : owner(owner), depth(owner ? 1 : 0) {}
    bool signalledFor(DWORD tid) const override { return owner == 0 || owner == tid; }
    void acquire(DWORD tid) override {
        owner = tid;
        ++depth;
    }
    DWORD owner;
    uint32_t depth;  // how often the owner holds it
};

// Named objects: the name maps to the shared state while any handle to it
// is open. Names of all kinds share one space, as on Windows.
struct NamedEntry {
    ObjectKind kind;
    std::weak_ptr<WaitState> state;
};

std::mutex& namesLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, NamedEntry>& names() {
    static auto* n = new std::map<std::string, NamedEntry>;
    return *n;
}

// Creates the object, or opens the existing one of that name (last error
// ERROR_ALREADY_EXISTS; the creation arguments are then ignored).
HANDLE createObject(ObjectKind kind, const char* name, const std::function<WaitState*()>& make) {
    std::shared_ptr<WaitState> state;
    DWORD error = ERROR_SUCCESS;
    if (name && *name) {
        std::string key(name);
        std::lock_guard<std::mutex> g(namesLock());
        auto it = names().find(key);
        if (it != names().end()) state = it->second.state.lock();
        if (state) {
            if (it->second.kind != kind) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            error = ERROR_ALREADY_EXISTS;
        } else {
            // The deleter forgets the name once the last handle is gone,
            // unless the name was taken again meanwhile.
            state = std::shared_ptr<WaitState>(make(), [key](WaitState* s) {
                {
                    std::lock_guard<std::mutex> g(namesLock());
                    auto found = names().find(key);
                    if (found != names().end() && found->second.state.expired()) names().erase(found);
                }
                delete s;
            });
            names()[key] = NamedEntry{kind, state};
        }
    } else {
        state.reset(make());
    }
    HANDLE h = RegisterObject(new WaitableObject(kind, std::move(state)));
    SetLastError(error);
    return h;
}

// Runs `change` on the state behind `h` under the wait lock, then hands the
// object to waiters. False (last error set) when `h` is not of that kind or
// `change` refuses.
template <class State, class Change>
BOOL changeState(HANDLE h, ObjectKind kind, Change change) {
    ObjectRef r = LookupObject(h, kind);
    auto* s = StateOf<State>(r);
    if (!s) return FALSE;
    std::lock_guard<std::mutex> g(WaitLock());
    DWORD error = change(*s);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    WakeWaiters(s);
    return TRUE;
}

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return createObject(ObjectKind::Event, name,
                        [&] { return new EventState(manualReset != FALSE, initialState != FALSE); });
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return CreateEventA(sa, manualReset, initialState, name ? WideToUtf8(name).c_str() : nullptr);
}

BOOL SetEvent(HANDLE h) {
    return changeState<EventState>(h, ObjectKind::Event, [](EventState& e) {
        e.set = true;
        return ERROR_SUCCESS;
    });
}

BOOL ResetEvent(HANDLE h) {
    return changeState<EventState>(h, ObjectKind::Event, [](EventState& e) {
        e.set = false;
        return ERROR_SUCCESS;
    });
}

BOOL PulseEvent(HANDLE h) {
    ObjectRef r = LookupObject(h, ObjectKind::Event);
    auto* e = StateOf<EventState>(r);
    if (!e) return FALSE;
    std::lock_guard<std::mutex> g(WaitLock());
    // Signalled only while the current waiters are handed the event; an
    // automatic event is taken by the first wait it satisfies.
    e->set = true;
    WakeWaiters(e);
    e->set = false;
    return TRUE;
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createObject(ObjectKind::Semaphore, name,
                        [&] { return new SemaphoreState(initialCount, maximumCount); });
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* sa, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    return CreateSemaphoreA(sa, initialCount, maximumCount, name ? WideToUtf8(name).c_str() : nullptr);
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return changeState<SemaphoreState>(h, ObjectKind::Semaphore, [&](SemaphoreState& s) {
        // A release past the maximum changes nothing.
        if (releaseCount > s.maximum - s.count) return ERROR_TOO_MANY_POSTS;
        if (previousCount) *previousCount = s.count;
        s.count += releaseCount;
        return ERROR_SUCCESS;
    });
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
    DWORD owner = initialOwner ? GetCurrentThreadId() : 0;
    return createObject(ObjectKind::Mutex, name, [&] { return new MutexState(owner); });
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCWSTR name) {
    return CreateMutexA(sa, initialOwner, name ? WideToUtf8(name).c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE h) {
    DWORD tid = GetCurrentThreadId();
    return changeState<MutexState>(h, ObjectKind::Mutex, [&](MutexState& m) {
        if (m.owner != tid) return ERROR_NOT_OWNER;
        if (--m.depth == 0) m.owner = 0;
        return ERROR_SUCCESS;
    });
}
