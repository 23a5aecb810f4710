// Waits on several objects at once: which object a wait-any reports, that a
// wait-all takes all or nothing, and the failures.
#include "tests/support/waithelp.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using testsupport::Handle;
using testsupport::WaitingThread;
using testsupport::WaitUntilBlocked;

namespace {

// An automatic event, a semaphore and a mutex, in that order.
class MixedObjects : public ::testing::Test {
protected:
    Handle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Handle semaphore{CreateSemaphoreW(nullptr, 0, 4, nullptr)};
    Handle mutex{CreateMutexA(nullptr, FALSE, nullptr)};
    HANDLE all[3] = {event, semaphore, mutex};

    // Holds the mutex on another thread until the returned object goes.
    std::shared_ptr<void> holdMutexElsewhere() {
        auto release = std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        auto held = std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        HANDLE m = mutex, r = *release, h = *held;
        auto* t = new std::thread([m, r, h] {
            WaitForSingleObject(m, INFINITE);
            SetEvent(h);
            WaitForSingleObject(r, INFINITE);
            ReleaseMutex(m);
        });
        WaitForSingleObject(h, INFINITE);
        return std::shared_ptr<void>(t, [t, release, held](void*) {
            SetEvent(*release);
            t->join();
            delete t;
        });
    }
};

}  // namespace

TEST_F(MixedObjects, WaitAnyReportsTheFirstSignalledObject) {
    auto held = holdMutexElsewhere();
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
    ReleaseSemaphore(semaphore, 2, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    // Lower index first; only that object is taken.
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 0);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
    held.reset();
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_TRUE(ReleaseMutex(mutex));  // the wait made this thread the owner
}

TEST_F(MixedObjects, WaitAnyBlocksUntilOneIsSignalled) {
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    WaitingThread t([&] { return WaitForMultipleObjects(3, all, FALSE, INFINITE); });
    WaitUntilBlocked(semaphore, 1);
    ReleaseSemaphore(semaphore, 1, nullptr);
    EXPECT_EQ(t.Result(), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(MixedObjects, WaitAllTakesNothingUntilItCanTakeEverything) {
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 30), WAIT_TIMEOUT);
    // The event was not taken by the failed waits.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    auto held = holdMutexElsewhere();
    SetEvent(event);
    ReleaseSemaphore(semaphore, 1, nullptr);
    WaitingThread t([&] {
        DWORD r = WaitForMultipleObjects(3, all, TRUE, INFINITE);
        if (r == WAIT_OBJECT_0 && !ReleaseMutex(mutex)) return DWORD{0xBAD};
        return r;
    });
    WaitUntilBlocked(mutex, 1);
    // While it waits for the mutex, the others stay free for anyone.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    SetEvent(event);
    EXPECT_EQ(platform::WaitingThreads(event), 1u);
    held.reset();
    EXPECT_EQ(t.Result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST(Waits, WaitAllsThatRunOutUnderContentionTakeNothing) {
    // Two threads want the event and a semaphore count together, a third the
    // event alone, all with short time-outs. Only the pairs take counts, so
    // every count released is either taken by a pair or still there: a
    // wait-all that ran out after taking part of its objects would lose one.
    constexpr int kRounds = 600;
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle semaphore(CreateSemaphoreW(nullptr, 0, kRounds, nullptr));
    HANDLE pair[] = {semaphore, event};
    std::atomic<int> pairs{0};
    std::atomic<bool> stop{false};
    auto pairTaker = [&] {
        while (!stop.load())
            if (WaitForMultipleObjects(2, pair, TRUE, 2) == WAIT_OBJECT_0) ++pairs;
    };
    std::thread a(pairTaker), b(pairTaker);
    std::thread c([&] {
        while (!stop.load()) WaitForSingleObject(event, 1);
    });
    for (int i = 0; i < kRounds; ++i) {
        SetEvent(event);
        if (i % 2 == 0) ReleaseSemaphore(semaphore, 1, nullptr);
        Sleep(0);
    }
    while (pairs.load() == 0) {  // make sure the pairs got their chance
        SetEvent(event);
        Sleep(1);
    }
    stop = true;
    a.join();
    b.join();
    c.join();
    LONG left = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &left));
    EXPECT_EQ(pairs.load() + left, kRounds / 2);
}

TEST(Waits, ExactlyTheLimitOfObjects) {
    std::vector<std::unique_ptr<Handle>> events;
    std::vector<HANDLE> handles;
    for (DWORD i = 0; i <= MAXIMUM_WAIT_OBJECTS; ++i) {
        events.push_back(std::make_unique<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
        handles.push_back(*events.back());
    }
    SetEvent(handles[MAXIMUM_WAIT_OBJECTS - 1]);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, 0),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, handles.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (HANDLE h : handles) SetEvent(h);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), TRUE, 0), WAIT_OBJECT_0);
}

TEST(Waits, Failures) {
    Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    Handle file(CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
    int local = 0;
    struct Case {
        const char* what;
        std::vector<HANDLE> handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        {"no handles", {}, FALSE, ERROR_INVALID_PARAMETER},
        {"null", {nullptr}, FALSE, ERROR_INVALID_HANDLE},
        {"-1", {event, INVALID_HANDLE_VALUE}, FALSE, ERROR_INVALID_HANDLE},
        {"closed", {event, closed}, TRUE, ERROR_INVALID_HANDLE},
        {"not a handle", {&local}, FALSE, ERROR_INVALID_HANDLE},
        {"a file", {file}, FALSE, ERROR_INVALID_HANDLE},
        {"one object twice in a wait-all", {event, event}, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(), c.waitAll, 0),
                  WAIT_FAILED)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Twice in a wait-any is fine: the first index answers.
    HANDLE twice[] = {event, event};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Waits, AnObjectOutlivesItsHandleWhileAThreadWaitsOnIt) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Handle go(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    WaitingThread t([&] {
        HANDLE both[] = {go, event};
        return WaitForMultipleObjects(2, both, FALSE, INFINITE);
    });
    WaitUntilBlocked(go, 1);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(SetEvent(go));
    EXPECT_EQ(t.Result(), WAIT_OBJECT_0);
}
