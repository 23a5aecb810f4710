// The motion-compensation, weighting, motion-comparison and in-loop
// filter kernels of the kernel table against direct forms of the
// standard's formulas, on random samples, weights and offsets.
#include "hevc/CpuFeatures.h"
#include "hevc/DecObj.h"
#include "hevc/InterKernels.h"
#include "hevc/InterPred.h"
#include "hevc/Picture.h"
#include "hevc/LoopFilter.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Saturates to the 8-bit sample range, as the final step of a prediction or filter does: 295 gives
// 255 and -7 gives 0.
int clip8(int v) { return std::min(255, std::max(0, v)); }
// Bounds come first and the value last, as in the standard's Clip3. It needs lo <= hi; the callers
// here pass ranges built symmetrically around a centre, so that holds for any tC >= 0.
int clip3(int lo, int hi, int v) { return std::min(hi, std::max(lo, v)); }

// A random plane with room for every tap around a 64x64 block.
struct Source {
    // The block starts at row and column 8. Eight taps reach 3 samples before a position and 4
    // after it, so a 64-wide block reads columns -3 to 67, which are 5 to 75 of the 96 stored.
    static constexpr int kStride = 96;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * 96);
    // Consumes 96 * 96 draws from the caller's generator, so the order in which sources are built
    // decides what the later random weights and fractions are.
    explicit Source(std::mt19937& rng) {
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    }
    // Coordinates are relative to the block and may be negative down to -8, which is what lets the
    // taps look left of and above it.
    const uint8_t* at(int x, int y) const { return &bytes[static_cast<size_t>((y + 8) * kStride + x + 8)]; }
};

// The standard's fractional sample interpolation at bit depth 8 (shift1
// 0, shift2 6), written out per sample.
int lumaPred(const Source& s, int x, int y, int xf, int yf) {
    // One row's horizontal sum, kept at full precision: with shift1 equal to 0 nothing is rounded
    // away before the vertical pass. Tap 3 sits on the sample itself, hence the k - 3.
    auto h = [&](int yy) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) sum += kLumaTaps[xf][k] * *s.at(x + k - 3, yy);
        return sum;
    };
    // The taps of a phase sum to 64, so a whole-sample position is scaled by 64 to share the range
    // of the filtered ones: a sample of 100 becomes 6400.
    if (!xf && !yf) return *s.at(x, y) << 6;
    if (!yf) return h(y);
    if (!xf) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) sum += kLumaTaps[yf][k] * *s.at(x, y + k - 3);
        return sum;
    }
    // Both fractions set: the vertical taps run over eight horizontal sums, from three rows above
    // to four below. That scales by 64 twice, and the shift by 6 takes one factor out again. The
    // shift rounds towards minus infinity for negative sums, which the kernels must match.
    int sum = 0;
    for (int k = 0; k < 8; ++k) sum += kLumaTaps[yf][k] * h(y + k - 3);
    return sum >> 6;
}

// The same construction as for luma with four taps and eighth-sample fractions. Tap 1 sits on the
// sample, so the filter reads one sample before the position and two after it.
int chromaPred(const Source& s, int x, int y, int xf, int yf) {
    auto h = [&](int yy) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) sum += kChromaTaps[xf][k] * *s.at(x + k - 1, yy);
        return sum;
    };
    if (!xf && !yf) return *s.at(x, y) << 6;
    if (!yf) return h(y);
    if (!xf) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) sum += kChromaTaps[yf][k] * *s.at(x, y + k - 1);
        return sum;
    }
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += kChromaTaps[yf][k] * h(y + k - 1);
    return sum >> 6;
}

// Runs the kernels as a decoder instance holds them, so the tests exercise the table that
// InitKernelTable sets up rather than one built by hand. GoogleTest constructs a new fixture, and
// with it a new decoder, for each test.
class HevcInterKernels : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test reaches for the
        // kernels of a decoder that was not created.
        ASSERT_EQ(m_decoder.createResult(), 0);
        InitKernelTable(DecoderInstance(m_decoder.handle()), 0);
    }
    // The reference points into the decoder's own instance and is valid as long as m_decoder
    // lives.
    const KernelTable& k() const { return DecoderInstance(m_decoder.handle())->stKernels; }
    hevctest::Decoder m_decoder{hevctest::DefaultParams(64, 64)};
};

struct Size {
    int w, h;
};
// Luma block sizes, including the narrow and the 12, 24 and 48 wide ones that do not fill a power
// of two. The chroma test halves them, so there the widths run from 2 to 32, with 6 among them.
const Size kLumaSizes[] = {{4, 4}, {8, 4}, {4, 8}, {8, 8}, {12, 16}, {16, 4}, {16, 16}, {24, 32}, {32, 8},
                           {32, 32}, {48, 64}, {64, 16}, {64, 64}};

