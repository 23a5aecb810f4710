// The record-log search through the task manager, on record regions made by
// the card-image builder and on one recorded by the store's own writer:
// - the cases that show its rules (cutting by record sections, touching
//   sections joined or giving nothing, types in order, open sections,
//   clipping to the query) in one table;
// - random logs in two record groups, every answer compared with a
//   per-second model of the logs that reads the images on its own
//   (recordlogmodel.py);
// - the chunks of at most 3120 entries;
// - data lengths measured from the block indexes of a recording made of
//   one frame per block, so that the bytes each section covers are known,
//   with the read control asked to flush before measuring.
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/SearchLogTask.h"
#include "store/TaskManager/TaskManager.h"
#include "store/TaskManager/TaskReadControl.h"

#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

using namespace pathtest;

namespace {

const GUID kGroupA = Guid(0x00000100u);   // first by its bytes
const GUID kGroupB = Guid(0x00000002u);
const GUID kChannelZ = Guid(0x0000000Cu);
const GUID kEvery{};
const uint32_t M = 60;
// 10:00 of the builder's day, the base of the table's times.
const uint32_t B = T0;

std::string recordItem(const GUID& channel, uint32_t start, uint32_t end) {
    return "{\"file\":\"record_log\",\"channel\":\"" + GuidText(channel) + "\",\"start\":" + std::to_string(start) +
           ",\"end\":" + std::to_string(end) + "}";
}
std::string detailItem(const GUID& channel, uint32_t type, uint32_t start, uint32_t end) {
    return "{\"file\":\"detail_log\",\"channel\":\"" + GuidText(channel) + "\",\"record_type\":" +
           std::to_string(type) + ",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(end) + "}";
}
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

// Where the store's answers leave the model's, with the query.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                            const std::vector<std::string>& queries) {
    std::string query;
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
        const std::string g = i < got.size() ? got[i] : "(nothing)", e = i < expected.size() ? expected[i] : "(nothing)";
        if (g.compare(0, 6, "query ") == 0) query = queries[std::stoul(g.substr(6))];
        if (g != e) return "after " + query + "the store gives " + g + ", the model " + e;
    }
    return "";
}

// Counts what the search asks of the recording side.
class CountingReadControl : public CTaskReadControl {
public:
    void FlushAllRecordFiles() override { ++flushes; }
    int flushes = 0;
};

class SearchLogTest : public PathTest {
protected:
    void TearDown() override {
        tm.reset();
        pm.reset();
        PathTest::TearDown();
    }

    // Regions holding these items in groups A and B, opened by a fresh path
    // manager.
    void Open(const std::vector<std::string>& inA, const std::vector<std::string>& inB, uint32_t seed = 1) {
        a = Make("a.img", Plan(",\"items\":[" + join(inA) + "]", seed), kGroupA);
        b = Make("b.img", Plan(",\"items\":[" + join(inB) + "]", seed + 1), kGroupB);
        pm.reset(new CPathManager(nullptr, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroupA, a.path), 1u);
        ASSERT_EQ(pm->AddStoragePath(kGroupB, b.path), 1u);
        tm.reset(new CTaskManager(pm.get(), nullptr));
        ASSERT_TRUE(tm->Initial());
    }

    // Every entry the task hands out, "TYPE START END" with times after
    // `base` ("open" for end 0), and their data lengths; each entry carries
    // the channel searched for and nothing in its reserved bytes. Chunk
    // lengths go to `chunks`.
    std::vector<std::string> Take(TaskHandle handle, const GUID& channel, uint32_t base,
                                  std::vector<uint32_t>* lengths = nullptr, std::vector<int>* chunks = nullptr) {
        std::vector<std::string> out;
        for (;;) {
            void* data = nullptr;
            const int n = tm->GetTaskNext(handle, &data);
            if (chunks) chunks->push_back(n);
            if (n < 0) break;
            EXPECT_TRUE(n > 0 && n % 84 == 0) << n;
            if (n <= 0) break;
            for (int at = 0; at + 84 <= n; at += 84) {
                RecordLogEntry e;
                std::memcpy(&e, static_cast<const uint8_t*>(data) + at, sizeof e);
                EXPECT_EQ(e.ChannelGUID, channel);
                EXPECT_EQ(std::count(e.byReserved, e.byReserved + sizeof e.byReserved, 0), 52);
                const int64_t start = int64_t(e.dwStartTime) - base, end = int64_t(e.dwEndTime) - base;
                out.push_back(std::to_string(e.dwRecordType) + " " + std::to_string(start) + " " +
                              (e.dwEndTime ? std::to_string(end) : std::string("open")));
                if (lengths) lengths->push_back(e.dwDataLen);
            }
        }
        return out;
    }

