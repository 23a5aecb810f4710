// The portable kernels of the in-loop filters: the luma and chroma edge
// filters of the deblocking filter, two 4-line segments per call, and the
// band and edge offsets of SAO, at a sample bit depth of 8.
#include "hevc/LoopFilter.h"

#include "hevc/CtuSyntax.h"

#include <cstdlib>

namespace {

inline uint8_t clip8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// One 4-line segment; `across` steps from p0 to q0, `along` to the next
// line. s points at q0 of line 0.
void lumaSegment(uint8_t* s, int32_t across, int32_t along, int32_t beta, int32_t tc, bool exemptP, bool exemptQ) {
    // P counts away from the edge and Q into it, so P(line, 0) and Q(line, 0) touch the edge; four
    // samples on each side must be readable.
    auto P = [&](int32_t line, int32_t i) -> uint8_t& { return s[line * along - (i + 1) * across]; };
    auto Q = [&](int32_t line, int32_t i) -> uint8_t& { return s[line * along + i * across]; };
    const int32_t dp0 = std::abs(P(0, 2) - 2 * P(0, 1) + P(0, 0)), dp3 = std::abs(P(3, 2) - 2 * P(3, 1) + P(3, 0));
    const int32_t dq0 = std::abs(Q(0, 2) - 2 * Q(0, 1) + Q(0, 0)), dq3 = std::abs(Q(3, 2) - 2 * Q(3, 1) + Q(3, 0));
    // A segment too uneven for its beta is left untouched; a beta of 0 therefore turns the filter
    // off.
    if (dp0 + dq0 + dp3 + dq3 >= beta) return;
    // Strong filtering needs a smooth line, level sides and a small step. With beta 32 and tc 4
    // the limits are 2 * dpq < 8, summed side drift < 4 and step < 10.
    auto strongLine = [&](int32_t line, int32_t dpq) {
        return 2 * dpq < (beta >> 2) && std::abs(P(line, 3) - P(line, 0)) + std::abs(Q(line, 0) - Q(line, 3)) < (beta >> 3) &&
               std::abs(P(line, 0) - Q(line, 0)) < ((5 * tc + 1) >> 1);
    };
    // The decisions are taken before the loop writes, because P and Q read the live samples.
    const bool strong = strongLine(0, dp0 + dq0) && strongLine(3, dp3 + dq3);
    // The second sample of a side is filtered only when that side is smooth: beta 32 gives (32 +
    // 16) >> 3 = 6, so its two differences must sum to at most 5.
    const bool filterP1 = dp0 + dp3 < ((beta + (beta >> 1)) >> 3);
    const bool filterQ1 = dq0 + dq3 < ((beta + (beta >> 1)) >> 3);
    for (int32_t line = 0; line < 4; ++line) {
        // The old values are copied first, since each formula below mixes samples from both sides
        // that earlier assignments may already have changed.
        const int32_t p0 = P(line, 0), p1 = P(line, 1), p2 = P(line, 2), p3 = P(line, 3);
        const int32_t q0 = Q(line, 0), q1 = Q(line, 1), q2 = Q(line, 2), q3 = Q(line, 3);
        if (strong) {
            const int32_t t2 = 2 * tc;
            if (!exemptP) {
                // The result lies between the old sample and a rounded average of 8-bit samples,
                // so the six strong formulas need no clip8.
                P(line, 0) = static_cast<uint8_t>(clip3(p0 - t2, p0 + t2, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3));
                P(line, 1) = static_cast<uint8_t>(clip3(p1 - t2, p1 + t2, (p2 + p1 + p0 + q0 + 2) >> 2));
                P(line, 2) = static_cast<uint8_t>(clip3(p2 - t2, p2 + t2, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3));
            }
            if (!exemptQ) {
                Q(line, 0) = static_cast<uint8_t>(clip3(q0 - t2, q0 + t2, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3));
                Q(line, 1) = static_cast<uint8_t>(clip3(q1 - t2, q1 + t2, (p0 + q0 + q1 + q2 + 2) >> 2));
                Q(line, 2) = static_cast<uint8_t>(clip3(q2 - t2, q2 + t2, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3));
            }
            continue;
        }
        // For p1 = p0 = 100 and q0 = q1 = 110, delta is (90 - 30 + 8) >> 4 = 4; a tc of 3 limits
        // it to 3, giving p0 = 103 and q0 = 107.
        int32_t delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
        // A step this large counts as picture content; only this line is skipped, and the others
        // still decide for themselves.
        if (std::abs(delta) >= tc * 10) continue;
        delta = clip3(-tc, tc, delta);
        if (!exemptP) {
            P(line, 0) = clip8(p0 + delta);
            // p1 moves halfway towards the mean of its old neighbours plus delta, by at most tc >>
            // 1. Continuing with p2 = 100, (100 - 100 + 3) >> 1 = 1 makes it 101. With tc 1 the
            // limit is 0 and p1 stays.
            if (filterP1) P(line, 1) = clip8(p1 + clip3(-(tc >> 1), tc >> 1, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1));
        }
        if (!exemptQ) {
            Q(line, 0) = clip8(q0 - delta);
            if (filterQ1) Q(line, 1) = clip8(q1 + clip3(-(tc >> 1), tc >> 1, (((q2 + q0 + 1) >> 1) - q1 - delta) >> 1));
        }
    }
}

// Chroma has no smoothness test and changes one sample per side, reading two. For 100, 100 | 110,
// 110 delta is (40 - 10 + 4) >> 3 = 4 before the limit of tc.
void chromaSegment(uint8_t* s, int32_t across, int32_t along, int32_t tc, bool exemptP, bool exemptQ) {
    for (int32_t line = 0; line < 4; ++line) {
        uint8_t* q = s + line * along;
        const int32_t p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
        const int32_t delta = clip3(-tc, tc, ((((q0 - p0) * 4) + p1 - q1 + 4) >> 3));
        if (!exemptP) q[-across] = clip8(p0 + delta);
        if (!exemptQ) q[0] = clip8(q0 - delta);
    }
}

template <bool VERTICAL>
void deblockLuma(uint8_t* s, int32_t stride, const int32_t* beta, const int32_t* tc, const uint8_t* pFlags,
                 const uint8_t* qFlags) {
    const int32_t across = VERTICAL ? 1 : stride, along = VERTICAL ? stride : 1;
    // Each segment has its own entry in the arrays, and the second starts four lines further along
    // the edge. A tc of 0 skips a segment, and a nonzero flag keeps that side's samples unchanged.
    for (int32_t i = 0; i < 2; ++i)
        if (tc[i]) lumaSegment(s + 4 * i * along, across, along, beta[i], tc[i], pFlags[i] != 0, qFlags[i] != 0);
}

template <bool VERTICAL>
void deblockChroma(uint8_t* s, int32_t stride, const int32_t* tc, const uint8_t* pFlags, const uint8_t* qFlags) {
    const int32_t across = VERTICAL ? 1 : stride, along = VERTICAL ? stride : 1;
    for (int32_t i = 0; i < 2; ++i)
        if (tc[i]) chromaSegment(s + 4 * i * along, across, along, tc[i], pFlags[i] != 0, qFlags[i] != 0);
}

int32_t sign(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

// The two neighbours of a class lie opposite each other: horizontal, vertical, then the two
// diagonals.
const int8_t kSaoEdgeNeighbours[4][2][2] = {
    {{-1, 0}, {1, 0}},
    {{0, -1}, {0, 1}},
    {{-1, -1}, {1, 1}},
    {{1, -1}, {-1, 1}},
};

void SaoBandC8(uint8_t* s, int32_t stride, const SaoParams* sao, int32_t w, int32_t h, int32_t c) {
    // Four consecutive bands from the position on, wrapping past band 31
    // as the standard's band table does.
    int32_t table[32] = {};
    // Position 30 marks bands 30, 31, 0 and 1 with entries 1 to 4.
    for (int32_t k = 0; k < 4; ++k) table[(k + sao->sao_band_position[c]) & 31] = k + 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t& v = s[int64_t{y} * stride + x];
            // Each band spans 8 values: with position 30, sample 250 is in band 31 and takes
            // offset 2. Unmarked bands take offset 0, so that entry must be zero for them to stay
            // unchanged.
            v = clip8(v + sao->SaoOffsetVal[c][table[v >> 3]]);
        }
}

// Neighbours are read from the deblocked copy and results go to s, so a sample already offset
// cannot alter the class of the next one. Both buffers share one stride, and src must be readable
// one sample beyond each side whose edge flag is 0.
void SaoEdgeC8(uint8_t* s, const uint8_t* src, int32_t stride, const SaoParams* sao, const int32_t* edges, int32_t w,
               int32_t h, int32_t c) {
    // The sum of signs, 0 to 4, becomes an offset index: a valley gives 1, a peak 4, and a flat or
    // monotonic sample 0. For v = 10 with neighbours 12 and 10 the sum is 2 - 1 + 0 = 1, hence
    // index 2.
    static constexpr int32_t kOffsetIndex[5] = {1, 2, 0, 3, 4};
    const int8_t(*n)[2] = kSaoEdgeNeighbours[sao->SaoEoClass[c]];
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            bool outside = false;
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t nx = x + n[k][0], ny = y + n[k][1];
                // The flags stand for left, top, right and bottom; a diagonal neighbour beyond a
                // corner is ruled out by either of its two sides.
                if ((nx < 0 && edges[0]) || (ny < 0 && edges[1]) || (nx >= w && edges[2]) || (ny >= h && edges[3]))
                    outside = true;
            }
            // A skipped sample keeps what s already holds, so s must contain the deblocked value
            // beforehand.
            if (outside) continue;
            const int64_t at = int64_t{y} * stride + x;
            const int32_t v = src[at];
            const int32_t a = src[at + int64_t{n[0][1]} * stride + n[0][0]];
            const int32_t b = src[at + int64_t{n[1][1]} * stride + n[1][0]];
            s[at] = clip8(v + sao->SaoOffsetVal[c][kOffsetIndex[2 + sign(v - a) + sign(v - b)]]);
        }
}

// Plain and flagged entries share one function here, so callers of the plain ones must also pass
// readable flag arrays.
void InstallLoopFilterKernelsC(KernelTable* t) {
    t->DeblockLumaVer8 = t->DeblockLumaVerFlagged8 = deblockLuma<true>;
    t->DeblockLumaHor8 = t->DeblockLumaHorFlagged8 = deblockLuma<false>;
    t->DeblockChromaVer8 = t->DeblockChromaVerFlagged8 = deblockChroma<true>;
    t->DeblockChromaHor8 = t->DeblockChromaHorFlagged8 = deblockChroma<false>;
    t->SaoBand8 = SaoBandC8;
    t->SaoEdge8 = SaoEdgeC8;
}
