// Threads that run posted closures and dispatch messages to handlers.
#include "common/thread/messagethread.h"

#include "tests/support/waithelp.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using testsupport::Handle;
using testsupport::WaitUntilBlocked;

namespace {

constexpr UINT kMessage = WM_USER + 100;

// Run on a message thread: returns once a stop was asked for, which queued
// the quit message.
void waitForQuit() {
    MSG msg;
    for (int i = 0; i < 60000 && !PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE); ++i) Sleep(1);
}

// Posts a closure that sets an event and waits for it: everything posted
// before has been taken by then.
void drain(kyr::MessageThread& t) {
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE h = done;
    ASSERT_TRUE(t.post([h] { SetEvent(h); }, false));
    WaitForSingleObject(done, INFINITE);
}

}  // namespace

TEST(MessageThread, APostToAThreadThatDoesNotRunIsRefusedAndFreed) {
    kyr::MessageThread t;
    auto token = std::make_shared<int>(0);
    EXPECT_FALSE(t.post([token] { ++*token; }, false));
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(*token, 0);
    EXPECT_FALSE(t.postMessage(kMessage, 0, 0));
}

TEST(MessageThread, APostWithAutoStartStartsTheThreadAndRunsOnIt) {
    kyr::MessageThread t;
    std::atomic<DWORD> ranOn{0};
    ASSERT_TRUE(t.post([&] { ranOn = GetCurrentThreadId(); }, true));
    EXPECT_TRUE(t.isRunning());
    drain(t);
    EXPECT_EQ(ranOn, t.threadId());
    EXPECT_NE(ranOn, GetCurrentThreadId());
}

TEST(MessageThread, ClosuresRunInPostingOrderAndThrowingOnesAreSwallowed) {
    kyr::MessageThread t;
    ASSERT_TRUE(t.start(-1));
    std::vector<int> order;  // touched only on the message thread until drained
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(t.post(
            [&order, i] {
                order.push_back(i);
                if (i % 10 == 0) throw std::runtime_error("swallowed");
            },
            false));
        ASSERT_TRUE(t.post(Closure(), false));  // empty: skipped
    }
    drain(t);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MessageThread, PostsFromManyThreadsStartOneThreadAndAllRun) {
    kyr::MessageThread t;
    std::atomic<int> runs{0}, refused{0};
    std::atomic<DWORD> firstThread{0};
    std::atomic<bool> oneThread{true};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                bool ok = t.post(
                    [&] {
                        DWORD none = 0, me = GetCurrentThreadId();
                        if (!firstThread.compare_exchange_strong(none, me) && none != me) oneThread = false;
                        ++runs;
                    },
                    true);
                if (!ok) ++refused;
            }
        });
    for (auto& p : posters) p.join();
    drain(t);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(runs, 800);
    EXPECT_TRUE(oneThread);
}

TEST(MessageThread, HandlersTakeTheirMessagesOnTheThread) {
    kyr::MessageThread t;
    ASSERT_TRUE(t.start(-1));
    std::vector<std::pair<WPARAM, LPARAM>> got;  // touched on the message thread until drained
    std::atomic<DWORD> ranOn{0};
    std::atomic<int> second{0};
    t.registerHandler(kMessage, [&](WPARAM w, LPARAM l) {
        ranOn = GetCurrentThreadId();
        got.emplace_back(w, l);
        if (w == 2) throw std::runtime_error("swallowed");
    });
    t.registerHandler(kMessage, [&](WPARAM, LPARAM) { ++second; });  // the first one stays
    t.registerHandler(kMessage + 1, nullptr);                         // empty: nothing is called

    EXPECT_TRUE(t.postMessage(kMessage, 1, -1));
    EXPECT_TRUE(t.postMessage(kMessage, 2, -2));
    EXPECT_TRUE(t.postMessage(kMessage + 1, 0, 0));
    EXPECT_TRUE(t.postMessage(kMessage + 2, 0, 0));  // no handler: ignored
    EXPECT_TRUE(t.postMessage(kMessage, 3, -3));
    drain(t);
    EXPECT_EQ(got, (std::vector<std::pair<WPARAM, LPARAM>>{{1, -1}, {2, -2}, {3, -3}}));
    EXPECT_EQ(ranOn, t.threadId());
    EXPECT_EQ(second, 0);

    t.unregisterHandler(kMessage);
    EXPECT_TRUE(t.postMessage(kMessage, 4, -4));
    drain(t);
    EXPECT_EQ(got.size(), 3u);
}

