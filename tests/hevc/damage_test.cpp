// Damaged copies of small streams whose IDRs and parameter sets recur
// (tests/tools/hevcdamage.py: bits flipped, a unit cut short, dropped or
// repeated, all inside one access unit): every call returns, nothing
// leaks (the sanitizer builds run this too), and from the next IDR on
// each access unit's picture equals ffmpeg's picture of the undamaged
// stream.
#include "tests/hevc/support/harness.h"
#include "tests/hevc/support/match.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Copy {
    std::string path;
    std::string kind;
    uint32_t damaged = 0;
    uint32_t nextIdr = 0;
    std::vector<hevctest::AccessUnitInfo> units;
};

std::vector<Copy> makeCopies(const std::string& stream, int count, int seed) {
    const char* cache = std::getenv("VELARO_HEVC_STREAMS");
    const std::string dir = std::string(cache ? cache : "/tmp") + "/damaged";
    int status = -1;
    const std::string text = testsupport::RunPython(
        {std::string(VELARO_TEST_TOOLS) + "/hevcdamage.py", stream, dir, "--copies", std::to_string(count), "--seed",
         std::to_string(seed)},
        &status);
    std::vector<Copy> copies;
    if (status != 0) return copies;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "copy") {
            copies.emplace_back();
            in >> copies.back().path >> copies.back().kind >> copies.back().damaged >> copies.back().nextIdr;
        } else if (word == "au" && !copies.empty()) {
            hevctest::AccessUnitInfo u;
            in >> u.offset >> u.length;
            copies.back().units.push_back(u);
        }
    }
    return copies;
}

void sweep(const char* row, int count, int seed, int32_t threads = IH265D_SINGLE_THREAD) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts(row, &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> expected = hevctest::FfmpegFrameMd5s(facts.path);
    ASSERT_EQ(expected.size(), facts.order.size());
    const std::vector<Copy> copies = makeCopies(facts.path, count, seed);
    ASSERT_EQ(copies.size(), static_cast<size_t>(count));
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.path + " (" + copy.kind + " in access unit " + std::to_string(copy.damaged) +
                     "), thread type " + std::to_string(threads));
        ASSERT_EQ(copy.units.size(), facts.units.size());
        IH265D_InitParam params = hevctest::DefaultParams(352, 288);
        params.eOutputOrder = IH265D_DISPLAY_ORDER;
        params.eThreadType = threads;
        int32_t ctbLog2 = 4;
        std::vector<int32_t> errors;
        const auto pictures = hevctest::DecodeEveryPicture(testsupport::ReadFileBytes(copy.path), copy.units, params,
                                                           &ctbLog2, &errors);
        // The IDR ends the damaged coded video sequence: the pictures of
        // the access units from it on leave last, in ffmpeg's order.
        // (Time stamps after the damage can belong to a neighbour: a
        // repeated slice makes an extra picture in the delay line.)
        size_t tail = 0;
        while (tail < facts.order.size() && facts.order[facts.order.size() - 1 - tail].first >= copy.nextIdr) ++tail;
        ASSERT_GE(pictures.size(), tail);
        for (size_t k = 0; k < tail; ++k) {
            const size_t ours = pictures.size() - tail + k, theirs = expected.size() - tail + k;
            EXPECT_EQ(pictures[ours].picture.md5, expected[theirs])
                << "access unit " << facts.order[theirs].first << " (output " << theirs << ")";
        }
    }
}

#ifndef HEVC_DAMAGE_SWEEP
TEST(HevcDamage, EachKindRecoversAtTheNextIdr) {
    sweep("d_low_delay", 8, 1);
    sweep("d_b_frames", 8, 2);
}

// Rows stopped by damage release the rows below them; the call returns,
// and decoding recovers as on one thread.
TEST(HevcDamage, EachKindRecoversAtTheNextIdrWithRowThreads) {
    sweep("d_rows", 8, 5, IH265D_ROW_THREADS);
    sweep("d_rows", 8, 5, IH265D_SINGLE_THREAD);
    // Pictures of several slices: a dropped, repeated or broken slice
    // stops the rows that take it.
    sweep("d_slices", 8, 6, IH265D_ROW_THREADS);
}
#else
// The long run: many more copies of each kind.
TEST(HevcDamageSweep, ManyCopiesRecoverAtTheNextIdr) {
    sweep("d_low_delay", 120, 3);
    sweep("d_b_frames", 120, 4);
    sweep("d_rows", 120, 7, IH265D_ROW_THREADS);
    sweep("d_slices", 40, 8, IH265D_ROW_THREADS);
}
#endif

}  // namespace
