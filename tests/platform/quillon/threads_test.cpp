/*
 * Checks the thread functions of the Quillon library: periodic threads, run-once threads with a
 * handle, and run-once threads without one. Test procedures run on those threads and report
 * through a Shared object on the test's stack, which the test waits on or inspects. Where a handle
 * is destroyed from outside, the test relies on the procedure having finished when the destroy
 * call returns, and reads the results after that.
 */
#include "platform/quillon/Quillon.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a test procedure shares with the test.
struct Shared {
    // Guards calls, running, finished and exited; changed is signalled when one of them changes in
    // a way a waiter needs. The atomic members are used without it.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    // Atomic because a procedure may start before the create call has returned and the test has
    // stored the handle; such procedures spin until it is set.
    std::atomic<QUILLON_THREAD> handle{nullptr};
    bool running = true;
    // Marks the end of a procedure in some tests and serves as the open gate in gatedProc.
    bool finished = false;
    bool exited = false;

    void waitCalls(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        // Compares with >= because a periodic thread may pass n before the waiter wakes.
        changed.wait(lock, [&] { return calls >= n; });
    }
    int callCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void countCall() {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        changed.notify_all();
    }
};

// Slower than its period: the next call must still wait for this one.
void slowProc(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    // fetch_add returns the earlier value, so anything but 0 means another call is still inside.
    if (s->active.fetch_add(1) != 0) s->overlapped = true;
    std::this_thread::sleep_for(15ms);
    s->active.fetch_sub(1);
    s->countCall();
}

// A 15 ms procedure on a 2 ms period is overdue each time it ends, which would expose overlapping
// calls. The count taken after the destroy must hold for 60 ms, time enough for several more
// calls.
TEST(QuillonThreads, PeriodicCallsNeverOverlapAndStopForGood) {
    Shared s;
    QUILLON_THREAD t = QUILLON_CreateThread(slowProc, &s, 2, false, "StoreManager\\ReadWriteControl", 34,
                                            "Read Write Control Thread");
    ASSERT_NE(t, nullptr);
    s.waitCalls(5);
    QUILLON_DestroyThread(t, "StoreManager\\ReadWriteControl", 44);
    int after = s.callCount();
    EXPECT_EQ(s.active.load(), 0);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(s.callCount(), after);
    EXPECT_FALSE(s.overlapped.load());
}

// Counts at the start and sets finished only 50 ms later, so a test released by waitCalls(1)
// destroys the thread while this call is still running.
void lingeringProc(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    s->countCall();
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->finished = true;
}

TEST(QuillonThreads, DestroyWaitsForTheRunningCall) {
    Shared s;
    QUILLON_THREAD t = QUILLON_CreateThread(lingeringProc, &s, 1, false, "T", 1, "Linger");
    ASSERT_NE(t, nullptr);
    s.waitCalls(1);
    QUILLON_DestroyThread(t, "T", 2);
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.calls, 1);
}

// The period is in milliseconds, so this is one hour. A count of 0 also shows that the first call
// comes after a period, not at creation.
TEST(QuillonThreads, LongPeriodStopsAtOnce) {
    Shared s;
    // The first call would come after an hour; destroying must not wait it out.
    QUILLON_THREAD t = QUILLON_CreateThread(slowProc, &s, 3600 * 1000, false, "T", 1, "Stopwatch Thread");
    ASSERT_NE(t, nullptr);
    QUILLON_DestroyThread(t, "T", 2);
    EXPECT_EQ(s.callCount(), 0);
}

void selfDestroyingProc(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    QUILLON_THREAD self;
    while (!(self = s->handle.load())) std::this_thread::yield();
    int n;
    {
        // The lock is held for the count alone, so the destroy call below runs without it.
        std::lock_guard<std::mutex> lock(s->mutex);
        n = ++s->calls;
    }
    if (n == 3) {
        // The running call is the caller here, so destroy cannot wait for it to end. It must
        // return, let this call finish, and allow no fourth call.
        QUILLON_DestroyThread(self, "T", 3);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->finished = true;
        s->changed.notify_all();
    }
}

