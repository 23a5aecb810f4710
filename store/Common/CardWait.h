// A bounded wait for a card out for a moment (a loose contact, a bus reset,
// a card that flaps as it goes in): the caller looks at what the card still
// refuses, and asks Again() whether to look once more. The bound is kept
// by the store's clock and by the time slept between the looks, whichever
// is reached first, so that a clock that stands (or is set back) does not
// hold the caller for ever.
#pragma once

#include <cstdint>

// How long an opening (a record path's, a picture area's) the card refused
// part of is tried again while the card may come back, at most, and how
// often.
constexpr uint64_t kOpeningWaitMs = 3000;
constexpr uint32_t kOpeningLookMs = 100;

class CCardWait {
public:
    CCardWait(uint64_t boundMs, uint32_t lookMs);
    // False once the bound is up; otherwise sleeps a look and is true.
    bool Again();
    // How long the wait has lasted, by the store's clock (0 for a clock set
    // back).
    uint64_t WaitedMs() const;

private:
    uint64_t m_boundMs;
    uint32_t m_lookMs;
    uint64_t m_startMs;
    uint64_t m_sleptMs = 0;
};
