// printf-style formatting into strings. A result of up to 1023 characters
// is made in a local buffer; longer ones in a scratch string of up to
// 0x2000000 characters. Output of 0x2000000 characters or more, and a
// formatting error, append nothing. In the wide forms "%s" takes a narrow
// string and "%ls" a wide one (the C library's rule).
#pragma once

#include <cstdarg>
#include <string>

namespace kyr {

constexpr size_t kFormatLimit = 0x2000000;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::wstring format(const wchar_t* fmt, ...);

// Clears the target first.
std::string& formatTo(std::string& target, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::wstring& formatTo(std::wstring& target, const wchar_t* fmt, ...);
void vformatTo(std::string& target, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
void vformatTo(std::wstring& target, const wchar_t* fmt, va_list args);

// Keep what the target holds.
void appendFormat(std::string& target, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::wstring& target, const wchar_t* fmt, ...);
void vappendFormat(std::string& target, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
void vappendFormat(std::wstring& target, const wchar_t* fmt, va_list args);

}  // namespace kyr
