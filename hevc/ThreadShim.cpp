#include "hevc/ThreadShim.h"

#include <system_error>

// The objects are set up by their constructors where the records are made
// (the pool and worker records are built with new); the init and destroy
// calls keep the call pattern of the users and have nothing left to do.
int32_t MutexInit(HevcMutex*) { return 0; }
int32_t MutexDestroy(HevcMutex*) { return 0; }

int32_t MutexLock(HevcMutex* mutex) {
    mutex->m.lock();
    return 0;
}

int32_t MutexUnlock(HevcMutex* mutex) {
    mutex->m.unlock();
    return 0;
}

int32_t CondInit(HevcCond*) { return 0; }
int32_t CondDestroy(HevcCond*) { return 0; }

int32_t CondWait(HevcCond* cond, HevcMutex* mutex) {
    // The caller's lock is taken over for the wait and handed back.
    std::unique_lock<std::mutex> lock(mutex->m, std::adopt_lock);
    cond->cv.wait(lock);
    lock.release();
    return 0;
}

int32_t CondBroadcast(HevcCond* cond) {
    cond->cv.notify_all();
    return 0;
}

int32_t CondSignal(HevcCond* cond) {
    cond->cv.notify_one();
    return 0;
}

int32_t ThreadCreate(HevcThread* thread, HevcThreadFn function, void* argument) {
    thread->function = function;
    thread->argument = argument;
    thread->result = 0;
    try {
        thread->thread = std::thread([thread] { thread->result = thread->function(thread->argument); });
    } catch (const std::system_error&) {
        return 1;
    }
    return 0;
}

int32_t ThreadJoin(HevcThread* thread) {
    if (!thread->thread.joinable()) return -1;
    try {
        thread->thread.join();
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}
