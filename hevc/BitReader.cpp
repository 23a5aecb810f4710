#include "hevc/BitReader.h"

namespace {

// floor(log2(i)) for i = 1..255 (entry 0 unused).
struct Log2Table {
    uint8_t v[256];
    constexpr Log2Table() : v() {
        for (int i = 2; i < 256; ++i) v[i] = static_cast<uint8_t>(v[i / 2] + 1);
    }
};
constexpr Log2Table kLog2;

int floorLog2(uint32_t n) {
    if (n >> 24) return 24 + kLog2.v[n >> 24];
    if (n >> 16) return 16 + kLog2.v[n >> 16];
    if (n >> 8) return 8 + kLog2.v[n >> 8];
    return kLog2.v[n];
}

}  // namespace

void InitBitReader(BitReader* br, const uint8_t* data, int32_t length, int32_t unitLenPlus4) {
    br->pData = data;
    br->iLength = length < 0 ? 0 : length;
    br->iUnitLenPlus4 = unitLenPlus4;
    br->llBitPos = 0;
    // The stop bit is the last 1 bit of the payload; zero bytes behind it
    // (cabac_zero_words, trailing zeros) carry no syntax.
    br->llStopBitPos = -1;
    for (int32_t i = br->iLength - 1; i >= 0; --i) {
        const uint8_t b = data[i];
        if (b) {
            int low = 0;
            while (!((b >> low) & 1)) ++low;
            br->llStopBitPos = static_cast<int64_t>(i) * 8 + (7 - low);
            break;
        }
    }
}

uint32_t PeekBits(const BitReader* br, int n) {
    if (n <= 0) return 0;
    const int64_t pos = br->llBitPos;
    int64_t byte = pos >> 3;
    uint64_t window = 0;
    // Eight bytes from the byte holding the next bit hold at least 57 bits
    // beyond it; bytes past the end read as zero.
    for (int k = 0; k < 8; ++k, ++byte)
        window = (window << 8) | (byte >= 0 && byte < br->iLength ? br->pData[byte] : 0u);
    window <<= (pos & 7);
    return static_cast<uint32_t>(window >> (64 - n));
}

uint32_t ReadBits(BitReader* br, int n) {
    const uint32_t v = PeekBits(br, n);
    if (n > 0) br->llBitPos += n;
    return v;
}

uint32_t ReadBit(BitReader* br) { return ReadBits(br, 1); }

void SkipBits(BitReader* br, int64_t n) {
    if (n > 0) br->llBitPos += n;
}

void AlignBits(BitReader* br) { br->llBitPos = (br->llBitPos + 7) & ~int64_t{7}; }

bool IsByteAligned(const BitReader* br) { return (br->llBitPos & 7) == 0; }

int64_t BitsLeft(const BitReader* br) { return static_cast<int64_t>(br->iLength) * 8 - br->llBitPos; }

bool MoreRbspData(const BitReader* br) { return br->llBitPos < br->llStopBitPos; }

uint32_t ReadUe(BitReader* br) {
    const uint32_t w = PeekBits(br, 32);
    if (w == 0) {
        SkipBits(br, 32);
        return UE_INVALID;
    }
    const int zeros = 31 - floorLog2(w);
    SkipBits(br, zeros + 1);
    const uint32_t rest = ReadBits(br, zeros);
    if (BitsLeft(br) < 0) return UE_INVALID;
    // At most 31 zeros: 2^31 - 1 + (2^31 - 1) = 2^32 - 2, one below UE_INVALID.
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
}

int32_t ReadSe(BitReader* br) {
    const uint32_t u = ReadUe(br);
    if (u == UE_INVALID) return SE_INVALID;
    const uint64_t k = uint64_t{u} + 1;
    return (k & 1) ? -static_cast<int32_t>(k >> 1) : static_cast<int32_t>(k >> 1);
}

int CeilLog2(uint32_t n) { return n <= 1 ? 0 : floorLog2(n - 1) + 1; }
