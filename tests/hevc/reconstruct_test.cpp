// Reconstruction steps on a small hand-made picture state: the reference
// samples intra prediction gathers (availability, substitution of missing
// and, with constrained intra prediction, inter neighbours, the line
// buffer of the CTB row above), and the QP derivation the CTU syntax runs
// (prediction inside and across quantization groups, the first group of a
// slice, tile or WPP row, the chroma mapping and its clip at 57).
#include "hevc/IntraKernels.h"
#include "hevc/Reconstruct.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A decoder instance whose parameter sets and geometry the test sets: a
// picture of w x h luma samples in CTBs of ctb samples.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(decoder.createResult(), 0);
        dec = DecoderInstance(decoder.handle());
        InitKernelTable(dec, 1);
    }
    void layout(int w, int h, int ctbLog2, int minCbLog2 = 3) {
        sps = SpsRecord{};
        pps = PpsRecord{};
        sps.CtbLog2SizeY = ctbLog2;
        sps.CtbSizeY = 1 << ctbLog2;
        sps.MinCbLog2SizeY = minCbLog2;
        sps.PicWidthInCtbsY = (w + sps.CtbSizeY - 1) >> ctbLog2;
        sps.pic_width_in_luma_samples = w;
        sps.pic_height_in_luma_samples = h;
        sps.BitDepthY = sps.BitDepthC = 8;
        const int ctbs = sps.PicWidthInCtbsY * ((h + sps.CtbSizeY - 1) >> ctbLog2);
        order.resize(ctbs);
        for (int i = 0; i < ctbs; ++i) order[i] = i;
        pps.piCtbAddrRsToTs = order.data();
        pps.piCtbAddrTsToRs = order.data();
        dec->pActiveSps = &sps;
        dec->pActivePps = &pps;
        PicGeometry& g = dec->stGeometry;
        g.iWidth = w;
        g.iHeight = h;
        g.iWidthIn4 = (w + 3) / 4;
        g.iHeightIn4 = (h + 3) / 4;
        g.iWidthInMinCbs = (w + (1 << minCbLog2) - 1) >> minCbLog2;
        g.iHeightInMinCbs = (h + (1 << minCbLog2) - 1) >> minCbLog2;
        std::memset(dec->stCtu.pIntraModeMap, 1, static_cast<size_t>(g.iWidthIn4 * g.iHeightIn4));
        stride = w + 32;
        picture.assign(static_cast<size_t>(stride * h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) picture[y * stride + x] = static_cast<uint8_t>(7 * x + 3 * y + 1);
    }
    CtuRecord ctuAt(int ctbX, int ctbY) {
        CtuRecord c;
        std::memset(&c, 0, offsetof(CtuRecord, asCoeffY));
        c.iCtbX = ctbX;
        c.iCtbY = ctbY;
        c.CtbLog2SizeY = sps.CtbLog2SizeY;
        c.CtbSizeY = sps.CtbSizeY;
        c.MinTbLog2SizeY = 2;
        c.iX = ctbX << sps.CtbLog2SizeY;
        c.iY = ctbY << sps.CtbLog2SizeY;
        c.iRightLimit = sps.pic_width_in_luma_samples;
        c.iBottomLimit = std::min(c.iY + c.CtbSizeY, sps.pic_height_in_luma_samples);
        return c;
    }
    uint8_t& at(int x, int y) { return picture[y * stride + x]; }

    hevctest::Decoder decoder{hevctest::DefaultParams(64, 64)};
    DecObj* dec = nullptr;
    SpsRecord sps{};
    PpsRecord pps{};
    std::vector<int32_t> order;
    std::vector<uint8_t> picture;
    int stride = 0;
};

using IntraReferences = Fixture;

