// The shell's "open" of a script: the Windows program's helper script
// ("restart.bat") becomes a shell script beside the program ("restart.sh"),
// run by /bin/sh in its own session, detached from the player.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// Runs `file` (relative to `directory`) with /bin/sh in `directory`, its
// standard streams on /dev/null, detached: the player neither waits for it
// nor keeps it as a child. As on Windows the result is above 32 when the
// script was started, else an error code (2 for a missing file, 31 when it
// could not be started). `owner`, `parameters` and `show` are not used;
// `verb` must be null or "open".
intptr_t ShellExecuteA(void* owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
