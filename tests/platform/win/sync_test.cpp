// Events, semaphores and mutexes of the Win32 stand-in.
#include "tests/support/waithelp.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using testsupport::Handle;
using testsupport::WaitingThread;
using testsupport::WaitUntilBlocked;

TEST(Events, ResetModesAndInitialState) {
    struct Case {
        BOOL manual, initial;
        DWORD first, second;  // two waits with time-out 0
    } cases[] = {
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},   // an automatic event satisfies one wait
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},   // a manual one stays set
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        Handle e(CreateEventW(nullptr, c.manual, c.initial, nullptr));
        ASSERT_NE(e.h, nullptr);
        // Both waits use a zero time-out, so they only probe the state. The first may consume the
        // signal; the second tells whether it did.
        EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
        EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
    }
    Handle manual(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Events, TimedWaitRunsOut) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
    // Only the lower bound is checked: the wait must not end early, but a busy machine may end it
    // late. The steady clock is unaffected by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(Events, SetWakesAThreadBlockedWithoutLimit) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    WaitingThread t([&] { return WaitForSingleObject(e, INFINITE); });
    // Without this the event could be set before the thread waits, and the wait would then succeed
    // without ever having blocked.
    WaitUntilBlocked(e, 1);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(t.Result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // taken by the waiter
}

TEST(Events, AutomaticEventReleasesOneWaiterPerSet) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::vector<std::unique_ptr<WaitingThread>> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(std::make_unique<WaitingThread>([&] { return WaitForSingleObject(e, INFINITE); }));
    WaitUntilBlocked(e, 3);
    // Three waiters, so 2, 1 and 0 remain after the successive sets. The exit sits in the body
    // because the counter is unsigned and would wrap below zero.
    for (DWORD left = 2;; --left) {
        EXPECT_TRUE(SetEvent(e));
        // Checked straight after the set, with no pause: the waiter has to leave the count within
        // the SetEvent call, not when its thread next runs.
        EXPECT_EQ(platform::WaitingThreads(e), left);
        if (left == 0) break;
    }
    for (auto& t : threads) EXPECT_EQ(t->Result(), WAIT_OBJECT_0);
    // Three sets went to three waiters, so no signal may be left over.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, ManualPulseWakesEveryCurrentWaiterAndLeavesItReset) {
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::unique_ptr<WaitingThread>> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(std::make_unique<WaitingThread>([&] { return WaitForSingleObject(e, INFINITE); }));
    WaitUntilBlocked(e, 3);
    EXPECT_TRUE(PulseEvent(e));
    // One pulse has to release all three before it returns, since the event is reset again
    // afterwards and a thread still waiting would stay blocked.
    EXPECT_EQ(platform::WaitingThreads(e), 0u);
    for (auto& t : threads) EXPECT_EQ(t->Result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, AutomaticPulseWakesOneWaiter) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    WaitingThread a([&] { return WaitForSingleObject(e, INFINITE); });
    WaitingThread b([&] { return WaitForSingleObject(e, INFINITE); });
    WaitUntilBlocked(e, 2);
    EXPECT_TRUE(PulseEvent(e));
    // Either thread may be the one released, so the results are collected only after the second
    // pulse has freed the other.
    EXPECT_EQ(platform::WaitingThreads(e), 1u);
    // The pulse leaves no signal behind, although one thread is still waiting.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(PulseEvent(e));
    EXPECT_EQ(a.Result(), WAIT_OBJECT_0);
    EXPECT_EQ(b.Result(), WAIT_OBJECT_0);
}

