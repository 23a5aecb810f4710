/*
 * Runs submitted jobs on a fixed number of worker threads. A job record travels from freeJobs to
 * pending, where a worker takes it, then to done with its result, and back to freeJobs once
 * ThreadPoolWaitJob collects it. There are as many records as threads, so a submitter blocks while
 * all are in use, and each job must be waited for or its record stays out of circulation. Each
 * queue has its own mutex and conditions, and no function holds two queue locks together.
 */
#include "hevc/ThreadPool.h"

#include "hevc/MemPool.h"

#include <new>

namespace {

// count objects of type T, constructed in a zeroed block of the memory
// pool; null when the pool refuses.
template <class T>
T* makeArray(DecMemPool* memory, int32_t count) {
    void* block = PoolAlloc(memory, sizeof(T) * static_cast<uint64_t>(count), alignof(T) > 16 ? alignof(T) : 16);
    if (!block) return nullptr;
    T* items = static_cast<T*>(block);
    for (int32_t i = 0; i < count; ++i) new (&items[i]) T();
    return items;
}

bool queueInit(JobQueue* q, int32_t capacity, DecMemPool* memory) {
    q->items = makeArray<ThreadJob*>(memory, capacity + 1);
    q->capacity = capacity;
    q->count = 0;
    q->error = 0;
    return q->items != nullptr;
}

// Removes entry i, moving the later ones down. The caller holds the lock.
ThreadJob* removeAt(JobQueue* q, int32_t i) {
    ThreadJob* job = q->items[i];
    for (int32_t k = i; k < q->count - 1; ++k) q->items[k] = q->items[k + 1];
    q->items[--q->count] = nullptr;
    return job;
}

// A worker leaves only when stop is set and pending is empty, so jobs queued before the stop still
// run. The job itself runs with no lock held.
int32_t poolWorker(void* argument) {
    ThreadPool* pool = static_cast<ThreadPool*>(argument);
    if (pool->init) pool->init(pool->initArgument);
    JobQueue* pending = &pool->pending;
    for (;;) {
        MutexLock(&pending->mutex);
        while (pending->count == 0 && !pool->stop) CondWait(&pending->notEmpty, &pending->mutex);
        if (pending->count == 0) {
            MutexUnlock(&pending->mutex);
            return 0;
        }
        ThreadJob* job = removeAt(pending, 0);
        MutexUnlock(&pending->mutex);
        CondBroadcast(&pending->notFull);
        job->result = job->function(job->argument);
        QueuePush(&pool->done, job);
    }
}

}  // namespace

void QueuePush(JobQueue* queue, ThreadJob* job) {
    MutexLock(&queue->mutex);
    while (queue->count == queue->capacity) CondWait(&queue->notFull, &queue->mutex);
    queue->items[queue->count++] = job;
    MutexUnlock(&queue->mutex);
    CondBroadcast(&queue->notEmpty);
}

int32_t ThreadPoolCreate(ThreadPool** out, int32_t count, ThreadInitFn init, void* initArgument,
                         DecMemPool* memory) {
    *out = nullptr;
    if (count <= 0) return -1;
    ThreadPool* pool = makeArray<ThreadPool>(memory, 1);
    if (!pool) return -1;
    pool->count = 0;
    pool->init = init;
    pool->initArgument = initArgument;
    pool->threads = makeArray<HevcThread>(memory, count);
    pool->jobs = makeArray<ThreadJob>(memory, count);
    pool->iThreadRecords = pool->threads ? count : 0;
    // The single & evaluates all three calls, so each queue gets its fields set even when an
    // earlier one failed.
    const bool queues = queueInit(&pool->freeJobs, count, memory) & queueInit(&pool->pending, count, memory) &
                        queueInit(&pool->done, count, memory);
    if (!pool->threads || !pool->jobs || !queues) {
        ThreadPoolDestroy(pool);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) QueuePush(&pool->freeJobs, &pool->jobs[i]);
    for (int32_t i = 0; i < count; ++i) {
        if (ThreadCreate(&pool->threads[i], poolWorker, pool) != 0) {
            ThreadPoolDestroy(pool);
            return -1;
        }
        // Counted only after a successful start, so that ThreadPoolDestroy joins just the threads
        // that are running.
        pool->count = i + 1;
    }
    *out = pool;
    return 0;
}

int32_t ThreadPoolSubmit(ThreadPool* pool, HevcThreadFn function, void* argument) {
    JobQueue* free = &pool->freeJobs;
    MutexLock(&free->mutex);
    while (free->count == 0) CondWait(&free->notEmpty, &free->mutex);
    ThreadJob* job = removeAt(free, free->count - 1);
    MutexUnlock(&free->mutex);
    CondBroadcast(&free->notFull);
    job->function = function;
    job->argument = argument;
    job->result = 0;
    QueuePush(&pool->pending, job);
    return 0;
}

// Jobs are found by their argument pointer, so outstanding jobs need distinct arguments to be told
// apart. Waiting for one that was never submitted blocks for good.
int32_t ThreadPoolWaitJob(ThreadPool* pool, void* argument) {
    JobQueue* done = &pool->done;
    MutexLock(&done->mutex);
    ThreadJob* job = nullptr;
    while (!job) {
        for (int32_t i = 0; i < done->count && !job; ++i)
            if (done->items[i]->argument == argument) job = removeAt(done, i);
        if (!job) CondWait(&done->notEmpty, &done->mutex);
    }
    MutexUnlock(&done->mutex);
    CondBroadcast(&done->notFull);
    const int32_t result = job->result;
    // The result was copied first because another thread may reuse the record as soon as it is
    // back in freeJobs.
    QueuePush(&pool->freeJobs, job);
    return result;
}

void ThreadPoolDestroy(ThreadPool* pool) {
    if (!pool) return;
    JobQueue* pending = &pool->pending;
    if (pending->items) {
        MutexLock(&pending->mutex);
        // Set under the lock so that a worker cannot miss it between testing stop and going to
        // sleep.
        pool->stop = 1;
        MutexUnlock(&pending->mutex);
        CondBroadcast(&pending->notEmpty);
    }
    // The workers must be gone before the mutexes and conditions they use are destroyed.
    for (int32_t i = 0; i < pool->count; ++i) ThreadJoin(&pool->threads[i]);
    for (JobQueue* q : {&pool->freeJobs, &pool->pending, &pool->done}) {
        MutexDestroy(&q->mutex);
        CondDestroy(&q->notEmpty);
        CondDestroy(&q->notFull);
    }
    for (int32_t i = 0; i < pool->iThreadRecords; ++i) pool->threads[i].~HevcThread();
    pool->~ThreadPool();
}
