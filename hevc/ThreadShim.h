// The operating-system layer of the row threads: mutexes, condition
// variables and threads, over the standard library. Every function returns
// 0 on success. Linux always has native condition variables, so nothing
// is emulated and nothing has to be looked up at run time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

struct HevcMutex {
    std::mutex m;
};

struct HevcCond {
    std::condition_variable cv;
};

typedef int32_t (*HevcThreadFn)(void* argument);

struct HevcThread {
    std::thread thread;
    HevcThreadFn function;
    void* argument;
    int32_t result;
};

int32_t MutexInit(HevcMutex* mutex);
int32_t MutexDestroy(HevcMutex* mutex);
int32_t MutexLock(HevcMutex* mutex);
int32_t MutexUnlock(HevcMutex* mutex);

int32_t CondInit(HevcCond* cond);
int32_t CondDestroy(HevcCond* cond);
// The caller holds `mutex`; it is released while waiting and held again
// on return. Wake-ups may be spurious: callers wait in a loop.
int32_t CondWait(HevcCond* cond, HevcMutex* mutex);
int32_t CondBroadcast(HevcCond* cond);
// Wakes one waiter, if any.
int32_t CondSignal(HevcCond* cond);

// Spins for at most `micros` microseconds until ready() holds; whether it
// does. Hand-overs between the row threads come every fraction of a
// millisecond, and a waiter that is still running takes them at once,
// where one asleep on a condition variable first has to be scheduled
// again.
template <class Ready>
bool SpinUntil(Ready ready, int32_t micros);

// Runs function(argument) on a new thread; its result is kept in the
// record. 1 when no thread could be started. The record itself lives
// wherever the caller keeps it; starting the thread takes what IH265D.h
// names (the runtime's start record, the stack), outside the instance.
int32_t ThreadCreate(HevcThread* thread, HevcThreadFn function, void* argument);
// −1 when the thread cannot be joined (never started, or already joined).
int32_t ThreadJoin(HevcThread* thread);

// Tells the core this is a wait loop (it yields the core's other hardware
// thread and saves power); nothing where no such hint exists.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

template <class Ready>
bool SpinUntil(Ready ready, int32_t micros) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (ready()) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= end) return ready();
    }
}
