// Wide texts (wchar_t, UTF-32 here) to UTF-8 and back, for the stand-in's
// wide calls. Code that does not fit (a lone surrogate, a broken UTF-8
// sequence) becomes U+FFFD, as MultiByteToWideChar does without flags.
#pragma once

#include <string>

namespace platform {

std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const char* text);
inline std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }

}  // namespace platform
