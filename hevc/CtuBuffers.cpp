/*
 * Takes the CTU pipeline's work buffers from the decoder's pool, with sizes derived from the
 * rounded maximum picture. Results are not checked here: a refused request shows in the pool's ok
 * flag, which the creator reads before using any block. The per-CTU scratch has its own function,
 * so that a worker's copy of the instance can get a private set from another pool.
 */
#include "hevc/CtuBuffers.h"

#include "hevc/DecObj.h"
#include "hevc/LoopFilter.h"

void AllocCtuBuffers(DecObj* dec) {
    CtuBuffers* c = &dec->stCtu;
    DecMemPool* pool = &dec->stPool;
    const uint64_t w = uint64_t(dec->iMaxWidth), h = uint64_t(dec->iMaxHeight);
    // Both sides are multiples of 64, so the divisions are exact: 1920x1088 gives 130,560 blocks
    // of 4x4, 8,160 of 16x16 and 68 bands.
    const uint64_t blocks4 = (w / 4) * (h / 4);
    const uint64_t blocks16 = (w / 16) * (h / 16);
    c->iBands = static_cast<int32_t>(h / 16);
    c->iBlocks16 = static_cast<int32_t>(blocks16);
    c->pMotionRecords = static_cast<uint8_t*>(PoolAlloc(pool, w * h));
    c->piMotionIndexMap = static_cast<int32_t*>(PoolAlloc(pool, blocks4 * 4));
    c->pIntraModeMap = static_cast<uint8_t*>(PoolAlloc(pool, blocks4));
    c->pCodedMap = static_cast<uint8_t*>(PoolAlloc(pool, blocks4));
    c->pDepthMap = static_cast<uint8_t*>(PoolAlloc(pool, blocks4));
    c->pSkipMap = static_cast<uint8_t*>(PoolAlloc(pool, blocks4));
    c->pQpMap = static_cast<uint8_t*>(PoolAlloc(pool, blocks4));
    c->pNoFilterMap = static_cast<uint8_t*>(PoolAlloc(pool, blocks4));
    c->pSavedHorizontalBs = static_cast<uint8_t*>(PoolAlloc(pool, uint64_t(c->iBands) * kSavedBsPerRow));
    c->piBandRecordCount = static_cast<int32_t*>(PoolAlloc(pool, uint64_t(c->iBands) * 4));
    c->pBandData = static_cast<uint8_t*>(PoolAlloc(pool, uint64_t(c->iBands) * 32));
    // For a width of 1920 these are 2177 luma and 1089 chroma bytes per band.
    c->aiIntraLineStride[0] = static_cast<int32_t>(w + 257);
    c->aiIntraLineStride[1] = c->aiIntraLineStride[2] = static_cast<int32_t>((w + 256) / 2 + 1);
    for (int plane = 0; plane < 3; ++plane)
        c->apIntraLine[plane] =
            static_cast<uint8_t*>(PoolAlloc(pool, uint64_t(c->aiIntraLineStride[plane]) * uint64_t(c->iBands)));
    c->psDeblockParamMap = static_cast<int16_t*>(PoolAlloc(pool, blocks16 * 2));
    c->pSaoParams = static_cast<uint8_t*>(PoolAlloc(pool, blocks16 * 24));
    c->piSliceAddrMap = static_cast<int32_t*>(PoolAlloc(pool, blocks16 * 4));
    c->pSliceLfAcrossMap = static_cast<uint8_t*>(PoolAlloc(pool, blocks16));
    dec->pCabac = static_cast<CabacState*>(PoolAlloc(pool, sizeof(CabacState)));
    dec->pWppContexts = static_cast<uint8_t*>(PoolAlloc(pool, CABAC_CONTEXTS));
    c->pSaoSourcePlanes = static_cast<uint8_t*>(PoolAlloc(pool, uint64_t(PlaneBlockBytes(dec))));
    AllocCtuScratch(pool, dec);
}

void AllocCtuScratch(DecMemPool* pool, DecObj* owner) {
    owner->pCtuRecord = static_cast<CtuRecord*>(PoolAlloc(pool, sizeof(CtuRecord)));
    // Four 64x64 blocks of 16-bit values, 32,768 bytes in one piece.
    owner->paPredBlock = static_cast<int16_t(*)[64 * 64]>(PoolAlloc(pool, sizeof(int16_t) * 4 * 64 * 64));
}
