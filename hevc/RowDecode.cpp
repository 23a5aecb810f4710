#include "hevc/RowDecode.h"

#include "hevc/DecObj.h"
#include "hevc/Dispatch.h"
#include "hevc/InterPred.h"
#include "hevc/LoopFilter.h"
#include "hevc/Log.h"
#include "hevc/Reconstruct.h"
#include "hevc/RowWorkers.h"
#include "hevc/ThreadPool.h"
#include "hevc/WavefrontRows.h"

#include <cstddef>
#include <cstring>

namespace {

void setErrorFlags(DecObj* dec) { dec->aiErrorFlag[0] = dec->aiErrorFlag[1] = 1; }

// The VCL units listed behind the current one that belong to its picture.
int32_t laterSlicesOfPicture(const DecObj* dec) {
    const NalList* list = &dec->stNalList;
    int32_t n = 0;
    for (int32_t i = list->iIndex + 1; i < list->iCount && !list->aucFirstSlice[i]; ++i)
        n += IsDecodedVcl(list->aucType[i]) ? 1 : 0;
    return n;
}

void padPlane(uint8_t* plane, int32_t stride, int32_t width, int32_t rowBegin, int32_t rowEnd, int32_t margin) {
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
        uint8_t* row = plane + int64_t{y} * stride;
        std::memset(row - margin, row[0], static_cast<size_t>(margin));
        std::memset(row + width, row[width - 1], static_cast<size_t>(margin));
    }
}

// The slice state of a worker's record kept for a CTB column, and loaded
// back. A column that already holds the same parse is left as it is, so a
// slice spanning rows costs no copy per CTU.
void saveColumnSlice(const DecObj* w, ColumnSlice* c) {
    if (c->uiSerial == w->uiSliceSerial) return;
    c->uiSerial = w->uiSliceSerial;
    c->iSliceAddrRs = w->iSliceAddrRs;
    c->bIndependentHeaderDone = w->bIndependentHeaderDone;
    c->stSlice = w->stSlice;
    c->stGeometry = w->stGeometry;
    c->astRefList[0] = w->astRefList[0];
    c->astRefList[1] = w->astRefList[1];
}

void loadColumnSlice(DecObj* w, const ColumnSlice* c) {
    if (w->uiSliceSerial == c->uiSerial) return;
    w->uiSliceSerial = c->uiSerial;
    w->iSliceAddrRs = c->iSliceAddrRs;
    w->bIndependentHeaderDone = c->bIndependentHeaderDone;
    w->stSlice = c->stSlice;
    w->stGeometry = c->stGeometry;
    w->astRefList[0] = c->astRefList[0];
    w->astRefList[1] = c->astRefList[1];
}