    std::vector<std::string> Search(const GUID& channel, uint32_t start, uint32_t end, uint32_t base = B) {
        const TaskHandle handle = tm->CreateSearchRecordLog(&channel, start, end, 0);
        if (handle == 0) return {"none"};
        std::vector<std::string> found = Take(handle, channel, base);
        EXPECT_TRUE(tm->DestroyTask(handle));
        return found;
    }

    // The model's answers to the queries, "query N" then "entry TYPE START
    // END" lines, for the items on these images.
    std::vector<std::string> Model(const std::vector<std::string>& queries, const std::vector<std::string>& images) {
        const std::string file = m_dir.file("queries.txt");
        std::ofstream(file) << join(queries);
        std::vector<std::string> args = {std::string(VELARO_SOURCE_DIR) + "/tests/store/TaskManager/recordlogmodel.py",
                                         file};
        args.insert(args.end(), images.begin(), images.end());
        for (const char* option : {"--capacity", "1G", "--block-size", "4K", "--file-section-len", "1M"})
            args.push_back(option);
        int code = -1;
        const std::string out = testsupport::RunPython(args, &code);
        EXPECT_EQ(code, 0) << out;
        return testsupport::Lines(out);
    }

    // The store's answers in the model's form.
    std::vector<std::string> Answers(const std::vector<std::string>& queries) {
        std::vector<std::string> out;
        for (size_t n = 0; n < queries.size(); ++n) {
            std::istringstream words(queries[n]);
            std::string word, channelText;
            uint32_t start, end, now;
            words >> word >> channelText >> start >> end >> now;
            const GUID channel = blockio::ParseGuid(channelText);
            SetNow(now);
            out.push_back("query " + std::to_string(n));
            const TaskHandle handle = tm->CreateSearchRecordLog(&channel, start, end, 0);
            if (handle == 0) continue;
            for (const std::string& e : Take(handle, channel, 0)) {
                std::string line = "entry " + e;
                if (line.size() > 5 && line.compare(line.size() - 4, 4, "open") == 0)
                    line.replace(line.size() - 4, 4, "0");
                out.push_back(line);
            }
            EXPECT_TRUE(tm->DestroyTask(handle));
        }
        return out;
    }

    Region a, b;
    CAVPStateNotify hub;
    std::unique_ptr<CPathManager> pm;
    std::unique_ptr<CTaskManager> tm;
};