TEST(QuillonThreads, DestroyFromInsideTheProcedure) {
    Shared s;
    QUILLON_THREAD t = QUILLON_CreateThread(selfDestroyingProc, &s, 1, false, "T", 1, "Self");
    ASSERT_NE(t, nullptr);
    s.handle = t;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait(lock, [&] { return s.finished; });
    }
    // Thirty periods of 1 ms, so a thread that had not stopped would show a higher count.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(s.callCount(), 3);
}

// Holds each call until the test opens the gate (which closes behind it).
void gatedProc(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    if (s->active.fetch_add(1) != 0) s->overlapped = true;
    std::unique_lock<std::mutex> lock(s->mutex);
    ++s->calls;
    s->changed.notify_all();
    s->changed.wait(lock, [&] { return s->finished; });
    s->finished = false;
    s->active.fetch_sub(1);
}

// The opening is kept in the flag, so it is not lost if the call has yet to reach its wait.
void openGate(Shared* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->finished = true;
    s->changed.notify_all();
}

// The first wake starts call 1, which stops at the gate. Two more wakes arrive during it, and
// opening the gate must lead to call 2 and no further one, so the count stays at 2 after the
// second opening.
TEST(QuillonThreads, WakeBringsTheNextCallForward) {
    Shared s;
    // Without the wakes no call would come for an hour.
    QUILLON_THREAD t = QUILLON_CreateThread(gatedProc, &s, 3600 * 1000, false, "T", 1, "Woken");
    ASSERT_NE(t, nullptr);
    QUILLON_WakeThread(t);
    s.waitCalls(1);
    // Wakes during a call are kept for right after it, and count as one.
    QUILLON_WakeThread(t);
    QUILLON_WakeThread(t);
    openGate(&s);
    s.waitCalls(2);
    openGate(&s);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(s.callCount(), 2);
    QUILLON_DestroyThread(t, "T", 2);
    EXPECT_FALSE(s.overlapped.load());
    QUILLON_WakeThread(nullptr);
}

void runOnceSelfDestroy(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    QUILLON_THREAD self;
    while (!(self = s->handle.load())) std::this_thread::yield();
    // The procedure goes on after destroying its own thread, and the count that follows proves it.
    // The handle is used up here, so the test does not destroy it again.
    QUILLON_DestroyThread(self, "T", 4);
    s->countCall();
}

TEST(QuillonThreads, RunOnceThreadMayDestroyItself) {
    Shared s;
    QUILLON_THREAD t = QUILLON_CreateRunOneThread(runOnceSelfDestroy, &s, false, "T", 1, "SelfOnce");
    ASSERT_NE(t, nullptr);
    s.handle = t;
    s.waitCalls(1);
}

// A run-once procedure as the store writes them: it loops until its owner
// clears the flag and wakes it.
void loopingProc(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    std::unique_lock<std::mutex> lock(s->mutex);
    while (s->running) {
        ++s->calls;
        s->changed.notify_all();
        // A wait without a condition is enough, because the loop tests running again under the
        // lock after any wake.
        s->changed.wait(lock);
    }
    s->exited = true;
}

TEST(QuillonThreads, RunOnceLoopEndsOnItsFlag) {
    Shared s;
    QUILLON_THREAD t = QUILLON_CreateRunOneThread(loopingProc, &s, false, "StoreManager\\RecordStateProc", 46,
                                                  "Record State Thread");
    ASSERT_NE(t, nullptr);
    s.waitCalls(1);
    {
        // Changing the flag under the lock keeps the wake from falling between the procedure's
        // check and its wait, where it would be lost.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.running = false;
    }
    s.changed.notify_all();
    // Comes after the flag and the wake, since the procedure ends by its flag and exited must be
    // true when this returns.
    QUILLON_DestroyThread(t, "StoreManager\\RecordStateProc", 59);
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_TRUE(s.exited);
}

