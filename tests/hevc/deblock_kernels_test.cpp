// The deblocking filter's edge kernels on hand-worked segments: the
// portable kernels and those of every instruction level this processor
// has, each case across a vertical edge and (transposed) across a
// horizontal one. The expected lines follow from the standard's decisions
// and filters by hand:
//
// - 100 | 110 with beta 64, tC 4: |p0 - q0| = 10 is not below
//   (5 * 4 + 1) >> 1 = 10, so the normal filter: delta = (9 * 10 - 3 * 10 +
//   8) >> 4 = 4 (within +-4), both sides flat so p1 and q1 move by
//   ((100 - 100 + 4) >> 1) = 2: 100 102 104 | 106 108 110.
// - The same with tC 5: the strong filter, (p2 + 2 p1 + 2 p0 + 2 q0 + q1 +
//   4) >> 3 = 104 and so on: 101 103 104 | 106 108 109.
#include "hevc/CpuFeatures.h"
#include "hevc/KernelTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using Line = std::array<uint8_t, 8>;  // p3 p2 p1 p0 | q0 q1 q2 q3

// The portable table and one per instruction level here whose luma or
// chroma kernels differ from those seen before, named.
std::vector<std::pair<std::string, KernelTable>> tables() {
    std::vector<std::pair<std::string, KernelTable>> out;
    std::set<std::vector<const void*>> seen;
    const uint32_t detected = DetectCpuFeatures();
    for (const char* level : {"c", "sse2", "ssse3", "sse41", "avx"}) {
        bool known = false;
        KernelTable t;
        FillKernelTable(&t, CapCpuFeatures(detected, level, &known));
        const std::vector<const void*> kernels = {
            reinterpret_cast<const void*>(t.DeblockLumaVer8), reinterpret_cast<const void*>(t.DeblockLumaHor8),
            reinterpret_cast<const void*>(t.DeblockChromaVer8), reinterpret_cast<const void*>(t.DeblockChromaHor8)};
        if (seen.insert(kernels).second) out.emplace_back(level, t);
    }
    return out;
}

// Eight lines across one edge in a picture-like buffer with canaries around
// them: lines are rows for a vertical edge, columns for a horizontal one.
struct Edge {
    bool vertical;
    int32_t across;  // samples of a line: 8 luma, 4 chroma
    static constexpr int32_t kStride = 24, kMargin = 6;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * kStride, 0x5A);
    Edge(bool vert, int32_t n, const std::vector<Line>& lines) : vertical(vert), across(n) {
        for (int32_t k = 0; k < 8; ++k)
            for (int32_t i = 0; i < across; ++i) at(k, i) = lines[k][i + 4 - across / 2];
    }
    uint8_t& at(int32_t line, int32_t i) {
        const int32_t r = kMargin + (vertical ? line : i), c = kMargin + (vertical ? i : line);
        return bytes[r * kStride + c];
    }
    uint8_t* pix() { return &at(0, across / 2); }
};

std::vector<Line> lines(const Line& upper, const Line& lower) {
    std::vector<Line> l(8, upper);
    for (int k = 4; k < 8; ++k) l[k] = lower;
    return l;
}

const Line kStep = {100, 100, 100, 100, 110, 110, 110, 110};

struct LumaCase {
    const char* name;
    int32_t beta, tc[2];
    std::vector<Line> input, expected;
};

std::vector<LumaCase> lumaCases() {
    const Line normal = {100, 100, 102, 104, 106, 108, 110, 110};
    const Line strong = {100, 101, 103, 104, 106, 108, 109, 110};
    const Line flat = {77, 77, 77, 77, 77, 77, 77, 77};
    const Line ramp = {60, 62, 64, 66, 68, 70, 72, 74};
    return {
        {"beta 0 filters nothing", 0, {24, 24}, lines(kStep, kStep), lines(kStep, kStep)},
        {"the normal filter at tC 4", 64, {4, 4}, lines(kStep, kStep), lines(normal, normal)},
        {"the strong filter at tC 5", 64, {5, 5}, lines(kStep, kStep), lines(strong, strong)},
        {"tC 0 above, 4 below", 64, {0, 4}, lines(kStep, kStep), lines(kStep, normal)},
        {"tC 5 above, 4 below: one half strong, one normal", 64, {5, 4}, lines(kStep, kStep), lines(strong, normal)},
        {"a flat area under the strong filter at beta 8, tC 1", 8, {1, 1}, lines(flat, flat), lines(flat, flat)},
        {"a flat area under the strong filter at beta 64, tC 24", 64, {24, 24}, lines(flat, flat), lines(flat, flat)},
        // A straight ramp has no step to smooth: every filter result is the
        // sample itself.
        {"a ramp stays a ramp", 64, {24, 24}, lines(ramp, ramp), lines(ramp, ramp)},
        // d = 0 is not below beta 0 but is below beta 1, where neither the
        // strong (beta >> 2 = 0) nor the sides' limit (0) holds: only p0, q0.
        {"beta 1 moves p0 and q0 alone", 1, {4, 4}, lines(kStep, kStep),
         lines(Line{100, 100, 100, 104, 106, 110, 110, 110}, Line{100, 100, 100, 104, 106, 110, 110, 110})},
    };
}

