// One path manager used from several threads at once, as the store uses
// it: writers of two groups take files, log their recordings and hand the
// files back; a reader searches and builds play-back lists; a third path
// comes and goes; settings change; observers come and go at the hub, which
// the file choice tells of the groups' states. Afterwards every path's file
// table on the card agrees with what the path manager offers.
#include "store/PathManager/PathManager.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pathtest;

namespace {

const uint32_t N = T0 + 86400;
const GUID kGroup1 = Guid(0x8001u);
const GUID kGroup2 = Guid(0x8002u);

std::string fourFiles(uint32_t seed) {
    return "{\"capacity\":\"1G\",\"block_size\":\"4K\",\"file_section_len\":\"256M\",\"seed\":" +
           std::to_string(seed) + "}";
}

class PathManagerThreadsTest : public PathTest {};

// Asks the path manager from inside every call: observers run under the
// hub's lock, and the path manager never calls the hub under its own, so
// the two locks are never taken in both orders.
class AskingObserver : public RecordingObserver {
public:
    AskingObserver(Journal* journal, CPathManager* pm, const GUID& path)
        : RecordingObserver(journal), m_pm(pm), m_path(path) {}
    void OnGroupFull(const GUID* g, bool on) override { ask(), RecordingObserver::OnGroupFull(g, on); }
    void OnGroupCover(const GUID* g, bool on) override { ask(), RecordingObserver::OnGroupCover(g, on); }
    void OnGroupNoStorage(const GUID* g, bool on) override { ask(), RecordingObserver::OnGroupNoStorage(g, on); }
    void OnPathRepairing(const GUID* p, bool on) override { ask(), RecordingObserver::OnPathRepairing(p, on); }

private:
    void ask() {
        std::list<uint32_t> free;
        m_pm->GetFreeFileList(m_path, &free);
    }
    CPathManager* m_pm;
    GUID m_path;
};

TEST_F(PathManagerThreadsTest, ConcurrentWritersReadersAndPathChanges) {
    const Region one = Make("one.img", fourFiles(1));
    const Region two = Make("two.img", fourFiles(2));
    const Region extra = Make("extra.img", fourFiles(3));
    CAVPStateNotify hub;
    RecordingSnapshotStore snapshots(&m_journal);
    CPathManager pm(&snapshots, &hub);
    ASSERT_EQ(pm.AddStoragePath(kGroup1, one.path), 1u);
    ASSERT_EQ(pm.AddStoragePath(kGroup2, two.path), 1u);
    AskingObserver asking(&m_journal, &pm, one.path);
    hub.AddObserver(&asking);
    constexpr uint32_t kRounds = 24;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;

    // A writer per group: take a file, mark it, log into it, close it.
    for (const GUID group : {kGroup1, kGroup2}) {
        threads.emplace_back([&, group] {
            for (uint32_t k = 0; k < kRounds; ++k) {
                const uint32_t t = N - 5000 + 10 * k;
                RECFileInfo f{};
                const uint32_t result = pm.GetRECFileAndNotify(group, 1, &f);
                if (result < FILE_RES_COVER) continue;
                f.byStatus = 1;
                f.StreamType = 1;
                f.dwStartTime = t;
                f.dwEndTime = 0;
                ++f.wUseCount;
                bool ok = pm.UpdateRECFile(group, f, 0);
                ok = pm.AddRecordLog(group, f.PathGUID, RecordLogItem{kChannelX, t, 0}) && ok;
                ok = pm.AddDetailLog(group, f.PathGUID, DetailLogItem{kChannelX, 1, t, 0}) && ok;
                ok = pm.UpdateRecordLog(group, f.PathGUID, RecordLogItem{kChannelX, t, t + 5}) && ok;
                ok = pm.UpdateDetailLog(group, f.PathGUID, DetailLogItem{kChannelX, 1, t, t + 5}) && ok;
                f.byStatus = 2;
                f.dwEndTime = t + 5;
                // The extra path may have gone meanwhile: then the file
                // cannot be handed back, and that is all.
                if (!pm.UpdateRECFile(group, f, 0) && f.PathGUID != extra.path) ok = false;
                if (!ok && f.PathGUID != extra.path) failed = true;
            }
        });
    }
    // A reader.
    threads.emplace_back([&] {
        for (uint32_t k = 0; k < kRounds; ++k) {
            std::list<RecordLogItem> items;
            pm.SearchRecordLog(kChannelX, N - 6000, N, &items);
            std::list<DetailLogItem> details;
            pm.SearchDetailLog(GUID{}, 0xFFFFFFFFu, N - 6000, N, &details);
            std::list<PlaybackSegment> segments;
            pm.GetPlaybackFileList(kChannelX, 1, N - 6000, N, &segments);
            for (const PlaybackSegment& s : segments)
                if (s.dwStartTime > s.dwEndTime) failed = true;
            RecordTagItem tag{};
            tag.ChannelGUID = kChannelX;
            tag.dwTime = N - 5000 + 10 * k + 2;
            // The tag may find the record log trimmed by another thread.
            (void)pm.AddRecordTag(tag);
            std::list<RecordTagItem> tags;
            pm.SearchTag(N - 6000, N, &tags);
            GUID group;
            pm.GetGroupGUIDOfPath(&group, one.path);
            if (group != kGroup1) failed = true;
        }
    });
    // A path that comes and goes.
    threads.emplace_back([&] {
        for (uint32_t k = 0; k < kRounds / 4; ++k) {
            if (pm.AddStoragePath(kGroup1, extra.path) == 0) failed = true;
            std::list<uint32_t> free;
            pm.GetFreeFileList(extra.path, &free);
            pm.DelStoragePath(kGroup1, extra.path);
        }
    });
    // Settings.
    threads.emplace_back([&] {
        testing::internal::CaptureStdout();
        for (uint32_t k = 0; k < kRounds; ++k) {
            pm.SetMainStreamTime(k % 2 ? 600 : 0);
            pm.SetRecordCover(k % 3 ? 1 : 0);
            if (!pm.SetExpirationTime(k % 4 ? 0 : 86400 * 10)) failed = true;
        }
        testing::internal::GetCapturedStdout();
    });
    // Observers and channel states at the hub.
    threads.emplace_back([&] {
        Journal journal;
        RecordingObserver a(&journal, "a"), b(&journal, "b");
        for (uint32_t k = 0; k < kRounds; ++k) {
            hub.AddObserver(&a);
            hub.SetRecordState(&kChannelX, k % 2 ? 2 : 0);
            hub.AddChannelStream(&kChannelX, 1);
            hub.AddObserver(&b);
            hub.DelChannelStream(&kChannelX, 1);
            hub.DelObserver(&a);
            hub.DelObserver(&b);
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(failed);
    // The groups' files are all taken: overwriting is told, and the asking
    // observer asks from inside.
    testing::internal::CaptureStdout();
    pm.SetMainStreamTime(0);
    EXPECT_TRUE(pm.SetExpirationTime(0));
    pm.SetRecordCover(1);
    testing::internal::GetCapturedStdout();
    hub.RemoveGroup(&kGroup1);
    hub.RemoveGroup(&kGroup2);
    for (const GUID group : {kGroup1, kGroup2}) {
        RECFileInfo f;
        uint32_t result;
        // Files still free are taken and closed first.
        while ((result = pm.GetRECFileAndNotify(group, 1, &f)) == FILE_RES_FREE) {
            f.byStatus = 2;
            f.StreamType = 1;
            f.dwStartTime = N - 100;
            f.dwEndTime = N - 90;
            ASSERT_TRUE(pm.UpdateRECFile(group, f, 0));
        }
        EXPECT_EQ(result, FILE_RES_COVER);
        m_journal.Take();
        hub.RemoveGroup(&group);
        EXPECT_EQ(pm.GetRECFileAndNotify(group, 1, &f), FILE_RES_COVER);
        EXPECT_EQ(m_journal.Count("OnGroupCover"), 1u);
    }

    for (const Region* r : {&one, &two}) {
        std::list<uint32_t> offered;
        ASSERT_TRUE(pm.GetFreeFileList(r->path, &offered));
        std::vector<std::string> free;
        for (const std::string& line : Dump(*r, "file ")) {
            std::istringstream in(line);
            std::string word;
            uint32_t pos, index, start, end, stream, status;
            in >> word >> pos >> index >> start >> end >> stream >> status;
            if (status == 0) free.push_back(std::to_string(index));
        }
        std::vector<std::string> offeredText;
        for (uint32_t i : offered) offeredText.push_back(std::to_string(i));
        EXPECT_EQ(offeredText, free);
    }
    pm.Stop();
}

}  // namespace
