// Inter streams decoded and compared with ffmpeg's decoding of the same
// stream (MD5 of every output picture).
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/hevc/support/match.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class InterMatch : public ::testing::TestWithParam<const char*> {};

TEST_P(InterMatch, EveryPictureEqualsFfmpegs) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(GetParam(), &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> expected = hevctest::FfmpegFrameMd5s(facts.path);
    ASSERT_FALSE(expected.empty());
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
        ADD_FAILURE() << "picture " << i << " differs: " << hevctest::LocateMismatch(facts.path, ours, ctbLog2);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InterMatch,
                         ::testing::Values("p_low_delay", "p_b_pyramid", "p_weighted", "p_amp", "p_merge1",
                                           "p_merge5", "p_no_tmvp", "p_odd_size", "p_lossless", "p_scroll"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
