/*
 * Converts numbers to text by hand, collecting the digits lowest first and passing them to addChar
 * in reverse, which also handles a full buffer.
 */
#include "platform/crash/fixedtext.h"

namespace platform {
namespace crash {

FixedText& FixedText::addNumber(int64_t v, int width) {
    char digits[24];
    int n = 0;
    // Work on the magnitude as unsigned so INT64_MIN does not overflow.
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // Runs at least once, so 0 gives a digit. The width leaves out the sign: -7 with width 3
    // becomes -007.
    do {
        digits[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    if (v < 0) addChar('-');
    for (int i = n; i < width; ++i) addChar('0');
    while (n) addChar(digits[--n]);
    return *this;
}

FixedText& FixedText::addHex(uint64_t v, int width) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
        digits[n++] = kDigits[v & 15];
        v >>= 4;
    } while (v);
    add("0x");
    for (int i = n; i < width; ++i) addChar('0');
    while (n) addChar(digits[--n]);
    return *this;
}

}  // namespace crash
}  // namespace platform