// Each case has its channel; group A's items are found before group B's.
TEST_F(SearchLogTest, SectionsFollowTheRecordAndDetailLogs) {
    const GUID cut = Guid(0x21), touching = Guid(0x22), overlap = Guid(0x23), types = Guid(0x24), open = Guid(0x25),
               early = Guid(0x26), bare = Guid(0x27), edge = Guid(0x28), edgeBefore = Guid(0x29),
               oneSecond = Guid(0x2A), cameOn = Guid(0x2B), olderType = Guid(0x2C), olderStream = Guid(0x2D),
               olderSecond = Guid(0x2E);
    const uint32_t H10 = B, H9 = B - 60 * M, H11 = B + 60 * M, H12 = B + 120 * M;
    // Opened as the player opens a card, which leaves the open items open.
    Configure(true);
    Open({recordItem(cut, H10 - 10 * M, H10 + 10 * M), recordItem(cut, H10 + 20 * M, H11),
          detailItem(cut, 4, H10, H10 + 30 * M),
          recordItem(touching, H10, H10 + 10 * M), detailItem(touching, 1, H10, H10 + 20 * M),
          recordItem(overlap, H10, H11), detailItem(overlap, 1, H10, H10 + 20 * M),
          recordItem(types, H10, H10 + 30 * M), detailItem(types, 8, H10, H10 + 10 * M),
          recordItem(open, H10, 0), detailItem(open, 4, H10, 0),
          recordItem(early, H9, H11), detailItem(early, 1, H9, H11),
          recordItem(bare, H10, H11),
          recordItem(edge, H10, H10 + 10 * M), detailItem(edge, 1, H10 + 10 * M, H10 + 20 * M),
          recordItem(edgeBefore, H10 + 10 * M, H10 + 20 * M), detailItem(edgeBefore, 1, H10, H10 + 10 * M),
          // A recording of one second s, as this store writes it: [s, s].
          recordItem(oneSecond, H10, H10), detailItem(oneSecond, 1, H10, H10),
          // A type that came on in the second its stream's item ended.
          recordItem(cameOn, H10 - 5 * M, H10), detailItem(cameOn, 1, H10, H10 + 5 * M),
          // Items as older writers left them: a type's item taken a second
          // past the second its stream began, a stream's item taken a
          // second past the second a type came on, a recording of one
          // second written [s, s + 1].
          recordItem(olderType, H10, H10 + 10 * M), detailItem(olderType, 1, H10 - 5 * M, H10 + 1),
          recordItem(olderStream, H10 - 5 * M, H10 + 1), detailItem(olderStream, 1, H10, H10 + 10 * M),
          recordItem(olderSecond, H10, H10 + 1), detailItem(olderSecond, 1, H10, H10 + 1)},
         {recordItem(touching, H10 + 10 * M, H10 + 20 * M), detailItem(overlap, 1, H10 + 10 * M, H10 + 30 * M),
          detailItem(types, 2, H10, H10 + 10 * M), detailItem(types, 1, H10 + 5 * M, H10 + 15 * M)});

    struct Case {
        const char* name;
        GUID channel;
        uint32_t start, end;
        std::vector<std::string> expected;
    };
    const std::string m10 = std::to_string(10 * M), m20 = std::to_string(20 * M), m30 = std::to_string(30 * M);
    const std::vector<Case> cases = {
        {"a detail section cut by two record sections", cut, H9, H12, {"4 0 " + m10, "4 " + m20 + " " + m30}},
        {"touching record sections of two groups are joined", touching, H9, H12, {"1 0 " + m20}},
        {"overlapping detail sections of one type give one section", overlap, H9, H12, {"1 0 " + m30}},
        {"types over the same time: the lower one first, then by start", types, H9, H12,
         {"2 0 " + m10, "8 0 " + m10, "1 300 900"}},
        {"open detail and record sections, the query end ahead of now: still open", open, H9, H12, {"4 0 open"}},
        {"the same with the query end behind now: up to the query end", open, H9, H10 + 20 * M, {"4 0 " + m20}},
        {"a section before the query start begins there", early, H10, H12, {"1 0 3600"}},
        {"a section after the query end ends there", early, H9, H10, {"1 -3600 0"}},
        {"recorded data without a detail section: no handle", bare, H9, H12, {"none"}},
        // An item holds its end second: where one ends and the other
        // begins, that second is listed, as [s, s].
        {"a detail section that begins in the second the recording ends: that second", edge, H9, H12,
         {"1 600 600"}},
        {"a detail section that ends in the second the recording begins: that second", edgeBefore, H9, H12,
         {"1 600 600"}},
        {"a recording of one second: that second", oneSecond, H9, H12, {"1 0 0"}},
        {"a type that came on in the second its stream's item ended: that second", cameOn, H9, H12, {"1 0 0"}},
        {"the recording of one second searched from its second on", oneSecond, H10, H10 + 1, {"1 0 0"}},
        // Older writers' items read by the same rule: their end second is
        // held.
        {"an older writer's type item a second past its stream's start", olderType, H9, H12, {"1 0 1"}},
        {"an older writer's stream item a second past its type's start", olderStream, H9, H12, {"1 0 1"}},
        {"an older writer's recording of one second, [s, s + 1]", olderSecond, H9, H12, {"1 0 1"}},
        {"a range without anything: no handle", cut, H12, H12 + 3600, {"none"}},
    };
    // Searched at 10:30, before the recordings' ends.
    SetNow(B + 30 * M);
    for (const Case& c : cases) EXPECT_EQ(Search(c.channel, c.start, c.end), c.expected) << c.name;
    // A null channel is refused; the all-zero one searches every channel.
    // An open item reaches up to now, so the open recording shows in a
    // range after 10:30 only once now lies inside it.
    EXPECT_EQ(tm->CreateSearchRecordLog(nullptr, H9, H12, 0), 0);
    EXPECT_EQ(Search(kEvery, H10 + 40 * M, H10 + 50 * M), (std::vector<std::string>{"1 2400 3000"}));
    SetNow(B + 45 * M);
    EXPECT_EQ(Search(kEvery, H10 + 40 * M, H10 + 50 * M), (std::vector<std::string>{"1 2400 3000", "4 2400 open"}));
}

