// The shared-services library `Quillon` (libQuillon.so): worker threads,
// singleton registration and diagnostic output for the store library.
//
// Threads:
// - A periodic thread waits one period, calls the procedure, and again a
//   period after each return (fixed delay), so two calls never overlap.
// - A run-once thread calls the procedure once; the procedure usually loops
//   until its owner clears a flag and wakes it.
// - QUILLON_DestroyThread asks the thread to stop and returns once the
//   procedure has finished and will not be called again. Called from the
//   thread's own procedure it does not wait (that could never end): the
//   procedure is not called again and the thread ends when it returns.
// - QUILLON_WakeThread brings a periodic thread's next call forward: a
//   thread waiting out its period calls the procedure at once, one in a
//   call calls it again as soon as it returns. A thread that is woken
//   nowhere keeps its period; calls still never overlap. Its owner wakes it
//   when work is handed to it, so that the work does not wait a period.
// - QUILLON_RunOneThread runs the procedure once on a detached worker; the
//   procedure frees its argument.
// Thread names are given to the system cut to 15 bytes on a UTF-8 character
// boundary. A null handle means the thread could not be started.
//
// Singletons: a registry of objects by address; registering twice or
// removing an unknown object does nothing. The registry never frees them.
//
// Output: one line per call, "<time> <thread id> NORMAL|DEBUG|ABNORMAL
// <file>:<line> <text>", the text cut to 255 bytes (the callers' 256-byte
// buffers). It goes to standard error, or to the file named by the
// environment variable VELARO_QUILLON_OUTPUT or by QUILLON_SetOutputFile.
// Output is thread-safe and never holds up or stops the caller.
#pragma once

#include <cstdint>

#define QUILLON_API __attribute__((visibility("default")))

extern "C" {

typedef void (*QUILLON_THREAD_PROC)(void* arg);
typedef struct QuillonThread* QUILLON_THREAD;

// `flag` is accepted and not used (the callers always pass false).
QUILLON_API QUILLON_THREAD QUILLON_CreateThread(QUILLON_THREAD_PROC proc, void* arg, uint32_t periodMs, bool flag,
                                                const char* file, int line, const char* name);
QUILLON_API QUILLON_THREAD QUILLON_CreateRunOneThread(QUILLON_THREAD_PROC proc, void* arg, bool flag,
                                                      const char* file, int line, const char* name);
QUILLON_API bool QUILLON_RunOneThread(QUILLON_THREAD_PROC proc, void* arg, const char* file, const char* func,
                                      int line, const char* name);
QUILLON_API void QUILLON_DestroyThread(QUILLON_THREAD thread, const char* file, int line);
// Null does nothing. Not to be called on a handle being destroyed.
QUILLON_API void QUILLON_WakeThread(QUILLON_THREAD thread);

QUILLON_API void QUILLON_CreateSingleton(void* object, const char* name);
QUILLON_API void QUILLON_DestroySingleton(void* object);

QUILLON_API void QUILLON_NormalOutput(const char* text, const char* file, uint32_t line);
QUILLON_API void QUILLON_DebugOutput(const char* text, const char* file, uint32_t line);
QUILLON_API void QUILLON_AbnormalOutput(const char* text, const char* file, uint32_t line);

// Sends the output to a file (appended to, created when missing); null or
// "" sends it back to standard error. False when the file cannot be opened;
// the output then stays where it was.
QUILLON_API bool QUILLON_SetOutputFile(const char* path);

}  // extern "C"
