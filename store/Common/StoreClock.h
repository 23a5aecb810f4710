// The store's clock in the seconds its logs and file records carry (u32
// seconds since 1970 UTC), and the one way to go back from it by a length of
// time.
#pragma once

#include <cstdint>

// Now, held to the u32 range.
uint32_t StoreNowSeconds();

// `time` minus `seconds`, or 0 when `seconds` reaches back beyond 1970: a
// long keep time never wraps round to a limit in the future.
inline uint32_t SecondsBefore(uint32_t time, uint32_t seconds) { return time > seconds ? time - seconds : 0; }

// The first second after `time`, where what lies ahead of a clock at `time`
// begins (the last second stays the last).
inline uint32_t SecondAfter(uint32_t time) { return time == UINT32_MAX ? time : time + 1; }

// The store's monotonic time in milliseconds, for paces (a write the card
// refused, tried again): it always runs forward, whatever the wall clock
// does (set back, standing, jumping ahead), so that a write is neither
// left untried nor tried at every pass.
uint64_t StoreNowMilliseconds();
