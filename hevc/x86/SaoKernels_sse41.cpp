// SAO band and edge offsets of one component block, 8-bit samples. The band
// kernel needs SSE2 only and the edge kernel SSE4.1; both are installed
// together under SSE4.1. No SSSE3 byte shuffle: the offsets are selected by
// masked broadcasts.
#include "hevc/SaoParams.h"
#include "hevc/x86/SimdKernels.h"

#include <cstddef>
#include <cstring>
#include <smmintrin.h>

#include "hevc/x86/Access4.h"

namespace {

// The band offsets of one component: each 16-bit sample's band (s >> 3)
// compared with the four bands from the position on (wrapping past 31).
struct BandOffsets {
    __m128i band[4], offset[4];
    BandOffsets(const SaoParams* params, int32_t c) {
        const int32_t p = params->sao_band_position[c];
        for (int32_t k = 0; k < 4; ++k) {
            band[k] = _mm_set1_epi16(static_cast<int16_t>((p + k) & 31));
            offset[k] = _mm_set1_epi16(params->SaoOffsetVal[c][k + 1]);
        }
    }
    // Eight samples widened to 16 bits, offset (not yet clipped).
    __m128i apply(__m128i v) const {
        const __m128i b = _mm_srli_epi16(v, 3);
        __m128i off = _mm_and_si128(_mm_cmpeq_epi16(b, band[0]), offset[0]);
        for (int32_t k = 1; k < 4; ++k) off = _mm_or_si128(off, _mm_and_si128(_mm_cmpeq_epi16(b, band[k]), offset[k]));
        return _mm_add_epi16(v, off);
    }
};

// The edge offsets: d = sign(s - a) + sign(s - b) per byte, categories
// d = -2, -1, 1, 2 to offsets 1, 2, 3, 4 (d = 0 takes offset 0, which is 0).
struct EdgeOffsets {
    __m128i offset[4];
    EdgeOffsets(const SaoParams* params, int32_t c) {
        for (int32_t k = 0; k < 4; ++k) offset[k] = _mm_set1_epi8(params->SaoOffsetVal[c][k + 1]);
    }
    static __m128i sign(__m128i s, __m128i n) {
        const __m128i one = _mm_set1_epi8(1);
        return _mm_sub_epi8(_mm_min_epu8(_mm_subs_epu8(s, n), one), _mm_min_epu8(_mm_subs_epu8(n, s), one));
    }
    // Up to 16 samples with their two neighbours; the clipped results.
    __m128i apply(__m128i s, __m128i a, __m128i b) const {
        const __m128i d = _mm_add_epi8(sign(s, a), sign(s, b));
        __m128i off = _mm_and_si128(_mm_cmpeq_epi8(d, _mm_set1_epi8(-2)), offset[0]);
        off = _mm_or_si128(off, _mm_and_si128(_mm_cmpeq_epi8(d, _mm_set1_epi8(-1)), offset[1]));
        off = _mm_or_si128(off, _mm_and_si128(_mm_cmpeq_epi8(d, _mm_set1_epi8(1)), offset[2]));
        off = _mm_or_si128(off, _mm_and_si128(_mm_cmpeq_epi8(d, _mm_set1_epi8(2)), offset[3]));
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(s, zero), _mm_cvtepi8_epi16(off));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(s, zero), _mm_cvtepi8_epi16(_mm_srli_si128(off, 8)));
        return _mm_packus_epi16(lo, hi);
    }
};

// The neighbours of each edge class: (dx, dy) of the first, then of the
// second.
constexpr int8_t kNeighbours[4][4] = {{-1, 0, 1, 0}, {0, -1, 0, 1}, {-1, -1, 1, 1}, {1, -1, -1, 1}};

}  // namespace

void SaoBandSse41(uint8_t* samples, int32_t stride, const SaoParams* params, int32_t width, int32_t height,
                  int32_t cIdx) {
    const BandOffsets bands(params, cIdx);
    const std::ptrdiff_t s = stride;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < height; ++y, samples += s) {
        if (width % 16 == 0) {
            for (int32_t x = 0; x < width; x += 16) {
                __m128i* p = reinterpret_cast<__m128i*>(samples + x);
                const __m128i v = _mm_load_si128(p);
                _mm_store_si128(p, _mm_packus_epi16(bands.apply(_mm_unpacklo_epi8(v, zero)),
                                                    bands.apply(_mm_unpackhi_epi8(v, zero))));
            }
        } else {
            for (int32_t x = 0; x < width; x += 4) {
                const __m128i v = _mm_unpacklo_epi8(load4(samples + x), zero);
                store4(samples + x, _mm_packus_epi16(bands.apply(v), v));
            }
        }
    }
}

void SaoEdgeSse41(uint8_t* dst, const uint8_t* src, int32_t stride, const SaoParams* params, const int32_t* bounds,
                  int32_t width, int32_t height, int32_t cIdx) {
    const int32_t cls = params->SaoEoClass[cIdx];
    const EdgeOffsets edges(params, cIdx);
    const std::ptrdiff_t s = stride;
    const int8_t* n = kNeighbours[cls];
    const std::ptrdiff_t offA = n[1] * s + n[0], offB = n[3] * s + n[2];
    // A sample whose neighbour lies beyond a flagged picture edge keeps its
    // value: the side columns for every class but the vertical one, the top
    // and bottom rows for every class but the horizontal one.
    const bool keepLeft = cls != 1 && bounds[0], keepRight = cls != 1 && bounds[2];
    const bool keepTop = cls != 0 && bounds[1], keepBottom = cls != 0 && bounds[3];
    for (int32_t y = 0; y < height; ++y) {
        if ((y == 0 && keepTop) || (y == height - 1 && keepBottom)) continue;
        const uint8_t* from = src + y * s;
        uint8_t* to = dst + y * s;
        const uint8_t first = to[0], lastSample = to[width - 1];
        if (width % 16 == 0) {
            for (int32_t x = 0; x < width; x += 16) {
                const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(from + x));
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + offA));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + offB));
                _mm_store_si128(reinterpret_cast<__m128i*>(to + x), edges.apply(v, a, b));
            }
        } else {
            for (int32_t x = 0; x < width; x += 4)
                store4(to + x, edges.apply(load4(from + x), load4(from + x + offA), load4(from + x + offB)));
        }
        if (keepLeft) to[0] = first;
        if (keepRight) to[width - 1] = lastSample;
    }
}
