// A few stream rows decoded under every instruction-level cap this
// processor allows (VELARO_HEVC_ISA = c, sse2, ssse3, sse41, avx), single-
// and row-threaded, each picture equal to ffmpeg's. The rows cover SAO at
// CTB sizes 16 and 64, transforms of every size with transform skip and large
// levels, odd picture sizes, and a 16-sample CTB row whose stride is an odd
// multiple of 16; the intra-only rows (filters off, so every sample is
// prediction plus residual) cover every intra mode and size at CTB sizes 16,
// 32 and 64, strong smoothing on and off, constrained intra prediction and
// a cropped picture; and inter prediction: B pyramids, weighted P and B on a
// fade, AMP, vectors far outside the picture, odd sizes; the deblocking
// filter: off, with offsets, with chroma QP offsets, across slices and
// tiles and not across them (slices that begin inside CTB rows), PCM
// blocks filtered and left alone, lossless pictures and coding units (the
// last two take the flagged edge filters, which honour exempt blocks), and
// AMP partitions, whose edge segments have halves of different strength.
//
// Shims round the slots whose SIMD kernels rely on aligned rows count
// every call that breaks the alignment those kernels need, then call the
// level's kernel: the decoder's callers keep the contract. Shims round the
// edge filters check the plain slots' arguments (both beta entries equal,
// no exempt flags) and that pictures which may hold exempt blocks (PCM
// without loop filtering, transquant bypass) use the flagged slots alone.
#include "hevc/CpuFeatures.h"
#include "hevc/DecObj.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The level's kernels the shims forward to, and what the shims saw (the
// row workers call them too).
KernelTable gKernels;
std::atomic<int> gMisaligned{0};
std::atomic<int> gShimCalls{0};
std::atomic<int> gPlainDeblockCalls{0}, gFlaggedDeblockCalls{0};
std::string gFirstMisaligned;

bool aligned(const void* p, uintptr_t to) { return reinterpret_cast<uintptr_t>(p) % to == 0; }

void note(bool ok, const char* slot) {
    ++gShimCalls;
    if (ok) return;
    if (!gMisaligned++) gFirstMisaligned = slot;
}

void copyShim(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t stride) {
    if (w % 16 == 0)
        note(aligned(src, 16) && aligned(dst, 16) && stride % 16 == 0 &&
                 (w % 32 != 0 || h == 1 || (aligned(dst, 32) && stride % 32 == 0)),
             "CopyRect8");
    gKernels.CopyRect8(src, dst, w, h, stride);
}

void saoBandShim(uint8_t* s, int32_t stride, const SaoParams* p, int32_t w, int32_t h, int32_t c) {
    note(w % 4 == 0 && (w < 16 || (aligned(s, 16) && stride % 16 == 0)), "SaoBand8");
    gKernels.SaoBand8(s, stride, p, w, h, c);
}

void saoEdgeShim(uint8_t* d, const uint8_t* s, int32_t stride, const SaoParams* p, const int32_t* b, int32_t w,
                 int32_t h, int32_t c) {
    note(w % 4 == 0 && (w < 16 || (aligned(d, 16) && aligned(s, 16) && stride % 16 == 0)), "SaoEdge8");
    gKernels.SaoEdge8(d, s, stride, p, b, w, h, c);
}

template <int I>
void dequantShim(int32_t count, int32_t scale, int16_t* coeffs) {
    note(aligned(coeffs, 16), "DequantFlat8");
    gKernels.DequantFlat8[I](count, scale, coeffs);
}

template <int I>
void transformShim(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols) {
    note(aligned(coeffs, 16) && (I < 2 || (aligned(dst, 16) && stride % 16 == 0)) && cols >= 4 && cols <= (4 << I) &&
             cols % 4 == 0,
         "InvDctAdd8");
    gKernels.InvDctAdd8[I](stride, coeffs, dst, cols);
}

void dstShim(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols) {
    note(aligned(coeffs, 16), "InvDstAdd8");
    gKernels.InvDstAdd8(stride, coeffs, dst, cols);
}

void skipShim(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols) {
    note(aligned(coeffs, 16), "TransformSkipAdd8");
    gKernels.TransformSkipAdd8(stride, coeffs, dst, cols);
}

