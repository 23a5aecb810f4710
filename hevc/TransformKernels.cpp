#include "hevc/TransformKernels.h"

#include "hevc/KernelTable.h"

const int32_t kLevelScaleTable[6] = {40, 45, 51, 57, 64, 72};

namespace {

inline int32_t Saturate16(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }
inline uint8_t clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The 32-point basis: row k, column n holds 64·√2·cos(π(2n+1)k/64) as the
// standard rounds it. Every smaller DCT takes every (32/N)-th row. The
// matrix is built from its first-quadrant values by the cosine's symmetry,
// which the integer basis keeps exactly.
constexpr int32_t quarterCos(int32_t m) {
    // m = 0..32, the angle m·π/64.
    constexpr int32_t odd16[16] = {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4};
    constexpr int32_t odd8[8] = {90, 87, 80, 70, 57, 43, 25, 9};
    constexpr int32_t odd4[4] = {89, 75, 50, 18};
    if (m == 0) return 64;
    if (m == 32) return 0;
    if (m & 1) return odd16[(m - 1) / 2];
    if ((m & 3) == 2) return odd8[(m - 2) / 4];
    if ((m & 7) == 4) return odd4[(m - 4) / 8];
    if (m == 8) return 83;
    if (m == 24) return 36;
    return 64;  // m == 16
}

constexpr int32_t basisCos(int32_t m) {
    m %= 128;
    if (m <= 32) return quarterCos(m);
    if (m <= 64) return -quarterCos(64 - m);
    if (m <= 96) return -quarterCos(m - 64);
    return quarterCos(128 - m);
}

struct Basis32 {
    int8_t v[32][32];
};

constexpr Basis32 makeBasis() {
    Basis32 b{};
    for (int32_t k = 0; k < 32; ++k)
        for (int32_t n = 0; n < 32; ++n) {
            b.v[k][n] = static_cast<int8_t>(basisCos((2 * n + 1) * k));
        }
    return b;
}

constexpr Basis32 kBasis = makeBasis();

// One inverse N-point DCT of src[0], src[stride], ... into dst[0..N-1],
// by the even-odd decomposition: the even coefficients form the N/2-point
// inverse, the odd ones a sum that is added to the first half and taken
// from the mirrored second half.
template <int N>
struct InvDct1d {
    static void run(const int32_t* src, int32_t stride, int32_t* dst) {
        int32_t even[N / 2];
        InvDct1d<N / 2>::run(src, 2 * stride, even);
        constexpr int32_t step = 32 / N;
        for (int32_t n = 0; n < N / 2; ++n) {
            int32_t odd = 0;
            for (int32_t k = 1; k < N; k += 2) odd += kBasis.v[k * step][n] * src[k * stride];
            dst[n] = even[n] + odd;
            dst[N - 1 - n] = even[n] - odd;
        }
    }
};

template <>
struct InvDct1d<4> {
    static void run(const int32_t* src, int32_t stride, int32_t* dst) {
        const int32_t e0 = 64 * (src[0] + src[2 * stride]);
        const int32_t e1 = 64 * (src[0] - src[2 * stride]);
        const int32_t o0 = 83 * src[stride] + 36 * src[3 * stride];
        const int32_t o1 = 36 * src[stride] - 83 * src[3 * stride];
        dst[0] = e0 + o0;
        dst[1] = e1 + o1;
        dst[2] = e1 - o1;
        dst[3] = e0 - o0;
    }
};

struct InvDst1d {
    static void run(const int32_t* src, int32_t stride, int32_t* dst) {
        static constexpr int32_t m[4][4] = {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};
        for (int32_t n = 0; n < 4; ++n) {
            int32_t s = 0;
            for (int32_t k = 0; k < 4; ++k) s += m[k][n] * src[k * stride];
            dst[n] = s;
        }
    }
};

// Both passes: the vertical one over the first `columns` columns (the
// others are zero and stay zero), saturated back into the block; the
// horizontal one over every row, added to the prediction.
template <int N, class T>
void inverseAdd(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns) {
    int32_t in[N], out[N];
    for (int32_t x = 0; x < columns; ++x) {
        for (int32_t k = 0; k < N; ++k) in[k] = coeffs[k * N + x];
        T::run(in, 1, out);
        for (int32_t y = 0; y < N; ++y) coeffs[y * N + x] = static_cast<int16_t>(Saturate16((out[y] + 64) >> 7));
    }
    for (int32_t y = 0; y < N; ++y) {
        for (int32_t k = 0; k < N; ++k) in[k] = coeffs[y * N + k];
        T::run(in, 1, out);
        uint8_t* row = dst + y * stride;
        for (int32_t x = 0; x < N; ++x) row[x] = clip255(row[x] + ((out[x] + 2048) >> 12));
    }
}

template <int Log2>
void dequantFlat(int32_t count, int32_t scale, int16_t* coeffs) {
    DequantFlatC(Log2, count, scale, coeffs);
}

template <int Log2>
void dequantScaled(int32_t count, const int16_t* factors, int32_t qpPer, int16_t* coeffs) {
    DequantScaledC(Log2, count, factors, qpPer, coeffs);
}

}  // namespace

