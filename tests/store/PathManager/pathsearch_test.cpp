// The path manager's searches over two record groups on builder-made
// regions: record-log and detail-log items clipped to the range, group by
// group in the order of their GUID bytes; play-back lists for ranges that
// cross files and gaps, with snapshot files never in them and the run
// numbers of files one writer filled one after another; the expiration
// time clipping every search; and clean regions opened without a byte
// changed.
#include "store/PathManager/PathManager.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

using namespace pathtest;

namespace {

const uint32_t N = T0 + 86400;
const GUID kGroupFirst = Guid(0x00000100u);   // first by its bytes
const GUID kGroupSecond = Guid(0x00000002u);
const std::string X = GuidText(kChannelX);
const std::string Y = GuidText(kChannelY);

std::string fileEntry(uint32_t index, uint32_t type, uint32_t start, uint32_t end) {
    return "{\"index\":" + std::to_string(index) + ",\"stream_type\":" + std::to_string(type) +
           ",\"status\":2,\"start_time\":" + std::to_string(T0 + start) + ",\"end_time\":" + std::to_string(T0 + end) +
           ",\"use_count\":1}";
}
std::string recordItem(const std::string& channel, uint32_t start, uint32_t end) {
    return "{\"file\":\"record_log\",\"channel\":\"" + channel + "\",\"start\":" + std::to_string(T0 + start) +
           ",\"end\":" + std::to_string(T0 + end) + "}";
}
std::string detailItem(const std::string& channel, uint32_t type, uint32_t start, uint32_t end) {
    return "{\"file\":\"detail_log\",\"channel\":\"" + channel + "\",\"record_type\":" + std::to_string(type) +
           ",\"start\":" + std::to_string(T0 + start) + ",\"end\":" + std::to_string(T0 + end) + "}";
}

// "group index start end run", times after T0, groups as A (first) and B.
std::vector<std::string> lines(const std::list<PlaybackSegment>& segments) {
    std::vector<std::string> out;
    for (const PlaybackSegment& s : segments) {
        EXPECT_EQ(s.ChannelGUID, kChannelX);
        out.push_back(std::string(s.GroupGUID == kGroupFirst ? "A " : "B ") + std::to_string(s.dwIndex) + " " +
                      std::to_string(s.dwStartTime - T0) + " " + std::to_string(s.dwEndTime - T0) + " " +
                      std::to_string(s.dwReserved));
    }
    return out;
}

class PathSearchTest : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        // Group B: main-stream files 0 [100, 200] and 1 [300, 400], a
        // sub-stream file 2 [150, 350], a face file 3 over them all; file 6
        // holds Y only, file 7 [1500, 1600] follows group A's last file.
        // Single-stream files whose frames lie in one second: file 10
        // [3510, 3510] ends the run that file 9 [3500, 3510] began, file 11
        // [3600, 3600] holds a whole recording, whose event's item began
        // with pre-record time.
        b = Make("b.img", Plan(",\"files\":[" + fileEntry(0, 1, 100, 200) + "," + fileEntry(1, 1, 300, 400) + "," +
                               fileEntry(2, 2, 150, 350) + "," + fileEntry(3, 8, 100, 400) + "," +
                               fileEntry(6, 1, 2000, 2100) + "," + fileEntry(7, 1, 1500, 1600) + "," +
                               fileEntry(9, 3, 3500, 3510) + "," + fileEntry(10, 3, 3510, 3510) + "," +
                               fileEntry(11, 3, 3600, 3600) + "],\"items\":[" + recordItem(X, 100, 400) + "," +
                               recordItem(Y, 2000, 2100) + "," + recordItem(X, 1500, 1600) + "," +
                               recordItem(X, 3500, 3511) + "," + recordItem(X, 3600, 3601) + "," +
                               detailItem(X, 1, 100, 400) + "," + detailItem(X, 4, 150, 160) + "," +
                               detailItem(X, 4, 3597, 3600) + "]",
                           2));
        // Group A: main-stream files 0 to 2 filled one after another from
        // 1000 to 1300, file 3 [1400, 1500] after a pause, a sub-stream
        // file 4 [1000, 1500].
        a = Make("a.img", Plan(",\"files\":[" + fileEntry(0, 1, 1000, 1100) + "," + fileEntry(1, 1, 1100, 1200) +
                               "," + fileEntry(2, 1, 1199, 1300) + "," + fileEntry(3, 1, 1400, 1500) + "," +
                               fileEntry(4, 2, 1000, 1500) + "],\"items\":[" + recordItem(X, 1000, 1300) + "," +
                               recordItem(X, 1400, 1500) + "]",
                           3));
        pm.reset(new CPathManager(nullptr, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroupSecond, b.path), 1u);
        ASSERT_EQ(pm->AddStoragePath(kGroupFirst, a.path), 1u);
    }

    std::vector<std::string> playback(uint32_t type, uint32_t start, uint32_t end, bool* found = nullptr) {
        std::list<PlaybackSegment> segments;
        const bool ok = pm->GetPlaybackFileList(kChannelX, type, T0 + start, T0 + end, &segments);
        if (found) *found = ok;
        return lines(segments);
    }

    Region a, b;
    CAVPStateNotify hub;
    std::unique_ptr<CPathManager> pm;
};