// The search's own work on hand-made items: a detail section that begins
// at or after the query end, or a record item that ends before it begins
// (a damaged card), cannot give a section that ends before it starts.
TEST(SearchLogSections, NoSectionEndsBeforeItStarts) {
    std::list<RecordLogSection> out;
    CSearchLogTask::BuildSections(kChannelX, 100, 200, 1000, {{kChannelX, 0, 500}},
                                  {{kChannelX, 1, 200, 300}, {kChannelX, 2, 250, 0}}, &out);
    EXPECT_TRUE(out.empty());
    CSearchLogTask::BuildSections(kChannelX, 100, 200, 150, {{kChannelX, 150, 120}, {kChannelX, 160, 170}},
                                  {{kChannelX, 4, 100, 0}}, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().dwStartTime, 160u);
    EXPECT_EQ(out.front().dwEndTime, 170u);
}

TEST(SearchLogSections, MergingJoinsOverlapsAndTouchesAndAnOpenItemTakesTheRest) {
    // [31, 33] begins in the second after [10, 30] ends: no second lies
    // between them; [35, 35] leaves 34 out.
    std::list<RecordLogItem> items = {{kChannelX, 50, 60}, {kChannelX, 10, 20}, {kChannelX, 20, 30},
                                      {kChannelX, 15, 25}, {kChannelX, 40, 0},  {kChannelX, 45, 48},
                                      {kChannelX, 31, 33}, {kChannelX, 35, 35}};
    MergeRecordSections(&items);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const RecordLogItem& i : items) got.emplace_back(i.dwStartTime, i.dwEndTime);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 33}, {35, 35}, {40, 0}}));

    for (const auto& c : std::vector<std::pair<uint64_t, uint32_t>>{
             {0, 0}, {1, 1}, {1u << 20, 1}, {(1u << 20) + 1, 2}, {5ull << 30, 5120}, {~0ull, 0xFFFFFFFFu}})
        EXPECT_EQ(DataLenMiB(c.first), c.second) << c.first;
}

