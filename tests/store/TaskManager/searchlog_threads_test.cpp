// Record-log, tag and data-length searches made, read and destroyed from
// several threads at once over one path manager, while another thread
// swaps the task manager's read control: each search runs its query
// outside the task manager's lock and inside the path manager's, each task
// keeps the control it was made with, and every answer is the one a single
// thread gets.
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/RecordLogEntry.h"
#include "store/TaskManager/TaskManager.h"
#include "store/TaskManager/TaskReadControl.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pathtest;

namespace {

class CountingControl : public CTaskReadControl {
public:
    void FlushAllRecordFiles() override { ++flushes; }
    std::atomic<int> flushes{0};
};

class SearchLogThreadsTest : public PathTest {};

TEST_F(SearchLogThreadsTest, SearchesFromSeveralThreadsGiveTheSingleThreadAnswers) {
    // Main-stream recordings of X and Y, each with its logs; a tag on X.
    const std::string channels = "[\"" + GuidText(kChannelX) + "\",\"" + GuidText(kChannelY) + "\"]";
    const Region region =
        Make("r.img", Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) + ",\"seconds\":60,\"channels\":" +
                           channels + "}],\"items\":[{\"file\":\"tags\",\"channel\":\"" + GuidText(kChannelX) +
                           "\",\"time\":" + std::to_string(T0 + 5) + ",\"name\":\"t\"}]"));
    CAVPStateNotify hub;
    CPathManager pm(nullptr, &hub);
    ASSERT_EQ(pm.AddStoragePath(GUID{}, region.path), 1u);
    CTaskManager tm(&pm, nullptr);
    ASSERT_TRUE(tm.Initial());
    CountingControl first, second;
    tm.SetReadControl(&first);

    // What one thread gets: every chunk's bytes, then the end.
    auto take = [&tm](TaskHandle handle) {
        std::string all;
        void* data = nullptr;
        int n;
        while (handle != 0 && (n = tm.GetTaskNext(handle, &data)) > 0) all.append(static_cast<char*>(data), size_t(n));
        if (handle != 0) tm.DestroyTask(handle);
        return all;
    };
    auto search = [&](int kind) {
        switch (kind % 4) {
        case 0: return take(tm.CreateSearchRecordLog(&kChannelX, T0 - 10, T0 + 100, 1));
        case 1: return take(tm.CreateSearchRecordLog(&kChannelY, T0 + 10, T0 + 30, 0));
        case 2: return take(tm.CreateSearchTag(T0, T0 + 100));
        default: return std::to_string(tm.GetChRecordDataLen(&kChannelX, T0, T0 + 100));
        }
    };
    std::vector<std::string> expected;
    for (int kind = 0; kind < 4; ++kind) expected.push_back(search(kind));
    RecordLogEntry entry;
    ASSERT_EQ(expected[0].size(), sizeof entry);
    std::memcpy(&entry, expected[0].data(), sizeof entry);
    EXPECT_NE(entry.dwDataLen, 0u);
    EXPECT_EQ(expected[1].size(), sizeof entry);
    EXPECT_NE(expected[2].find("<tagName>t</tagName>"), std::string::npos);
    EXPECT_NE(expected[3], "0");

    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; !done; ++i) {
            tm.SetReadControl(i % 2 ? &first : &second);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 12; ++round)
                if (search(t + round) != expected[(t + round) % 4]) ++wrong;
        });
    for (std::thread& t : threads) t.join();
    done = true;
    swapper.join();
    EXPECT_EQ(wrong.load(), 0);
    // Two of every four searches flush before they measure.
    EXPECT_EQ(first.flushes + second.flushes, 2 + 24);
    tm.SetReadControl(nullptr);
}

}  // namespace