// What the kernels make of the given reference arrays (smoothing for luma
// included): the expected prediction of PredictIntraTu.
std::vector<uint8_t> kernelPrediction(const KernelTable& t, int log2, int cIdx, int mode, int strong,
                                      std::vector<uint8_t> top, std::vector<uint8_t> left) {
    const int n = 1 << log2;
    // With the 16 bytes after the samples that the SIMD kernels may read.
    std::vector<uint8_t> topBuf(3 * n + 2 + 16), leftBuf(3 * n + 2 + 16);
    uint8_t* tp = &topBuf[n + 2];
    uint8_t* lp = &leftBuf[n + 2];
    for (int i = -1; i < 2 * n; ++i) {
        tp[i] = top[i + 1];
        lp[i] = left[i + 1];
    }
    // Only where the filter decision allows, as PredictIntraTu calls it.
    if (cIdx == 0 && log2 >= 3 && ((kIntraSmoothSizes[mode] >> (log2 - 2)) & 1))
        t.IntraSmooth8[log2 - 3](strong, mode, lp, tp);
    std::vector<uint8_t> out(n * n);
    RunIntraModeKernel(&t, log2, cIdx, mode, tp, lp, n, out.data());
    return out;
}

std::vector<uint8_t> predicted(DecObj* dec, const CtuRecord& ctu, int x, int y, int log2, int mode,
                               std::vector<uint8_t>& picture, int stride) {
    const int n = 1 << log2;
    IntraAvail avail;
    DeriveIntraAvail(dec, &ctu, x, y, n, &avail);
    PredictIntraTu(dec, &ctu, x, y, log2, 0, mode, &avail, stride, &picture[y * stride + x]);
    std::vector<uint8_t> out(n * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) out[j * n + i] = picture[(y + j) * stride + x + i];
    return out;
}

TEST_F(IntraReferences, TheFirstBlockOfAPicturePredicts128InEveryMode) {
    layout(64, 64, 5);
    const CtuRecord ctu = ctuAt(0, 0);
    for (int log2 = 2; log2 <= 5; ++log2)
        for (int mode = 0; mode < 35; ++mode) {
            const std::vector<uint8_t> out = predicted(dec, ctu, 0, 0, log2, mode, picture, stride);
            ASSERT_EQ(out, std::vector<uint8_t>(out.size(), 128)) << log2 << " " << mode;
        }
}

// Table: a block, its CTU's neighbours, and the reference arrays that
// gathering and substitution must give (index 0 the corner, then
// indices 0..2N-1 of each array).
TEST_F(IntraReferences, MissingNeighboursAreSubstitutedInScanOrder) {
    for (int strong : {0, 1}) {
        // A 32x32 block on the bottom edge: nothing below-left, so
        // left[32..63] repeat left[31] (and enter the strong filter's
        // test); the CTU above is missing, so the corner and the top row
        // repeat left[0].
        layout(64, 32, 6);
        sps.strong_intra_smoothing_enabled_flag = strong;
        CtuRecord ctu = ctuAt(0, 0);
        std::vector<uint8_t> left(65), top(65);
        for (int i = 0; i < 64; ++i) left[i + 1] = at(31, std::min(i, 31));
        left[0] = left[1];
        for (int i = 0; i < 65; ++i) top[i] = left[1];
        for (int mode : {0, 1, 2, 10, 18, 26, 34, 7, 29}) {
            SCOPED_TRACE("strong " + std::to_string(strong) + " mode " + std::to_string(mode));
            const auto expected = kernelPrediction(dec->stKernels, 5, 0, mode, strong, top, left);
            std::vector<uint8_t> copy = picture;
            EXPECT_EQ(predicted(dec, ctu, 32, 0, 5, mode, copy, stride), expected);
        }
    }
    // An 8x8 block on a CTB's top edge: the row above comes from the line
    // buffer of the CTB row above (the picture's copy may be filtered
    // already); the top-right past the picture's right edge repeats the
    // last sample inside.
    layout(40, 64, 4);
    CtuRecord ctu = ctuAt(2, 1);
    ctu.bAboveAvailable = ctu.bLeftAvailable = ctu.bAboveLeftAvailable = 1;
    CtuBuffers* b = &dec->stCtu;
    uint8_t* line = b->apIntraLine[0] + b->aiIntraLineStride[0] * 0;
    for (int x = 0; x < 40; ++x) line[x + 1] = static_cast<uint8_t>(200 - x);
    for (int x = 0; x < 40; ++x) at(x, 15) = 0;  // filtered in the picture: never read
    std::vector<uint8_t> left(17), top(17);
    top[0] = left[0] = line[32];  // the corner, column 31
    for (int i = 0; i < 8; ++i) top[i + 1] = line[32 + i + 1];
    for (int i = 8; i < 16; ++i) top[i + 1] = top[8];  // columns 40.. are outside
    for (int i = 0; i < 16; ++i) left[i + 1] = at(31, 16 + i);
    for (int mode : {0, 2, 18, 34, 11}) {
        SCOPED_TRACE("line buffer, mode " + std::to_string(mode));
        const auto expected = kernelPrediction(dec->stKernels, 3, 0, mode, 0, top, left);
        std::vector<uint8_t> copy = picture;
        EXPECT_EQ(predicted(dec, ctu, 32, 16, 3, mode, copy, stride), expected);
    }
}

