// The scheduler of a wavefront's CTB rows. Rows are not bound to workers:
// a worker takes the top-most row whose next CTU may be decoded (the row
// above is two CTUs ahead of it, or complete), decodes that row's CTUs
// while they may be, and hands the row back when the row above holds it
// back, to take whichever row may go on then. It sleeps only while no row
// may. At most one worker holds a row; everything a row carries from one
// CTU to the next stays in the row's own slot (see WavefrontRows.h), so a
// row goes on wherever it is taken.
//
// A row's progress is its entry in the RowProgressTable: the CTUs it has
// done, then its CTU count plus ROW_COMPLETE. Only the row's holder
// publishes it, under the scheduler's mutex, with release stores; the rows
// below read it with acquire loads, with or without the mutex.
#pragma once

#include "hevc/RowSync.h"
#include "hevc/ThreadShim.h"

#include <atomic>
#include <cstdint>

struct DecMemPool;

struct RowScheduler {
    HevcMutex stMutex;
    HevcCond stCond;                 // sleeping workers wait here
    RowProgressEntry* pProgress;     // the instance's table
    uint8_t* pbHeld;                 // per row: a worker holds it (under the mutex)
    int32_t iCapacity;               // rows of the largest picture
    // Under the mutex.
    int32_t iRows;
    int32_t iColumns;
    int32_t iFirstOpen;              // every row above it is complete
    int32_t iComplete;               // rows complete
    int32_t iSleepers;               // workers waiting on stCond
    std::atomic<int32_t> bFailed;    // a row failed: the job ends
    // Counts every publication, so that a worker with nothing to take can
    // watch for news awake for a while before it sleeps.
    std::atomic<uint32_t> uiNews;
};

// How a held row is handed back.
enum RowOutcome : int32_t {
    ROW_HELD_BACK,                   // its next CTU must wait for the row above
    ROW_DONE,                        // its last CTU is done, and the row is sound
    ROW_FAILED,                      // the picture cannot be decoded this way
};

// At create: the scheduler and its held flags for `capacity` rows, from the
// pool; null when it refuses. The table must have `capacity` entries.
RowScheduler* CreateRowScheduler(DecMemPool* pool, RowProgressEntry* table, int32_t capacity);
// Ends it (its memory is the pool's); null is fine.
void EndRowScheduler(RowScheduler* s);

// A picture of rows x columns CTUs, no row begun. The workers are idle.
void ResetRowScheduler(RowScheduler* s, int32_t rows, int32_t columns);

// The worker hands back the row it held (`released`, −1 for none) as
// `outcome` says and takes the next row: the top-most whose next CTU may
// be decoded, waiting while there is none. −1 once every row is complete
// or one has failed.
int32_t TakeNextRow(RowScheduler* s, int32_t released, RowOutcome outcome);

// The CTUs of the held row done so far: its next column.
int32_t RowColumnsDone(const RowScheduler* s, int32_t row);

// Whether column `column` of the held row may be decoded now: the row
// above is two CTUs ahead or complete, and no row has failed.
bool ColumnReady(const RowScheduler* s, int32_t row, int32_t column);

// The held row has done `done` CTUs, fewer than its count (the last one
// is published by handing the row back as done).
void PublishColumns(RowScheduler* s, int32_t row, int32_t done);
