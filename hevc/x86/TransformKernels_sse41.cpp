// Flat dequantisation, inverse DCT/DST with the residual added to the
// prediction, and transform skip, for 8-bit samples. The dequantisation
// needs SSE4.1 (32-bit multiply), the rest SSE2; all are installed together
// under SSE4.1.
//
// The transforms keep the two stage boundaries of the standard: the
// vertical pass rounds by 64 and shifts by 7, the horizontal one rounds by
// 2048 and shifts by 12, each saturated to 16 bits, over 32-bit sums of
// pairwise products (pmaddwd). Both passes are column passes over groups of
// 8 columns; the horizontal one runs on the transposed intermediate block
// and only over the rows that the first pass can have made non-zero. The
// coefficient block is left unchanged.
#include "hevc/x86/SimdKernels.h"

#include <cstddef>
#include <cstring>
#include <smmintrin.h>

#include "hevc/x86/Access4.h"

namespace {

// The standard's DCT basis, built at compile time from its first quadrant
// (64·√2·cos(mπ/64) as the standard rounds it) by the cosine's symmetry.
// Kept here rather than shared: nothing in this file may be code another
// file could pick up.
constexpr int32_t quarterCos(int32_t m) {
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
    return 64;
}

constexpr int32_t basisCos(int32_t m) {
    m %= 128;
    if (m <= 32) return quarterCos(m);
    if (m <= 64) return -quarterCos(64 - m);
    if (m <= 96) return -quarterCos(m - 64);
    return quarterCos(128 - m);
}

constexpr int32_t kDst4[4][4] = {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};

// Coefficient pairs for pmaddwd: v[p][n] holds M[2p][n] in its low and
// M[2p + 1][n] in its high half, where out[n] = sum over k of M[k][n] in[k].
template <int N>
struct PairTable {
    int32_t v[N / 2][N];
};

constexpr int32_t pairOf(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

template <int N>
constexpr PairTable<N> dctPairs() {
    PairTable<N> t{};
    for (int32_t p = 0; p < N / 2; ++p)
        for (int32_t n = 0; n < N; ++n)
            t.v[p][n] = pairOf(basisCos((2 * n + 1) * (2 * p) * (32 / N)), basisCos((2 * n + 1) * (2 * p + 1) * (32 / N)));
    return t;
}

constexpr PairTable<4> dstPairs() {
    PairTable<4> t{};
    for (int32_t p = 0; p < 2; ++p)
        for (int32_t n = 0; n < 4; ++n) t.v[p][n] = pairOf(kDst4[2 * p][n], kDst4[2 * p + 1][n]);
    return t;
}

constexpr PairTable<4> kDct4Pairs = dctPairs<4>();
constexpr PairTable<4> kDst4Pairs = dstPairs();
constexpr PairTable<8> kDct8Pairs = dctPairs<8>();
constexpr PairTable<16> kDct16Pairs = dctPairs<16>();
constexpr PairTable<32> kDct32Pairs = dctPairs<32>();

inline __m128i load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Eight 16-bit rows of `from` (rows fromStride values apart) transposed
// into `to`.
void transpose8x8(const int16_t* from, std::ptrdiff_t fromStride, int16_t* to, std::ptrdiff_t toStride) {
    __m128i r[8];
    for (int32_t i = 0; i < 8; ++i) r[i] = load(from + i * fromStride);
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    store(to + 0 * toStride, _mm_unpacklo_epi64(b0, b4));
    store(to + 1 * toStride, _mm_unpackhi_epi64(b0, b4));
    store(to + 2 * toStride, _mm_unpacklo_epi64(b1, b5));
    store(to + 3 * toStride, _mm_unpackhi_epi64(b1, b5));
    store(to + 4 * toStride, _mm_unpacklo_epi64(b2, b6));
    store(to + 5 * toStride, _mm_unpackhi_epi64(b2, b6));
    store(to + 6 * toStride, _mm_unpacklo_epi64(b3, b7));
    store(to + 7 * toStride, _mm_unpackhi_epi64(b3, b7));
}

// out[n][x] = sat16((sum over k < kRows of M[k][n] in[k][x] + round) >> SHIFT)
// for the columns x of the first `groups` groups of 8; N x N blocks.
template <int N, int SHIFT>
void columnPass(const int16_t* in, int16_t* out, int32_t groups, int32_t kRows, const PairTable<N>& m) {
    const __m128i round = _mm_set1_epi32(1 << (SHIFT - 1));
    const int32_t pairs = kRows / 2;
    for (int32_t g = 0; g < groups; ++g) {
        __m128i lo[N / 2], hi[N / 2];
        for (int32_t p = 0; p < pairs; ++p) {
            const __m128i r0 = load(in + (2 * p) * N + 8 * g), r1 = load(in + (2 * p + 1) * N + 8 * g);
            lo[p] = _mm_unpacklo_epi16(r0, r1);
            hi[p] = _mm_unpackhi_epi16(r0, r1);
        }
        for (int32_t n = 0; n < N; ++n) {
            __m128i sl = round, sh = round;
            for (int32_t p = 0; p < pairs; ++p) {
                const __m128i c = _mm_set1_epi32(m.v[p][n]);
                sl = _mm_add_epi32(sl, _mm_madd_epi16(lo[p], c));
                sh = _mm_add_epi32(sh, _mm_madd_epi16(hi[p], c));
            }
            store(out + n * N + 8 * g, _mm_packs_epi32(_mm_srai_epi32(sl, SHIFT), _mm_srai_epi32(sh, SHIFT)));
        }
    }
}

// The N x N inverse (N = 8, 16, 32) added to the prediction.
template <int N>
void inverseAdd(int32_t stride, const int16_t* coeffs, uint8_t* dst, int32_t cols, const PairTable<N>& m) {
    alignas(16) int16_t a[N * N];
    alignas(16) int16_t b[N * N];
    const int32_t used = cols < 4 ? 4 : cols > N ? N : cols;
    const int32_t groups = (used + 7) / 8;
    // Vertical pass over the columns that can be non-zero: a[n][x].
    columnPass<N, 7>(coeffs, a, groups, N, m);
    // b[x][n] = a[n][x]; rows x beyond the groups would be zero.
    for (int32_t ty = 0; ty < N / 8; ++ty)
        for (int32_t tx = 0; tx < groups; ++tx) transpose8x8(a + 8 * ty * N + 8 * tx, N, b + 8 * tx * N + 8 * ty, N);
    // Horizontal pass: a[m][y] is the residual of row y, column m.
    columnPass<N, 12>(b, a, N / 8, 8 * groups, m);
    for (int32_t ty = 0; ty < N / 8; ++ty)
        for (int32_t tx = 0; tx < N / 8; ++tx) transpose8x8(a + 8 * ty * N + 8 * tx, N, b + 8 * tx * N + 8 * ty, N);
    const std::ptrdiff_t s = stride;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < N; ++y, dst += s) {
        const int16_t* r = b + y * N;
        if (N == 8) {
            const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(p, load(r)), zero));
            continue;
        }
        for (int32_t x = 0; x < N; x += 16) {
            __m128i* d = reinterpret_cast<__m128i*>(dst + x);
            const __m128i p = _mm_load_si128(d);
            const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), load(r + x));
            const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), load(r + x + 8));
            _mm_store_si128(d, _mm_packus_epi16(lo, hi));
        }
    }
}

