// Bit strings of 64-bit values and small bit sets.
#pragma once

#include <cstdint>

// 64 characters '0'/'1', most significant bit first, and a terminator (65
// bytes in out). Always true.
bool UInt64ToBitText(uint64_t value, char* out);
// The last character is bit 0; positions of 64 and more set nothing. Any
// character but '0' and '1' gives false and 0. An empty text gives true, 0.
bool BitTextToUInt64(const char* text, uint64_t* out);

// A 64-bit set in two words: bits 0..31 in set[0], 32..63 in set[1].
bool BitSet64Test(const uint32_t set[2], int32_t bit);
void BitSet64Set(uint32_t set[2], int32_t bit);
void BitSet64Clear(uint32_t set[2], int32_t bit);
bool BitSet64IsEmpty(const uint32_t set[2]);

// Bit (bit & 31) of a 32-bit value.
bool Bit32Test(uint32_t value, uint32_t bit);
uint32_t Bit32Set(uint32_t* value, uint32_t bit);
uint32_t Bit32Clear(uint32_t* value, uint32_t bit);

// Index 0..3 of the lowest set bit among bits 0..3; 4 when none is set.
uint8_t LowestBitOf4(uint64_t value);
