#include "hevc/RowSync.h"

namespace {

// How long a row waits awake for the row above before it sleeps: about a
// tenth of a 1080p row's parse, so that a hand-over that is due comes
// without a wake-up and a long wait costs little.
constexpr int32_t kSpinMicros = 40;

}  // namespace

void ResetRowSync(WorkerSync* w, RowProgressEntry* table, int32_t row) {
    w->iProgress.store(-1, std::memory_order_release);
    w->bParseDone.store(0, std::memory_order_release);
    w->bStop.store(0, std::memory_order_release);
    w->iError.store(0, std::memory_order_release);
    table[row].store(0, std::memory_order_release);
}

void SignalRowProgress(WorkerSync* w, int32_t column) {
    MutexLock(&w->stMutexB);
    w->iProgress.store(column, std::memory_order_release);
    MutexUnlock(&w->stMutexB);
    CondBroadcast(&w->stCondB);
}

void PublishRowCompletion(WorkerSync* w, RowProgressEntry* table, int32_t row, int32_t n) {
    const int32_t done = n + ROW_COMPLETE + (w->bStop.load(std::memory_order_acquire) ? ROW_STOPPED : 0);
    MutexLock(&w->stMutexB);
    w->iProgress.store(done, std::memory_order_release);
    table[row].store(done, std::memory_order_release);
    MutexUnlock(&w->stMutexB);
    CondBroadcast(&w->stCondB);
    PublishParseDone(w);
}

void PublishParseDone(WorkerSync* w) {
    MutexLock(&w->stMutexA);
    w->bParseDone.store(1, std::memory_order_release);
    MutexUnlock(&w->stMutexA);
    CondBroadcast(&w->stCondA);
}

bool WaitRowAbove(WorkerSync* w, const RowProgressEntry* table, int32_t row) {
    // A row that stops publishes its completion too, so the wait ends on
    // the hand-over or the entry alone; whether the row stopped is read
    // from its entry, which no other row changes meanwhile (the sync is
    // the worker's and may serve its next row already).
    WorkerSync* a = w->pAbove;
    SpinUntil(
        [&] {
            return a->bParseDone.load(std::memory_order_acquire) ||
                   table[row - 1].load(std::memory_order_acquire) >= ROW_COMPLETE;
        },
        kSpinMicros);
    MutexLock(&a->stMutexA);
    while (!a->bParseDone.load(std::memory_order_acquire) &&
           table[row - 1].load(std::memory_order_acquire) < ROW_COMPLETE)
        CondWait(&a->stCondA, &a->stMutexA);
    a->bParseDone.store(0, std::memory_order_release);
    MutexUnlock(&a->stMutexA);
    return table[row - 1].load(std::memory_order_acquire) >= ROW_COMPLETE + ROW_STOPPED;
}

void WaitForAboveColumn(WorkerSync* w, const RowProgressEntry* table, int32_t row, int32_t column) {
    WorkerSync* a = w->pAbove;
    const auto ready = [&] {
        return a->iProgress.load(std::memory_order_acquire) >= column + 2 ||
               table[row - 1].load(std::memory_order_acquire) >= ROW_COMPLETE;
    };
    if (SpinUntil(ready, kSpinMicros)) return;
    MutexLock(&a->stMutexB);
    while (a->iProgress.load(std::memory_order_acquire) < column + 2 &&
           table[row - 1].load(std::memory_order_acquire) < ROW_COMPLETE)
        CondWait(&a->stCondB, &a->stMutexB);
    MutexUnlock(&a->stMutexB);
}
