// Threaded decoding (eThreadType 1) against single-threaded decoding of
// the same stream rows: the same pictures (ffmpeg's MD5s), POCs, picture
// types, coded sizes, time stamps and coding-unit counts, in every feeding
// mode and both output orders. The rows cover pictures the workers take (4 CTBs wide,
// one to four CTB rows, WPP, tiles, several slice segments per picture)
// and those that stay on the caller's thread (3 CTBs wide for good).
#include "hevc/DecObj.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using hevctest::Feed;
using hevctest::Picture;

struct ThreadRow {
    const char* row;
    int32_t threadModeAfter;  // the instance's thread mode after the stream
    int32_t workersAfter;     // row workers in use after the stream
};

const ThreadRow kRows[] = {
    {"ctu16", 1, 4},              // 4x4 CTBs of 16
    {"ctu16_row1", 1, 1},         // one CTB row: one worker
    {"ctu16_rows3", 1, 3},        // three CTB rows, B pictures
    {"concat_rows", 1, 1},        // one CTB row, then four rows on the one worker left
    {"wpp", 1, 4},                // 11x9 CTBs of 32, entry points per row
    {"wpp_ctu16", 1, 4},          // 22x18 CTBs of 16: rows taken CTU by CTU by whichever worker is free
    {"w_tiles_explicit", 1, 3},   // tiles: rows per tile
    {"ctu32", 0, 4},              // 3 CTBs wide: one thread from the first picture on
    {"slices", 1, 4},             // three slices of whole rows a picture, P and B, WPP
    {"i_aq_wpp", 1, 4},           // CTBs of 16 with WPP, QP groups and two slices
    {"w_slices_rows", 1, 4},      // slices ending inside rows, dependent segments
    {"w_slices_wpp", 1, 4},       // the same with WPP: slices and segments inside rows
    {"concat_slices_rows", 1, 1}, // one CTB row of slices, then four rows on the one worker left
    {"w_tiles_slices", 1, 4},     // two tile columns, each with slices and segments
    {"wi_dependent_tiles", 1, 4}, // a slice going on from one tile into the next (no deblocking)
    {"w_wpp_escapes", 1, 4},      // WPP rows whose substreams hold emulation-prevention bytes
    {"w_wpp_entry_off", 1, 4},    // WPP with the first entry point one byte off
};

struct DecodeRun {
    std::vector<Picture> pictures;
    std::vector<int32_t> results;
    int32_t threadMode = -1;
    int32_t workers = -1;
};

DecodeRun decodeWith(const hevctest::RowFacts& facts, const std::vector<uint8_t>& stream, int32_t threads, Feed feed,
               int32_t order) {
    IH265D_InitParam p = hevctest::DefaultParams(352, 288);
    p.eThreadType = threads;
    p.eOutputOrder = order;
    hevctest::Decoder decoder(p);
    DecodeRun run;
    if (decoder.createResult() != IH265D_OK) return run;
    run.pictures = decoder.decode(stream, feed, 5, &facts.units);
    run.results = decoder.results();
    const DecObj* dec = DecoderInstance(decoder.handle());
    run.threadMode = dec->iThreadMode;
    run.workers = dec->iWorkerCount;
    return run;
}

void PrintTo(const ThreadRow& row, std::ostream* os) { *os << row.row; }

// Under ThreadSanitizer (many times slower) the rows are fed one access
// unit per call only, as the player feeds them.
#if defined(__SANITIZE_THREAD__)
const Feed kFeeds[] = {Feed::AccessUnits};
#else
const Feed kFeeds[] = {Feed::AccessUnits, Feed::Chunks, Feed::Stream};
#endif

class ThreadedRows : public testing::TestWithParam<ThreadRow> {};