// Rows 0-1 and 2-3 of a 4x4 block through one 4-point pass: the output
// rows n, each value sat16((sum + round) >> SHIFT).
template <int SHIFT>
void pass4(__m128i& r01, __m128i& r23, const PairTable<4>& m) {
    const __m128i round = _mm_set1_epi32(1 << (SHIFT - 1));
    const __m128i c01 = _mm_unpacklo_epi16(r01, _mm_srli_si128(r01, 8));
    const __m128i c23 = _mm_unpacklo_epi16(r23, _mm_srli_si128(r23, 8));
    __m128i s[4];
    for (int32_t n = 0; n < 4; ++n)
        s[n] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(round, _mm_madd_epi16(c01, _mm_set1_epi32(m.v[0][n]))),
                                            _mm_madd_epi16(c23, _mm_set1_epi32(m.v[1][n]))),
                              SHIFT);
    r01 = _mm_packs_epi32(s[0], s[1]);
    r23 = _mm_packs_epi32(s[2], s[3]);
}

void transpose4x4(__m128i& r01, __m128i& r23) {
    const __m128i u = _mm_unpacklo_epi16(r01, r23), v = _mm_unpackhi_epi16(r01, r23);
    r01 = _mm_unpacklo_epi16(u, v);
    r23 = _mm_unpackhi_epi16(u, v);
}

