/*
 * Checks CTimeValue, which holds a moment as seconds since 1970 plus a remainder in 100 ns units
 * and is built from a FILETIME, from date fields, from seconds or from the clock. The plain tests
 * cover the arithmetic and the UTC side with fixed numbers. The zone tests run once per time zone,
 * with TZ set by the fixture around each run, and compare local fields and offsets with what
 * Python's zoneinfo prints for the same moments.
 */
#include "common/text/timevalue.h"
#include "platform/win/system.h"
#include "platform/win/testhooks.h"
#include "tests/common/text/time_zones.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

FILETIME ft(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }
// The high half must be widened before the shift, as a 32-bit value cannot be shifted by 32.
uint64_t u64(const FILETIME& f) { return uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; }

// Makes the platform clock report one fixed FILETIME for the object's life. The hook is cleared in
// the destructor so that the fixed time does not reach later tests.
class FixedClock {
public:
    explicit FixedClock(uint64_t fileTime) {
        platform::testhooks::SetClock([fileTime] { return fileTime; });
    }
    ~FixedClock() { platform::testhooks::SetClock(nullptr); }
};

TEST(TimeValue, FileTimeArithmetic) {
    // 12345678 units of 100 ns are 1.2345678 s: one second and 2345678 units over. The
    // milliseconds count the full second too, hence 1234.
    const FILETIME in = ft(kEpoch + 12345678);
    const CTimeValue t(&in);
    EXPECT_EQ(t.GetSeconds(), 1);
    EXPECT_EQ(t.GetRemainder(), 2345678u);
    EXPECT_EQ(t.GetMilliseconds(), 1234u);
    FILETIME out;
    t.ToFileTime(&out);
    EXPECT_EQ(u64(out), kEpoch + 12345678);

    // 2 to the power of 32 is the first count that no longer fits 32 bits; cut to that size it
    // would turn into 0.
    CTimeValue(int64_t(4294967296)).ToFileTime(&out);
    EXPECT_EQ(u64(out), 4294967296ULL * 10000000ULL + kEpoch) << "past 2106 the full 64-bit seconds count";
    CTimeValue(0).ToFileTime(&out);
    EXPECT_EQ(u64(out), kEpoch);
    EXPECT_EQ(CTimeValue(int64_t(5)).GetRemainder(), 0u);
}

// A FILETIME before 1970 (0 in a damaged frame, for one) gives the epoch,
// not a value some 58 thousand years on.
TEST(TimeValue, FileTimeBefore1970ClampsToTheEpoch) {
    // The values just below the epoch matter as much as 0: an unsigned difference wraps around for
    // each of them.
    for (uint64_t v : {uint64_t(0), uint64_t(1), kEpoch - 1, kEpoch - 10000000}) {
        const FILETIME in = ft(v);
        const CTimeValue t(&in);
        EXPECT_EQ(t.GetSeconds(), 0) << v;
        EXPECT_EQ(t.GetRemainder(), 0u) << v;
    }
    const FILETIME exact = ft(kEpoch);
    EXPECT_EQ(CTimeValue(&exact).GetSeconds(), 0);
}

