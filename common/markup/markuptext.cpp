// Escaping values into markup and resolving references when reading them.
#include <cstdlib>
#include <cstring>

#include "common/markup/markupdoc.h"

namespace {

// Parallel to kEntityChars, index by index. The quotes must stay last, because EscapeMarkup
// searches only the first three characters unless MNF_ESCAPEQUOTES is set.
const char* const kEntities[] = {"&lt;", "&amp;", "&gt;", "&apos;", "&quot;"};
const char kEntityChars[] = "<&>'\"";

bool IsRefNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '#' || c == '_' || c == ':' || c >= 0x80;
}

bool IsRefNameChar(unsigned char c) {
    return IsRefNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Length of the complete entity or character reference at p ('&' name ';'),
// or 0.
size_t ReferenceLength(const char* p) {
    // The text must end with a zero byte: it is neither a name character nor ';', so it stops the
    // reading here and in the loop below. "&lt;" gives 4, and "& b" gives 0.
    if (!IsRefNameStart(static_cast<unsigned char>(p[1])))
        return 0;
    size_t i = 2;
    while (IsRefNameChar(static_cast<unsigned char>(p[i])))
        ++i;
    return p[i] == ';' ? i + 1 : 0;
}

// Code points from 0x80 on take a lead byte and continuation bytes of six bits each: 0x20AC
// becomes E2 82 AC. The caller keeps the code within 0x10FFFF, so four bytes are enough.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Characters looked at after "&#" for the closing ';': room for "x10FFFF",
// the largest code point.
constexpr size_t kNumericWindow = 8;

}  // namespace

std::string CMarkupDoc::EscapeMarkup(const char* text, int flags) {
    if (!text)
        return std::string();
    const size_t length = std::strlen(text);
    const size_t setSize = (flags & MNF_ESCAPEQUOTES) ? 5 : 3;
    std::string out;
    out.reserve(length + length / 10 + 7);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const char* hit = static_cast<const char*>(std::memchr(kEntityChars, c, setSize));
        if (!hit) {
            out += c;
            continue;
        }
        // With MNF_WITHREFS a complete reference is copied as it stands, so "&lt;" does not turn
        // into "&amp;lt;"; a lone '&' is still escaped.
        if (c == '&' && (flags & MNF_WITHREFS)) {
            size_t ref = ReferenceLength(text + i);
            if (ref) {
                out.append(text + i, ref);
                // The loop's own increment adds the last step past the ';'.
                i += ref - 1;
                continue;
            }
        }
        out += kEntities[hit - kEntityChars];
    }
    return out;
}

// A negative length means that the text ends with a zero byte. Output is not read again, so
// "&amp;lt;" gives "&lt;" and not "<". A reference that cannot be resolved is kept as text.
std::string CMarkupDoc::UnescapeMarkup(const char* text, int length) {
    if (!text)
        return std::string();
    const size_t len = length < 0 ? std::strlen(text) : size_t(length);
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '&' && i + 1 < len && text[i + 1] == '#') {
            const size_t from = i + 2;
            const size_t to = from + kNumericWindow < len ? from + kNumericWindow : len;
            // The search stays within len. For "&#65;" it covers offsets 2 to 4, finds the ';' at
            // 4 and gives 'A'.
            const char* semi = static_cast<const char*>(std::memchr(text + from, ';', to > from ? to - from : 0));
            if (semi) {
                const bool hex = text[from] == 'x';
                const std::string digits(text + from + (hex ? 1 : 0), semi);
                long code = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
                // 0, negative and beyond-Unicode numbers are no reference.
                if (code > 0 && code <= 0x10FFFF) {
                    AppendUtf8(out, uint32_t(code));
                    i = size_t(semi - text);
                    continue;
                }
            }
        } else if (c == '&') {
            bool resolved = false;
            for (int k = 0; k < 5 && !resolved; ++k) {
                const char* name = kEntities[k] + 1;  // "lt;" ...
                const size_t n = std::strlen(name);
                // The length test comes first, so that memcmp does not read past a given length
                // that cuts a reference short.
                if (i + 1 + n <= len && std::memcmp(text + i + 1, name, n) == 0) {
                    out += kEntityChars[k];
                    i += n;
                    resolved = true;
                }
            }
            if (resolved)
                continue;
        }
        out += c;
    }
    return out;
}
