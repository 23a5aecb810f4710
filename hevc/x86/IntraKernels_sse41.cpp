// Intra prediction and reference smoothing for 8-bit samples: planar,
// angular, 32x32 DC, the copy-type modes 26, 10, 34, 2 and 18, and the
// normal and strong reference filters. Built with SSE4.1 (byte-to-word
// widening, dword extract) and SSSE3 (unsigned-by-signed byte multiply-add,
// byte shuffles); installed only when the processor has both.
//
// All arithmetic is in 16-bit lanes and never leaves their range: planar
// sums reach 64 * 255 + 32, angular and strong-filter sums 64 * 255, the
// three-tap filter 4 * 255 + 2. Loads and stores are unaligned: blocks sit
// anywhere in the planes and the reference arrays carry no alignment.
// The angular and planar tables are the portable kernels' own.
#include "hevc/x86/IntraKernels.h"

// Data only (the angle tables); no code of another file comes in.
#include "hevc/IntraKernels.h"

#include <cstring>
#include <smmintrin.h>

#include "hevc/x86/Access4.h"

namespace {

// N bytes from p into lo (and hi for N = 32); 4-byte rows are plain
// integer moves.
template <int N>
inline void loadRow(const uint8_t* p, __m128i* lo, __m128i* hi) {
    if (N == 4) *lo = load4(p);
    if (N == 8) *lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if (N >= 16) *lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (N == 32) *hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
}

template <int N>
inline void storeRow(uint8_t* p, __m128i lo, __m128i hi) {
    if (N == 4) store4(p, lo);
    if (N == 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(p), lo);
    if (N >= 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);
    if (N == 32) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), hi);
}

inline __m128i widenLo(__m128i v) { return _mm_cvtepu8_epi16(v); }
inline __m128i widenHi(__m128i v) { return _mm_cvtepu8_epi16(_mm_srli_si128(v, 8)); }

// base + ((v - corner) >> 1) for the N (at most 16) samples at `from`,
// clipped to 0..255 by the unsigned pack: the first column of mode 26 and
// the first row of mode 10 for luma.
template <int N>
inline __m128i edgeFilter(const uint8_t* from, int32_t corner, int32_t base) {
    __m128i v, unused;
    loadRow<N>(from, &v, &unused);
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>(corner));
    const __m128i b = _mm_set1_epi16(static_cast<int16_t>(base));
    const __m128i lo = _mm_add_epi16(b, _mm_srai_epi16(_mm_sub_epi16(widenLo(v), c), 1));
    const __m128i hi = _mm_add_epi16(b, _mm_srai_epi16(_mm_sub_epi16(widenHi(v), c), 1));
    return _mm_packus_epi16(lo, hi);
}

// ---- planar ---------------------------------------------------------------------

void planar4(const uint8_t* top, const uint8_t* left, int32_t stride, uint8_t* dst) {
    // Two rows per register: lanes 0-3 row y, lanes 4-7 row y + 1.
    const int16_t topRight = top[4], bottomLeft = left[4];
    const __m128i t = _mm_cvtepu8_epi16(load4(top));
    const __m128i topx = _mm_unpacklo_epi64(t, t);
    const __m128i x1 = _mm_setr_epi16(1, 2, 3, 4, 1, 2, 3, 4);
    const __m128i wLeft = _mm_setr_epi16(3, 2, 1, 0, 3, 2, 1, 0);
    const __m128i wTop = _mm_setr_epi16(3, 3, 3, 3, 2, 2, 2, 2);   // N - 1 - y
    const __m128i wBottom = _mm_setr_epi16(1, 1, 1, 1, 2, 2, 2, 2);  // y + 1
    __m128i rest = _mm_add_epi16(_mm_mullo_epi16(x1, _mm_set1_epi16(topRight)), _mm_mullo_epi16(wTop, topx));
    rest = _mm_add_epi16(rest, _mm_mullo_epi16(wBottom, _mm_set1_epi16(bottomLeft)));
    rest = _mm_add_epi16(rest, _mm_set1_epi16(4));
    // Two rows further down: twice (bottomLeft - top[x]).
    const __m128i step = _mm_slli_epi16(_mm_sub_epi16(_mm_set1_epi16(bottomLeft), topx), 1);
    for (int32_t y = 0; y < 4; y += 2) {
        const __m128i l = _mm_unpacklo_epi64(_mm_set1_epi16(left[y]), _mm_set1_epi16(left[y + 1]));
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(rest, _mm_mullo_epi16(wLeft, l)), 3);
        const __m128i packed = _mm_packus_epi16(v, v);
        store4(dst + y * stride, packed);
        const int32_t second = _mm_extract_epi32(packed, 1);
        std::memcpy(dst + (y + 1) * stride, &second, 4);
        rest = _mm_add_epi16(rest, step);
    }
}

