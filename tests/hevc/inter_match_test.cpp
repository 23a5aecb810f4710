// Inter streams decoded and compared with ffmpeg's decoding of the same
// stream (MD5 of every output picture): rows with the in-loop filters off
// (prediction and residual alone: low delay, B pyramids, weighted P and B
// on a fade, AMP, merge lists of 1 and 5, no temporal vectors, odd sizes,
// lossless, a fast scroll whose vectors reach far outside the picture),
// then the rows with deblocking and SAO (CTB sizes, WPP, slices, every
// filter variant, QP groups, reordering and open GOPs, PCM and tiles with
// loop filtering across tiles on and off).
#include "hevc/DecObj.h"
#include "hevc/InterPred.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/hevc/support/match.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class InterMatch : public ::testing::TestWithParam<const char*> {};

// Every feeding mode, both output orders and both sample buffer depths
// give ffmpeg's pictures: in display order ffmpeg's sequence, in decoding
// order (and from IH265D_DecodeStream) each access unit's picture.
TEST_P(InterMatch, EveryPictureEqualsFfmpegs) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(GetParam(), &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> expected = hevctest::FfmpegFrameMd5s(facts.path);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(facts.order.size(), expected.size());
    std::vector<std::string> byUnit(facts.units.size());
    for (size_t i = 0; i < facts.order.size(); ++i)
        if (facts.order[i].first < byUnit.size()) byUnit[facts.order[i].first] = expected[i];
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
    IH265D_InitParam params = hevctest::DefaultParams(352, 288);
    params.eOutputOrder = IH265D_DISPLAY_ORDER;
    int32_t ctbLog2 = 4;
    std::vector<int32_t> errors;
    const auto ours = hevctest::DecodeEveryPicture(stream, facts.units, params, &ctbLog2, &errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].picture.md5 == expected[i]) continue;
        FAIL() << "picture " << i << " differs: " << hevctest::LocateMismatch(facts.path, ours, ctbLog2);
    }
    // The whole set of feeding modes, orders and depths for a few rows of
    // deep reordering and weighting; one other way for the rest.
    const std::string row = GetParam();
    const bool full = row == "b_pyramid" || row == "weighted" || row == "odd_size" || row == "slices" ||
                      row == "open_gop";
    for (int32_t order : {IH265D_DISPLAY_ORDER, IH265D_DECODE_ORDER})
        for (int32_t bitDepth : {8, 10})
            for (hevctest::Feed feed : {hevctest::Feed::AccessUnits, hevctest::Feed::Chunks, hevctest::Feed::Stream}) {
                if (order == IH265D_DISPLAY_ORDER && bitDepth == 8 && feed == hevctest::Feed::AccessUnits) continue;
                if (!full && !(order == IH265D_DECODE_ORDER && bitDepth == 10 && feed == hevctest::Feed::Chunks))
                    continue;
                SCOPED_TRACE("order " + std::to_string(order) + ", iBitDepth " + std::to_string(bitDepth) +
                             ", feed " + std::to_string(static_cast<int>(feed)));
                IH265D_InitParam p = hevctest::DefaultParams(352, 288);
                p.eOutputOrder = order;
                p.iBitDepth = bitDepth;
                hevctest::Decoder decoder(p);
                ASSERT_EQ(decoder.createResult(), IH265D_OK);
                const auto pictures = decoder.decode(stream, feed, 7, &facts.units);
                EXPECT_TRUE(decoder.results().empty());
                // IH265D_DecodeStream gives each access unit's picture in its own
                // call, whatever the order setting.
                const bool display = order == IH265D_DISPLAY_ORDER && feed != hevctest::Feed::Stream;
                const std::vector<std::string>& want = display ? expected : byUnit;
                ASSERT_EQ(pictures.size(), want.size());
                for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i].md5, want[i]) << "picture " << i;
            }
}

