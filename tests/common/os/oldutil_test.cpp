// The player's older utility unit.
#include "common/os/oldutil.h"

#include "platform/win/windows.h"
#include "tests/support/waithelp.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A worker that runs while its flag is set.
struct Worker {
    std::atomic<bool> running{false};
    std::atomic<int> rounds{0};
    // Set only after the loop, so reading true right after a join shows that the join waited for
    // the worker to finish.
    std::atomic<bool> ended{false};
};

// The flag is tested before the first round, so whoever starts this must set it before the thread
// runs; otherwise the loop ends with no rounds.
uint32_t workerLoop(void* p) {
    auto* w = static_cast<Worker*>(p);
    while (w->running.load()) {
        ++w->rounds;
        Sleep(1);
    }
    w->ended = true;
    return 0;
}

}  // namespace

// The rule is now - start >= interval in 32-bit arithmetic: 0x100 - 0xFFFFFF00 is 0x200. Comparing
// now with start + interval would fail the last row, where 4 is below 15 but 4 - 5 is 0xFFFFFFFF.
TEST(TickElapsedAt, UnsignedDifferenceAcrossTheWrap) {
    struct Case {
        uint32_t start, interval, now;
        bool elapsed;
    } cases[] = {
        {0xFFFFFF00u, 0x200, 0x00000100u, true},   // 0x200 ms across the wrap
        {0xFFFFFF00u, 0x200, 0x000000FFu, false},  // one short
        {100, 50, 149, false},
        {100, 50, 150, true},
        {7, 0, 7, true},
        {0, 0xFFFFFFFFu, 0xFFFFFFFEu, false},
        {5, 10, 4, true},  // a start "after" now reads as almost 2^32 ms ago
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TickElapsedAt(c.start, c.interval, c.now), c.elapsed)
            << std::hex << c.start << " +" << c.interval << " at " << c.now;
    }
}

TEST(TickElapsed, ReadsTheTickCount) {
    uint32_t start = GetNonZeroTick();
    EXPECT_NE(start, 0u);
    uint32_t now = 0;
    EXPECT_TRUE(TickElapsed(start, 0, &now));
    EXPECT_LT(uint32_t(now - start), 60000u);
    // The interval is about 24.8 days, far more than has passed since start. The null pointer
    // shows that the current tick need not be asked for.
    EXPECT_FALSE(TickElapsed(start, 0x7FFFFFFFu, nullptr));
    // A start just past the wrap, seen from a tick count before it.
    EXPECT_TRUE(TickElapsed(now + 1000, 0x10000, nullptr));
}

TEST(PauseMs, ZeroSleepsTenMilliseconds) {
    auto start = std::chrono::steady_clock::now();
    PauseMs(0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
}

// The semaphore holds one post at most: the second Post reports false until a Wait has taken the
// first.
TEST(CFlagSemaphore, PostsDoNotPileUp) {
    CFlagSemaphore flag;
    EXPECT_TRUE(flag.Post());
    EXPECT_FALSE(flag.Post());
    EXPECT_EQ(flag.Wait(), WAIT_OBJECT_0);  // at once
    std::atomic<bool> returned{false};
    std::thread second([&] {
        flag.Wait();
        returned = true;
    });
    // Gives the thread time to return wrongly. A slow start can't fail the check, because a
    // correct Wait stays blocked until the next Post.
    Sleep(50);
    EXPECT_FALSE(returned.load());  // the lost post left nothing to take
    EXPECT_TRUE(flag.Post());
    second.join();
    EXPECT_TRUE(returned.load());
}

TEST(CManualEvent, LifeCycle) {
    CManualEvent e;
    HANDLE h = e.Create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(e.WaitAndReset(0), WAIT_TIMEOUT);
    EXPECT_TRUE(e.Set());
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // manual: stays set
    EXPECT_EQ(e.WaitAndReset(0), WAIT_OBJECT_0);
    EXPECT_EQ(e.WaitAndReset(0), WAIT_TIMEOUT);  // the wait reset it

    uint32_t result = 0;
    std::thread waiter([&] { result = e.WaitAndReset(INFINITE); });
    // A pulse releases only threads that are already waiting. Without this step it could come too
    // early, and the join would hang on the INFINITE wait.
    testsupport::WaitUntilBlocked(h, 1);
    EXPECT_TRUE(e.Pulse());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(e.Close());
    EXPECT_FALSE(e.Close());  // no handle any more
    EXPECT_FALSE(e.Set());
}

TEST(CSectionGuard, ExcludesAndLeavesOnEveryExit) {
    CRITICAL_SECTION cs;
    InitSection(&cs);
    int counter = 0;  // plain: the section alone orders the accesses
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 5000; ++k) {
                CSectionGuard g(&cs);
                ++counter;
                EXPECT_EQ(LockedNoOp(), -1);
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads times 5000 rounds; a lost update would leave the sum lower.
    EXPECT_EQ(counter, 20000);
    try {
        CSectionGuard g(&cs);
        throw std::runtime_error("leave the block");
    } catch (const std::runtime_error&) {
    }
    bool entered = false;
    // Tried from another thread because a critical section lets its owner enter again, so a try on
    // this thread would succeed even if the guard had not left.
    std::thread([&] {
        entered = TryEnterCriticalSection(&cs) != FALSE;
        if (entered) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(entered);
    DeleteSection(&cs);
}

TEST(ThreadHelpers, ReportedStartAndJoin) {
    Worker w;
    HANDLE t = StartThreadReport(workerLoop, &w, &w.running);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(w.running.load());
    while (w.rounds.load() == 0) Sleep(1);
    // The worker loops until its flag is cleared, so the flag has to be cleared before the wait or
    // the join would never return.
    JoinThreadReport(&t, &w.running);
    EXPECT_EQ(t, nullptr);
    EXPECT_FALSE(w.running.load());
    EXPECT_TRUE(w.ended.load());
}

TEST(ThreadHelpers, FailedStartClearsTheFlag) {
    std::atomic<bool> started{false};
    EXPECT_EQ(StartThreadReport(nullptr, nullptr, &started), nullptr);
    EXPECT_FALSE(started.load());
    EXPECT_EQ(StartThreadReport(nullptr, nullptr, nullptr), nullptr);
}

// With no thread behind the handle, the join returns without clearing the flag, and a null flag or
// null handle is accepted too.
TEST(ThreadHelpers, JoinOnNoThreadLeavesTheFlag) {
    std::atomic<bool> running{true};
    HANDLE none = nullptr;
    JoinThreadReport(&none, &running);
    EXPECT_TRUE(running.load());
    JoinThreadReport(&none, nullptr);
    JoinThreadHandle(nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST(ThreadHelpers, StartWithIdAndJoinHandle) {
    Worker w;  // not running: the loop ends at once
    uint32_t id = 0;
    HANDLE t = StartThreadWithId(&id, &w, workerLoop);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    JoinThreadHandle(t);
    EXPECT_TRUE(w.ended.load());
    // The handle was passed by value, so t still holds the old number, which no longer names an
    // open handle.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_FAILED);  // the join closed it
}
