/*
 * Converts hardware addresses between text, six bytes and a 64-bit value, with the six bytes as
 * the form between the other two. Printing ends in the macToString that fills a caller's string;
 * the value versions first split the number with macValueToBytes. Reading goes the other way, from
 * parseMacText into bytes and on through macBytesToValue. No state is kept between calls.
 */
#include "common/net/mactext.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace kyr {

bool isMacText(const char* text, char separator) {
    if (!text) return false;
    int digits = 0;
    int lastSeparator = -1;
    for (int pos = 0; text[pos]; ++pos) {
        const char c = text[pos];
        if (c == separator) {
            // The first separator must stand at position 2, each later one three after the last.
            // In 001:A the colon at 3 is refused.
            const int expected = lastSeparator < 0 ? 2 : lastSeparator + 3;
            if (pos != expected) return false;
            lastSeparator = pos;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else {
            return false;
        }
    }
    return digits == 12;
}

std::string& macToString(const uint8_t mac[6], std::string& out, char separator, bool lowerCase) {
    const char* group = lowerCase ? "%02x" : "%02X";
    std::string format;
    for (int i = 0; i < 6; ++i) {
        if (i && separator) format.push_back(separator);
        // snprintf takes a lone % as the start of a conversion, so a % separator is doubled to
        // print one.
        if (i && separator == '%') format.push_back('%');
        format += group;
    }
    char text[21] = {};
    std::snprintf(text, sizeof text, format.c_str(), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    out = text;
    return out;
}

std::string macToString(const uint8_t mac[6], char separator, bool lowerCase) {
    std::string out;
    return macToString(mac, out, separator, lowerCase);
}

std::string& macValueToString(uint64_t value, std::string& out, char separator, bool lowerCase) {
    uint8_t mac[6];
    return macToString(macValueToBytes(value, mac), out, separator, lowerCase);
}

std::string macValueToString(uint64_t value, char separator, bool lowerCase) {
    std::string out;
    return macValueToString(value, out, separator, lowerCase);
}

uint8_t* parseMacText(const char* text, uint8_t mac[6], char separator) {
    if (!text) return nullptr;
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string format;
    for (int i = 0; i < 6; ++i) {
        if (i && separator) format.push_back(separator);
        if (i && separator == '%') format.push_back('%');
        format += "%02X";
    }
    // Scanned into temporaries, so a text that fails at the fourth group has not changed the first
    // three bytes of mac.
    unsigned int v[6];
    if (std::sscanf(upper.c_str(), format.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return nullptr;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
    return mac;
}

uint64_t parseMacValue(const char* text, char separator) {
    // Zeroed because a failed parse leaves the array as it is, and the result must then be 0.
    uint8_t mac[6] = {};
    parseMacText(text, mac, separator);
    return macBytesToValue(mac);
}

uint8_t* macValueToBytes(uint64_t value, uint8_t mac[6]) {
    // The lowest byte goes last: 0x001A2B3C4D5E puts 5E in mac[5] and 00 in mac[0]. Bits 48 and up
    // are dropped.
    for (int i = 0; i < 6; ++i) mac[5 - i] = static_cast<uint8_t>(value >> (8 * i));
    return mac;
}

uint64_t macBytesToValue(const uint8_t* mac) {
    if (!mac) return 0;
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i) value = value << 8 | mac[i];
    return value;
}

}  // namespace kyr
