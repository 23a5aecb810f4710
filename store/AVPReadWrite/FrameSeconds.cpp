/*
 * Splits the 64-bit FILETIME into its low and high halves and narrows the seconds CTimeValue makes
 * of them to 32 bits.
 */
#include "store/AVPReadWrite/FrameSeconds.h"

#include "common/text/timevalue.h"

uint32_t FrameSeconds(uint64_t fileTime) {
    FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    return static_cast<uint32_t>(CTimeValue(&ft).GetSeconds());
}
