/*
 * Converts YUY2 to RGB in integer arithmetic, the row function passing each pixel with its pair's
 * shared chroma to the pixel function.
 */
#include "common/image/yuy2rgb.h"

namespace {
uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
}  // namespace

void Yuy2PixelToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* rgb) {
    const int y8 = y * 256;
    const int du = u - 128;
    const int dv = v - 128;
    // Factors are scaled by 256; y = 255, v = 255 gives 110873 >> 8 = 433, clamped to 255.
    rgb[0] = clampByte((y8 + 359 * dv) >> 8);
    rgb[1] = clampByte((y8 - 88 * du - 183 * dv) >> 8);
    rgb[2] = clampByte((y8 + 454 * du) >> 8);
}

void Yuy2RowToRgb(const uint8_t* row, int width, uint8_t* rgb) {
    const int pairs = width / 2;
    for (int g = 0; g < pairs; ++g) {
        const uint8_t* s = row + 4 * g;
        Yuy2PixelToRgb(s[0], s[1], s[3], rgb + 6 * g);
        Yuy2PixelToRgb(s[2], s[1], s[3], rgb + 6 * g + 3);
    }
    if (width % 2) {
        const uint8_t* s = row + 4 * pairs;
        uint8_t u = 128, v = 128;
        if (pairs > 0) {
            // s is just past the last full group, so these are that group's U and V.
            u = s[-3];
            v = s[-1];
        }
        Yuy2PixelToRgb(s[0], u, v, rgb + 6 * pairs);
    }
}