TEST(Events, PulseWithoutWaitersLeavesItReset) {
    // The event starts set, so the first pulse must clear it. The second pulse meets an event
    // already reset and must not be remembered for a later wait.
    for (BOOL manual : {FALSE, TRUE}) {
        Handle e(CreateEventW(nullptr, manual, TRUE, nullptr));
        EXPECT_TRUE(PulseEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << manual;
        EXPECT_TRUE(PulseEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << manual;
    }
}

TEST(Events, CallsOnHandlesOfAnotherKindFail) {
    Handle sem(CreateSemaphoreW(nullptr, 0, 1, nullptr));
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    // Four sorts of bad handle: an object of another kind, a closed handle, null and the invalid
    // value.
    for (HANDLE h : {HANDLE(sem), closed, HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
        // Cleared on each round so that the code checked below cannot be left over from the
        // previous handle.
        SetLastError(0);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_FALSE(PulseEvent(h));
    }
}

TEST(Events, ProducerAndConsumerHandOffEveryItem) {
    // The consumer takes one item per signal; the producer waits for the
    // acknowledgement before the next, so no signal may get lost.
    Handle ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // The two events also order the access to the plain variable item: the producer writes it
    // before setting ready and does not touch it again until taken arrives. The sum is read only
    // after the join.
    Handle taken(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    int item = 0;
    int64_t sum = 0;
    std::thread consumer([&] {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
            sum += item;
            SetEvent(taken);
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        item = i;
        SetEvent(ready);
        ASSERT_EQ(WaitForSingleObject(taken, INFINITE), WAIT_OBJECT_0);
    }
    consumer.join();
    // 1 + 2 + ... + 2000 = 2001000; an item skipped or taken twice would normally change the
    // total.
    EXPECT_EQ(sum, int64_t{2000} * 2001 / 2);
}

TEST(Semaphores, CountStaysWithinTheMaximum) {
    Handle s(CreateSemaphoreW(nullptr, 1, 2, nullptr));
    ASSERT_NE(s.h, nullptr);
    LONG previous = -1;
    // The count goes from 1 to its maximum of 2; previous receives the value before the release.
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    // A refused release leaves the caller's variable as it was.
    EXPECT_EQ(previous, -1);
    // Takes the count from 2 to 1. A release by 2 would then make 3, above the maximum, and is
    // refused as a whole rather than filled up to 2; so just one more wait succeeds.
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    // A release by more than there is room for adds nothing.
    EXPECT_FALSE(ReleaseSemaphore(s, 2, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    // From 0 there is room for both.
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
}

TEST(Semaphores, BadArgumentsAreRefused) {
    // In turn: a negative start, a start above the maximum, a maximum of zero and a negative
    // maximum.
    struct Case {
        LONG initial, maximum;
    } cases[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -1}};
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.initial << "/" << c.maximum;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    Handle s(CreateSemaphoreA(nullptr, 0, 5, nullptr));
    for (LONG n : {0, -1}) {
        EXPECT_FALSE(ReleaseSemaphore(s, n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The refused releases by 0 and -1 have left the count at 0.
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST(Semaphores, EveryReleaseIsTakenOnceUnderContention) {
    constexpr int kThreads = 4, kEach = 1000;
    // The maximum equals the total number of releases, 4 * 1000, so none is refused even if every
    // releasing thread finishes before a waiter runs.
    Handle s(CreateSemaphoreW(nullptr, 0, kThreads * kEach, nullptr));
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < kEach; ++k) ReleaseSemaphore(s, 1, nullptr);
        });
        threads.emplace_back([&] {
            // The waiters take as many as the others release. A lost release would leave one of
            // them blocked and the join below would not return.
            for (int k = 0; k < kEach; ++k)
                if (WaitForSingleObject(s, INFINITE) == WAIT_OBJECT_0) ++taken;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), kThreads * kEach);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST(Mutexes, OwnerHoldsItRecursively) {
    Handle m(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The second wait by the same thread succeeds at once instead of deadlocking, and has to be
    // matched by a second release.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Ownership belongs to a thread, so the probe needs one of its own. It joins before returning,
    // which makes r ready to read, and gives back a mutex it obtained so that the mutex is free
    // for the next check.
    auto tryFromOther = [&] {
        DWORD r = 0;
        std::thread([&] {
            r = WaitForSingleObject(m, 0);
            if (r == WAIT_OBJECT_0) ReleaseMutex(m);
        }).join();
        return r;
    };
    EXPECT_EQ(tryFromOther(), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(tryFromOther(), WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(tryFromOther(), WAIT_OBJECT_0);
    // Both waits have been undone, so this thread is no longer the owner.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutexes, OnlyTheOwnerReleases) {
    // TRUE makes the creating thread the owner without a wait.
    Handle m(CreateMutexW(nullptr, TRUE, nullptr));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        // The last error is kept per thread, so it is read in the thread whose release failed.
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    // A waiting thread gets it as soon as the owner lets go.
    WaitingThread t([&] {
        DWORD r = WaitForSingleObject(m, INFINITE);
        // Released here because the waiting thread is now the owner; the main thread no longer
        // could.
        ReleaseMutex(m);
        return r;
    });
    WaitUntilBlocked(m, 1);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(t.Result(), WAIT_OBJECT_0);
}

TEST(Mutexes, ExcludeEachOtherUnderContention) {
    Handle m(CreateMutexA(nullptr, FALSE, nullptr));
    int counter = 0;  // plain: the mutex alone orders the accesses
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
                ++counter;
                ASSERT_TRUE(ReleaseMutex(m));
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads * 2000 rounds; two increments overlapping could lose one and give less.
    EXPECT_EQ(counter, 8000);
}

TEST(Mutexes, NamedMutexIsSharedByName) {
    const char* name = "velaro-sync-test-shared";
    // Plain handles, since the test closes them at chosen points to see how long the name lives.
    HANDLE a = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateMutexW(nullptr, TRUE, L"velaro-sync-test-shared");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Two different handles to one mutex, not the same handle twice.
    EXPECT_NE(a, b);
    // The initial owner of an existing mutex is ignored: nobody holds it yet.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // Probed from another thread, because the owner itself would simply be let in again.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT); }).join();
    // Acquired through one handle and released through the other: ownership lies with the mutex,
    // not the handle.
    EXPECT_TRUE(ReleaseMutex(b));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(a));
    }).join();

    // The name belongs to the mutex while a handle is open.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, name), nullptr);
    // Events and mutexes share one set of names, so a name in use by a mutex cannot create an
    // event.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(a));
    // The second handle still keeps the mutex alive after the first is closed, so this opens the
    // existing one.
    HANDLE c = CreateMutexA(nullptr, FALSE, name);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_TRUE(CloseHandle(c));
    // Once every handle is closed the name is free again.
    Handle d(CreateMutexA(nullptr, FALSE, name));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(Mutexes, NamedEventsAndSemaphoresAreSharedToo) {
    Handle e1(CreateEventA(nullptr, TRUE, FALSE, "velaro-sync-test-event"));
    Handle e2(CreateEventW(nullptr, FALSE, FALSE, L"velaro-sync-test-event"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Set through the second handle and seen through the first. That handle asked for an automatic
    // event, but the request is ignored for an existing one, so both waits below succeed.
    EXPECT_TRUE(SetEvent(e2));
    EXPECT_EQ(WaitForSingleObject(e1, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e1, 0), WAIT_OBJECT_0);  // manual, as first created

    Handle s1(CreateSemaphoreW(nullptr, 1, 1, L"velaro-sync-test-\u00e9sem"));
    // The bytes C3 A9 are the UTF-8 form of U+00E9, so the narrow and the wide name are the same.
    Handle s2(CreateSemaphoreA(nullptr, 0, 1, "velaro-sync-test-\xc3\xa9sem"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The start count of 0 asked for by the second call is ignored: the wait takes the one unit
    // from the first creation, and the other handle then finds none.
    EXPECT_EQ(WaitForSingleObject(s2, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s1, 0), WAIT_TIMEOUT);
}
