// The objects behind Win32 HANDLE values: files, events, semaphores,
// mutexes, threads and folder searches. A handle is the object's address,
// but it is only ever used after a lookup in the live-object table, so a
// stale or foreign handle fails with ERROR_INVALID_HANDLE instead of
// touching freed memory, and an object stays alive while a call uses it even
// when another thread closes its handle meanwhile.
#pragma once

#include "platform/win/wintypes.h"

#include <atomic>

namespace platform {

enum class ObjectKind { File, Event, Semaphore, Mutex, Thread, FindFile, Timer };

class KernelObject {
public:
    explicit KernelObject(ObjectKind kind) : m_kind(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectKind kind() const { return m_kind; }
    void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Called once when the last handle to the object is closed (before the
    // last reference goes), e.g. to close a file descriptor promptly.
    virtual void onClose() {}

private:
    ObjectKind m_kind;
    std::atomic<int> m_refs{1};
};

// A counted reference obtained from a handle; empty when the handle is not
// a live object of the wanted kind.
class ObjectRef {
public:
    ObjectRef() = default;
    explicit ObjectRef(KernelObject* o) : m_obj(o) {}
    ObjectRef(const ObjectRef& o) : m_obj(o.m_obj) { if (m_obj) m_obj->addRef(); }
    ObjectRef(ObjectRef&& o) noexcept : m_obj(o.m_obj) { o.m_obj = nullptr; }
    ObjectRef& operator=(ObjectRef o) { std::swap(m_obj, o.m_obj); return *this; }
    ~ObjectRef() { if (m_obj) m_obj->release(); }
    KernelObject* get() const { return m_obj; }
    explicit operator bool() const { return m_obj != nullptr; }
    template <class T> T* as() const { return static_cast<T*>(m_obj); }

private:
    KernelObject* m_obj = nullptr;
};

// Registers a new object (which holds one reference, the handle's) and
// returns its handle.
HANDLE RegisterObject(KernelObject* obj);

// Looks a handle up; on failure sets ERROR_INVALID_HANDLE and returns empty.
ObjectRef LookupObject(HANDLE h);
ObjectRef LookupObject(HANDLE h, ObjectKind kind);

// Removes the handle from the table and drops its reference. False (with
// ERROR_INVALID_HANDLE) when the handle is not live.
bool CloseObject(HANDLE h);

}  // namespace platform

// Closes any handle made by this layer.
BOOL CloseHandle(HANDLE h);
