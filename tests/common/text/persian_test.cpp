/*
 * Checks the Persian calendar functions: leap years, month lengths, day counts and conversions.
 * Fixed tables pin single dates, and Python programs recompute the leap rules for all 16-bit years
 * and the calendar for 80 years of days. Both the day count and the long walk hang on one
 * reference pair, 2016-01-01 as day 0 and 1394-10-11, so a change of that pair must be made in the
 * tables and in the Python text together.
 */
#include "common/text/persiancalendar.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(PersianCalendar, LeapYears) {
    std::string persian, gregorian;
    for (int y = 1380; y < 1420; ++y) {
        if (IsLeapYear(static_cast<uint16_t>(y), true)) persian += std::to_string(y) + " ";
    }
    // Leap years here are four years apart, except for the five-year step from 1399 to 1404.
    EXPECT_EQ(persian, "1383 1387 1391 1395 1399 1404 1408 1412 1416 ");
    // The rule as two tests on floating-point fractions, and the Gregorian
    // rule of Python's calendar module, for every 16-bit year.
    std::istringstream lines(testsupport::PythonOutput(
        "import calendar, math\n"
        "def p(n): return math.trunc(n * 31 / 128 * 100) % 100\n"
        "print(''.join('1' if p(y + 37) >= 31 and p(y + 38) <= 30 else '0' for y in range(65536)))\n"
        "print(''.join('1' if calendar.isleap(y) else '0' for y in range(65536)))\n"));
    // Each printed line is one word of 65536 digits, indexed by the year. For 1395 the Python rule
    // gets 1432 * 31 / 128 = 346.81 and 1433 * 31 / 128 = 347.05; 81 is at least 31 and 5 at most
    // 30, so the digit is '1'.
    std::string floatRule, calendarRule;
    lines >> floatRule >> calendarRule;
    // Must stop the test on a short answer, since the loop below indexes both strings by year.
    ASSERT_EQ(floatRule.size(), 65536u);
    for (int y = 0; y < 65536; ++y) {
        ASSERT_EQ(IsLeapYear(static_cast<uint16_t>(y), true), floatRule[y] == '1') << y;
        ASSERT_EQ(IsLeapYear(static_cast<uint16_t>(y), false), calendarRule[y] == '1') << y;
    }
}

TEST(PersianCalendar, MonthLengths) {
    EXPECT_EQ(DaysInMonth(2016, 2, false), 29);
    EXPECT_EQ(DaysInMonth(2015, 2, false), 28);
    EXPECT_EQ(DaysInMonth(2015, 14, false), 28) << "month 14 is February again";
    EXPECT_EQ(DaysInMonth(1395, 12, true), 30);
    EXPECT_EQ(DaysInMonth(1394, 12, true), 29);
    EXPECT_EQ(DaysInMonth(1394, 6, true), 31);
    EXPECT_EQ(DaysInMonth(1394, 7, true), 30);
    EXPECT_EQ(DaysInMonth(2016, 0, false), 0);
    // The days left include the given day itself, so the last day of a month or year gives 1 and 1
    // January of a leap year gives 366.
    EXPECT_EQ(DaysLeftInMonth(2016, 1, 31, false), 1);
    EXPECT_EQ(DaysLeftInYear(2016, 12, 31, false), 1);
    EXPECT_EQ(DaysLeftInYear(2016, 1, 1, false), 366);
    // Month 10 has 20 days left counting the 11th, then come 30 and 29 days: 79 in all.
    EXPECT_EQ(DaysLeftInYear(1394, 10, 11, true), 79) << "1395-01-01 is 79 days on";
}

TEST(PersianCalendar, KnownDates) {
    EXPECT_EQ(DaysSinceReference(2016, 1, 1), 0);
    EXPECT_EQ(DaysSinceReference(2016, 3, 20), 79);
    EXPECT_EQ(DaysSinceReference(2015, 12, 31), -1);
    // 16 years of 365 days plus the leap days of 2000, 2004, 2008 and 2012 make 5844.
    EXPECT_EQ(DaysSinceReference(2000, 1, 1), -5844);

    // The rows at the turn of the year show both lengths of month 12: 1394 ends on day 29, while
    // 1395 is a leap year and ends on day 30, which moves the next new year to 21 March 2017.
    struct Case {
        uint16_t y, m, d, py, pm, pd;
    } cases[] = {
        {2016, 1, 1, 1394, 10, 11},  {2016, 1, 21, 1394, 11, 1}, {2016, 3, 19, 1394, 12, 29},
        {2016, 3, 20, 1395, 1, 1},   {2017, 3, 20, 1395, 12, 30}, {2021, 3, 21, 1400, 1, 1},
        {1990, 6, 15, 1369, 3, 25},  {2026, 12, 11, 1405, 9, 20},
    };
    for (const auto& c : cases) {
        uint16_t py = 0, pm = 0, pd = 0;
        ASSERT_TRUE(GregorianToPersian(c.y, c.m, c.d, &py, &pm, &pd));
        // Packing a date as year, month and day digits (1395-12-30 is 13951230) compares it in one
        // step and shows the whole date on failure.
        EXPECT_EQ(py * 10000 + pm * 100 + pd, c.py * 10000 + c.pm * 100 + c.pd) << c.y << "-" << c.m << "-" << c.d;
    }
    uint16_t py = 7, pm = 7, pd = 7;
    EXPECT_FALSE(GregorianToPersian(2016, 2, 30, &py, &pm, &pd));
    EXPECT_FALSE(GregorianToPersian(2016, 0, 1, &py, &pm, &pd)) << "month 0 is no date";
    EXPECT_FALSE(GregorianToPersian(2016, 13, 1, &py, &pm, &pd));
    EXPECT_EQ(py * 10000 + pm * 100 + pd, 70707) << "nothing written";
}

