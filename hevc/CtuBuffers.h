// The picture-wide work buffers of the CTU pipeline, all taken at create
// time and sized for the rounded maximum picture (W x H, multiples of 64).
// Their contents are the business of the slice-data, reconstruction and
// filter stages; create only lays them out.
#pragma once

#include <cstdint>

struct DecObj;
struct DecMemPool;

struct CtuBuffers {
    uint8_t* pMotionRecords;      // 16 bytes per 4x4 luma block, per CTB row
    int32_t* piMotionIndexMap;    // per 4x4 luma block
    // Byte maps of one byte per 4x4 luma block.
    uint8_t* pIntraModeMap;
    uint8_t* pCodedMap;
    uint8_t* pDepthMap;
    uint8_t* pSkipMap;
    uint8_t* pQpMap;
    uint8_t* pNoFilterMap;
    // Per CTB row: the horizontal deblocking strengths the CTU filtered
    // last leaves to the next one (kSavedBsPerRow bytes).
    uint8_t* pSavedHorizontalBs;
    // Per band of 16 luma rows: a record counter and 32 bytes.
    int32_t* piBandRecordCount;
    uint8_t* pBandData;
    // Intra line buffers, per band: W + 257 luma samples, (W + 256) / 2 + 1
    // for each chroma plane.
    uint8_t* apIntraLine[3];
    int32_t aiIntraLineStride[3];
    // Per 16x16 block.
    int16_t* psDeblockParamMap;   // 2 bytes
    uint8_t* pSaoParams;          // 24 bytes
    int32_t* piSliceAddrMap;      // 4 bytes
    uint8_t* pSliceLfAcrossMap;   // 1 byte
    // A picture of the plane layout that receives deblocked samples before
    // SAO changes them: SAO reads its neighbours and restores from here.
    uint8_t* pSaoSourcePlanes;
    int32_t iBands;
    int32_t iBlocks16;
};

// Only allocates; the pool's ok flag tells whether it worked.
void AllocCtuBuffers(DecObj* dec);
// The CTU record and the prediction temporaries of `owner` (the instance
// or a worker's copy), from `pool`; null when the pool refuses.
void AllocCtuScratch(DecMemPool* pool, DecObj* owner);
