// Threads, sleeping, the tick count and the last error of the portable OS
// layer. A thread handle variable holds 0 (no thread) or the handle of a
// thread that was started and not yet joined or closed.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// A thread's routine: takes the parameter given at the start, returns the
// thread's exit code.
using ThreadRoutine = uint32_t (*)(void*);

// Starts `routine` at once on a new thread; stores its id when `threadId` is
// not null. The handle, or 0 when the thread could not be made.
HANDLE StartThread(ThreadRoutine routine, void* parameter, uint32_t* threadId);
// When *thread is not 0: waits for the thread to end, closes the handle and
// sets *thread to 0.
void JoinThread(HANDLE* thread);
// When *thread is not 0: closes the handle without waiting (the thread runs
// on) and sets *thread to 0.
void CloseThreadHandle(HANDLE* thread);

// 0 gives up the rest of the time slice.
void SleepMs(uint32_t milliseconds);
// Milliseconds since the system started, wrapping at 2^32: compare ticks
// only by unsigned difference.
uint32_t GetTickMs();
// The calling thread's id; never 0.
uint32_t GetThreadID();
// The calling thread's last error.
void SetErrorCode(uint32_t code);
uint32_t GetErrorCode();