// Residual rows 0-1 and 2-3 added to the 4x4 prediction.
void add4x4(int32_t stride, uint8_t* dst, __m128i r01, __m128i r23) {
    const std::ptrdiff_t s = stride;
    const __m128i zero = _mm_setzero_si128();
    const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(dst), load4(dst + s)), zero);
    const __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(dst + 2 * s), load4(dst + 3 * s)), zero);
    const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p01, r01), _mm_adds_epi16(p23, r23));
    store4(dst, out);
    store4(dst + s, _mm_srli_si128(out, 4));
    store4(dst + 2 * s, _mm_srli_si128(out, 8));
    store4(dst + 3 * s, _mm_srli_si128(out, 12));
}

void inverse4x4(int32_t stride, const int16_t* coeffs, uint8_t* dst, const PairTable<4>& m) {
    __m128i r01 = load(coeffs), r23 = load(coeffs + 8);
    pass4<7>(r01, r23, m);
    transpose4x4(r01, r23);
    pass4<12>(r01, r23, m);
    transpose4x4(r01, r23);
    add4x4(stride, dst, r01, r23);
}

// sat16((scale c + round) >> S) for the first `count` coefficients, 8 per
// step (the rest of the last step is zero and stays zero).
template <int S>
void dequantFlat(int32_t count, int32_t scale, int16_t* coeffs) {
    if (count <= 0) return;
    const __m128i k = _mm_set1_epi32(scale), round = _mm_set1_epi32(1 << (S - 1));
    for (int32_t i = 0; i < count; i += 8) {
        const __m128i v = load(coeffs + i);
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(v), k), round), S);
        const __m128i hi =
            _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)), k), round), S);
        store(coeffs + i, _mm_packs_epi32(lo, hi));
    }
}

}  // namespace

void DequantFlat4x4Sse41(int32_t count, int32_t scale, int16_t* coeffs) { dequantFlat<1>(count, scale, coeffs); }
void DequantFlat8x8Sse41(int32_t count, int32_t scale, int16_t* coeffs) { dequantFlat<2>(count, scale, coeffs); }
void DequantFlat16x16Sse41(int32_t count, int32_t scale, int16_t* coeffs) { dequantFlat<3>(count, scale, coeffs); }
void DequantFlat32x32Sse41(int32_t count, int32_t scale, int16_t* coeffs) { dequantFlat<4>(count, scale, coeffs); }

void InverseDst4x4Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    inverse4x4(stride, coeffs, dst, kDst4Pairs);
}
void InverseDct4x4Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    inverse4x4(stride, coeffs, dst, kDct4Pairs);
}
void InverseDct8x8Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    inverseAdd<8>(stride, coeffs, dst, 8, kDct8Pairs);
}
void InverseDct16x16Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols) {
    inverseAdd<16>(stride, coeffs, dst, cols, kDct16Pairs);
}
void InverseDct32x32Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols) {
    inverseAdd<32>(stride, coeffs, dst, cols, kDct32Pairs);
}

void TransformSkip4x4Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t) {
    // sat16(c + 16) >> 5: where the saturation changes the sum the sample
    // clips to 255 either way.
    const __m128i sixteen = _mm_set1_epi16(16);
    const __m128i r01 = _mm_srai_epi16(_mm_adds_epi16(load(coeffs), sixteen), 5);
    const __m128i r23 = _mm_srai_epi16(_mm_adds_epi16(load(coeffs + 8), sixteen), 5);
    add4x4(stride, dst, r01, r23);
}

void Transpose8x8S16(int16_t* block, int32_t strideUnits) {
    const std::ptrdiff_t s = std::ptrdiff_t{strideUnits} * 8;
    transpose8x8(block, s, block, s);
}
