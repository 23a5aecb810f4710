// Every parameter set and SEI the decoder accepts, as its test hook dumps
// them, against ffmpeg's reading of the same stream (trace_headers): for
// every stream row of the bench, and for sets written field by field with
// syntax x265 does not use.
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/hevc/support/paramdump.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The dumps of what an instance accepted while decoding `stream` the given way.
std::string dumpsOf(const std::vector<uint8_t>& stream, hevctest::Feed feed, int width, int height,
                    const std::vector<hevctest::AccessUnitInfo>* units = nullptr) {
    hevctest::Decoder decoder(hevctest::DefaultParams(width, height));
    EXPECT_EQ(decoder.createResult(), IH265D_OK);
    hevctest::DumpCollector collector;
    collector.dec = DecoderInstance(decoder.handle());
    SetAcceptedUnitHook(decoder.handle(), hevctest::CollectDumps, &collector);
    decoder.decode(stream, feed, 1, units);
    return collector.text;
}

// hevctrace.py's verdict on the dumps of the stream at `path`: "" when
// they match.
std::string traceVerdict(const std::string& path, const std::string& dumps) {
    testsupport::TempDir dir("velaro-hevc-dump");
    const std::string dumpFile = testsupport::WriteFileText(dir.file("dump.txt"), dumps);
    int status = -1;
    const std::string out =
        testsupport::RunPython({testsupport::TestTool("hevctrace.py"), "compare", path, dumpFile}, &status);
    return status == 0 ? std::string() : "hevctrace.py says (" + std::to_string(status) + "):\n" + out;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HevcStreamRowSets : public testing::TestWithParam<std::string> {};

TEST_P(HevcStreamRowSets, EqualFfmpegsReading) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(GetParam(), &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
    const std::string dumps = dumpsOf(stream, hevctest::Feed::AccessUnits, 352, 288, &facts.units);
    EXPECT_GE(countOf(dumps, "@SPS\n"), 1);
    EXPECT_GE(countOf(dumps, "@PPS\n"), 1);
    EXPECT_EQ(traceVerdict(facts.path, dumps), "");
    // How the bytes arrive does not change what is parsed.
    EXPECT_EQ(dumpsOf(stream, hevctest::Feed::Chunks, 352, 288), dumps);
}

INSTANTIATE_TEST_SUITE_P(Rows, HevcStreamRowSets, testing::ValuesIn(hevctest::StreamRows()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// name -> the stream of a set written field by field.
std::vector<std::pair<std::string, std::string>> writtenSets() {
    std::vector<std::pair<std::string, std::string>> sets;
    std::istringstream lines(testsupport::RunPython({testsupport::TestTool("hevcsets.py"), "valid"}));
    std::string name, hex;
    while (lines >> name >> hex) sets.emplace_back(name, hex);
    return sets;
}

class HevcWrittenSets : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(HevcWrittenSets, EqualFfmpegsReading) {
    const std::vector<uint8_t> stream = hevctest::FromHex(GetParam().second);
    testsupport::TempDir dir("velaro-hevc-sets");
    const std::string path = testsupport::WriteFileText(dir.file("sets.265"), std::string(stream.begin(), stream.end()));
    hevctest::Decoder decoder(hevctest::DefaultParams(352, 288));
    ASSERT_EQ(decoder.createResult(), IH265D_OK);
    hevctest::DumpCollector collector;
    collector.dec = DecoderInstance(decoder.handle());
    SetAcceptedUnitHook(decoder.handle(), hevctest::CollectDumps, &collector);
    IH265D_InArgs in{};
    in.pStream = stream.data();
    in.iStreamLen = static_cast<int32_t>(stream.size());
    IH265D_OutArgs out{};
    EXPECT_EQ(IH265D_DecodeStream(decoder.handle(), &in, &out), IH265D_OK) << decoder.state().allMessages();
    EXPECT_EQ(traceVerdict(path, collector.text), "");
}

INSTANTIATE_TEST_SUITE_P(Fields, HevcWrittenSets, testing::ValuesIn(writtenSets()),
                         [](const testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
                             return info.param.first;
                         });

}  // namespace
