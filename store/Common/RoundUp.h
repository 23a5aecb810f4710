// Sizes on the card are whole sectors (and areas whole 2 MiB steps): x
// rounded up to a multiple of m (m > 0), in 64 bits so that nothing wraps.
#pragma once

#include <cstdint>

inline uint64_t RoundUp(uint64_t x, uint64_t m) { return (x + m - 1) / m * m; }

// a / b rounded up (b > 0), in 32 bits as the picture store counts its
// blocks; written so that an a near 0xFFFFFFFF does not wrap.
inline uint32_t CeilDiv(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }
