// Inter prediction of coding units, and the motion a picture keeps for
// the temporal motion prediction of later pictures.
#pragma once

#include "hevc/InterKernels.h"

#include <cstdint>

struct DecObj;
struct CtuRecord;
struct CuRecord;

// The motion a picture keeps per 16x16 luma block (raster order, the
// picture width in 16-sample units as stride). Both prediction flags 0
// mark an intra block.
struct MotionFieldRecord {
    int16_t Mv[2][2];          // [list][x, y]
    uint8_t predFlag[2];
    int32_t iPocL0;            // the reference pictures' POCs and long-term marks
    uint8_t bLongTermL0;
    int32_t iPocL1;
    uint8_t bLongTermL1;
};
static_assert(sizeof(MotionFieldRecord) == 28, "MotionFieldRecord is 28 bytes");

// One component of a luma vector (quarter samples) for the block at
// `pos` of a picture `size` samples long, clamped so that the reference
// block starts within -71 .. size + 7 whole samples: with the planes'
// margins every tap of a block up to 64 samples then reads inside the
// plane block, and the prediction equals unlimited edge replication.
int32_t ClampMv(int32_t mv, int32_t pos, int32_t size);

// Predicts one coding unit block by block (each block's motion stored
// before the next derives its own), then adds its residual.
void ReconstructInterCu(DecObj* dec, CtuRecord* ctu, int32_t cuIndex, int32_t lumaOffset, int32_t firstTu);

// The motion of one prediction block, stored, then its samples.
void PredictInterPu(DecObj* dec, const CtuRecord* ctu, const CuRecord* cu, int32_t partIdx, int32_t x, int32_t y,
                    int32_t w, int32_t h);

// The samples of one prediction block from its stored motion: luma and
// both chroma blocks, weighted when the slice weights.
void PredictInterSamples(DecObj* dec, const MotionRecord* motion, int32_t x, int32_t y, int32_t w, int32_t h);

// The motion records of the CTB row that holds luma row y (the 4x4 motion
// index map counts from there).
const MotionRecord* MotionRecordsOfRow(const DecObj* dec, int32_t y);

// The CTU's motion into the current picture's motion field.
void StoreCtuMotion(DecObj* dec, const CtuRecord* ctu);
