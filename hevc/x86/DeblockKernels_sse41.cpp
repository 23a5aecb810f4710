// The luma edge filters of the deblocking filter for 8-bit pictures: one
// call filters an 8-line segment across a vertical or a horizontal edge,
// all eight lines at once in 16-bit lanes (lane n holds line n), the two
// 4-line halves deciding with masks instead of branches.
//
// They fill the plain luma slots only, which the decoder calls with both
// beta entries equal, the exempt flags zero and tC in the low 16 bits of
// each entry: beta entry 0 serves both halves and the flags are not read.
// Pictures with exempt blocks (PCM without loop filtering, transquant
// bypass) go to the flagged slots and their portable kernel.
//
// A segment in which some half passes d < beta is stored whole (the
// vertical filter all 64 bytes, the horizontal one p2..q2 of every line),
// unchanged samples with their old values; one in which no half does is
// not written at all.
//
// The vertical filter needs SSSE3 (pabsw), the horizontal one SSE4.1
// (pmovzxbw, pblendvb); both are built for SSE4.1 and installed with the
// SSSE3 and SSE4.1 bits.
//
// Not built, for want of a slot or a caller: a vertical filter for 10-bit
// samples (LumaDeblockVerEdge16Ssse3) and a vector form of the boundary
// strength's motion test (MotionBsTestSse41; the slot keeps its portable
// kernel). A deeper-sample filter, if one is ever built, scales beta and
// tC in registers: writing the scaled values back into the caller's
// arrays would scale them again on the next call.
#include "hevc/x86/SimdKernels.h"

#include <cstdint>
#include <smmintrin.h>

namespace {

// The eight positions across the edge, p3 (farthest on the P side) to q3.
struct Lines {
    __m128i v[8];
};

enum { P3, P2, P1, P0, Q0, Q1, Q2, Q3 };

// Every lane of a half takes that half's lane A (0..3): lanes 0-3 get
// lane A, lanes 4-7 lane 4 + A.
template <int A>
inline __m128i spread(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, A * 0x55), A * 0x55);
}

inline __m128i clamp(__m128i x, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(x, lo), hi); }

// Filters the lines in place; false (and the lines untouched) when no half
// passes d < beta.
bool filterLuma(Lines& l, int32_t betaValue, const int32_t* tcPair) {
    __m128i* v = l.v;
    const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(betaValue));
    const int16_t t0 = static_cast<int16_t>(tcPair[0]), t1 = static_cast<int16_t>(tcPair[1]);
    const __m128i tc = _mm_set_epi16(t1, t1, t1, t1, t0, t0, t0, t0);

    // Second differences of both sides, summed over the half's first and
    // last line.
    const __m128i dp = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(v[P2], v[P1]), _mm_sub_epi16(v[P0], v[P1])));
    const __m128i dq = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(v[Q2], v[Q1]), _mm_sub_epi16(v[Q0], v[Q1])));
    const __m128i dpq = _mm_add_epi16(dp, dq);
    const __m128i d = _mm_add_epi16(spread<0>(dpq), spread<3>(dpq));
    const __m128i filtered = _mm_cmpgt_epi16(beta, d);
    if (_mm_movemask_epi8(filtered) == 0) return false;

    // The strong filter: all three conditions on the half's first and
    // last line.
    const __m128i c1 = _mm_cmpgt_epi16(_mm_srai_epi16(beta, 2), _mm_add_epi16(dpq, dpq));
    const __m128i c2 = _mm_cmpgt_epi16(_mm_srai_epi16(beta, 3), _mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(v[P3], v[P0])),
                                                                               _mm_abs_epi16(_mm_sub_epi16(v[Q0], v[Q3]))));
    const __m128i tc5 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(tc, 2), tc), _mm_set1_epi16(1)), 1);
    const __m128i c3 = _mm_cmpgt_epi16(tc5, _mm_abs_epi16(_mm_sub_epi16(v[P0], v[Q0])));
    const __m128i lineStrong = _mm_and_si128(_mm_and_si128(c1, c2), c3);
    const __m128i strong = _mm_and_si128(_mm_and_si128(spread<0>(lineStrong), spread<3>(lineStrong)), filtered);
    const __m128i normal = _mm_andnot_si128(strong, filtered);

    const __m128i p3 = v[P3], p2 = v[P2], p1 = v[P1], p0 = v[P0];
    const __m128i q0 = v[Q0], q1 = v[Q1], q2 = v[Q2], q3 = v[Q3];
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);

    if (_mm_movemask_epi8(strong)) {
        const __m128i tc2 = _mm_add_epi16(tc, tc);
        const __m128i pq0 = _mm_add_epi16(p0, q0);
        // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, and its mirror.
        const __m128i sp0 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(p2, q1), _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p1, pq0), 1), four)), 3);
        const __m128i sq0 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(p1, q2), _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q1, pq0), 1), four)), 3);
        // p1' = (p2 + p1 + p0 + q0 + 2) >> 2, and its mirror.
        const __m128i sp1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq0, two)), 2);
        const __m128i sq1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq0, two)), 2);
        // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3, and its mirror.
        const __m128i sp2 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), _mm_add_epi16(p2, p1)),
                          _mm_add_epi16(pq0, four)),
            3);
        const __m128i sq2 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), _mm_add_epi16(q2, q1)),
                          _mm_add_epi16(pq0, four)),
            3);
        auto put = [&](int at, __m128i old, __m128i value) {
            const __m128i kept = clamp(value, _mm_sub_epi16(old, tc2), _mm_add_epi16(old, tc2));
            v[at] = _mm_blendv_epi8(v[at], kept, strong);
        };
        put(P0, p0, sp0);
        put(P1, p1, sp1);
        put(P2, p2, sp2);
        put(Q0, q0, sq0);
        put(Q1, q1, sq1);
        put(Q2, q2, sq2);
    }

    if (_mm_movemask_epi8(normal)) {
        // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4, applied where
        // |delta| < 10 tC, clipped to +-tC.
        const __m128i a = _mm_sub_epi16(q0, p0), b = _mm_sub_epi16(q1, p1);
        const __m128i raw = _mm_srai_epi16(
            _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(a, 3), a), _mm_add_epi16(_mm_slli_epi16(b, 1), b)),
                          _mm_set1_epi16(8)),
            4);
        const __m128i tc10 = _mm_add_epi16(_mm_slli_epi16(tc, 3), _mm_add_epi16(tc, tc));
        const __m128i apply = _mm_and_si128(normal, _mm_cmpgt_epi16(tc10, _mm_abs_epi16(raw)));
        const __m128i negTc = _mm_sub_epi16(_mm_setzero_si128(), tc);
        const __m128i delta = clamp(raw, negTc, tc);
        v[P0] = _mm_blendv_epi8(v[P0], _mm_add_epi16(p0, delta), apply);
        v[Q0] = _mm_blendv_epi8(v[Q0], _mm_sub_epi16(q0, delta), apply);

        // The second sample of a side changes when that side is smooth
        // enough over the half's first and last line.
        const __m128i sideLimit = _mm_set1_epi16(static_cast<int16_t>((betaValue + (betaValue >> 1)) >> 3));
        const __m128i sideP = _mm_cmpgt_epi16(sideLimit, _mm_add_epi16(spread<0>(dp), spread<3>(dp)));
        const __m128i sideQ = _mm_cmpgt_epi16(sideLimit, _mm_add_epi16(spread<0>(dq), spread<3>(dq)));
        const __m128i half = _mm_srai_epi16(tc, 1);
        const __m128i negHalf = _mm_sub_epi16(_mm_setzero_si128(), half);
        const __m128i dP = clamp(_mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_avg_epu16(p2, p0), p1), delta), 1),
                                 negHalf, half);
        const __m128i dQ = clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_avg_epu16(q2, q0), q1), delta), 1),
                                 negHalf, half);
        v[P1] = _mm_blendv_epi8(v[P1], _mm_add_epi16(p1, dP), _mm_and_si128(apply, sideP));
        v[Q1] = _mm_blendv_epi8(v[Q1], _mm_add_epi16(q1, dQ), _mm_and_si128(apply, sideQ));
    }
    return true;
}