// Eight columns per register; the part without left[y] is carried from
// row to row by adding bottomLeft - top[x].
template <int Log2>
void planar(const uint8_t* top, const uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2, groups = n / 8;
    const __m128i topRight = _mm_set1_epi16(top[n]), bottomLeft = _mm_set1_epi16(left[n]);
    __m128i wLeft[groups], rest[groups], step[groups];
    for (int32_t g = 0; g < groups; ++g) {
        const __m128i x = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(8 * g));
        const __m128i topx = widenLo(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 8 * g)));
        wLeft[g] = _mm_sub_epi16(_mm_set1_epi16(n - 1), x);
        rest[g] = _mm_mullo_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), topRight);
        rest[g] = _mm_add_epi16(rest[g], _mm_mullo_epi16(topx, _mm_set1_epi16(n - 1)));
        rest[g] = _mm_add_epi16(rest[g], _mm_add_epi16(bottomLeft, _mm_set1_epi16(n)));
        step[g] = _mm_sub_epi16(bottomLeft, topx);
    }
    for (int32_t y = 0; y < n; ++y) {
        const __m128i l = _mm_set1_epi16(left[y]);
        __m128i out[groups];
        for (int32_t g = 0; g < groups; ++g) {
            out[g] = _mm_srli_epi16(_mm_add_epi16(rest[g], _mm_mullo_epi16(wLeft[g], l)), Log2 + 1);
            rest[g] = _mm_add_epi16(rest[g], step[g]);
        }
        uint8_t* row = dst + y * stride;
        if (n == 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(out[0], out[0]));
        for (int32_t g = 0; g + 1 < groups; g += 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 8 * g), _mm_packus_epi16(out[g], out[g + 1]));
    }
}

// ---- angular -----------------------------------------------------------------------

// One line of N samples from main[idx..idx + N]: pairs of neighbours
// against the weight word (32 - f | f << 8), rounded, shifted by 5.
template <int N>
inline void angularLine(const uint8_t* ref, __m128i weights, uint8_t* out) {
    const __m128i sixteen = _mm_set1_epi16(16);
    if constexpr (N <= 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref + 1));
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights), sixteen), 5);
        const __m128i packed = _mm_packus_epi16(v, v);
        storeRow<N>(out, packed, packed);
        return;
    }
    for (int32_t j = 0; j < N; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + j + 1));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights), sixteen), 5);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weights), sixteen), 5);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(lo, hi));
    }
}