TEST(TimeValue, UtcFieldsAndGmtText) {
    const CTimeValue t(int64_t(784111777));  // 1994-11-06 08:49:37 UTC, a Sunday
    EXPECT_EQ(t.GetYearUTC(), 1994);
    EXPECT_EQ(t.GetMonthUTC(), 11);
    EXPECT_EQ(t.GetDayUTC(), 6);
    EXPECT_EQ(t.GetHourUTC(), 8);
    EXPECT_EQ(t.GetMinuteUTC(), 49);
    EXPECT_EQ(t.GetSecondUTC(), 37);
    EXPECT_EQ(t.GetWeekDayUTC(), 0);
    char text[64];
    ASSERT_TRUE(t.ToGmtText(text, sizeof text));
    EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
    // The text has 29 characters and needs 30 places with its terminator. One place less gives an
    // empty text, yet the call still returns true, so the return value does not tell whether it
    // fitted.
    char small[29];
    std::memset(small, '#', sizeof small);
    EXPECT_TRUE(t.ToGmtText(small, sizeof small));
    EXPECT_STREQ(small, "") << "a text that does not fit is not cut into a wrong one";
    char exact[30];
    EXPECT_TRUE(t.ToGmtText(exact, sizeof exact));
    EXPECT_STREQ(exact, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_TRUE(t.ToGmtText(text, 0));

    EXPECT_EQ(CTimeValue(1994, 11, 6, 8, 49, 37, true).GetSeconds(), 784111777);
    EXPECT_EQ(CTimeValue(2016, 13, 1, 0, 0, 0, true).GetSeconds(), CTimeValue(2017, 1, 1, 0, 0, 0, true).GetSeconds())
        << "fields out of range carry over";
}

using TimeValueZones = ZoneTest;

// Python counts weekdays from Monday as 0, CTimeValue from Sunday as 0; the program shifts
// Python's number, so Sunday goes from 6 to 0.
TEST_P(TimeValueZones, LocalFieldsMatchZoneinfo) {
    std::istringstream lines(zonePython(
        "for t in samples():\n"
        "    d = datetime.fromtimestamp(t, Z)\n"
        "    print(t, d.year, d.month, d.day, d.hour, d.minute, d.second, (d.weekday() + 1) % 7)\n"));
    int n = 0;
    for (int64_t t, y, mo, d, h, mi, s, wd; lines >> t >> y >> mo >> d >> h >> mi >> s >> wd; ++n) {
        const CTimeValue v(t);
        ASSERT_EQ(v.GetYear(), y) << t;
        ASSERT_EQ(v.GetMonth(), mo) << t;
        ASSERT_EQ(v.GetDay(), d) << t;
        ASSERT_EQ(v.GetHour(), h) << t;
        ASSERT_EQ(v.GetMinute(), mi) << t;
        ASSERT_EQ(v.GetSecond(), s) << t;
        ASSERT_EQ(v.GetWeekDay(), wd) << t;
    }
    // The samples hold 304 moments even in a zone without offset changes, so a lower count means
    // lost output.
    EXPECT_GT(n, 300);
}

// Local fields to seconds: exact where the wall time exists once; in the
// repeated hour either of the two instants; in the missing hour the time
// moves on by the gap.
TEST_P(TimeValueZones, LocalFieldsToSecondsMatchZoneinfo) {
    std::istringstream lines(zonePython(
        "for w in wall_samples():\n"
        "    t0 = int(w.replace(tzinfo=Z, fold=0).timestamp())\n"
        "    t1 = int(w.replace(tzinfo=Z, fold=1).timestamp())\n"
        "    print(w.year, w.month, w.day, w.hour, w.minute, w.second, t0, t1)\n"));
    int n = 0, repeated = 0;
    for (int32_t y, mo, d, h, mi, s; lines >> y >> mo >> d >> h >> mi >> s; ++n) {
        int64_t t0, t1;
        lines >> t0 >> t1;
        const int64_t got = CTimeValue(y, mo, d, h, mi, s, false).GetSeconds();
        // Python's two folds agree where a wall time exists once. They differ in the repeated hour
        // and in the missing one, so the counter takes in both. In Berlin 02:30 on 2016-10-30 is
        // either 00:30 or 01:30 UTC.
        if (t0 == t1) {
            ASSERT_EQ(got, t0) << y << "-" << mo << "-" << d << " " << h << ":" << mi;
        } else {
            ++repeated;
            ASSERT_TRUE(got == t0 || got == t1) << y << "-" << mo << "-" << d << " " << h << ":" << mi;
        }
    }
    // UTC has no offset changes and gives just the 200 random times, so the bound must allow
    // equality.
    EXPECT_GE(n, 200);
    if (std::string(GetParam()) == "Europe/Berlin") {
        EXPECT_GT(repeated, 0);
    }
}

// "Now" is the clock itself: in the hour that repeats when summer time ends
// both passes give their own instant.
TEST_P(TimeValueZones, NowInTheRepeatedHour) {
    std::istringstream lines(zonePython(
        "for t in transitions():\n"
        "    for k in (-2700, -900, 0, 900, 2700):\n"
        "        print(t + k)\n"));
    for (int64_t t; lines >> t;) {
        // Adds 0.1234567 s to the moment. The clock value is cut to milliseconds, so 123 ms or
        // 1230000 units remain.
        const uint64_t fileTime = kEpoch + uint64_t(t) * 10000000ULL + 1234567;
        // Must exist before the default constructor below reads the clock.
        FixedClock clock(fileTime);
        const CTimeValue now;
        EXPECT_EQ(now.GetSeconds(), t);
        EXPECT_EQ(now.GetRemainder(), 1230000u) << "milliseconds resolution";
    }
}

TEST_P(TimeValueZones, LocalFileTimeUsesTheOffsetOfThatMoment) {
    std::istringstream lines(zonePython(
        "for t in samples()[:120]:\n"
        "    print(t, int(datetime.fromtimestamp(t, Z).utcoffset().total_seconds()))\n"));
    for (int64_t t, offset; lines >> t >> offset;) {
        FILETIME local;
        CTimeValue(t).ToLocalFileTime(&local);
        // The difference is taken signed because the samples start at 1970-01-01 00:00 UTC: in New
        // York the local time is then five hours before the epoch.
        EXPECT_EQ(int64_t(u64(local)) - int64_t(kEpoch), (t + offset) * 10000000LL) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeValueZones, VELARO_ZONES);

}  // namespace
