#include "platform/quillon/utf8cut.h"

#include <cstring>

namespace quillon {

std::string Utf8Prefix(const char* text, size_t maxBytes) {
    if (!text) return std::string();
    size_t len = ::strnlen(text, maxBytes + 1);
    if (len <= maxBytes) return std::string(text, len);
    size_t cut = maxBytes;
    // Back off over continuation bytes to the start of the character that
    // does not fit whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text, cut);
}

}  // namespace quillon