// Random logs of three channels and four types, in two groups, with
// touching and overlapping items between the groups and open items at the
// ends; searches of single channels and of every channel, with now before,
// inside and after their ranges.
TEST_F(SearchLogTest, RandomLogsAnswerAsThePerSecondModel) {
    std::mt19937 rng(20240301);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const GUID channels[] = {kChannelX, kChannelY, kChannelZ};
    std::vector<std::string> items[2];
    auto run = [&](std::vector<std::string>* out, auto make, int maxLen) {
        uint32_t t = T0 + pick(0, 60);
        while (t < T0 + 900) {
            const uint32_t end = t + pick(1, maxLen);
            const bool last = end >= T0 + 900;
            out->push_back(make(t, last && pick(0, 1) ? 0 : end));
            t = end + (pick(0, 2) == 0 ? 0 : pick(1, 50));
        }
    };
    for (auto& region : items) {
        for (const GUID& ch : channels) {
            run(&region, [&](uint32_t s, uint32_t e) { return recordItem(ch, s, e); }, 120);
            for (uint32_t type : {1u, 2u, 4u, 8u})
                if (pick(0, 3) != 0) run(&region, [&](uint32_t s, uint32_t e) { return detailItem(ch, type, s, e); }, 40);
        }
    }
    SetNow(T0 + 5000);
    Open(items[0], items[1], 7);

    std::vector<std::string> queries;
    const GUID asked[] = {kChannelX, kChannelY, kChannelZ, kEvery};
    for (int n = 0; n < 60; ++n) {
        const uint32_t start = T0 - 50 + pick(0, 1000);
        const uint32_t end = start + pick(1, 500);
        const int when = pick(0, 2);
        const uint32_t now = when == 0 ? T0 + 5000 : when == 1 ? start + pick(0, end - start) : end + pick(0, 100);
        queries.push_back("query " + GuidText(asked[pick(0, 3)]) + " " + std::to_string(start) + " " +
                          std::to_string(end) + " " + std::to_string(now) + "\n");
    }
    const std::vector<std::string> expected = Model(queries, {a.image, b.image});
    const std::vector<std::string> got = Answers(queries);
    EXPECT_EQ(got, expected) << FirstDifference(got, expected, queries);
    // The queries found something often enough to mean something.
    EXPECT_GT(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& l) { return l.compare(0, 5, "entry") == 0; }),
              100);
}

TEST_F(SearchLogTest, ResultsComeInChunksOf3120Entries) {
    // 3121 detail sections of one type, each of one second [s, s], with a
    // second between each two, inside one recording.
    std::vector<std::string> inA = {recordItem(kChannelX, T0, T0 + 2 * 3121)};
    for (uint32_t i = 0; i < 3121; ++i) inA.push_back(detailItem(kChannelX, 2, T0 + 2 * i, T0 + 2 * i));
    Open(inA, {});
    const TaskHandle handle = tm->CreateSearchRecordLog(&kChannelX, T0, T0 + 10000, 0);
    ASSERT_NE(handle, 0);
    std::vector<int> chunks;
    const std::vector<std::string> found = Take(handle, kChannelX, T0, nullptr, &chunks);
    EXPECT_EQ(chunks, (std::vector<int>{3120 * 84, 84, -1}));
    ASSERT_EQ(found.size(), 3121u);
    EXPECT_EQ(found.front(), "2 0 0");
    EXPECT_EQ(found.back(), "2 6240 6240");
    void* data = nullptr;
    EXPECT_EQ(tm->GetTaskNext(handle, &data), -1);
}

