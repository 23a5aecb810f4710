// Block buffers and the two block pools.
#include "store/AVPReadWrite/ReadBlock.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/AVPReadWrite/WriteBlock.h"
#include "store/AVPReadWrite/WriteBlockPool.h"
#include "store/MemPool/MemBlockPool.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const GUID kChannel = {0x11111111u, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t k512K = 512u << 10;

// Returns how many bytes the block took from `offset` on. The size passed is the whole frame's, so
// a frame cut at a block's end is continued by passing the bytes taken so far as the next offset.
// The memory block is released right after the append; the tests then read the bytes from the
// block's own buffer.
uint32_t appendFrame(CWriteBlock& block, const blockio::Frame& frame, uint32_t offset) {
    CMemBlock* mem = MemBlockCreate(frame.data(), static_cast<uint32_t>(frame.size()));
    const uint32_t n = block.AppendFrame(mem, static_cast<uint32_t>(frame.size()), offset);
    MemBlockRelease(mem);
    return n;
}

TEST(BlockBuffer, IsPageAlignedAndZeroed) {
    CBlockBuffer buffer(8192);
    ASSERT_NE(buffer.GetBuffer(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetBuffer()) % 4096, 0u);
    EXPECT_EQ(buffer.GetSize(), 8192u);
    for (uint32_t i = 0; i < buffer.GetSize(); ++i) ASSERT_EQ(buffer.GetBuffer()[i], 0);
    // Fill with ones first, or Clear would have nothing to undo and the check after it would prove
    // nothing.
    std::memset(buffer.GetBuffer(), 0xFF, buffer.GetSize());
    buffer.Clear();
    EXPECT_EQ(buffer.GetBuffer()[100], 0);
}

// The start is an offset from the beginning of the buffer, not a step from the last start. The
// data's end stays at 1000 throughout, so the length is 1000 less the start: 700 at 300, 900 at
// 100.
TEST(ReadBlock, DataStartMovesTheDataAndItsLength) {
    CReadBlock block(4096);
    block.GetTail()->dwDataLen = 1000;
    EXPECT_TRUE(block.IsDataLenValid());
    EXPECT_TRUE(block.SetDataStart(300));
    EXPECT_EQ(block.GetDataStart(), 300u);
    EXPECT_EQ(block.GetDataLen(), 700u);
    EXPECT_EQ(block.GetDataPtr(), block.GetBuffer() + 300);
    // Back again: the length grows by what the start gives back.
    EXPECT_TRUE(block.SetDataStart(100));
    EXPECT_EQ(block.GetDataLen(), 900u);
    // The end of the data is allowed (nothing left), one byte further not.
    EXPECT_TRUE(block.SetDataStart(1000));
    EXPECT_EQ(block.GetDataLen(), 0u);
    EXPECT_FALSE(block.SetDataStart(1001));
    // A refused move leaves the old start in place.
    EXPECT_EQ(block.GetDataStart(), 1000u);

    // Reset clears start and length but keeps the span number.
    block.SetSpanNumber(2);
    block.Reset();
    EXPECT_EQ(block.GetDataStart(), 0u);
    EXPECT_EQ(block.GetDataLen(), 0u);
    EXPECT_EQ(block.GetSpanNumber(), 2u);
}

// The tail takes 36 bytes of the block, so 4096 leaves room for 4060 bytes of data: 4060 is
// accepted, 4061 is not.
TEST(ReadBlock, TailThatClaimsMoreThanTheBlockIsNotUsed) {
    CReadBlock block(4096);
    block.GetTail()->dwDataLen = 4096 - 36;
    EXPECT_TRUE(block.IsDataLenValid());
    block.GetTail()->dwDataLen = 4096 - 35;
    EXPECT_FALSE(block.IsDataLenValid());
    // A start of 10 lies within the claimed length, yet it is refused because the length itself is
    // not valid.
    EXPECT_FALSE(block.SetDataStart(10));
    // Near the top of 32 bits: adding the 36 tail bytes would wrap round to 20, so a check done by
    // such a sum would let it pass.
    block.GetTail()->dwDataLen = 0xFFFFFFF0u;
    EXPECT_FALSE(block.IsDataLenValid());
}

