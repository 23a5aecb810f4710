// The x86-64 SIMD intra prediction and reference smoothing kernels (all in
// x86/IntraKernels_sse41.cpp, installed under SSSE3 and SSE4.1): plain
// declarations, each with exactly the type of the KernelTable slot it
// fills, ignored arguments too.
//
// Reference arrays as the decoder's caller prepares them: index -1 is the
// corner in both, top[x] and left[y] hold 2N samples from index 0, the N
// entries from -2 down to -(N + 1) are scratch the kernels may write
// (the angular and mode-18 kernels place the other array's samples there,
// the smoothing kernels write index -2), and 16 bytes past index 2N - 1
// are readable. Destinations need no alignment.
#pragma once

#include <cstdint>

// Planar (top, left, stride, destination).
void IntraPlanar4x4Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraPlanar8x8Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraPlanar16x16Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraPlanar32x32Sse41(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);

// Angular modes 3-9, 11-17, 19-25, 27-33 (cIdx ignored, mode, top, left,
// stride, destination).
void IntraAngular4x4Sse41(int32_t cIdx, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraAngular8x8Sse41(int32_t cIdx, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraAngular16x16Sse41(int32_t cIdx, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraAngular32x32Sse41(int32_t cIdx, int32_t mode, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);

// DC of a 32x32 block (cIdx ignored: no edge filter at this size).
void IntraDc32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);

// Modes 26, 10, 34, 2 and 18 (cIdx, top, left, stride, destination);
// vertical and horizontal filter their first column or row for luma below
// 32x32, the diagonals ignore cIdx.
void IntraVertical4x4Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraVertical8x8Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraVertical16x16Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraVertical32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraHorizontal4x4Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraHorizontal8x8Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraHorizontal16x16Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraHorizontal32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTR4x4Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTR8x8Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTR16x16Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTR32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagBL4x4Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagBL8x8Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagBL16x16Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagBL32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTL4x4Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTL8x8Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTL16x16Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);
void IntraDiagTL32x32Sse41(int32_t cIdx, uint8_t* top, uint8_t* left, int32_t stride, uint8_t* dst);

// Reference smoothing in place (strong-smoothing enable, mode ignored,
// left, top). The caller calls it only for luma and only for the sizes
// the mode's filter decision allows; the kernels do not test the mode.
void IntraSmooth8x8Sse41(int32_t strongFlag, int32_t mode, uint8_t* left, uint8_t* top);
void IntraSmooth16x16Sse41(int32_t strongFlag, int32_t mode, uint8_t* left, uint8_t* top);
void IntraSmooth32x32Sse41(int32_t strongFlag, int32_t mode, uint8_t* left, uint8_t* top);

// Writes the transpose of the 8x8 byte block at src into dst (the angular
// kernels below mode 18 build their lines as rows, then transpose).
void Transpose8x8U8(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride);