// The segment that begins at the CTU of tile-scan address ts (raster rs):
// the listed units behind the previous CTU's one are taken in order, SEI
// decoded on the way, up to the next slice segment,
// whose header is parsed into the worker's record (a dependent segment
// goes on from the previous CTU's slice, which the record holds). 0 with
// the unit's index in *nal, or an error code.
int32_t startNextSegment(DecObj* w, int32_t prevNal, int32_t ts, int32_t rs, int32_t* nal) {
    const NalList* list = &w->stNalList;
    const PpsRecord* pps = w->pActivePps;
    for (int32_t i = prevNal + 1; i < list->iCount && !list->aucFirstSlice[i]; ++i) {
        w->iLastNalIndex = i;
        // Parameter sets are left to the list decode, after the picture:
        // rewriting a set (or its tile tables) while other rows read it
        // would be a race; a picture's slices use the sets it began with.
        const int32_t type = list->aucType[i];
        if (type >= NAL_VPS && type <= NAL_PPS) continue;
        BitReader* br = OpenListedUnit(w, i);
        if (!IsDecodedVcl(type)) {
            const int32_t rc = DecodeNonSliceUnit(w, br);
            if (rc != 0) return rc;
            continue;
        }
        // A new parse: the record stops matching any column's copy first.
        ++w->uiSliceSerial;
        if (w->uiSliceSerial == 0) w->uiSliceSerial = 1;
        const int32_t rc = DecodeSliceHeader(w, br, &w->stSlice);
        if (rc != 0) return rc;
        // All slices of a picture use one PPS; the rows were laid out by it.
        if (w->pActivePps != pps) {
            DEC_ERROR(w, "the value of slice_pic_parameter_set_id is %d, it is not equal to the first slice's!",
                      w->stSlice.slice_pic_parameter_set_id);
            return IH265D_ERR_SLICE_HEADER;
        }
        if (w->stSlice.slice_segment_address != rs) {
            DEC_ERROR(w, "the Curcent iCtbAddrTs is %d,the last decode LcuCnt is %d!",
                      pps->piCtbAddrRsToTs[w->stSlice.slice_segment_address], ts);
            return IH265D_ERR_SLICE_DATA;
        }
        StartSliceData(w);
        *nal = i;
        return 0;
    }
    // The picture's slices end before its last CTU: it stays incomplete.
    DEC_ERROR(w, "the slice segment ends at iCtbAddrTs %d, and no slice segment of the picture follows!", ts - 1);
    return IH265D_ERR_SLICE_DATA;
}

// Parses CTU m of the worker's row of several slice segments: a new
// segment is taken from the list where the CTU before ended its own
// (*prevEnd, *prevNal describe that CTU and then this one). The CTU keeps
// the index of its unit, its column the slice state. 0 or an error code.
int32_t DecodeCtuMultiSlice(DecObj* w, int32_t m, int32_t* prevEnd, int32_t* prevNal) {
    const int32_t ts = w->iRowFirstCtb + m;
    const int32_t rs = w->pActivePps->piCtbAddrTsToRs[ts];
    int32_t nal = *prevNal;
    if (*prevEnd) {
        const int32_t rc = startNextSegment(w, *prevNal, ts, rs, &nal);
        if (rc != 0) return rc;
    }
    CtuRecord* ctu = &w->pRowCtus[m];
    StartCtu(w, ts);
    SetupCtu(w, ctu, rs);
    ctu->iNalIndex = nal;
    const int32_t rc = DecodeCtuSyntax(w, ctu);
    if (rc != 0) return rc;
    SaveWppContexts(w, ts);
    saveColumnSlice(w, &w->pColumnSlices[m]);
    *prevEnd = ctu->end_of_slice_segment_flag;
    *prevNal = nal;
    return 0;
}