TEST(HevcDeblockKernels, LumaSegmentsWorkedByHandOnEveryLevelAndBothDirections) {
    const uint8_t noFlags[2] = {0, 0};
    for (const auto& [level, t] : tables())
        for (const LumaCase& c : lumaCases())
            for (bool vertical : {true, false}) {
                SCOPED_TRACE(level + ": " + c.name + (vertical ? ", vertical" : ", horizontal"));
                Edge e(vertical, 8, c.input);
                const int32_t beta[2] = {c.beta, c.beta};
                (vertical ? t.DeblockLumaVer8 : t.DeblockLumaHor8)(e.pix(), Edge::kStride, beta, c.tc, noFlags,
                                                                   noFlags);
                EXPECT_EQ(e.bytes, Edge(vertical, 8, c.expected).bytes);
            }
}

// The flagged slots (the decoder's choice for pictures with PCM blocks
// left unfiltered or transquant bypass) keep an exempt side as it was and
// filter the other as usual.
TEST(HevcDeblockKernels, FlaggedKernelsKeepTheExemptSide) {
    const Line normal = {100, 100, 102, 104, 106, 108, 110, 110};
    const Line pKept = {100, 100, 100, 100, 106, 108, 110, 110};
    const Line qKept = {100, 100, 102, 104, 110, 110, 110, 110};
    const struct {
        uint8_t noP[2], noQ[2];
        Line upper, lower;
    } cases[] = {{{0, 0}, {0, 0}, normal, normal}, {{1, 0}, {0, 0}, pKept, normal}, {{0, 0}, {0, 1}, normal, qKept},
                 {{1, 1}, {1, 1}, kStep, kStep}};
    for (const auto& [level, t] : tables())
        for (const auto& c : cases)
            for (bool vertical : {true, false}) {
                SCOPED_TRACE(level + (vertical ? ", vertical" : ", horizontal") + ", flags P " +
                             std::to_string(c.noP[0]) + std::to_string(c.noP[1]) + " Q " + std::to_string(c.noQ[0]) +
                             std::to_string(c.noQ[1]));
                Edge e(vertical, 8, lines(kStep, kStep));
                const int32_t beta[2] = {64, 64}, tc[2] = {4, 4};
                (vertical ? t.DeblockLumaVerFlagged8 : t.DeblockLumaHorFlagged8)(e.pix(), Edge::kStride, beta, tc,
                                                                                 c.noP, c.noQ);
                EXPECT_EQ(e.bytes, Edge(vertical, 8, lines(c.upper, c.lower)).bytes);
            }
}

// Chroma: delta = Clip3(-tC, tC, (4 * 10 + 100 - 110 + 4) >> 3 = 4) on
// the same step; a tC of 0 leaves its half.
TEST(HevcDeblockKernels, ChromaSegmentsWorkedByHandOnEveryLevelAndBothDirections) {
    const uint8_t noFlags[2] = {0, 0};
    const Line tc1 = {0, 0, 100, 101, 109, 110, 0, 0}, tc5 = {0, 0, 100, 104, 106, 110, 0, 0};
    const Line tc24 = tc5, step = {0, 0, 100, 100, 110, 110, 0, 0};
    const struct {
        int32_t tc[2];
        Line upper, lower;
    } cases[] = {{{1, 1}, tc1, tc1}, {{5, 24}, tc5, tc24}, {{0, 1}, step, tc1}, {{1, 0}, tc1, step}};
    for (const auto& [level, t] : tables())
        for (const auto& c : cases)
            for (bool vertical : {true, false}) {
                SCOPED_TRACE(level + (vertical ? ", vertical" : ", horizontal") + ", tC " + std::to_string(c.tc[0]) +
                             "/" + std::to_string(c.tc[1]));
                Edge e(vertical, 4, lines(step, step));
                (vertical ? t.DeblockChromaVer8 : t.DeblockChromaHor8)(e.pix(), Edge::kStride, c.tc, noFlags, noFlags);
                EXPECT_EQ(e.bytes, Edge(vertical, 4, lines(c.upper, c.lower)).bytes);
            }
}

}  // namespace
