// The Win32 "last error": one value per thread, set by every stand-in call
// that fails, from the errno the Linux call left behind.
#pragma once

#include "platform/win/wintypes.h"

void SetLastError(DWORD code);
DWORD GetLastError();

namespace platform {

// What an operation on a path or a device failed on, which decides codes that
// errno alone cannot tell (a missing parent folder, an existing folder).
enum class ErrnoContext { Generic, File, Folder };

// Maps an errno value to the Win32 code the system's callers classify.
// ENOENT is 2 (3 when the parent folder is missing, judged from `path`),
// EEXIST 80 for files and 183 for folders, ENOSPC 112, EIO 1117.
DWORD Win32ErrorFromErrno(int err, ErrnoContext ctx = ErrnoContext::Generic, const char* path = nullptr);

// Stores the mapped code as the last error and returns it. For an I/O error
// on a device that has gone (a card reader pulled out) the code is 55, never
// a read or write fault: callers mark blocks bad on the latter.
DWORD SetLastErrorFromErrno(int err, ErrnoContext ctx = ErrnoContext::Generic, const char* path = nullptr,
                            const char* devicePath = nullptr);

}  // namespace platform
