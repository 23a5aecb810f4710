/*
 * Converts between microsecond counts, FILETIME, SYSTEMTIME and local calendar fields. The
 * wall-clock functions pass local fields through the system's UTC conversions, so the count
 * encodes the fields themselves. CTime sits in the middle and brings in the zone rules. The day
 * bounds decode a value, replace its time of day and encode it again.
 */
#include "common/text/microtime.h"

#include "common/os/oslock.h"
#include "common/text/calendarfields.h"
#include "platform/win/system.h"

namespace {

uint64_t toU64(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }
FILETIME fromU64(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// One lock for every conversion through CTime and the zone tables.
CLock& conversionLock() {
    static CLock lock;
    return lock;
}

// For a value of 2016-05-01 10:00:00.5, the bound 0, 0, 0 gives 2016-05-01 00:00:00; the fraction
// is lost because std::tm has no place for it.
int64_t dayBound(int64_t us, int hour, int minute, int second) {
    std::tm t;
    UsToLocalTm(&t, us);
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return MakeLocalUs(t);
}

}  // namespace

CTime::CTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
    std::tm fields;
    // Fields that makeFields refuses leave m_seconds at its initial -1.
    if (kyr::makeFields(year, month, day, hour, minute, second, &fields)) m_seconds = kyr::fromLocalFields(fields);
}

CTime::CTime(const SYSTEMTIME& local)
    : CTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond) {}

bool CTime::GetLocalTm(std::tm* out) const { return kyr::localFields(m_seconds, out); }

bool CTime::GetAsSystemTime(SYSTEMTIME* out) const {
    std::tm t;
    // SYSTEMTIME covers the years 1601 to 30827, and the check also keeps the cast to WORD from
    // changing the year.
    if (!GetLocalTm(&t) || t.tm_year + 1900 < 1601 || t.tm_year + 1900 > 30827) return false;
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    out->wSecond = static_cast<WORD>(t.tm_sec);
    out->wMilliseconds = 0;
    return true;
}

int64_t FileTimeToUs(FILETIME time) {
    // Unsigned difference, then signed: a time before 1970 gives a negative
    // count without any overflow.
    return static_cast<int64_t>(toU64(time) - kyr::kFileTimeEpochDiff) / 10;
}

int64_t MakeLocalUs(std::tm fields) {
    return CTimeToUs(CTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                           fields.tm_sec));
}

int64_t CTimeToUs(const CTime& time) {
    SYSTEMTIME st;
    FILETIME ft{0, 0};
    // These are local fields, yet the call reads them as UTC, which is what makes a wall-clock
    // value. If no fields can be had, ft stays 0 and the result is -11644473600000000.
    if (time.GetAsSystemTime(&st)) SystemTimeToFileTime(&st, &ft);
    return FileTimeToUs(ft);
}

CTime UsToCTime(int64_t us) {
    // The inverse of FileTimeToUs; unsigned arithmetic lets counts before 1970 wrap and come back
    // when the offset is added.
    const FILETIME ft = fromU64(static_cast<uint64_t>(us) * 10 + kyr::kFileTimeEpochDiff);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st)) return CTime();
    return CTime(st);
}

void UsToLocalTm(std::tm* out, int64_t us) {
    // Held until return, so both steps, to CTime and on to local fields, run under one lock.
    CScopeLock hold(&conversionLock());
    std::tm t{};
    UsToCTime(us).GetLocalTm(&t);
    *out = t;
}

int64_t GetNowUs() {
    SYSTEMTIME st;
    // Already UTC, so no zone conversion takes part here.
    GetSystemTime(&st);
    FILETIME ft{0, 0};
    SystemTimeToFileTime(&st, &ft);
    return FileTimeToUs(ft);
}

int64_t DayStartUs(int64_t us) { return dayBound(us, 0, 0, 0); }
int64_t DayEndUs(int64_t us) { return dayBound(us, 23, 59, 59); }
// One microsecond more would be the start of the next day.
int64_t DayEndUsFull(int64_t us) { return dayBound(us, 23, 59, 59) + 999999; }
