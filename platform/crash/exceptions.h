// The Windows unhandled-exception filter on POSIX signals.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) stands for an
// exception that nothing handled. The installed filter is called from the
// signal handler with a description of it; everything the filter does must
// therefore be async-signal-safe (no heap, no locks, no stdio): it may use
// the functions of platform/crash and plain system calls.
//
// The filter's answer decides what happens next:
//   EXCEPTION_EXECUTE_HANDLER (1) and EXCEPTION_CONTINUE_SEARCH (0): the
//   process ends by the same signal, with its default action (so a debugger
//   or the shell sees the real cause);
//   EXCEPTION_CONTINUE_EXECUTION (-1): the handler returns and the failing
//   instruction runs again.
// A second fatal signal in the thread that is already handling one ends the
// process at once; other threads that crash meanwhile wait for the first to
// finish, which ends the process.
//
// The handler runs on an alternate signal stack in the thread that installed
// the filter (so a stack overflow there is still reported); other threads
// run it on their own stacks.
#pragma once

#include "platform/win/wintypes.h"

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015u;

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;  // the instruction that failed, when known
    DWORD NumberParameters;
    // For an access violation: [0] 0 read / 1 write (0 when not known),
    // [1] the address that could not be reached.
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// What the processor state stands for here: the signal and the kernel's
// machine context (a ucontext_t, for the report writer).
struct CONTEXT {
    int Signal;
    int SignalCode;
    void* FaultAddress;
    void* MachineContext;
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
};

typedef LONG (*LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* exceptionInfo);

// Installs the filter (null: none; the signals then take their default
// action) and returns the one before it.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// True while a debugger (any tracer) is attached to the process.
// Async-signal-safe.
BOOL IsDebuggerPresent();

// Async-signal-safe.
DWORD GetCurrentProcessId();
