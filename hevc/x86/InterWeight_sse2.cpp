// Explicit weighted prediction of 8-bit samples from 16-bit intermediate
// values, one list and two, luma and chroma alike. Each row is written
// exactly: 16 samples a step when the width is a multiple of 16 (aligned
// rows), 8 when a multiple of 8 (aligned intermediate rows), else 4, else 2.
// The 4- and 2-sample steps store exactly 4 or 2 bytes with ordinary
// stores: a non-temporal byte-masked store would be weakly ordered, so the
// plain release store with which a row worker publishes its progress would
// not order it and the row below could read stale samples.
//
// Exactness: the products weight x value are formed exactly in 32 bits
// (low and high halves of the 16-bit multiplies interleaved); with |w| at
// most 255 and |value| at most 25022 every sum stays below 2^25; a result
// beyond 16 bits clips to 0 or 255 in any case, so the two saturating packs
// are the clip.
//
// A single list's plain output and a plain average of two intermediate
// buffers have no slot and no caller (the decoder averages through the
// luma averaging kernels and the chroma ones), so neither is built here.
#include "hevc/x86/InterSimdKernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

namespace {

// The 32-bit products of 8 values and a broadcast weight, low and high four.
inline void products(__m128i v, __m128i w, __m128i* lo, __m128i* hi) {
    const __m128i l = _mm_mullo_epi16(v, w), h = _mm_mulhi_epi16(v, w);
    *lo = _mm_unpacklo_epi16(l, h);
    *hi = _mm_unpackhi_epi16(l, h);
}

// The values of one step: 8 of a 16-sample step's half, 8, 4, or 2 (as
// much as the step covers, nothing beyond).
template <int Step>
inline __m128i loadValues(const int16_t* p, int half) {
    if (Step == 16) return _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8 * half));
    if (Step == 8) return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    if (Step == 4) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    int32_t two;
    std::memcpy(&two, p, 4);
    return _mm_cvtsi32_si128(two);
}

// Packs the 16-bit results to bytes and stores exactly the step.
template <int Step>
inline void storeSamples(uint8_t* d, __m128i lo, __m128i hi) {
    const __m128i bytes = _mm_packus_epi16(lo, hi);
    if (Step == 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), bytes);
    } else if (Step == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bytes);
    } else if (Step == 4) {
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(d, &four, 4);
    } else {
        const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(d, &two, 2);
    }
}

// `results(step, y, x, half)` gives 8 results packed to 16 bits.
template <int Step, class Results>
void rows(uint8_t* dst, int32_t dstStride, int32_t width, int32_t height, const Results& results) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; x += Step) {
            const __m128i lo = results(std::integral_constant<int, Step>(), y, x, 0);
            const __m128i hi = Step == 16 ? results(std::integral_constant<int, Step>(), y, x, 1) : lo;
            storeSamples<Step>(dst + ptrdiff_t{y} * dstStride + x, lo, hi);
        }
}

template <class Results>
void byWidth(uint8_t* dst, int32_t dstStride, int32_t width, int32_t height, const Results& results) {
    if (width % 16 == 0)
        rows<16>(dst, dstStride, width, height, results);
    else if (width % 8 == 0)
        rows<8>(dst, dstStride, width, height, results);
    else if (width % 4 == 0)
        rows<4>(dst, dstStride, width, height, results);
    else
        rows<2>(dst, dstStride, width, height, results);
}

}  // namespace

// clip(((w * S + 2^(log2WD - 1) + 8192 * w * twoPass) >> log2WD) + o).
void WeightedPredUniSse2(int32_t log2Denom, int16_t w, int16_t o, uint8_t* dst, int32_t dstStride, const int16_t* src,
                         int32_t srcStride, int32_t width, int32_t height, int32_t twoPass) {
    const int32_t log2Wd = static_cast<int16_t>(log2Denom) + 6;
    const __m128i weight = _mm_set1_epi16(w);
    const __m128i constant = _mm_set1_epi32((1 << (log2Wd - 1)) + (twoPass ? w * 8192 : 0));
    const __m128i offset = _mm_set1_epi32(o);
    const __m128i shift = _mm_cvtsi32_si128(log2Wd);
    byWidth(dst, dstStride, width, height, [&](auto step, int32_t y, int32_t x, int half) {
        __m128i lo, hi;
        products(loadValues<decltype(step)::value>(src + ptrdiff_t{y} * srcStride + x, half), weight, &lo, &hi);
        lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, constant), shift), offset);
        hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, constant), shift), offset);
        return _mm_packs_epi32(lo, hi);
    });
}

// clip((w0 * S0 + w1 * S1 + ((o0 + o1 + 1) << log2WD) + 8192 * (w0 * twoPass0
// + w1 * twoPass1)) >> (log2WD + 1)).
void WeightedPredBiSse2(int32_t log2Denom, int16_t w0, int16_t w1, int16_t o0, int16_t o1, uint8_t* dst,
                        int32_t dstStride, const int16_t* src0, const int16_t* src1, int32_t srcStride, int32_t width,
                        int32_t height, int32_t twoPass0, int32_t twoPass1) {
    const int32_t log2Wd = static_cast<int16_t>(log2Denom) + 6;
    const __m128i weight0 = _mm_set1_epi16(w0), weight1 = _mm_set1_epi16(w1);
    const __m128i constant = _mm_set1_epi32((o0 + o1 + 1) * (1 << log2Wd) + (twoPass0 ? w0 * 8192 : 0) +
                                            (twoPass1 ? w1 * 8192 : 0));
    const __m128i shift = _mm_cvtsi32_si128(log2Wd + 1);
    byWidth(dst, dstStride, width, height, [&](auto step, int32_t y, int32_t x, int half) {
        constexpr int Step = decltype(step)::value;
        const ptrdiff_t at = ptrdiff_t{y} * srcStride + x;
        __m128i lo0, hi0, lo1, hi1;
        products(loadValues<Step>(src0 + at, half), weight0, &lo0, &hi0);
        products(loadValues<Step>(src1 + at, half), weight1, &lo1, &hi1);
        const __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(lo0, lo1), constant), shift);
        const __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(hi0, hi1), constant), shift);
        return _mm_packs_epi32(lo, hi);
    });
}
