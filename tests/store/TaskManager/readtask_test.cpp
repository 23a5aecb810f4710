// Cutting frames out of the blocks a read task holds: hand-built blocks go
// straight into the waiting list (no reader, no thread), and the frames
// handed out and the blocks given back are compared with what was put in.
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/TaskManager/ReadTask.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using blockio::Frame;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kData = kBlock - AV_BLOCK_TAIL_LEN;
const GUID kChannel = blockio::ParseGuid("{00000001-0000-0000-0000-0000000000A1}");

// Every record it is shown is ready to be handed out.
class FixtureTask : public CReadTask {
public:
    FixtureTask(CReadBlockPool* pool) : CReadTask(segment(), pool, nullptr) {}
    // `bytes` as one block's data with the span number.
    bool Add(const std::vector<uint8_t>& bytes, uint16_t span) {
        CReadBlock* block = m_pPool->GetBlock();
        if (!block || bytes.size() > kData) return false;
        std::memcpy(block->GetDataPtr(), bytes.data(), bytes.size());
        block->GetTail()->dwDataLen = static_cast<uint32_t>(bytes.size());
        block->SetSpanNumber(span);
        AppendBlock(block);
        return true;
    }
    int ReadNext(CFrameData** out) override {
        if (m_ready.empty()) ParseBlocks();
        return TakeFrame(out);
    }

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override { m_ready.push_back(NewFrame(frame, length)); }

private:
    static PlaybackSegment segment() {
        PlaybackSegment s{};
        s.ChannelGUID = kChannel;
        return s;
    }
};

Frame frameOf(uint32_t i, uint32_t payload) {
    return blockio::MakeFrame(kChannel, blockio::FileTimeOf(1700000000 + i), i % 10 == 0, payload, 0, 0,
                              static_cast<uint8_t>(i));
}

std::vector<uint8_t> concat(const std::vector<Frame>& frames) {
    std::vector<uint8_t> out;
    for (const Frame& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Pieces of `bytes` at the given cut points.
std::vector<std::vector<uint8_t>> cut(const std::vector<uint8_t>& bytes, std::vector<size_t> at) {
    std::vector<std::vector<uint8_t>> out;
    size_t from = 0;
    at.push_back(bytes.size());
    for (size_t to : at) {
        out.emplace_back(bytes.begin() + from, bytes.begin() + to);
        from = to;
    }
    return out;
}

// Everything the task hands out until it has nothing ready.
std::vector<Frame> drain(CReadTask& task, int* last = nullptr) {
    std::vector<Frame> out;
    CFrameData* frame = nullptr;
    int r;
    while ((r = task.ReadNext(&frame)) == 1) {
        out.emplace_back(frame->GetFrameHead(), frame->GetFrameHead() + frame->GetLength());
        frame->Release();
    }
    if (last) *last = r;
    return out;
}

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

    struct Case {
        std::string name;
        std::vector<std::pair<std::vector<uint8_t>, uint16_t>> blocks;
        std::vector<Frame> expected;
    };
    const std::vector<std::vector<uint8_t>> bigCut = cut(concat({big}), {kData, 2 * kData});
    const std::vector<std::vector<uint8_t>> abCut = cut(ab, {1200, 2000});  // b ends in the third piece, which is never read
    const std::vector<Case> cases = {
        {"one frame over spans 0, 1, 2", {{bigCut[0], 0}, {bigCut[1], 1}, {bigCut[2], 2}}, {big}},
        {"a frame over blocks without span numbers", {{bigCut[0], 0xFFFF}, {bigCut[1], 0xFFFF}, {bigCut[2], 0xFFFF}},
         {big}},
        // 0, 1, 0: the second block does not reach the end of b, and the third
        // begins a new run: b is dropped, c comes whole.
        {"a span reset drops the unfinished end", {{abCut[0], 0}, {abCut[1], 1}, {concat({c}), 0}}, {a, c}},
        {"noise and a wrapping length between records", {{noisy, 0}}, {a, b}},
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
