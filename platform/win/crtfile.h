// The C runtime's wide-path file opening. Paths are UTF-8 on this system, so
// the wide path is encoded to UTF-8 and opened with fopen.
#pragma once

#include <cstdio>

// Null for a null path or mode, or when the file cannot be opened (errno and
// the last error tell why).
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
