/*
 * Writes microsecond times as text in several layouts. UsToDateTimeText, UsToDateText and
 * PrintUsTime decode through UsToLocalTm and so expect wall-clock values. TimeUsToText applies the
 * local zone to a UTC count, and the last two functions add an offset given by the caller instead.
 * Which function fits therefore depends on how the value was made.
 */
#include "common/text/microtimetext.h"

#include "common/os/oldfile.h"
#include "common/text/calendarfields.h"
#include "common/text/format.h"
#include "common/text/microtime.h"
#include "common/text/persiancalendar.h"
#include "platform/win/system.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

bool utcSystemTime(int64_t us, int64_t offsetSeconds, SYSTEMTIME* st) {
    // Everything is brought to 100 ns units before adding: an offset of 3600 seconds adds
    // 36000000000. Unsigned sums let negative times and offsets work by wrapping.
    const uint64_t t = static_cast<uint64_t>(us) * 10 + kyr::kFileTimeEpochDiff +
                       static_cast<uint64_t>(offsetSeconds) * kyr::kFileTimeUnitsPerSecond;
    const FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    return FileTimeToSystemTime(&ft, st) != FALSE;
}

}  // namespace

void UsToDateTimeText(int64_t us, char* out) {
    std::tm t;
    UsToLocalTm(&t, us);
    // Every part has a fixed column, so out needs room for at least 19 characters: the year at 0,
    // month at 5, day at 8, hour at 11, minute at 14 and second at 17.
    WriteDigits(t.tm_year + 1900, 4, out);
    out[4] = '-';
    WriteDigits(t.tm_mon + 1, 2, out + 5);
    out[7] = '-';
    WriteDigits(t.tm_mday, 2, out + 8);
    out[10] = ' ';
    WriteDigits(t.tm_hour, 2, out + 11);
    out[13] = ':';
    WriteDigits(t.tm_min, 2, out + 14);
    out[16] = ':';
    WriteDigits(t.tm_sec, 2, out + 17);
}

bool UsToDateText(int64_t us, int32_t order, int32_t kind, char* out, uint32_t size) {
    // Kind 0 is date and time, 19 characters and the terminator; kind 1 is the date alone, 10 and
    // the terminator. Any other kind needs 10 bytes, enough for the 8 characters of kind 2.
    if (!out || (kind == 0 && size <= 19) || (kind == 1 && size <= 10) || size < 10) return false;
    // A kind other than 0, 1 or 2 writes nothing further, so it returns true with an empty text.
    std::memset(out, 0, size);
    std::tm t;
    UsToLocalTm(&t, us);
    const unsigned long year = static_cast<unsigned long>(t.tm_year + 1900);
    const unsigned long month = static_cast<unsigned long>(t.tm_mon + 1);
    const unsigned long day = static_cast<unsigned long>(t.tm_mday);
    if (kind == 0 || kind == 1) {
        // For 1 May 2016, order 1 gives 2016/05/01, order 2 gives 05/01/2016 and any other order
        // 01/05/2016.
        if (order == 1) {
            std::snprintf(out, size, "%lu/%02lu/%02lu", year, month, day);
        } else if (order == 2) {
            std::snprintf(out, size, "%02lu/%02lu/%lu", month, day, year);
        } else {
            std::snprintf(out, size, "%02lu/%02lu/%lu", day, month, year);
        }
    }
    const unsigned long hour = static_cast<unsigned long>(t.tm_hour);
    const unsigned long minute = static_cast<unsigned long>(t.tm_min);
    const unsigned long second = static_cast<unsigned long>(t.tm_sec);
    if (kind == 0) {
        // Replaces the terminator that follows a ten-character date, so that date and time read as
        // one string.
        out[10] = ' ';
        std::snprintf(out + 11, size - 11, "%02lu:%02lu:%02lu", hour, minute, second);
    } else if (kind == 2) {
        std::snprintf(out, size, "%02lu:%02lu:%02lu", hour, minute, second);
    }
    return true;
}

void PrintUsTime(int64_t us, bool raw) {
    if (raw) {
        // The raw form shows the bits of the count as two 32-bit halves, high half first.
        const uint64_t v = static_cast<uint64_t>(us);
        std::printf("%8x %8x\n", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v));
        return;
    }
    std::tm t;
    UsToLocalTm(&t, us);
    std::printf("%d-%d-%d %d:%d:%d ms:%d\n", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(us % 1000000));
}

void TimeUsToText(int64_t us, std::wstring& out, int32_t mode) {
    const int64_t seconds = us / 1000000;
    // The part below a second, cut to whole milliseconds: 1234567 gives 234.
    const int ms = static_cast<int>(us % 1000000 / 1000);
    std::tm t;
    if (!kyr::localFields(seconds, &t)) {
        out.clear();
        return;
    }
    int year = t.tm_year + 1900, month = t.tm_mon + 1, day = t.tm_mday;
    // Mode 2 is the date alone with hyphens. The other modes give 17 digits down to the
    // milliseconds, and mode 1 differs only in its Persian date.
    if (mode == 2) {
        kyr::formatTo(out, L"%4d-%02d-%02d", year, month, day);
        return;
    }
    if (mode == 1) {
        uint16_t py = 0, pm = 0, pd = 0;
        // If the conversion fails, the Gregorian date stays and is printed instead.
        if (GregorianToPersian(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                               &py, &pm, &pd)) {
            year = py;
            month = pm;
            day = pd;
        }
    }
    kyr::formatTo(out, L"%4d%02d%02d%02d%02d%02d%03d", year, month, day, t.tm_hour, t.tm_min, t.tm_sec, ms);
}

void TimeUsToUtcText(int64_t us, int64_t offsetSeconds, std::wstring& out) {
    SYSTEMTIME st;
    if (!utcSystemTime(us, offsetSeconds, &st)) {
        out.clear();
        return;
    }
    kyr::formatTo(out, L"%4d%02d%02d%02d%02d%02d%03d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond, st.wMilliseconds);
}

void TimeUsToStyledText(int64_t us, int64_t offsetSeconds, int32_t style, std::wstring& out) {
    SYSTEMTIME st;
    // An unknown style leaves out as it was, whereas a time that cannot be converted clears it.
    if (style < 0 || style > 2) return;
    if (!utcSystemTime(us, offsetSeconds, &st)) {
        out.clear();
        return;
    }
    if (style == 0) {
        kyr::formatTo(out, L"%4d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                      st.wSecond);
    } else {
        // Style 1 puts the month first and style 2 the day: 1 May 2016 starts with 05-01-2016 or
        // 01-05-2016.
        const int first = style == 1 ? st.wMonth : st.wDay, second = style == 1 ? st.wDay : st.wMonth;
        kyr::formatTo(out, L"%02d-%02d-%4d %02d:%02d:%02d", first, second, st.wYear, st.wHour, st.wMinute,
                      st.wSecond);
    }
}
