// The portable dequantisation and inverse-transform kernels: the
// reference every SIMD kernel is compared with. All of them work at a
// sample bit depth of 8 (the shifts, the 0..255 clip).
//
// A coefficient block is an int16 square of the block's size in raster
// order, as the residual parser leaves it: every value it did not write is
// 0. The kernels work on it in place; after a transform it holds
// intermediate values. `count` is 1 + the raster index of the last nonzero
// coefficient; `columns` is 1 + the largest column of a nonzero
// coefficient, rounded up to 4.
#pragma once

#include <cstdint>

// Index i = 0..3 for the sizes 4, 8, 16, 32.
void DequantFlatC(int32_t log2Size, int32_t count, int32_t scale, int16_t* coeffs);
void DequantScaledC(int32_t log2Size, int32_t count, const int16_t* factors, int32_t qpPer, int16_t* coeffs);

// (stride, coefficients, destination, columns): the residual added to the
// prediction already in the destination, clipped to 0..255.
void InvDstAddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns);
void InvDct4AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns);
void InvDct8AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns);
void InvDct16AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns);
void InvDct32AddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns);
void TransformSkipAddC8(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t columns);

// levelScale[qP % 6].
extern const int32_t kLevelScaleTable[6];