// Uni, temporary and averaged luma paths for every fraction and size;
// weighted uni and bi paths with random weights, offsets and
// denominators, from offset and plain temporaries alike.
TEST_F(HevcInterKernels, LumaPathsEqualTheStandardsFormulas) {
    // The generator's sequence is fixed by the C++ standard for a given seed, so a failing size
    // and entry can be reproduced exactly. Adding or removing a draw changes all the data after
    // it.
    std::mt19937 rng(11);
    const KernelTable& t = k();
    for (const Size& sz : kLumaSizes)
        for (int e0 = 0; e0 < 16; ++e0) {
            SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h << " entry " << e0);
            const Source a(rng), b(rng);
            // The first list walks through all 16 entries while the second takes a random one,
            // which mixes one-pass and two-pass predictions in the bi-directional paths without
            // testing 256 pairs per size.
            const int e1 = static_cast<int>(rng() % 16);
            // A luma entry is xf * 4 + yf: entry 6 is horizontal fraction 1 with vertical fraction
            // 2.
            const int xf0 = e0 >> 2, yf0 = e0 & 3, xf1 = e1 >> 2, yf1 = e1 & 3;
            std::vector<uint8_t> uni(64 * 64), bi(64 * 64), wu(64 * 64), wb(64 * 64);
            std::vector<int16_t> tmp0(64 * 64), tmp1(64 * 64);
            t.LumaMc8[e0](uni.data(), 64, a.at(0, 0), Source::kStride, sz.w, sz.h);
            t.LumaMcTemp8[e0](tmp0.data(), 64, a.at(0, 0), Source::kStride, sz.w, sz.h);
            // A temporary filtered in both directions is stored 8192 lower, and the flag tells its
            // reader to add that back. The true value can reach 33150 at the half/half phase,
            // which int16_t cannot hold; 33150 - 8192 = 24958 fits.
            const int flag0 = xf0 && yf0, flag1 = xf1 && yf1;
            // The kernel predicts the second list itself and averages it with the stored first
            // list. The flag passed describes tmp0, not the entry being run.
            t.LumaMcBi8[e1](bi.data(), 64, b.at(0, 0), Source::kStride, tmp0.data(), sz.w, sz.h, flag0);
            t.LumaMcTemp8[e1](tmp1.data(), 64, b.at(0, 0), Source::kStride, sz.w, sz.h);
            const int denom = static_cast<int>(rng() % 8);
            // w0 is spread around the neutral weight 1 << denom. At denom 7 it runs from 0 to 255,
            // beyond a signed byte, so weights have to travel as int16_t. w1 stays within -128 to
            // 127, which brings in negative weights too.
            const int w0 = static_cast<int>(rng() % 256) - 128 + (1 << denom), w1 = static_cast<int>(rng() % 256) - 128;
            const int o0 = static_cast<int>(rng() % 256) - 128, o1 = static_cast<int>(rng() % 256) - 128;
            t.WeightUniLuma8(denom, static_cast<int16_t>(w0), static_cast<int16_t>(o0), wu.data(), 64, tmp0.data(), 64,
                             sz.w, sz.h, flag0);
            t.WeightBiLuma8(denom, static_cast<int16_t>(w0), static_cast<int16_t>(w1), static_cast<int16_t>(o0),
                            static_cast<int16_t>(o1), wb.data(), 64, tmp0.data(), tmp1.data(), 64, sz.w, sz.h, flag0,
                            flag1);
            // The 6 is the extra precision of the intermediate values at bit depth 8. The sum is
            // therefore at least 6, and the rounding term 1 << (log2Wd - 1) is defined even for
            // denom 0.
            const int log2Wd = denom + 6;
            int bad = 0;
            for (int y = 0; y < sz.h && bad < 3; ++y)
                for (int x = 0; x < sz.w && bad < 3; ++x) {
                    const int p0 = lumaPred(a, x, y, xf0, yf0), p1 = lumaPred(b, x, y, xf1, yf1);
                    const size_t i = static_cast<size_t>(y * 64 + x);
                    // Drops the factor of 64 with rounding: 5800 gives 5832 >> 6 = 91.
                    bad += uni[i] != clip8((p0 + 32) >> 6);
                    // Compares the stored intermediate itself, so a missing or doubled 8192 shows
                    // up here even if the paths reading it make the same mistake and cancel it
                    // out.
                    bad += tmp0[i] != p0 - (flag0 ? 8192 : 0);
                    // The sum of two predictions carries a factor of 128, so 64 rounds and 7
                    // shifts: 6400 + 6464 + 64 = 12928, and 12928 >> 7 = 101 for samples 100 and
                    // 101.
                    bad += bi[i] != clip8((p0 + p1 + 64) >> 7);
                    // The offset is added after the shift, in sample units, and the clip comes
                    // last. Clipping before the offset would lose values that the offset brings
                    // back into range.
                    bad += wu[i] != clip8(((p0 * w0 + (1 << (log2Wd - 1))) >> log2Wd) + o0);
                    // Both offsets and the rounding are folded into one term ahead of the shift.
                    // It multiplies by 1 << log2Wd instead of shifting left because o0 + o1 + 1
                    // can be as low as -255, and shifting a negative value left was undefined
                    // before C++20.
                    bad += wb[i] != clip8((p0 * w0 + p1 * w1 + (o0 + o1 + 1) * (1 << log2Wd)) >> (log2Wd + 1));
                    if (bad) ADD_FAILURE() << "sample (" << x << ", " << y << ")";
                }
        }
}

TEST_F(HevcInterKernels, ChromaPathsEqualTheStandardsFormulas) {
    std::mt19937 rng(12);
    const KernelTable& t = k();
    for (const Size& luma : kLumaSizes)
        for (int f = 0; f < 64; ++f) {
            // Chroma has half the luma width and height, so the 4x4 luma block is a 2x2 chroma
            // block here.
            const Size sz{luma.w / 2, luma.h / 2};
            // f counts through all 64 pairs of eighth-sample fractions: 29 is horizontal 3 and
            // vertical 5.
            const int xf0 = f >> 3, yf0 = f & 7;
            const int xf1 = static_cast<int>(rng() % 8), yf1 = static_cast<int>(rng() % 8);
            SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h << " fractions " << xf0 << "," << yf0);
            const Source a(rng), b(rng);
            // Chroma has four entries, not one per fraction: bit 0 is set for a horizontal
            // fraction and bit 1 for a vertical one. The fractions themselves go in as arguments,
            // and entry and arguments have to agree.
            const int c0 = (xf0 ? 1 : 0) + (yf0 ? 2 : 0), c1 = (xf1 ? 1 : 0) + (yf1 ? 2 : 0);
            std::vector<uint8_t> uni(64 * 64), bi(64 * 64), wu(64 * 64), wb(64 * 64);
            std::vector<int16_t> tmp0(64 * 64), tmp1(64 * 64);
            t.ChromaMc8[c0](uni.data(), 64, a.at(0, 0), Source::kStride, sz.w, sz.h, xf0, yf0);
            t.ChromaMcTemp8[c0](tmp0.data(), 64, a.at(0, 0), Source::kStride, sz.w, sz.h, xf0, yf0);
            t.ChromaMcBi8[c1](bi.data(), 64, b.at(0, 0), Source::kStride, tmp0.data(), sz.w, sz.h, xf1, yf1);
            t.ChromaMcTemp8[c1](tmp1.data(), 64, b.at(0, 0), Source::kStride, sz.w, sz.h, xf1, yf1);
            const int denom = static_cast<int>(rng() % 8);
            const int w0 = static_cast<int>(rng() % 256) - 128, w1 = static_cast<int>(rng() % 256) - 128;
            const int o0 = static_cast<int>(rng() % 256) - 128, o1 = static_cast<int>(rng() % 256) - 128;
            // The last argument is 0 whatever the fractions, because chroma temporaries are stored
            // without the 8192 offset. The largest two-pass value, (74 * 74 + 10 * 10) * 255 >> 6
            // = 22216 with fraction 3 both ways, fits int16_t as it is.
            t.WeightUniChroma8(denom, static_cast<int16_t>(w0), static_cast<int16_t>(o0), wu.data(), 64, tmp0.data(),
                               64, sz.w, sz.h, 0);
            t.WeightBiChroma8(denom, static_cast<int16_t>(w0), static_cast<int16_t>(w1), static_cast<int16_t>(o0),
                              static_cast<int16_t>(o1), wb.data(), 64, tmp0.data(), tmp1.data(), 64, sz.w, sz.h, 0, 0);
            const int log2Wd = denom + 6;
            int bad = 0;
            for (int y = 0; y < sz.h && !bad; ++y)
                for (int x = 0; x < sz.w && !bad; ++x) {
                    const int p0 = chromaPred(a, x, y, xf0, yf0), p1 = chromaPred(b, x, y, xf1, yf1);
                    const size_t i = static_cast<size_t>(y * 64 + x);
                    bad += uni[i] != clip8((p0 + 32) >> 6);
                    // No offset is taken off, unlike in the luma test. This is what entitles the
                    // weighting calls above to pass 0 as their flags.
                    bad += tmp0[i] != p0;
                    bad += bi[i] != clip8((p0 + p1 + 64) >> 7);
                    bad += wu[i] != clip8(((p0 * w0 + (1 << (log2Wd - 1))) >> log2Wd) + o0);
                    bad += wb[i] != clip8((p0 * w0 + p1 * w1 + (o0 + o1 + 1) * (1 << log2Wd)) >> (log2Wd + 1));
                    if (bad) ADD_FAILURE() << "sample (" << x << ", " << y << ")";
                }
        }
}