template <int Log2>
void angular(int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    const int32_t angle = kIntraPredAngle[mode];
    const bool vertical = mode >= 18;
    uint8_t* main = vertical ? top : left;
    const uint8_t* side = vertical ? left : top;
    // The side samples the negative angles reach, projected below the
    // corner (at most n of them, so a plain loop).
    if (angle < 0 && ((n * angle) >> 5) < -1) {
        const int32_t inv = kIntraInvAngle[mode - 11];
        for (int32_t k = (n * angle) >> 5; k <= -1; ++k) main[k - 1] = side[((k * inv + 128) >> 8) - 1];
    }
    // Below mode 18 the lines are columns: built as rows, then transposed.
    alignas(16) uint8_t block[n * n];
    for (int32_t line = 0; line < n; ++line) {
        const int32_t pos = (line + 1) * angle;
        const int32_t f = pos & 31;
        const __m128i weights = _mm_set1_epi16(static_cast<int16_t>((f << 8) | (32 - f)));
        angularLine<n>(main + (pos >> 5), weights, vertical ? dst + line * stride : block + line * n);
    }
    if (vertical) return;
    if constexpr (n == 4) {
        const __m128i rows = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)),
                                              _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        store4(dst, rows);
        store4(dst + stride, _mm_srli_si128(rows, 4));
        store4(dst + 2 * stride, _mm_srli_si128(rows, 8));
        store4(dst + 3 * stride, _mm_srli_si128(rows, 12));
        return;
    }
    for (int32_t ti = 0; ti < n; ti += 8)
        for (int32_t tj = 0; tj < n; tj += 8) Transpose8x8U8(block + ti * n + tj, n, dst + tj * stride + ti, stride);
}

// ---- copy-type modes -----------------------------------------------------------------

template <int Log2>
void verticalMode(int32_t cIdx, const uint8_t* top, const uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    __m128i lo, hi = _mm_setzero_si128();
    loadRow<n>(top, &lo, &hi);
    for (int32_t y = 0; y < n; ++y) storeRow<n>(dst + y * stride, lo, hi);
    if (cIdx != 0 || n == 32) return;
    alignas(16) uint8_t column[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(column), edgeFilter<n < 16 ? n : 16>(left, left[-1], top[0]));
    for (int32_t y = 0; y < n; ++y) dst[y * stride] = column[y];
}

template <int Log2>
void horizontalMode(int32_t cIdx, const uint8_t* top, const uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    for (int32_t y = 0; y < n; ++y) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(left[y]));
        storeRow<n>(dst + y * stride, v, v);
    }
    if (cIdx != 0 || n == 32) return;
    const __m128i row = edgeFilter<n < 16 ? n : 16>(top, top[-1], left[0]);
    storeRow<n>(dst, row, row);
}

// pred[x][y] = ref[x + y + 1]: every row one copy from the array.
template <int Log2>
void diagonalCopy(const uint8_t* ref, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    for (int32_t y = 0; y < n; ++y) {
        __m128i lo, hi = _mm_setzero_si128();
        loadRow<n>(ref + y + 1, &lo, &hi);
        storeRow<n>(dst + y * stride, lo, hi);
    }
}

// Mode 18: left[0..n-1] reversed into top[-2] down to top[-(n + 1)], then
// pred[x][y] = top[x - y - 1].
template <int Log2>
void diagTopLeft(uint8_t* top, const uint8_t* left, int32_t stride, uint8_t* dst) {
    constexpr int32_t n = 1 << Log2;
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    if constexpr (n < 16) {
        // Reversed in the register's top bytes, stored from there.
        __m128i v, unused;
        loadRow<n>(left, &v, &unused);
        const __m128i r = _mm_srli_si128(_mm_shuffle_epi8(v, reverse), 16 - n);
        storeRow<n>(top - (n + 1), r, r);
    } else {
        for (int32_t k = 0; k < n; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(top - 1 - k - 16), _mm_shuffle_epi8(v, reverse));
        }
    }
    for (int32_t y = 0; y < n; ++y) {
        __m128i lo, hi = _mm_setzero_si128();
        loadRow<n>(top - y - 1, &lo, &hi);
        storeRow<n>(dst + y * stride, lo, hi);
    }
}

// ---- reference smoothing --------------------------------------------------------------

// [1, 2, 1] over indices -1..2n-2 of one array, whose index -2 holds the
// other array's element 0 (so that the corner is filtered like any other
// sample). Every group's inputs are loaded before the first store: the
// groups overlap by one sample on each side.
template <int Log2>
void threeTap(uint8_t* a) {
    constexpr int32_t groups = (2 << Log2) / 16;
    const __m128i two = _mm_set1_epi16(2);
    __m128i out[groups];
    for (int32_t g = 0; g < groups; ++g) {
        const uint8_t* at = a - 1 + 16 * g;
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(widenLo(prev), widenLo(next)), _mm_add_epi16(_mm_slli_epi16(widenLo(cur), 1), two)),
            2);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(widenHi(prev), widenHi(next)), _mm_add_epi16(_mm_slli_epi16(widenHi(cur), 1), two)),
            2);
        out[g] = _mm_packus_epi16(lo, hi);
    }
    for (int32_t g = 0; g < groups; ++g) _mm_storeu_si128(reinterpret_cast<__m128i*>(a - 1 + 16 * g), out[g]);
}