// A recording made by the store's own writer through the path manager: two
// sessions with a pause between them, each over several record files, one
// frame per block (every frame a key frame), so that a section covering
// whole files measures exactly its frames' blocks; event sections of type
// 4, one across the pause. The logs the writer left answer as the model
// says, and the data lengths are the blocks the sections cover.
TEST_F(SearchLogTest, AStoreWrittenRecordingMeasuresItsSections) {
    const Region region = Make("written.img", Plan(""), kGroupA);
    const uint32_t room = kGroupWriterBlock - AV_BLOCK_TAIL_LEN;
    const uint32_t fps = 5;
    struct Session {
        uint32_t start, seconds;
    };
    const Session sessions[] = {{T0, 250}, {T0 + 280, 240}};
    {
        CPathManager writing(nullptr, &hub);
        ASSERT_EQ(writing.AddStoragePath(kGroupA, region.path), 1u);
        for (const Session& s : sessions) {
            GroupWriter writer(&writing, kGroupA, region.path, 1, true, 1);
            for (uint32_t i = 0; i < s.seconds * fps; ++i) {
                const uint64_t t = blockio::FileTimeOf(s.start) + uint64_t(i) * 10000000ull / fps;
                ASSERT_TRUE(writer.Append(blockio::MakeFrame(kChannelX, t, true, room - FRAME_HEAD_LEN, 0, 0,
                                                             static_cast<uint8_t>(i))));
            }
            ASSERT_TRUE(writer.Close());
            EXPECT_GE(writer.FilesUsed(), 4u);
        }
        for (const auto& event : {std::make_pair(T0 + 100, T0 + 160), std::make_pair(T0 + 240, T0 + 300)}) {
            ASSERT_TRUE(writing.AddDetailLog(kGroupA, region.path, DetailLogItem{kChannelX, 4, event.first, 0}));
            ASSERT_TRUE(
                writing.UpdateDetailLog(kGroupA, region.path, DetailLogItem{kChannelX, 4, event.first, event.second}));
        }
    }
    pm.reset(new CPathManager(nullptr, &hub));
    ASSERT_EQ(pm->AddStoragePath(kGroupA, region.path), 1u);
    tm.reset(new CTaskManager(pm.get(), nullptr));
    CountingReadControl control;
    tm->SetReadControl(&control);

    // The logs as the model reads them from the card.
    std::vector<std::string> queries;
    for (const auto& q : std::vector<std::pair<uint32_t, uint32_t>>{
             {T0 - 100, T0 + 1000}, {T0 + 120, T0 + 290}, {T0 + 245, T0 + 285}, {T0 + 500, T0 + 600}})
        for (const GUID& ch : {kChannelX, kEvery})
            queries.push_back("query " + GuidText(ch) + " " + std::to_string(q.first) + " " + std::to_string(q.second) +
                              " " + std::to_string(T0 + 86400) + "\n");
    const std::vector<std::string> got = Answers(queries), expected = Model(queries, {region.image});
    EXPECT_EQ(got, expected) << FirstDifference(got, expected, queries);
    SetNow(T0 + 86400);
    EXPECT_EQ(control.flushes, 0);

    // Whole sessions: exactly their blocks. The events: at least the blocks
    // of their frames, at most one block more on each side of every file
    // they end in.
    const uint64_t session1 = uint64_t(250) * fps * room, session2 = uint64_t(240) * fps * room;
    const TaskHandle handle = tm->CreateSearchRecordLog(&kChannelX, T0 - 100, T0 + 1000, 1);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(control.flushes, 1);
    std::vector<uint32_t> lengths;
    const std::vector<std::string> found = Take(handle, kChannelX, T0, &lengths);
    // The event that began in the first session comes before the second
    // session's own section, which starts with it.
    ASSERT_EQ(found, (std::vector<std::string>{"1 0 249", "4 100 160", "4 240 249", "4 280 300", "1 280 519"}));
    EXPECT_EQ(lengths[0], DataLenMiB(session1));
    EXPECT_EQ(lengths[4], DataLenMiB(session2));
    auto between = [&](uint32_t got, uint64_t frames, uint64_t extra) {
        EXPECT_GE(got, DataLenMiB(frames * room)) << frames;
        EXPECT_LE(got, DataLenMiB((frames + extra) * room)) << frames;
    };
    between(lengths[1], 61 * fps, 4);
    between(lengths[2], 10 * fps, 4);
    between(lengths[3], 21 * fps, 4);

    // Without data lengths: 0 in every entry, no flush.
    const TaskHandle plain = tm->CreateSearchRecordLog(&kChannelX, T0 - 100, T0 + 1000, 0);
    lengths.clear();
    Take(plain, kChannelX, T0, &lengths);
    EXPECT_EQ(lengths, std::vector<uint32_t>(5, 0));
    EXPECT_EQ(control.flushes, 1);

    // The channel's whole data, and none where it has no section, although
    // its files cover the range.
    EXPECT_EQ(tm->GetChRecordDataLen(&kChannelX, T0 - 100, T0 + 1000), DataLenMiB(session1 + session2));
    EXPECT_EQ(control.flushes, 2);
    EXPECT_EQ(tm->GetChRecordDataLen(&kChannelY, T0 - 100, T0 + 1000), 0u);
    EXPECT_EQ(tm->GetChRecordDataLen(nullptr, T0 - 100, T0 + 1000), 0u);
    EXPECT_EQ(control.flushes, 2);
    tm->SetReadControl(nullptr);
}

}  // namespace
