// Intra-only streams decoded picture by picture and compared with ffmpeg's
// decoding of the same stream (MD5 of every output picture). The rows have
// the in-loop filters off, so every sample is prediction plus residual:
// CTB sizes, cropped edges, transform skip, lossless coding, extreme QPs,
// scaling lists, quantization groups with chroma offsets, strong intra
// smoothing, WPP and slices; and the tests' own writer's PCM, tiles and
// dependent slice segments. On a mismatch the first differing frame,
// plane, sample and CTU are printed.
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/hevc/support/match.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Output = hevctest::DecodedPicture;

std::vector<Output> decodeAll(const std::vector<uint8_t>& stream, const std::vector<hevctest::AccessUnitInfo>& info,
                              int32_t bitDepth, int32_t* ctbLog2, std::vector<int32_t>* errors) {
    IH265D_InitParam params = hevctest::DefaultParams(352, 288);
    params.iBitDepth = bitDepth;
    return hevctest::DecodeEveryPicture(stream, info, params, ctbLog2, errors);
}

class IntraMatch : public ::testing::TestWithParam<const char*> {};

TEST_P(IntraMatch, EveryPictureEqualsFfmpegs) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(GetParam(), &skip);
    const std::string& path = facts.path;
    if (path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> expected = hevctest::FfmpegFrameMd5s(path);
    ASSERT_FALSE(expected.empty());
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(path);
    for (int32_t bitDepth : {8, 10}) {
        SCOPED_TRACE("iBitDepth " + std::to_string(bitDepth));
        int32_t ctbLog2 = 4;
        std::vector<int32_t> errors;
        const std::vector<Output> ours = decodeAll(stream, facts.units, bitDepth, &ctbLog2, &errors);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(ours.size(), expected.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i].picture.md5 == expected[i]) continue;
            ADD_FAILURE() << "picture " << i << " differs: " << hevctest::LocateMismatch(path, ours, ctbLog2);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, IntraMatch,
                         ::testing::Values("i_ctu16", "i_ctu32", "i_ctu64", "i_odd_size", "i_tskip", "i_lossless",
                                           "i_cu_lossless", "i_qp0", "i_qp51", "i_scaling_default", "i_scaling_file",
                                           "i_scaling_qp51", "i_aq_qg8", "i_aq_qg16", "i_aq_qg32", "i_aq_wpp",
                                           "i_chroma_clip", "i_no_strong", "i_strong", "i_constrained",
                                           "wi_pcm_tiles_uniform", "wi_tiles_explicit", "wi_dependent_wpp",
                                           "wi_dependent_tiles", "wi_pcm_wpp_one_column"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A damaged intra picture decodes to something or fails with its code, and
// the next intra picture is exact again: nothing of the damage survives in
// the instance.
TEST(IntraDamage, TheNextIntraPictureDecodesExactly) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts("i_odd_size", &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> expected = hevctest::FfmpegFrameMd5s(facts.path);
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(facts.units.size(), 2u);
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
    const hevctest::AccessUnitInfo& first = facts.units[0];
    int32_t visible = 0;  // damage that changed the first picture or failed it
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<uint8_t> damaged = stream;
        // Bytes inside the first picture's slice data (its last VCL bytes),
        // never its start codes: a burst, or scattered flips.
        const int64_t end = first.offset + first.length;
        const int64_t span = std::min<int64_t>(first.vclBytes - 16, 400);
        uint32_t r = seed * 2654435761u;
        for (int k = 0; k < (seed % 2 ? 1 : 8); ++k) {
            r = r * 1103515245u + 12345u;
            const int64_t at = end - 1 - static_cast<int64_t>((r >> 8) % static_cast<uint32_t>(span));
            if (damaged[at] <= 3) continue;
            damaged[at] = static_cast<uint8_t>(damaged[at] ^ (seed % 2 ? 0xFF : (1u << (r >> 29))));
            if (damaged[at] <= 3) damaged[at] = 0x5A;
        }
        int32_t ctbLog2 = 4;
        std::vector<int32_t> errors;
        const std::vector<Output> ours = decodeAll(damaged, facts.units, 8, &ctbLog2, &errors);
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(ours.back().picture.md5, expected.back());
        if (!errors.empty() || ours.size() < 2 || ours[0].picture.md5 != expected[0]) ++visible;
    }
    EXPECT_GE(visible, 10);
}

}  // namespace
