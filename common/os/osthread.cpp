/*
 * Thin wrappers over the Win32 thread, sleep, tick and last-error calls; joining ends in the same
 * close as detaching.
 */
#include "common/os/osthread.h"

#include "platform/win/windows.h"

HANDLE StartThread(ThreadRoutine routine, void* parameter, uint32_t* threadId) {
    return CreateThread(nullptr, 0, routine, parameter, 0, threadId);
}

void JoinThread(HANDLE* thread) {
    if (!*thread) return;
    WaitForSingleObject(*thread, INFINITE);
    // Closing also zeroes the caller's variable, so a second join or close through it returns at
    // once.
    CloseThreadHandle(thread);
}

void CloseThreadHandle(HANDLE* thread) {
    if (!*thread) return;
    CloseHandle(*thread);
    *thread = nullptr;
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t GetTickMs() { return GetTickCount(); }

uint32_t GetThreadID() { return GetCurrentThreadId(); }

void SetErrorCode(uint32_t code) { SetLastError(code); }

uint32_t GetErrorCode() { return GetLastError(); }
