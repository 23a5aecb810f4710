// Threads with handles, critical sections, interlocked operations, sleeping
// and the tick counts of the Win32 stand-in.
#include "platform/win/testhooks.h"
#include "tests/support/waithelp.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using testsupport::Handle;
using testsupport::WaitUntilBlocked;

namespace {

// Carries the orders to runJob and its findings back. The thread works on the caller's object
// through a plain pointer, so the Job must stay alive until the routine has finished with it. The
// handles are borrowed: runJob closes neither.
struct Job {
    HANDLE go = nullptr;       // the routine waits for this first
    DWORD exitCode = 0;
    DWORD seenId = 0;          // the id the thread sees for itself
    HANDLE finished = nullptr;  // set last, when not null
};

DWORD runJob(LPVOID p) {
    auto* job = static_cast<Job*>(p);
    job->seenId = GetCurrentThreadId();
    if (job->go) WaitForSingleObject(job->go, INFINITE);
    // Copied out before finished is signalled, because from then on the test may return and take
    // the Job with it.
    DWORD code = job->exitCode;
    if (job->finished) SetEvent(job->finished);
    return code;
}

// The kernel's id of the calling thread, from /proc.
DWORD kernelThreadId() {
    // The link reads like 1234/task/1240, process first and thread last, so the text after the
    // last slash, here 1240, is the thread's id.
    std::string self = std::filesystem::read_symlink("/proc/thread-self").string();
    return static_cast<DWORD>(std::stoul(self.substr(self.rfind('/') + 1)));
}

}  // namespace

TEST(Threads, HandleIsSignalledWhenTheThreadEndsAndKeepsItsExitCode) {
    // Manual reset, so once set it stays set and the thread gets through even if it reaches its
    // wait late.
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Job job;
    job.go = go;
    job.exitCode = 42;
    DWORD id = 0;
    Handle t(CreateThread(nullptr, 0, runJob, &job, 0, &id));
    ASSERT_NE(t.h, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The thread cannot end before go is set, so this wait has to run out, however slow the
    // machine is.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    WaitUntilBlocked(go, 1);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(job.seenId, id);
    EXPECT_NE(id, GetCurrentThreadId());
}

TEST(Threads, IdIsTheKernelThreadId) {
    EXPECT_EQ(GetCurrentThreadId(), kernelThreadId());
    DWORD inside = 0, kernel = 0;
    // A std::thread on purpose: the id must also hold for threads that CreateThread did not start.
    // The join makes both values readable here without a lock.
    std::thread([&] {
        inside = GetCurrentThreadId();
        kernel = kernelThreadId();
    }).join();
    EXPECT_EQ(inside, kernel);
    EXPECT_NE(inside, 0u);
}

TEST(Threads, ThreadRunsOnAfterItsHandleIsClosed) {
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Job job;
    job.go = go;
    job.exitCode = 7;
    // With the thread's handle closed there is nothing left to wait on, so this event tells the
    // test when the routine is done with job.
    job.finished = finished;
    HANDLE t = CreateThread(nullptr, 0, runJob, &job, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(CloseHandle(t));
    // The thread is still held back by go here, so it is the closed handle that gets refused, not
    // a thread that has ended.
    EXPECT_FALSE(GetExitCodeThread(t, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
}

TEST(Threads, WaitForAllOfManyThreads) {
    constexpr int kThreads = 16;
    // Sized once, before the threads start: each thread keeps a pointer to its element, and a
    // vector that grew later would move them.
    std::vector<Job> jobs(kThreads);
    std::vector<HANDLE> handles;
    for (int i = 0; i < kThreads; ++i) {
        jobs[i].exitCode = 100 + i;
        handles.push_back(CreateThread(nullptr, 0, runJob, &jobs[i], 0, nullptr));
        ASSERT_NE(handles.back(), nullptr);
    }
    // A wait for all reports WAIT_OBJECT_0 whichever thread ended last. The codes 100 to 115 below
    // then show that each handle kept its own thread's result.
    EXPECT_EQ(WaitForMultipleObjects(kThreads, handles.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < kThreads; ++i) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(handles[i], &code));
        EXPECT_EQ(code, DWORD(100 + i));
        EXPECT_TRUE(CloseHandle(handles[i]));
    }
}

TEST(Threads, RefusedRequests) {
    Job job;
    // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, runJob, &job, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &job, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD code = 0;
    // The handle is valid but belongs to an event, and that is refused with the same error as a
    // closed one.
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CriticalSections, ReentrantAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner may enter again; the section is now entered twice and needs two leaves.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    bool otherGotIt = true;
    // The attempt has to come from another thread, since the owner's own would succeed. The flag
    // starts as true so that only a refused attempt can turn it false.
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs) != FALSE; }).join();
    EXPECT_FALSE(otherGotIt);
    LeaveCriticalSection(&cs);
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs) != FALSE; }).join();
    EXPECT_FALSE(otherGotIt);  // still entered once
    LeaveCriticalSection(&cs);

    int counter = 0;  // plain: the section alone orders the accesses
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 5000; ++k) {
                EnterCriticalSection(&cs);
                // Entered twice in each round, so an inner leave that let go of the section too
                // early would let increments collide and bring the count below 4 * 5000 = 20000.
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 20000);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ResultsAndAtomicity) {
    volatile LONG v = 1;
    // Increment and decrement return the new value, exchange and exchange-add the old one. v goes
    // 1, 0, 1, 5, 8 while the calls return 0, 1, 1, 5.
    EXPECT_EQ(InterlockedDecrement(&v), 0);
    EXPECT_EQ(InterlockedIncrement(&v), 1);
    EXPECT_EQ(InterlockedExchange(&v, 5), 1);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 5);
    EXPECT_EQ(v, 8);
    v = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&v), LONG(0x80000000u));  // wraps as on Windows

    volatile LONG shared = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                // Each round adds 1 + 2 - 1 = 2, so four threads of 10000 rounds end at 80000; a
                // lost update would show as another total.
                InterlockedIncrement(&shared);
                InterlockedExchangeAdd(&shared, 2);
                InterlockedDecrement(&shared);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared, 4 * 10000 * 2);
}

