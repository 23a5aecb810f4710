// The portable intra prediction kernels at a sample bit depth of 8, the
// reference smoothing and the PCM store.
//
// Reference arrays: top[i] is the sample above the block at column i and
// left[i] the sample left of it at row i, i = 0..2N-1; index -1 of both is
// the corner. In front of index -1 each array has room for N more entries,
// where the angular kernels project the other array's samples.
#pragma once

#include <cstdint>

// intraPredAngle of the modes 0..34 (0 for planar and DC).
extern const int8_t kIntraPredAngle[35];
// Per mode, the sizes whose luma references are smoothed before the
// prediction: bit log2 N - 2 (never 4x4, never DC, modes 10 and 26).
// The caller decides with it; the SIMD smoothing kernels do not test the
// mode again.
extern const uint8_t kIntraSmoothSizes[35];
// invAngle of the modes 11..25, at index mode - 11.
extern const int32_t kIntraInvAngle[15];

// The reference smoothing of a luma block of size 8, 16 or 32, in place.
void IntraSmoothC8(int32_t log2Size, int32_t strong, int32_t mode, uint8_t* left, uint8_t* top);
