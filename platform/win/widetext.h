// Wide texts (wchar_t, UTF-32 here) to UTF-8 and back: the one UTF-8 codec
// of the stand-ins (their wide calls and the code-page conversions). Code
// that does not fit becomes U+FFFD: a code point without a UTF-8 form (a
// lone surrogate, anything past U+10FFFF), and each maximal ill-formed
// subpart of UTF-8 (the Unicode recommendation that Windows and Python
// follow: "\xed\xa0\x80", an encoded surrogate, gives three).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const char* text);
inline std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }

// The same on `count` units, zeros included; append to out. The wide-to-
// UTF-8 form tells whether anything had to be replaced.
void AppendUtf8AsWide(const char* text, size_t count, std::wstring& out);
bool AppendWideAsUtf8(const wchar_t* text, size_t count, std::string& out);

}  // namespace platform
