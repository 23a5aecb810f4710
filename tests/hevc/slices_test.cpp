// Slice segments of every stream row: each parses to the exact end of its
// data, its header fields equal ffmpeg's reading (trace_headers) with the
// POC derived from them, and the pictures leave in ffprobe's order with
// its picture types, in display order and, as the same pictures in stream
// order, in decode order (pictures matched to access units by their POC).
// The coding units of each picture fill it.
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/hevc/support/paramdump.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using hevctest::Decoder;
using hevctest::Picture;

struct RowRun {
    std::vector<Picture> pictures;
    hevctest::DumpCollector dumps;
    std::vector<int32_t> results;
    std::string errors;  // level-0 messages
};

RowRun decodeRow(const std::vector<uint8_t>& stream, const std::vector<hevctest::AccessUnitInfo>& units,
                 int32_t order) {
    IH265D_InitParam p = hevctest::DefaultParams(352, 288);
    p.eOutputOrder = order;
    Decoder decoder(p);
    RowRun run;
    run.dumps.dec = DecoderInstance(decoder.handle());
    run.dumps.slices = true;
    SetAcceptedUnitHook(decoder.handle(), hevctest::CollectDumps, &run.dumps);
    run.pictures = decoder.decode(stream, hevctest::Feed::AccessUnits, 1, &units);
    run.results = decoder.results();
    for (const auto& m : decoder.state().messages)
        if (m.first == 0) run.errors += m.second;
    return run;
}

// The luma samples of the coding units a picture's counters stand for.
int64_t countedArea(const Picture& p) {
    static const int64_t kArea[18] = {16, 64, 256, 1024, 4096, 16, 64, 256, 1024, 4096,
                                      64, 256, 1024, 4096, 64, 256, 1024, 4096};
    int64_t area = 0;
    for (int i = 0; i < 18; ++i) area += kArea[i] * p.stats[i];
    return area;
}

class HevcRowSlices : public testing::TestWithParam<std::string> {};

TEST_P(HevcRowSlices, ParseToTheirEndAndLeaveAsFfmpegSays) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(GetParam(), &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);

    const RowRun display = decodeRow(stream, facts.units, IH265D_DISPLAY_ORDER);
    EXPECT_TRUE(display.results.empty());
    EXPECT_EQ(display.errors, "");
    ASSERT_FALSE(display.dumps.sliceData.empty());
    for (size_t i = 0; i < display.dumps.sliceData.size(); ++i) {
        const SliceDataReport& r = display.dumps.sliceData[i];
        SCOPED_TRACE("slice segment " + std::to_string(i));
        EXPECT_EQ(r.iResult, 0);
        EXPECT_EQ(r.iLastEndOfSlice, 1);
        EXPECT_EQ(r.llConsumedEnd, r.llSegmentEnd) << "the data does not end where its last CTU does";
    }

    testsupport::TempDir dir("velaro-hevc-slices");
    int status = -1;
    const std::string verdict = testsupport::RunPython(
        {testsupport::TestTool("hevctrace.py"), "compare", facts.path,
         testsupport::WriteFileText(dir.file("dump.txt"), display.dumps.text)},
        &status);
    EXPECT_EQ(status, 0) << verdict;

    // ffprobe's output order: access unit and picture type of each picture.
    ASSERT_EQ(display.pictures.size(), facts.order.size());
    std::vector<uint32_t> units;
    for (size_t k = 0; k < display.pictures.size(); ++k) {
        SCOPED_TRACE("output picture " + std::to_string(k));
        const Picture& p = display.pictures[k];
        const uint32_t au = facts.order[k].first;
        units.push_back(au);
        EXPECT_EQ(p.picType, static_cast<int32_t>(std::string("IPB").find(facts.order[k].second)));
        ASSERT_LT(au, facts.pocs.size());
        EXPECT_EQ(p.poc, facts.pocs[au]);
        const int64_t coded = int64_t{(p.width + 7) / 8 * 8} * ((p.height + 7) / 8 * 8);
        EXPECT_EQ(countedArea(p), coded);
    }

    const RowRun decode = decodeRow(stream, facts.units, IH265D_DECODE_ORDER);
    std::sort(units.begin(), units.end());
    ASSERT_EQ(decode.pictures.size(), units.size());
    for (size_t k = 0; k < units.size(); ++k) EXPECT_EQ(decode.pictures[k].poc, facts.pocs[units[k]]) << k;
}

INSTANTIATE_TEST_SUITE_P(Rows, HevcRowSlices, testing::ValuesIn(hevctest::StreamRows()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
