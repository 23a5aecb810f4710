// Cutting a UTF-8 text to a byte limit without splitting a character.
#pragma once

#include <cstddef>
#include <string>

namespace quillon {

// The longest start of `text` of at most `maxBytes` bytes that ends on a
// character boundary; null gives "".
std::string Utf8Prefix(const char* text, size_t maxBytes);

}  // namespace quillon
