// The write task: frames packed into per-channel blocks lent by the pool,
// all or nothing; full blocks queued in order; quiet blocks queued five
// seconds after their last video; the pool's books balanced afterwards.
#include "store/AVPReadWrite/WriteBlockPool.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/TaskManager/WriteTask.h"
#include "tests/store/storeconfig.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using blockio::Frame;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kRoom = kBlock - 36;
const GUID kChannel = {0xC0000001u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const GUID kOther = {0xC0000002u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// A frame of `length` bytes in all (head included) whose payload bytes
// count up, so that a misplaced byte shows.
Frame frameOf(uint32_t length, uint32_t second = 1000, uint8_t type = 0, const GUID& channel = kChannel) {
    Frame f = blockio::MakeFrame(channel, blockio::FileTimeOf(second), false, length - FRAME_HEAD_LEN, type);
    for (uint32_t i = FRAME_HEAD_LEN + 1; i < length; ++i) f[i] = static_cast<uint8_t>(i * 7);
    return f;
}

class WriteTaskTest : public testing::Test {
protected:
    void SetUp() override {
        storeconfig::Reset();
        storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize></AVPParamer></CorvaneConfig>");
    }
    void TearDown() override {
        task.Reset();
        storeconfig::Reset();
    }
    bool append(const Frame& f, const GUID& channel = kChannel) {
        CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
        const bool ok = task.AppendFrame(channel, mem, static_cast<uint32_t>(f.size()));
        MemBlockRelease(mem);
        return ok;
    }
    // The queued blocks' data, in queue order; each block goes back to the
    // pool as the control does after writing it.
    std::vector<uint8_t> drain(uint32_t* blocks = nullptr) {
        std::vector<uint8_t> bytes;
        uint32_t n = 0;
        while (CWriteBlock* b = task.PopBlock()) {
            EXPECT_EQ(b->GetTail()->ChannelGUID, kChannel);
            bytes.insert(bytes.end(), b->GetBuffer(), b->GetBuffer() + b->GetDataLen());
            pool.PutBlock(b);
            ++n;
        }
        if (blocks) *blocks = n;
        return bytes;
    }

    CWriteBlockPool pool;
    CWriteTask task{&pool};
};

// (room left in the channel's filling block or none, free pool blocks,
// frame length) -> blocks lent, blocks queued, bytes left filling.
struct AppendCase {
    const char* name;
    int32_t fillingRoom;  // -1: no filling block
    uint32_t freeBlocks;
    uint32_t frameLen;
    bool ok;
    uint32_t lent;
    uint32_t queued;
    uint32_t fillingAfter;  // 0: no filling block is left
};

TEST_F(WriteTaskTest, AppendTakesWhatTheFrameNeedsOrNothing) {
    const AppendCase cases[] = {
        {"fits the filling block", 80, 1, 60, true, 0, 0, kRoom - 20},
        {"spans into one new block", 20, 1, 60, true, 1, 1, 40},
        {"fills the block exactly", 60, 1, 60, true, 0, 1, 0},
        {"longer than two blocks", -1, 3, kRoom * 2 + kRoom / 2, true, 3, 2, kRoom / 2},
        {"pool empty", 20, 0, 60, false, 0, 0, kRoom - 20},
        {"pool one block short", -1, 2, kRoom * 2 + 1, false, 0, 0, 0},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.name);
        task.Reset();
        pool.Clear();
        Frame before;
        if (c.fillingRoom >= 0) {
            pool.AddBlocks(1);
            before = frameOf(kRoom - c.fillingRoom, 1000);
            ASSERT_TRUE(append(before));
        }
        pool.AddBlocks(c.freeBlocks);
        const Frame f = frameOf(c.frameLen, 1001);
        EXPECT_EQ(append(f), c.ok);
        EXPECT_EQ(pool.GetFreeCount(), c.freeBlocks - c.lent);
        EXPECT_EQ(task.QueuedCount(), c.queued);

        // Everything appended comes out once, in order, when the filling
        // block is queued too.
        task.QueueAllFilling();
        uint32_t blocks = 0;
        const std::vector<uint8_t> bytes = drain(&blocks);
        std::vector<uint8_t> expected(before.begin(), before.end());
        if (c.ok) expected.insert(expected.end(), f.begin(), f.end());
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(blocks, c.queued + (c.fillingAfter ? 1 : 0));
        if (c.fillingAfter) {
            EXPECT_EQ(bytes.size() % kRoom, c.fillingAfter);
        }
        EXPECT_EQ(pool.GetUsageLevel(), 0u);
    }
}

TEST_F(WriteTaskTest, ChannelsFillBlocksOfTheirOwn) {
    pool.AddBlocks(4);
    ASSERT_TRUE(append(frameOf(100), kChannel));
    ASSERT_TRUE(append(frameOf(100, 1000, 0, kOther), kOther));
    ASSERT_TRUE(append(frameOf(100), kChannel));
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    task.QueueChannelBlock(kOther);
    CWriteBlock* other = task.PopBlock();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetTail()->ChannelGUID, kOther);
    EXPECT_EQ(other->GetDataLen(), 100u);
    pool.PutBlock(other);
    EXPECT_EQ(task.PopBlock(), nullptr);
}

TEST_F(WriteTaskTest, QuietVideoBlocksAreQueuedFiveSecondsAfterTheirLastVideo) {
    pool.AddBlocks(4);
    ASSERT_TRUE(append(frameOf(100, 90)));
    ASSERT_TRUE(append(frameOf(100, 100)));
    EXPECT_FALSE(task.QueueOldBlocks(104));
    EXPECT_EQ(task.QueuedCount(), 0u);
    EXPECT_TRUE(task.QueueOldBlocks(105));
    EXPECT_EQ(task.QueuedCount(), 1u);
    // Gone from the map: a second run finds nothing.
    EXPECT_FALSE(task.QueueOldBlocks(200));

    // Audio alone never ages out; the channel's removal queues it.
    ASSERT_TRUE(append(frameOf(100, 100, STREAM_FRAME_AUDIO)));
    EXPECT_FALSE(task.QueueOldBlocks(0xFFFFFFF0u));
    EXPECT_EQ(task.QueuedCount(), 1u);
    task.QueueChannelBlock(kChannel);
    EXPECT_EQ(task.QueuedCount(), 2u);
    drain();
}

TEST_F(WriteTaskTest, RetriedBlocksGoFirstAndResetReturnsEverything) {
    pool.AddBlocks(4);
    ASSERT_TRUE(append(frameOf(kRoom)));
    ASSERT_TRUE(append(frameOf(kRoom, 1001)));
    ASSERT_TRUE(append(frameOf(50, 1002)));
    ASSERT_EQ(task.QueuedCount(), 2u);
    EXPECT_EQ(pool.GetUsageLevel(), 3u);  // two of four waiting
    CWriteBlock* first = task.PopBlock();
    task.PushFront(first);
    EXPECT_EQ(task.PopBlock(), first);
    task.PushFront(first);

    task.Reset();
    EXPECT_EQ(task.QueuedCount(), 0u);
    EXPECT_EQ(pool.GetUsageLevel(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), pool.GetCreatedCount());
    // Blocks come back empty.
    while (CWriteBlock* b = pool.GetBlock()) {
        EXPECT_EQ(b->GetDataLen(), 0u);
        EXPECT_EQ(b->GetEndTime(), 0u);
        delete b;
    }
}

}  // namespace