// Two integer vectors average to (a + b + 1) >> 1; weight 1 << denom with
// offset 0 gives the unweighted result, from an offset temporary too.
TEST_F(HevcInterKernels, IntegerAveragesAndNeutralWeights) {
    std::mt19937 rng(13);
    const KernelTable& t = k();
    const Source a(rng), b(rng);
    std::vector<int16_t> tmp(64 * 64);
    std::vector<uint8_t> out(64 * 64), plain(64 * 64);
    // Entry 0 is the whole-sample position, so the temporary holds 64 times the sample and carries
    // no offset.
    t.LumaMcTemp8[0](tmp.data(), 64, a.at(0, 0), Source::kStride, 16, 16);
    t.LumaMcBi8[0](out.data(), 64, b.at(0, 0), Source::kStride, tmp.data(), 16, 16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(out[y * 64 + x], (*a.at(x, y) + *b.at(x, y) + 1) >> 1);
    for (int denom = 0; denom < 8; ++denom) {
        // Entry 5 has both fractions set, so this temporary is stored 8192 lower and the weighting
        // call has to pass 1 as its last argument.
        t.LumaMcTemp8[5](tmp.data(), 64, a.at(0, 0), Source::kStride, 16, 16);
        t.LumaMc8[5](plain.data(), 64, a.at(0, 0), Source::kStride, 16, 16);
        // With weight 1 << denom the scale cancels: (p * 2^denom + 2^(denom + 5)) >> (denom + 6)
        // equals (p + 32) >> 6, the rounding of the plain path. The two outputs must therefore
        // agree to the bit for each denominator.
        t.WeightUniLuma8(denom, static_cast<int16_t>(1 << denom), 0, out.data(), 64, tmp.data(), 64, 16, 16, 1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(out[y * 64 + x], plain[y * 64 + x]) << denom;
    }
}

// Motion from one list. The other list keeps flag 0, a zero vector and picture index -1, so a
// comparison that reads it by mistake sees a different picture.
MotionRecord uniRecord(int list, int picture, int mvx, int mvy) {
    MotionRecord r{};
    r.predFlag[list] = 1;
    r.acDpbIndex[list] = static_cast<int8_t>(picture);
    r.acDpbIndex[1 - list] = -1;
    r.Mv[list][0] = static_cast<int16_t>(mvx);
    r.Mv[list][1] = static_cast<int16_t>(mvy);
    return r;
}

// Motion from both lists, each with its own picture. The two pictures may be the same one, which
// is the case where either pairing of the vectors counts.
MotionRecord biRecord(int pic0, int mv0x, int mv0y, int pic1, int mv1x, int mv1y) {
    MotionRecord r{};
    r.predFlag[0] = r.predFlag[1] = 1;
    r.acDpbIndex[0] = static_cast<int8_t>(pic0);
    r.acDpbIndex[1] = static_cast<int8_t>(pic1);
    r.Mv[0][0] = static_cast<int16_t>(mv0x);
    r.Mv[0][1] = static_cast<int16_t>(mv0y);
    r.Mv[1][0] = static_cast<int16_t>(mv1x);
    r.Mv[1][1] = static_cast<int16_t>(mv1y);
    return r;
}

// The kernel's answer is 1 when the blocks on the two sides of an edge move differently: another
// number of vectors, other pictures, or a component at least 4 quarter samples apart.
TEST_F(HevcInterKernels, MotionDiffersFollowsTheStrengthRule) {
    struct Case {
        const char* name;
        MotionRecord p, q;
        int expected;
    };
    // Vectors are compared per picture, not per list, which the crossed cases check. When both
    // lists use one picture, one close pairing is enough for 0: (0,0),(8,8) against (8,8),(0,0) is
    // far when paired straight but equal when crossed. Against (20,0),(8,30) both pairings fail,
    // so the answer is 1.
    const Case cases[] = {
        {"one and two vectors", uniRecord(0, 1, 0, 0), biRecord(1, 0, 0, 2, 0, 0), 1},
        {"uni, 3 apart", uniRecord(0, 1, 0, 0), uniRecord(0, 1, 3, -3), 0},
        {"uni, 4 apart in x", uniRecord(0, 1, 0, 0), uniRecord(0, 1, 4, 0), 1},
        {"uni, 4 apart in y", uniRecord(0, 1, 0, 0), uniRecord(0, 1, 0, -4), 1},
        {"uni, other picture", uniRecord(0, 1, 0, 0), uniRecord(0, 2, 0, 0), 1},
        {"uni from L0 and L1, one picture", uniRecord(0, 1, 2, 2), uniRecord(1, 1, 2, 2), 0},
        {"bi, same pictures, close", biRecord(1, 0, 0, 2, 8, 8), biRecord(1, 3, 0, 2, 8, 5), 0},
        {"bi, same pictures, L1 far", biRecord(1, 0, 0, 2, 8, 8), biRecord(1, 0, 0, 2, 12, 8), 1},
        {"bi, crossed pictures, crossed close", biRecord(1, 0, 0, 2, 8, 8), biRecord(2, 8, 8, 1, 0, 0), 0},
        {"bi, crossed pictures, crossed far", biRecord(1, 0, 0, 2, 8, 8), biRecord(2, 8, 8, 1, 4, 0), 1},
        {"bi, one picture twice, swapped vectors", biRecord(1, 0, 0, 1, 8, 8), biRecord(1, 8, 8, 1, 0, 0), 0},
        {"bi, one picture twice, straight close", biRecord(1, 0, 0, 1, 8, 8), biRecord(1, 1, 0, 1, 8, 9), 0},
        {"bi, one picture twice, both pairings far", biRecord(1, 0, 0, 1, 8, 8), biRecord(1, 20, 0, 1, 8, 30), 1},
        {"bi, other pictures", biRecord(1, 0, 0, 2, 0, 0), biRecord(1, 0, 0, 3, 0, 0), 1},
    };
    for (const Case& c : cases) {
        // The relation is symmetric, so each case runs in both orders. An implementation that
        // takes the pairing from one side's lists alone could pass one order and fail the other.
        EXPECT_EQ(k().MotionDiffers(&c.p, &c.q), c.expected) << c.name;
        EXPECT_EQ(k().MotionDiffers(&c.q, &c.p), c.expected) << c.name << " (swapped)";
    }
}

// The standard's luma edge decisions and filters for one 4-line segment
// across a vertical edge; lines[l][0..7] = p3..p0, q0..q3.
void lumaEdgeReference(int lines[4][8], int beta, int tc, bool exemptP, bool exemptQ) {
    // The second difference of p2, p1, p0: 0 on flat and evenly sloping samples, larger with
    // texture. 100 104 100 gives |100 - 208 + 100| = 8.
    auto dp = [&](int l) { return std::abs(lines[l][1] - 2 * lines[l][2] + lines[l][3]); };
    auto dq = [&](int l) { return std::abs(lines[l][6] - 2 * lines[l][5] + lines[l][4]); };
    const int d = dp(0) + dq(0) + dp(3) + dq(3);
    // The limit itself is not filtered. As d is never negative, beta 0 switches the segment off.
    if (d >= beta) return;
    // The strong filter needs a line that is smooth, nearly flat out to p3 and q3, and has only a
    // small step at the edge. With beta 40 and tC 6 the three limits are 10, 5 and 31 >> 1 = 15,
    // and each must be strictly undercut.
    auto dSam = [&](int l, int dpq) {
        const int* s = lines[l];
        return dpq < (beta >> 2) && std::abs(s[0] - s[3]) + std::abs(s[4] - s[7]) < (beta >> 3) &&
               std::abs(s[3] - s[4]) < ((5 * tc + 1) >> 1);
    };
    // Each line passes twice its own activity, and both lines must agree; a single rough one puts
    // all four lines on the normal filter.
    const bool strong = dSam(0, 2 * (dp(0) + dq(0))) && dSam(3, 2 * (dp(3) + dq(3)));
    // Decides for one side whether the normal filter also moves the second sample. Beta 64 gives
    // the limit 96 >> 3 = 12; beta 5 gives 7 >> 3 = 0, which no sum undercuts, so then p1 and q1
    // stay.
    const bool dEp = dp(0) + dp(3) < ((beta + (beta >> 1)) >> 3);
    const bool dEq = dq(0) + dq(3) < ((beta + (beta >> 1)) >> 3);
    for (int l = 0; l < 4; ++l) {
        int* s = lines[l];
        // All results are computed from these copies and collected in out. Writing back at once
        // would feed filtered samples into the next formula.
        const int p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
        int out[8] = {p3, p2, p1, p0, q0, q1, q2, q3};
        if (strong) {
            // Each result may move at most 2 * tC from its sample. No clip to 0..255 is needed:
            // the weights add up to the divisor, so the average is within range, and limiting its
            // distance only pulls it towards a sample that is in range too.
            out[3] = clip3(p0 - 2 * tc, p0 + 2 * tc, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            out[2] = clip3(p1 - 2 * tc, p1 + 2 * tc, (p2 + p1 + p0 + q0 + 2) >> 2);
            out[1] = clip3(p2 - 2 * tc, p2 + 2 * tc, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
            out[4] = clip3(q0 - 2 * tc, q0 + 2 * tc, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            out[5] = clip3(q1 - 2 * tc, q1 + 2 * tc, (p0 + q0 + q1 + q2 + 2) >> 2);
            out[6] = clip3(q2 - 2 * tc, q2 + 2 * tc, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3);
        } else {
            // The correction that p0 gains and q0 loses. A step from a flat 100 to a flat 120
            // gives (180 - 60 + 8) >> 4 = 8.
            int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
            // A correction of 10 * tC or more is taken for a real edge in the picture and the line
            // is left alone. The test has to see the unclipped delta; once clipped to tC it would
            // pass for any tC above 0.
            if (std::abs(delta) < tc * 10) {
                delta = clip3(-tc, tc, delta);
                out[3] = clip8(p0 + delta);
                out[4] = clip8(q0 - delta);
                // p1 moves towards the middle of its neighbours plus the already clipped delta, by
                // no more than half of tC: tC 3 allows 1. The q side below subtracts delta, since
                // it moves the other way.
                if (dEp) out[2] = clip8(p1 + clip3(-(tc >> 1), tc >> 1, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1));
                if (dEq) out[5] = clip8(q1 + clip3(-(tc >> 1), tc >> 1, (((q2 + q0 + 1) >> 1) - q1 - delta) >> 1));
            }
        }
        // Exemption is applied to the results alone. The exempt side's samples still take part in
        // the decisions and in the filter of the other side.
        for (int i = 0; i < 4; ++i)
            if (!exemptP) s[i] = out[i];
        for (int i = 4; i < 8; ++i)
            if (!exemptQ) s[i] = out[i];
    }
}

// Random edges, smooth enough that all three outcomes (none, normal,
// strong) occur, through the vertical and horizontal kernels.
TEST_F(HevcInterKernels, DeblockingKernelsEqualTheStandardsFilters) {
    std::mt19937 rng(14);
    const KernelTable& t = k();
    int filtered = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const bool vertical = trial % 2 == 0;
        // Noise runs from none at spread 1 to -12..11 at spread 24. Small spreads give the smooth
        // sides the strong filter needs, large ones exceed beta and leave the edge unfiltered.
        const int spread = 1 + static_cast<int>(rng() % 24);
        const int base = static_cast<int>(rng() % 256), step = static_cast<int>(rng() % 40) - 20;
        // Indexed by segment, line and sample, held as int because the reference computes in place
        // on it. This copy stays unfiltered and serves the luma comparison, the change count and
        // the chroma input.
        int lines[2][4][8];
        for (auto& seg : lines)
            for (auto& line : seg)
                for (int i = 0; i < 8; ++i)
                    line[i] = clip8(base + (i >= 4 ? step : 0) + static_cast<int>(rng() % spread) - spread / 2);
        // The block: 8 lines of 8 samples across the edge at column 4.
        uint8_t block[8 * 8];
        // Maps line and position across the edge to the block, transposed for a horizontal edge,
        // so filling and checking are written once for both directions.
        auto at = [&](int line, int i) -> uint8_t& { return vertical ? block[line * 8 + i] : block[i * 8 + line]; };
        for (int s = 0; s < 2; ++s)
            for (int l = 0; l < 4; ++l)
                for (int i = 0; i < 8; ++i) at(4 * s + l, i) = static_cast<uint8_t>(lines[s][l][i]);
        // Each segment gets its own beta and tC, so a kernel that applies one segment's values to
        // all eight lines fails. Both ranges include 0, where nothing may change.
        const int32_t beta[2] = {static_cast<int32_t>(rng() % 65), static_cast<int32_t>(rng() % 65)};
        const int32_t tc[2] = {static_cast<int32_t>(rng() % 25), static_cast<int32_t>(rng() % 25)};
        // P can be exempt in the first segment and Q in the second, in about one trial in five
        // each, so a kernel that mixes up the sides or the segments is caught.
        const uint8_t pf[2] = {static_cast<uint8_t>(rng() % 5 == 0), 0};
        const uint8_t qf[2] = {0, static_cast<uint8_t>(rng() % 5 == 0)};
        // Kernels take the address of the first q0 sample. The p side lies before it, four columns
        // to the left or four rows up.
        uint8_t* q0 = vertical ? &block[4] : &block[4 * 8];
        (vertical ? t.DeblockLumaVerFlagged8 : t.DeblockLumaHorFlagged8)(q0, 8, beta, tc, pf, qf);
        for (int s = 0; s < 2; ++s) {
            int expected[4][8];
            // The segment is one contiguous run of 4 * 8 = 32 ints, so a single copy takes it
            // whole.
            std::copy(&lines[s][0][0], &lines[s][0][0] + 32, &expected[0][0]);
            if (tc[s]) lumaEdgeReference(expected, beta[s], tc[s], pf[s], qf[s]);
            for (int l = 0; l < 4; ++l)
                for (int i = 0; i < 8; ++i) {
                    ASSERT_EQ(at(4 * s + l, i), expected[l][i]) << "trial " << trial << " segment " << s;
                    // Counts samples that filtering changed, so the check after the loop can tell
                    // that the kernels had something to do.
                    filtered += expected[l][i] != lines[s][l][i];
                }
        }
        // Chroma: one sample each side changes by the clipped delta.
        uint8_t chroma[8 * 4];
        auto cat = [&](int line, int i) -> uint8_t& { return vertical ? chroma[line * 4 + i] : chroma[i * 8 + line]; };
        // Takes p1, p0, q0 and q1 from the luma lines, hence the i + 2. Line l belongs to segment
        // l / 4, the same split that tC and the flags follow.
        for (int l = 0; l < 8; ++l)
            for (int i = 0; i < 4; ++i) cat(l, i) = static_cast<uint8_t>(lines[l / 4][l % 4][i + 2]);
        (vertical ? t.DeblockChromaVerFlagged8 : t.DeblockChromaHorFlagged8)(vertical ? &chroma[2] : &chroma[2 * 8],
                                                                            vertical ? 4 : 8, tc, pf, qf);
        for (int l = 0; l < 8; ++l) {
            const int* s = &lines[l / 4][l % 4][2];
            const int c = tc[l / 4];
            // Chroma has no beta and no smoothness test: tC alone bounds the change. Sides of 100
            // and 120 give (80 - 20 + 4) >> 3 = 8, so with tC 5 the edge samples become 105 and
            // 115.
            const int delta = clip3(-c, c, (((s[2] - s[1]) * 4 + s[0] - s[3] + 4) >> 3));
            ASSERT_EQ(cat(l, 1), c && !pf[l / 4] ? clip8(s[1] + delta) : s[1]) << "trial " << trial;
            ASSERT_EQ(cat(l, 2), c && !qf[l / 4] ? clip8(s[2] - delta) : s[2]) << "trial " << trial;
        }
    }
    // Without this the test would also pass on data where the filter never switches on and every
    // block comes back unchanged.
    EXPECT_GT(filtered, 1000);
}

// Band offset: four bands from the position on, wrapping past band 31;
// edge offset: every class against the direct category rule, samples
// whose neighbour lies beyond a picture edge unchanged.
TEST_F(HevcInterKernels, SaoKernelsEqualTheDirectRules) {
    std::mt19937 rng(15);
    const KernelTable& t = k();
    // Position 28 is the last whose four bands, 28 to 31, need no wrap. At 29, 30 and 31 the run
    // goes on with band 0.
    for (int position : {0, 5, 28, 29, 30, 31}) {
        SaoParams sao{};
        sao.SaoTypeIdx[0] = 1;
        sao.sao_band_position[0] = static_cast<uint8_t>(position);
        // Offsets sit in entries 1 to 4; entry 0 stays 0 and means no change. The values run from
        // -7 to 7.
        for (int i = 1; i < 5; ++i) sao.SaoOffsetVal[0][i] = static_cast<int8_t>(static_cast<int>(rng() % 15) - 7);
        std::vector<uint8_t> s(32 * 16);
        // The first 256 samples are the values 0 to 255 in order, so all 32 bands occur and the
        // clip at both ends is reached. The rest are random.
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i < 256 ? i : rng());
        // The kernel works in place, so the expected values need the samples as they were.
        const std::vector<uint8_t> before = s;
        t.SaoBand8(s.data(), 32, &sao, 32, 16, 0);
        for (size_t i = 0; i < s.size(); ++i) {
            const int band = before[i] >> 3;
            // Distance from the first band, wrapped to 0..31. For position 30, band 1 gives (1 -
            // 30 + 32) % 32 = 3, the fourth offset, while band 29 gives 31 and is left alone.
            const int k = (band - position + 32) % 32;
            const int expected = k < 4 ? clip8(before[i] + sao.SaoOffsetVal[0][k + 1]) : before[i];
            ASSERT_EQ(s[i], expected) << "position " << position << " sample " << before[i];
        }
    }
    // The two neighbours of each class as x, y steps: left and right, above and below, and the two
    // diagonals.
    static const int kNeighbours[4][2][2] = {{{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};
    for (int cls = 0; cls < 4; ++cls)
        for (int edgeMask = 0; edgeMask < 16; edgeMask += 5) {
            SaoParams sao{};
            sao.SaoTypeIdx[1] = 2;
            sao.SaoEoClass[1] = static_cast<uint8_t>(cls);
            // Four different values, so a wrong category gives a wrong sample: 3 for a valley, 1
            // and -2 for the two kinds of corner, -5 for a peak.
            const int8_t offsets[5] = {0, 3, 1, -2, -5};
            std::copy(offsets, offsets + 5, sao.SaoOffsetVal[1]);
            // The 16 x 12 block has a spare row above and below and four spare columns on each
            // side, so neighbours can be read even where the edge flags say that the picture ends.
            const int stride = 24, w = 16, h = 12;
            std::vector<uint8_t> src(static_cast<size_t>(stride * (h + 2)));
            // Five close values make ties, corners, peaks and valleys all frequent; samples over
            // the full range would rarely be equal.
            for (uint8_t& v : src) v = static_cast<uint8_t>(100 + rng() % 5);
            std::vector<uint8_t> dst = src;
            // The order is left, top, right, bottom, as the outside test reads it. The masks 0, 5,
            // 10 and 15 therefore mean no edge, left and right, top and bottom, and all four.
            const int32_t edges[4] = {edgeMask & 1, (edgeMask >> 1) & 1, (edgeMask >> 2) & 1, (edgeMask >> 3) & 1};
            const int origin = stride + 4;
            // Source and destination are separate buffers because each comparison must see
            // unfiltered neighbours. The last argument picks component 1, the one whose parameters
            // were set above.
            t.SaoEdge8(dst.data() + origin, src.data() + origin, stride, &sao, edges, w, h, 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int c = src[static_cast<size_t>(origin + y * stride + x)];
                    int expected = c;
                    bool outside = false;
                    int sum = 0;
                    for (const auto& n : kNeighbours[cls]) {
                        const int nx = x + n[0], ny = y + n[1];
                        outside |= (nx < 0 && edges[0]) || (ny < 0 && edges[1]) || (nx >= w && edges[2]) ||
                                   (ny >= h && edges[3]);
                        const int v = src[static_cast<size_t>(origin + ny * stride + nx)];
                        // Adds the signs of the two differences: -2 for a valley, 2 for a peak,
                        // and 0 for a flat spot or a slope.
                        sum += (c > v) - (c < v);
                    }
                    if (!outside) {
                        const int edgeIdx = 2 + sum;
                        // Turns the sums -2, -1, 0, 1, 2 into offset entries 1, 2, 0, 3, 4. Flat
                        // spots and slopes land on entry 0, whose offset is 0.
                        const int idx = edgeIdx == 2 ? 0 : edgeIdx < 2 ? edgeIdx + 1 : edgeIdx;
                        expected = clip8(c + offsets[idx]);
                    }
                    ASSERT_EQ(dst[static_cast<size_t>(origin + y * stride + x)], expected)
                        << "class " << cls << " edges " << edgeMask << " at " << x << "," << y;
                }
        }
}

}  // namespace

namespace {

// A picture inside margins of the decoder's size, filled by the decoder's
// own border extension, predicted through the clamp: every vector, however
// far outside (1000 samples), predicts what unlimited edge replication
// gives, for luma and chroma, all fractions and block sizes up to 64.
TEST_F(HevcInterKernels, ClampedVectorsPredictEdgeReplication) {
    std::mt19937 rng(16);
    const KernelTable& t = k();
    // The picture is smaller than the largest block, so some blocks hang over its right and bottom
    // edges even with a zero vector.
    const int W = 40, H = 24;
    for (int plane = 0; plane < 2; ++plane) {
        const int mx = plane ? CHROMA_MARGIN_X : LUMA_MARGIN_X, my = plane ? CHROMA_MARGIN_Y : LUMA_MARGIN_Y;
        const int w = plane ? W / 2 : W, h = plane ? H / 2 : H;
        const int stride = w + 2 * mx;
        std::vector<uint8_t> bytes(static_cast<size_t>(stride * (h + 2 * my)));
        uint8_t* origin = &bytes[static_cast<size_t>(my * stride + mx)];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) origin[y * stride + x] = static_cast<uint8_t>(rng());
        // Must come after the picture is filled and before any prediction, since it copies the
        // outermost samples into the margins that the kernels read.
        t.ExtendBorder8(0, origin, w, h, stride, mx, my);
        // Unlimited edge replication in its direct form: coordinates are clamped into the picture,
        // so the expected values never depend on the margins.
        auto sample = [&](int x, int y) { return origin[std::min(h - 1, std::max(0, y)) * stride + std::min(w - 1, std::max(0, x))]; };
        for (int trial = 0; trial < 300; ++trial) {
            const int bw = 4 << (rng() % 5), bh = 4 << (rng() % 5);  // luma 4 .. 64
            const int bx = static_cast<int>(rng() % (W / 4)) * 4, by = static_cast<int>(rng() % (H / 4)) * 4;
            // Vectors are in quarter luma samples, so 4000 reaches 1000 samples out. The other two
            // thirds stay within 100 samples, where more of them still touch the picture.
            const int far = trial % 3 == 0 ? 4000 : 400;
            const int mvx = static_cast<int>(rng() % (2 * far + 1)) - far, mvy = static_cast<int>(rng() % (2 * far + 1)) - far;
            // The clamp takes the luma position and the luma size for both planes, as vectors are
            // stored in luma units.
            const int cx = ClampMv(mvx, bx, W), cy = ClampMv(mvy, by, H);
            std::vector<uint8_t> out(64 * 64);
            const int n = plane ? 4 : 8, before = n / 2 - 1;
            // A quarter luma sample is an eighth of a chroma sample at half resolution, hence the
            // extra bit. Shift and mask also split negative vectors correctly: -5 is -2 whole
            // samples and 3 quarters, which is -1.25.
            const int shift = plane ? 3 : 2, mask = plane ? 7 : 3;
            const int px = (plane ? bx / 2 : bx), py = (plane ? by / 2 : by);
            const int pw = plane ? bw / 2 : bw, ph = plane ? bh / 2 : bh;
            const int xf = cx & mask, yf = cy & mask;
            // The kernel reads from the clamped vector's position, while the expected value is
            // built from the original vector. Equal results show that clamping loses nothing.
            const uint8_t* src = origin + (py + (cy >> shift)) * stride + px + (cx >> shift);
            if (plane)
                t.ChromaMc8[(xf ? 1 : 0) + (yf ? 2 : 0)](out.data(), 64, src, stride, pw, ph, xf, yf);
            else
                t.LumaMc8[xf * 4 + yf](out.data(), 64, src, stride, pw, ph);
            // The standard's interpolation of the unclamped vector with
            // every reference position clipped into the picture.
            const int ufx = mvx & mask, ufy = mvy & mask;
            const int* hTaps = plane ? kChromaTaps[ufx] : kLumaTaps[ufx];
            const int* vTaps = plane ? kChromaTaps[ufy] : kLumaTaps[ufy];
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) {
                    const int ix = px + x + (mvx >> shift), iy = py + y + (mvy >> shift);
                    int value;
                    auto hsum = [&](int yy) {
                        int s = 0;
                        // Without a horizontal fraction a single weight of 64 on the sample itself
                        // takes the place of the taps, so the sum has the same scale in both
                        // cases.
                        for (int k2 = 0; k2 < n; ++k2) s += (ufx ? hTaps[k2] : (k2 == before ? 64 : 0)) * sample(ix + k2 - before, yy);
                        return s;
                    };
                    if (!ufy) {
                        value = hsum(iy);
                    } else {
                        // With a vertical fraction alone each row sum is exactly 64 times a
                        // sample, so the shift by 6 divides without remainder and gives the
                        // one-pass result.
                        int s = 0;
                        for (int k2 = 0; k2 < n; ++k2) s += vTaps[k2] * hsum(iy + k2 - before);
                        value = s >> 6;
                    }
                    ASSERT_EQ(out[y * 64 + x], clip8((value + 32) >> 6))
                        << "plane " << plane << " block " << bw << "x" << bh << " at " << bx << "," << by << " mv "
                        << mvx << "," << mvy << " sample " << x << "," << y;
                }
        }
    }
}

// ---- the same edge cases on the portable kernels and on the SIMD ones --------

// The kernel table of one level: the portable kernels, or what this
// processor's SIMD installers put in.
class InterEdgeCases : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const bool simd = std::string(GetParam()) == "simd";
        const uint32_t detected = DetectCpuFeatures();
        // Both features are required for the simd instance. Skipping in SetUp also keeps the test
        // body from running, so the table is not used unfilled.
        if (simd && (detected & (CPU_SSSE3 | CPU_SSE41)) != (CPU_SSSE3 | CPU_SSE41))
            GTEST_SKIP() << "no SSE4.1 on this processor";
        // A feature mask of 0 leaves the portable kernels in place; otherwise the table is filled
        // for all that was detected.
        FillKernelTable(&t, simd ? detected : 0);
    }
    KernelTable t{};
};

// A reference plane, 96 x 96, the block at (16, 16), every sample given by
// `value(x, y)` relative to the block.
struct Plane {
    static constexpr int kStride = 96;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * 96);
    template <class F>
    explicit Plane(F value) {
        // Runs over the whole 96 x 96 plane, so value is also called with coordinates from -16 up
        // to 79 and has to answer for samples around the block.
        for (int y = -16; y < 80; ++y)
            for (int x = -16; x < 80; ++x) bytes[static_cast<size_t>((y + 16) * kStride + x + 16)] = static_cast<uint8_t>(value(x, y));
    }
    const uint8_t* origin() const { return &bytes[16 * kStride + 16]; }
};

