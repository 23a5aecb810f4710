// Local days of the date searches, once per time zone, with Python's
// zoneinfo (the same tz database) as the oracle: the midnights that begin a
// day and the next one, the record-channel search's day range, and the days
// the record-date search finds in record-log and detail-log items (random
// items around summer-time changes and midnights, open items, and items
// reaching the ends of the u32 range, where the walk must stop rather than
// wrap round), compared as day values and as the result text.
#include "store/TaskManager/SearchDateTask.h"
#include "store/TaskManager/TaskManager.h"

#include "tests/common/text/time_zones.h"
#include "tests/store/TaskManager/tasktest.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using DateZones = ZoneTest;

// The Python helpers every program below uses: the local midnight of a
// date (fold 0: a midnight in a skipped hour is the first time after the
// gap), the local date of a time, and the dates an item touches.
const char kDays[] =
    "def midnight(d):\n"
    "    return int(datetime(d.year, d.month, d.day, tzinfo=Z).timestamp())\n"
    "def date_of(t):\n"
    "    return datetime.fromtimestamp(t, Z).date()\n"
    "def clamp(t):\n"
    "    return max(0, min(t, 0xFFFFFFFF))\n";

TEST_P(DateZones, MidnightsAndTheRecordChannelRangeMatchZoneinfo) {
    const std::string out = zonePython(std::string(kDays) +
                                       "for t in samples():\n"
                                       "    if t == 0 or t > 0xFFFFFFFF: continue\n"
                                       "    d = date_of(t)\n"
                                       "    print(t, midnight(d), midnight(d + timedelta(days=1)))\n");
    std::istringstream lines(out);
    int checked = 0;
    for (int64_t t, start, next; lines >> t >> start >> next; ++checked) {
        ASSERT_EQ(DayStart(t), start) << t;
        ASSERT_EQ(NextDayStart(t), next) << t;
        uint32_t a = 1, b = 1;
        CTaskManager::RecordChannelRange(static_cast<uint32_t>(t), &a, &b);
        ASSERT_EQ(a, ClampSeconds(start)) << t;
        // 86400 seconds also on a day that is 23 or 25 hours long.
        ASSERT_EQ(b, ClampSeconds(start + 86400)) << t;
    }
    EXPECT_GT(checked, 300);

    uint32_t a = 1, b = 1;
    CTaskManager::RecordChannelRange(0, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0xFFFFFFFFu);
    // The last day a u32 reaches ends after it: held to the range.
    CTaskManager::RecordChannelRange(0xFFFFFFFFu, &a, &b);
    EXPECT_EQ(b, 0xFFFFFFFFu);
}

TEST_P(DateZones, RecordDaysMatchZoneinfo) {
    // Each case: "now, records, details, expected days" on one line, items
    // as start and end (0: open), each day as its midnight and its date.
    // The oracle's rule: items in start order up to the first open one
    // (which runs to now); an item touches every date from its start's to
    // its end's (so one that ends at midnight touches the day beginning
    // there); a day counts when record and detail items both touch it.
    const std::string out = zonePython(std::string(kDays) +
        "def touched(items, now):\n"
        "    out = set()\n"
        "    for s, e in sorted(items, key=lambda i: i[0]):\n"
        "        last = e == 0\n"
        "        if last: e = now\n"
        "        d = date_of(s)\n"
        "        while d <= date_of(e):\n"
        "            out.add(d)\n"
        "            d += timedelta(days=1)\n"
        "        if last: break\n"
        "    return out\n"
        "def case(now, records, details):\n"
        "    days = sorted(touched(records, now) & touched(details, now))\n"
        "    flat = lambda items: [len(items)] + [x for i in items for x in i]\n"
        "    print(now, *flat(records), *flat(details), len(days),\n"
        "          *[f'{clamp(midnight(d))} {d.year}-{d.month:02}-{d.day:02}' for d in days])\n"
        "r = random.Random(3)\n"
        "anchors = transitions() + [r.randrange(86400, 4102444800) for _ in range(40)]\n"
        "def item(base, now):\n"
        "    s = base + r.randrange(-2 * 86400, 3 * 86400)\n"
        "    style = r.random()\n"
        "    if style < 0.15 and s <= now: return (s, 0)\n"
        "    if style < 0.45: return (s, midnight(date_of(s) + timedelta(days=r.randint(1, 2))))\n"
        "    return (s, s + r.randrange(0, 2 * 86400))\n"
        "for k in range(400):\n"
        "    base = anchors[k % len(anchors)]\n"
        "    now = base + r.randrange(-86400, 5 * 86400)\n"
        "    case(now, [item(base, now) for _ in range(r.randint(1, 4))],\n"
        "         [item(base, now) for _ in range(r.randint(1, 4))])\n"
        "# The ends of the range: the first day, and items that end at or just\n"
        "# before 0xFFFFFFFF (a damaged card)\n"
        "T = 0xFFFFFFFF\n"
        "case(T, [(0, 3600)], [(5, 7200)])\n"
        "case(T, [(T - 3 * 86400, T)], [(T - 86400, T - 16)])\n"
        "case(T, [(T - 10, 0)], [(T - 5 * 86400, T)])\n"
        "case(T, [(T - 40 * 86400, T)], [(5, 3600), (T - 86400, T - 1)])\n");
    std::istringstream lines(out);
    int cases = 0;
    for (std::string line; std::getline(lines, line); ++cases) {
        std::istringstream in(line);
        uint32_t now = 0, n = 0;
        in >> now >> n;
        std::list<RecordLogItem> records;
        for (uint32_t i = 0; i < n; ++i) {
            RecordLogItem item{};
            in >> item.dwStartTime >> item.dwEndTime;
            records.push_back(item);
        }
        std::list<DetailLogItem> details;
        in >> n;
        for (uint32_t i = 0; i < n; ++i) {
            DetailLogItem item{};
            item.dwRecordType = 1u << (i % 4);
            in >> item.dwStartTime >> item.dwEndTime;
            details.push_back(item);
        }
        std::vector<uint32_t> expected;
        std::vector<std::string> dates;
        in >> n;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t day = 0;
            std::string date;
            in >> day >> date;
            expected.push_back(day);
            dates.push_back(date);
        }
        std::set<uint32_t> days;
        EXPECT_EQ(CSearchRecordDateTask::CollectDays(records, details, now, &days), !expected.empty()) << line;
        ASSERT_EQ(std::vector<uint32_t>(days.begin(), days.end()), expected) << line.substr(0, 300);
        if (expected.empty() || expected.size() > 10) continue;
        TaskResultXml text;
        for (uint32_t day : days) text.AddDay(day);
        EXPECT_EQ(text.ToString(), tasktest::DatesText(dates)) << line;
    }
    EXPECT_EQ(cases, 404);
}

INSTANTIATE_TEST_SUITE_P(Zones, DateZones,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Asia/Shanghai",
                                           "Australia/Lord_Howe", "America/Santiago", "Pacific/Chatham"));

}  // namespace
