// Thread message queues of the Win32 stand-in.
#include "tests/support/waithelp.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using testsupport::Handle;

namespace {

// Counts the payloads freed by the queue.
std::atomic<int> g_discarded{0};
// Deletes lParam as an int, so it may be posted only with a pointer from new int. The counter is
// atomic because the queue can free a payload on a thread other than the one that checks.
void countDiscard(WPARAM, LPARAM lParam) {
    delete reinterpret_cast<int*>(lParam);
    ++g_discarded;
}

// A thread that makes its queue, says so, and then waits for `go` before it
// ends without taking anything.
struct IdleReceiver {
    // Manual-reset events that start unset: once signalled they stay so, whichever side arrives
    // first.
    Handle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Handle go{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD id = 0;
    static DWORD main(LPVOID p) {
        // The object belongs to the test that started the thread, so that test must wait for the
        // thread to end before it returns.
        auto* self = static_cast<IdleReceiver*>(p);
        MSG msg;
        // Asking for a message makes the queue, so this must come before ready is set. PM_NOREMOVE
        // leaves any message in place.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        SetEvent(self->ready);
        WaitForSingleObject(self->go, INFINITE);
        return 0;
    }
};

}  // namespace

TEST(ThreadMessages, PostingNeedsTheReceiversQueue) {
    // This thread has asked for no message yet, another thread never will.
    DWORD other = 0;
    // The thread has ended by the time of the post, so its id leads to no queue.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_FALSE(PostThreadMessageW(other, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // makes the queue
    // The negative value checks that the sign of lParam survives the queue.
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 7, -9));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, WM_USER + 5);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, -9);
}

TEST(ThreadMessages, AThreadMadeByCreateThreadTakesPostsBeforeItAsksForOne) {
    // The counter is shared by the tests, so each one that reads it starts it from 0.
    g_discarded = 0;
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD id = 0;
    // The routine never asks for a message.
    Handle t(CreateThread(
        nullptr, 0, [](LPVOID go) -> DWORD { return WaitForSingleObject(go, INFINITE); }, go.h, 0, &id));
    ASSERT_NE(t.h, nullptr);
    // The new thread may not even have begun to run, yet the post must be accepted.
    EXPECT_TRUE(platform::PostOwnedThreadMessage(id, WM_USER, 0, reinterpret_cast<LPARAM>(new int(1)), countDiscard));
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    // The routine took nothing, so the payload was freed when the thread ended. The count is final
    // only after the wait above.
    EXPECT_EQ(g_discarded, 1);
}

TEST(ThreadMessages, PeekFiltersAndLeavesWhatItOnlyLooksAt) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    DWORD self = GetCurrentThreadId();
    for (UINT m : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) ASSERT_TRUE(PostThreadMessageW(self, m, m, 0));

    // Both ends of the filter are included. The earlier WM_USER + 1 does not block the match
    // behind it, and the next call finds the same message because this one leaves it queued.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 3, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2);
    // Two messages are still queued, but none lies in the range, so the answer is false.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 10, WM_USER + 20, PM_REMOVE));
    // What is left comes in posting order.
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 3);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(ThreadMessages, GetMessageWaitsAndAnswersZeroForQuitWhateverTheFilter) {
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> id{0};
    std::vector<UINT> got;
    // Starts at a value the checks do not expect, so the 0 at the end must come from the
    // receiver's loop.
    BOOL last = -2;
    std::thread receiver([&] {
        MSG msg;
        // A std::thread has no queue until it asks for a message, so this call must come before
        // the id is published and ready is set.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        id = GetCurrentThreadId();
        SetEvent(ready);
        BOOL r;
        while ((r = GetMessageW(&msg, nullptr, WM_USER, WM_USER)) > 0) got.push_back(msg.message);
        last = r;
    });
    WaitForSingleObject(ready, INFINITE);
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 1, 0, 0));  // filtered out
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));
    // WM_QUIT lies outside the receiver's filter and still ends its loop; if the filter held it
    // back, the join below would never return.
    EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0));
    receiver.join();
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER, WM_USER}));
    EXPECT_EQ(last, 0);
}

