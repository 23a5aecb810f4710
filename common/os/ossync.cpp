/*
 * Creates one system handle per object in the constructor, works on it in the methods and closes
 * it in the destructor. The base class only stores the handle, and WaitForSyncObjects collects the
 * handles of several objects for one system wait. The objects must therefore outlive any wait on
 * them.
 */
#include "common/os/ossync.h"

#include "platform/win/windows.h"

#include <vector>

CSyncEvent::CSyncEvent(bool manualReset)
    : CSyncObject(CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {}

CSyncEvent::~CSyncEvent() { CloseHandle(m_handle); }

bool CSyncEvent::Set() { return SetEvent(m_handle) != FALSE; }

bool CSyncEvent::Reset() { return ResetEvent(m_handle) != FALSE; }

uint32_t CSyncEvent::Wait(uint32_t milliseconds) { return WaitForSingleObject(m_handle, milliseconds); }

CSyncSemaphore::CSyncSemaphore(int32_t initialCount, int32_t maximumCount)
    : CSyncObject(CreateSemaphoreW(nullptr, initialCount, maximumCount, nullptr)) {}

CSyncSemaphore::~CSyncSemaphore() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
}

bool CSyncSemaphore::Wait(uint32_t milliseconds) {
    if (m_handle == INVALID_HANDLE_VALUE) return false;
    // A timeout and a failed wait both give false and are not told apart.
    return WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0;
}

bool CSyncSemaphore::ReleaseCount(int32_t count, int32_t* previousCount) {
    if (m_handle == INVALID_HANDLE_VALUE) return false;
    // With a maximum of 3 and a count of 2, releasing 2 fails and the count stays 2.
    return ReleaseSemaphore(m_handle, count, previousCount) != FALSE;
}

bool CSyncSemaphore::Release() { return ReleaseCount(1, nullptr); }

// FALSE leaves a new mutex unowned, so the creating thread must still call Lock.
CSyncMutex::CSyncMutex(const char* name) : CSyncObject(CreateMutexA(nullptr, FALSE, name)) {}

CSyncMutex::~CSyncMutex() { CloseHandle(m_handle); }

uint32_t CSyncMutex::Lock() { return WaitForSingleObject(m_handle, INFINITE); }

bool CSyncMutex::Unlock() { return ReleaseMutex(m_handle) != FALSE; }

uint32_t WaitForSyncObjects(int32_t count, CSyncObject** objects, bool waitAll, uint32_t milliseconds) {
    // Refused before anything is allocated: a negative or huge count must not
    // become the size of the handle array.
    if (count <= 0 || count > static_cast<int32_t>(MAXIMUM_WAIT_OBJECTS) || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<HANDLE> handles(static_cast<size_t>(count));
    // Kept in the order given, so the index in the wait result is also the index in objects. No
    // entry may be null, since each is dereferenced here.
    for (int32_t i = 0; i < count; ++i) handles[i] = objects[i]->Handle();
    return WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), waitAll ? TRUE : FALSE, milliseconds);
}
