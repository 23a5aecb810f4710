/*
 * Converts between UTF-32 wide text and UTF-8 one code point at a time, appending to the caller's
 * string. The counted forms do the work; the zero-terminated ones measure the text, call them, and
 * return an empty string for null. Ill-formed input does not stop a conversion, since each loop
 * puts in a replacement and goes on.
 */
#include "platform/win/widetext.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// False when the code point had to be replaced.
bool appendUtf8(std::string& out, char32_t c) {
    // Decided before c is overwritten, so the result still tells of the replacement.
    const bool fits = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!fits) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: its top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return fits;
}
}  // namespace

bool AppendWideAsUtf8(const wchar_t* text, size_t count, std::string& out) {
    bool replaced = false;
    for (size_t i = 0; i < count; ++i) {
        // The cast through uint32_t turns a negative wchar_t into a value past U+10FFFF, which is
        // then replaced.
        if (!appendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(text[i])))) replaced = true;
    }
    return replaced;
}

void AppendUtf8AsWide(const char* text, size_t count, std::wstring& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < count) {
        const unsigned b0 = p[i];
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            ++i;
            continue;
        }
        // The lead byte fixes the length and the range of the first
        // continuation byte (which rules out overlong forms, surrogates and
        // code points past U+10FFFF).
        size_t need;
        unsigned lo = 0x80, hi = 0xBF;
        char32_t c;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, c = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, c = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            // A stray continuation byte, C0, C1 or F5 and up cannot start a sequence, so just this
            // one byte is consumed.
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        // k counts the bytes accepted, lead included, and stops at the end of the input or at the
        // first byte out of range.
        size_t k = 1;
        for (; k <= need && i + k < count; ++k) {
            const unsigned b = p[i + k];
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
            c = (c << 6) | (b & 0x3F);
        }
        if (k > need) {
            out += static_cast<wchar_t>(c);
            i += need + 1;
        } else {
            // The valid start of a cut sequence is one ill-formed subpart.
            out += static_cast<wchar_t>(kReplacement);
            // The byte that broke the sequence is read again as a new start: E2 82 41 gives U+FFFD
            // and then 'A'. As k is at least 1, the loop moves on.
            i += k;
        }
    }
}

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    if (text) AppendWideAsUtf8(text, std::wcslen(text), out);
    return out;
}

std::wstring Utf8ToWide(const char* text) {
    std::wstring out;
    if (text) AppendUtf8AsWide(text, std::strlen(text), out);
    return out;
}

}  // namespace platform
