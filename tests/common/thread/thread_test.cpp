// Worker threads that run one closure.
#include "common/thread/thread.h"

#include "tests/support/waithelp.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using testsupport::Handle;
using testsupport::WaitUntilBlocked;

namespace {

// A closure that notes its thread and then waits for `gate`.
struct Gated {
    // A manual-reset event that starts closed. Once set it stays open, so a closure that reaches
    // it late still passes.
    Handle gate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> runs{0};
    std::atomic<DWORD> seenId{0};
    std::atomic<bool> finished{false};
    // The closure captures this, so the Gated has to outlive the thread. The tests declare it
    // before the thread, which makes it the later one to be destroyed.
    Closure closure() {
        return [this] {
            seenId = GetCurrentThreadId();
            ++runs;
            WaitForSingleObject(gate, INFINITE);
            finished = true;
        };
    }
};

}  // namespace

TEST(Thread, RunsItsClosureOnItsOwnThread) {
    Gated g;
    kyr::Thread t(g.closure());
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.threadId(), 0u);
    EXPECT_TRUE(t.wait(0));  // no thread: true at once

    ASSERT_TRUE(t.start(-1));
    EXPECT_TRUE(t.isRunning());
    // The closure stores seenId before it waits for the gate, so a thread blocked there has
    // already published the id compared next.
    WaitUntilBlocked(g.gate, 1);
    EXPECT_EQ(g.seenId, t.threadId());
    EXPECT_NE(t.threadId(), GetCurrentThreadId());
    EXPECT_FALSE(t.wait(20));  // still blocked: the time runs out
    SetEvent(g.gate);
    EXPECT_TRUE(t.wait(-1));
    EXPECT_TRUE(g.finished);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(g.runs, 1);
}

TEST(Thread, StartOnARunningThreadLeavesItAlone) {
    Gated g;
    kyr::Thread t(g.closure());
    ASSERT_TRUE(t.start(0));
    WaitUntilBlocked(g.gate, 1);
    DWORD id = t.threadId();
    EXPECT_FALSE(t.start(-1));
    EXPECT_EQ(t.threadId(), id);
    SetEvent(g.gate);
    // The gate has only just opened, so the expected true relies on 0 not being a mere poll.
    EXPECT_TRUE(t.wait(0));
    EXPECT_EQ(g.runs, 1);
}

TEST(Thread, AnEndedThreadStartsAgain) {
    std::atomic<int> runs{0};
    kyr::Thread t([&] { ++runs; });
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(t.start(-1));
        EXPECT_TRUE(t.wait(-1));
        EXPECT_EQ(runs, i);
    }
}

TEST(Thread, AnEmptyClosureIsSkipped) {
    kyr::Thread t{Closure()};
    ASSERT_TRUE(t.start(-1));
    EXPECT_TRUE(t.wait(-1));
}

namespace {

// Asks itself to stop from its own thread before it says it has started.
class StoppedWhileStarting : public kyr::Thread {
public:
    StoppedWhileStarting() : kyr::Thread(Closure()) {}
    // Takes the place of running a closure, so the stop request arrives while start(-1) is still
    // waiting for the new thread.
    void run() override { requestStop(); }
};

}  // namespace

TEST(Thread, AStopWhileStartWaitsMakesStartAnswerFalse) {
    StoppedWhileStarting t;
    EXPECT_FALSE(t.start(-1));
    EXPECT_TRUE(t.wait(-1));
}

TEST(Thread, StopAsksAndWaitsAlsoWhenForced) {
    for (bool force : {false, true}) {
        Gated g;
        kyr::Thread t(g.closure());
        ASSERT_TRUE(t.start(-1));
        // stop blocks the test's own thread until the closure ends, so another thread has to open
        // the gate or the test would hang.
        std::thread opener([&] {
            WaitUntilBlocked(g.gate, 1);
            SetEvent(g.gate);
        });
        t.stop(force);
        // finished is set after the gate wait, so true here shows that stop let the closure run to
        // its end, with force as well.
        EXPECT_TRUE(g.finished) << force;
        EXPECT_FALSE(t.isRunning());
        opener.join();
        t.stop(force);  // nothing without a thread
    }
}

TEST(Thread, DestructionWaitsForTheClosure) {
    Gated g;
    auto t = std::make_unique<kyr::Thread>(g.closure());
    ASSERT_TRUE(t->start(-1));
    std::thread opener([&] {
        WaitUntilBlocked(g.gate, 1);
        SetEvent(g.gate);
    });
    // The destructor blocks here until the opener has let the closure finish; g and its gate must
    // still exist then.
    t.reset();
    EXPECT_TRUE(g.finished);
    opener.join();
}
