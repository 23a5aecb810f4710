/*
 * Turns times into text and text into times, with one set of templates and overloads for both
 * character types. Printing goes from a SYSTEMTIME or from seconds to calendar fields and then
 * through print. Reading goes through scan into a Fields record, which is either converted as
 * local time or only checked for its ranges. Formats pass through orDefault first, so the helpers
 * below it get a usable one.
 */
#include "common/text/datetext.h"

#include "common/text/calendarfields.h"
#include "platform/win/system.h"

#include <cstdio>
#include <cwchar>

namespace {

constexpr size_t kTextSize = 50;
const char kSystemTimeFormat[] = "%04d-%02d-%02d %02d:%02d:%02d.%03d";
const wchar_t kSystemTimeWFormat[] = L"%04d-%02d-%02d %02d:%02d:%02d.%03d";
// Used in both directions: timeText prints with it and scan reads with it, so text made with the
// default format can be read back with it.
const char kTimeFormat[] = "%04d-%02d-%02d %02d:%02d:%02d";
const wchar_t kTimeWFormat[] = L"%04d-%02d-%02d %02d:%02d:%02d";

const char* orDefault(const char* format, const char* fallback) { return format && *format ? format : fallback; }
const wchar_t* orDefault(const wchar_t* format, const wchar_t* fallback) {
    return format && *format ? format : fallback;
}

// The formats come from callers as data, hence the checks are off here; the
// buffer bounds every result.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class... Args>
std::string print(const char* format, Args... args) {
    char buf[kTextSize];
    // snprintf reports the full length even when it cuts, so only a negative n is an error; a
    // longer text keeps its first 49 characters.
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    return n < 0 ? std::string() : std::string(buf);
}

template <class... Args>
std::wstring print(const wchar_t* format, Args... args) {
    wchar_t buf[kTextSize];
    // swprintf answers -1 for a cut text and leaves the buffer unterminated:
    // keep what fitted.
    buf[0] = 0;
    buf[kTextSize - 1] = 0;
    std::swprintf(buf, kTextSize, format, args...);
    // Set again because the call may have overwritten the last place; without a terminator the
    // string constructor would read past the buffer.
    buf[kTextSize - 1] = 0;
    return std::wstring(buf);
}

// Plain sscanf serves where Windows used sscanf_s and wsprintfW: the
// formats read and write numbers only, so there is no string field to bound.
struct Fields {
    // The zeros matter: scan ignores how many fields were read, so whatever the text did not
    // supply keeps its 0.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Fields scan(const char* text, const char* format) {
    Fields f;
    // Reading stops at the first mismatch. With the default format "2016-05-01" leaves the three
    // time fields 0, while "2016/05/01" sets the year alone.
    std::sscanf(text, format, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second);
    return f;
}

Fields scan(const wchar_t* text, const wchar_t* format) {
    Fields f;
    std::swscanf(text, format, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second);
    return f;
}
#pragma GCC diagnostic pop

template <class S, class C>
S& systemTimeText(const SYSTEMTIME* time, S& out, const C* format) {
    if (!time) return out;
    out = print(format, int(time->wYear), int(time->wMonth), int(time->wDay), int(time->wHour), int(time->wMinute),
                int(time->wSecond), int(time->wMilliseconds));
    return out;
}

template <class S, class C>
S& timeText(const int64_t* time, S& out, const C* format, bool local) {
    if (!time) return out;
    std::tm t;
    // Returning before the assignment is what keeps the caller's text when the time cannot be
    // converted.
    if (!(local ? kyr::localFields(*time, &t) : kyr::utcFields(*time, &t))) return out;
    // std::tm counts years from 1900 and months from 0, so 116 and 4 print as 2016 and 05.
    out = print(format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return out;
}

int64_t fieldsToTime(const Fields& f) {
    std::tm t;
    if (!kyr::makeFields(f.year, f.month, f.day, f.hour, f.minute, f.second, &t)) return -1;
    return kyr::fromLocalFields(t);
}

bool validFields(const Fields& f) {
    // A text that gives only a year fails here, since its month and day are still 0; one without a
    // time of day passes as midnight.
    return f.year > 0 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour >= 0 && f.hour < 24 &&
           f.minute >= 0 && f.minute < 60 && f.second >= 0 && f.second < 60;
}

// How many fields from the year down must agree.
bool sameFields(const int64_t* a, const int64_t* b, int depth) {
    if (!a || !b) return false;
    std::tm x, y;
    if (!kyr::localFields(*a, &x) || !kyr::localFields(*b, &y)) return false;
    // The raw tm values will do: both sides carry the same offsets for year and month. The order,
    // largest unit first, is what gives depth its meaning, so depth 3 compares year, month and
    // day.
    const int xs[] = {x.tm_year, x.tm_mon, x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec};
    const int ys[] = {y.tm_year, y.tm_mon, y.tm_mday, y.tm_hour, y.tm_min, y.tm_sec};
    for (int i = 0; i < depth; ++i) {
        if (xs[i] != ys[i]) return false;
    }
    return true;
}

}  // namespace

int32_t GetNowTimeval(Timeval32* out) {
    // From the clock, not from local fields through mktime (which would be
    // an hour off in the hour that repeats when summer time ends).
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t t = uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    // The subtraction is unsigned, so a clock before 1970 would wrap to a huge count; it gives 0
    // instead.
    const uint64_t since = t > kyr::kFileTimeEpochDiff ? t - kyr::kFileTimeEpochDiff : 0;
    out->tv_sec = static_cast<int32_t>(static_cast<uint32_t>(since / kyr::kFileTimeUnitsPerSecond));
    // The remainder is in units of 100 ns. Dividing by 10000 drops all below a millisecond, then
    // 1000 scales to microseconds: 1234567 gives 123 and then 123000.
    out->tv_usec = static_cast<int32_t>(since % kyr::kFileTimeUnitsPerSecond / 10000 * 1000);
    return 0;
}

FILETIME* TimeToFileTime(int64_t time, FILETIME* out) {
    // Unsigned arithmetic lets a negative time wrap and come back when the offset is added: -1
    // gives 116444735990000000.
    const uint64_t t = static_cast<uint64_t>(time) * kyr::kFileTimeUnitsPerSecond + kyr::kFileTimeEpochDiff;
    out->dwLowDateTime = static_cast<DWORD>(t);
    out->dwHighDateTime = static_cast<DWORD>(t >> 32);
    return out;
}

std::string& SystemTimeToText(const SYSTEMTIME* time, std::string& out, const char* format) {
    return systemTimeText(time, out, orDefault(format, kSystemTimeFormat));
}

std::wstring& SystemTimeToWText(const SYSTEMTIME* time, std::wstring& out, const wchar_t* format) {
    return systemTimeText(time, out, orDefault(format, kSystemTimeWFormat));
}

std::string& TimeToString(const int64_t* time, std::string& out, const char* format, bool local) {
    return timeText(time, out, orDefault(format, kTimeFormat), local);
}

std::wstring& TimeToWString(const int64_t* time, std::wstring& out, const wchar_t* format, bool local) {
    return timeText(time, out, orDefault(format, kTimeWFormat), local);
}

int64_t StringToTime(const std::string& text, const char* format) {
    return fieldsToTime(scan(text.c_str(), orDefault(format, kTimeFormat)));
}

int64_t WStringToTime(const std::wstring& text, const wchar_t* format) {
    return fieldsToTime(scan(text.c_str(), orDefault(format, kTimeWFormat)));
}

bool IsSameYear(const int64_t* a, const int64_t* b) { return sameFields(a, b, 1); }
bool IsSameMonth(const int64_t* a, const int64_t* b) { return sameFields(a, b, 2); }
bool IsSameDay(const int64_t* a, const int64_t* b) { return sameFields(a, b, 3); }
bool IsSameHour(const int64_t* a, const int64_t* b) { return sameFields(a, b, 4); }
bool IsSameMinute(const int64_t* a, const int64_t* b) { return sameFields(a, b, 5); }
bool IsSameSecond(const int64_t* a, const int64_t* b) { return sameFields(a, b, 6); }

bool IsValidTimeText(const char* text, const char* format) {
    // The null test must come first, because scan hands the pointer straight to the C library.
    return text && validFields(scan(text, orDefault(format, kTimeFormat)));
}

bool IsValidTimeWText(const wchar_t* text, const wchar_t* format) {
    return text && validFields(scan(text, orDefault(format, kTimeWFormat)));
}
