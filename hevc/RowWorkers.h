// Set-up and shut-down of a threaded instance's row workers: the pool of
// ROW_WORKERS threads, the RowProgressTable and one context per worker (a
// copy of the instance record, one row of CtuRecords, and per CTB column a
// copy of the slice header and picture geometry in force there, since a
// row can hold several slice segments). Everything is taken here, at
// create, from the instance's memory pool (the caller's MallocFxn) and
// goes back with the instance's memory; decoding only hands rows out.
#pragma once

#include "hevc/DecObj.h"
#include "hevc/RowSync.h"

#include <cstddef>
#include <cstdint>

struct ThreadPool;

// The slice segment in force at one CTB column of a worker's row: what
// its header parse left in the instance record, which reconstruction and
// the in-loop filters of that CTU read back.
struct ColumnSlice {
    uint32_t uiSerial;               // DecObj::uiSliceSerial of the parse; 0: none yet
    int32_t iSliceAddrRs;
    int32_t bIndependentHeaderDone;
    SliceHeader stSlice;
    PicGeometry stGeometry;
    RefPicList astRefList[2];
};

struct RowWorker {
    DecObj* pDec;                    // the worker's copy of the instance
    CtuRecord* pCtuRecords;          // one per CTB column of the largest picture
    ColumnSlice* pColumnSlices;      // per CTB column
    PictureStats* pCuCounts;         // a wavefront row's coding-unit counts
    int32_t iColumns;
    WorkerSync stSync;
};

// What a refresh copies from the instance into a worker's copy: the
// picture-level state (sets, tables, maps, the shared CABAC state, the
// kernels, the list), nothing of the worker's own part behind it.
constexpr size_t WORKER_REFRESH_BYTES = offsetof(DecObj, pCtuRecord);

// CTB rows and columns of the largest picture with the smallest CTB (16).
// From the maxima rounded up to 64 samples: a picture may be that large.
int32_t RowProgressEntriesFor(const DecObj* dec);
int32_t WorkerColumnsFor(const DecObj* dec);

// Emulation-prevention bytes noted per slice unit: more in one picture's
// slice leave its rows to be parsed one after the other.
constexpr int32_t ESCAPES_NOTED = 1024;

// The worker count, the zeroed RowProgressTable, the wavefront's substream
// table, escape record, row scheduler and rows; −1 on failure.
int32_t InitRowThreading(DecObj* dec);
// The pool's threads, then the worker contexts; −1 on failure (the caller
// then calls StopRowWorkers).
int32_t StartRowWorkers(DecObj* dec);
int32_t CreateWorkerContexts(DecObj* dec);
// Joins the threads and ends every object the two above made (their
// memory is the instance's pool's); safe after a partial start and when
// called twice.
void StopRowWorkers(DecObj* dec);
