// Win32 code-page conversions between narrow text and wide text.
// Wide text here is wchar_t, one code point per unit (UTF-32 on Linux).
// The system ANSI code page is UTF-8: code pages 0 (CP_ACP), 1 (CP_OEMCP),
// 3 (CP_THREAD_ACP) and 65001 (CP_UTF8) all mean UTF-8. Any other number
// goes through iconv under the name "CP<number>" (936 is GBK). Input that
// is not valid in its code page becomes U+FFFD, one per maximal invalid
// sequence, as Windows does without flags; a wide character the target
// code page cannot hold becomes '?'.
#pragma once

#include "platform/win/wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

// Length -1: up to and including the terminator (which is converted and
// counted). outCount 0: returns the units needed and writes nothing.
// Returns 0 on failure: ERROR_INVALID_PARAMETER for a null text, a length
// of 0 or below -1, or an unknown code page; ERROR_INSUFFICIENT_BUFFER when
// the result does not fit (nothing is written then).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outCount);

// The same rules the other way. defaultChar is ignored (the replacement is
// always '?'); usedDefault, when given, tells whether it was needed.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault);
