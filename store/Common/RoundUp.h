// Sizes on the card are whole sectors (and areas whole 2 MiB steps): x
// rounded up to a multiple of m (m > 0), in 64 bits so that nothing wraps.
#pragma once

#include <cstdint>

inline uint64_t RoundUp(uint64_t x, uint64_t m) { return (x + m - 1) / m * m; }
