// The crash-dump writer: when the program dies of a fault that nothing
// handles (a fatal signal here), a crash report is written to
// "<name>.<pid>.<yyyymmddhhmmss>.<ms>.dmp" in the dump folder, from the local
// time of the crash. On Linux the report is text (see
// platform/crash/crashreport.h), since minidumps do not exist here.
#pragma once

#include "platform/crash/exceptions.h"

namespace kyr {

// Keeps the name (null or empty: the executable's file name up to its first
// '.') and the folder (null or empty: the executable's folder) and installs
// the filter. A folder text may name environment variables
// ("%LOCALAPPDATA%\KYR\VelaroDump\"): it is expanded and the folder created
// now, so the report has a place to go. Returns true.
bool installCrashDump(const wchar_t* name, const wchar_t* folder);

// The installed filter: under a debugger it writes nothing and lets the
// debugger have the fault; otherwise writeCrashDump.
LONG crashDumpFilter(EXCEPTION_POINTERS* info);

// Writes the report for the fault (null: a report of the calling thread)
// and answers EXCEPTION_EXECUTE_HANDLER, so the process ends; when no
// report could be written it answers EXCEPTION_CONTINUE_SEARCH and the fault
// takes its default course (a core dump where enabled). Async-signal-safe.
LONG writeCrashDump(EXCEPTION_POINTERS* info);

}  // namespace kyr
