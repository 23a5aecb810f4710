// The window's time conversions against Python's zoneinfo, in a zone without
// summer time (UTC, Asia/Shanghai) and two with it (Europe/Berlin,
// America/New_York): search seconds from local edits, local calendar time
// from microseconds and FILETIME, the store's 32-bit clamp, and the zeroed
// result for times the system refuses.
#include "player/Velaro/VelaroMain.h"

#include "tests/support/command.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace {

const char* const kZones[] = {"UTC", "Asia/Shanghai", "Europe/Berlin", "America/New_York"};

void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

struct Local {
    int y, mo, d, h, mi, s;
};

// Wall-clock times read in each zone: summer and winter days, the spring
// gap, both ends of the store's 32-bit range and a day before 1970.
const Local kWallTimes[] = {
    {2019, 7, 1, 12, 0, 0},    {2019, 1, 15, 8, 30, 0},   {2019, 3, 7, 0, 0, 0},      {2019, 3, 31, 2, 30, 0},
    {2019, 11, 3, 0, 30, 0},   {1969, 12, 31, 23, 59, 59}, {1970, 1, 1, 0, 0, 0},     {2106, 2, 7, 6, 28, 15},
    {2106, 2, 7, 6, 28, 16},   {2038, 1, 19, 3, 14, 8},   {2024, 3, 10, 2, 30, 0},
};

// Stored times (microseconds since 1970) shown as local time.
const uint64_t kStoredMicroseconds[] = {
    0ULL,                  1ULL,
    1561982400123456ULL,   // 2019-07-01 12:00:00.123 UTC
    1553993999999000ULL,   // just before the spring change in Berlin
    1572760800000000ULL,   // 2019-11-03 06:00 UTC, New York's autumn change
    4294967295000000ULL,   // the store's last second
    253402300799999000ULL, // 9999-12-31 23:59:59.999 UTC
};

TEST(VelaroTime, DateTimeToTimeAgainstZoneinfo) {
    std::ostringstream program;
    program << "import datetime, zoneinfo\n"
               "for z in " << "['UTC','Asia/Shanghai','Europe/Berlin','America/New_York']" << ":\n"
               "  for y,mo,d,h,mi,s in [";
    for (const Local& t : kWallTimes) program << "(" << t.y << "," << t.mo << "," << t.d << "," << t.h << "," << t.mi << "," << t.s << "),";
    program << "]:\n"
               "    print(int(datetime.datetime(y,mo,d,h,mi,s,tzinfo=zoneinfo.ZoneInfo(z)).timestamp()))\n";
    const std::vector<std::string> expected = testsupport::Lines(testsupport::PythonOutput(program.str()));
    ASSERT_EQ(expected.size(), std::size(kZones) * std::size(kWallTimes));
    size_t n = 0;
    for (const char* zone : kZones) {
        UseZone(zone);
        for (const Local& t : kWallTimes) {
            const int64_t want = std::stoll(expected[n++]);
            const int64_t got =
                VelaroMain::DateTimeToTime(false, QDate(t.y, t.mo, t.d), QTime(t.h, t.mi, t.s));
            EXPECT_EQ(got, want) << zone << " " << t.y << "-" << t.mo << "-" << t.d << " " << t.h << ":" << t.mi;
            // The store's seconds: clamped, never wrapped.
            const uint32_t store = VelaroMain::ClampToStoreSeconds(got);
            EXPECT_EQ(store, want < 0 ? 0u : want > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(want)) << zone;
        }
    }
    // UTC conversion does not depend on the zone.
    UseZone("America/New_York");
    EXPECT_EQ(VelaroMain::DateTimeToTime(true, QDate(2019, 7, 1), QTime(12, 0, 0)), 1561982400);
    EXPECT_EQ(VelaroMain::DateTimeToTime(false, QDate(), QTime(1, 0, 0)), -1);
    UseZone("UTC");
}

TEST(VelaroTime, StoredTimesToLocalAgainstZoneinfo) {
    std::ostringstream program;
    program << "import datetime, zoneinfo\n"
               "epoch = datetime.datetime(1970,1,1,tzinfo=datetime.timezone.utc)\n"
               "for z in ['UTC','Asia/Shanghai','Europe/Berlin','America/New_York']:\n"
               "  for us in [";
    for (uint64_t us : kStoredMicroseconds) program << us << ",";
    program << "]:\n"
               "    try:\n"
               "      t = (epoch + datetime.timedelta(microseconds=us)).astimezone(zoneinfo.ZoneInfo(z))\n"
               "      print(t.year, t.month, (t.weekday()+1)%7, t.day, t.hour, t.minute, t.second, t.microsecond//1000)\n"
               "    except OverflowError:\n"
               "      print('overflow')\n";
    const std::vector<std::string> expected = testsupport::Lines(testsupport::PythonOutput(program.str()));
    ASSERT_EQ(expected.size(), std::size(kZones) * std::size(kStoredMicroseconds));
    size_t n = 0;
    for (const char* zone : kZones) {
        UseZone(zone);
        for (uint64_t us : kStoredMicroseconds) {
            const std::string want = expected[n++];
            if (want == "overflow") continue;  // past year 9999 in this zone: Python cannot say
            for (const SYSTEMTIME& st : {VelaroMain::MicrosecondsToLocalTime(us),
                                         VelaroMain::FileTimeToLocalTime(us * 10 + 116444736000000000ULL)}) {
                std::ostringstream got;
                got << st.wYear << " " << st.wMonth << " " << st.wDayOfWeek << " " << st.wDay << " " << st.wHour << " "
                    << st.wMinute << " " << st.wSecond << " " << st.wMilliseconds;
                EXPECT_EQ(got.str(), want) << zone << " " << us;
            }
        }
    }
    UseZone("UTC");
}

// Times the system refuses come back as zeros, not as leftovers.
TEST(VelaroTime, RefusedTimesAreZero) {
    UseZone("Europe/Berlin");
    const SYSTEMTIME zero{};
    for (const SYSTEMTIME& st : {VelaroMain::FileTimeToLocalTime(0xFFFFFFFFFFFFFFFFULL),
                                 VelaroMain::FileTimeToLocalTime(0x8000000000000000ULL),
                                 VelaroMain::MicrosecondsToLocalTime(0xFFFFFFFFFFFFFFFFULL),
                                 VelaroMain::MicrosecondsToLocalTime((0xFFFFFFFFFFFFFFFFULL - 116444736000000000ULL) / 10 + 1)})
        EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
    UseZone("UTC");
}

}  // namespace