TEST_F(PathSearchTest, PlaybackListsCoverTheRangeAcrossFilesAndGaps) {
    struct Case {
        const char* name;
        uint32_t type, start, end;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"main stream, the gap between its files from the sub stream", 1, 100, 400,
         {"B 0 100 200 0", "B 2 200 300 0", "B 1 300 400 0"}},
        {"sub stream, the main stream before and after it", 2, 100, 400,
         {"B 0 100 150 0", "B 2 150 350 0", "B 1 350 400 0"}},
        {"no file of the stream type: all from the others", 3, 100, 400,
         {"B 0 100 200 0", "B 2 150 350 0", "B 1 300 400 0"}},
        {"a range inside one file", 1, 120, 130, {"B 0 120 130 0"}},
        {"files filled one after another share a run; the pause is filled; the other group's file does not go on",
         1, 1000, 1600,
         {"A 0 1000 1100 1", "A 1 1100 1200 1", "A 2 1199 1300 1", "A 4 1300 1400 0", "A 3 1400 1500 0",
          "B 7 1500 1600 0"}},
        {"sub stream over the run", 2, 1000, 1600, {"A 4 1000 1500 0", "B 7 1500 1600 0"}},
        {"a file of the range without the channel's record log", 1, 2000, 2100, {}},
        // The list for a span takes every file with frames of its seconds,
        // the last one too; a file of one second holds that second.
        {"a recording of one second of another stream type, over its item", 1, 3600, 3601, {"B 11 3600 3600 0"}},
        {"an event's item that ends in the second the recording's only file holds", 1, 3597, 3600,
         {"B 11 3600 3600 0"}},
        {"a run whose last file holds one second, to that second", 1, 3500, 3510,
         {"B 9 3500 3510 1", "B 10 3510 3510 1"}},
        {"the same over the run's item", 3, 3500, 3511, {"B 9 3500 3510 1", "B 10 3510 3510 1"}},
        // An item holds the second it ends in: a range that begins there,
        // or holds that second alone, [s, s], plays it.
        {"a range that begins in the second the recording's item ends", 1, 400, 450, {"B 1 400 400 0"}},
        {"that second alone", 1, 400, 400, {"B 1 400 400 0"}},
        {"the second of a recording of one second alone", 1, 3600, 3600, {"B 11 3600 3600 0"}},
        {"nothing recorded", 1, 5000, 6000, {}},
    };
    for (const Case& c : cases) {
        bool found = false;
        EXPECT_EQ(playback(c.type, c.start, c.end, &found), c.expected) << c.name;
        EXPECT_TRUE(found) << c.name;
    }

    // A file being written: its segment ends at the range end.
    RECFileInfo open = Record(b.path, 8, 1, 1, T0 + 3000, 0);
    ASSERT_TRUE(pm->UpdateRECFile(kGroupSecond, open, 0));
    ASSERT_TRUE(pm->AddRecordLog(kGroupSecond, b.path, RecordLogItem{kChannelX, T0 + 3000, 0}));
    EXPECT_EQ(playback(1, 2900, 3100), std::vector<std::string>{"B 8 3000 3100 0"});
    EXPECT_FALSE(pm->AddRecordLog(kGroupFirst, b.path, RecordLogItem{kChannelX, T0 + 3000, 0}));

    // The trim by the clock keeps the second an item ends in when it is the
    // first one kept: it plays, and the search lists it.
    EXPECT_TRUE(pm->SetExpirationTime(N - (T0 + 400)));
    EXPECT_EQ(playback(1, 400, 400), std::vector<std::string>{"B 1 400 400 0"});
    std::list<RecordLogItem> kept;
    EXPECT_TRUE(pm->SearchRecordLog(kChannelX, T0 + 400, T0 + 401, &kept));
    EXPECT_EQ(kept.size(), 1u);

    // Wholly before now minus the expiration time: no search at all.
    EXPECT_TRUE(pm->SetExpirationTime(N - (T0 + 500)));
    bool found = true;
    EXPECT_EQ(playback(1, 100, 400, &found), std::vector<std::string>{});
    EXPECT_FALSE(found);
    // Partly: the list starts at the limit.
    EXPECT_EQ(playback(1, 400, 1200), (std::vector<std::string>{"A 0 1000 1100 1", "A 1 1100 1200 1", "A 2 1199 1200 1"}));
}

