/*
 * Checks the texts of times, versions and addresses, and the reading and comparing of such texts,
 * in narrow and wide forms. Fixed values cover formats, null input and field limits; a
 * zone-by-zone test compares local times with Python's zone data. Tests that change TZ or the
 * clock hook alter state of the whole process, so they put it back before they end.
 */
#include "common/text/datetext.h"
#include "common/text/versiontext.h"
#include "platform/win/files.h"
#include "platform/win/testhooks.h"
#include "tests/common/text/time_zones.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A null time leaves the output as it was, and the same output is also the return value. A null
// and an empty format both select the default layout.
TEST(DateText, TimeAndSystemTimeTexts) {
    std::string out = "keep";
    EXPECT_EQ(TimeToString(nullptr, out, nullptr, false), "keep");
    const int64_t zero = 0;
    EXPECT_EQ(TimeToString(&zero, out, nullptr, false), "1970-01-01 00:00:00");
    EXPECT_EQ(TimeToString(&zero, out, "", false), "1970-01-01 00:00:00");
    const int64_t t = 1467390615;  // 2016-07-01 16:30:15 UTC
    EXPECT_EQ(TimeToString(&t, out, "%d/%d/%d", false), "2016/7/1");
    std::wstring wout;
    EXPECT_EQ(TimeToWString(&t, wout, nullptr, false), L"2016-07-01 16:30:15");
    // A format whose text would not fit 50 characters is cut there.
    EXPECT_EQ(TimeToString(&t, out, "%0100d", false).size(), 49u);
    // The format pads the year to 100 digits; 49 of them and a terminator fill 50 characters.
    EXPECT_EQ(TimeToWString(&t, wout, L"%0100d", false).size(), 49u);

    // SYSTEMTIME keeps the day of the week third, so the 5 is a weekday that appears in none of
    // the texts, and the day is the 2 after it.
    const SYSTEMTIME st{2016, 1, 5, 2, 3, 4, 5, 6};
    EXPECT_EQ(SystemTimeToText(&st, out, nullptr), "2016-01-02 03:04:05.006");
    EXPECT_EQ(SystemTimeToText(&st, out, "%d|%d|%d|%d|%d|%d|%d"), "2016|1|2|3|4|5|6");
    EXPECT_EQ(SystemTimeToWText(&st, wout, nullptr), L"2016-01-02 03:04:05.006");
    wout = L"keep";
    EXPECT_EQ(SystemTimeToWText(nullptr, wout, nullptr), L"keep");

    FILETIME ft;
    EXPECT_EQ(TimeToFileTime(1, &ft), &ft);
    // FILETIME counts units of 100 nanoseconds, so one second is 10000000 units beyond kEpoch. The
    // halves are joined by hand, high word first.
    EXPECT_EQ(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime, kEpoch + 10000000);
}

TEST(DateText, NowTimevalFromTheClock) {
    // The seconds are chosen to need more than 32 bits, so 0x1234567890 shows as 0x34567890 in
    // tv_sec. The extra 4567891 units are 456789.1 microseconds, which are cut to whole
    // milliseconds: 456000.
    const uint64_t now = kEpoch + 0x1234567890ULL * 10000000ULL + 4567891;
    platform::testhooks::SetClock([now] { return now; });
    Timeval32 tv{-1, -1};
    EXPECT_EQ(GetNowTimeval(&tv), 0);
    // Takes the fixed clock out before the checks, so that it cannot reach later tests.
    platform::testhooks::SetClock(nullptr);
    EXPECT_EQ(tv.tv_sec, static_cast<int32_t>(0x34567890u)) << "the low 32 bits of the seconds";
    EXPECT_EQ(tv.tv_usec, 456000);
}

