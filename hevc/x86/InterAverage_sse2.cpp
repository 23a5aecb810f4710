// The default bi-prediction of two whole-sample vectors on 8-bit samples:
// ((a << 6) + (b << 6) + 64) >> 7 is (a + b + 1) >> 1, the rounded byte
// average pavgb forms, so neither list needs a 16-bit intermediate. Each row
// is read and written exactly: 16 samples a step, then 8, 4, and single
// samples.
#include "hevc/x86/InterSimdKernels.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace {

inline __m128i load4(const uint8_t* p) {
    int32_t four;
    std::memcpy(&four, p, 4);
    return _mm_cvtsi32_si128(four);
}

}  // namespace

void FullSampleBiSse2(uint8_t* dst, int32_t dstStride, const uint8_t* src0, int32_t src0Stride, const uint8_t* src1,
                      int32_t src1Stride, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y, dst += dstStride, src0 += src0Stride, src1 += src1Stride) {
        int32_t x = 0;
        for (; x + 16 <= width; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                             _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src0 + x)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src1 + x))));
        if (x + 8 <= width) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x),
                             _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src0 + x)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src1 + x))));
            x += 8;
        }
        if (x + 4 <= width) {
            const int32_t four = _mm_cvtsi128_si32(_mm_avg_epu8(load4(src0 + x), load4(src1 + x)));
            std::memcpy(dst + x, &four, 4);
            x += 4;
        }
        for (; x < width; ++x) dst[x] = static_cast<uint8_t>((src0[x] + src1[x] + 1) >> 1);
    }
}
