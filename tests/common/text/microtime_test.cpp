/*
 * Checks conversions between microsecond values, local time fields and texts. Two kinds of value
 * occur and must not be mixed: true microseconds since 1970 in UTC, and wall-clock microseconds,
 * which hold local fields as if they were UTC. The helper wall builds the second kind, and the
 * zone tests compare both kinds with Python's zone data. Several tests set TZ or the clock hook
 * for the whole process and undo it at their end.
 */
#include "common/text/microtime.h"
#include "common/text/microtimetext.h"
#include "platform/win/testhooks.h"
#include "tests/common/text/time_zones.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// Wall-clock microseconds of local fields (the value written as if UTC).
int64_t wall(int y, int mo, int d, int h, int mi, int s) {
    // Starting from zeros leaves no field undefined. The struct counts years from 1900 and months
    // from 0, hence the two subtractions below.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm reads the fields as UTC whatever TZ says, so 1970-01-01 01:00:00 is 3600000000 in
    // every zone.
    return int64_t(::timegm(&t)) * 1000000;
}

// Undoes the offsets of year and month that wall applies again, so normalised fields come through
// unchanged.
int64_t wall_us_of(const std::tm& t) {
    return wall(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// Cuts each character to one byte, which is enough for the digits and dashes compared here.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(MicroTime, FileTimesAndTheClock) {
    // FILETIME holds its low word first, so the initialisers run low, then high.
    EXPECT_EQ(FileTimeToUs(FILETIME{static_cast<DWORD>(kEpoch), static_cast<DWORD>(kEpoch >> 32)}), 0);
    const uint64_t later = kEpoch + 12345678;
    // Ten units of 100 nanoseconds make a microsecond, and the remainder is dropped: 12345678
    // becomes 1234567.
    EXPECT_EQ(FileTimeToUs(FILETIME{static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)}), 1234567);
    EXPECT_EQ(FileTimeToUs(FILETIME{0, 0}), -11644473600LL * 1000000) << "1601 is before 1970";

    // The last 7654321 units are 765432.1 microseconds, which the clock function cuts to whole
    // milliseconds, 765000.
    const uint64_t now = kEpoch + 1475000000ULL * 10000000ULL + 7654321;
    platform::testhooks::SetClock([now] { return now; });
    EXPECT_EQ(GetNowUs(), 1475000000LL * 1000000 + 765000) << "true UTC, milliseconds resolution";
    platform::testhooks::SetClock(nullptr);
}

TEST(MicroTime, UtcTexts) {
    std::wstring out;
    TimeUsToUtcText(0, 0, out);
    EXPECT_EQ(out, L"19700101000000000");
    TimeUsToUtcText(0, 3600, out);
    EXPECT_EQ(out, L"19700101010000000");
    // The second argument is an offset in seconds, so 58 becomes 59 while the fraction stays. The
    // text ends in milliseconds: of 987654 only 987 remains.
    TimeUsToUtcText(wall(2016, 2, 29, 23, 59, 58) + 987654, 1, out);
    EXPECT_EQ(out, L"20160229235959987");

    out = L"keep";
    TimeUsToStyledText(wall(2016, 7, 4, 5, 6, 7), 0, 3, out);
    EXPECT_EQ(out, L"keep") << "an unknown style writes nothing";
    TimeUsToStyledText(wall(2016, 7, 4, 5, 6, 7), 0, 0, out);
    EXPECT_EQ(out, L"2016-07-04 05:06:07");
    TimeUsToStyledText(wall(2016, 7, 4, 5, 6, 7), 0, 1, out);
    EXPECT_EQ(out, L"07-04-2016 05:06:07");
    // The offset of -86400 moves back one day, and style 2 puts the day first: July 4 becomes
    // 03-07.
    TimeUsToStyledText(wall(2016, 7, 4, 5, 6, 7), -86400, 2, out);
    EXPECT_EQ(out, L"03-07-2016 05:06:07");
}