// Parses the n CTUs of the worker's row of several slice segments. 0 or
// an error code.
int32_t parseRowMultiSlice(DecObj* w, int32_t n, bool regionFirstRow) {
    int32_t prevEnd, prevNal;
    if (regionFirstRow) {
        // The CTU before the region's first is the last of the previous
        // region (or a picture's first slice, parsed by the caller): the
        // refresh brought its slice.
        prevEnd = w->bRegionPrevEnd;
        prevNal = w->iRegionPrevNal;
    } else {
        const CtuRecord* above = &w->pAboveRowCtus[n - 1];
        prevEnd = above->end_of_slice_segment_flag;
        prevNal = above->iNalIndex;
        loadColumnSlice(w, &w->pAboveColumnSlices[n - 1]);
    }
    for (int32_t m = 0; m < n; ++m) {
        const int32_t rc = DecodeCtuMultiSlice(w, m, &prevEnd, &prevNal);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

void StopRow(DecObj* w, int32_t row, int32_t n) {
    WorkerSync* s = w->pSync;
    w->bWorkerError = 1;
    s->iError.store(1, std::memory_order_release);
    s->bStop.store(1, std::memory_order_release);
    PublishRowCompletion(s, w->pRowProgress, row, n > 0 ? n : 0);
}

void RefreshWorker(const DecObj* dec, DecObj* worker) {
    std::memcpy(static_cast<void*>(worker), dec, WORKER_REFRESH_BYTES);
}

bool BeginRow(DecObj* w, int32_t* n) {
    *n = w->iRowEndCtb - w->iRowFirstCtb;
    w->bWorkerError = 0;
    if (*n > 0 && *n <= w->iRegionWidth) return true;
    StopRow(w, w->pSync->iCtbY, *n);
    return false;
}

bool ParseSingleSliceCtu(DecObj* w, int32_t m) {
    const int32_t ts = w->iRowFirstCtb + m;
    CtuRecord* ctu = &w->pRowCtus[m];
    SetupCtu(w, ctu, w->pActivePps->piCtbAddrTsToRs[ts]);
    // The picture's only slice ends with its last CTU; ending earlier
    // leaves the rows below nothing to parse.
    if (DecodeCtuSyntax(w, ctu) != 0 || (ctu->end_of_slice_segment_flag && ts != w->pActiveSps->PicSizeInCtbsY - 1))
        return false;
    SaveWppContexts(w, ts);
    return true;
}

void CompleteRowCtu(DecObj* w, CtuRecord* ctu, int32_t row) {
    const SpsRecord* sps = w->pActiveSps;
    const int32_t C = sps->CtbSizeY;
    w->pSync->iCtbX = ctu->iCtbX;
    ReconstructCtu(w, ctu);
    StoreCtuMotion(w, ctu);
    FilterCtu(w, ctu);
    // The CTU that ends a picture row pads the row two above, which no
    // filter touches any more; the picture's last CTU the row above it
    // (the driver pads the last row).
    if (ctu->iX + C >= sps->pic_width_in_luma_samples) {
        if (row >= 2) PadCtuRows(w, C, (row - 2) * C);
        if (row == sps->PicHeightInCtbsY - 1 && row >= 1) PadCtuRows(w, C, (row - 1) * C);
    }
}

namespace {

// A row of a region: parsed whole once the row above has been parsed,
// then reconstructed and filtered CTU by CTU two CTUs behind the row
// above. `multiSlice`: the picture has several slice segments, which can
// begin anywhere in the row.
int32_t rowJob(DecObj* w, bool multiSlice) {
    WorkerSync* s = w->pSync;
    RowProgressEntry* table = w->pRowProgress;
    const int32_t row = s->iCtbY;
    int32_t n;
    if (!BeginRow(w, &n)) return 0;
    const bool firstRow = row == w->iRegionFirstRow;
    if (!firstRow && WaitRowAbove(s, table, row)) {
        StopRow(w, row, n);
        return 0;
    }
    if (multiSlice) {
        if (parseRowMultiSlice(w, n, firstRow) != 0) {
            StopRow(w, row, n);
            return 0;
        }
    } else {
        for (int32_t m = 0; m < n; ++m) {
            StartCtu(w, w->iRowFirstCtb + m);
            if (!ParseSingleSliceCtu(w, m)) {
                StopRow(w, row, n);
                return 0;
            }
        }
    }
    PublishParseDone(s);
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) SignalRowProgress(s, i);
        if (!firstRow) WaitForAboveColumn(s, table, row, i);
        CtuRecord* ctu = &w->pRowCtus[i];
        // Reconstruction and the filters of a CTU read its own slice.
        if (multiSlice) loadColumnSlice(w, &w->pColumnSlices[i]);
        CompleteRowCtu(w, ctu, row);
    }
    PublishRowCompletion(s, table, row, n);
    return 0;
}

// The ring of workers takes the region's rows one after the other; a
// worker gets its next row only after its previous one has finished.
int32_t dispatchRegion(DecObj* dec, int32_t firstTs, int32_t width, int32_t height, HevcThreadFn job) {
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const int32_t count = dec->iWorkerCount;
    const int32_t picWidth = sps->PicWidthInCtbsY;
    dec->bMainError = 0;
    dec->iTileFirstCtb = firstTs;
    for (int32_t k = 0; k < count; ++k) {
        dec->apWorkers[k]->pDec->bJobInFlight = 0;
        dec->apWorkers[k]->pDec->iLastNalIndex = -1;
        dec->apWorkers[k]->stSync.bStop.store(0, std::memory_order_release);
    }
    for (int32_t r = 0; r < dec->iRowProgressEntries; ++r) dec->pRowProgress[r].store(0, std::memory_order_release);
    const int32_t firstRow = pps->piCtbAddrTsToRs[firstTs] / picWidth;
    // The workers of the first rows (all idle now) are refreshed before any
    // row starts: a row's slice header parse may write the current
    // picture's entry inside the instance record while it is copied.
    const int32_t refreshed = height < count ? height : count;
    for (int32_t r = 0; r < refreshed; ++r) RefreshWorker(dec, dec->apWorkers[(dec->iRingIndex % count + 1 + r) % count]->pDec);
    int32_t rc = 0;
    auto collect = [&](RowWorker* worker) {
        DecObj* wd = worker->pDec;
        if (!wd->bJobInFlight) return;
        wd->bJobInFlight = 0;
        if (ThreadPoolWaitJob(dec->pThreadPool, wd) != 0) rc = -1;
        if (wd->bWorkerError) dec->bMainError = 1;
    };
    for (int32_t r = 0; r < height && rc == 0 && !dec->bMainError; ++r) {
        const int32_t p = dec->iRingIndex % count;
        const int32_t q = (p + 1) % count;
        const int32_t next = (q + 1) % count;
        dec->iRingIndex = q;
        RowWorker* worker = dec->apWorkers[q];
        WorkerSync* s = &worker->stSync;
        s->pAbove = &dec->apWorkers[p]->stSync;
        DecObj* wd = worker->pDec;
        wd->iRowFirstCtb = firstTs + r * width;
        wd->iRowEndCtb = wd->iRowFirstCtb + width;
        wd->iRegionFirstRow = firstRow;
        wd->iRegionWidth = width;
        wd->pRowCtus = worker->pCtuRecords;
        wd->pAboveRowCtus = dec->apWorkers[p]->pCtuRecords;
        wd->pAboveColumnSlices = dec->apWorkers[p]->pColumnSlices;
        const int32_t rs = pps->piCtbAddrTsToRs[wd->iRowFirstCtb];
        s->iCtbX = rs % picWidth;
        s->iCtbY = rs / picWidth;
        ResetRowSync(s, dec->pRowProgress, s->iCtbY);
        if (ThreadPoolSubmit(dec->pThreadPool, job, wd) != 0) {
            rc = -1;
            break;
        }
        wd->bJobInFlight = 1;
        // The next row's worker must be free: with a single worker that is
        // this very row.
        collect(dec->apWorkers[next]);
    }
    for (int32_t k = 0; k < count; ++k) collect(dec->apWorkers[(dec->iRingIndex + 1 + k) % count]);
    return rc;
}

// After a region of several slice segments: the list decode goes on
// behind the last unit a worker took; on success the instance takes the
// slice of the region's last CTU, which the next region (a tile) goes on
// from, and how that CTU ended.
void finishMultiSliceRegion(DecObj* dec, int32_t width, int32_t rc) {
    NalList* list = &dec->stNalList;
    for (int32_t k = 0; k < dec->iWorkerCount; ++k) {
        const DecObj* wd = dec->apWorkers[k]->pDec;
        if (wd->iLastNalIndex < 0) continue;
        if (wd->iLastNalIndex > list->iIndex) list->iIndex = wd->iLastNalIndex;
        if (wd->bMissingReference) dec->bMissingReference = 1;
    }
    if (rc != 0 || dec->bMainError) return;
    const RowWorker* last = dec->apWorkers[dec->iRingIndex % dec->iWorkerCount];
    const CtuRecord* ctu = &last->pCtuRecords[width - 1];
    loadColumnSlice(dec, &last->pColumnSlices[width - 1]);
    dec->bRegionPrevEnd = ctu->end_of_slice_segment_flag;
    dec->iRegionPrevNal = ctu->iNalIndex;
}

}  // namespace

