// Block copies and picture-border extension in 32-byte groups (first
// generation AVX: VEX moves, the byte broadcast built from a 128-bit
// shuffle and insert; no AVX2).
#include "hevc/x86/SimdKernels.h"

#include <cstddef>
#include <cstring>
#include <immintrin.h>

namespace {

// One row of `n` bytes: whole 32-byte groups, then the rest byte by byte.
void copyRow32(const uint8_t* from, uint8_t* to, int32_t n) {
    // x runs on from the group loop into the byte loop: for n = 70 two groups cover 64 bytes and
    // the last 6 go singly, so nothing past n is touched.
    int32_t x = 0;
    for (; x + 32 <= n; x += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x)));
    for (; x < n; ++x) to[x] = from[x];
}

}  // namespace

void CopyBlockAvx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride) {
    const std::ptrdiff_t s = stride;
    // The widest group that divides the width is used, so no store passes the row's end: 48 takes
    // the 16-byte path, 24 the 8-byte path, 12 memcpy. Here dst must be 32-byte aligned in every
    // row, so the stride must keep that alignment; src may lie anywhere.
    if (width % 32 == 0) {
        for (int32_t y = 0; y < height; ++y, src += s, dst += s)
            for (int32_t x = 0; x < width; x += 32)
                _mm256_store_si256(reinterpret_cast<__m256i*>(dst + x),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
    } else if (width % 16 == 0) {
        // Both src and dst must be 16-byte aligned on this path, again in every row.
        for (int32_t y = 0; y < height; ++y, src += s, dst += s)
            for (int32_t x = 0; x < width; x += 16)
                _mm_store_si128(reinterpret_cast<__m128i*>(dst + x),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(src + x)));
    } else if (width % 8 == 0) {
        for (int32_t y = 0; y < height; ++y, src += s, dst += s)
            for (int32_t x = 0; x < width; x += 8)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
    } else {
        for (int32_t y = 0; y < height; ++y, src += s, dst += s) std::memcpy(dst, src, static_cast<size_t>(width));
    }
}

void ExtendBorderAvx(int32_t threadType, uint8_t* plane, int32_t width, int32_t height, int32_t stride,
                     int32_t marginX, int32_t marginY) {
    const std::ptrdiff_t s = stride;
    // For threadType 1 the side margins must already be filled, because the row copies below take
    // them along into the corners.
    if (threadType != 1) {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = plane + y * s;
            const __m256i left = _mm256_set1_epi8(static_cast<char>(row[0]));
            const __m256i right = _mm256_set1_epi8(static_cast<char>(row[width - 1]));
            // Stores are whole groups, so marginX has to be a multiple of 32; with 80, the third
            // left store would run 16 bytes into the picture.
            for (int32_t x = 0; x < marginX; x += 32) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row - marginX + x), left);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + width + x), right);
            }
        }
    }
    // plane points at the first picture sample, so each source row starts marginX bytes before it.
    // Copying stride bytes from there includes both side margins when the stride spans them.
    const uint8_t* first = plane - marginX;
    const uint8_t* last = plane + (height - 1) * s - marginX;
    // Each margin row is copied from the picture's edge row, y strides away. The buffer needs
    // marginY full rows above and below.
    for (int32_t y = 1; y <= marginY; ++y) {
        if (stride <= 32) {
            std::memmove(const_cast<uint8_t*>(first) - y * s, first, static_cast<size_t>(stride));
            std::memcpy(const_cast<uint8_t*>(last) + y * s, last, static_cast<size_t>(stride));
        } else {
            copyRow32(first, const_cast<uint8_t*>(first) - y * s, stride);
            copyRow32(last, const_cast<uint8_t*>(last) + y * s, stride);
        }
    }
}
