// The x86-64 SIMD kernels: plain declarations, nothing else. Each kernel
// has exactly the type of the KernelTable slot it fills (ignored arguments
// too) and gives, inside its block, exactly the values of the slot's
// portable kernel for every input the decoder passes.
//
// Each family and instruction level lives in its own file, compiled with
// that level's flags (x86/*_sse41.cpp with -msse4.1, x86/*_avx.cpp with
// -mavx; SSE2 is the x86-64 baseline) and reached only through a slot the
// processor mask allowed. Those files include nothing but the standard
// integer and string headers, the intrinsics and this header (or the plain
// SaoParams record), and keep their helpers in an anonymous namespace: an
// inline function shared with other files could be emitted with AVX
// instructions and picked by the linker for everyone.
//
// Preconditions the callers guarantee (the decoder's planes are 64-byte
// aligned, strides are multiples of the CTB size):
// - copies: a width that is a multiple of 16 has 16-byte aligned rows in
//   source and destination, and CopyBlockAvx's multiples of 32 have 32-byte
//   aligned destination rows; the blocks never overlap;
// - border: marginX a multiple of 16 (of 32 for ExtendBorderAvx);
// - SAO: widths multiples of 4; blocks 16 or more wide start on 16-byte
//   aligned rows; the edge kernel's source is readable one sample beyond
//   every side of the block;
// - transforms: coefficient blocks 16-byte aligned and zero beyond `count`
//   and beyond the `cols` leading columns; 16x16 and 32x32 destinations
//   16-byte aligned.
#pragma once

#include <cstdint>

struct SaoParams;

// Copies (source, destination, width, rows, stride).
void CopyBlockSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride);
void CopyBlockAnyWidthSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride);
void CopyBlockAvx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride);

// Border extension (thread type, plane origin, width, height, stride,
// horizontal margin, vertical margin).
void ExtendBorderSse2(int32_t threadType, uint8_t* plane, int32_t width, int32_t height, int32_t stride,
                      int32_t marginX, int32_t marginY);
void ExtendBorderAvx(int32_t threadType, uint8_t* plane, int32_t width, int32_t height, int32_t stride,
                     int32_t marginX, int32_t marginY);

// SAO of one component block (band: in place; edge: from the deblocked
// copy `src` into `dst`, with the block's picture-edge flags left, top,
// right, bottom).
void SaoBandSse41(uint8_t* samples, int32_t stride, const SaoParams* params, int32_t width, int32_t height,
                  int32_t cIdx);
void SaoEdgeSse41(uint8_t* dst, const uint8_t* src, int32_t stride, const SaoParams* params, const int32_t* bounds,
                  int32_t width, int32_t height, int32_t cIdx);

// Flat dequantisation in place (count, scale, coefficients).
void DequantFlat4x4Sse41(int32_t count, int32_t scale, int16_t* coeffs);
void DequantFlat8x8Sse41(int32_t count, int32_t scale, int16_t* coeffs);
void DequantFlat16x16Sse41(int32_t count, int32_t scale, int16_t* coeffs);
void DequantFlat32x32Sse41(int32_t count, int32_t scale, int16_t* coeffs);

// Residual added to the prediction in place (stride, coefficients,
// destination, leading non-zero columns; the 4x4 and 8x8 kernels ignore
// the last).
void InverseDst4x4Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols);
void InverseDct4x4Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols);
void InverseDct8x8Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols);
void InverseDct16x16Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols);
void InverseDct32x32Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols);
void TransformSkip4x4Sse41(int32_t stride, int16_t* coeffs, uint8_t* dst, int32_t cols);

// Edge filters of the deblocking filter, one 8-line segment across an edge
// per call (the slots' arguments: samples at q0 of line 0, stride, beta
// pair, tC pair, P-side and Q-side exempt flags). They fill the plain
// slots only: both beta entries equal, tC in the low 16 bits of each
// entry, the flags zero and not read.
void LumaDeblockVerEdgeSsse3(uint8_t* pix, int32_t stride, const int32_t* beta, const int32_t* tc, const uint8_t* noP,
                             const uint8_t* noQ);
void LumaDeblockHorEdgeSse41(uint8_t* pix, int32_t stride, const int32_t* beta, const int32_t* tc, const uint8_t* noP,
                             const uint8_t* noQ);
void ChromaDeblockVerEdgeSse2(uint8_t* pix, int32_t stride, const int32_t* tc, const uint8_t* noP, const uint8_t* noQ);
void ChromaDeblockHorEdgeSse2(uint8_t* pix, int32_t stride, const int32_t* tc, const uint8_t* noP, const uint8_t* noQ);

// Transposes the 8x8 block of 16-bit values at `block` (16-byte aligned)
// in place; rows are strideUnits x 8 values apart.
void Transpose8x8S16(int16_t* block, int32_t strideUnits);