TEST_F(IntraReferences, ConstrainedPredictionReplacesInterNeighboursFromTheNearestIntraSamples) {
    for (int constrained : {0, 1}) {
        layout(64, 64, 4);
        pps.constrained_intra_pred_flag = constrained;
        const CtuRecord ctu = ctuAt(0, 0);
        // The 4x4 unit left of the block's top half is inter.
        dec->stCtu.pIntraModeMap[(8 >> 2) * dec->stGeometry.iWidthIn4 + (4 >> 2)] = 255;
        for (int y = 8; y < 12; ++y) at(7, y) = 250;
        // Block 8x8 at (8, 8): nothing below-left (the CTB ends at 16),
        // nothing top-right (the CTB to the right is not decoded).
        std::vector<uint8_t> left(17), top(17);
        top[0] = left[0] = at(7, 7);
        for (int i = 0; i < 8; ++i) top[i + 1] = at(8 + i, 7);
        for (int i = 8; i < 16; ++i) top[i + 1] = top[8];
        for (int i = 0; i < 8; ++i) left[i + 1] = at(7, 8 + i);
        for (int i = 8; i < 16; ++i) left[i + 1] = left[8];
        if (constrained)
            for (int i = 0; i < 4; ++i) left[i + 1] = left[5];  // substituted from below in the scan
        for (int mode : {0, 1, 10, 14, 18}) {
            SCOPED_TRACE("constrained " + std::to_string(constrained) + " mode " + std::to_string(mode));
            const auto expected = kernelPrediction(dec->stKernels, 3, 0, mode, 0, top, left);
            std::vector<uint8_t> copy = picture;
            EXPECT_EQ(predicted(dec, ctu, 8, 8, 3, mode, copy, stride), expected);
        }
    }
}

using QpDerivation = Fixture;

// One coding unit as the parser meets it: a coded delta (UpdateQp from the
// transform unit), then the unit's end.
int cuQp(DecObj* dec, const CtuRecord& ctu, int x, int y, int log2, bool coded, int delta) {
    CuRecord cu{};
    cu.x0 = x;
    cu.y0 = y;
    cu.log2CbSize = static_cast<uint8_t>(log2);
    if (coded) {
        dec->pCabac->iCuQpDeltaVal = delta;
        dec->pCabac->iIsCuQpDeltaCoded = 1;
        UpdateQp(dec, &ctu, x, y, x, y, log2, delta, 1);
    }
    FinishCuQp(dec, &ctu, &cu);
    return cu.QpY;
}

