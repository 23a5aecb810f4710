// The block pools, the writer and the held repairs used from several
// threads at once, as the read/write control threads, the block maker and
// the callers of task operations use them.
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/AVPReadWrite/WriteBlockPool.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The one channel recorded by the writer test; its reader must be opened with the same GUID to get
// the frames back.
const GUID kChannel = {0x0000000Au, 0xAAAA, 0x4AAA, {0x8A, 1, 1, 1, 1, 1, 1, 1}};

// Four users borrow and return blocks while a fifth thread changes the size of the pool. The
// counts are compared only after all have been joined, since before that they may change between
// two calls.
TEST(BlockPoolThreads, WriteBlocksLentAndReturnedWhileThePoolGrowsAndShrinks) {
    blockio::Configure(4);
    CWriteBlockPool pool;
    pool.AddBlocks(8);
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&pool, t] {
            for (int i = 0; i < 2000; ++i) {
                CWriteBlock* block = pool.GetBlock();
                // While others hold the blocks the pool may have none to lend; the round is then
                // skipped rather than waited for.
                if (!block) continue;
                // The two ways back into the pool: an unused block goes through PushBlock, while
                // one counted by MarkBlockUsed goes through PutBlock. The usage level can only end
                // at 0 if each mark is matched by a put.
                if (i % 7 == 0) {
                    pool.PushBlock(block);  // taken but not used
                    continue;
                }
                pool.MarkBlockUsed();
                // Writes into the block while it is lent, so that two threads handed the same
                // block would collide here.
                block->GetTail()->dwDataLen = static_cast<uint32_t>(t + i);
                pool.GetUsageLevel();
                pool.PutBlock(block);
            }
        });
    }
    std::thread resizer([&pool, &stop] {
        // The stop flag is read only between rounds, so an AddBlocks(2) is never left without its
        // RemoveBlocks(2). The final count of 8 depends on that.
        for (int i = 0; i < 300 && !stop; ++i) {
            pool.AddBlocks(2);
            pool.RemoveBlocks(2);
        }
    });
    for (std::thread& u : users) u.join();
    stop = true;
    resizer.join();
    EXPECT_EQ(pool.GetUsageLevel(), 0u);
    // No block is lent; every grow was matched by a shrink, done or due.
    EXPECT_EQ(pool.GetCreatedCount(), pool.GetFreeCount());
    EXPECT_EQ(pool.GetCreatedCount() - pool.GetRemovalCount(), 8u);
}

// Each task runs the full cycle 200 times: reserve, borrow up to three blocks, use the scratch
// memory, return the blocks and only then release the reservation. After the join every created
// block must be free again.
TEST(BlockPoolThreads, ReadTasksReserveBorrowAndRelease) {
    blockio::Configure(4);
    CReadBlockPool pool;
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&pool] {
            for (int i = 0; i < 200; ++i) {
                pool.ReserveTaskBlocks();
                std::vector<CReadBlock*> held;
                // Ends early when the pool has nothing to lend, so a task may go on with fewer
                // than three blocks, or with none.
                while (CReadBlock* block = pool.GetBlock()) {
                    held.push_back(block);
                    if (held.size() == 3) break;
                }
                uint32_t size = 0;
                pool.GetScratch(&size);
                for (CReadBlock* block : held) pool.PutBlock(block);
                pool.ReleaseTaskBlocks();
            }
        });
    }
    for (std::thread& t : tasks) t.join();
    EXPECT_EQ(pool.GetCreatedCount(), pool.GetFreeCount());
    EXPECT_LE(pool.GetCreatedCount(), 96u);
}

TEST(WriterThreads, FlushFromAnotherThreadWhileBlocksAreWritten) {
    blockio::Configure(4);
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    blockio::Region region = blockio::BuildRegion(dir.file("rec.img"), 4);
    ASSERT_TRUE(region.Register());
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 0, 1));
    std::atomic<bool> done{false};
    // Flushes without pause, so that calls fall at arbitrary points between and during the appends
    // of the main thread.
    std::thread flusher([&] {
        while (!done) EXPECT_TRUE(writer.Flush());
    });
    std::vector<blockio::Frame> frames;
    {
        blockio::WriteTask task(&writer, 4096);
        for (uint32_t s = 0; s < 300; ++s) {
            // 25 frames share each second and the first of them is a key frame, so 300 frames span
            // 12 seconds. The length argument runs from 500 up to at most 3499 and changes from
            // frame to frame (631 for s = 1), so frames end at varying places in the 4096-byte
            // blocks.
            frames.push_back(blockio::MakeFrame(kChannel, blockio::FileTimeOf(1709287200 + s / 25), s % 25 == 0,
                                                500 + (s * 131) % 3000, 0, 0, static_cast<uint8_t>(s)));
            ASSERT_TRUE(task.Append(frames.back()));
        }
        ASSERT_TRUE(task.Finish());
    }
    // Set only after Finish, so the flushes overlap all of the writing; the join then makes sure
    // no Flush is still running when the writer is closed.
    done = true;
    flusher.join();
    RECFileInfo info{};
    EXPECT_TRUE(writer.Close(&info));
    EXPECT_EQ(info.byStatus, 2);
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
    CAVReadAllFrame reader(&kChannel);
    ASSERT_TRUE(reader.Open(&region.path, 0));
    ASSERT_TRUE(reader.Locate(0, 0xFFFFFFFFu));
    // Compares whole records, head and payload, in order: a frame lost, doubled or moved by a
    // concurrent flush would show here.
    EXPECT_EQ(blockio::ReadFrames(reader, kChannel, false), frames);
    region.Unregister();
}

TEST(HeldRepairThreads, FoundWhileHeldAndDropped) {
    const GUID path = {0x12345678u, 1, 2, {3}};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        for (uint32_t i = 0; i < 2000; ++i) {
            auto repair = std::make_shared<HeldRepair>();
            repair->head.wDataBlocksUsed = static_cast<uint16_t>(i);
            repair->cutDataLen[i] = i;
            // The repair is filled in before it is handed over, because another thread may find it
            // at once and reads it without a lock of its own.
            CHeldRepairs::Hold(path, i % 4, repair);
            // Drops a different number from the one just held, for example 0 after holding 3, so
            // entries vanish while the reader is going through all four.
            if (i % 3 == 0) CHeldRepairs::Drop(path, (i + 1) % 4);
            if (i % 50 == 0) CHeldRepairs::DropPath(path);
        }
        done = true;
    });
    uint64_t found = 0;
    while (!done) {
        for (uint32_t n = 0; n < 4; ++n) {
            // The shared pointer keeps the repair alive while its size is read, even if the holder
            // drops or replaces the entry in between. How many are found depends on timing, so the
            // total is not checked.
            std::shared_ptr<const HeldRepair> held = CHeldRepairs::Find(path, n);
            if (held) found += held->cutDataLen.size();
        }
    }
    holder.join();
    // The held repairs are reached through the class, not an object, so entries left here would
    // still be there for later tests.
    CHeldRepairs::DropPath(path);
    EXPECT_EQ(CHeldRepairs::Find(path, 0), nullptr);
    (void)found;
}

}  // namespace
