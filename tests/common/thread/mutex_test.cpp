// The critical-section mutex and its scoped guard.
#include "common/thread/mutex.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

// Probes from a second thread, because a tryLock by the thread that already holds the mutex
// succeeds and would prove nothing. The join comes before the return, so entered is settled and
// the captured references outlive the thread.
bool freeForAnotherThread(kyr::Mutex& m) {
    bool entered = false;
    std::thread([&] {
        entered = m.tryLock();
        if (entered) m.unlock();
    }).join();
    return entered;
}

}  // namespace

TEST(Mutex, TheHolderMayLockAgainAndUnlocksAsOften) {
    kyr::Mutex m;
    m.lock();
    EXPECT_TRUE(m.tryLock());
    m.lock();
    EXPECT_FALSE(freeForAnotherThread(m));
    m.unlock();
    m.unlock();
    // Three locks against two unlocks leave one level held, so another thread is still refused.
    EXPECT_FALSE(freeForAnotherThread(m));
    m.unlock();
    EXPECT_TRUE(freeForAnotherThread(m));
}

TEST(Mutex, GuardHoldsForItsBlockAlsoWhenLeftByAnException) {
    kyr::Mutex m;
    {
        kyr::MutexGuard guard(m);
        EXPECT_FALSE(freeForAnotherThread(m));
    }
    EXPECT_TRUE(freeForAnotherThread(m));
    try {
        kyr::MutexGuard guard(m);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(freeForAnotherThread(m));
}

TEST(Mutex, GuardsSerialiseThreads) {
    kyr::Mutex m;
    int counter = 0;  // plain: only the mutex protects it
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i) {
                kyr::MutexGuard guard(m);
                ++counter;
            }
        });
    // Reading counter needs all four threads to have ended; 4 threads of 10000 guarded increments
    // give 40000.
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}
