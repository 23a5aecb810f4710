// The x86-64 motion-compensation and weighted-prediction kernels, as
// arrays in the layout of their kernel-table groups (luma by
// 4 * xFrac + yFrac, chroma 0 copy, 1 horizontal, 2 vertical, 3 both), so
// that the installer takes each group in one row. Plain pointer types equal
// to the slots' (an array is data, not an inline function: nothing built
// with SSE4.1 flags can be picked by the linker for another file).
//
// What they do with the callers' room (the portable twins write exactly the
// block):
// - interpolation and averaging write whole steps of 8 per row past the
//   block's right edge (16-byte groups for the 8-bit luma copy, and for the
//   chroma copy above width 8); the picture's later blocks or its right
//   margin, or the 64-value intermediate row, take them;
// - the weighted kernels write exactly `width` samples (widths are even);
//   a width that is a multiple of 16 needs 16-byte aligned destination and
//   intermediate rows, a multiple of 8 aligned intermediate rows.
// Sources are read up to the end of the last step plus the filter's reach,
// inside the reference margins the vector clamp leaves.
#pragma once

#include <cstdint>

namespace intersimd {

using LumaMcFn = void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
using LumaMcTempFn = void (*)(int16_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
using LumaMcBiFn = void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, const int16_t*, int32_t, int32_t, int32_t);
using ChromaMcFn = void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
using ChromaMcTempFn = void (*)(int16_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
using ChromaMcBiFn = void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, const int16_t*, int32_t, int32_t, int32_t,
                              int32_t);

// SSE4.1 with SSSE3 (x86/InterKernels_sse41.cpp).
extern const LumaMcFn kLumaMcSse41[16];
extern const LumaMcTempFn kLumaMcTempSse41[16];
extern const LumaMcBiFn kLumaBiAvgSse41[16];
extern const ChromaMcFn kChromaMcSse41[4];
extern const ChromaMcTempFn kChromaMcTempSse41[4];
extern const ChromaMcBiFn kChromaMcBiSse41[4];

}  // namespace intersimd

// SSE2 (x86/InterWeight_sse2.cpp): explicit weighting of one list and of
// two, luma and chroma alike.
void WeightedPredUniSse2(int32_t log2Denom, int16_t w, int16_t o, uint8_t* dst, int32_t dstStride, const int16_t* src,
                         int32_t srcStride, int32_t width, int32_t height, int32_t twoPass);
void WeightedPredBiSse2(int32_t log2Denom, int16_t w0, int16_t w1, int16_t o0, int16_t o1, uint8_t* dst,
                        int32_t dstStride, const int16_t* src0, const int16_t* src1, int32_t srcStride, int32_t width,
                        int32_t height, int32_t twoPass0, int32_t twoPass1);

// SSE2 (x86/InterAverage_sse2.cpp): the average of two full-sample blocks,
// written exactly.
void FullSampleBiSse2(uint8_t* dst, int32_t dstStride, const uint8_t* src0, int32_t src0Stride, const uint8_t* src1,
                      int32_t src1Stride, int32_t width, int32_t height);