int32_t SingleSliceRowJob(void* worker) { return rowJob(static_cast<DecObj*>(worker), false); }

int32_t TileRowJob(void* worker) { return rowJob(static_cast<DecObj*>(worker), false); }

int32_t RowJobMultiSlice(void* worker) {
    DecObj* w = static_cast<DecObj*>(worker);
    // Rows of a picture without tiles are whole picture rows inside it.
    const SpsRecord* sps = w->pActiveSps;
    if (!sps || w->iRowEndCtb - w->iRowFirstCtb != sps->PicWidthInCtbsY || w->iRowFirstCtb % sps->PicWidthInCtbsY != 0 ||
        w->iRowEndCtb > sps->PicSizeInCtbsY) {
        StopRow(w, w->pSync->iCtbY, 0);
        return 0;
    }
    return rowJob(w, true);
}

int32_t TileRowJobMultiSlice(void* worker) { return rowJob(static_cast<DecObj*>(worker), true); }

int32_t DispatchPictureRows(DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const int32_t width = sps->PicWidthInCtbsY;
    const int32_t rc = dispatchRegion(dec, 0, width, sps->PicHeightInCtbsY, RowJobMultiSlice);
    finishMultiSliceRegion(dec, width, rc);
    return rc;
}

int32_t DispatchTileRowsMultiSlice(DecObj* dec, int32_t tileWidth, int32_t tileHeight, int32_t firstCtbTs) {
    const int32_t rc = dispatchRegion(dec, firstCtbTs, tileWidth, tileHeight, TileRowJobMultiSlice);
    finishMultiSliceRegion(dec, tileWidth, rc);
    return rc;
}