INSTANTIATE_TEST_SUITE_P(Rows, InterMatch,
                         ::testing::Values("p_low_delay", "p_b_pyramid", "p_weighted", "p_amp", "p_merge1",
                                           "p_merge5", "p_no_tmvp", "p_odd_size", "p_lossless", "p_scroll", "ctu16",
                                           "ctu32", "ctu64", "wpp", "no_wpp", "slices", "slices_wpp", "weighted",
                                           "scaling_default", "tskip", "lossless", "cu_lossless", "amp", "no_sao",
                                           "no_deblock", "deblock_offsets", "qp_delta", "odd_size", "b_pyramid",
                                           "long_gop", "intra", "radl", "open_gop", "low_delay_p", "ref2",
                                           "one_column", "one_column_wpp", "w_pcm_tiles_uniform",
                                           "w_tiles_explicit", "w_tiles_closed", "w_dependent_wpp",
                                           "w_pcm_wpp_one_column"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

namespace {

// Bi-prediction naming one picture twice with one vector: without weights
// it is the picture's samples, but explicit weights of the two reference
// indices still apply (each list's own weight and offset).
TEST(HevcInterFixtures, IdenticalBiMotionKeepsItsExplicitWeights) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts("p_weighted", &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
    hevctest::Decoder decoder(hevctest::DefaultParams(352, 288));
    ASSERT_EQ(decoder.createResult(), IH265D_OK);
    const auto units = hevctest::SplitAccessUnits(stream, facts.units);
    IH265D_OutArgs out{};
    for (size_t i = 0; i < 4; ++i) decoder.call(units[i].data(), static_cast<int32_t>(units[i].size()), &out);
    DecObj* dec = DecoderInstance(decoder.handle());
    ASSERT_NE(dec->pActiveSps, nullptr);
    // The first picture is the reference, the second receives the
    // prediction of a 16x8 block at (16, 8).
    const DpbPicture* ref = nullptr;
    for (int32_t i = 0; i < dec->iDpbSize; ++i)
        if (dec->astDpb[i].iFlags && dec->astDpb[i].iPoc == 0) ref = &dec->astDpb[i];
    ASSERT_NE(ref, nullptr);
    const int8_t refIndex = static_cast<int8_t>(ref - dec->astDpb);
    DpbPicture* target = nullptr;
    for (int32_t i = 0; i < dec->iDpbSize; ++i)
        if (dec->astDpb[i].iFlags && &dec->astDpb[i] != ref) target = &dec->astDpb[i];
    ASSERT_NE(target, nullptr);
    dec->pCurPic = target;
    SliceHeader* sh = &dec->stSlice;
    sh->slice_type = SLICE_B;
    dec->pActivePps->weighted_bipred_flag = 1;
    sh->pwt.luma_log2_weight_denom = 2;
    sh->pwt.ChromaLog2WeightDenom = 2;
    const int w[2] = {4, 9}, o[2] = {0, 12};
    for (int l = 0; l < 2; ++l) {
        dec->astRefList[l].iNumEntries = 1;
        dec->astRefList[l].acDpbIndex[0] = refIndex;
        dec->astRefList[l].aiPoc[0] = 0;
        sh->pwt.LumaWeight[l][0] = static_cast<int16_t>(w[l]);
        sh->pwt.LumaOffset[l][0] = static_cast<int16_t>(o[l]);
        for (int c = 0; c < 2; ++c) {
            sh->pwt.ChromaWeight[l][0][c] = static_cast<int16_t>(w[l]);
            sh->pwt.ChromaOffset[l][0][c] = static_cast<int16_t>(o[l]);
        }
    }
    MotionRecord m{};
    m.predFlag[0] = m.predFlag[1] = 1;
    m.acDpbIndex[0] = m.acDpbIndex[1] = refIndex;
    m.Mv[0][0] = m.Mv[1][0] = 8;  // two samples right, one down
    m.Mv[0][1] = m.Mv[1][1] = 4;
    PredictInterSamples(dec, &m, 16, 8, 16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const int p = ref->apOrigin[0][(8 + y + 1) * ref->iLumaStride + 16 + x + 2] << 6;
            const int expected = std::min(255, std::max(0, (p * w[0] + p * w[1] + ((o[0] + o[1] + 1) << 8)) >> 9));
            ASSERT_EQ(target->apOrigin[0][(8 + y) * target->iLumaStride + 16 + x], expected) << x << "," << y;
        }
    // Without weighting the same motion predicts the reference's samples.
    dec->pActivePps->weighted_bipred_flag = 0;
    PredictInterSamples(dec, &m, 16, 8, 16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(target->apOrigin[0][(8 + y) * target->iLumaStride + 16 + x],
                      ref->apOrigin[0][(8 + y + 1) * ref->iLumaStride + 16 + x + 2]);
}

}  // namespace
