// Wraps raw pixel bytes (normally packed YUY2) in a bitmap file whose info
// header declares the compression code YUY2 (0x32595559).
//
// File layout, little-endian, no gaps:
//   0  file header (14): "BM", file size, 0, 0, offset of the pixel data
//  14  info header (40): 40, width, height (positive), 1 plane, bit count,
//      compression 0x32595559, image size, 0, 0, 0, 0
//  54  palette: 256 entries of 4 bytes, with 8 bits per pixel only
//  then height × stride pixel bytes as the caller gave them
// stride = ((width × bit count / 8) + 3) / 4 × 4 (rows padded to 4 bytes).
#pragma once

#include <cstdint>

// `pixels` holds height × stride bytes, rows already padded to the stride.
// False for a null path or pixels, a negative size, 8 bits per pixel without
// a palette (no file is made then), a file larger than 4 GiB, or a file that
// cannot be opened, written or closed.
bool WriteYuy2Bmp(const char* path, const uint8_t* pixels, int width, int height, int bitCount,
                  const uint8_t* palette);
