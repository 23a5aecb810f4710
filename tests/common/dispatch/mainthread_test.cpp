// Closures handed to the GUI thread.
#include "common/dispatch/mainthread.h"

#include "platform/win/windows.h"
#include "tests/common/dispatch/guiapp.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// When ctest runs this test alone, the object is first built here, on a
// worker thread; it must deliver on the GUI thread all the same.
TEST(MainThread, BuiltOnAWorkerItStillDeliversOnTheGuiThread) {
    std::atomic<DWORD> ranOn{0};
    std::thread([&] { EXPECT_TRUE(kyr::MainThread::instance().post([&] { ranOn = GetCurrentThreadId(); })); })
        .join();
    dispatchtest::deliverPosted();
    EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST(MainThread, APostOnTheGuiThreadRunsBeforeItReturns) {
    int runs = 0;
    EXPECT_TRUE(kyr::MainThread::instance().post([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(kyr::MainThread::instance().post(Closure()));  // empty: skipped
}

TEST(MainThread, PostsFromAWorkerRunLaterOnTheGuiThreadInPostingOrder) {
    std::vector<int> order;  // touched only on the GUI thread
    std::vector<DWORD> threads;
    std::atomic<int> runs{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(kyr::MainThread::instance().post([&, i] {
                order.push_back(i);
                threads.push_back(GetCurrentThreadId());
                ++runs;
            }));
        }
    });
    worker.join();
    // Nothing ran while the GUI thread was not taking events.
    EXPECT_EQ(runs, 0);
    dispatchtest::deliverPosted();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], GetCurrentThreadId());
    }
}
