/*
 * Converts between seconds and calendar fields through the C library, with one pair of functions
 * for the local zone and one for UTC. makeFields prepares the fields that fromLocalFields or
 * fromUtcFields then turns into seconds.
 */
#include "common/text/calendarfields.h"

#include <climits>

namespace kyr {

bool localFields(int64_t seconds, std::tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    // The _r form writes into the caller's structure, not into a static one shared by all threads.
    return ::localtime_r(&t, out) != nullptr;
}

bool utcFields(int64_t seconds, std::tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    return ::gmtime_r(&t, out) != nullptr;
}

int64_t fromLocalFields(const std::tm& fields) {
    // mktime and timegm rewrite the structure they are given to its normal form; the copy keeps
    // the caller's fields unchanged.
    std::tm copy = fields;
    copy.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&copy));
}

int64_t fromUtcFields(const std::tm& fields) {
    std::tm copy = fields;
    return static_cast<int64_t>(::timegm(&copy));
}

bool makeFields(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                std::tm* out) {
    // The C library counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. The
    // check is made on the 64-bit values, before the casts could cut them, and out stays untouched
    // when it fails.
    const int64_t values[] = {year - 1900, month - 1, day, hour, minute, second};
    for (int64_t v : values) {
        if (v < INT_MIN || v > INT_MAX) return false;
    }
    *out = std::tm{};
    out->tm_year = static_cast<int>(values[0]);
    out->tm_mon = static_cast<int>(values[1]);
    out->tm_mday = static_cast<int>(values[2]);
    out->tm_hour = static_cast<int>(values[3]);
    out->tm_min = static_cast<int>(values[4]);
    out->tm_sec = static_cast<int>(values[5]);
    out->tm_isdst = -1;
    return true;
}

// Takes tm_mon as it stands, 0 for January; the name is a constant that the caller must not free.
const char* monthAbbreviation(int monthFromZero) {
    static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return monthFromZero >= 0 && monthFromZero < 12 ? kNames[monthFromZero] : "???";
}

const char* weekdayAbbreviation(int daysSinceSunday) {
    static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return daysSinceSunday >= 0 && daysSinceSunday < 7 ? kNames[daysSinceSunday] : "???";
}

}  // namespace kyr
