// Texts of the player's microsecond times (see microtime.h for what the
// values mean).
#pragma once

#include <cstdint>
#include <string>

// "YYYY-MM-DD hh:mm:ss" of the local fields: exactly 19 characters, no
// terminator.
void UsToDateTimeText(int64_t us, char* out);
// Date (kind 0 and 1) and time (kind 0 and 2) of the local fields; order 1
// year/month/day, 2 month/day/year, else day/month/year. Refuses (false)
// sizes of 19 or less for kind 0, 10 or less for kind 1, under 10 for the
// others; else zero-fills all size bytes and writes within them.
bool UsToDateText(int64_t us, int32_t order, int32_t kind, char* out, uint32_t size);
// To the standard output: raw the two 32-bit halves in hex, else the local
// struct tm as held (years since 1900, months from 0) and the microseconds.
void PrintUsTime(int64_t us, bool raw);

// The local time of true-UTC microseconds: mode 0 (and any but 1 and 2)
// "YYYYMMDDhhmmssmmm"; mode 1 the same with the date in the Persian
// calendar; mode 2 "YYYY-MM-DD".
void TimeUsToText(int64_t us, std::wstring& out, int32_t mode);
// The UTC fields of microseconds + offsetSeconds, "YYYYMMDDhhmmssmmm".
void TimeUsToUtcText(int64_t us, int64_t offsetSeconds, std::wstring& out);
// The same fields; style 0 "YYYY-MM-DD hh:mm:ss", 1 "MM-DD-YYYY hh:mm:ss",
// 2 "DD-MM-YYYY hh:mm:ss"; any other style leaves out as it was.
void TimeUsToStyledText(int64_t us, int64_t offsetSeconds, int32_t style, std::wstring& out);
