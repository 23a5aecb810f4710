/*
 * A point in time held as whole seconds since 1970 plus a remainder in 100-nanosecond units. The
 * constructors bring the system clock, a FILETIME or calendar fields into that form. The getters
 * break the seconds down into local or UTC fields anew on each call, and the converters build
 * FILETIME values or text from them. The remainder counts only in the milliseconds and the
 * FILETIME results.
 */
#include "common/text/timevalue.h"

#include "common/text/calendarfields.h"
#include "platform/win/system.h"

#include <cstdio>
#include <cstring>

namespace {

enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kWeekDay };

// Undoes the offsets of struct tm, whose years count from 1900 and months from 0. The weekday
// stays as held, 0 for Sunday.
int32_t pick(const std::tm& t, int which) {
    switch (which) {
        case kYear: return t.tm_year + 1900;
        case kMonth: return t.tm_mon + 1;
        case kDay: return t.tm_mday;
        case kHour: return t.tm_hour;
        case kMinute: return t.tm_min;
        case kSecond: return t.tm_sec;
        default: return t.tm_wday;
    }
}

uint64_t toU64(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

}  // namespace

CTimeValue::CTimeValue() {
    // The clock itself, not local fields turned back through mktime: in the
    // hour that repeats when summer time ends those would be an hour off.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    *this = CTimeValue(&now);
    // Cuts the current time to whole milliseconds, 10000 units each: 1234567 becomes 1230000.
    m_remainder = m_remainder / 10000 * 10000;
}

CTimeValue::CTimeValue(int64_t seconds) : m_seconds(seconds) {}

CTimeValue::CTimeValue(const FILETIME* time) {
    const uint64_t t = time ? toU64(*time) : 0;
    // The subtraction below is unsigned and would wrap for an earlier time. A null pointer counts
    // as 0 and ends here as well.
    if (t < kyr::kFileTimeEpochDiff) return;  // before 1970: the epoch
    m_seconds = static_cast<int64_t>((t - kyr::kFileTimeEpochDiff) / kyr::kFileTimeUnitsPerSecond);
    // Taken from the full value, which gives the same as after the subtraction, because 1601 to
    // 1970 is a whole number of seconds.
    m_remainder = static_cast<uint32_t>(t % kyr::kFileTimeUnitsPerSecond);
}

CTimeValue::CTimeValue(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                       bool utc) {
    std::tm fields;
    if (!kyr::makeFields(year, month, day, hour, minute, second, &fields)) {
        // The same value that mktime returns for an error.
        m_seconds = -1;
        return;
    }
    m_seconds = utc ? kyr::fromUtcFields(fields) : kyr::fromLocalFields(fields);
}

int32_t CTimeValue::localField(int which) const {
    std::tm t;
    // A time that cannot be broken down gives -1 for whichever field was asked.
    return kyr::localFields(m_seconds, &t) ? pick(t, which) : -1;
}

int32_t CTimeValue::utcField(int which) const {
    std::tm t;
    return kyr::utcFields(m_seconds, &t) ? pick(t, which) : -1;
}

int32_t CTimeValue::GetYear() const { return localField(kYear); }
int32_t CTimeValue::GetMonth() const { return localField(kMonth); }
int32_t CTimeValue::GetDay() const { return localField(kDay); }
int32_t CTimeValue::GetHour() const { return localField(kHour); }
int32_t CTimeValue::GetMinute() const { return localField(kMinute); }
int32_t CTimeValue::GetSecond() const { return localField(kSecond); }
int32_t CTimeValue::GetWeekDay() const { return localField(kWeekDay); }
int32_t CTimeValue::GetYearUTC() const { return utcField(kYear); }
int32_t CTimeValue::GetMonthUTC() const { return utcField(kMonth); }
int32_t CTimeValue::GetDayUTC() const { return utcField(kDay); }
int32_t CTimeValue::GetHourUTC() const { return utcField(kHour); }
int32_t CTimeValue::GetMinuteUTC() const { return utcField(kMinute); }
int32_t CTimeValue::GetSecondUTC() const { return utcField(kSecond); }
int32_t CTimeValue::GetWeekDayUTC() const { return utcField(kWeekDay); }

// A remainder of 1230000 adds 123.
uint64_t CTimeValue::GetMilliseconds() const { return static_cast<uint64_t>(m_seconds) * 1000 + m_remainder / 10000; }

void CTimeValue::ToFileTime(FILETIME* out) const {
    // Reverses the FILETIME constructor. For seconds before 1970 the unsigned sum wraps back to
    // the right value, as long as the time is not before 1601.
    const uint64_t t =
        static_cast<uint64_t>(m_seconds) * kyr::kFileTimeUnitsPerSecond + kyr::kFileTimeEpochDiff + m_remainder;
    out->dwLowDateTime = static_cast<DWORD>(t);
    out->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

void CTimeValue::ToLocalFileTime(FILETIME* out) const {
    // Kept in a local so that out can still receive the UTC time when the conversion to local time
    // fails.
    FILETIME utc;
    ToFileTime(&utc);
    if (!FileTimeToLocalFileTime(&utc, out)) *out = utc;
}

// The result is true on every path; a time that cannot be broken down, or a text that does not
// fit, shows only as an empty string.
bool CTimeValue::ToGmtText(char* buffer, int32_t size) const {
    // From here on size is at least 1, so there is room for a terminator and size - 1 cannot wrap.
    if (!buffer || size <= 0) return true;
    std::tm t;
    char text[96] = "";
    if (kyr::utcFields(m_seconds, &t)) {
        std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kyr::weekdayAbbreviation(t.tm_wday),
                      t.tm_mday, kyr::monthAbbreviation(t.tm_mon), t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    }
    const size_t length = std::strlen(text);
    // The text is delivered whole or not at all, never cut short.
    if (length > static_cast<size_t>(size) - 1) {
        buffer[0] = 0;
    } else {
        std::memcpy(buffer, text, length + 1);
    }
    return true;
}
