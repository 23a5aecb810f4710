// Conversion between narrow text in a code page and wide text. Code pages 0
// and 65001 both mean UTF-8; others (936) go through the platform's tables.
// Input that is not valid becomes U+FFFD. Wide text holds one code point per
// wchar_t; it is turned into UTF-16 only where Qt or a file needs that.
#pragma once

#include <string>

namespace kyr {

// length -1: up to the terminator (not kept). False when nothing converts,
// which includes an explicit length of 0; true with an empty result for a
// text that is only a terminator.
bool toWide(const char* text, int length, std::wstring& out, unsigned codePage);
// The whole C string.
bool toWide(const char* text, std::wstring& out, unsigned codePage);
bool toMultiByte(const wchar_t* text, int length, std::string& out, unsigned codePage);
// The whole string by its length; an empty result (empty text, or one the
// code page cannot take) is true.
bool toMultiByte(const std::wstring& text, std::string& out, unsigned codePage);

// Into a caller's buffer of outCount units: true when at least one unit was
// written; a terminator is written only for length -1.
bool toWideBuffer(const char* text, int length, wchar_t* out, int outCount, unsigned codePage);
bool toMultiByteBuffer(const wchar_t* text, int length, char* out, int outSize, unsigned codePage);

}  // namespace kyr
