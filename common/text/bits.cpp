/*
 * Converts 64-bit values to bit text and back, and tests and changes single bits in a two-word set
 * or a 32-bit value. Bit 0 is the least significant bit throughout, which puts it last in the
 * text.
 */
#include "common/text/bits.h"

#include <cstring>

bool UInt64ToBitText(uint64_t value, char* out) {
    if (!out) return false;
    for (int i = 0; i < 64; ++i) out[63 - i] = (value >> i & 1) ? '1' : '0';
    out[64] = 0;
    return true;
}

bool BitTextToUInt64(const char* text, uint64_t* out) {
    if (!out) return false;
    *out = 0;
    if (!text) return false;
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        // Counted from the end: "101" sets bits 2 and 0, giving 5. In a longer text the leading
        // characters are still checked but not shifted, since a shift by 64 or more is undefined.
        const size_t position = n - 1 - i;
        if (text[i] == '1') {
            if (position < 64) *out |= uint64_t(1) << position;
        } else if (text[i] != '0') {
            *out = 0;
            return false;
        }
    }
    return true;
}

namespace {
// Bit 40 lies in set[1] under the mask 1 << 8. The bit must be 0 to 63: nothing checks it, and 64
// would act on bit 32.
inline uint32_t& word(uint32_t set[2], int32_t bit) { return bit > 31 ? set[1] : set[0]; }
inline uint32_t mask(int32_t bit) { return uint32_t(1) << (static_cast<uint32_t>(bit) & 31); }
}  // namespace

// The word is chosen here directly because word() takes a set that is not const.
bool BitSet64Test(const uint32_t set[2], int32_t bit) { return ((bit > 31 ? set[1] : set[0]) & mask(bit)) != 0; }
void BitSet64Set(uint32_t set[2], int32_t bit) { word(set, bit) |= mask(bit); }
void BitSet64Clear(uint32_t set[2], int32_t bit) { word(set, bit) &= ~mask(bit); }
bool BitSet64IsEmpty(const uint32_t set[2]) { return set[0] == 0 && set[1] == 0; }

bool Bit32Test(uint32_t value, uint32_t bit) { return (value >> (bit & 31) & 1) != 0; }
uint32_t Bit32Set(uint32_t* value, uint32_t bit) { return *value |= uint32_t(1) << (bit & 31); }
uint32_t Bit32Clear(uint32_t* value, uint32_t bit) { return *value &= ~(uint32_t(1) << (bit & 31)); }

uint8_t LowestBitOf4(uint64_t value) {
    // Higher bits are not looked at: 12 gives 2, but 16 gives 4.
    for (uint8_t i = 0; i < 4; ++i) {
        if (value >> i & 1) return i;
    }
    return 4;
}
