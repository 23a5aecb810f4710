// Four-byte loads and stores of sample rows for the SIMD kernel files.
// Only the SIMD files include it: the functions have internal linkage, so
// each file keeps the copy compiled with its own instruction-set flags and
// the linker can never hand one file's copy to another.
#pragma once

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

inline __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

}  // namespace