TEST(MicroTime, WallClockTexts) {
    const int64_t us = wall(2016, 5, 1, 10, 2, 3) + 456789;
    char text[20];
    std::memset(text, '#', sizeof text);
    // A caller who wants a C string must add the terminator, as this form writes exactly 19
    // characters.
    UsToDateTimeText(us, text);
    EXPECT_EQ(std::string(text, 20), "2016-05-01 10:02:03#") << "19 characters, no terminator";

    char out[32];
    std::memset(out, '#', sizeof out);
    // Here the room needed is the text and one terminator: 19 characters need 20 bytes and a bare
    // date 11. The first number picks the order of the date (0 day first, 1 year first, 2 month
    // first), the second what is written (0 both, 1 the date, 2 the time).
    EXPECT_FALSE(UsToDateText(us, 1, 0, out, 19));
    EXPECT_EQ(out[0], '#');
    ASSERT_TRUE(UsToDateText(us, 1, 0, out, 20));
    EXPECT_STREQ(out, "2016/05/01 10:02:03");
    ASSERT_TRUE(UsToDateText(us, 2, 1, out, 11));
    EXPECT_STREQ(out, "05/01/2016");
    EXPECT_FALSE(UsToDateText(us, 2, 1, out, 10));
    ASSERT_TRUE(UsToDateText(us, 0, 1, out, 32));
    EXPECT_STREQ(out, "01/05/2016");
    ASSERT_TRUE(UsToDateText(us, 0, 2, out, 10));
    EXPECT_STREQ(out, "10:02:03");
    std::memset(out, '#', sizeof out);
    ASSERT_TRUE(UsToDateText(us, 0, 7, out, 12));
    EXPECT_EQ(std::string(out, 13), std::string(12, '\0') + "#") << "other kinds only clear";
    // Nine bytes are refused even for a kind that writes no text.
    EXPECT_FALSE(UsToDateText(us, 0, 7, out, 9));

    testing::internal::CaptureStdout();
    PrintUsTime(us, false);
    PrintUsTime(0x0000000500000007LL, true);
    // The fields are printed raw, without padding: 116 counts from 1900 and month 4 is May. The
    // second form prints the upper and the lower 32 bits, each eight wide.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "116-4-1 10:2:3 ms:456789\n       5        7\n");
}

using MicroTimeZones = ZoneTest;

// Wall-clock values: their local fields and day bounds, across the missing
// and the repeated hours (a wall time in the missing hour moves on by the
// gap, as mktime moves it).
TEST_P(MicroTimeZones, DayBoundsMatchZoneinfo) {
    // Python first normalises the wall time, then builds midnight and 23:59:59 of the resulting
    // day, so a value in a missing hour is judged by the day it moves to.
    std::istringstream lines(zonePython(
        "for w in wall_samples():\n"
        "    n = norm(w)\n"
        "    start = norm(datetime(n.year, n.month, n.day))\n"
        "    end = norm(datetime(n.year, n.month, n.day, 23, 59, 59))\n"
        "    print(wall_us(w), n.year - 1900, n.month - 1, n.day, n.hour, n.minute, n.second,\n"
        "          wall_us(start), wall_us(end))\n"));
    int n = 0;
    for (int64_t us, year, mon, day, hour, min, sec, start, end;
         lines >> us >> year >> mon >> day >> hour >> min >> sec >> start >> end; ++n) {
        // Left unset on purpose of the check: UsToLocalTm has to fill each field compared below.
        std::tm t;
        UsToLocalTm(&t, us);
        ASSERT_EQ(t.tm_year, year) << us;
        ASSERT_EQ(t.tm_mon, mon) << us;
        ASSERT_EQ(t.tm_mday, day) << us;
        ASSERT_EQ(t.tm_hour, hour) << us;
        ASSERT_EQ(t.tm_min, min) << us;
        ASSERT_EQ(t.tm_sec, sec) << us;
        ASSERT_EQ(DayStartUs(us), start) << us;
        ASSERT_EQ(DayEndUs(us), end) << us;
        // DayEndUs stops at the start of the last second, and the full form adds the 999999
        // microseconds that remain of it.
        ASSERT_EQ(DayEndUsFull(us), end + 999999) << us;
        ASSERT_EQ(MakeLocalUs(t), wall_us_of(t)) << us;
    }
    EXPECT_GE(n, 200);
}

