// The time value of both deliverables: 64-bit seconds since 1970-01-01 UTC
// and a remainder in 100-ns units below one second.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

class CTimeValue {
public:
    // Now, from the system clock (milliseconds resolution).
    CTimeValue();
    explicit CTimeValue(int64_t seconds);
    explicit CTimeValue(int32_t seconds) : CTimeValue(static_cast<int64_t>(seconds)) {}
    // A FILETIME before 1970 gives 0 seconds (the epoch), not a wrapped value.
    explicit CTimeValue(const FILETIME* time);
    // Calendar fields (month 1 to 12) in UTC or local time; -1 seconds when
    // they cannot be converted.
    CTimeValue(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, bool utc);

    // Fields of the local time (the TZ setting); month 1 to 12, weekday
    // 0 = Sunday. -1 when the value cannot be converted.
    int32_t GetYear() const;
    int32_t GetMonth() const;
    int32_t GetDay() const;
    int32_t GetHour() const;
    int32_t GetMinute() const;
    int32_t GetSecond() const;
    int32_t GetWeekDay() const;
    // The same fields in UTC.
    int32_t GetYearUTC() const;
    int32_t GetMonthUTC() const;
    int32_t GetDayUTC() const;
    int32_t GetHourUTC() const;
    int32_t GetMinuteUTC() const;
    int32_t GetSecondUTC() const;
    int32_t GetWeekDayUTC() const;

    int64_t GetSeconds() const { return m_seconds; }
    uint32_t GetRemainder() const { return m_remainder; }
    uint64_t GetMilliseconds() const;

    // seconds x 10,000,000 + 116444736000000000 + remainder.
    void ToFileTime(FILETIME* out) const;
    // ToFileTime moved into the local zone (the offset in force then).
    void ToLocalFileTime(FILETIME* out) const;
    // "Sun, 06 Nov 1994 08:49:37 GMT" (English names in any locale). A
    // buffer too small for the whole text receives an empty text. True.
    bool ToGmtText(char* buffer, int32_t size) const;

private:
    int32_t localField(int which) const;
    int32_t utcField(int which) const;

    int64_t m_seconds = 0;
    uint32_t m_remainder = 0;
};