TEST(WriteBlock, LargeKeyFrameFillsTheBlockAndCountsItsSpan) {
    CWriteBlock block(k512K);
    block.GetTail()->ChannelGUID = kChannel;
    // With its 44-byte head the frame is 1048576 bytes. A 512 KiB block has room for 524288 - 36 =
    // 524252, which leaves 524324: 72 bytes more than a second block takes, hence a span of 3.
    const blockio::Frame frame = blockio::MakeFrame(kChannel, blockio::FileTimeOf(1700000000), true, (1u << 20) - 44);
    EXPECT_EQ(appendFrame(block, frame, 0), 524252u);
    EXPECT_EQ(block.GetFreeRoom(), 0u);
    ASSERT_EQ(block.GetKeyframes().size(), 1u);
    const KeyframeIndexEntry& entry = block.GetKeyframes()[0];
    EXPECT_EQ(entry.wBlockSpan, 3);  // 1 + ceil(524324 / 524252)
    EXPECT_EQ(entry.dwOffset, 0u);
    EXPECT_EQ(entry.dwTime, 1700000000u);
    EXPECT_TRUE(entry.ChannelGUID == kChannel);
    EXPECT_EQ(std::memcmp(block.GetBuffer(), frame.data(), 524252), 0);

    // The rest goes into the next blocks; continuations add no entry but
    // move the video times.
    CWriteBlock next(k512K);
    EXPECT_EQ(appendFrame(next, frame, 524252), 524252u);
    EXPECT_TRUE(next.GetKeyframes().empty());
    EXPECT_EQ(next.GetStartTime(), 1700000000u);
}

TEST(WriteBlock, TimesComeFromVideoAndEntriesFromEveryKeyFrame) {
    CWriteBlock block(4096);
    block.GetTail()->ChannelGUID = kChannel;
    const uint32_t t = 1700000100;
    EXPECT_EQ(appendFrame(block, blockio::MakeFrame(kChannel, blockio::FileTimeOf(t), true, 100, 1), 0), 144u);
    EXPECT_EQ(block.GetStartTime(), 0u);  // audio moves no time
    ASSERT_EQ(block.GetKeyframes().size(), 1u);
    EXPECT_EQ(block.GetKeyframes()[0].dwTime, t);  // but an audio key frame has its time
    // Not a key frame, so it adds no entry, but as video it sets the start time.
    appendFrame(block, blockio::MakeFrame(kChannel, blockio::FileTimeOf(t + 1), false, 100, 0), 0);
    appendFrame(block, blockio::MakeFrame(kChannel, blockio::FileTimeOf(t + 3), true, 100, 0), 0);
    EXPECT_EQ(block.GetStartTime(), t + 1);
    EXPECT_EQ(block.GetEndTime(), t + 3);
    ASSERT_EQ(block.GetKeyframes().size(), 2u);
    // Two frames of 44 + 100 bytes lie before this one: 2 x 144 = 288.
    EXPECT_EQ(block.GetKeyframes()[1].dwOffset, 288u);
    // A bare 44-byte record has no frame type to read.
    EXPECT_EQ(appendFrame(block, blockio::MakeFrame(kChannel, blockio::FileTimeOf(t + 4), false, 0), 0), 44u);
    EXPECT_EQ(block.GetEndTime(), t + 3);
    // Three frames of 144 bytes and the bare 44: the record without a type still counts as data.
    EXPECT_EQ(block.GetDataLen(), 476u);

    block.Reset();
    EXPECT_EQ(block.GetDataLen(), 0u);
    EXPECT_TRUE(block.GetKeyframes().empty());
    EXPECT_EQ(block.GetStartTime(), 0u);
    EXPECT_TRUE(IsNullGUID(block.GetTail()->ChannelGUID));
}

TEST(WriteBlock, FrameHeadMaySplitAtTheBlockEnd) {
    CWriteBlock block(4096);
    const uint32_t room = 4096 - 36;
    // The frame is 4040 bytes of the 4060 there are, which leaves 20, less than a 44-byte head.
    EXPECT_EQ(appendFrame(block, blockio::MakeFrame(kChannel, blockio::FileTimeOf(1), false, room - 44 - 20), 0),
              room - 20);
    const blockio::Frame next = blockio::MakeFrame(kChannel, blockio::FileTimeOf(2), true, 500);
    EXPECT_EQ(appendFrame(block, next, 0), 20u);  // 20 bytes of its head
    ASSERT_EQ(block.GetKeyframes().size(), 1u);
    // The frame has 544 bytes; the 524 left after the first 20 fit one more block.
    EXPECT_EQ(block.GetKeyframes()[0].wBlockSpan, 2);
    EXPECT_EQ(appendFrame(block, next, 20), 0u);  // full
}

