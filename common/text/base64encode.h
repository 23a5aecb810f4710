// Standard base64 (RFC 4648 alphabet, '=' padding) of a byte block.
#pragma once

#include <cstdint>

// The alphabet: value v is kBase64Alphabet[v].
extern const char kBase64Alphabet[65];

// Writes the characters and a terminator; returns the number of characters,
// (length / 3 + (length % 3 ? 1 : 0)) x 4. out holds that many and one more.
// The one base64 encoder of the common code: the markup coder encodes
// through it too.
int32_t Base64Encode(char* out, const uint8_t* data, int32_t length);
