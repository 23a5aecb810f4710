// Hexadecimal encoding of bytes and its reverse.
#pragma once

#include <string>

namespace kyr {

// Into a caller's buffer: zero-fills all outSize bytes, writes two digits
// per byte ("%02x" or "%02X") and returns 2 x length; -1 for null pointers,
// length <= 0, or outSize <= 2 x length (room for the terminator).
int hexEncode(const unsigned char* data, int length, char* out, int outSize, bool lowerCase);
// Lower-case digits; out holds exactly 2 x length characters.
void hexEncode(const unsigned char* data, unsigned length, std::string& out);
std::string hexEncode(const unsigned char* data, unsigned length);
std::string hexEncode(const std::string& bytes);

// Decodes pairs (first character the high nibble) up to the first pair that
// holds a non-digit; a trailing odd character is ignored. Returns the bytes
// decoded; out holds exactly them.
int hexDecode(const char* text, unsigned length, std::string& out);
std::string hexDecode(const std::string& text);

// 0..15 for a hex digit of either case, 0xFF for anything else.
unsigned char hexDigitValue(char c);

}  // namespace kyr