TEST(Ticks, CountsAgreeAndAdvance) {
    // The 32-bit count is read between two 64-bit ones, so it must lie in the span they enclose.
    ULONGLONG before = GetTickCount64();
    DWORD tick = GetTickCount();
    ULONGLONG after = GetTickCount64();
    // Compared as unsigned distances from before, because the 32-bit count wraps after about 49.7
    // days: with before at 0xFFFFFFFE and tick at 1 the distance is still 3.
    EXPECT_LE(DWORD(tick - DWORD(before)), DWORD(after - before));
    LARGE_INTEGER freq, q1, q2;
    EXPECT_TRUE(QueryPerformanceFrequency(&freq));
    EXPECT_GT(freq.QuadPart, 0);
    EXPECT_TRUE(QueryPerformanceCounter(&q1));
    Sleep(0);  // only yields
    Sleep(20);
    EXPECT_TRUE(QueryPerformanceCounter(&q2));
    EXPECT_GE(GetTickCount64() - after, 19u);  // whole milliseconds, cut down
    // A fiftieth of the frequency is 20 ms in counter steps, the length of the sleep.
    EXPECT_GE(q2.QuadPart - q1.QuadPart, freq.QuadPart / 50);
}

// An injected counter answers both calls until it is taken away again.
TEST(Ticks, InjectedPerformanceCounter) {
    int64_t now = 5000;
    // The function reads now by reference, so a later assignment moves the counter without another
    // call. The second argument is the frequency to report.
    platform::testhooks::SetPerformanceCounter([&now] { return now; }, 1000);
    LARGE_INTEGER freq, q;
    EXPECT_TRUE(QueryPerformanceFrequency(&freq));
    EXPECT_EQ(freq.QuadPart, 1000);
    EXPECT_TRUE(QueryPerformanceCounter(&q));
    EXPECT_EQ(q.QuadPart, 5000);
    now = 5042;
    EXPECT_TRUE(QueryPerformanceCounter(&q));
    EXPECT_EQ(q.QuadPart, 5042);
    // Must come before now goes out of scope, as the injected function refers to it.
    platform::testhooks::SetPerformanceCounter(nullptr, 0);
    EXPECT_TRUE(QueryPerformanceFrequency(&freq));
    // The counter's own unit is the nanosecond, hence 1,000,000,000 steps a second.
    EXPECT_EQ(freq.QuadPart, 1000000000);
}
