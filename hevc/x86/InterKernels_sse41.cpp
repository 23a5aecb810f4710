// Luma and chroma motion compensation of 8-bit samples, 8 outputs a step:
// the uni-prediction groups (final samples), the intermediate groups
// (16-bit values, the luma two-pass ones minus 8192) and the averaging
// groups (the second list filtered here and averaged with the first list's
// intermediate values). One code per family (copy, one direction, two
// passes); the members differ in their tap tables only.
//
// Exactness for 8-bit input: every tap-pair product sum and every
// one-direction sum fits 16 bits ([-6120, 22440] for luma), so neither
// pmaddubsw saturates nor paddw wraps; the second pass sums in 32 bits;
// pmulhrsw by 512 is (x + 32) >> 6 for every 16-bit x; the luma two-pass
// value without the -8192 offset reaches 33150, but packssdw saturates it
// only where the final sample is 255 anyway; with the offset it stays in
// [-25022, 24958]. Averages are formed in 32 bits.
#include "hevc/x86/InterSimdKernels.h"

#include <cstddef>
#include <cstdint>
#include <smmintrin.h>
#include <type_traits>

namespace {

constexpr int8_t kLumaFilter[4][8] = {
    {0, 0, 0, 64, 0, 0, 0, 0},
    {-1, 4, -10, 58, 17, -5, 1, 0},
    {-1, 4, -11, 40, 40, -11, 4, -1},
    {0, 1, -5, 17, 58, -10, 4, -1},
};

// Row 0 (never passed to a filtering kernel) is the identity.
constexpr int8_t kChromaFilter[8][4] = {
    {0, 64, 0, 0},   {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
    {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2},
};

// Per phase, each pair of adjacent taps repeated: as signed bytes for
// filtering samples (pmaddubsw), as 16-bit words for filtering 16-bit sums
// (pmaddwd).
template <int N, int Phases>
struct TapTable {
    alignas(16) int8_t bytes[Phases][N / 2][16];
    alignas(16) int16_t words[Phases][N / 2][8];
};

template <int N, int Phases>
constexpr TapTable<N, Phases> makeTable(const int8_t (&filter)[Phases][N]) {
    TapTable<N, Phases> t{};
    for (int p = 0; p < Phases; ++p)
        for (int k = 0; k < N / 2; ++k) {
            for (int i = 0; i < 16; ++i) t.bytes[p][k][i] = filter[p][2 * k + (i & 1)];
            for (int i = 0; i < 8; ++i) t.words[p][k][i] = filter[p][2 * k + (i & 1)];
        }
    return t;
}

constexpr TapTable<8, 4> kLumaTaps = makeTable<8, 4>(kLumaFilter);
constexpr TapTable<4, 8> kChromaTaps = makeTable<4, 8>(kChromaFilter);

template <int N>
struct Pairs {
    __m128i v[N / 2];
};

template <int N>
inline Pairs<N> loadPairs(const int8_t (*bytes)[16]) {
    Pairs<N> r;
    #pragma GCC unroll 8
    for (int k = 0; k < N / 2; ++k) r.v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[k]));
    return r;
}

template <int N>
inline Pairs<N> loadPairs(const int16_t (*words)[8]) {
    Pairs<N> r;
    #pragma GCC unroll 8
    for (int k = 0; k < N / 2; ++k) r.v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(words[k]));
    return r;
}

inline Pairs<8> lumaBytes(int p) { return loadPairs<8>(kLumaTaps.bytes[p]); }
inline Pairs<8> lumaWords(int p) { return loadPairs<8>(kLumaTaps.words[p]); }
inline Pairs<4> chromaBytes(int32_t f) { return loadPairs<4>(kChromaTaps.bytes[f & 7]); }
inline Pairs<4> chromaWords(int32_t f) { return loadPairs<4>(kChromaTaps.words[f & 7]); }

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The N-tap sums of the 8 outputs from `p` on, over samples `step` apart
// (1: horizontal, the stride: vertical).
template <int N>
inline __m128i tapSum(const uint8_t* p, ptrdiff_t step, const Pairs<N>& taps) {
    const uint8_t* q = p - (N / 2 - 1) * step;
    __m128i sum = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(q), load8(q + step)), taps.v[0]);
    #pragma GCC unroll 8
    for (int k = 1; k < N / 2; ++k) {
        const __m128i pair = _mm_unpacklo_epi8(load8(q + 2 * k * step), load8(q + (2 * k + 1) * step));
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(pair, taps.v[k]));
    }
    return sum;
}

