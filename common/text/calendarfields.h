// Seconds since 1970 to broken-down calendar fields and back, in the local
// zone (the TZ setting) or in UTC. Local fields convert with the summer-time
// flag left to the zone (tm_isdst = -1), so a summer date is not an hour off.
#pragma once

#include <cstdint>
#include <ctime>

namespace kyr {

constexpr uint64_t kFileTimeEpochDiff = 116444736000000000ULL;  // 1601 -> 1970 in 100-ns units
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ULL;

// False when the C library cannot convert the value.
bool localFields(int64_t seconds, std::tm* out);
bool utcFields(int64_t seconds, std::tm* out);

// -1 when the fields cannot be converted. Out-of-range fields are carried
// over (month 13 is January of the next year), as mktime does.
int64_t fromLocalFields(const std::tm& fields);
int64_t fromUtcFields(const std::tm& fields);

// Fields from a calendar date and time (month 1 to 12); false when the year
// does not fit the C library's field.
bool makeFields(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second, std::tm* out);

// English month and weekday abbreviations ("Jan", "Sun"), whatever the C
// locale says; "???" out of range.
const char* monthAbbreviation(int monthFromZero);
const char* weekdayAbbreviation(int daysSinceSunday);

}  // namespace kyr
