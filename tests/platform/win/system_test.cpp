/*
 * These tests pin down the clock, GUID, time zone and system figure calls against known values and
 * fixed relations. Times travel as FILETIME, a 64-bit count split into two 32-bit halves, and are
 * converted to calendar fields and back. Several tests put their own source behind a call through
 * testhooks and pass nullptr afterwards to bring the real one back. That hook, like the TZ
 * variable, is state of the whole process, so a test that leaves one set would change the results
 * of tests run after it.
 */
#include "platform/win/system.h"
#include "platform/win/testhooks.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(System, FileTimeCivilRoundTrip) {
    struct Case {
        // Counts 100 ns steps since 1601-01-01 UTC, so 0 is that day itself, a Monday.
        uint64_t ft;
        SYSTEMTIME st;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2024-02-29 12:34:56.789 UTC, a Thursday
        {133536836967890000ULL, {2024, 2, 4, 29, 12, 34, 56, 789}},
    };
    for (const auto& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.ft), static_cast<DWORD>(c.ft >> 32)};
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        // SYSTEMTIME is eight 16-bit words without padding, so a byte compare covers each field,
        // including the day of the week that the conversion has to work out.
        EXPECT_EQ(std::memcmp(&st, &c.st, sizeof st), 0) << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow "
                                                         << st.wDayOfWeek;
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &back));
        EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
        EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
    }
    // The third field is the day of the week and the fourth the day: this is 29 February 2023,
    // which does not exist because 2023 is no leap year.
    SYSTEMTIME bad = {2023, 2, 0, 29, 0, 0, 0, 0};
    FILETIME out;
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &out));
}

TEST(System, InjectedClockAndGuids) {
    // The Unix epoch plus 86400 seconds of 10,000,000 steps each, which is exactly one day: 2
    // January 1970, and 86400 in Unix seconds.
    platform::testhooks::SetClock([] { return 116444736000000000ULL + 10000000ULL * 86400; });
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(platform::testhooks::NowUnixSeconds(), 86400);
    platform::testhooks::SetClock(nullptr);
    // 1700000000 falls in November 2023, so a clock still stuck in 1970 fails here.
    EXPECT_GT(platform::testhooks::NowUnixSeconds(), 1700000000);

    platform::testhooks::SetGuidSource([](GUID* g) { std::memset(g, 0xAB, sizeof *g); });
    GUID g;
    EXPECT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data1, 0xABABABABu);
    platform::testhooks::SetGuidSource(nullptr);

    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        EXPECT_EQ(g.Data3 >> 12, 4);          // version 4
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);   // RFC 4122 variant
        // The length is passed because a GUID may hold zero bytes, which would otherwise end the
        // string early and make different GUIDs look alike.
        seen.insert(std::string(reinterpret_cast<char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(System, LocalTimeFollowsTheZonesSummerTime) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2024-07-01 12:00 UTC is 14:00 in Berlin; 2024-01-01 12:00 UTC is 13:00.
    SYSTEMTIME summer = {2024, 7, 0, 1, 12, 0, 0, 0}, winter = {2024, 1, 0, 1, 12, 0, 0, 0};
    for (auto [utc, hour] : {std::pair<SYSTEMTIME, int>{summer, 14}, {winter, 13}}) {
        FILETIME ft, local, back;
        SystemTimeToFileTime(&utc, &ft);
        ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
        SYSTEMTIME st;
        // This conversion applies no zone of its own, so the hour it gives is the local one
        // already in the shifted count.
        FileTimeToSystemTime(&local, &st);
        EXPECT_EQ(st.wHour, hour);
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        // The low half is enough to catch a wrong summer time hour: one hour is 36,000,000,000
        // steps, no multiple of 2^32, so it changes the low half too.
        EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    }
    unsetenv("TZ");
    tzset();
}

TEST(System, Figures) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwPageSize, 4096u);
    EXPECT_GE(si.dwNumberOfProcessors, 1u);
    MEMORYSTATUS ms;
    // The caller states the structure's size before the call, as the Win32 interface asks.
    ms.dwLength = sizeof ms;
    GlobalMemoryStatus(&ms);
    EXPECT_LE(ms.dwMemoryLoad, 100u);
    EXPECT_GT(ms.dwTotalPhys, 0u);
    FILETIME idle, kernel, user;
    ASSERT_TRUE(GetSystemTimes(&idle, &kernel, &user));
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    uint64_t i = uint64_t(idle.dwHighDateTime) << 32 | idle.dwLowDateTime;
    uint64_t k = uint64_t(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime;
    EXPECT_LE(i, k);  // kernel time includes idle time
}

// As on Windows the times only grow, and the idle time is part of the kernel
// time, whatever Linux's iowait count does between reads; a set source
// answers in their place.
TEST(System, ProcessorTimesNeverGoBack) {
    auto u64 = [](const FILETIME& f) { return uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; };
    // Holds the previous reading in the order idle, kernel, user, the order in which the call
    // fills t.
    uint64_t last[3] = {0, 0, 0};
    for (int i = 0; i < 200; ++i) {
        FILETIME t[3];
        ASSERT_TRUE(GetSystemTimes(&t[0], &t[1], &t[2]));
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(u64(t[k]), last[k]) << k;
            last[k] = u64(t[k]);
        }
        EXPECT_LE(last[0], last[1]);
    }
    platform::testhooks::SetSystemTimesSource([](uint64_t* idle, uint64_t* kernel, uint64_t* user) {
        *idle = 1;
        *kernel = 2;
        *user = 3;
        return true;
    });
    FILETIME t[3];
    ASSERT_TRUE(GetSystemTimes(&t[0], &t[1], &t[2]));
    EXPECT_EQ(u64(t[0]) + u64(t[1]) + u64(t[2]), 6u);
    // A source that returns false makes the call itself fail; the system's own figures do not step
    // in.
    platform::testhooks::SetSystemTimesSource([](uint64_t*, uint64_t*, uint64_t*) { return false; });
    EXPECT_FALSE(GetSystemTimes(&t[0], &t[1], &t[2]));
    platform::testhooks::SetSystemTimesSource(nullptr);
    EXPECT_TRUE(GetSystemTimes(&t[0], &t[1], &t[2]));
}
