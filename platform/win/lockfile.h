// What stands in for a named mutex that other processes see (the Windows
// program's single-instance mutex): an exclusive lock on a file named after
// it, in the user's runtime folder ($XDG_RUNTIME_DIR, else a private
// /tmp/kyr-<uid>). The kernel drops the lock when its holder ends, so no
// stale lock survives a crash.
#pragma once

#include "platform/win/wintypes.h"

// A handle (closed with CloseHandle) and ERROR_SUCCESS when this handle got
// the lock; a handle and ERROR_ALREADY_EXISTS when another handle, in this
// or another process, holds it already; null with the last error when the
// file cannot be made. Characters that cannot be in a file name ('/', '\')
// become '_'. The descriptor is not passed on to child processes.
HANDLE CreateLockFileMutex(LPCSTR name);