// The second pass over N rows of 16-bit sums: (sum) >> 6, packed to 16
// bits with signed saturation.
template <int N>
inline __m128i rowTapSum(const __m128i* rows, const Pairs<N>& taps) {
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(rows[0], rows[1]), taps.v[0]);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(rows[0], rows[1]), taps.v[0]);
    #pragma GCC unroll 8
    for (int k = 1; k < N / 2; ++k) {
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(rows[2 * k], rows[2 * k + 1]), taps.v[k]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(rows[2 * k], rows[2 * k + 1]), taps.v[k]));
    }
    return _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
}

// ---- where the 8 values of a step go --------------------------------------

// Final samples: clip((v + 32) >> 6).
struct ToSamples {
    uint8_t* dst;
    int32_t stride;
    void operator()(int32_t y, int32_t x, __m128i v) const {
        const __m128i r = _mm_mulhrs_epi16(v, _mm_set1_epi16(512));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t{y} * stride + x), _mm_packus_epi16(r, r));
    }
};

// Intermediate values as they are.
struct ToValues {
    int16_t* dst;
    int32_t stride;
    void operator()(int32_t y, int32_t x, __m128i v) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t{y} * stride + x), v);
    }
};

// Averaged with the first list's values (rows of 64): clip((first + v +
// offset) >> 7), the sum in 32 bits.
struct ToAverage {
    uint8_t* dst;
    int32_t stride;
    const int16_t* first;
    __m128i offset;
    void operator()(int32_t y, int32_t x, __m128i v) const {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + ptrdiff_t{y} * 64 + x));
        __m128i lo = _mm_add_epi32(_mm_cvtepi16_epi32(v), _mm_cvtepi16_epi32(f));
        __m128i hi = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)), _mm_cvtepi16_epi32(_mm_srli_si128(f, 8)));
        lo = _mm_srai_epi32(_mm_add_epi32(lo, offset), 7);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, offset), 7);
        const __m128i r = _mm_packus_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t{y} * stride + x), _mm_packus_epi16(r, r));
    }
};

inline ToAverage average(uint8_t* dst, int32_t stride, const int16_t* first, int32_t offset) {
    return ToAverage{dst, stride, first, _mm_set1_epi32(offset)};
}

// ---- the families -----------------------------------------------------------

// Full-sample position as an intermediate value: s << 6.
template <class Out>
void widened(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, const Out& out) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += 8)
            out(y, x, _mm_slli_epi16(_mm_unpacklo_epi8(load8(src + ptrdiff_t{y} * srcStride + x), zero), 6));
}

// One filter direction: `step` 1 horizontal, the stride vertical.
template <int N, class Out>
void oneDirection(const uint8_t* src, int32_t srcStride, ptrdiff_t step, int32_t width, int32_t height,
                  const Pairs<N>& taps, const Out& out) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += 8) out(y, x, tapSum<N>(src + ptrdiff_t{y} * srcStride + x, step, taps));
}

// Both directions, in strips of 8 columns from top to bottom: each
// horizontal-sum row is made once per strip and the last N of them slide
// down as the window of the vertical pass (Offset: each minus 8192, which
// keeps the luma result within 16 bits).
template <int N, bool Offset, class Out>
void twoPasses(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, const Pairs<N>& hTaps,
               const Pairs<N>& vTaps, const Out& out) {
    constexpr int32_t before = N / 2 - 1;
    for (int32_t x = 0; x < width; x += 8) {
        const uint8_t* column = src + x;
        auto row = [&](int32_t r) {
            const __m128i sum = tapSum<N>(column + ptrdiff_t{r} * srcStride, 1, hTaps);
            return Offset ? _mm_add_epi16(sum, _mm_set1_epi16(-8192)) : sum;
        };
        __m128i window[N];
        #pragma GCC unroll 8
        for (int32_t k = 0; k < N - 1; ++k) window[k] = row(k - before);
        for (int32_t y = 0; y < height; ++y) {
            window[N - 1] = row(y + N - 1 - before);
            out(y, x, rowTapSum<N>(window, vTaps));
            #pragma GCC unroll 8
            for (int32_t k = 0; k < N - 1; ++k) window[k] = window[k + 1];
        }
    }
}

// ---- luma ---------------------------------------------------------------------

// The uni-prediction and the intermediate groups differ only in where the
// values go (and the intermediate two-pass values carry the offset).
inline ToSamples output(uint8_t* dst, int32_t stride) { return ToSamples{dst, stride}; }
inline ToValues output(int16_t* dst, int32_t stride) { return ToValues{dst, stride}; }

template <class T>
constexpr bool kIntermediate = std::is_same<T, int16_t>::value;

void LumaMcCopySse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width,
                     int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t{y} * dstStride + x),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + ptrdiff_t{y} * srcStride + x)));
}

void LumaMcCopy16Sse41(int16_t* dst16, int32_t dst16Stride, const uint8_t* src, int32_t srcStride, int32_t width,
                       int32_t height) {
    widened(src, srcStride, width, height, ToValues{dst16, dst16Stride});
}