// The order matters: the flat patterns must stay adjacent, since the luma test recognises them by
// the range kFlat0 to kFlat255.
enum Pattern { kOne100, kFlat0, kFlat100, kFlat255, kHalfMax, kHalfMin };

int patternSample(Pattern p, int x, int y) {
    switch (p) {
    case kOne100: return x == 0 && y == 0 ? 100 : 0;
    case kFlat0: return 0;
    case kFlat100: return 100;
    case kFlat255: return 255;
    default: {
        // 255 where the half-phase taps' product at output (0, 0) is
        // positive (kHalfMax) or negative (kHalfMin).
        if (x < -3 || x > 4 || y < -3 || y > 4) return 0;
        // Choosing 255 by the sign of the product drives the two-pass filter to its limits. The
        // positive products sum to 8320, and 8320 * 255 >> 6 = 33150, stored as 24958. The
        // negative ones sum to -4224, which gives -16830, stored as -25022.
        const int product = kLumaTaps[2][x + 3] * kLumaTaps[2][y + 3];
        return (p == kHalfMax ? product > 0 : product < 0) ? 255 : 0;
    }
    }
}

// Luma at output (0, 0) of an 8x8 block (flat patterns: every sample):
// the uni-prediction sample, the intermediate value, and the average with
// list-0 value `first` of flag `flag` (-1: not stated).
TEST_P(InterEdgeCases, LumaSamplesValuesAndAverages) {
    struct Case {
        const char* what;
        int phase;
        Pattern pattern;
        int first, flag;
        int sample, value, average;
    };
    // The lone 100 meets the quarter tap 58: 5800, then 5832 >> 6 = 91, and averaged with 0, 5864
    // >> 7 = 45. In both directions it is 58 * 58 * 100 >> 6 = 5256, stored as -2936, with sample
    // 82 and average 41.
    std::vector<Case> cases = {
        {"one sample of 100, horizontal quarter", 4, kOne100, 0, 0, 91, 5800, 45},
        {"one sample of 100, quarter/quarter", 5, kOne100, 0, 0, 82, -2936, 41},
        {"half/half at its largest", 10, kHalfMax, 0, 0, 255, 24958, -1},
        {"half/half at its smallest", 10, kHalfMin, 0, 0, 0, -25022, -1},
        // (16320 + 24958 + 64 + 8192) >> 7 = 386: the first list is a
        // two-pass value, so its flag is set.
        {"largest first list over 255s", 0, kFlat255, 24958, 1, 255, 16320, 255},
        {"smallest first list over 0s", 0, kFlat0, -6120, 0, 0, 0, 0},
    };
    // A flat area gives its own value back at every phase, with the first
    // list flat too (either flag).
    for (int phase = 0; phase < 16; ++phase)
        for (Pattern p : {kFlat0, kFlat100, kFlat255}) {
            // twoPass is about the phase under test and decides the expected temporary. The flag
            // in the inner loop is about the supplied first list, so the two vary independently.
            const int v = patternSample(p, 0, 0), twoPass = (phase >> 2) && (phase & 3);
            for (int flag : {0, 1})
                cases.push_back({"flat", phase, p, v * 64 - (flag ? 8192 : 0), flag, v, v * 64 - (twoPass ? 8192 : 0), v});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << ", phase " << c.phase << ", flag " << c.flag);
        const Plane plane([&](int x, int y) { return patternSample(c.pattern, x, y); });
        // On a flat plane all 64 outputs are known. For the other patterns the expected numbers
        // hold at output (0, 0) alone, so the loops stop there.
        const bool flat = c.pattern >= kFlat0 && c.pattern <= kFlat255;
        std::vector<uint8_t> samples(64 * 8), averages(64 * 8);
        std::vector<int16_t> values(64 * 8), first(64 * 8, static_cast<int16_t>(c.first));
        t.LumaMc8[c.phase](samples.data(), 64, plane.origin(), Plane::kStride, 8, 8);
        t.LumaMcTemp8[c.phase](values.data(), 64, plane.origin(), Plane::kStride, 8, 8);
        t.LumaMcBi8[c.phase](averages.data(), 64, plane.origin(), Plane::kStride, first.data(), 8, 8, c.flag);
        for (int y = 0; y < (flat ? 8 : 1); ++y)
            for (int x = 0; x < (flat ? 8 : 1); ++x) {
                const size_t i = static_cast<size_t>(y * 64 + x);
                EXPECT_EQ(samples[i], c.sample);
                EXPECT_EQ(values[i], c.value);
                // The half/half cases state no average; -1 marks that and can never be a sample.
                if (c.average >= 0) {
                    EXPECT_EQ(averages[i], c.average);
                }
            }
    }
}

