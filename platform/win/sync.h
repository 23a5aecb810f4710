// Win32 synchronisation and thread calls on POSIX threads and condition
// variables: events (manual and automatic reset), semaphores, mutexes,
// waits on one or many objects with time-outs, threads with handles that
// are signalled when the thread ends, sleeping and ticks.
#pragma once

#include "platform/win/kernelobject.h"
#include "platform/win/wintypes.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);

// CreateThread flag; not supported here (the call fails with
// ERROR_INVALID_PARAMETER): every thread starts at once.
constexpr DWORD CREATE_SUSPENDED = 0x00000004;

struct SECURITY_ATTRIBUTES;

// A critical section: re-entrant for the thread that holds it.
struct CRITICAL_SECTION {
    void* impl = nullptr;
};

HANDLE CreateEventW(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
// Wakes the threads waiting at this moment (all of them for a manual-reset
// event, one for an automatic one) and leaves the event not signalled.
BOOL PulseEvent(HANDLE h);

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* sa, LONG initialCount, LONG maximumCount, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount);

// Named mutexes are shared by name within this process (ERROR_ALREADY_EXISTS
// when the name was taken); there are no cross-process named objects here.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE h);

// Wait results: WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED with the
// last error (ERROR_INVALID_HANDLE for a handle that is not a live event,
// semaphore, mutex or thread; ERROR_INVALID_PARAMETER for no or more than
// MAXIMUM_WAIT_OBJECTS handles, or one object twice in a wait-all). A
// satisfied wait takes the object: an automatic event is reset, a semaphore
// count used, a mutex owned; a wait-all takes all its objects at once or none.
// Mutexes are never reported abandoned.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD creationFlags, LPDWORD threadId);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode);
// The kernel's thread id; never 0.
DWORD GetCurrentThreadId();

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
// Enters without waiting when the section is free or already held by the caller.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

LONG InterlockedIncrement(volatile LONG* v);
LONG InterlockedDecrement(volatile LONG* v);
LONG InterlockedExchange(volatile LONG* v, LONG value);
LONG InterlockedExchangeAdd(volatile LONG* v, LONG value);

// 0 gives up the rest of the time slice.
void Sleep(DWORD milliseconds);
// Milliseconds since the system started (counting suspend), wrapping at 2^32.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Milliseconds of a clock that only runs forward (not the wall clock a
// user may set back or that may stand), from an unspecified start: for
// paces.
ULONGLONG GetMonotonicMilliseconds();
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
