// Cutting frames out of the blocks a read task holds: hand-built blocks go
// straight into the waiting list (no reader, no thread), and the frames
// handed out and the blocks given back are compared with what was put in.
#include "tests/store/TaskManager/readtasktest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace readtasktest;
using blockio::Frame;

class ReadTaskCut : public ::testing::Test {
protected:
    void SetUp() override {
        blockio::Configure(kBlock / 1024);
        pool.ReserveTaskBlocks();
        free = pool.GetFreeCount();
        ASSERT_GE(free, 3u);
    }
    void TearDown() override {
        pool.ReleaseTaskBlocks();
        pool.Clear();
    }
    CReadBlockPool pool;
    uint32_t free = 0;
};

TEST_F(ReadTaskCut, RunsOfBlocksGiveWholeFramesAndDropWhatARunLeavesUnfinished) {
    const Frame big = frameOf(0, 2 * kData);  // over three blocks
    const Frame a = frameOf(1, 1000), b = frameOf(2, 1500), c = frameOf(3, 700);
    std::vector<uint8_t> noise(100, 0x33);
    std::memcpy(noise.data() + 10, &streamHEADERFLAG, 4);  // a magic with a length past any frame
    const uint32_t huge = 0xFFFFFFF0u;                      // wraps to 28 in 32 bits
    std::memcpy(noise.data() + 10 + 24, &huge, 4);
    std::vector<uint8_t> noisy = concat({a});
    noisy.insert(noisy.end(), noise.begin(), noise.end());
    const std::vector<uint8_t> tail = concat({b});
    noisy.insert(noisy.end(), tail.begin(), tail.end());
    const std::vector<uint8_t> ab = concat({a, b});
    // A whole, well-formed record whose head names another channel, as a
    // damaged card can hold one amid the channel's own blocks.
    const Frame stranger = blockio::MakeFrame(blockio::ParseGuid("{00000001-0000-0000-0000-0000000000B2}"),
                                              blockio::FileTimeOf(1700000001), true, 800, 0, 0, 9);

    struct Case {
        std::string name;
        std::vector<std::pair<std::vector<uint8_t>, uint16_t>> blocks;
        std::vector<Frame> expected;
    };
    const std::vector<std::vector<uint8_t>> bigCut = cut(concat({big}), {kData, 2 * kData});
    const std::vector<std::vector<uint8_t>> abCut = cut(ab, {1200, 2000});  // b ends in the third piece, which is never read
    // A frame whose first 1000 bytes end a block, and a next block that does
    // not hold its rest: taken from there, it would end inside c.
    const Frame split = frameOf(4, 1500);
    std::vector<uint8_t> aSplit = concat({a});
    aSplit.insert(aSplit.end(), split.begin(), split.begin() + 1000);
    const std::vector<Case> cases = {
        {"one frame over spans 0, 1, 2", {{bigCut[0], 0}, {bigCut[1], 1}, {bigCut[2], 2}}, {big}},
        {"a frame over blocks without span numbers", {{bigCut[0], 0xFFFF}, {bigCut[1], 0xFFFF}, {bigCut[2], 0xFFFF}},
         {big}},
        // 0, 1, 0: the second block does not reach the end of b, and the third
        // begins a new run: b is dropped, c comes whole.
        {"a span reset drops the unfinished end", {{abCut[0], 0}, {abCut[1], 1}, {concat({c}), 0}}, {a, c}},
        {"noise and a wrapping length between records", {{noisy, 0}}, {a, b}},
        {"a record of another channel is skipped", {{concat({a, stranger, b}), 0}}, {a, b}},
        {"a frame whose rest in the next block does not end at a frame head is dropped",
         {{aSplit, 0xFFFF}, {concat({c, b}), 0xFFFF}}, {a, c, b}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FixtureTask task(&pool);
        for (const auto& block : k.blocks) ASSERT_TRUE(task.Add(block.first, block.second));
        task.CloseReader();
        int last = 0;
        std::vector<Frame> got = drain(task, &last);
        // The cut stops at a new run; the next call goes on with it.
        for (int i = 0; i < 4 && last == 0; ++i) {
            const std::vector<Frame> more = drain(task, &last);
            got.insert(got.end(), more.begin(), more.end());
        }
        EXPECT_EQ(last, -1);
        EXPECT_EQ(got, k.expected);
        EXPECT_EQ(pool.GetFreeCount(), free);
    }
}

TEST_F(ReadTaskCut, ACutStopsAtTheReadyLimitAndTheRestFollows) {
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < 40; ++i) frames.push_back(frameOf(i, 50));
    FixtureTask task(&pool);
    ASSERT_TRUE(task.Add(concat(frames), 0));
    task.ParseBlocks();
    EXPECT_EQ(task.GetReadyCount(), READ_TASK_READY_LIMIT + 1);
    task.CloseReader();
    EXPECT_EQ(drain(task), frames);
    EXPECT_EQ(pool.GetFreeCount(), free);
}

TEST_F(ReadTaskCut, TheUnfinishedEndOfAFileIsCarriedIntoTheNextFile) {
    const Frame a = frameOf(1, 900), split = frameOf(2, 3000), c = frameOf(3, 400);
    const std::vector<uint8_t> first = concat({a, split});
    const std::vector<std::vector<uint8_t>> pieces = cut(concat({a, split, c}), {first.size() - 1000, first.size()});
    ReadCarryOver carry;
    {
        FixtureTask task(&pool);
        ASSERT_TRUE(task.Add(pieces[0], 0xFFFF));
        task.CloseReader();
        int last = 0;
        EXPECT_EQ(drain(task, &last), std::vector<Frame>{a});
        EXPECT_EQ(last, -1);
        ASSERT_TRUE(task.TakeCarryOver(&carry));
        EXPECT_EQ(carry.bytes.size(), split.size() - 1000);
        EXPECT_EQ(pool.GetFreeCount(), free);  // every block went back
    }
    FixtureTask next(&pool);
    next.SetCarryOver(carry);
    std::vector<uint8_t> rest = pieces[1];
    rest.insert(rest.end(), pieces[2].begin(), pieces[2].end());
    ASSERT_TRUE(next.Add(rest, 0xFFFF));
    next.CloseReader();
    EXPECT_EQ(drain(next), (std::vector<Frame>{split, c}));
    ReadCarryOver none;
    EXPECT_FALSE(next.TakeCarryOver(&none));
}

}  // namespace