TEST(ThreadMessages, AWindowHandleIsRefused) {
    MSG msg;
    int fake = 0;
    // The error answer is -1, which counts as true, so a message loop must test for > 0 as the
    // receiver loops here do.
    EXPECT_EQ(GetMessageW(&msg, &fake, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PeekMessageW(&msg, &fake, 0, 0, PM_REMOVE));
}

TEST(ThreadMessages, TheQueueEndsWithItsThreadAndFreesOwnedPayloads) {
    g_discarded = 0;
    IdleReceiver r;
    Handle t(CreateThread(nullptr, 0, IdleReceiver::main, &r, 0, &r.id));
    ASSERT_NE(t.h, nullptr);
    WaitForSingleObject(r.ready, INFINITE);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(platform::PostOwnedThreadMessage(r.id, WM_USER + 1, 0, reinterpret_cast<LPARAM>(new int(i)),
                                                     countDiscard));
    EXPECT_TRUE(PostThreadMessageW(r.id, WM_USER + 2, 0, 0));  // nothing owned
    // The receiver is still waiting for go, so the five payloads are queued and none may be freed
    // yet.
    EXPECT_EQ(g_discarded, 0);
    SetEvent(r.go);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    // Freed before the handle was signalled.
    EXPECT_EQ(g_discarded, 5);

    // Once the queue is gone the poster keeps its payload.
    int* kept = new int(9);
    EXPECT_FALSE(platform::PostOwnedThreadMessage(r.id, WM_USER + 1, 0, reinterpret_cast<LPARAM>(kept), countDiscard));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    // A refused post does not call countDiscard, so the payload has to be deleted here and the
    // count stays at 5.
    delete kept;
    EXPECT_EQ(g_discarded, 5);
}

TEST(ThreadMessages, AThreadNotMadeByCreateThreadEndsItsQueueToo) {
    g_discarded = 0;
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> id{0};
    std::thread receiver([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        id = GetCurrentThreadId();
        SetEvent(ready);
        WaitForSingleObject(go, INFINITE);
    });
    WaitForSingleObject(ready, INFINITE);
    ASSERT_TRUE(platform::PostOwnedThreadMessage(id, WM_USER, 0, reinterpret_cast<LPARAM>(new int(1)), countDiscard));
    SetEvent(go);
    receiver.join();
    // Read after the join, when the end of the thread has already dropped the queue and its
    // payload.
    EXPECT_EQ(g_discarded, 1);
}

TEST(ThreadMessages, EndingTheQueueByHandRefusesPostsUntilTheNextAsk) {
    g_discarded = 0;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(platform::PostOwnedThreadMessage(self, WM_USER, 0, reinterpret_cast<LPARAM>(new int(1)), countDiscard));
    // Drops the queue at once on the calling thread: the payload is freed by the time this
    // returns, though the thread lives on.
    platform::EndThreadMessageQueue();
    EXPECT_EQ(g_discarded, 1);
    EXPECT_FALSE(PostThreadMessageW(self, WM_USER, 0, 0));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // a new, empty queue
    EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // Later tests run on this same thread, so the queue made by the peeks above is not left
    // behind.
    platform::EndThreadMessageQueue();
}

TEST(ThreadMessages, ManyPostersOneReceiverLosesNothing) {
    constexpr int kPosters = 4, kEach = 500;
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> id{0};
    // Starts at -1 so that each poster's first number, 0, passes the check for last + 1.
    std::vector<int> lastSeen(kPosters, -1);
    bool inOrder = true;
    int taken = 0;
    std::thread receiver([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        id = GetCurrentThreadId();
        SetEvent(ready);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            int poster = static_cast<int>(msg.wParam), n = static_cast<int>(msg.lParam);
            // Posters may interleave freely, so the order is checked for each poster on its own. A
            // lost, doubled or swapped message breaks the run 0, 1, 2 and so on.
            if (n != lastSeen[poster] + 1) inOrder = false;
            lastSeen[poster] = n;
            // After 4 * 500 = 2000 messages the receiver posts WM_QUIT to itself, and the next
            // GetMessageW returns 0 and ends the loop.
            if (++taken == kPosters * kEach) PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
        }
    });
    WaitForSingleObject(ready, INFINITE);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            // wParam says which poster sent the message and lParam numbers its messages from 0 to
            // 499.
            for (int n = 0; n < kEach; ++n) PostThreadMessageW(id, WM_USER, p, n);
        });
    for (auto& p : posters) p.join();
    receiver.join();
    // These are plain variables written by the receiver; the join above makes them fit to read
    // here.
    EXPECT_EQ(taken, kPosters * kEach);
    EXPECT_TRUE(inOrder);  // each poster's messages keep their order
}
