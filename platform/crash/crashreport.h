// What stands in for DbgHelp's minidumps: a text crash report, written from
// the signal handler (see exceptions.h), for a developer to read beside the
// program's binaries:
//   the signal with its code, the exception code and address it stands for,
//   the faulting instruction, process and thread, the time,
//   the backtrace of the crashing thread (with symbols where the dynamic
//   symbol table has them; addr2line resolves the rest with the map below),
//   the process's memory map (/proc/self/maps).
// Everything here is async-signal-safe.
#pragma once

#include "platform/crash/exceptions.h"
#include "platform/win/wintypes.h"

namespace platform {
namespace crash {

// Creates (or replaces) the file and writes the report; `info` may be null
// (a report of the calling thread without exception). False when the file
// cannot be created.
bool WriteCrashReport(const char* path, const EXCEPTION_POINTERS* info);

// The local time without the time-zone database (which takes locks): the
// clock plus the zone offset measured by PrepareLocalTime, which
// SetUnhandledExceptionFilter calls.
void PrepareLocalTime();
void LocalTimeNow(SYSTEMTIME* out);

}  // namespace crash
}  // namespace platform
