/*
 * Keeps one set of live object addresses, guarded by a mutex, that decides whether a handle is
 * valid. RegisterObject adds an address, LookupObject hands out counted references to it, and
 * CloseObject removes it and drops the handle's own reference.
 */
#include "platform/win/kernelobject.h"

#include "platform/win/lasterror.h"

#include <mutex>
#include <unordered_set>

namespace platform {
namespace {
std::mutex& tableLock() {
    static std::mutex* m = new std::mutex;  // outlives static destruction
    return *m;
}
std::unordered_set<KernelObject*>& table() {
    static auto* t = new std::unordered_set<KernelObject*>;
    return *t;
}
}  // namespace

HANDLE RegisterObject(KernelObject* obj) {
    std::lock_guard<std::mutex> g(tableLock());
    table().insert(obj);
    return static_cast<HANDLE>(obj);
}

ObjectRef LookupObject(HANDLE h) {
    auto* p = static_cast<KernelObject*>(h);
    {
        std::lock_guard<std::mutex> g(tableLock());
        auto it = table().find(p);
        if (it != table().end()) {
            // Counted while the lock is held; otherwise another thread could close the handle and
            // free the object first.
            p->addRef();
            return ObjectRef(p);
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return ObjectRef();
}

ObjectRef LookupObject(HANDLE h, ObjectKind kind) {
    ObjectRef r = LookupObject(h);
    if (r && r.get()->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ObjectRef();
    }
    return r;
}

bool CloseObject(HANDLE h) {
    auto* p = static_cast<KernelObject*>(h);
    {
        std::lock_guard<std::mutex> g(tableLock());
        // When two threads close the same handle, only one erase succeeds, so onClose and release
        // run once.
        if (table().erase(p) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    p->onClose();
    p->release();
    return true;
}

}  // namespace platform

BOOL CloseHandle(HANDLE h) { return platform::CloseObject(h) ? TRUE : FALSE; }
