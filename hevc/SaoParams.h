// SAO parameters of one CTU, as the SAO syntax leaves them: a plain record
// with nothing else around it, so that the SIMD SAO kernels can read it
// without pulling in the rest of the decoder's headers.
#pragma once

#include <cstdint>

// In CTU raster order for the picture.
struct SaoParams {
    uint8_t SaoTypeIdx[3];            // 0 off, 1 band, 2 edge
    uint8_t SaoEoClass[3];            // Cr's equals Cb's
    uint8_t sao_band_position[3];
    int8_t SaoOffsetVal[3][5];        // 0 then SaoOffsetVal[1..4]
};
static_assert(sizeof(SaoParams) == 24, "SaoParams is 24 bytes");