// Chroma: the 2x4 block at fractions 4, 4 against the standard's formula;
// the pattern 0 255 255 0 under xFrac 3 for both lists (74 x 255 each,
// their sum past 16 bits); 255 0 0 0 under xFrac 1 (h = -510).
TEST_P(InterEdgeCases, ChromaExtremesAndTheSmallestBlock) {
    std::mt19937 rng(38);
    const Source s(rng);
    std::vector<uint8_t> out(64 * 4);
    // Entry 3 filters in both directions; the 2 x 4 block is the chroma of a 4 x 8 luma block.
    t.ChromaMc8[3](out.data(), 64, s.at(0, 0), Source::kStride, 2, 4, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(out[y * 64 + x], clip8((chromaPred(s, x, y, 4, 4) + 32) >> 6)) << x << "," << y;

    const struct {
        const char* what;
        int xFrac;
        int row[4];  // s(x - 1) .. s(x + 2) at output 0 of every row
        int sample, value, average;
    } cases[] = {
        {"0 255 255 0 under xFrac 3", 3, {0, 255, 255, 0}, 255, 18870, 255},
        {"255 0 0 0 under xFrac 1", 1, {255, 0, 0, 0}, 0, -510, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row repeats the pattern, placed so that the four taps of output column 0 cover it
        // exactly. Other columns see it shifted, which is why the checks read column 0 only.
        const Plane plane([&](int x, int) { return x >= -1 && x <= 2 ? c.row[x + 1] : 0; });
        std::vector<uint8_t> samples(64 * 4), averages(64 * 4);
        std::vector<int16_t> values(64 * 4);
        t.ChromaMc8[1](samples.data(), 64, plane.origin(), Plane::kStride, 4, 4, c.xFrac, 0);
        t.ChromaMcTemp8[1](values.data(), 64, plane.origin(), Plane::kStride, 4, 4, c.xFrac, 0);
        // The first list saw the same pattern.
        t.ChromaMcBi8[1](averages.data(), 64, plane.origin(), Plane::kStride, values.data(), 4, 4, c.xFrac, 0);
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(samples[y * 64], c.sample);
            EXPECT_EQ(values[y * 64], c.value);
            EXPECT_EQ(averages[y * 64], c.average);
        }
    }
}

// Weighted identities and saturating offsets, at every width the decoder
// passes: exactly `width` samples per row written, nothing beside them.
TEST_P(InterEdgeCases, WeightedIdentitiesAndSaturation) {
    const struct {
        const char* what;
        bool bi;
        // v0 and v1 are the intermediate values and the flags say whether each is stored 8192
        // lower. The uni cases ignore w1, o1, v1 and flag1.
        int denom, w0, w1, o0, o1, v0, v1, flag0, flag1;
        int expected;
    } cases[] = {
        {"uni, denominator 0, weight 1", false, 0, 1, 0, 0, 0, 6400, 0, 0, 0, 100},
        {"uni, denominator 7, weight 128", false, 7, 128, 0, 0, 0, 6400, 0, 0, 0, 100},
        {"uni, two-pass value", false, 0, 1, 0, 0, 0, 6400 - 8192, 0, 1, 0, 100},
        {"uni, offset 127 saturates", false, 0, 1, 0, 127, 0, 200 * 64, 0, 0, 0, 255},
        {"uni, offset -128 saturates", false, 0, 1, 0, -128, 0, 100 * 64, 0, 0, 0, 0},
        {"bi, default average", true, 0, 1, 1, 0, 0, 6400, 6400, 0, 0, 100},
        {"bi, two-pass values", true, 3, 8, 8, 0, 0, 6400 - 8192, 6400 - 8192, 1, 1, 100},
    };
    alignas(16) int16_t v0[64 * 4], v1[64 * 4];
    for (const auto& c : cases)
        for (int width : {2, 4, 6, 8, 12, 16, 24, 32}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", width " << width);
            std::fill(v0, v0 + 64 * 4, static_cast<int16_t>(c.v0));
            std::fill(v1, v1 + 64 * 4, static_cast<int16_t>(c.v1));
            // Six rows of 96: the four block rows plus one on each side. The block starts at row
            // 1, column 16, so its rows begin on 16-byte boundaries. The fill 0xAA, 170, is not an
            // expected result of any case.
            alignas(16) uint8_t dst[96 * 6];
            std::fill(dst, dst + sizeof dst, uint8_t{0xAA});
            uint8_t* block = dst + 96 + 16;
            // Bi cases run through the luma entry and uni cases through the chroma one. With denom
            // 3 and weights 8, two values of 6400 give (102400 + 512) >> 10 = 100.
            if (c.bi)
                t.WeightBiLuma8(c.denom, static_cast<int16_t>(c.w0), static_cast<int16_t>(c.w1),
                                static_cast<int16_t>(c.o0), static_cast<int16_t>(c.o1), block, 96, v0, v1, 64, width, 4,
                                c.flag0, c.flag1);
            else
                t.WeightUniChroma8(c.denom, static_cast<int16_t>(c.w0), static_cast<int16_t>(c.o0), block, 96, v0, 64,
                                   width, 4, c.flag0);
            // Visits all 6 * 96 bytes of dst, so a kernel that writes a full vector where the
            // block is 2 or 6 wide is caught, as is a stray row above or below.
            for (int y = -1; y <= 4; ++y)
                for (int x = -16; x < 80; ++x) {
                    const bool inside = y >= 0 && y < 4 && x >= 0 && x < width;
                    ASSERT_EQ(block[y * 96 + x], inside ? c.expected : 0xAA) << x << "," << y;
                }
        }
}

// The lambda puts the level into the test's name. GoogleTest accepts only letters, digits and
// underscores there, so a new level's string has to keep to them.
INSTANTIATE_TEST_SUITE_P(Kernels, InterEdgeCases, ::testing::Values("portable", "simd"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
