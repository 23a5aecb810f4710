// Motion compensation, explicit weighting and the motion comparison of the
// deblocking strength, at a sample bit depth of 8.
//
// Luma entries are indexed by xFrac * 4 + yFrac (quarter samples), chroma
// entries by the fraction class: 0 copy, 1 horizontal, 2 vertical, 3 both;
// chroma gets the eighth-sample fractions as arguments. Sources are read
// without bounds: 3 samples before to 4 after a luma block in every
// filtered direction, 1 before to 2 after a chroma block; the caller's
// vector clamp and the picture margins keep that inside the plane block.
//
// A luma temporary made by a two-dimensional filter holds the prediction
// value minus 8192 (so that every intermediate stays within int16); the
// caller knows it from the vector (both fractions nonzero) and hands the
// flag to the consumer, which adds the 8192 back in its rounding constant.
#pragma once

#include "hevc/KernelTable.h"

#include <cstdint>

// Motion of one prediction block as inter prediction stores it.
struct MotionRecord {
    int16_t Mv[2][2];          // [list][x, y], quarter luma samples
    uint8_t predFlag[2];
    int8_t acDpbIndex[2];      // the reference pictures, -1 for none
    uint8_t refIdx[2];         // 255 for none
    uint8_t aucPad[2];
};
static_assert(sizeof(MotionRecord) == 16, "MotionRecord is 16 bytes");

constexpr int32_t TEMP_OFFSET = 8192;
constexpr int32_t TEMP_PITCH = 64;

// The standard's interpolation filters: luma by quarter-sample fraction
// (row 0 the identity), chroma by eighth-sample fraction (row 0 unused).
extern const int32_t kLumaTaps[4][8];
extern const int32_t kChromaTaps[8][4];

int32_t MotionDiffersC(const MotionRecord* p, const MotionRecord* q);

// The portable average of two full-sample blocks: (a + b + 1) >> 1, which
// is ((a << 6) + (b << 6) + 64) >> 7, the default bi-prediction.
void FullSampleBiC8(uint8_t* dst, int32_t dstStride, const uint8_t* src0, int32_t src0Stride, const uint8_t* src1,
                    int32_t src1Stride, int32_t width, int32_t height);
