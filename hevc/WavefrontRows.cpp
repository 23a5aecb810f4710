#include "hevc/WavefrontRows.h"

#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/RowDecode.h"
#include "hevc/RowScheduler.h"
#include "hevc/RowWorkers.h"
#include "hevc/ThreadPool.h"

namespace {

// Escape bytes dropped before escaped payload offset e (the offsets are
// in order).
int64_t droppedBefore(const EscapeRecord* r, int64_t e) {
    int64_t n = 0;
    while (n < r->iCount && r->piOffsets[n] < e) ++n;
    return n;
}

// The escaped payload offset of unescaped payload byte u: u plus the
// bytes dropped before it (the j-th dropped byte stood before unescaped
// byte offset − j).
int64_t escapedOffset(const EscapeRecord* r, int64_t u) {
    int64_t n = 0;
    while (n < r->iCount && r->piOffsets[n] - n <= u) ++n;
    return u + n;
}

}  // namespace

bool FindRowSubstreams(DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const SliceHeader* sh = &dec->stSlice;
    const EscapeRecord* escapes = &dec->stEscapes;
    const int32_t rows = sps->PicHeightInCtbsY;
    if (!pps->entropy_coding_sync_enabled_flag || pps->tiles_enabled_flag || sps->PicWidthInCtbsY < 2) return false;
    if (rows < 2 || rows > dec->iRowProgressEntries || sh->num_entry_point_offsets != rows - 1) return false;
    if (escapes->iCount > escapes->iCapacity) return false;
    const BitReader* header = &dec->stReader;
    // The slice data begins behind the header's alignment bits; the entry
    // points count from there in the payload as it came, escapes included.
    const int64_t dataStart = (header->llBitPos + 1 + 7) >> 3;
    const int64_t length = header->iLength;
    BitReader offsets = *header;
    offsets.llBitPos = sh->llEntryPointBitPos;
    int64_t escaped = escapedOffset(escapes, dataStart);
    int64_t previous = dataStart;
    dec->ppRowSubstreams[0] = header->pData + dataStart;
    for (int32_t k = 1; k < rows; ++k) {
        escaped += int64_t{ReadBits(&offsets, sh->offset_len)} + 1;
        const int64_t start = escaped - droppedBefore(escapes, escaped);
        if (start <= previous || start >= length) return false;
        dec->ppRowSubstreams[k] = header->pData + start;
        previous = start;
    }
    return true;
}

namespace {

// A wavefront's first pass says nothing: a picture it fails is decoded
// again with its rows parsed in order, which reports what is wrong.
void quietLog(uint32_t, int32_t, const char*, ...) {}

// Decodes CTUs of `row`, which the worker holds, from where the row
// stands, while the row above lets it.
RowOutcome runRow(DecObj* w, int32_t row) {
    RowScheduler* s = w->pRowScheduler;
    WavefrontRow* own = &w->pWavefrontRows[row];
    const int32_t width = w->pActiveSps->PicWidthInCtbsY;
    const int32_t height = w->pActiveSps->PicHeightInCtbsY;
    w->pCabac = &own->stCabac;
    w->pWppContexts = own->aucKeptContexts;
    w->iRowFirstCtb = row * width;
    w->iRowEndCtb = w->iRowFirstCtb + width;
    for (int32_t i = RowColumnsDone(s, row); i < width; ++i) {
        if (!ColumnReady(s, row, i)) return ROW_HELD_BACK;
        // Row 0 begins the slice segment; the others their substreams,
        // with the contexts the row above kept behind its second CTU,
        // which it has finished now.
        if (i == 0 && row > 0)
            StartWppRow(w, w->ppRowSubstreams[row], w->pWavefrontRows[row - 1].aucKeptContexts);
        else
            StartCtu(w, w->iRowFirstCtb + i);
        if (!ParseSingleSliceCtu(w, i)) return ROW_FAILED;
        CompleteRowCtu(w, &w->pRowCtus[i], row);
        if (i + 1 < width) PublishColumns(s, row, i + 1);
    }
    // The substream must end where the next one begins, as it does when
    // one thread finds the next by decoding this one.
    if (row + 1 < height && CabacConsumedEnd(w->pCabac) != w->ppRowSubstreams[row + 1]) return ROW_FAILED;
    return ROW_DONE;
}

// A worker's job: rows as the scheduler hands them out, until every row
// is complete or one has failed.
int32_t wavefrontJob(void* worker) {
    DecObj* w = static_cast<DecObj*>(worker);
    int32_t row = -1;
    RowOutcome outcome = ROW_HELD_BACK;
    while ((row = TakeNextRow(w->pRowScheduler, row, outcome)) >= 0) {
        outcome = runRow(w, row);
        if (outcome == ROW_FAILED) w->bWorkerError = 1;
    }
    return 0;
}

}  // namespace

int32_t DispatchWavefront(DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const int32_t count = dec->iWorkerCount;
    const int32_t width = sps->PicWidthInCtbsY, height = sps->PicHeightInCtbsY;
    dec->bMainError = 0;
    ResetRowScheduler(dec->pRowScheduler, height, width);
    for (int32_t r = 0; r < height; ++r) dec->pWavefrontRows[r].stCabac = *dec->pCabac;
    // Every worker is idle.
    for (int32_t k = 0; k < count; ++k) {
        RowWorker* worker = dec->apWorkers[k];
        DecObj* wd = worker->pDec;
        RefreshWorker(dec, wd);
        wd->LogFxn = quietLog;
        *worker->pCuCounts = PictureStats{};
        wd->pCuCounts = worker->pCuCounts;
        wd->pRowCtus = worker->pCtuRecords;
        wd->iLastNalIndex = -1;
        wd->bWorkerError = 0;
    }
    int32_t rc = 0, submitted = 0;
    for (; submitted < count; ++submitted)
        if (ThreadPoolSubmit(dec->pThreadPool, wavefrontJob, dec->apWorkers[submitted]->pDec) != 0) {
            rc = -1;
            break;
        }
    for (int32_t k = 0; k < submitted; ++k) {
        DecObj* wd = dec->apWorkers[k]->pDec;
        if (ThreadPoolWaitJob(dec->pThreadPool, wd) != 0) rc = -1;
        if (wd->bWorkerError) dec->bMainError = 1;
    }
    if (rc != 0 || dec->bMainError) return rc;
    for (int32_t k = 0; k < count; ++k)
        for (int32_t i = 0; i < int32_t(sizeof(PictureStats::auiCount) / sizeof(uint32_t)); ++i)
            dec->pCurPic->pStats->auiCount[i] += dec->apWorkers[k]->pCuCounts->auiCount[i];
    *dec->pCabac = dec->pWavefrontRows[height - 1].stCabac;
    return 0;
}
