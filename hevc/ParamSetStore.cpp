// The parameter-set stores: a block per kind holding all its slots, and
// the tile tables every PPS slot needs, sized for the rounded maximum
// picture in 16x16 CTBs (the smallest CTB the SPS check lets through).
#include "hevc/DecObj.h"
#include "hevc/ParamSetParse.h"

namespace {

int64_t ctbColumns(const DecObj* dec) { return (dec->iMaxWidth + 15) / 16; }
int64_t ctbRows(const DecObj* dec) { return (dec->iMaxHeight + 15) / 16; }

}  // namespace

void AllocVPSStore(DecObj* dec) {
    dec->pVpsTable = static_cast<VpsRecord*>(PoolAlloc(&dec->stPool, sizeof(VpsRecord) * uint64_t(dec->iMaxVPSNum)));
    dec->pActiveVps = nullptr;
}

void AllocSPSStore(DecObj* dec) {
    dec->pSpsTable = static_cast<SpsRecord*>(PoolAlloc(&dec->stPool, sizeof(SpsRecord) * uint64_t(dec->iMaxSPSNum)));
    dec->pActiveSps = nullptr;
}

void AllocPPSStore(DecObj* dec) {
    dec->pPpsTable = static_cast<PpsRecord*>(PoolAlloc(&dec->stPool, sizeof(PpsRecord) * uint64_t(dec->iMaxPPSNum)));
    dec->pActivePps = nullptr;
    const int64_t columns = ctbColumns(dec), rows = ctbRows(dec);
    // Three maps over the CTBs, then the column and row boundaries (one
    // more entry each than there can be tiles).
    dec->llPpsTileTableEntries = 3 * columns * rows + (columns + 1) + (rows + 1);
    dec->piPpsTileTables = static_cast<int32_t*>(
        PoolAlloc(&dec->stPool, sizeof(int32_t) * uint64_t(dec->llPpsTileTableEntries) * uint64_t(dec->iMaxPPSNum)));
    dec->piColumnWidth = static_cast<int32_t*>(PoolAlloc(&dec->stPool, sizeof(int32_t) * uint64_t(columns)));
    dec->piRowHeight = static_cast<int32_t*>(PoolAlloc(&dec->stPool, sizeof(int32_t) * uint64_t(rows)));
}

void AttachPpsTileTables(DecObj* dec, PpsRecord* pps, int32_t id) {
    const int64_t columns = ctbColumns(dec), rows = ctbRows(dec);
    int32_t* p = dec->piPpsTileTables + dec->llPpsTileTableEntries * id;
    pps->piCtbAddrRsToTs = p;
    pps->piCtbAddrTsToRs = p + columns * rows;
    pps->piTileId = p + 2 * columns * rows;
    pps->piColBd = p + 3 * columns * rows;
    pps->piRowBd = pps->piColBd + columns + 1;
}

void AllocSeiStore(DecObj* dec) { dec->pSei = static_cast<SeiRecord*>(PoolAlloc(&dec->stPool, sizeof(SeiRecord))); }
