// The Win32 profile (ini file) functions, with the Windows rules callers rely
// on:
//  - section and key names match without regard to ASCII letter case; the
//    first matching section and the first matching key in it win;
//  - a value is the text after '=' with blanks trimmed and one pair of
//    matching surrounding quotes removed; lines starting with ';' are
//    comments;
//  - a missing file, section or key gives the default (trailing blanks cut);
//  - a null key lists the section's keys, a null section lists the sections,
//    each name ended by a NUL and the list by a second NUL;
//  - the result is the number of characters copied, cut to fit the buffer.
// Writing creates the file (not its folder), replaces the first matching key
// in place, else appends the key to its section, else appends the section; a
// null value deletes the key and a null key the section. A file is replaced
// as a whole (written beside it, then renamed over it), so a reader on another
// thread or process sees the old or the new file, never a torn one.
//
// Files are UTF-8 (a byte-order mark is skipped and kept); the W forms take
// and give wide text and count wide characters.
#pragma once

#include "platform/win/wintypes.h"

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR out, DWORD size, LPCSTR file);
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, WCHAR* out, DWORD size,
                               LPCWSTR file);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);
