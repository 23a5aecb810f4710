// Many writers of one group taking record files at once, as the recording
// streams and the face and vehicle stores do on their own threads: each
// takes a file (free, or the oldest closed one to cover), holds it while it
// would lay it out, then declares and closes it or gives it back. No file
// is ever held by two writers, and afterwards every file left is handed
// out once.
#include "store/PathManager/PathManager.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace pathtest;

namespace {

const uint32_t N = T0 + 86400;
const GUID kGroup = Guid(0x8101u);

class FileClaimThreadsTest : public PathTest {};

TEST_F(FileClaimThreadsTest, NoFileIsHeldByTwoWriters) {
    const Region region = Make("claims.img", "{\"capacity\":\"1G\",\"block_size\":\"4K\",\"file_section_len\":\"32M\"}",
                               kGroup);
    CAVPStateNotify hub;
    RecordingSnapshotStore snapshots(&m_journal);
    CPathManager pm(&snapshots, &hub);
    ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
    std::list<uint32_t> all;
    ASSERT_TRUE(pm.GetFreeFileList(region.path, &all));
    ASSERT_GE(all.size(), 16u);
    testing::internal::CaptureStdout();
    pm.SetRecordCover(1);
    testing::internal::GetCapturedStdout();

    constexpr uint32_t kWriters = 8, kRounds = 30;
    std::vector<std::atomic<uint32_t>> holder(all.size() + 1);
    std::atomic<uint32_t> clock{N - 100000}, givenBack{0};
    std::atomic<bool> twice{false}, failed{false};
    std::vector<std::thread> writers;
    for (uint32_t w = 1; w <= kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Recording streams, and a face and a vehicle store.
            const uint32_t type = w % 4 == 0 ? 8 : w % 4 == 1 ? 9 : w % 4 - 1;
            for (uint32_t k = 0; k < kRounds; ++k) {
                RECFileInfo f{};
                const bool taken = IsSnapshotStreamType(type) ? pm.GetRECFile(kGroup, &f)
                                                                : pm.GetRECFileAndNotify(kGroup, type, &f) >= FILE_RES_COVER;
                if (!taken) continue;
                uint32_t none = 0;
                if (f.dwIndex >= holder.size() || !holder[f.dwIndex].compare_exchange_strong(none, w)) {
                    twice = true;
                    continue;
                }
                std::this_thread::yield();
                if ((k + w) % 6 == 0) {
                    // The layout was refused: the file is given back.
                    holder[f.dwIndex] = 0;
                    pm.RemoveFileFromList(kGroup, f);
                    ++givenBack;
                    continue;
                }
                const uint32_t t = clock += 10;
                f.byStatus = 1;
                f.StreamType = type;
                f.dwStartTime = t;
                f.dwEndTime = 0;
                ++f.wUseCount;
                bool ok = pm.UpdateRECFile(kGroup, f, IsSnapshotStreamType(type) ? type - 7 : 0);
                if (IsAVStreamType(type)) ok = pm.AddRecordLog(kGroup, f.PathGUID, RecordLogItem{kChannelX, t, t + 5}) && ok;
                // Closed, the file may be covered by the next writer at once.
                holder[f.dwIndex] = 0;
                f.byStatus = 2;
                f.dwEndTime = t + 5;
                ok = pm.UpdateRECFile(kGroup, f, IsSnapshotStreamType(type) ? type - 7 : 0) && ok;
                if (!ok) failed = true;
            }
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_FALSE(twice) << "a file was handed to a writer that another one held";
    EXPECT_FALSE(failed);
    // Every file still in the list is handed out once, one after another,
    // while none is declared.
    std::set<uint32_t> handed;
    RECFileInfo f{};
    for (size_t k = 0; k <= all.size() && pm.GetRECFileAndNotify(kGroup, 1, &f) >= FILE_RES_COVER; ++k)
        EXPECT_TRUE(handed.insert(f.dwIndex).second) << f.dwIndex;
    EXPECT_EQ(handed.size() + givenBack, all.size());
    pm.Stop();
}

}  // namespace
