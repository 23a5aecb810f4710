// Hardware (MAC) addresses as six bytes, as 64-bit values (the first byte
// most significant, bits 47..40) and as text: twelve hexadecimal digits,
// optionally with one separator character after every two (17 characters).
#pragma once

#include <cstdint>
#include <string>

namespace kyr {

// True for twelve hexadecimal digits where every other character is the
// separator, standing two characters after the start or three after the
// previous separator (positions 2, 5, 8, 11, 14). False for a null text.
bool isMacText(const char* text, char separator);

// Six two-digit groups joined by the separator (none when it is 0), upper
// case unless lowerCase. 00 1A 2B 3C 4D 5E with ':' gives 00:1A:2B:3C:4D:5E.
std::string& macToString(const uint8_t mac[6], std::string& out, char separator, bool lowerCase);
std::string macToString(const uint8_t mac[6], char separator, bool lowerCase);
std::string& macValueToString(uint64_t value, std::string& out, char separator, bool lowerCase);
std::string macValueToString(uint64_t value, char separator, bool lowerCase);

// Reads six groups of up to two hexadecimal digits joined by the separator,
// by scanf's rules (text after the sixth group is ignored). The area, or null
// when not all six were read; the area is written only on success.
uint8_t* parseMacText(const char* text, uint8_t mac[6], char separator);
// The value of parseMacText, 0 when the text is not read.
uint64_t parseMacValue(const char* text, char separator);

uint8_t* macValueToBytes(uint64_t value, uint8_t mac[6]);
// 0 for null.
uint64_t macBytesToValue(const uint8_t* mac);

}  // namespace kyr
