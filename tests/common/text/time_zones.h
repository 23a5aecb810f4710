// Tests that run once per time zone, with Python's zoneinfo (the same tz
// database) as the oracle for local fields and summer-time hours.
#pragma once

#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

// 1970-01-01 00:00 UTC as a FILETIME (100 ns units since 1601).
constexpr uint64_t kEpoch = 116444736000000000ULL;

// TZ set to a zone for the object's life; what was there before comes back
// at its end.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (old) m_oldTz = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_hadTz) {
            ::setenv("TZ", m_oldTz.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

class ZoneTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { m_zone.reset(new ScopedTimeZone(GetParam())); }
    void TearDown() override { m_zone.reset(); }

    // Runs a program after a prelude that knows the zone (Z), the UTC
    // instants where its offset changes in a few years (transitions()), the
    // wall-clock microseconds of a naive datetime (wall_us) and the wall
    // fields that mktime makes of naive fields (norm: a time in the gap
    // moves on by the gap, as with fold 0).
    std::string zonePython(const std::string& body) {
        std::string prelude =
            "from datetime import datetime, timedelta, timezone\n"
            "from zoneinfo import ZoneInfo\n"
            "import random\n"
            "Z = ZoneInfo('" + std::string(GetParam()) + "')\n"
            "EPOCH = datetime(1970, 1, 1)\n"
            "def transitions():\n"
            "    out = []\n"
            "    for year in (1990, 2016, 2037):\n"
            "        t = int(datetime(year, 1, 1, tzinfo=timezone.utc).timestamp())\n"
            "        end = t + 366 * 86400\n"
            "        prev = datetime.fromtimestamp(t, Z).utcoffset()\n"
            "        while t < end:\n"
            "            t += 900\n"
            "            off = datetime.fromtimestamp(t, Z).utcoffset()\n"
            "            if off != prev:\n"
            "                out.append(t)\n"
            "                prev = off\n"
            "    return out\n"
            "def wall_us(naive):\n"
            "    d = naive - EPOCH\n"
            "    return (d.days * 86400 + d.seconds) * 1000000 + d.microseconds\n"
            "def norm(naive):\n"
            "    t = naive.replace(tzinfo=Z).timestamp()\n"
            "    return datetime.fromtimestamp(t, Z).replace(tzinfo=None)\n"
            "def samples():\n"
            "    # UTC instants: around every transition, and spread over 1970-2100\n"
            "    r = random.Random(1)\n"
            "    out = [0, 86399, 951782400, 4102444799]\n"
            "    for t in transitions():\n"
            "        out += [t + k * 600 for k in range(-18, 19)] + [t - 1]\n"
            "    out += [r.randrange(0, 4102444800) for _ in range(300)]\n"
            "    return out\n"
            "def wall_samples():\n"
            "    # wall times on a 10-minute grid across every transition, so\n"
            "    # that missing and repeated hours are among them\n"
            "    out = []\n"
            "    for t in transitions():\n"
            "        w = datetime.fromtimestamp(t, Z).replace(tzinfo=None) - timedelta(hours=3)\n"
            "        out += [w + timedelta(minutes=10 * k) for k in range(37)]\n"
            "    r = random.Random(2)\n"
            "    out += [EPOCH + timedelta(seconds=r.randrange(86400, 4102444800)) for _ in range(200)]\n"
            "    return out\n";
        return testsupport::PythonOutput(prelude + body);
    }

private:
    std::unique_ptr<ScopedTimeZone> m_zone;
};

#define VELARO_ZONES \
    ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Asia/Shanghai", "Australia/Lord_Howe")
