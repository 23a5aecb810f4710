/*
 * Converts MAC and IPv4 addresses to and from text and judges whether an IPv4 setting is usable.
 * The two formatters build their text in a local buffer and pass it to one shared function that
 * applies the size rule. The two parsers collect their fields in locals first, so the output is
 * untouched when a field is missing. No state is kept between calls.
 */
#include "common/text/netaddrtext.h"

#include <cstdio>
#include <cstring>

namespace {

// The length is snprintf's result, so a negative one means that formatting failed. Copying one
// byte more than the length brings the terminator along.
bool deliver(const char* text, int length, char* out, int32_t size) {
    if (!out || length < 0 || length >= size - 1) return false;
    std::memcpy(out, text, static_cast<size_t>(length) + 1);
    return true;
}

}  // namespace

bool MACToString(const uint8_t mac[6], char* out, int32_t size) {
    if (!mac) return false;
    char work[64];
    const int n = std::snprintf(work, sizeof work, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                                mac[4], mac[5]);
    return deliver(work, n, out, size);
}

bool StringToMAC(const char* text, uint8_t out[6]) {
    if (!text || !out) return false;
    unsigned f[6];
    // The width of 2 stops each field after two digits, and text after the sixth field is not
    // looked at.
    if (std::sscanf(text, "%2X:%2X:%2X:%2X:%2X:%2X", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(f[i]);
    return true;
}

bool IPv4ToString(uint32_t address, char* out, int32_t size) {
    char work[64];
    const int n = std::snprintf(work, sizeof work, "%d.%d.%d.%d", static_cast<int>(address & 255),
                                static_cast<int>(address >> 8 & 255), static_cast<int>(address >> 16 & 255),
                                static_cast<int>(address >> 24));
    return deliver(work, n, out, size);
}

bool StringToIPv4(const char* text, uint32_t* out) {
    if (!text || !out) return false;
    int a, b, c, d;
    if (std::sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return false;
    // Unsigned arithmetic: the spill of a large number wraps out of the word.
    *out = static_cast<uint32_t>(a) + static_cast<uint32_t>(b) * 256u + static_cast<uint32_t>(c) * 65536u +
           static_cast<uint32_t>(d) * 16777216u;
    return true;
}

bool IsValidIPv4Config(uint32_t address, uint32_t mask, uint32_t gateway) {
    uint32_t m = mask;
    // Shifts the mask out at the top: once a 0 comes up, no 1 may follow. FF00FF00 fails after
    // eight shifts, while a mask of 0 skips the loop and is refused by the class tests below.
    for (int i = 0; i < 32 && m; ++i, m <<= 1) {
        if (!(m & 0x80000000u)) return false;
    }
    const uint32_t first = address >> 24;
    if (first == 127 || first == 0 || first > 233) return false;
    if (first <= 126) {
        if ((mask >> 24) != 255 || (gateway >> 24) != (address >> 24)) return false;
    } else if (first <= 191) {
        if (mask != 0xFFFF0000u || (gateway >> 16) != (address >> 16)) return false;
    } else {
        if (mask != 0xFFFFFF00u || (gateway >> 8) != (address >> 8)) return false;
    }
    // The host bits are those outside the mask: with FFFFFF00, an address ending in .0 names the
    // network and one ending in .255 is the broadcast.
    const uint32_t host = ~mask;
    if ((address & host) == 0 || (gateway & host) == 0 || (address & host) == host) return false;
    return true;
}