int32_t DispatchSingleSliceRows(DecObj* dec, int32_t ctuCount) {
    const int32_t width = dec->pActiveSps->PicWidthInCtbsY;
    return dispatchRegion(dec, 0, width, (ctuCount + width - 1) / width, SingleSliceRowJob);
}

int32_t DispatchTileRows(DecObj* dec, int32_t tileWidth, int32_t tileHeight, int32_t firstCtbTs) {
    return dispatchRegion(dec, firstCtbTs, tileWidth, tileHeight, TileRowJob);
}

void PadCtuRows(DecObj* dec, int32_t ctbSize, int32_t y) {
    const DpbPicture* pic = dec->pCurPic;
    const PicGeometry* g = &dec->stGeometry;
    const int32_t end = y + ctbSize < g->iHeight ? y + ctbSize : g->iHeight;
    padPlane(pic->apOrigin[0], pic->iLumaStride, g->iWidth, y, end, LUMA_MARGIN_X);
    for (int32_t c = 1; c < 3; ++c)
        padPlane(pic->apOrigin[c], pic->iChromaStride, g->iChromaWidth, y >> 1, (end + 1) >> 1, CHROMA_MARGIN_X);
}

void StartSliceData(DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const SliceHeader* sh = &dec->stSlice;
    CabacState* cabac = dec->pCabac;
    if (sh->first_slice_segment_in_pic_flag) {
        dec->iCtuCount = 0;
        ClearPictureMaps(dec);
    }
    // A slice starts from its own QP; a dependent segment goes on from
    // where its predecessor stopped.
    if (!sh->dependent_slice_segment_flag) {
        if (!dec->pActivePps->cu_qp_delta_enabled_flag) {
            const int32_t bd = sps->QpBdOffsetY;
            cabac->iLastQpY = ((sh->SliceQpY + 2 * bd + 52) % (52 + bd)) - bd;
        } else {
            cabac->iLastQpY = sh->SliceQpY;
        }
        cabac->iFirstQgFlag = 1;
    }
}