void DequantFlatC(int32_t log2Size, int32_t count, int32_t scale, int16_t* coeffs) {
    // The flat factor 16 folded into the shift: bdShift - 4 at bit depth 8.
    const int32_t shift = log2Size - 1;
    const int32_t round = 1 << (shift - 1);
    for (int32_t i = 0; i < count; ++i)
        coeffs[i] = static_cast<int16_t>(Saturate16((coeffs[i] * scale + round) >> shift));
}

void DequantScaledC(int32_t log2Size, int32_t count, const int16_t* factors, int32_t qpPer, int16_t* coeffs) {
    const int32_t bdShift = log2Size + 3;
    if (qpPer < bdShift) {
        const int32_t shift = bdShift - qpPer;
        const int32_t round = 1 << (shift - 1);
        for (int32_t i = 0; i < count; ++i)
            coeffs[i] = static_cast<int16_t>(Saturate16((coeffs[i] * factors[i] + round) >> shift));
    } else {
        const int32_t shift = qpPer - bdShift;
        for (int32_t i = 0; i < count; ++i)
            coeffs[i] = static_cast<int16_t>(Saturate16(Saturate16(coeffs[i] * factors[i]) * (1 << shift)));
    }
}

void InvDstAddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    inverseAdd<4, InvDst1d>(stride, coeffs, dst, 4);
}
void InvDct4AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    inverseAdd<4, InvDct1d<4>>(stride, coeffs, dst, 4);
}
void InvDct8AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    inverseAdd<8, InvDct1d<8>>(stride, coeffs, dst, 8);
}
void InvDct16AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns) {
    inverseAdd<16, InvDct1d<16>>(stride, coeffs, dst, columns < 16 ? columns : 16);
}
void InvDct32AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns) {
    inverseAdd<32, InvDct1d<32>>(stride, coeffs, dst, columns < 32 ? columns : 32);
}

void TransformSkipAddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    // The standard's c << 7 with the second stage's rounding shift of 12.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) dst[y * stride + x] = clip255(dst[y * stride + x] + ((coeffs[y * 4 + x] + 16) >> 5));
}

void InstallTransformKernelsC(KernelTable* t) {
    t->DequantFlat8[0] = dequantFlat<2>;
    t->DequantFlat8[1] = dequantFlat<3>;
    t->DequantFlat8[2] = dequantFlat<4>;
    t->DequantFlat8[3] = dequantFlat<5>;
    t->DequantScaled8[0] = dequantScaled<2>;
    t->DequantScaled8[1] = dequantScaled<3>;
    t->DequantScaled8[2] = dequantScaled<4>;
    t->DequantScaled8[3] = dequantScaled<5>;
    t->InvDstAdd8 = InvDstAddC8;
    t->InvDctAdd8[0] = InvDct4AddC8;
    t->InvDctAdd8[1] = InvDct8AddC8;
    t->InvDctAdd8[2] = InvDct16AddC8;
    t->InvDctAdd8[3] = InvDct32AddC8;
    t->TransformSkipAdd8 = TransformSkipAddC8;
}