// The strong filter's weights per index k = 0..63: 63 - k and k + 1 as
// byte pairs for the multiply-add against (corner, a[63]) pairs.
struct StrongWeights {
    alignas(16) int8_t w[128];
};
constexpr StrongWeights strongWeights() {
    StrongWeights s{};
    for (int32_t k = 0; k < 64; ++k) {
        s.w[2 * k] = static_cast<int8_t>(63 - k);
        s.w[2 * k + 1] = static_cast<int8_t>(k + 1);
    }
    return s;
}
constexpr StrongWeights kStrongWeights = strongWeights();

// a[k] = ((63 - k) corner + (k + 1) a[63] + 32) >> 6 for k = 0..63; index
// 63 comes out as itself.
void strongFilter(uint8_t* a, int32_t corner) {
    const __m128i pairs =
        _mm_unpacklo_epi8(_mm_set1_epi8(static_cast<char>(corner)), _mm_set1_epi8(static_cast<char>(a[63])));
    const __m128i rounding = _mm_set1_epi16(32);
    for (int32_t g = 0; g < 4; ++g) {
        const __m128i* w = reinterpret_cast<const __m128i*>(kStrongWeights.w + 32 * g);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(pairs, _mm_load_si128(w)), rounding), 6);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(pairs, _mm_load_si128(w + 1)), rounding), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 16 * g), _mm_packus_epi16(lo, hi));
    }
}

template <int Log2>
void smooth(int32_t strongFlag, uint8_t* left, uint8_t* top) {
    if (Log2 == 5 && strongFlag) {
        const int32_t corner = top[-1];
        const int32_t dt = corner + top[63] - 2 * top[31];
        const int32_t dl = corner + left[63] - 2 * left[31];
        if (dt > -8 && dt < 8 && dl > -8 && dl < 8) {
            strongFilter(top, corner);
            strongFilter(left, corner);
            return;
        }
    }
    left[-2] = top[0];
    top[-2] = left[0];
    threeTap<Log2>(left);
    threeTap<Log2>(top);
}

}  // namespace

void Transpose8x8U8(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride) {
    __m128i r[8];
    for (int32_t i = 0; i < 8; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i * srcStride));
    // Rows a..h: bytes a0 b0 a1 b1 ..., then words, then dwords: each
    // 64-bit half ends as one column.
    const __m128i ab = _mm_unpacklo_epi8(r[0], r[1]), cd = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i ef = _mm_unpacklo_epi8(r[4], r[5]), gh = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i abcd0 = _mm_unpacklo_epi16(ab, cd), abcd1 = _mm_unpackhi_epi16(ab, cd);
    const __m128i efgh0 = _mm_unpacklo_epi16(ef, gh), efgh1 = _mm_unpackhi_epi16(ef, gh);
    const __m128i cols[4] = {_mm_unpacklo_epi32(abcd0, efgh0), _mm_unpackhi_epi32(abcd0, efgh0),
                             _mm_unpacklo_epi32(abcd1, efgh1), _mm_unpackhi_epi32(abcd1, efgh1)};
    for (int32_t i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * i) * dstStride), cols[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * i + 1) * dstStride), _mm_unpackhi_epi64(cols[i], cols[i]));
    }
}

void IntraPlanar4x4Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) { planar4(top, left, stride, dst); }
void IntraPlanar8x8Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) { planar<3>(top, left, stride, dst); }
void IntraPlanar16x16Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    planar<4>(top, left, stride, dst);
}
void IntraPlanar32x32Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    planar<5>(top, left, stride, dst);
}

