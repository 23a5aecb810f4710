// Block copies and picture-border extension in 16-byte groups (SSE2, the
// x86-64 baseline). 8-byte moves are movq, never MMX.
#include "hevc/x86/SimdKernels.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace {

// One row of `n` bytes from `from` to `to`: whole 16-byte groups, then the
// rest byte by byte.
void copyRow16(const uint8_t* from, uint8_t* to, int32_t n) {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)));
    for (; x < n; ++x) to[x] = from[x];
}

}  // namespace

void CopyBlockSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride) {
    const std::ptrdiff_t s = stride;
    if (width % 16 == 0) {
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

void CopyBlockAnyWidthSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride) {
    const std::ptrdiff_t s = stride;
    for (int32_t y = 0; y < height; ++y, src += s, dst += s) {
        if (width <= 16)
            std::memcpy(dst, src, static_cast<size_t>(width));
        else
            copyRow16(src, dst, width);
    }
}

void ExtendBorderSse2(int32_t threadType, uint8_t* plane, int32_t width, int32_t height, int32_t stride,
                      int32_t marginX, int32_t marginY) {
    const std::ptrdiff_t s = stride;
    // With row threads each row's side margins were filled as it completed.
    if (threadType != 1) {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = plane + y * s;
            const __m128i left = _mm_set1_epi8(static_cast<char>(row[0]));
            const __m128i right = _mm_set1_epi8(static_cast<char>(row[width - 1]));
            for (int32_t x = 0; x < marginX; x += 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row - marginX + x), left);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + width + x), right);
            }
        }
    }
    // Whole rows, margins included: the first into every margin row above,
    // the last into every one below.
    const uint8_t* first = plane - marginX;
    const uint8_t* last = plane + (height - 1) * s - marginX;
    for (int32_t y = 1; y <= marginY; ++y) {
        if (stride <= 16) {
            std::memmove(const_cast<uint8_t*>(first) - y * s, first, static_cast<size_t>(stride));
            std::memcpy(const_cast<uint8_t*>(last) + y * s, last, static_cast<size_t>(stride));
        } else {
            copyRow16(first, const_cast<uint8_t*>(first) - y * s, stride);
            copyRow16(last, const_cast<uint8_t*>(last) + y * s, stride);
        }
    }
}
