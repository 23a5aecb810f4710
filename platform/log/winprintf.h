// printf formatting that accepts the Windows forms the system's log formats
// were written with: %I64d, %I64u, %I64x (64-bit), %I32d, %Id (pointer
// width), %ws and %S (wide string) besides the C99 ones. Each conversion is
// taken from the argument list by its own type and formatted alone, so a
// null string prints "(null)" instead of crashing, %n writes nothing (as the
// Windows runtime refuses it), and an unknown conversion ends the
// formatting with the rest of the format copied as it stands.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

std::string FormatWindowsPrintf(const char* format, va_list args);
std::string FormatWindowsPrintfL(const char* format, ...);

}  // namespace platform
