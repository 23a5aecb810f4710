// The OS layer's event, semaphore and mutex objects and the wait on several.
#include "common/os/ossync.h"

#include "common/os/osthread.h"
#include "platform/win/windows.h"
#include "tests/support/waithelp.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A semaphore object standing for "no semaphore" (handle -1).
class NoSemaphore : public CSyncSemaphore {
public:
    NoSemaphore() : CSyncSemaphore(0, 1) {
        // The base constructor made a real semaphore; its handle is closed before being
        // overwritten, or it would leak.
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
};

}  // namespace

TEST(CSyncEvent, AutomaticAndManualReset) {
    CSyncEvent automatic(false), manual(true);
    for (CSyncEvent* e : {&automatic, &manual}) EXPECT_EQ(e->Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(automatic.Set());
    EXPECT_TRUE(manual.Set());
    // A successful wait uses up the automatic event's signal, so the next one times out; the
    // manual event stays signalled until Reset.
    EXPECT_EQ(automatic.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(automatic.Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(manual.Reset());
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
}

TEST(CSyncEvent, TimedWaitAndWakeUpFromAnotherThread) {
    CSyncEvent e(false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(40), 0x102u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    uint32_t result = 0;
    std::thread waiter([&] { result = e.Wait(INFINITE); });
    // If Set ran before the wait began, the event would just stay signalled and the test would
    // pass without waking a blocked thread.
    testsupport::WaitUntilBlocked(e.Handle(), 1);
    EXPECT_TRUE(e.Set());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(CSyncSemaphore, CountsUpToTheMaximum) {
    CSyncSemaphore s(0, 2);
    EXPECT_FALSE(s.Wait(0));
    EXPECT_TRUE(s.Release());
    int32_t previous = -1;
    // The previous count is 1, from the Release above, and the count is now 2, the maximum. The
    // next Release fails and adds nothing, so exactly two waits succeed below.
    EXPECT_TRUE(s.ReleaseCount(1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(s.Release());
    EXPECT_EQ(GetErrorCode(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(s.Wait(0));
    EXPECT_TRUE(s.Wait(10));
    EXPECT_FALSE(s.Wait(10));
}

TEST(CSyncSemaphore, WithoutASemaphore) {
    // Handle -1: nothing is asked of the system, so the last error stays.
    NoSemaphore none;
    // An arbitrary marker: any system call that failed in the three calls below would replace it.
    SetLastError(1234);
    EXPECT_FALSE(none.Wait(0));
    EXPECT_FALSE(none.Release());
    EXPECT_FALSE(none.ReleaseCount(1, nullptr));
    EXPECT_EQ(GetLastError(), 1234u);

    // A failed creation leaves handle 0, which the system refuses.
    CSyncSemaphore failed(5, 1);
    // Creation is refused because the start count 5 exceeds the maximum 1.
    EXPECT_EQ(failed.Handle(), nullptr);
    EXPECT_FALSE(failed.Wait(0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(failed.Release());
}

TEST(CSyncMutex, OwnershipAndNames) {
    CSyncMutex a("os-layer-test-mutex"), b("os-layer-test-mutex"), other(nullptr);
    EXPECT_EQ(a.Lock(), WAIT_OBJECT_0);
    // The owner may lock again, but each Lock needs its own Unlock. The two at the end go through
    // b and a, which share one mutex, and a third fails.
    EXPECT_EQ(a.Lock(), WAIT_OBJECT_0);
    std::thread([&] {
        // Polls with a zero timeout, since the main thread holds the mutex while it joins this
        // one; a blocking wait would deadlock.
        EXPECT_EQ(WaitForSingleObject(b.Handle(), 0), WAIT_TIMEOUT);  // same mutex by name
        EXPECT_FALSE(a.Unlock());
        EXPECT_EQ(other.Lock(), WAIT_OBJECT_0);  // an unnamed one is separate
        EXPECT_TRUE(other.Unlock());
    }).join();
    EXPECT_TRUE(b.Unlock());
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(a.Unlock());
    EXPECT_EQ(GetErrorCode(), ERROR_NOT_OWNER);
}

TEST(WaitForSyncObjects, AnyAndAllOverMixedObjects) {
    CSyncEvent event(false);
    CSyncSemaphore semaphore(0, 3);
    CSyncMutex mutex(nullptr);
    CSyncObject* objects[] = {&event, &semaphore, &mutex};

    ASSERT_EQ(mutex.Lock(), WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_EQ(WaitForSyncObjects(3, objects, false, 0), WAIT_TIMEOUT);
        semaphore.Release();
        // The result carries the index in the array, 1 for the semaphore. This wait also takes its
        // count back to 0, hence the second Release below.
        EXPECT_EQ(WaitForSyncObjects(3, objects, false, 0), WAIT_OBJECT_0 + 1);
        event.Set();
        semaphore.Release();
        // A wait for all that times out takes nothing, so the event and the semaphore are still
        // signalled for the main thread's wait.
        EXPECT_EQ(WaitForSyncObjects(3, objects, true, 0), WAIT_TIMEOUT);  // the mutex is held
    }).join();
    // This thread owns the mutex, so the wait for all takes all three.
    EXPECT_EQ(WaitForSyncObjects(3, objects, true, 0), WAIT_OBJECT_0);
    // The wait for all reset the automatic event, took the semaphore's one count and locked the
    // mutex a second time, so two Unlocks succeed and the third fails.
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());
}

TEST(WaitForSyncObjects, CountsOutsideTheLimit) {
    CSyncEvent event(true);
    event.Set();
    // One entry more than the limit of 64, so that a count of 65 still describes a fully filled
    // array.
    CSyncObject* objects[65];
    for (auto& o : objects) o = &event;
    EXPECT_EQ(WaitForSyncObjects(64, objects, false, 0), WAIT_OBJECT_0);
    for (int32_t count : {65, 0, -1, INT32_MIN}) {
        // Cleared each round so that the error code of the previous count cannot satisfy the
        // check.
        SetErrorCode(0);
        EXPECT_EQ(WaitForSyncObjects(count, objects, false, 0), WAIT_FAILED) << count;
        EXPECT_EQ(GetErrorCode(), ERROR_INVALID_PARAMETER) << count;
    }
}