namespace {

// A picture of one slice without tiles: a wavefront where the entry points
// allow, else (and again, when a wavefront row fails) rows parsed in
// order.
int32_t decodeSingleSlicePicture(DecObj* dec) {
    const int32_t ctus = dec->pActiveSps->PicSizeInCtbsY;
    if (!FindRowSubstreams(dec)) return DispatchSingleSliceRows(dec, ctus);
    ++dec->uiWavefronts;
    const int32_t rc = DispatchWavefront(dec);
    if (rc == 0 && !dec->bMainError) return 0;
    ++dec->uiWavefrontRetries;
    StartSliceData(dec);
    return DispatchSingleSliceRows(dec, ctus);
}

}  // namespace

int32_t DecodePictureMT(DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const SliceHeader* sh = &dec->stSlice;
    // The slices after a picture's first go on as their picture began
    // (on one thread after a fallback, or after the workers failed).
    if (!sh->first_slice_segment_in_pic_flag) return DecodeSliceData(dec);
    // Too narrow for the two-CTU lag to leave rows any parallel work: one
    // thread from now on.
    if (sps->PicWidthInCtbsY <= 3) {
        dec->iThreadMode = IH265D_SINGLE_THREAD;
        dec->bPictureBoundaryPending = 1;
        return DecodeSliceData(dec);
    }
    if (dec->iWorkerCount > sps->PicHeightInCtbsY) dec->iWorkerCount = sps->PicHeightInCtbsY;
    const bool tiles = pps->num_tile_columns > 1 || pps->num_tile_rows > 1;
    const bool severalSlices = laterSlicesOfPicture(dec) > 0;
    // Several slices with several tile rows never go to the workers.
    if (severalSlices && tiles && pps->num_tile_rows > 1) {
        dec->iThreadMode = IH265D_SINGLE_THREAD;
        dec->bPictureBoundaryPending = 1;
        return DecodeSliceData(dec);
    }
    StartSliceData(dec);
    dec->bRowStatus = 1;
    // The first slice's parse, and the CTU "before" the picture going on
    // in it: the rows take the later segments from the list behind it.
    const uint32_t serial = dec->uiNextSliceSerial ? dec->uiNextSliceSerial : 1;
    dec->uiSliceSerial = serial;
    dec->uiNextSliceSerial = serial + static_cast<uint32_t>(dec->stNalList.iCount) + 1;
    dec->bRegionPrevEnd = 0;
    dec->iRegionPrevNal = dec->stNalList.iIndex;
    int32_t rc = 0;
    if (tiles) {
        int32_t firstTs = 0;
        for (int32_t ty = 0; ty < pps->num_tile_rows && rc == 0 && !dec->bMainError; ++ty)
            for (int32_t tx = 0; tx < pps->num_tile_columns && rc == 0 && !dec->bMainError; ++tx) {
                const int32_t w = pps->piColBd[tx + 1] - pps->piColBd[tx];
                const int32_t h = pps->piRowBd[ty + 1] - pps->piRowBd[ty];
                rc = severalSlices ? DispatchTileRowsMultiSlice(dec, w, h, firstTs)
                                   : DispatchTileRows(dec, w, h, firstTs);
                firstTs += w * h;
            }
    } else if (severalSlices) {
        rc = DispatchPictureRows(dec);
    } else {
        rc = decodeSingleSlicePicture(dec);
    }
    if (rc != 0 || dec->bMainError) {
        setErrorFlags(dec);
        return -1;
    }
    dec->bRowStatus = 0;
    const int32_t C = sps->CtbSizeY;
    PadCtuRows(dec, C, (sps->PicHeightInCtbsY - 1) * C);
    ExtendPictureBorders(dec, IH265D_ROW_THREADS);
    std::memset(dec->stCtu.piBandRecordCount, 0, sizeof(int32_t) * static_cast<size_t>(dec->stCtu.iBands));
    dec->iCtuCount = sps->PicSizeInCtbsY;
    dec->pCurPic->iState = 1;
    return 0;
}