TEST_F(QpDerivation, UnitsOfOneGroupPredictFromThePreviousGroup) {
    layout(64, 64, 5);
    pps.cu_qp_delta_enabled_flag = 1;
    pps.diff_cu_qp_delta_depth = 1;  // groups of 16x16
    dec->stSlice.SliceQpY = 26;
    CabacState* c = dec->pCabac;
    c->iFirstQgFlag = 1;
    c->iLastQpY = 26;
    const CtuRecord ctu = ctuAt(0, 0);
    auto group = [&] { c->iIsCuQpDeltaCoded = 0, c->iCuQpDeltaVal = 0; };
    // The slice's first group: from SliceQpY.
    group();
    EXPECT_EQ(cuQp(dec, ctu, 0, 0, 4, true, 4), 30);
    EXPECT_EQ(c->iFirstQgFlag, 0);
    // Group (16, 0): left neighbour 30, above outside the CTB: the
    // previous group's 30.
    group();
    EXPECT_EQ(cuQp(dec, ctu, 16, 0, 3, true, -2), 28);
    EXPECT_EQ(cuQp(dec, ctu, 24, 0, 3, false, 0), 28);  // the group's delta stays
    EXPECT_EQ(cuQp(dec, ctu, 16, 8, 3, false, 0), 28);
    EXPECT_EQ(cuQp(dec, ctu, 24, 8, 3, false, 0), 28);
    // Group (0, 16): its first unit codes no delta and takes
    // (previous group's 28 + above 30 + 1) >> 1 = 29; the second codes +1
    // and predicts again from the previous group (28), not from the first
    // unit's 29: 29 + 1.
    group();
    EXPECT_EQ(cuQp(dec, ctu, 0, 16, 3, false, 0), 29);
    EXPECT_EQ(cuQp(dec, ctu, 8, 16, 3, true, 1), 30);
    // A group the size of its unit predicts from the last QpY.
    layout(64, 64, 5);
    pps.cu_qp_delta_enabled_flag = 1;
    pps.diff_cu_qp_delta_depth = 0;
    c->iFirstQgFlag = 0;
    c->iLastQpY = 40;
    group();
    EXPECT_EQ(cuQp(dec, ctuAt(1, 0), 32, 0, 5, true, -3), 37);
}

TEST_F(QpDerivation, TheFirstGroupOfASliceTileOrRowPredictsFromTheSliceQp) {
    layout(64, 64, 4);
    pps.cu_qp_delta_enabled_flag = 1;
    dec->stSlice.SliceQpY = 22;
    CabacState* c = dec->pCabac;
    // The row's or tile's first CTU: whatever the last QpY was.
    c->iFirstQgFlag = 1;
    c->iLastQpY = 45;
    c->iIsCuQpDeltaCoded = 0;
    const CtuRecord ctu = ctuAt(0, 2);
    // Without a coded delta the flag stays: every QpY so far is 22.
    EXPECT_EQ(cuQp(dec, ctu, 0, 32, 4, false, 0), 22);
    EXPECT_EQ(c->iFirstQgFlag, 1);
    EXPECT_EQ(cuQp(dec, ctuAt(1, 2), 16, 32, 4, true, 5), 27);
    EXPECT_EQ(c->iFirstQgFlag, 0);
}

TEST_F(QpDerivation, ChromaQpsFollowTheMappingAndClipAt57) {
    layout(64, 64, 4);
    struct Case {
        int qpY, ppsOffset, sliceOffset, expected, expectedCr;  // Cr without offsets
    };
    const Case cases[] = {
        {51, 12, 0, 51, 45},  // 63 clips to 57, then 57 - 6
        {51, 6, 6, 51, 45},   // the slice offset adds to the PPS's
        {45, 12, 0, 51, 39},  // exactly 57
        {40, 3, 0, 37, 36},   // 43: the table's last entry
        {30, 4, 0, 33, 29},   // 34: table
        {29, 0, 0, 29, 29},   // below 30 unchanged
        {0, -12, 0, 0, 0},    // clipped at the low end
        {35, -5, 0, 29, 33},  // 30: the table's first entry
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.qpY) + " " + std::to_string(k.ppsOffset) + " " + std::to_string(k.sliceOffset));
        pps.pps_cb_qp_offset = k.ppsOffset;
        dec->stSlice.slice_cb_qp_offset = k.sliceOffset;
        pps.pps_cr_qp_offset = 0;
        dec->stSlice.slice_cr_qp_offset = 0;
        dec->pCabac->iLastQpY = k.qpY;
        CuRecord cu{};
        DeriveQp(dec, &cu);
        EXPECT_EQ(cu.QpY, k.qpY);
        EXPECT_EQ(cu.QpCb, k.expected);
        EXPECT_EQ(cu.QpCr, k.expectedCr);
    }
}

}  // namespace
