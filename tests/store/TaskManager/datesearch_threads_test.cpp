// Date and channel searches made, read and destroyed from several threads
// at once over one path manager: each search runs its query outside the
// task manager's lock and inside the path manager's, and every text comes
// out whole and the same as when one thread asks.
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/PictureStoreManager.h"
#include "store/TaskManager/TaskManager.h"

#include "tests/common/text/time_zones.h"
#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pathtest;

namespace {

const uint32_t D1 = 1556661600u;  // 2019-05-01 00:00 in Europe/Berlin

// Record and detail items alike carry record_type 1 here.
std::string item(const char* file, const GUID& channel, uint32_t start, uint32_t end) {
    return std::string("{\"file\":\"") + file + "\",\"channel\":\"" + GuidText(channel) + "\",\"start\":" +
           std::to_string(start) + ",\"end\":" + std::to_string(end) + ",\"record_type\":1}";
}

class DateSearchThreadsTest : public PathTest {};

TEST_F(DateSearchThreadsTest, SearchesFromSeveralThreadsGiveTheirTextsWhole) {
    ScopedTimeZone zone("Europe/Berlin");
    std::string items;
    // Day 0 is 2019-05-01 and day 19 is 2019-05-20. No clock change falls between them, so steps
    // of 86400 seconds stay on local midnights. On each day both channels record from 01:00 to
    // 02:00, with a detail section from 01:00 to 01:30.
    for (uint32_t day = 0; day < 20; ++day)
        for (const GUID& channel : {kChannelX, kChannelY})
            items += std::string(items.empty() ? "" : ",") + item("record_log", channel, D1 + day * 86400 + 3600,
                                                                 D1 + day * 86400 + 7200) +
                     "," + item("detail_log", channel, D1 + day * 86400 + 3600, D1 + day * 86400 + 5400);
    const Region region = Make("r.img", Plan(",\"items\":[" + items + "]"));
    // Declared before the managers that get its address: locals go in reverse order, so the task
    // manager is destroyed first and the hub last.
    CAVPStateNotify hub;
    CPathManager pm(nullptr, &hub);
    ASSERT_EQ(pm.AddStoragePath(GUID{}, region.path), 1u);
    CPictureStoreManager pictures;
    CTaskManager tm(&pm, &pictures);

    // What one thread gets.
    auto take = [&tm](TaskHandle handle) {
        void* data = nullptr;
        const int n = tm.GetTaskNext(handle, &data);
        // Copied before the task is destroyed, so the returned string does not depend on the
        // task's buffer. A result without bytes becomes an empty string.
        std::string text = n > 0 ? std::string(static_cast<char*>(data), size_t(n)) : std::string();
        tm.DestroyTask(handle);
        return text;
    };
    const GUID every{};
    const std::string dates = take(tm.CreateSearchRecordDate(&every));
    const std::string channels = take(tm.CreateSearchRecordChannel(D1 + 10 * 86400));
    // The last day must be listed. This also proves the reference text is not empty, so a failed
    // search in a thread counts as a mismatch.
    ASSERT_NE(dates.find("2019-05-20"), std::string::npos);
    ASSERT_NE(channels.find(GuidText(kChannelY)), std::string::npos);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                // Even and odd threads take opposite turns, so both kinds of search can overlap:
                // 30 of each in all.
                if ((t + round) % 2 == 0) {
                    if (take(tm.CreateSearchRecordDate(&every)) != dates) ++wrong;
                } else {
                    if (take(tm.CreateSearchRecordChannel(D1 + 10 * 86400)) != channels) ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
