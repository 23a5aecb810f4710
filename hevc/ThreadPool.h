// A fixed pool of threads that run submitted jobs: the decoder hands each
// CTB row to it and waits for the row's job by its argument.
#pragma once

#include "hevc/ThreadShim.h"

struct DecMemPool;

#include <cstdint>

struct ThreadJob {
    HevcThreadFn function;
    void* argument;
    int32_t result;
};

// A bounded list of jobs. Pending jobs leave first in, first out; free
// jobs last in, first out; done jobs by their argument.
struct JobQueue {
    ThreadJob** items;   // capacity + 1 entries, the unused ones null
    int32_t capacity;
    int32_t count;
    int32_t error;
    HevcMutex mutex;
    HevcCond notEmpty;
    HevcCond notFull;
};

typedef void (*ThreadInitFn)(void* argument);

struct ThreadPool {
    int32_t error;
    int32_t stop;          // under the pending queue's mutex
    int32_t count;         // threads started
    int32_t iThreadRecords;  // thread records constructed
    HevcThread* threads;
    ThreadInitFn init;     // run once by each thread before its first job
    void* initArgument;
    JobQueue freeJobs;
    JobQueue pending;
    JobQueue done;
    ThreadJob* jobs;       // one per thread
};

// count threads, each running init(initArgument) once; −1 on any failure
// (the threads started are joined then). The pool's records come from
// `memory` and stay there until that pool is freed; only what starting a
// thread takes itself is not (see ThreadCreate).
int32_t ThreadPoolCreate(ThreadPool** pool, int32_t count, ThreadInitFn init, void* initArgument,
                         DecMemPool* memory);
// Queues function(argument); waits while every job is in use.
int32_t ThreadPoolSubmit(ThreadPool* pool, HevcThreadFn function, void* argument);
// Waits until the job submitted with `argument` has run; its result.
int32_t ThreadPoolWaitJob(ThreadPool* pool, void* argument);
// Stops the threads (a job already queued still runs) and ends the pool's
// objects; its memory goes back with the instance's.
void ThreadPoolDestroy(ThreadPool* pool);

// Appends a job, waiting while the queue is full.
void QueuePush(JobQueue* queue, ThreadJob* job);
