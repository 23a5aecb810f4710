// Reads the bits of one NAL unit payload (emulation prevention already
// removed), most significant first. Past the end it delivers zero bits and
// the count of bits left goes negative, so a truncated unit shows up as
// zeros and as the 0xFFFFFFFF of ReadUe, which the parsers' range checks
// catch.
#pragma once

#include <cstdint>

// ReadUe's answer for a code that is longer than 32 bits or runs past the
// end: never a legal value of any element the decoder reads.
constexpr uint32_t UE_INVALID = 0xFFFFFFFFu;
// ReadSe's answer for the same.
constexpr int32_t SE_INVALID = 0x7FFFFFFF;

struct BitReader {
    const uint8_t* pData;
    int32_t iLength;         // bytes of the payload
    int32_t iUnitLenPlus4;   // the NAL unit's length + 4, kept for the slice data set-up
    int64_t llBitPos;        // bits consumed
    int64_t llStopBitPos;    // position of the rbsp_stop_one_bit (last 1 bit), or -1
};

void InitBitReader(BitReader* br, const uint8_t* data, int32_t length, int32_t unitLenPlus4);

// n = 0..32; ReadBits(0) is 0 and consumes nothing.
uint32_t PeekBits(const BitReader* br, int n);
uint32_t ReadBits(BitReader* br, int n);
uint32_t ReadBit(BitReader* br);
void SkipBits(BitReader* br, int64_t n);
// To the next byte boundary (nothing when already on one).
void AlignBits(BitReader* br);
bool IsByteAligned(const BitReader* br);

// Bits not yet read; negative once a read has run past the end.
int64_t BitsLeft(const BitReader* br);
// Whether syntax data follows before the rbsp_stop_one_bit.
bool MoreRbspData(const BitReader* br);

// Exp-Golomb codes: UE_INVALID / SE_INVALID for 32 or more leading zeros
// or a code that runs past the end.
uint32_t ReadUe(BitReader* br);
int32_t ReadSe(BitReader* br);

// Ceil(Log2(n)); 0 for n <= 1.
int CeilLog2(uint32_t n);
