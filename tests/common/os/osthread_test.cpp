// Thread handles, sleeping, ticks, thread ids and the last error of the OS
// layer.
#include "common/os/osthread.h"

#include "common/os/ossync.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Shared by a test and its thread: go holds the thread until the test lets it on, done reports the
// end. Both are manual-reset, so a signal set before the wait is not lost.
struct Work {
    CSyncEvent go{true};
    CSyncEvent done{true};
    std::atomic<uint32_t> seenId{0};
    std::atomic<bool> finished{false};
};

uint32_t work(void* p) {
    auto* w = static_cast<Work*>(p);
    w->seenId = GetThreadID();
    w->go.Wait(0xFFFFFFFFu);
    // Set before done is signalled, so whoever wakes from done finds it true.
    w->finished = true;
    w->done.Set();
    return 0;
}

}  // namespace

TEST(StartThread, JoinWaitsForTheEndAndClearsTheHandle) {
    Work w;
    uint32_t id = 0;
    HANDLE t = StartThread(work, &w, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    // Must come before the join: the thread waits on go without a time limit, so JoinThread would
    // not return.
    w.go.Set();
    JoinThread(&t);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(w.finished.load());
    EXPECT_EQ(w.seenId.load(), id);
    EXPECT_NE(id, GetThreadID());
}

TEST(StartThread, ClosingTheHandleLeavesTheThreadRunning) {
    Work w;
    HANDLE t = StartThread(work, &w, nullptr);
    ASSERT_NE(t, nullptr);
    CloseThreadHandle(&t);
    EXPECT_EQ(t, nullptr);
    // Not a race: go is still unset, so the thread cannot have got past its wait.
    EXPECT_FALSE(w.finished.load());
    w.go.Set();
    EXPECT_EQ(w.done.Wait(0xFFFFFFFFu), 0u);
    EXPECT_TRUE(w.finished.load());
}

TEST(StartThread, NoThreadIsLeftAlone) {
    HANDLE none = nullptr;
    JoinThread(&none);
    CloseThreadHandle(&none);
    EXPECT_EQ(none, nullptr);
}

TEST(OsLayer, ThreadIdsAndLastErrorsArePerThread) {
    uint32_t mine = GetThreadID();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetThreadID(), mine);
    SetErrorCode(112);
    // otherError starts at 1 so that the 0 expected below has to come from the new thread.
    uint32_t other = 0, otherError = 1;
    std::thread([&] {
        other = GetThreadID();
        otherError = GetErrorCode();
        SetErrorCode(5);
    }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherError, 0u);
    EXPECT_EQ(GetErrorCode(), 112u);
}

TEST(OsLayer, SleepAndTicks) {
    // The unsigned subtraction below also holds when the 32-bit tick count wraps: from 0xFFFFFFFB
    // to 5 gives 10.
    uint32_t before = GetTickMs();
    SleepMs(0);  // only yields
    SleepMs(15);
    // Unsigned difference, whole milliseconds cut down.
    EXPECT_GE(uint32_t(GetTickMs() - before), 14u);
}
