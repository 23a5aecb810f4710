// Win32 synchronisation and thread calls on std::thread and condition
// variables: events (manual and automatic reset), semaphores, mutexes,
// waits on one or many objects with time-outs, threads with handles that
// are signalled when the thread ends, sleeping and ticks.
#pragma once

#include "platform/win/kernelobject.h"
#include "platform/win/wintypes.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);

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

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD creationFlags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode);
DWORD GetCurrentThreadId();

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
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
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
