// The re-entrant lock, its scoped guard and the interlocked counter.
#include "common/os/oslock.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

// Checks the counter by its return values and then under contention, and the lock by having
// threads share a plain variable and by throwing out of a guarded block. The contended tests join
// their threads before comparing totals, so a lost update shows as a wrong sum.
TEST(CAtomicCounter, ResultSequence) {
    CAtomicCounter c(1);
    struct Step {
        const char* op;
        int32_t arg, result, after;
    } steps[] = {
        {"Decrement", 0, 0, 0},  {"Increment", 0, 1, 1}, {"Exchange", 5, 1, 5},
        {"ExchangeAdd", 3, 5, 8}, {"ExchangeAdd", -10, 8, -2}, {"Decrement", 0, -3, -3},
    };
    for (const auto& s : steps) {
        std::string op = s.op;
        // Increment and Decrement return the new value, Exchange and ExchangeAdd the old one: with
        // 5 stored, ExchangeAdd(3) returns 5 and leaves 8.
        int32_t r = op == "Increment" ? c.Increment()
                    : op == "Decrement" ? c.Decrement()
                    : op == "Exchange" ? c.Exchange(s.arg)
                                       : c.ExchangeAdd(s.arg);
        EXPECT_EQ(r, s.result) << op << " " << s.arg;
        EXPECT_EQ(c.Get(), s.after) << op << " " << s.arg;
    }
}

TEST(CAtomicCounter, ConcurrentChangesAndReads) {
    CAtomicCounter c(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                c.Increment();
                c.ExchangeAdd(2);
                c.Decrement();
            }
        });
    }
    // A reader while the others write: Get must be an atomic read.
    threads.emplace_back([&] {
        // In round k a writer's own sum goes through 2k+1, 2k+3 and 2k+2, so the total cannot dip
        // below zero.
        for (int k = 0; k < 10000; ++k) EXPECT_GE(c.Get(), 0);
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.Get(), 4 * 10000 * 2);
}

TEST(CLock, ReentrantAndExclusive) {
    CLock lock;
    int counter = 0;  // plain: the lock alone orders the accesses
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 5000; ++k) {
                CScopeLock outer(&lock);
                CScopeLock inner(&lock);  // the holder may take it again
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 20000);
}

TEST(CLock, ScopeLockReleasesOnException) {
    CLock lock;
    try {
        CScopeLock hold(&lock);
        throw std::runtime_error("leave the block");
    } catch (const std::runtime_error&) {
    }
    bool taken = false;
    // A second thread is needed because the lock is re-entrant: this one could take it even if it
    // were still held. A lock left held would hang the join.
    std::thread([&] {
        lock.Lock();
        taken = true;
        lock.Unlock();
    }).join();
    EXPECT_TRUE(taken);
}