std::string currentThreadName() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Carries the shared counters and the string that receives the name, which is written under the
// shared mutex.
struct NameProbe {
    Shared* shared;
    std::string* seen;
};

void recordName(void* arg) {
    auto* p = static_cast<NameProbe*>(arg);
    std::string name = currentThreadName();
    std::lock_guard<std::mutex> lock(p->shared->mutex);
    *p->seen = name;
    ++p->shared->calls;
    p->shared->changed.notify_all();
}

// The procedure of QUILLON_RunOneThread owns its argument.
void recordNameAndFree(void* arg) {
    // The probe is freed after its last use, on the thread that ran it; the test keeps no pointer
    // to it.
    recordName(arg);
    delete static_cast<NameProbe*>(arg);
}

// Linux keeps 15 bytes of a thread name. Five three-byte characters fill that exactly, while "ab"
// and four of them make 14, and a fifth would reach 17, so it is left out whole.
TEST(QuillonThreads, NamesAreCutOnACharacterBoundary) {
    struct Case {
        const char* name;
        const char* seen;
    } cases[] = {
        {"Read Write Control Thread", "Read Write Cont"},
        {"##RecMakeBlock", "##RecMakeBlock"},
        {"PicAsyncWriter1", "PicAsyncWriter1"},
        {"添加存储位置处理线程", "添加存储位"},
        {"ab添加存储位置", "ab添加存储"},
    };
    for (const auto& c : cases) {
        Shared s;
        std::string once, periodic, detached;
        NameProbe onceProbe{&s, &once};
        NameProbe periodicProbe{&s, &periodic};
        QUILLON_THREAD a = QUILLON_CreateRunOneThread(recordName, &onceProbe, false, "T", 1, c.name);
        QUILLON_THREAD b = QUILLON_CreateThread(recordName, &periodicProbe, 1, false, "T", 2, c.name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        s.waitCalls(2);
        // Both threads are ended before their strings are compared without the lock, as the
        // periodic one rewrites its string at each call.
        QUILLON_DestroyThread(b, "T", 3);
        QUILLON_DestroyThread(a, "T", 4);
        ASSERT_TRUE(QUILLON_RunOneThread(recordNameAndFree, new NameProbe{&s, &detached}, "StoreManager\\CorvaneManager",
                                         "CCorvaneManager::AddStoragePathNonblocking", 414, c.name));
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            // There is no handle to destroy for this thread, so the filled string is the sign that
            // it has run.
            s.changed.wait(lock, [&] { return !detached.empty(); });
        }
        EXPECT_EQ(once, c.seen) << c.name;
        EXPECT_EQ(periodic, c.seen) << c.name;
        EXPECT_EQ(detached, c.seen) << c.name;
    }
}

TEST(QuillonThreads, BadArgumentsFailCleanly) {
    // Anything the failing calls put out goes to /dev/null; the last line resets the target, which
    // the whole process shares.
    ASSERT_TRUE(QUILLON_SetOutputFile("/dev/null"));
    EXPECT_EQ(QUILLON_CreateThread(nullptr, nullptr, 8, false, "T", 1, "x"), nullptr);
    EXPECT_EQ(QUILLON_CreateRunOneThread(nullptr, nullptr, false, "T", 2, "x"), nullptr);
    EXPECT_FALSE(QUILLON_RunOneThread(nullptr, nullptr, "T", "f", 3, "x"));
    QUILLON_DestroyThread(nullptr, "T", 4);
    // Unnamed threads work as well.
    Shared s;
    // The source and the thread name may both be null, here and when destroying.
    QUILLON_THREAD t = QUILLON_CreateThread(slowProc, &s, 1, false, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    s.waitCalls(1);
    QUILLON_DestroyThread(t, nullptr, 0);
    ASSERT_TRUE(QUILLON_SetOutputFile(nullptr));
}

}  // namespace
