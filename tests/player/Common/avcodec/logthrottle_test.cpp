// The once-a-minute message stamps are shared by the decode threads of all
// playbacks: of many threads asking at once, one is let through.
#include "player/Common/avcodec/LogThrottle.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(LogThrottle, FirstMessageOnlyWithinThePeriod) {
    LogThrottle throttle;
    EXPECT_TRUE(throttle.Allow());
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(throttle.Allow());
    // Each kind of message has its own stamp.
    LogThrottle other;
    EXPECT_TRUE(other.Allow());
}

TEST(LogThrottle, OneOfManyThreadsIsLetThrough) {
    for (int round = 0; round < 20; ++round) {
        LogThrottle throttle;
        std::atomic<int> allowed{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 200; ++i)
                    if (throttle.Allow()) allowed.fetch_add(1);
            });
        go.store(true);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(allowed.load(), 1);
    }
}

}  // namespace