// Every day from 1976 to 2055: the day count against Python's date
// arithmetic, and the Persian date against stepping day by day from the
// reference pair with the same leap rule.
TEST(PersianCalendar, EveryDayAgainstDayByDaySteps) {
    // Both walks start at the reference pair and store it with the same value. The leap test is
    // the integer form of the rule: for 1395, 1433 * 31 % 128 is 7, below 31, so month 12 has 30
    // days.
    std::istringstream lines(testsupport::PythonOutput(
        "from datetime import date, timedelta\n"
        "def leap(y): return ((y + 38) * 31) % 128 < 31\n"
        "def length(y, m): return 31 if m <= 6 else 30 if m <= 11 else (30 if leap(y) else 29)\n"
        "def step(p, forward):\n"
        "    y, m, d = p\n"
        "    if forward:\n"
        "        if d < length(y, m): return (y, m, d + 1)\n"
        "        return (y, m + 1, 1) if m < 12 else (y + 1, 1, 1)\n"
        "    if d > 1: return (y, m, d - 1)\n"
        "    return (y, m - 1, length(y, m - 1)) if m > 1 else (y - 1, 12, length(y - 1, 12))\n"
        "ref = date(2016, 1, 1)\n"
        "p = (1394, 10, 11)\n"
        "back = {}\n"
        "d, q = ref, p\n"
        "while d >= date(1976, 1, 1):\n"
        "    back[d] = q\n"
        "    d, q = d - timedelta(1), step(q, False)\n"
        "d, q = ref, p\n"
        "while d <= date(2055, 12, 31):\n"
        "    back[d] = q\n"
        "    d, q = d + timedelta(1), step(q, True)\n"
        "for d in sorted(back):\n"
        "    print(d.year, d.month, d.day, (d - ref).days, *back[d])\n"));
    int n = 0;
    for (int y, m, d, days, py, pm, pd; lines >> y >> m >> d >> days >> py >> pm >> pd; ++n) {
        ASSERT_EQ(DaysSinceReference(uint16_t(y), uint8_t(m), uint8_t(d)), days) << y << "-" << m << "-" << d;
        uint16_t gy = 0, gm = 0, gd = 0;
        ASSERT_TRUE(GregorianToPersian(uint16_t(y), uint16_t(m), uint16_t(d), &gy, &gm, &gd));
        ASSERT_EQ(gy * 10000 + gm * 100 + gd, py * 10000 + pm * 100 + pd) << y << "-" << m << "-" << d;
        uint16_t fy = 0, fm = 0, fd = 0;
        // The same date is rebuilt from the day count alone, which is negative before 2016.
        PersianDateFromDays(&fy, &fm, &fd, days);
        ASSERT_EQ(fy * 10000 + fm * 100 + fd, py * 10000 + pm * 100 + pd) << days;
    }
    // 80 years of 365 days plus 20 leap days. The read loop ends quietly on bad or missing output,
    // so this count is what notices it.
    EXPECT_EQ(n, 29220);
}

TEST(PersianCalendar, PrevAndNextDayAreInverse) {
    // 5000 days from 1390 run into 1403 and so cross the ends of common years and of the leap
    // years 1391, 1395 and 1399.
    PersianDate d{1390, 1, 1};
    for (int i = 0; i < 5000; ++i) {
        PersianDate next = d;
        PersianNextDay(&next);
        ASSERT_TRUE(d < next);
        PersianDate back = next;
        PersianPrevDay(&back);
        ASSERT_EQ(back, d) << d.year << "-" << int(d.month) << "-" << int(d.day);
        d = next;
    }
    PersianDate last{1395, 12, 30};
    PersianNextDay(&last);
    EXPECT_EQ(last, (PersianDate{1396, 1, 1}));
    PersianPrevDay(&last);
    EXPECT_EQ(last, (PersianDate{1395, 12, 30}));
}

TEST(PersianCalendar, SimpleConversions) {
    struct Case {
        int32_t y, m, d, ry, rm, rd;
    } toPersian[] = {{2016, 1, 1, 1394, 10, 11}, {2016, 2, 19, 1394, 11, 30}, {2016, 2, 20, 1394, 12, 1},
                     {2016, 3, 21, 1395, 1, 1}},
      toGregorian[] = {{1395, 1, 1, 2016, 3, 20}, {1394, 1, 1, 2015, 3, 21}, {1395, 7, 1, 2016, 9, 22}};
    for (const auto& c : toPersian) {
        const SimpleDate r = GregorianToPersianSimple(c.y, c.m, c.d);
        EXPECT_EQ(r.year * 10000 + r.month * 100 + r.day, c.ry * 10000 + c.rm * 100 + c.rd);
    }
    for (const auto& c : toGregorian) {
        const SimpleDate r = PersianToGregorianSimple(c.y, c.m, c.d);
        EXPECT_EQ(r.year * 10000 + r.month * 100 + r.day, c.ry * 10000 + c.rm * 100 + c.rd);
    }
    // Far past the last month: stays inside the month table.
    const SimpleDate far = PersianToGregorianSimple(1395, 12, 400);
    EXPECT_EQ(far.month, 3);
}

}  // namespace
