// The chroma edge filters of the deblocking filter for 8-bit pictures
// (SSE2, the x86-64 baseline): eight lines across one edge at a time in
// 16-bit lanes, tC from the first entry for lines 0-3 and from the second
// for lines 4-7. A tC of 0 leaves its four lines as they were (they are
// still read and, across a vertical edge, written back unchanged).
//
// They take the slot's full argument list and leave the exempt flags
// unread: they fill only the plain slots, which the decoder uses for
// pictures without exempt blocks.
#include "hevc/x86/Access4.h"
#include "hevc/x86/SimdKernels.h"

#include <cstdint>
#include <emmintrin.h>

namespace {

// delta = Clip3(-tC, tC, ((q0 - p0) * 4 + p1 - q1 + 4) >> 3); p0 + delta
// and q0 - delta. Returns p0' in the low 8 bytes and q0' in the high 8,
// clipped to 0..255.
inline __m128i ChromaDeblockCoreSse2(__m128i p1, __m128i p0, __m128i q0, __m128i q1, const int32_t* tcPair) {
    const int16_t t0 = static_cast<int16_t>(tcPair[0]), t1 = static_cast<int16_t>(tcPair[1]);
    const __m128i tc = _mm_set_epi16(t1, t1, t1, t1, t0, t0, t0, t0);
    const __m128i raw = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)),
                      _mm_set1_epi16(4)),
        3);
    const __m128i delta = _mm_min_epi16(_mm_max_epi16(raw, _mm_sub_epi16(_mm_setzero_si128(), tc)), tc);
    return _mm_packus_epi16(_mm_add_epi16(p0, delta), _mm_sub_epi16(q0, delta));
}

// Four rows of 4 bytes, one after the other in `v`.
inline void storeRows(uint8_t* at, int32_t stride, __m128i v) {
    store4(at, v);
    store4(at + stride, _mm_srli_si128(v, 4));
    store4(at + 2 * static_cast<intptr_t>(stride), _mm_srli_si128(v, 8));
    store4(at + 3 * static_cast<intptr_t>(stride), _mm_srli_si128(v, 12));
}

}  // namespace

void ChromaDeblockVerEdgeSse2(uint8_t* pix, int32_t stride, const int32_t* tc, const uint8_t*, const uint8_t*) {
    uint8_t* at = pix - 2;
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = load4(at + static_cast<intptr_t>(i) * stride);
    // Rows of p1 p0 q0 q1 into p1 | p0 and q0 | q1, eight lines each.
    const __m128i rows03 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
    const __m128i rows47 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]));
    const __m128i p1p0 = _mm_unpacklo_epi32(rows03, rows47);
    const __m128i q0q1 = _mm_unpackhi_epi32(rows03, rows47);
    const __m128i zero = _mm_setzero_si128();
    const __m128i pq = ChromaDeblockCoreSse2(_mm_unpacklo_epi8(p1p0, zero), _mm_unpackhi_epi8(p1p0, zero),
                                             _mm_unpacklo_epi8(q0q1, zero), _mm_unpackhi_epi8(q0q1, zero), tc);
    // And back: p1 p0' q0' q1 for every row.
    const __m128i left = _mm_unpacklo_epi8(p1p0, pq);                                       // p1 p0' per row
    const __m128i right = _mm_unpacklo_epi8(_mm_srli_si128(pq, 8), _mm_srli_si128(q0q1, 8));  // q0' q1 per row
    storeRows(at, stride, _mm_unpacklo_epi16(left, right));
    storeRows(at + 4 * static_cast<intptr_t>(stride), stride, _mm_unpackhi_epi16(left, right));
}

void ChromaDeblockHorEdgeSse2(uint8_t* pix, int32_t stride, const int32_t* tc, const uint8_t*, const uint8_t*) {
    const __m128i zero = _mm_setzero_si128();
    auto row = [&](int32_t k) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + static_cast<intptr_t>(k) * stride)),
                                 zero);
    };
    const __m128i pq = ChromaDeblockCoreSse2(row(-2), row(-1), row(0), row(1), tc);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix - stride), pq);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix), _mm_srli_si128(pq, 8));
}
