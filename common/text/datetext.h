// Times and their texts. Times are 64-bit seconds since 1970-01-01 UTC or
// SYSTEMTIME records. Texts are made in buffers of 50 characters; a longer
// result is cut there.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <string>

// Now as 32-bit seconds (the low half of the 64-bit count) and microseconds.
struct Timeval32 {
    int32_t tv_sec;
    int32_t tv_usec;
};

// Now, from the system clock (milliseconds resolution); returns 0.
int32_t GetNowTimeval(Timeval32* out);
// time x 10,000,000 + 116444736000000000; returns out.
FILETIME* TimeToFileTime(int64_t time, FILETIME* out);

// Year, month, day, hour, minute, second, milliseconds, in that order, with
// the format (null or empty: "%04d-%02d-%02d %02d:%02d:%02d.%03d"). No time:
// out unchanged.
std::string& SystemTimeToText(const SYSTEMTIME* time, std::string& out, const char* format);
std::wstring& SystemTimeToWText(const SYSTEMTIME* time, std::wstring& out, const wchar_t* format);

// Year, month (1 to 12), day, hour, minute, second of the time in local time
// or in UTC, with the format (null or empty: "%04d-%02d-%02d %02d:%02d:%02d").
// No time, or one the C library cannot convert: out unchanged.
std::string& TimeToString(const int64_t* time, std::string& out, const char* format, bool local);
std::wstring& TimeToWString(const int64_t* time, std::wstring& out, const wchar_t* format,
                            bool local);

// Reads year, month, day, hour, minute and second (missing ones stay 0)
// with the format (default as above) and converts them as local time, the
// zone deciding on summer time; -1 when they cannot be converted.
int64_t StringToTime(const std::string& text, const char* format);
int64_t WStringToTime(const std::wstring& text, const wchar_t* format);

// Whether the local fields of both times agree from the year down to the
// named field; false for a null time or one that cannot be converted.
bool IsSameYear(const int64_t* a, const int64_t* b);
bool IsSameMonth(const int64_t* a, const int64_t* b);
bool IsSameDay(const int64_t* a, const int64_t* b);
bool IsSameHour(const int64_t* a, const int64_t* b);
bool IsSameMinute(const int64_t* a, const int64_t* b);
bool IsSameSecond(const int64_t* a, const int64_t* b);

// Year > 0, month 1-12, day 1-31 (the month's length plays no part), hour,
// minute and second in range; fields the text lacks count as 0.
bool IsValidTimeText(const char* text, const char* format);
bool IsValidTimeWText(const wchar_t* text, const wchar_t* format);
