// UTF-8 and wide text (one code point per wchar_t) for the stand-ins whose
// Windows originals take wide text while Linux takes UTF-8 bytes.
#pragma once

#include <string>

namespace platform {

// Code points without a UTF-8 form (surrogates, beyond U+10FFFF) become U+FFFD.
std::string WideToUtf8(const wchar_t* text);
// Each malformed byte becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& text);

}  // namespace platform