// Local times of true-UTC microseconds as the AVI export names its files.
TEST_P(MicroTimeZones, TimeTextsMatchZoneinfo) {
    // The fraction varies with t but is at most 999 * 997 = 996003, so it never reaches the next
    // second. For t = 1467390615 it is 613155, and the text ends in 613.
    std::istringstream lines(zonePython(
        "for t in samples():\n"
        "    us = t * 1000000 + (t % 1000) * 997\n"
        "    d = datetime.fromtimestamp(t, Z)\n"
        "    ms = (us % 1000000) // 1000\n"
        "    print(us, '%4d%02d%02d%02d%02d%02d%03d' % (d.year, d.month, d.day, d.hour, d.minute, d.second, ms),\n"
        "          '%4d-%02d-%02d' % (d.year, d.month, d.day))\n"));
    int n = 0;
    for (int64_t us; lines >> us; ++n) {
        std::string full, date;
        lines >> full >> date;
        std::wstring out;
        TimeUsToText(us, out, 0);
        ASSERT_EQ(narrow(out), full) << us;
        TimeUsToText(us, out, 2);
        ASSERT_EQ(narrow(out), date) << us;
        // Kind 9 gives the same full text as kind 0.
        TimeUsToText(us, out, 9);
        ASSERT_EQ(narrow(out), full) << us;
    }
    EXPECT_GT(n, 300);
}

INSTANTIATE_TEST_SUITE_P(Zones, MicroTimeZones, VELARO_ZONES);

// On the day summer time starts, the start of a summer-time moment's day is
// midnight of that day, not 23:00 of the day before (the summer-time flag of
// the moment must not be carried to midnight).
TEST(MicroTime, DayStartOnTheDaySummerTimeStarts) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    EXPECT_EQ(DayStartUs(wall(2016, 3, 27, 10, 0, 0)), wall(2016, 3, 27, 0, 0, 0));
    // The other direction: 01:00 on this day is still summer time, and the end of the day is
    // winter time.
    EXPECT_EQ(DayEndUs(wall(2016, 10, 30, 1, 0, 0)), wall(2016, 10, 30, 23, 59, 59));
    std::tm summer{};
    summer.tm_year = 116;
    summer.tm_mon = 2;
    summer.tm_mday = 27;
    summer.tm_isdst = 1;  // a flag that belongs to another hour of the day
    // Midnight was still winter time. Had the flag been believed, the result would be 23:00 of
    // March 26.
    EXPECT_EQ(MakeLocalUs(summer), wall(2016, 3, 27, 0, 0, 0));
    ::setenv("TZ", "Australia/Lord_Howe", 1);
    ::tzset();
    // Lord Howe moves its clocks by half an hour, so a correction by a fixed full hour would fail
    // here.
    EXPECT_EQ(DayStartUs(wall(2016, 10, 2, 12, 0, 0)), wall(2016, 10, 2, 0, 0, 0));
    ::unsetenv("TZ");
    ::tzset();
}

TEST(MicroTime, PersianMode) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::wstring out;
    // This day is the Persian new year, 1 Farvardin 1395, hence 13950101. The 4000 microseconds
    // give the closing 004.
    TimeUsToText(wall(2016, 3, 20, 1, 2, 3) + 4000, out, 1);
    EXPECT_EQ(out, L"13950101010203004");
    // January 1 falls in the Persian year before: 11 Dey 1394, with Dey as month 10.
    TimeUsToText(wall(2016, 1, 1, 0, 0, 0), out, 1);
    EXPECT_EQ(out, L"13941011000000000");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(MicroTime, CTimeRoundTrip) {
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    const CTime t(2016, 7, 1, 12, 30, 15);
    EXPECT_EQ(t.GetTime(), 1467390615);
    // New York is four hours behind UTC in July, so GetTime stands for 16:30:15 UTC, while the
    // wall-clock value keeps 12:30:15 and is 14400 seconds less. The way back has to add them
    // again.
    EXPECT_EQ(CTimeToUs(t), wall(2016, 7, 1, 12, 30, 15));
    EXPECT_EQ(UsToCTime(wall(2016, 7, 1, 12, 30, 15)).GetTime(), 1467390615);
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
