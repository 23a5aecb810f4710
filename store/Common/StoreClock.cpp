/*
 * Supplies wall-clock seconds for timestamps and monotonic milliseconds for paces.
 */
#include "store/Common/StoreClock.h"

#include "common/text/timevalue.h"
#include "platform/win/windows.h"

uint32_t StoreNowSeconds() {
    const int64_t now = CTimeValue().GetSeconds();
    // Before the cast: -1 would otherwise become 4294967295.
    if (now <= 0) return 0;
    return now >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(now);
}

uint64_t StoreNowMilliseconds() { return GetMonotonicMilliseconds(); }
