// The multimedia timer: periodic calls that never overlap, no call once the
// kill has returned (from another thread or from the callback itself),
// one-shot timers, and timers that a test fires by hand.
#include "platform/winmm/mmsystem.h"
#include "platform/winmm/testhooks.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> killed{false};
    std::atomic<bool> calledAfterKill{false};
    std::atomic<UINT> killFromCallbackAt{0};
    std::atomic<UINT> id{0};
};

void count(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    Counter* c = reinterpret_cast<Counter*>(user);
    if (c->killed.load()) c->calledAfterKill = true;
    if (c->inside.fetch_add(1) != 0) c->overlapped = true;
    std::this_thread::yield();
    const int n = ++c->calls;
    c->inside.fetch_sub(1);
    if (c->killFromCallbackAt.load() && static_cast<UINT>(n) == c->killFromCallbackAt.load()) {
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
        c->killed = true;
    }
}

void waitForCalls(const Counter& c, int n) {
    for (int i = 0; c.calls.load() < n; ++i) {
        ASSERT_LT(i, 60000) << "the timer never made " << n << " calls";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(Timer, PeriodicCallsStopWhenKilled) {
    // Several rounds: a kill that lands while a call runs must wait for it.
    for (int round = 0; round < 20; ++round) {
        Counter c;
        const UINT id = timeSetEvent(1, 0, &count, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC);
        ASSERT_NE(id, 0u);
        waitForCalls(c, 3);
        ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
        c.killed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_FALSE(c.calledAfterKill.load());
        EXPECT_FALSE(c.overlapped.load());
        EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    }
}

// A callback that kills its own timer, or the call of a one-shot timer, can
// still be on its way out of `count` when the test has seen what it waits
// for, and no kill waits for it: their counters outlive the test, so that
// such a call never writes into the stack of the next one.
TEST(Timer, KilledFromItsOwnCallback) {
    static Counter c;
    c.killFromCallbackAt = 5;
    const UINT id = timeSetEvent(1, 0, &count, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    waitForCalls(c, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.calls.load(), 5);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(Timer, OneShotCallsOnceAndEnds) {
    static Counter c;
    const UINT id = timeSetEvent(2, 0, &count, reinterpret_cast<DWORD_PTR>(&c), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    waitForCalls(c, 1);
    // It may have retired already, or be killed on its way out.
    const MMRESULT r = timeKillEvent(id);
    EXPECT_TRUE(r == TIMERR_NOERROR || r == MMSYSERR_INVALPARAM) << r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    EXPECT_EQ(c.calls.load(), 1);
}

TEST(Timer, RefusedRequests) {
    Counter c;
    EXPECT_EQ(timeSetEvent(1, 0, nullptr, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(0, 0, &count, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(1, 0, &count, reinterpret_cast<DWORD_PTR>(&c), 0x0010 /* TIME_CALLBACK_EVENT_SET */), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
}

TEST(Timer, HandDrivenTimersRunOnlyWhenFired) {
    platform::winmm::testhooks::SetManualTimers(true);
    Counter c;
    const UINT id = timeSetEvent(1, 0, &count, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC);
    platform::winmm::testhooks::SetManualTimers(false);
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c.calls.load(), 0);
    EXPECT_TRUE(platform::winmm::testhooks::FireTimer(id));
    EXPECT_TRUE(platform::winmm::testhooks::FireTimer(id));
    EXPECT_EQ(c.calls.load(), 2);
    // A kill from the fired call itself ends the timer.
    c.killFromCallbackAt = 3;
    EXPECT_TRUE(platform::winmm::testhooks::FireTimer(id));
    EXPECT_FALSE(platform::winmm::testhooks::FireTimer(id));
    EXPECT_EQ(c.calls.load(), 3);

    // A kill from another thread waits for a fired call that is running.
    Counter slow;
    platform::winmm::testhooks::SetManualTimers(true);
    const UINT second = timeSetEvent(1, 0, &count, reinterpret_cast<DWORD_PTR>(&slow), TIME_PERIODIC);
    platform::winmm::testhooks::SetManualTimers(false);
    std::thread firing([&] {
        for (int i = 0; i < 1000 && platform::winmm::testhooks::FireTimer(second); ++i) {
        }
    });
    waitForCalls(slow, 10);
    EXPECT_EQ(timeKillEvent(second), TIMERR_NOERROR);
    slow.killed = true;
    firing.join();
    EXPECT_FALSE(slow.calledAfterKill.load());
}

}  // namespace
