// Several threads on one record path at once: live recordings of four
// channels add and close record-log and detail-log items and set tags
// while other threads search, rewrite file-table entries and open an index
// file again. Every item
// must reach its own slot whole: the card-image checker's reading equals
// the store's indexes, and a reopen loads them.
#include "store/EventManager/RecordInfoManagerHD.h"

#include "tests/store/EventManager/indextest.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace indextest;

namespace {

class RecordInfoThreadsTest : public RegionTest {};

TEST_F(RecordInfoThreadsTest, ConcurrentRecordingsKeepEverySlotWhole) {
    Make();
    constexpr uint32_t kChannels = 4, kItems = 40;
    CRecordInfoManagerHD m;
    ASSERT_TRUE(m.Open(m_image.c_str(), m_offset, m_capacity, m_sector));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (uint32_t c = 1; c <= kChannels; ++c) {
        threads.emplace_back([&m, &failed, c] {
            const GUID ch = Channel(c);
            const uint32_t type = 1u << (c % 3);
            for (uint32_t k = 0; k < kItems; ++k) {
                const uint32_t t = 1000 + 20 * k;
                bool ok = m.AddRecordLog(RecordLogItem{ch, t, 0}) && m.AddDetailLog(DetailLogItem{ch, type, t, 0}) &&
                          m.UpdateRecordLog(RecordLogItem{ch, t, t + 10}) &&
                          m.UpdateDetailLog(DetailLogItem{ch, type, t, t + 10});
                RecordTagItem tag{};
                tag.ChannelGUID = ch;
                tag.dwTime = t + 5;
                std::snprintf(tag.szName, sizeof tag.szName, "tag %u", k);
                ok = ok && m.AddTag(tag);
                std::list<RecordLogItem> found;
                ok = ok && m.SearchRecordLog(GUID{}, t, t + 10, &found) && !found.empty();
                if (!ok) failed = true;
            }
        });
    }
    threads.emplace_back([&m, &failed] {
        for (uint32_t k = 0; k < kItems; ++k) {
            RECFileInfo info{};
            info.dwIndex = k % 8;
            info.dwStartTime = k;
            info.byStatus = 2;
            std::list<RECFileInfo> files;
            if (!m.SetFileInfo(info) || !m.GetAllFileInfo(&files) || files.size() != 8) failed = true;
        }
    });
    threads.emplace_back([&m] {
        for (uint32_t k = 0; k < kItems; ++k) {
            std::list<DetailLogItem> details;
            m.SearchDetailLog(GUID{}, 0xFFFFFFFF, 0, 5000, &details);
            std::list<RecordTagItem> tags;
            m.SearchTag(0, 5000, &tags);
        }
    });
    // Meanwhile a tag file is opened again and again on the path's device
    // access, as an opening does: each index file names its own area in
    // every call, so nothing an opening does can move another file's write.
    threads.emplace_back([&m, &failed] {
        for (uint32_t k = 0; k < kItems; ++k) {
            CRecordTagHD tags(&m.GetBlockRW());
            if (!tags.OpenFromArea()) failed = true;
            tags.Close();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(failed);

    const std::vector<std::string> records = IndexLines(m.GetRecordLog());
    const std::vector<std::string> details = IndexLines(m.GetDetailLog());
    const std::vector<std::string> tags = IndexLines(m.GetTagFile());
    EXPECT_EQ(records.size(), kChannels * kItems);
    EXPECT_EQ(details.size(), kChannels * kItems);
    EXPECT_EQ(tags.size(), kChannels * kItems);
    std::vector<std::string> dump = Dump();
    EXPECT_EQ(Select(dump, "record_log "), records);
    EXPECT_EQ(Select(dump, "detail_log "), details);
    EXPECT_EQ(Select(dump, "tags "), tags);
    std::vector<std::string> files = Select(dump, "file ");
    ASSERT_EQ(files.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(files[i], "file " + std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(kItems - 8 + i) +
                                " 0 0 2 0 0");

    CRecordInfoManagerHD again;
    ASSERT_TRUE(again.Open(m_image.c_str(), m_offset, m_capacity, m_sector));
    EXPECT_EQ(IndexLines(again.GetRecordLog()), records);
    EXPECT_EQ(IndexLines(again.GetDetailLog()), details);
    EXPECT_EQ(IndexLines(again.GetTagFile()), tags);
}

}  // namespace