// Each field is checked against its own range and not against the calendar: February 31 passes,
// while month 13, day 32, hour 24, second 60 and the zeros in year or month fail. A date without a
// time is enough.
TEST(DateText, ValidTimeTexts) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2016-02-31 10:00:00", true}, {"2016-13-01 00:00:00", false}, {"2016-01-05", true},
        {"0000-01-01 00:00:00", false}, {"2016-01-01 24:00:00", false}, {"2016-01-01 23:60:00", false},
        {"2016-01-01 23:59:60", false}, {"2016-00-01", false},          {"2016-01-32", false},
        {"", false},                    {"garbage", false},             {"2016-01-01 23:59:59", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidTimeText(c.text, nullptr), c.valid) << c.text;
        const std::string s = c.text;
        // Widening char by char is enough because the texts are plain ASCII.
        EXPECT_EQ(IsValidTimeWText(std::wstring(s.begin(), s.end()).c_str(), nullptr), c.valid) << c.text;
    }
    EXPECT_FALSE(IsValidTimeText(nullptr, nullptr));
    // Numbered conversions let a format name the fields in another order. The arguments are year,
    // month, day, so %3$d reads the 5 as the day and %1$d reads 2016 as the year.
    EXPECT_TRUE(IsValidTimeText("5.6.2016", "%3$d.%2$d.%1$d"));
}

TEST(DateText, SameFields) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // In UTC this moment is 15:59:59, and one second later would still be the same day and year.
    // The expected answers below hold only with the zone set above.
    const int64_t a = 1451663999;  // 2016-01-01 23:59:59 in Shanghai
    const int64_t b = a + 1;
    EXPECT_FALSE(IsSameDay(&a, &b));
    EXPECT_TRUE(IsSameMonth(&a, &b));
    EXPECT_TRUE(IsSameYear(&a, &b));
    EXPECT_FALSE(IsSameHour(&a, &b));
    EXPECT_TRUE(IsSameSecond(&a, &a));
    EXPECT_FALSE(IsSameMinute(&a, nullptr));
    // Goes back to 23:59:00, the first second of the same minute.
    const int64_t c = a - 59;
    EXPECT_TRUE(IsSameMinute(&a, &c));
    EXPECT_FALSE(IsSameSecond(&a, &c));
    ::unsetenv("TZ");
    ::tzset();
}

using DateTextZones = ZoneTest;

// Texts of local times read back as the zone says, in summer as in winter.
TEST_P(DateTextZones, StringToTimeMatchesZoneinfo) {
    // Python prints two kinds of lines. A wall time comes with its two readings, fold 0 and fold
    // 1, and a flag for times that the clock skipped; a plain number comes with later moments and
    // whether they share its local day. An underscore joins date and time because >> stops at a
    // space, and it also tells the two kinds apart.
    std::istringstream lines(zonePython(
        "for w in wall_samples():\n"
        "    t0 = int(w.replace(tzinfo=Z, fold=0).timestamp())\n"
        "    t1 = int(w.replace(tzinfo=Z, fold=1).timestamp())\n"
        "    print(w.strftime('%Y-%m-%d_%H:%M:%S'), t0, t1, int(norm(w) != w))\n"
        "for t in samples():\n"
        "    print(t, t + 1, t + 3600, int(datetime.fromtimestamp(t, Z).date() == datetime.fromtimestamp(t + 1, Z).date()),\n"
        "          int(datetime.fromtimestamp(t, Z).date() == datetime.fromtimestamp(t + 3600, Z).date()))\n"));
    std::string text;
    int n = 0;
    while (lines >> text) {
        if (text.find('_') == std::string::npos) {
            int64_t a = std::stoll(text), b, c, sameB, sameC;
            lines >> b >> c >> sameB >> sameC;
            EXPECT_EQ(IsSameDay(&a, &b), sameB == 1) << a;
            EXPECT_EQ(IsSameDay(&a, &c), sameC == 1) << a;
            continue;
        }
        int64_t t0, t1, gap;
        lines >> t0 >> t1 >> gap;
        // Position 10 is the underscore after the ten characters of the date; the default format
        // wants a space there.
        text[10] = ' ';
        const int64_t got = StringToTime(text, nullptr);
        const std::wstring wide(text.begin(), text.end());
        const int64_t gotWide = WStringToTime(wide, L"");
        // The two readings differ when a wall time occurs twice or not at all around a clock
        // change. The text alone cannot decide between them, so either is accepted, and only the
        // narrow form is checked there.
        if (t0 == t1) {
            EXPECT_EQ(got, t0) << text;
            EXPECT_EQ(gotWide, t0) << text;
        } else {
            EXPECT_TRUE(got == t0 || got == t1) << text;
        }
        // Written back in local time, a time that exists reads the same.
        if (!gap) {
            std::string back;
            EXPECT_EQ(TimeToString(&got, back, nullptr, true), text);
        }
        ++n;
    }
    // Counts the wall times alone, since the moment lines leave the loop early; too little output
    // from Python fails here.
    EXPECT_GE(n, 200);
}

