// Packed YUY2 to RGB24. Each group of four bytes Y0 U Y1 V describes two
// neighbouring pixels that share U and V; a row of width pixels takes
// width × 2 bytes.
#pragma once

#include <cstdint>

// With U' = U - 128, V' = V - 128 and Y8 = Y × 256:
//   R = (Y8 + 359 V') >> 8, G = (Y8 - 88 U' - 183 V') >> 8, B = (Y8 + 454 U') >> 8,
// each clamped to 0..255.
void Yuy2PixelToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* rgb);

// Converts one row of `width` pixels (width × 2 source bytes, no byte beyond
// them is read) into width × 3 bytes R, G, B. Every row starts on a group.
// With an odd width the last pixel has only Y0 and U of its group; it takes
// the chroma of the group before it (neutral grey chroma when the row is one
// pixel wide).
void Yuy2RowToRgb(const uint8_t* row, int width, uint8_t* rgb);
