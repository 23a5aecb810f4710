#include "hevc/RowScheduler.h"

#include "hevc/MemPool.h"

#include <chrono>
#include <new>

namespace {

// How long a worker with no row to take stays awake for news before it
// sleeps: about a 1080p CTU's decoding, so that the hand-over that is due
// comes without a wake-up, and a long wait costs little.
constexpr int32_t kSpinMicros = 40;

bool complete(int32_t progress) { return progress >= ROW_COMPLETE; }

// Whether CTU `column` of `row` may be decoded: the row above is two CTUs
// ahead (or complete).
bool aboveLets(const RowScheduler* s, int32_t row, int32_t column) {
    return row == 0 || s->pProgress[row - 1].load(std::memory_order_acquire) >= column + 2;
}

// The top-most row nobody holds whose next CTU may be decoded, or −1.
// Under the mutex. No row below a row that has not begun has begun.
int32_t readyRow(RowScheduler* s) {
    for (int32_t r = s->iFirstOpen; r < s->iRows; ++r) {
        const int32_t done = s->pProgress[r].load(std::memory_order_relaxed);
        if (complete(done)) {
            if (r == s->iFirstOpen) ++s->iFirstOpen;
            continue;
        }
        if (!s->pbHeld[r] && aboveLets(s, r, done)) return r;
        if (done == 0) break;
    }
    return -1;
}

bool over(const RowScheduler* s) { return s->bFailed.load(std::memory_order_relaxed) || s->iComplete == s->iRows; }

// News under the mutex: one sleeper is woken when there is a row to take.
void announce(RowScheduler* s) {
    s->uiNews.fetch_add(1, std::memory_order_release);
    if (s->iSleepers > 0 && readyRow(s) >= 0) CondSignal(&s->stCond);
}

}  // namespace

RowScheduler* CreateRowScheduler(DecMemPool* pool, RowProgressEntry* table, int32_t capacity) {
    void* block = PoolAlloc(pool, sizeof(RowScheduler), alignof(RowScheduler) > 16 ? alignof(RowScheduler) : 16);
    uint8_t* held = static_cast<uint8_t*>(PoolAlloc(pool, uint64_t(capacity), 16));
    if (!block || !held) return nullptr;
    RowScheduler* s = new (block) RowScheduler();
    if (MutexInit(&s->stMutex) || CondInit(&s->stCond)) {
        EndRowScheduler(s);
        return nullptr;
    }
    s->pProgress = table;
    s->pbHeld = held;
    s->iCapacity = capacity;
    return s;
}

void EndRowScheduler(RowScheduler* s) {
    if (!s) return;
    MutexDestroy(&s->stMutex);
    CondDestroy(&s->stCond);
    s->~RowScheduler();
}

void ResetRowScheduler(RowScheduler* s, int32_t rows, int32_t columns) {
    for (int32_t r = 0; r < rows; ++r) {
        s->pProgress[r].store(0, std::memory_order_release);
        s->pbHeld[r] = 0;
    }
    s->iRows = rows;
    s->iColumns = columns;
    s->iFirstOpen = 0;
    s->iComplete = 0;
    s->iSleepers = 0;
    s->bFailed.store(0, std::memory_order_release);
}

int32_t TakeNextRow(RowScheduler* s, int32_t released, RowOutcome outcome) {
    MutexLock(&s->stMutex);
    if (released >= 0) {
        s->pbHeld[released] = 0;
        if (outcome == ROW_DONE) {
            s->pProgress[released].store(s->iColumns + ROW_COMPLETE, std::memory_order_release);
            ++s->iComplete;
        } else if (outcome == ROW_FAILED) {
            s->bFailed.store(1, std::memory_order_release);
        }
        // The end wakes every worker; a completion can let the row below go.
        if (over(s)) {
            s->uiNews.fetch_add(1, std::memory_order_release);
            CondBroadcast(&s->stCond);
        } else {
            announce(s);
        }
    }
    const auto awakeUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
    int32_t row = -1;
    while (!over(s)) {
        row = readyRow(s);
        if (row >= 0) {
            s->pbHeld[row] = 1;
            // Another row may be ready as well, for a sleeper.
            if (s->iSleepers > 0 && readyRow(s) >= 0) CondSignal(&s->stCond);
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < awakeUntil) {
            // News comes under the mutex: watch it without.
            const uint32_t seen = s->uiNews.load(std::memory_order_relaxed);
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(awakeUntil - now).count();
            MutexUnlock(&s->stMutex);
            SpinUntil([&] { return s->uiNews.load(std::memory_order_acquire) != seen; }, int32_t(left) + 1);
            MutexLock(&s->stMutex);
            continue;
        }
        ++s->iSleepers;
        CondWait(&s->stCond, &s->stMutex);
        --s->iSleepers;
    }
    MutexUnlock(&s->stMutex);
    return row;
}

int32_t RowColumnsDone(const RowScheduler* s, int32_t row) { return s->pProgress[row].load(std::memory_order_relaxed); }

bool ColumnReady(const RowScheduler* s, int32_t row, int32_t column) {
    return !s->bFailed.load(std::memory_order_relaxed) && aboveLets(s, row, column);
}

void PublishColumns(RowScheduler* s, int32_t row, int32_t done) {
    MutexLock(&s->stMutex);
    s->pProgress[row].store(done, std::memory_order_release);
    announce(s);
    MutexUnlock(&s->stMutex);
}
