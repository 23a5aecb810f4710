#include "hevc/WavefrontRows.h"

#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/RowDecode.h"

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

int32_t WavefrontRowJob(void* worker) {
    DecObj* w = static_cast<DecObj*>(worker);
    WorkerSync* s = w->pSync;
    RowProgressEntry* table = w->pRowProgress;
    const int32_t row = s->iCtbY;
    int32_t n;
    if (!BeginRow(w, &n)) return 0;
    const bool firstRow = row == w->iRegionFirstRow;
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) SignalRowProgress(s, i);
        if (!firstRow) {
            WaitForAboveColumn(s, table, row, i);
            if (s->pAbove->bStop.load(std::memory_order_acquire)) {
                StopRow(w, row, n);
                return 0;
            }
        }
        // Row 0 begins the slice segment; the others their substreams,
        // with the contexts the row above kept behind its second CTU,
        // which it has finished now.
        if (i == 0 && !firstRow)
            StartWppRow(w, w->pRowSubstream, w->pAboveWppContexts);
        else
            StartCtu(w, w->iRowFirstCtb + i);
        if (!ParseSingleSliceCtu(w, i)) {
            StopRow(w, row, n);
            return 0;
        }
        CompleteRowCtu(w, &w->pRowCtus[i], row);
    }
    // The substream must end where the next one begins, as it does when
    // one thread finds the next by decoding this one.
    if (w->pNextSubstream && CabacConsumedEnd(w->pCabac) != w->pNextSubstream) {
        StopRow(w, row, n);
        return 0;
    }
    PublishRowCompletion(s, table, row, n);
    return 0;
}
