/*
 * Maps each byte to two digits through a lookup table and back through hexDigitValue. The
 * overloads that return a string build on those that fill one, while the caller's buffer has its
 * own bounds check.
 */
#include "common/text/hex.h"

#include <cstring>

namespace kyr {
namespace {
const char kLower[] = "0123456789abcdef";
const char kUpper[] = "0123456789ABCDEF";
}  // namespace

int hexEncode(const unsigned char* data, int length, char* out, int outSize, bool lowerCase) {
    // Doubling in 64 bits cannot overflow. Three bytes need an outSize of at least 7: six digits
    // and the terminator.
    if (!data || !out || length <= 0 || outSize <= 0 || static_cast<long long>(outSize) <= 2LL * length) {
        return -1;
    }
    // The zero fill also supplies the terminator, which the loop does not write.
    std::memset(out, 0, static_cast<size_t>(outSize));
    const char* digits = lowerCase ? kLower : kUpper;
    for (int i = 0; i < length; ++i) {
        // The high nibble goes first: 0xAF gives index 10 and then 15, so "af" or "AF".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return 2 * length;
}

void hexEncode(const unsigned char* data, unsigned length, std::string& out) {
    out.resize(2 * static_cast<size_t>(length));
    for (unsigned i = 0; i < length; ++i) {
        out[2 * i] = kLower[data[i] >> 4];
        out[2 * i + 1] = kLower[data[i] & 15];
    }
}

std::string hexEncode(const unsigned char* data, unsigned length) {
    std::string out;
    hexEncode(data, length, out);
    return out;
}

std::string hexEncode(const std::string& bytes) {
    return hexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

unsigned char hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    // Lies outside 0 to 15, so hexDecode can tell it from every real digit.
    return 0xFF;
}

int hexDecode(const char* text, unsigned length, std::string& out) {
    out.resize(length / 2);
    if (!text || length == 0) {
        out.clear();
        return 0;
    }
    size_t n = 0;
    // "4a4g" decodes one byte, 0x4A, and stops at the second pair; the length is halved rounding
    // down, so "4a7" also gives one.
    for (; n < length / 2; ++n) {
        const unsigned char hi = hexDigitValue(text[2 * n]), lo = hexDigitValue(text[2 * n + 1]);
        if (hi == 0xFF || lo == 0xFF) break;
        out[n] = static_cast<char>(hi << 4 | lo);
    }
    // Cuts off the places reserved for pairs that were not decoded.
    out.resize(n);
    return static_cast<int>(n);
}

std::string hexDecode(const std::string& text) {
    std::string out;
    hexDecode(text.data(), static_cast<unsigned>(text.size()), out);
    return out;
}

}  // namespace kyr