// Transposes 8 rows of 8 bytes (each in the low half of its register):
// out[k] holds column 2k in its low 8 bytes and column 2k + 1 in its high 8.
inline void transpose8x8(const __m128i in[8], __m128i out[4]) {
    const __m128i r01 = _mm_unpacklo_epi8(in[0], in[1]), r23 = _mm_unpacklo_epi8(in[2], in[3]);
    const __m128i r45 = _mm_unpacklo_epi8(in[4], in[5]), r67 = _mm_unpacklo_epi8(in[6], in[7]);
    const __m128i a0 = _mm_unpacklo_epi16(r01, r23), a1 = _mm_unpackhi_epi16(r01, r23);
    const __m128i b0 = _mm_unpacklo_epi16(r45, r67), b1 = _mm_unpackhi_epi16(r45, r67);
    out[0] = _mm_unpacklo_epi32(a0, b0);
    out[1] = _mm_unpackhi_epi32(a0, b0);
    out[2] = _mm_unpacklo_epi32(a1, b1);
    out[3] = _mm_unpackhi_epi32(a1, b1);
}

}  // namespace

void LumaDeblockVerEdgeSsse3(uint8_t* pix, int32_t stride, const int32_t* beta, const int32_t* tc, const uint8_t*,
                             const uint8_t*) {
    uint8_t* at = pix - 4;
    __m128i rows[8], cols[4];
    for (int i = 0; i < 8; ++i)
        rows[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + static_cast<intptr_t>(i) * stride));
    transpose8x8(rows, cols);
    const __m128i zero = _mm_setzero_si128();
    Lines l;
    for (int k = 0; k < 4; ++k) {
        l.v[2 * k] = _mm_unpacklo_epi8(cols[k], zero);
        l.v[2 * k + 1] = _mm_unpackhi_epi8(cols[k], zero);
    }
    if (!filterLuma(l, beta[0], tc)) return;
    // Back to bytes (packing clips to 0..255), the columns as rows of the
    // transpose, which gives the picture's rows.
    __m128i packed[8];
    for (int k = 0; k < 4; ++k) {
        const __m128i two = _mm_packus_epi16(l.v[2 * k], l.v[2 * k + 1]);
        packed[2 * k] = two;
        packed[2 * k + 1] = _mm_srli_si128(two, 8);
    }
    transpose8x8(packed, cols);
    for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + static_cast<intptr_t>(2 * k) * stride), cols[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + static_cast<intptr_t>(2 * k + 1) * stride),
                         _mm_srli_si128(cols[k], 8));
    }
}

void LumaDeblockHorEdgeSse41(uint8_t* pix, int32_t stride, const int32_t* beta, const int32_t* tc, const uint8_t*,
                             const uint8_t*) {
    Lines l;
    for (int i = 0; i < 8; ++i)
        l.v[i] = _mm_cvtepu8_epi16(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + static_cast<intptr_t>(i - 4) * stride)));
    if (!filterLuma(l, beta[0], tc)) return;
    for (int i = P2; i <= Q2; ++i)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + static_cast<intptr_t>(i - 4) * stride),
                         _mm_packus_epi16(l.v[i], l.v[i]));
}