TEST_P(ThreadedRows, EqualSingleThreadedInEveryFeedingModeAndOrder) {
    const ThreadRow row = GetParam();
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(row.row, &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
    const std::vector<std::string> ffmpeg = hevctest::FfmpegFrameMd5s(facts.path);
    ASSERT_FALSE(ffmpeg.empty());
    for (int32_t order : {IH265D_DISPLAY_ORDER, IH265D_DECODE_ORDER})
        for (Feed feed : kFeeds) {
            SCOPED_TRACE("order " + std::to_string(order) + ", feed " + std::to_string(static_cast<int>(feed)));
            const DecodeRun single = decodeWith(facts, stream, IH265D_SINGLE_THREAD, feed, order);
            const DecodeRun threaded = decodeWith(facts, stream, IH265D_ROW_THREADS, feed, order);
            ASSERT_EQ(single.pictures.size(), ffmpeg.size());
            if (order == IH265D_DISPLAY_ORDER && feed == Feed::AccessUnits) {
                for (size_t i = 0; i < ffmpeg.size(); ++i) EXPECT_EQ(single.pictures[i].md5, ffmpeg[i]) << i;
            }
            ASSERT_EQ(threaded.pictures.size(), single.pictures.size());
            EXPECT_EQ(threaded.results, single.results);
            for (size_t i = 0; i < single.pictures.size(); ++i) {
                const Picture& a = single.pictures[i];
                const Picture& b = threaded.pictures[i];
                EXPECT_EQ(b.md5, a.md5) << "picture " << i;
                EXPECT_EQ(b.poc, a.poc) << i;
                EXPECT_EQ(b.picType, a.picType) << i;
                EXPECT_EQ(b.codedBytes, a.codedBytes) << i;
                EXPECT_EQ(b.errorFlag, a.errorFlag) << i;
                EXPECT_EQ(b.timeLow, a.timeLow) << i;
                EXPECT_EQ(b.timeHigh, a.timeHigh) << i;
                EXPECT_TRUE(std::equal(std::begin(a.stats), std::end(a.stats), std::begin(b.stats)))
                    << "coding-unit counts of picture " << i;
            }
            EXPECT_EQ(threaded.threadMode, row.threadModeAfter);
            if (row.threadModeAfter == 1) {
                EXPECT_EQ(threaded.workers, row.workersAfter);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadedRows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<ThreadRow>& info) { return std::string(info.param.row); });

// Pictures of one slice with WPP are decoded as a wavefront, each row
// started at its entry point (which counts the emulation-prevention bytes
// in the substreams before it); a picture whose entry point is off is
// decoded again with its rows parsed in order (the pictures themselves are
// compared above).
TEST(ThreadedWavefront, RowsStartAtTheirEntryPointsOrThePictureIsDecodedAgain) {
    struct Case {
        const char* row;
        bool again;
    };
    for (const Case& c :
         {Case{"wpp", false}, Case{"wpp_ctu16", false}, Case{"w_wpp_escapes", false}, Case{"w_wpp_entry_off", true}}) {
        SCOPED_TRACE(c.row);
        std::string skip;
        const hevctest::RowFacts facts = hevctest::StreamFacts(c.row, &skip);
        if (facts.path.empty()) GTEST_SKIP() << skip;
        const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
        IH265D_InitParam p = hevctest::DefaultParams(352, 288);
        p.eThreadType = IH265D_ROW_THREADS;
        hevctest::Decoder decoder(p);
        ASSERT_EQ(decoder.createResult(), IH265D_OK);
        const std::vector<Picture> pictures = decoder.decode(stream, Feed::AccessUnits, 5, &facts.units);
        ASSERT_FALSE(pictures.empty());
        const DecObj* dec = DecoderInstance(decoder.handle());
        EXPECT_EQ(dec->uiWavefronts, pictures.size());
        EXPECT_EQ(dec->uiWavefrontRetries, c.again ? pictures.size() : 0u);
    }
    // The escapes are there to be counted.
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts("w_wpp_escapes", &skip);
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
    const uint8_t escape[] = {0, 0, 3};
    EXPECT_NE(std::search(stream.begin(), stream.end(), escape, escape + 3), stream.end());
}

}  // namespace

namespace {

// Too small a reference count for the stream (iMaxRefNum 0 and 1): both
// modes output the same pictures and refuse the same units with the same
// codes, in every feeding mode; in pictures of several slices each slice
// behind a refused first one fails as well.
TEST(ThreadedErrors, TooFewReferencesGiveTheSamePicturesAndErrors) {
    for (const char* name : {"ctu16_rows3", "slices", "d_slices", "b_pyramid"}) {
        std::string skip;
        const hevctest::RowFacts facts = hevctest::StreamFacts(name, &skip);
        if (facts.path.empty()) GTEST_SKIP() << skip;
        const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
        for (int32_t refs : {0, 1})
            for (Feed feed : kFeeds) {
                SCOPED_TRACE(std::string(name) + ", iMaxRefNum " + std::to_string(refs) + ", feed " +
                             std::to_string(static_cast<int>(feed)));
                DecodeRun runs[2];
                for (int32_t threads : {IH265D_SINGLE_THREAD, IH265D_ROW_THREADS}) {
                    IH265D_InitParam p = hevctest::DefaultParams(352, 288);
                    p.eThreadType = threads;
                    p.iMaxRefNum = refs;
                    hevctest::Decoder decoder(p);
                    ASSERT_EQ(decoder.createResult(), IH265D_OK);
                    runs[threads].pictures = decoder.decode(stream, feed, 5, &facts.units);
                    runs[threads].results = decoder.results();
                }
                const DecodeRun& single = runs[IH265D_SINGLE_THREAD];
                const DecodeRun& threaded = runs[IH265D_ROW_THREADS];
                EXPECT_FALSE(single.results.empty());
                EXPECT_EQ(threaded.results, single.results);
                ASSERT_EQ(threaded.pictures.size(), single.pictures.size());
                for (size_t i = 0; i < single.pictures.size(); ++i) {
                    EXPECT_EQ(threaded.pictures[i].md5, single.pictures[i].md5) << i;
                    EXPECT_EQ(threaded.pictures[i].poc, single.pictures[i].poc) << i;
                }
            }
    }
}

}  // namespace
