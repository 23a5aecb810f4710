#include "hevc/RowWorkers.h"

#include "hevc/CtuBuffers.h"
#include "hevc/MemPool.h"
#include "hevc/RowScheduler.h"
#include "hevc/ThreadPool.h"
#include "hevc/WavefrontRows.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace {

// The pool's threads need no set-up of their own.
void noWorkerInit(void*) {}

// A zeroed block of the instance's memory pool for count records of T,
// which are plain data that zero bytes make (their constructors would
// only clear them again).
template <class T>
T* poolArray(DecObj* dec, int32_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "plain records only");
    return static_cast<T*>(PoolAlloc(&dec->stPool, sizeof(T) * static_cast<uint64_t>(count), 16));
}

// The worker's records stay in the pool until the instance's memory goes;
// its mutexes and condition variables end here.
void endWorker(RowWorker* w) {
    if (!w) return;
    MutexDestroy(&w->stSync.stMutexA);
    CondDestroy(&w->stSync.stCondA);
    MutexDestroy(&w->stSync.stMutexB);
    CondDestroy(&w->stSync.stCondB);
    w->~RowWorker();
}

}  // namespace

int32_t RowProgressEntriesFor(const DecObj* dec) { return dec->iMaxHeight / 16 + 1; }

int32_t WorkerColumnsFor(const DecObj* dec) { return dec->iMaxWidth / 16; }

int32_t InitRowThreading(DecObj* dec) {
    dec->iWorkerCount = ROW_WORKERS;
    dec->iRowProgressEntries = RowProgressEntriesFor(dec);
    void* table = PoolAlloc(&dec->stPool, sizeof(RowProgressEntry) * uint64_t(dec->iRowProgressEntries), 64);
    if (!table) return -1;
    dec->pRowProgress = static_cast<RowProgressEntry*>(table);
    for (int32_t i = 0; i < dec->iRowProgressEntries; ++i) new (&dec->pRowProgress[i]) RowProgressEntry(0);
    dec->ppRowSubstreams = poolArray<const uint8_t*>(dec, dec->iRowProgressEntries);
    dec->stEscapes.piOffsets = poolArray<int32_t>(dec, ESCAPES_NOTED);
    dec->stEscapes.iCapacity = ESCAPES_NOTED;
    dec->stEscapes.iCount = 0;
    dec->pRowScheduler = CreateRowScheduler(&dec->stPool, dec->pRowProgress, dec->iRowProgressEntries);
    dec->pWavefrontRows = static_cast<WavefrontRow*>(
        PoolAlloc(&dec->stPool, sizeof(WavefrontRow) * uint64_t(dec->iRowProgressEntries), alignof(WavefrontRow)));
    return dec->ppRowSubstreams && dec->stEscapes.piOffsets && dec->pRowScheduler && dec->pWavefrontRows ? 0 : -1;
}

int32_t StartRowWorkers(DecObj* dec) {
    if (ThreadPoolCreate(&dec->pThreadPool, dec->iWorkerCount, noWorkerInit, dec, &dec->stPool) != 0) {
        dec->pThreadPool = nullptr;
        return -1;
    }
    return CreateWorkerContexts(dec);
}

int32_t CreateWorkerContexts(DecObj* dec) {
    const int32_t columns = WorkerColumnsFor(dec);
    for (int32_t i = 0; i < dec->iWorkerCount; ++i) {
        void* block = PoolAlloc(&dec->stPool, sizeof(RowWorker), alignof(RowWorker) > 16 ? alignof(RowWorker) : 16);
        if (!block) return -1;
        RowWorker* w = new (block) RowWorker();
        dec->apWorkers[i] = w;
        w->iColumns = columns;
        w->pDec = poolArray<DecObj>(dec, 1);
        w->pCtuRecords = poolArray<CtuRecord>(dec, columns);
        w->pColumnSlices = poolArray<ColumnSlice>(dec, columns);
        w->pCuCounts = poolArray<PictureStats>(dec, 1);
        if (!w->pDec || !w->pCtuRecords || !w->pColumnSlices || !w->pCuCounts) return -1;
        WorkerSync* s = &w->stSync;
        if (MutexInit(&s->stMutexA) || CondInit(&s->stCondA) || MutexInit(&s->stMutexB) || CondInit(&s->stCondB))
            return -1;
        s->iProgress.store(-1, std::memory_order_relaxed);
        s->bParseDone.store(0, std::memory_order_relaxed);
        s->bStop.store(0, std::memory_order_relaxed);
        s->iError.store(0, std::memory_order_relaxed);
        // Only the worker's own part is copied now (the list buffer, the
        // test hook): the picture-level part comes with the refresh before
        // the worker's first row, and copying it here would touch pages of
        // every worker at every create, decoding or not.
        std::memcpy(reinterpret_cast<uint8_t*>(w->pDec) + WORKER_REFRESH_BYTES,
                    reinterpret_cast<const uint8_t*>(dec) + WORKER_REFRESH_BYTES,
                    sizeof(DecObj) - WORKER_REFRESH_BYTES);
        AllocCtuScratch(&dec->stPool, w->pDec);
        if (!w->pDec->pCtuRecord || !w->pDec->paPredBlock) return -1;
        w->pDec->pSync = s;
        w->pDec->pColumnSlices = w->pColumnSlices;
    }
    return 0;
}

void StopRowWorkers(DecObj* dec) {
    for (int32_t i = 0; dec->pRowProgress && i < dec->iRowProgressEntries; ++i) dec->pRowProgress[i].~RowProgressEntry();
    dec->pRowProgress = nullptr;
    dec->iRowProgressEntries = 0;
    if (dec->pThreadPool) ThreadPoolDestroy(dec->pThreadPool);
    dec->pThreadPool = nullptr;
    EndRowScheduler(dec->pRowScheduler);
    dec->pRowScheduler = nullptr;
    for (RowWorker*& w : dec->apWorkers) {
        endWorker(w);
        w = nullptr;
    }
    dec->iWorkerCount = 0;
}
