#include "common/os/ossys.h"
#include "platform/win/windows.h"
#include "platform/win/testhooks.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <list>
#include <set>
#include <string>

using testsupport::Lines;
using testsupport::PythonOutput;
using testsupport::TempDir;

namespace {

constexpr uint64_t kSecond = 10000000ULL;

// Feeds GetSystemTimes from a table and restores the system's figures after.
class FakeTimes {
public:
    FakeTimes() {
        platform::testhooks::SetSystemTimesSource([this](uint64_t* idle, uint64_t* kernel, uint64_t* user) {
            if (fail) return false;
            *idle = this->idle;
            *kernel = this->kernel;
            *user = this->user;
            return true;
        });
    }
    ~FakeTimes() { platform::testhooks::SetSystemTimesSource(nullptr); }
    void Set(uint64_t i, uint64_t k, uint64_t u) {
        idle = i;
        kernel = k;
        user = u;
    }
    uint64_t idle = 0, kernel = 0, user = 0;
    bool fail = false;
};

}  // namespace

TEST(OSSystem, FiguresMatchPython) {
    std::vector<std::string> py = Lines(PythonOutput(R"(import os
print(os.cpu_count())
print(os.sysconf('SC_PAGE_SIZE'))
m = {}
for line in open('/proc/meminfo'):
    k, v = line.split(':')
    m[k] = int(v.split()[0])
print((m['MemTotal'] - m['MemAvailable']) * 100 // m['MemTotal'])
)"));
    ASSERT_EQ(py.size(), 3u);
    EXPECT_EQ(GetCPUCount(), std::stoul(py[0]));
    EXPECT_EQ(GetProcessorCount(), GetCPUCount());
    EXPECT_EQ(GetPageSize(), std::stoul(py[1]));
    EXPECT_EQ(GetPageSize(), GetPageSize());
    uint32_t load = GetMemoryLoad();
    EXPECT_GE(load, 1u);
    EXPECT_LE(load, 100u);
    // Other processes change the figure meanwhile; only a wrong formula or
    // unit would be this far off.
    EXPECT_NEAR(static_cast<double>(load), std::stod(py[2]), 15.0);
}

// The load over an interval from known times: 100 - idle * 100 / (kernel +
// user), rounded, with the kernel time including the idle time.
TEST(OSSystem, CPUUsageFromTimes) {
    FakeTimes t;
    t.Set(0, 0, 0);
    GetCPUUsage();  // the interval starts here, whatever came before
    struct Step {
        uint64_t idle, kernel, user;
        bool fail;
        int32_t load;
    } steps[] = {
        {10 * kSecond, 20 * kSecond, 20 * kSecond, false, 75},   // 10 idle of 40
        {10 * kSecond, 20 * kSecond, 20 * kSecond, false, 0},    // no time passed
        {20 * kSecond, 30 * kSecond, 20 * kSecond, false, 0},    // all idle
        {20 * kSecond, 40 * kSecond, 30 * kSecond, false, 100},  // nothing idle
        {0, 0, 0, true, 0},                                      // unreadable: keeps the last times
        {21 * kSecond, 43 * kSecond, 30 * kSecond, false, 67},   // 1 of 3: 66.67 rounds up
        {22 * kSecond, 46 * kSecond, 33 * kSecond, false, 83},   // 1 of 6: 83.33 rounds down
        {22 * kSecond + 5, 46 * kSecond + 5, 33 * kSecond + 5, false, 50},  // 5 idle of 10 ticks
    };
    for (const auto& s : steps) {
        t.Set(s.idle, s.kernel, s.user);
        t.fail = s.fail;
        EXPECT_EQ(GetCPUUsage(), s.load) << s.idle << " " << s.kernel << " " << s.user;
    }
}

// The first interval after the times were zero covers the time since the
// system started; Python computes the same from /proc/stat.
TEST(OSSystem, CPUUsageSinceStartMatchesProcStat) {
    {
        FakeTimes t;
        GetCPUUsage();  // previous times become 0
    }
    int32_t load = GetCPUUsage();
    std::string py = PythonOutput(R"(import os
f = [int(x) for x in open('/proc/stat').readline().split()[1:9]]
u, n, s, idle, io, irq, sirq, steal = f + [0] * (8 - len(f))
idle_t = idle + io
kernel_t = s + irq + sirq + steal + idle_t
print(int(100 - idle_t * 100 / (kernel_t + u + n) + 0.5))
)");
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_NEAR(load, std::stoi(py), 2);
    int32_t next = GetCPUUsage();
    EXPECT_GE(next, 0);
    EXPECT_LE(next, 100);
}

// 10,000 new GUIDs: Python's uuid reads each text form as a version-4,
// RFC 4122 UUID, and no two are alike.
TEST(OSSystem, GuidsAreRandomVersion4) {
    TempDir dir;
    std::string list = dir.file("guids.txt");
    FILE* f = std::fopen(list.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        GUID g;
        ASSERT_TRUE(CreateGUID(&g));
        char text[40];
        std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                      g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
        seen.insert(text);
        std::fprintf(f, "%s\n", text);
    }
    std::fclose(f);
    EXPECT_EQ(seen.size(), 10000u);
    std::string py = PythonOutput(R"(import sys, uuid
ids = [uuid.UUID(line.strip()) for line in open(sys.argv[1])]
print(len(ids), len(set(ids)), sum(1 for u in ids if u.version == 4 and u.variant == uuid.RFC_4122))
)",
                               {list});
    EXPECT_EQ(py, "10000 10000 10000\n");
}

TEST(OSSystem, PagesAreAlignedAndZeroed) {
    const uint32_t size = 3 * GetPageSize() + 100;
    auto* p = static_cast<uint8_t*>(AllocPages(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % GetPageSize(), 0u);
    uint32_t nonZero = 0;
    for (uint32_t i = 0; i < size; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    p[size - 1] = 1;
    EXPECT_TRUE(FreePages(p, 0, MEM_RELEASE));
    EXPECT_FALSE(FreePages(p, 0, MEM_RELEASE));  // already gone
    EXPECT_EQ(AllocPages(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
}

TEST(OSSystem, NoActiveEntriesOnThisPlatform) {
    std::list<OSActiveEntry> out(2);
    EXPECT_EQ(CollectActiveEntries(&out), 0);
    EXPECT_TRUE(out.empty());
}