namespace {

// A message thread whose first closure waits for `gate` while more work is
// queued behind it; the queued closures hold `token`.
struct Backlog {
    Handle gate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::atomic<int> ran{0};

    void fill(kyr::MessageThread& t, int queued) {
        HANDLE g = gate;
        ASSERT_TRUE(t.post([g] { WaitForSingleObject(g, INFINITE); }, true));
        WaitUntilBlocked(gate, 1);
        auto tok = token;
        for (int i = 0; i < queued; ++i) ASSERT_TRUE(t.post([this, tok] { ++ran; }, false));
        EXPECT_EQ(token.use_count(), queued + 2);  // ours, tok's, one per queued copy
    }
};

}  // namespace

TEST(MessageThread, AStoppedThreadRunsNoQueuedClosureAndFreesThemAll) {
    Backlog b;
    {
        kyr::MessageThread t;
        b.fill(t, 50);
        t.requestStop();
        SetEvent(b.gate);
        EXPECT_TRUE(t.wait(-1));
        // The queue ended with the thread: every copy is gone.
        EXPECT_EQ(b.token.use_count(), 1);
    }
    EXPECT_EQ(b.ran, 0);
}

TEST(MessageThread, DestructionWithWorkQueuedEndsTheThreadWithoutRunningIt) {
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    auto t = std::make_unique<kyr::MessageThread>();
    // The first closure holds the thread until the destructor has asked for
    // the stop, so the rest is still queued then.
    ASSERT_TRUE(t->post(waitForQuit, true));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(t->post([&ran, token] { ++ran; }, false));
    EXPECT_EQ(token.use_count(), 51);
    t.reset();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(MessageThread, APostAfterTheThreadEndedIsRefusedAndFreed) {
    kyr::MessageThread t;
    ASSERT_TRUE(t.start(-1));
    t.stop(false);
    auto token = std::make_shared<int>(0);
    EXPECT_FALSE(t.post([token] {}, false));
    EXPECT_EQ(token.use_count(), 1);
    // With autoStart it starts anew.
    std::atomic<bool> ran{false};
    EXPECT_TRUE(t.post([&] { ran = true; }, true));
    drain(t);
    EXPECT_TRUE(ran);
}

TEST(MessageThread, TheHandlersOutliveTheThread) {
    // The handler map goes with the object; the thread must have ended by
    // then. The running closure waits until the stop was asked for (the quit
    // message is in its queue) and notes when it is done; the handler's
    // captured probe checks that note when the map destroys it.
    struct Probe {
        Probe(std::atomic<bool>* done, std::atomic<int>* e) : closureDone(done), early(e) {}
        std::atomic<bool>* closureDone;
        std::atomic<int>* early;
        ~Probe() {
            if (!*closureDone) ++*early;
        }
    };
    std::atomic<bool> closureDone{false};
    std::atomic<int> early{0};
    auto t = std::make_unique<kyr::MessageThread>();
    {
        auto probe = std::make_shared<Probe>(&closureDone, &early);
        t->registerHandler(kMessage, [probe](WPARAM, LPARAM) {});
    }
    Handle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE s = started;
    ASSERT_TRUE(t->post(
        [&closureDone, s] {
            SetEvent(s);
            waitForQuit();
            closureDone = true;
        },
        true));
    WaitForSingleObject(started, INFINITE);
    t.reset();
    EXPECT_TRUE(closureDone);
    EXPECT_EQ(early, 0);
}
