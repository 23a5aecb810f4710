// The pool under concurrent use: threads make their first calls together,
// then share, read, cut and release blocks whose nodes other threads hold.
// ThreadSanitizer and the leak checker watch the counts.
#include "store/MemPool/MemBlockPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads work on the pool at once, and the main thread judges the outcome after joining them. In
// the first test eight threads spin on a flag so that their calls start together, and each writes
// only its own element of the result vector, which therefore needs no lock. The other two tests
// have workers share one block: one cuts private copies of it and counts mismatches in an atomic,
// the other changes the block itself.
TEST(MemBlockPoolThreads, FirstCallsTogetherMakeOnePool) {
    std::atomic<bool> go{false};
    std::vector<CMemBlockPool*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = GetMemBlockPool();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (CMemBlockPool* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(MemBlockPoolThreads, SharedNodesSurviveConcurrentShareCutAndRelease) {
    std::string text;
    for (int i = 0; i < 4096; ++i) text += static_cast<char>('A' + i % 26);
    CMemBlock* origin = MemBlockCreate(text.data(), 2048);
    MemBlockAppend(origin, text.data() + 2048, 2048);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                // The main thread keeps its own hold on origin until after the joins, so this pair
                // never brings the count to 0.
                MemBlockAddRef(origin);
                CMemBlock* mine = MemBlockShare(origin);
                MemBlockRelease(origin);
                // A cut is at most 999 at each end, so at least 2098 bytes remain and the seam
                // between the nodes at 2048 stays inside. For t 1 and round 2 it is 165, leaving
                // 3766 bytes, and 7532 in the doubled block.
                uint32_t cut = static_cast<uint32_t>((t * 131 + round * 17) % 1000);
                if (!MemBlockTrimHead(mine, cut) || !MemBlockTrimTail(mine, cut)) ++failures;
                CMemBlock* again = MemBlockShare(mine);
                MemBlockAppendBlock(again, mine);
                std::string out(MemBlockGetLength(mine), '\0');
                MemBlockCopyOut(mine, out.data(), static_cast<uint32_t>(out.size()));
                if (out != text.substr(cut, 4096 - 2 * cut)) ++failures;
                uint32_t contiguous = 0;
                uint8_t* p = MemBlockGetPtr(again, 0, &contiguous);
                if (!p || *p != static_cast<uint8_t>(text[cut])) ++failures;
                if (MemBlockGetLength(again) != 2 * (4096 - 2 * cut)) ++failures;
                MemBlockRelease(mine);
                MemBlockRelease(again);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(MemBlockRelease(origin), 0);
}

TEST(MemBlockPoolThreads, OneBlockAddedToFromManyThreads) {
    CMemBlock* target = MemBlockCreate("", 0);
    CMemBlock* piece = MemBlockCreate("xy", 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                MemBlockAppend(target, "ab", 2, 16);
                MemBlockPrependBlock(target, piece);
                MemBlockGetLength(target);
            }
        });
    for (auto& t : threads) t.join();
    // The order in which the threads' pieces land is open, so only the length is checked: 4
    // threads, 200 rounds and 4 bytes a round make 3200.
    EXPECT_EQ(MemBlockGetLength(target), 4u * 200u * 4u);
    MemBlockRelease(piece);
    MemBlockRelease(target);
}

}  // namespace