// Weighted prediction: a width that is a multiple of 16 needs aligned
// destination and intermediate rows, a multiple of 8 aligned intermediate
// rows; widths are even.
bool weightedRowsAligned(const uint8_t* dst, int32_t dstStride, const int16_t* src, int32_t srcStride, int32_t w) {
    if (w % 2) return false;
    if (w % 8 == 0 && !(aligned(src, 16) && srcStride % 8 == 0)) return false;
    return w % 16 != 0 || (aligned(dst, 16) && dstStride % 16 == 0);
}

template <bool Luma>
void weightUniShim(int32_t d, int16_t w, int16_t o, uint8_t* dst, int32_t ds, const int16_t* src, int32_t ss,
                   int32_t width, int32_t height, int32_t flag) {
    note(weightedRowsAligned(dst, ds, src, ss, width), "WeightUni8");
    (Luma ? gKernels.WeightUniLuma8 : gKernels.WeightUniChroma8)(d, w, o, dst, ds, src, ss, width, height, flag);
}

template <bool Luma>
void weightBiShim(int32_t d, int16_t w0, int16_t w1, int16_t o0, int16_t o1, uint8_t* dst, int32_t ds,
                  const int16_t* s0, const int16_t* s1, int32_t ss, int32_t width, int32_t height, int32_t f0,
                  int32_t f1) {
    note(weightedRowsAligned(dst, ds, s0, ss, width) && weightedRowsAligned(dst, ds, s1, ss, width), "WeightBi8");
    (Luma ? gKernels.WeightBiLuma8 : gKernels.WeightBiChroma8)(d, w0, w1, o0, o1, dst, ds, s0, s1, ss, width, height,
                                                               f0, f1);
}

// tC of each half as the decoder derives it, and no exempt flag.
bool plainEdgeArgs(const int32_t* tc, const uint8_t* noP, const uint8_t* noQ) {
    for (int i = 0; i < 2; ++i)
        if (tc[i] < 0 || tc[i] > 24 || noP[i] || noQ[i]) return false;
    return true;
}

template <bool Vertical>
void lumaEdgeShim(uint8_t* pix, int32_t stride, const int32_t* beta, const int32_t* tc, const uint8_t* noP,
                  const uint8_t* noQ) {
    ++gPlainDeblockCalls;
    note(beta[0] == beta[1] && beta[0] >= 0 && beta[0] <= 64 && plainEdgeArgs(tc, noP, noQ), "DeblockLuma8");
    (Vertical ? gKernels.DeblockLumaVer8 : gKernels.DeblockLumaHor8)(pix, stride, beta, tc, noP, noQ);
}

template <bool Vertical>
void chromaEdgeShim(uint8_t* pix, int32_t stride, const int32_t* tc, const uint8_t* noP, const uint8_t* noQ) {
    ++gPlainDeblockCalls;
    note(plainEdgeArgs(tc, noP, noQ), "DeblockChroma8");
    (Vertical ? gKernels.DeblockChromaVer8 : gKernels.DeblockChromaHor8)(pix, stride, tc, noP, noQ);
}

template <bool Vertical>
void lumaFlaggedShim(uint8_t* pix, int32_t stride, const int32_t* beta, const int32_t* tc, const uint8_t* noP,
                     const uint8_t* noQ) {
    ++gFlaggedDeblockCalls;
    note(true, "DeblockLumaFlagged8");
    (Vertical ? gKernels.DeblockLumaVerFlagged8 : gKernels.DeblockLumaHorFlagged8)(pix, stride, beta, tc, noP, noQ);
}

template <bool Vertical>
void chromaFlaggedShim(uint8_t* pix, int32_t stride, const int32_t* tc, const uint8_t* noP, const uint8_t* noQ) {
    ++gFlaggedDeblockCalls;
    note(true, "DeblockChromaFlagged8");
    (Vertical ? gKernels.DeblockChromaVerFlagged8 : gKernels.DeblockChromaHorFlagged8)(pix, stride, tc, noP, noQ);
}