template <int YF, class T>
void lumaVertical(T* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
    oneDirection<8>(src, srcStride, srcStride, width, height, lumaBytes(YF), output(dst, dstStride));
}

template <int XF, class T>
void lumaHorizontal(T* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
    oneDirection<8>(src, srcStride, 1, width, height, lumaBytes(XF), output(dst, dstStride));
}

template <int XF, int YF, class T>
void lumaTwoPasses(T* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
    twoPasses<8, kIntermediate<T>>(src, srcStride, width, height, lumaBytes(XF), lumaWords(YF),
                                   output(dst, dstStride));
}

template <int YF>
constexpr intersimd::LumaMcFn LumaMcVSse41 = lumaVertical<YF, uint8_t>;
template <int XF>
constexpr intersimd::LumaMcFn LumaMcHSse41 = lumaHorizontal<XF, uint8_t>;
template <int XF, int YF>
constexpr intersimd::LumaMcFn LumaMcHVSse41 = lumaTwoPasses<XF, YF, uint8_t>;
template <int YF>
constexpr intersimd::LumaMcTempFn LumaMcV16Sse41 = lumaVertical<YF, int16_t>;
template <int XF>
constexpr intersimd::LumaMcTempFn LumaMcH16Sse41 = lumaHorizontal<XF, int16_t>;
template <int XF, int YF>
constexpr intersimd::LumaMcTempFn LumaMcHV16Sse41 = lumaTwoPasses<XF, YF, int16_t>;

// The first list's flag adds its 8192 back; the two-pass members add their
// own.
inline int32_t averageOffset(int32_t twoPass, bool ownTwoPass) {
    return 64 + (twoPass ? 8192 : 0) + (ownTwoPass ? 8192 : 0);
}

void LumaBiAvgCopySse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, const int16_t* pred0,
                        int32_t width, int32_t height, int32_t twoPass) {
    widened(src, srcStride, width, height, average(dst, dstStride, pred0, averageOffset(twoPass, false)));
}

template <int YF>
void LumaBiAvgVerSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, const int16_t* pred0,
                       int32_t width, int32_t height, int32_t twoPass) {
    oneDirection<8>(src, srcStride, srcStride, width, height, lumaBytes(YF),
                    average(dst, dstStride, pred0, averageOffset(twoPass, false)));
}

template <int XF>
void LumaBiAvgHorSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, const int16_t* pred0,
                       int32_t width, int32_t height, int32_t twoPass) {
    oneDirection<8>(src, srcStride, 1, width, height, lumaBytes(XF),
                    average(dst, dstStride, pred0, averageOffset(twoPass, false)));
}

template <int XF, int YF>
void LumaBiAvgHorVerSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                          const int16_t* pred0, int32_t width, int32_t height, int32_t twoPass) {
    twoPasses<8, true>(src, srcStride, width, height, lumaBytes(XF), lumaWords(YF),
                       average(dst, dstStride, pred0, averageOffset(twoPass, true)));
}

// ---- chroma (eighth-sample fractions as arguments) ------------------------------

void ChromaMcCopySse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width,
                       int32_t height, int32_t, int32_t) {
    if (width <= 8) {
        for (int32_t y = 0; y < height; ++y)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t{y} * dstStride),
                             load8(src + ptrdiff_t{y} * srcStride));
        return;
    }
    LumaMcCopySse41(dst, dstStride, src, srcStride, width, height);
}

void ChromaMcCopy16Sse41(int16_t* dst16, int32_t dst16Stride, const uint8_t* src, int32_t srcStride, int32_t width,
                         int32_t height, int32_t, int32_t) {
    widened(src, srcStride, width, height, ToValues{dst16, dst16Stride});
}

template <class T>
void chromaHorizontal(T* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                      int32_t xFrac, int32_t) {
    oneDirection<4>(src, srcStride, 1, width, height, chromaBytes(xFrac), output(dst, dstStride));
}

template <class T>
void chromaVertical(T* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                    int32_t, int32_t yFrac) {
    oneDirection<4>(src, srcStride, srcStride, width, height, chromaBytes(yFrac), output(dst, dstStride));
}

// No offset: chroma's two-pass values fit 16 bits ([-5897, 22216]).
template <class T>
void chromaTwoPasses(T* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                     int32_t xFrac, int32_t yFrac) {
    twoPasses<4, false>(src, srcStride, width, height, chromaBytes(xFrac), chromaWords(yFrac), output(dst, dstStride));
}

