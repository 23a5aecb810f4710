// Threads that run one closure periodically.
#include "common/thread/timedthread.h"

#include "tests/support/waithelp.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

using testsupport::Handle;

namespace {

constexpr int kHour = 3600 * 1000;

// Counts runs and says when a number of them is reached.
struct Counter {
    explicit Counter(int target) : target(target) {}
    int target;
    std::atomic<int> runs{0};
    std::atomic<DWORD> thread{0};
    Handle reached{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Closure closure(bool throwing = false) {
        return [this, throwing] {
            thread = GetCurrentThreadId();
            if (++runs == target) SetEvent(reached);
            if (throwing) throw std::runtime_error("every run");
        };
    }
};

}  // namespace

TEST(TimedThread, RunsAtOnceAndThenEveryInterval) {
    Counter c(5);
    kyr::TimedThread t(1, c.closure(), 0, true);
    ASSERT_EQ(WaitForSingleObject(c.reached, INFINITE), WAIT_OBJECT_0);
    EXPECT_NE(c.thread, GetCurrentThreadId());
    t.requestStop();
    EXPECT_TRUE(t.wait(-1));
    int runs = c.runs;
    EXPECT_GE(runs, 5);
    EXPECT_FALSE(t.isRunning());
}

TEST(TimedThread, AStopEndsTheIntervalWaitAtOnce) {
    for (int interval : {kHour, -1}) {
        Counter c(1);
        kyr::TimedThread t(interval, c.closure(), 0, true);
        ASSERT_EQ(WaitForSingleObject(c.reached, INFINITE), WAIT_OBJECT_0);
        t.requestStop();
        // Far below the interval: a stop that waited for it would fail here.
        EXPECT_TRUE(t.wait(60000)) << interval;
        EXPECT_EQ(c.runs, 1);
    }
}

TEST(TimedThread, AStopDuringTheInitialDelayRunsNothing) {
    Counter c(1);
    {
        kyr::TimedThread t(1, c.closure(), kHour, true);
        t.requestStop();
        EXPECT_TRUE(t.wait(60000));
    }
    EXPECT_EQ(c.runs, 0);
}

TEST(TimedThread, ThrowingClosuresRunOn) {
    Counter c(3);
    kyr::TimedThread t(1, c.closure(true), 0, true);
    EXPECT_EQ(WaitForSingleObject(c.reached, INFINITE), WAIT_OBJECT_0);
}

TEST(TimedThread, WithoutAutoStartItWaitsForStartAndStartsAgainAfterAStop) {
    Counter c(1);
    kyr::TimedThread t(kHour, c.closure(), 0, false);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(c.runs, 0);
    ASSERT_TRUE(t.start(-1));
    ASSERT_EQ(WaitForSingleObject(c.reached, INFINITE), WAIT_OBJECT_0);
    t.stop(false);
    EXPECT_FALSE(t.isRunning());
    // The stop left the interval event set; the new run must not take that
    // for a stop.
    c.target = 2;
    ResetEvent(c.reached);
    ASSERT_TRUE(t.start(-1));
    ASSERT_EQ(WaitForSingleObject(c.reached, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(t.isRunning());
}

TEST(TimedThread, DestructionStopsAndWaits) {
    Counter c(1);
    auto t = std::make_unique<kyr::TimedThread>(kHour, c.closure(), 0, true);
    ASSERT_EQ(WaitForSingleObject(c.reached, INFINITE), WAIT_OBJECT_0);
    t.reset();  // would wait an hour if the stop did not end the interval
    EXPECT_EQ(c.runs, 1);
}