INSTANTIATE_TEST_SUITE_P(Zones, DateTextZones, VELARO_ZONES);

TEST(VersionText, VersionsAndAddresses) {
    std::string out = "stale";
    // Four 16-bit parts with the major number on top: 1, 2, 3 and 4 sit at bits 48, 32, 16 and 0.
    const uint64_t v = uint64_t(1) << 48 | uint64_t(2) << 32 | uint64_t(3) << 16 | 4;
    EXPECT_EQ(VersionToString(v, out), "1.2.3.4");
    // Zero stands for no version and gives an empty text, which also clears what the output held
    // before.
    EXPECT_EQ(VersionToString(0, out), "");
    EXPECT_EQ(VersionToString(~uint64_t(0), out), "65535.65535.65535.65535");
    std::wstring wout;
    EXPECT_EQ(VersionToWString(v, wout), L"1.2.3.4");
    // The first octet is the highest byte here: C0 A8 00 01 reads 192.168.0.1. IPv4ToString,
    // tested with the ids, takes the opposite order.
    EXPECT_EQ(IPv4ToText(0xC0A80001u, out), "192.168.0.1");
    EXPECT_EQ(IPv4ToText(0, out), "");
    EXPECT_EQ(IPv4ToWText(0xFFFFFFFFu, wout), L"255.255.255.255");
}

TEST(VersionText, DottedNumbersAndComparison) {
    // A dotted number starts with a digit, holds digits and dots only, and has at least one dot.
    // Doubled and trailing dots are accepted. A length beyond the text, as 32 is here, does no
    // harm.
    for (const char* yes : {"1.2.3", "1..2", "12."}) EXPECT_TRUE(IsDottedNumber(yes, 32)) << yes;
    for (const char* no : {"12", ".1", "1a", ""}) EXPECT_FALSE(IsDottedNumber(no, 32)) << no;
    EXPECT_FALSE(IsDottedNumber("1.2", 0));
    EXPECT_FALSE(IsDottedNumber(nullptr, 3));
    EXPECT_FALSE(IsDottedNumber("12.3", 2)) << "only the first length characters count";
    EXPECT_TRUE(IsDottedNumberW(L"1.0", 3));

    // Parts compare as numbers, so 10 is above 9 and above 2. Empty parts are skipped, which makes
    // 1..2 equal to 1.2, and a part that is no number counts as 0. When one version runs out first
    // it is the lower one, even if the other only adds a zero.
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"2.0", "10.0", -1}, {"1.2.3", "1.2.3", 0}, {"1..2", "1.2", 0},   {"1.2", "1.2.0", -1},
        {"1.10", "1.9", 1},  {"", "", 0},           {"3", "2.9.9", 1},    {"1.x", "1.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
        // Swapping the two sides must turn the sign, which catches a rule applied to one side
        // only.
        EXPECT_EQ(CompareVersion(c.b, c.a), -c.result) << c.b << " vs " << c.a;
        const std::string a = c.a, b = c.b;
        EXPECT_EQ(CompareVersionW(std::wstring(a.begin(), a.end()), std::wstring(b.begin(), b.end())), c.result);
    }
}

TEST(VersionText, OnlyTheProgramHasAVersionResource) {
    char self[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    // The fourth part stays 0, so the lowest 16 bits are clear.
    const uint64_t expected = uint64_t(VELARO_TEST_VERSION_MAJOR) << 48 | uint64_t(VELARO_TEST_VERSION_MINOR) << 32 |
                              uint64_t(VELARO_TEST_VERSION_PATCH) << 16;
    EXPECT_EQ(GetModuleVersion(nullptr, true), expected);
    EXPECT_EQ(GetModuleVersion(nullptr, false), expected);
    EXPECT_EQ(GetFileVersion(self, true), expected);
    const std::string s = self;
    EXPECT_EQ(GetFileVersionW(std::wstring(s.begin(), s.end()), false), expected);
    EXPECT_EQ(GetFileVersion("", true), 0u);
    // A file that exists without a version gives 0 just as a missing file does; callers cannot
    // tell the two apart.
    EXPECT_EQ(GetFileVersion("/bin/sh", true), 0u);
    EXPECT_EQ(GetFileVersion("/no/such/file", false), 0u);
}

}  // namespace
