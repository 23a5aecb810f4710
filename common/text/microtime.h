// The player's microsecond times: int64 microseconds since 1970. GetNowUs
// and FileTimeToUs give true UTC. MakeLocalUs, CTimeToUs, UsToCTime,
// UsToLocalTm and the day bounds treat the value as local wall-clock time
// written as if it were UTC: the local fields 2016-05-01 10:00:00 make a
// value that decodes to those same fields again.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <ctime>

// A point in time held as seconds, made from and read as local fields.
class CTime {
public:
    CTime() = default;
    explicit CTime(int64_t seconds) : m_seconds(seconds) {}
    // Local fields (month 1 to 12); the zone decides on summer time.
    CTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
    // The fields of a SYSTEMTIME taken as local time.
    explicit CTime(const SYSTEMTIME& local);

    int64_t GetTime() const { return m_seconds; }
    bool GetLocalTm(std::tm* out) const;
    bool GetAsSystemTime(SYSTEMTIME* out) const;

private:
    int64_t m_seconds = -1;
};

// (time - 116444736000000000) / 10, signed.
int64_t FileTimeToUs(FILETIME time);
// The local fields of the struct (years since 1900, months from 0) as a
// wall-clock value. The struct's summer-time flag is not used: the zone
// decides for the fields themselves, so a day bound taken from a summer
// time on the day summer time starts is not an hour off.
int64_t MakeLocalUs(std::tm fields);
int64_t CTimeToUs(const CTime& time);
CTime UsToCTime(int64_t us);
// The local struct tm of a wall-clock value.
void UsToLocalTm(std::tm* out, int64_t us);
// Now, in true UTC (milliseconds resolution).
int64_t GetNowUs();
// 00:00:00, 23:59:59 and 23:59:59.999999 of the value's day.
int64_t DayStartUs(int64_t us);
int64_t DayEndUs(int64_t us);
int64_t DayEndUsFull(int64_t us);
