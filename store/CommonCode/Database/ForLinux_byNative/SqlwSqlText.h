// An SQL text handed to the statement's queries in any of the three forms
// they accept: C text, string (both UTF-8) or UTF-16 C text.
#pragma once

#include <string>

namespace Sqlw {

class SqlText {
public:
    SqlText(const char* utf8) : mUtf8(utf8), mUtf16(nullptr) {}
    SqlText(const std::string& utf8) : mUtf8(utf8.c_str()), mUtf16(nullptr) {}
    SqlText(const char16_t* utf16) : mUtf8(nullptr), mUtf16(utf16) {}

    bool IsUtf16() const { return mUtf16 != nullptr; }
    const char* Utf8() const { return mUtf8; }
    const char16_t* Utf16() const { return mUtf16; }

private:
    const char* mUtf8;
    const char16_t* mUtf16;
};

}  // namespace Sqlw