constexpr intersimd::ChromaMcFn ChromaMcHSse41 = chromaHorizontal<uint8_t>;
constexpr intersimd::ChromaMcFn ChromaMcVSse41 = chromaVertical<uint8_t>;
constexpr intersimd::ChromaMcFn ChromaMcHVSse41 = chromaTwoPasses<uint8_t>;
constexpr intersimd::ChromaMcTempFn ChromaMcH16Sse41 = chromaHorizontal<int16_t>;
constexpr intersimd::ChromaMcTempFn ChromaMcV16Sse41 = chromaVertical<int16_t>;
constexpr intersimd::ChromaMcTempFn ChromaMcHV16Sse41 = chromaTwoPasses<int16_t>;

// Chroma intermediate values never carry an offset.
void ChromaMcCopyAvgSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                          const int16_t* first16, int32_t width, int32_t height, int32_t, int32_t) {
    widened(src, srcStride, width, height, average(dst, dstStride, first16, 64));
}

void ChromaMcHAvgSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, const int16_t* first16,
                       int32_t width, int32_t height, int32_t xFrac, int32_t) {
    oneDirection<4>(src, srcStride, 1, width, height, chromaBytes(xFrac), average(dst, dstStride, first16, 64));
}

void ChromaMcVAvgSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, const int16_t* first16,
                       int32_t width, int32_t height, int32_t, int32_t yFrac) {
    oneDirection<4>(src, srcStride, srcStride, width, height, chromaBytes(yFrac),
                    average(dst, dstStride, first16, 64));
}

void ChromaMcHVAvgSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                        const int16_t* first16, int32_t width, int32_t height, int32_t xFrac, int32_t yFrac) {
    twoPasses<4, false>(src, srcStride, width, height, chromaBytes(xFrac), chromaWords(yFrac),
                        average(dst, dstStride, first16, 64));
}

}  // namespace

namespace intersimd {

const LumaMcFn kLumaMcSse41[16] = {
    LumaMcCopySse41,       LumaMcVSse41<1>,       LumaMcVSse41<2>,       LumaMcVSse41<3>,
    LumaMcHSse41<1>,       LumaMcHVSse41<1, 1>,   LumaMcHVSse41<1, 2>,   LumaMcHVSse41<1, 3>,
    LumaMcHSse41<2>,       LumaMcHVSse41<2, 1>,   LumaMcHVSse41<2, 2>,   LumaMcHVSse41<2, 3>,
    LumaMcHSse41<3>,       LumaMcHVSse41<3, 1>,   LumaMcHVSse41<3, 2>,   LumaMcHVSse41<3, 3>,
};

const LumaMcTempFn kLumaMcTempSse41[16] = {
    LumaMcCopy16Sse41,     LumaMcV16Sse41<1>,     LumaMcV16Sse41<2>,     LumaMcV16Sse41<3>,
    LumaMcH16Sse41<1>,     LumaMcHV16Sse41<1, 1>, LumaMcHV16Sse41<1, 2>, LumaMcHV16Sse41<1, 3>,
    LumaMcH16Sse41<2>,     LumaMcHV16Sse41<2, 1>, LumaMcHV16Sse41<2, 2>, LumaMcHV16Sse41<2, 3>,
    LumaMcH16Sse41<3>,     LumaMcHV16Sse41<3, 1>, LumaMcHV16Sse41<3, 2>, LumaMcHV16Sse41<3, 3>,
};

const LumaMcBiFn kLumaBiAvgSse41[16] = {
    LumaBiAvgCopySse41,         LumaBiAvgVerSse41<1>,       LumaBiAvgVerSse41<2>,       LumaBiAvgVerSse41<3>,
    LumaBiAvgHorSse41<1>,       LumaBiAvgHorVerSse41<1, 1>, LumaBiAvgHorVerSse41<1, 2>, LumaBiAvgHorVerSse41<1, 3>,
    LumaBiAvgHorSse41<2>,       LumaBiAvgHorVerSse41<2, 1>, LumaBiAvgHorVerSse41<2, 2>, LumaBiAvgHorVerSse41<2, 3>,
    LumaBiAvgHorSse41<3>,       LumaBiAvgHorVerSse41<3, 1>, LumaBiAvgHorVerSse41<3, 2>, LumaBiAvgHorVerSse41<3, 3>,
};

const ChromaMcFn kChromaMcSse41[4] = {ChromaMcCopySse41, ChromaMcHSse41, ChromaMcVSse41, ChromaMcHVSse41};
const ChromaMcTempFn kChromaMcTempSse41[4] = {ChromaMcCopy16Sse41, ChromaMcH16Sse41, ChromaMcV16Sse41,
                                              ChromaMcHV16Sse41};
const ChromaMcBiFn kChromaMcBiSse41[4] = {ChromaMcCopyAvgSse41, ChromaMcHAvgSse41, ChromaMcVAvgSse41,
                                          ChromaMcHVAvgSse41};

}  // namespace intersimd
