#include "hevc/RowWorkers.h"

#include "hevc/ThreadPool.h"

#include <new>

namespace {

// The pool's threads need no set-up of their own.
void noWorkerInit(void*) {}

void freeWorker(RowWorker* w) {
    if (!w) return;
    MutexDestroy(&w->stSync.stMutexA);
    CondDestroy(&w->stSync.stCondA);
    MutexDestroy(&w->stSync.stMutexB);
    CondDestroy(&w->stSync.stCondB);
    delete w->pDec;
    delete[] w->pCtuRecords;
    delete[] w->pColumnSlices;
    delete w;
}

}  // namespace

int32_t RowProgressEntriesFor(const DecObj* dec) { return dec->iMaxHeight / 16 + 1; }

int32_t WorkerColumnsFor(const DecObj* dec) { return dec->iMaxWidth / 16; }

int32_t InitRowThreading(DecObj* dec) {
    dec->iWorkerCount = ROW_WORKERS;
    dec->iRowProgressEntries = RowProgressEntriesFor(dec);
    dec->pRowProgress = new (std::nothrow) RowProgressEntry[size_t(dec->iRowProgressEntries)];
    if (!dec->pRowProgress) return -1;
    for (int32_t i = 0; i < dec->iRowProgressEntries; ++i) dec->pRowProgress[i].store(0, std::memory_order_relaxed);
    return 0;
}

int32_t StartRowWorkers(DecObj* dec) {
    if (ThreadPoolCreate(&dec->pThreadPool, dec->iWorkerCount, noWorkerInit, dec) != 0) {
        dec->pThreadPool = nullptr;
        return -1;
    }
    return CreateWorkerContexts(dec);
}

int32_t CreateWorkerContexts(DecObj* dec) {
    const int32_t columns = WorkerColumnsFor(dec);
    for (int32_t i = 0; i < dec->iWorkerCount; ++i) {
        RowWorker* w = new (std::nothrow) RowWorker();
        if (!w) return -1;
        dec->apWorkers[i] = w;
        w->iColumns = columns;
        w->pDec = new (std::nothrow) DecObj();
        w->pCtuRecords = new (std::nothrow) CtuRecord[size_t(columns)]();
        w->pColumnSlices = new (std::nothrow) ColumnSlice[size_t(columns)]();
        if (!w->pDec || !w->pCtuRecords || !w->pColumnSlices) return -1;
        WorkerSync* s = &w->stSync;
        if (MutexInit(&s->stMutexA) || CondInit(&s->stCondA) || MutexInit(&s->stMutexB) || CondInit(&s->stCondB))
            return -1;
        s->iProgress.store(-1, std::memory_order_relaxed);
        s->bParseDone.store(0, std::memory_order_relaxed);
        s->bStop.store(0, std::memory_order_relaxed);
        s->iError.store(0, std::memory_order_relaxed);
        *w->pDec = *dec;
        w->pDec->pSync = s;
        w->pDec->iWorkerIndex = i;
        w->pDec->pColumnSlices = w->pColumnSlices;
    }
    return 0;
}

void StopRowWorkers(DecObj* dec) {
    delete[] dec->pRowProgress;
    dec->pRowProgress = nullptr;
    dec->iRowProgressEntries = 0;
    if (dec->pThreadPool) ThreadPoolDestroy(dec->pThreadPool);
    dec->pThreadPool = nullptr;
    for (RowWorker*& w : dec->apWorkers) {
        freeWorker(w);
        w = nullptr;
    }
    dec->iWorkerCount = 0;
}
