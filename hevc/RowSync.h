// Synchronisation of the CTB-row workers. Parsing is handed down row by
// row (parse-done, mutex and condition A); reconstruction and filtering of
// a CTU wait until the row above is two CTUs ahead (progress, mutex and
// condition B). Every value another thread reads without the writer's
// lock is atomic: a row publishes with release stores, readers load with
// acquire.
#pragma once

#include "hevc/ThreadShim.h"

#include <atomic>
#include <cstdint>

// A row's progress once it is complete: its CTU count plus this.
constexpr int32_t ROW_COMPLETE = 10000;
// Added as well when the row stopped: the row below learns of the stop
// from the row's own table entry, since by the time it looks, the worker
// of the row above may already have taken a new row (and stopped that).
constexpr int32_t ROW_STOPPED = 1 << 20;

struct WorkerSync {
    int32_t iCtbX;                      // the CTU being worked on
    int32_t iCtbY;
    WorkerSync* pAbove;                 // the worker of the row above
    std::atomic<int32_t> iProgress;     // −1 at job start, the column, then n + ROW_COMPLETE
    std::atomic<int32_t> bParseDone;    // set once per row, consumed by the row below
    HevcMutex stMutexA;
    HevcCond stCondA;
    std::atomic<int32_t> bStop;
    std::atomic<int32_t> iError;
    HevcMutex stMutexB;
    HevcCond stCondB;
};

// The RowProgressTable holds one entry per CTB row of the largest picture
// (rounded up to whole 64-sample units) plus one: 0, then n + ROW_COMPLETE
// once the row is complete, so that a row below still finds the row above
// complete after its worker has moved on to another row.
typedef std::atomic<int32_t> RowProgressEntry;

// A new row for the worker: progress −1, parse-done and stop cleared, its
// table entry 0.
void ResetRowSync(WorkerSync* w, RowProgressEntry* table, int32_t row);

// Column `column` of `row` is being worked on.
void SignalRowProgress(WorkerSync* w, int32_t column);

// The row of n CTUs is complete, or stopped (bStop set before): progress
// and the table entry become n + ROW_COMPLETE (+ ROW_STOPPED), and
// parse-done is set as well, so that no row below waits for either
// hand-over.
void PublishRowCompletion(WorkerSync* w, RowProgressEntry* table, int32_t row, int32_t n);

// The row's parsing is done: the row below may parse.
void PublishParseDone(WorkerSync* w);

// Before parsing a row that is not its region's first: waits for the row
// above to finish parsing (or to complete, or to stop) and consumes its
// parse-done flag. True when the row above has stopped (its table entry
// says so).
bool WaitRowAbove(WorkerSync* w, const RowProgressEntry* table, int32_t row);

// Before reconstructing column `column` of `row`: waits until the row
// above is two CTUs ahead or complete.
void WaitForAboveColumn(WorkerSync* w, const RowProgressEntry* table, int32_t row, int32_t column);