void IntraAngular4x4Sse41(int32_t, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    angular<2>(mode, top, left, stride, dst);
}
void IntraAngular8x8Sse41(int32_t, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    angular<3>(mode, top, left, stride, dst);
}
void IntraAngular16x16Sse41(int32_t, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    angular<4>(mode, top, left, stride, dst);
}
void IntraAngular32x32Sse41(int32_t, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    angular<5>(mode, top, left, stride, dst);
}

void IntraDc32x32Sse41(int32_t, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    // Byte sums by absolute differences against zero: two 64-bit partial
    // sums per load, at most 64 * 255 in all.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    const uint8_t* const from[4] = {top, top + 16, left, left + 16};
    for (const uint8_t* p : from)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
    const int32_t sum = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    const __m128i v = _mm_set1_epi8(static_cast<char>((sum + 32) >> 6));
    for (int32_t y = 0; y < 32; ++y) storeRow<32>(dst + y * stride, v, v);
}

void IntraVertical4x4Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    verticalMode<2>(cIdx, top, left, stride, dst);
}
void IntraVertical8x8Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    verticalMode<3>(cIdx, top, left, stride, dst);
}
void IntraVertical16x16Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    verticalMode<4>(cIdx, top, left, stride, dst);
}
void IntraVertical32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    verticalMode<5>(cIdx, top, left, stride, dst);
}

void IntraHorizontal4x4Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    horizontalMode<2>(cIdx, top, left, stride, dst);
}
void IntraHorizontal8x8Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    horizontalMode<3>(cIdx, top, left, stride, dst);
}
void IntraHorizontal16x16Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    horizontalMode<4>(cIdx, top, left, stride, dst);
}
void IntraHorizontal32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    horizontalMode<5>(cIdx, top, left, stride, dst);
}

void IntraDiagTR4x4Sse41(int32_t, uint8_t* top, uint8_t*, int32_t stride, uint8_t* dst) {
    diagonalCopy<2>(top, stride, dst);
}
void IntraDiagTR8x8Sse41(int32_t, uint8_t* top, uint8_t*, int32_t stride, uint8_t* dst) {
    diagonalCopy<3>(top, stride, dst);
}
void IntraDiagTR16x16Sse41(int32_t, uint8_t* top, uint8_t*, int32_t stride, uint8_t* dst) {
    diagonalCopy<4>(top, stride, dst);
}
void IntraDiagTR32x32Sse41(int32_t, uint8_t* top, uint8_t*, int32_t stride, uint8_t* dst) {
    diagonalCopy<5>(top, stride, dst);
}

void IntraDiagBL4x4Sse41(int32_t, uint8_t*, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagonalCopy<2>(left, stride, dst);
}
void IntraDiagBL8x8Sse41(int32_t, uint8_t*, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagonalCopy<3>(left, stride, dst);
}
void IntraDiagBL16x16Sse41(int32_t, uint8_t*, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagonalCopy<4>(left, stride, dst);
}
void IntraDiagBL32x32Sse41(int32_t, uint8_t*, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagonalCopy<5>(left, stride, dst);
}

void IntraDiagTL4x4Sse41(int32_t, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagTopLeft<2>(top, left, stride, dst);
}
void IntraDiagTL8x8Sse41(int32_t, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagTopLeft<3>(top, left, stride, dst);
}
void IntraDiagTL16x16Sse41(int32_t, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagTopLeft<4>(top, left, stride, dst);
}
void IntraDiagTL32x32Sse41(int32_t, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst) {
    diagTopLeft<5>(top, left, stride, dst);
}

void IntraSmooth8x8Sse41(int32_t strongFlag, int32_t, uint8_t* left, uint8_t* top) { smooth<3>(strongFlag, left, top); }
void IntraSmooth16x16Sse41(int32_t strongFlag, int32_t, uint8_t* left, uint8_t* top) { smooth<4>(strongFlag, left, top); }
void IntraSmooth32x32Sse41(int32_t strongFlag, int32_t, uint8_t* left, uint8_t* top) { smooth<5>(strongFlag, left, top); }
