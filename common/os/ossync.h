// The event, semaphore and mutex objects of the portable OS layer, and the
// wait on several of them at once. Each object owns one system handle,
// created with it and closed with it.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// What the layer's waitable objects have in common: their system handle,
// which WaitForSyncObjects hands to the system.
class CSyncObject {
public:
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;

    HANDLE Handle() const { return m_handle; }

protected:
    explicit CSyncObject(HANDLE handle) : m_handle(handle) {}
    ~CSyncObject() = default;

    HANDLE m_handle;
};

// An unnamed event, not signalled at first; an automatic one is reset by the
// wait it satisfies.
class CSyncEvent : public CSyncObject {
public:
    explicit CSyncEvent(bool manualReset);
    ~CSyncEvent();

    bool Set();
    bool Reset();
    // The system's wait result: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    uint32_t Wait(uint32_t milliseconds);
};

// An unnamed counting semaphore. A handle of -1 stands for no semaphore: its
// operations then fail without asking the system. A failed creation leaves
// the handle 0, whose operations fail in the system.
class CSyncSemaphore : public CSyncObject {
public:
    CSyncSemaphore(int32_t initialCount, int32_t maximumCount);
    ~CSyncSemaphore();

    // True only when a count was taken within the time.
    bool Wait(uint32_t milliseconds);
    // Adds `count`; fails (adding nothing) past the maximum. `previousCount`
    // may be null.
    bool ReleaseCount(int32_t count, int32_t* previousCount);
    bool Release();
};

// A mutex, not owned at first; the owning thread may lock it again and
// unlocks it as often. Mutexes of the same name share one lock in this
// process.
class CSyncMutex : public CSyncObject {
public:
    explicit CSyncMutex(const char* name);
    ~CSyncMutex();

    // Waits without limit; the system's wait result.
    uint32_t Lock();
    bool Unlock();
};

// Waits for any or all of `count` objects (events, semaphores and mutexes
// mixed). WAIT_OBJECT_0 + i names the object at index i of a wait for any;
// WAIT_TIMEOUT; WAIT_FAILED for a bad handle or a count outside 1..64.
uint32_t WaitForSyncObjects(int32_t count, CSyncObject** objects, bool waitAll, uint32_t milliseconds);