// Each reservation asks for 5 blocks: 19 make 95, and the 20th gets only the one left below the
// bound of 96, so 4 are noted as shortfall. A release of 5 first cancels those 4 and then removes
// one block, which gives 95 again.
TEST(ReadBlockPool, ReservationsStayWithinTheBoundAndReleaseCancelsShortfall) {
    blockio::Configure(256);  // MaxReadBlockNumber 96, TaskBlockNumber 5 by default
    CReadBlockPool pool;
    for (int i = 0; i < 19; ++i) pool.ReserveTaskBlocks();
    EXPECT_EQ(pool.GetCreatedCount(), 95u);
    EXPECT_EQ(pool.GetShortfall(), 0u);
    pool.ReserveTaskBlocks();
    EXPECT_EQ(pool.GetCreatedCount(), 96u);
    EXPECT_EQ(pool.GetShortfall(), 4u);

    pool.ReleaseTaskBlocks();
    EXPECT_EQ(pool.GetShortfall(), 0u);
    EXPECT_EQ(pool.GetCreatedCount(), 95u);

    CReadBlock* block = pool.GetBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 94u);
    // Leave a length and a moved start behind, so that the reset on return can be seen.
    block->GetTail()->dwDataLen = 100;
    ASSERT_TRUE(block->SetDataStart(10));
    pool.PutBlock(block);
    EXPECT_EQ(pool.GetFreeCount(), 95u);
    EXPECT_EQ(block->GetDataStart(), 0u);  // reset on the way back

    uint32_t size = 0;
    ASSERT_NE(pool.GetScratch(&size), nullptr);
    EXPECT_EQ(size, 0x180000u);
    pool.Clear();
    EXPECT_EQ(pool.GetCreatedCount(), 0u);
    // GetBlock hands out what reservations created; with none left it returns null and makes no
    // block of its own.
    EXPECT_EQ(pool.GetBlock(), nullptr);
}

// With 16 blocks the level steps up at each quarter in use: 4, 8 and 12 give 2, 3 and 4, while 3
// is still 1 and none is 0. The rows must stay in rising order, since the loop only ever marks
// more blocks as used.
TEST(WriteBlockPool, UsageLevels) {
    blockio::Configure(4);
    CWriteBlockPool pool;
    pool.AddBlocks(16);
    const struct {
        uint32_t inUse;
        uint32_t level;
    } cases[] = {{0, 0}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {11, 3}, {12, 4}, {16, 4}};
    uint32_t inUse = 0;
    for (const auto& c : cases) {
        while (inUse < c.inUse) {
            pool.MarkBlockUsed();
            ++inUse;
        }
        EXPECT_EQ(pool.GetUsageLevel(), c.level) << c.inUse << " in use";
    }
}

// Of 5 blocks 4 are lent, so removing 4 deletes the free one at once and leaves 3 owed. Each of
// the next three returns pays off one, and the created count falls from 4 to 1; those pointers
// must not be used again. The fourth return finds nothing owed and is kept.
TEST(WriteBlockPool, RemovalDeletesFreeBlocksFirstThenReturningOnes) {
    blockio::Configure(4);
    CWriteBlockPool pool;
    pool.AddBlocks(5);
    std::vector<CWriteBlock*> lent;
    for (int i = 0; i < 4; ++i) {
        lent.push_back(pool.GetBlock());
        pool.MarkBlockUsed();
    }
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    pool.RemoveBlocks(4);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    EXPECT_EQ(pool.GetCreatedCount(), 4u);
    EXPECT_EQ(pool.GetRemovalCount(), 3u);
    for (int i = 0; i < 3; ++i) pool.PutBlock(lent[i]);
    EXPECT_EQ(pool.GetCreatedCount(), 1u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    lent[3]->GetTail()->dwDataLen = 7;
    pool.PutBlock(lent[3]);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    // Each PutBlock also took back one MarkBlockUsed, those of the deleted blocks included.
    EXPECT_EQ(pool.GetUsageLevel(), 0u);
    CWriteBlock* again = pool.GetBlock();
    EXPECT_EQ(again->GetDataLen(), 0u);  // reset
    // This block was taken without MarkBlockUsed, so it goes back through PushBlock, not through
    // PutBlock as the marked ones did.
    pool.PushBlock(again);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
}

}  // namespace