void wrapAlignedSlots(DecObj* dec) {
    gKernels = dec->stKernels;
    KernelTable* t = &dec->stKernels;
    t->CopyRect8 = copyShim;
    t->SaoBand8 = saoBandShim;
    t->SaoEdge8 = saoEdgeShim;
    t->DequantFlat8[0] = dequantShim<0>;
    t->DequantFlat8[1] = dequantShim<1>;
    t->DequantFlat8[2] = dequantShim<2>;
    t->DequantFlat8[3] = dequantShim<3>;
    t->InvDctAdd8[0] = transformShim<0>;
    t->InvDctAdd8[1] = transformShim<1>;
    t->InvDctAdd8[2] = transformShim<2>;
    t->InvDctAdd8[3] = transformShim<3>;
    t->InvDstAdd8 = dstShim;
    t->TransformSkipAdd8 = skipShim;
    t->WeightUniLuma8 = weightUniShim<true>;
    t->WeightUniChroma8 = weightUniShim<false>;
    t->WeightBiLuma8 = weightBiShim<true>;
    t->WeightBiChroma8 = weightBiShim<false>;
    t->DeblockLumaVer8 = lumaEdgeShim<true>;
    t->DeblockLumaHor8 = lumaEdgeShim<false>;
    t->DeblockChromaVer8 = chromaEdgeShim<true>;
    t->DeblockChromaHor8 = chromaEdgeShim<false>;
    t->DeblockLumaVerFlagged8 = lumaFlaggedShim<true>;
    t->DeblockLumaHorFlagged8 = lumaFlaggedShim<false>;
    t->DeblockChromaVerFlagged8 = chromaFlaggedShim<true>;
    t->DeblockChromaHorFlagged8 = chromaFlaggedShim<false>;
}

// Each level with the feature it needs.
const std::map<std::string, uint32_t> kLevels = {
    {"c", 0}, {"sse2", CPU_SSE2}, {"ssse3", CPU_SSSE3}, {"sse41", CPU_SSE41}, {"avx", CPU_AVX}};

class IsaMatch : public ::testing::TestWithParam<const char*> {};

TEST_P(IsaMatch, EveryPictureEqualsFfmpegsAtEveryLevel) {
    const std::string row = GetParam();
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(row, &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> expected = hevctest::FfmpegFrameMd5s(facts.path);
    ASSERT_FALSE(expected.empty());
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
    for (const auto& [level, needs] : kLevels)
    for (int32_t threads : {IH265D_SINGLE_THREAD, IH265D_ROW_THREADS}) {
        if ((DetectCpuFeatures() & needs) != needs) continue;  // not on this processor
        SCOPED_TRACE(level + ", thread type " + std::to_string(threads));
        IH265D_InitParam p = hevctest::DefaultParams(352, 288);
        p.eOutputOrder = IH265D_DISPLAY_ORDER;
        p.eThreadType = threads;
        ASSERT_EQ(setenv("VELARO_HEVC_ISA", level.c_str(), 1), 0);
        hevctest::Decoder decoder(p);
        unsetenv("VELARO_HEVC_ISA");
        ASSERT_EQ(decoder.createResult(), IH265D_OK);
        DecObj* dec = DecoderInstance(decoder.handle());
        EXPECT_EQ(dec->uiCpuFeatureMask & ~0x5FFu, 0u);
        wrapAlignedSlots(dec);
        gMisaligned = gShimCalls = gPlainDeblockCalls = gFlaggedDeblockCalls = 0;
        const auto pictures = decoder.decode(stream, hevctest::Feed::AccessUnits, 7, &facts.units);
        EXPECT_TRUE(decoder.results().empty());
        ASSERT_EQ(pictures.size(), expected.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i].md5, expected[i]) << "picture " << i;
        // The lossless row has no transform, no loop filter and only
        // default weights: none of the wrapped slots is called there.
        if (row != "lossless") {
            EXPECT_GT(gShimCalls, 0);
        }
        EXPECT_EQ(gMisaligned, 0) << "first in " << gFirstMisaligned;
        // Every picture of a row has the same parameter sets.
        ASSERT_TRUE(dec->pActiveSps && dec->pActivePps);
        const bool exempt = (dec->pActiveSps->pcm_enabled_flag && dec->pActiveSps->pcm_loop_filter_disabled_flag) ||
                            dec->pActivePps->transquant_bypass_enabled_flag;
        EXPECT_EQ(exempt ? gPlainDeblockCalls.load() : gFlaggedDeblockCalls.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, IsaMatch,
                         ::testing::Values("one_column", "ctu64", "odd_size", "tskip", "i_qp0", "p_b_pyramid",
                                           "p_weighted", "p_amp", "p_scroll", "p_odd_size", "i_ctu16",
                                           "i_ctu32", "i_ctu64", "i_odd_size", "i_strong", "i_no_strong",
                                           "i_constrained", "no_deblock", "deblock_offsets", "qp_delta",
                                           "slices", "w_slices_closed", "w_tiles_explicit", "w_tiles_closed",
                                           "w_pcm_tiles_uniform", "w_pcm_wpp_one_column", "lossless",
                                           "cu_lossless", "amp"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