TEST_F(PathSearchTest, LogSearchesClipTheirItemsGroupByGroup) {
    ASSERT_TRUE(pm->AddRecordLog(kGroupSecond, b.path, RecordLogItem{kChannelX, T0 + 3000, 0}));
    std::list<RecordLogItem> items;
    EXPECT_TRUE(pm->SearchRecordLog(kChannelX, T0 + 150, T0 + 250, &items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().dwStartTime, T0 + 150);
    EXPECT_EQ(items.front().dwEndTime, T0 + 250);

    // Group A's items first (its GUID's bytes sort first); an open item
    // keeps its end of 0.
    items.clear();
    EXPECT_TRUE(pm->SearchRecordLog(kChannelX, T0 + 1050, T0 + 3050, &items));
    std::vector<std::string> got;
    for (const RecordLogItem& i : items)
        got.push_back(std::to_string(i.dwStartTime - T0) + " " + std::to_string(i.dwEndTime ? i.dwEndTime - T0 : 0));
    EXPECT_EQ(got, (std::vector<std::string>{"1050 1300", "1400 1500", "1500 1600", "3000 0"}));

    // Every channel.
    items.clear();
    EXPECT_TRUE(pm->SearchRecordLog(GUID{}, T0 + 2050, T0 + 2060, &items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().ChannelGUID, kChannelY);
    items.clear();
    EXPECT_FALSE(pm->SearchRecordLog(kChannelX, T0 + 10, T0 + 10, &items));

    std::list<DetailLogItem> details;
    EXPECT_TRUE(pm->SearchDetailLog(kChannelX, 4, T0, T0 + 1000, &details));
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details.front().dwStartTime, T0 + 150);
    details.clear();
    EXPECT_TRUE(pm->SearchDetailLog(kChannelX, 1, T0 + 200, T0 + 300, &details));
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details.front().dwStartTime, T0 + 200);
    EXPECT_EQ(details.front().dwEndTime, T0 + 300);

    // The items of the channel that cover the whole range go, on the first
    // path of each group.
    EXPECT_TRUE(pm->DeleteRecordLog(kChannelX, T0 + 1010, T0 + 1020));
    EXPECT_EQ(Dump(a, "record_log"), std::vector<std::string>{"record_log 1 " + X + " " + std::to_string(T0 + 1400) +
                                                              " " + std::to_string(T0 + 1500)});
    EXPECT_EQ(Dump(b, "record_log").size(), 6u);
}

TEST_F(PathSearchTest, TagsGoToTheFirstGroupWhoseRecordLogHasTheChannel) {
    RecordTagItem tag{};
    tag.ChannelGUID = kChannelX;
    tag.dwTime = T0 + 1450;
    std::snprintf(tag.szName, sizeof tag.szName, "dock");
    EXPECT_TRUE(pm->AddRecordTag(tag));
    tag.dwTime = T0 + 700;
    EXPECT_FALSE(pm->AddRecordTag(tag));
    std::list<RecordTagItem> tags;
    EXPECT_TRUE(pm->SearchTag(T0, T0 + 5000, &tags));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(Dump(a, "tags").size(), 1u);
    tag.dwTime = T0 + 1450;
    EXPECT_TRUE(pm->DeleteRecordTag(tag));
    EXPECT_FALSE(pm->DeleteRecordTag(tag));
    EXPECT_EQ(Dump(a, "tags").size(), 0u);
}

// A clean region (every file closed or free, the logs closed) opened by a
// host that only reads the card: with the clock before the recordings
// (delete-ahead would free them all) and with an expiration time that has
// passed them (the trim would empty the logs). Neither may change a byte or
// what the path shows. A recording host with the clock after everything
// has nothing to write either.
TEST_F(PathSearchTest, OpeningACleanRegionChangesNoByte) {
    const Region clean = Build(m_dir.file("clean.img"),
                               Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) +
                                        ",\"stream_type\":1,\"seconds\":30,\"channels\":[\"" + X + "\",\"" + Y +
                                        "\"],\"size\":8000}],\"items\":[{\"file\":\"tags\",\"channel\":\"" + X +
                                        "\",\"time\":" + std::to_string(T0 + 5) + ",\"name\":\"door\"}]",
                                    9));
    ASSERT_EQ(clean.files.size(), 3u);
    m_regions.push_back(clean);
    const GUID group = Guid(0x7000u);
    struct Scenario {
        const char* name;
        bool readOnly;
        uint32_t clock, expiration;
    };
    for (const Scenario& s : {Scenario{"read-only, clock behind", true, T0 - 1000, 0},
                              Scenario{"read-only, expired", true, N, 60},
                              Scenario{"recording", false, N, 0}}) {
        SCOPED_TRACE(s.name);
        Configure(s.readOnly);
        SetNow(s.clock);
        ASSERT_TRUE(clean.Register(group));
        const uint64_t before = testsupport::ImageFingerprint(clean.image);
        {
            CPathManager manager(nullptr, &hub);
            EXPECT_TRUE(manager.SetExpirationTime(s.expiration));
            ASSERT_EQ(manager.AddStoragePath(group, clean.path), 1u);
            // The files and logs are all there afterwards.
            SetNow(N);
            EXPECT_TRUE(manager.SetExpirationTime(0));
            std::list<PlaybackSegment> segments;
            EXPECT_TRUE(manager.GetPlaybackFileList(kChannelY, 1, T0, T0 + 40, &segments));
            ASSERT_EQ(segments.size(), 3u);
            // Files 0 to 2 were filled one after another.
            for (const PlaybackSegment& seg : segments) EXPECT_EQ(seg.dwReserved, 1u);
            std::list<RecordTagItem> tags;
            manager.SearchTag(T0, T0 + 40, &tags);
            EXPECT_EQ(tags.size(), 1u);
            EXPECT_EQ(manager.DelStoragePath(group, clean.path), 0);
        }
        EXPECT_EQ(testsupport::ImageFingerprint(clean.image), before);
        clean.Unregister();
    }
}

}  // namespace
