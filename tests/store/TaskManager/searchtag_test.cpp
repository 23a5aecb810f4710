// The tag search and the key-frame search through the task manager, over
// record regions made by the card-image builder:
// - tags of several channels in two record groups: the result text in its
//   exact layout, read back by xmllint, times in UTC whatever the local
//   zone, names escaped, handed out once; ranges that find nothing take no
//   handle;
// - key frames of a sub-stream recording over several record files whose
//   gap a main-stream recording fills: one key frame per step, each the
//   first at or after its point, compared with the key-frame times the
//   recording was made with, and byte for byte with the frames the checker
//   finds on the card. The read/write control's part (reading each file's
//   key frames in the background) is played by a control of the test's own
//   over the store's time-point key-frame reader, which answers "not read
//   yet" before every frame;
// - counts that leave no step refused when the task is made.
#include "store/AVPReadWrite/AVReadKeyFrame.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/SearchTagTask.h"
#include "store/TaskManager/TaskManager.h"
#include "store/TaskManager/TaskReadControl.h"

#include "tests/common/text/time_zones.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/TaskManager/tasktest.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>

using namespace pathtest;

namespace {

const GUID kGroupA = Guid(0x00000100u);
const GUID kGroupB = Guid(0x00000002u);
const GUID kChannelZ = Guid(0x0000000Cu);
// 2019-05-01 08:30:00 UTC.
const uint32_t kTagTime = 1556699400u;

struct Tag {
    GUID channel;
    uint32_t time;
    std::string name;
};

std::string tagItem(const Tag& t) {
    std::string name;
    for (char c : t.name) name += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "{\"file\":\"tags\",\"channel\":\"" + GuidText(t.channel) + "\",\"time\":" + std::to_string(t.time) +
           ",\"name\":\"" + name + "\"}";
}

std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

// The tag result text of these tags, with their times as UTC text, in the
// layout the searches print.
std::string TagsText(const std::vector<std::pair<Tag, std::string>>& tags) {
    std::string items;
    for (const auto& t : tags)
        items += (items.empty() ? "\t\t" : "\n\t\t") + ("<item>\t\t\t<chl id=\"" + GuidText(t.first.channel) +
                                                       "\"></chl>\n\t\t\t<time>" + t.second + "</time>\n\t\t\t<tagName>" +
                                                       xmlText(t.first.name) + "</tagName>\n\t\t</item>");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response version=\"1.0\">\t<status>success</status>\n"
           "\t<content type=\"list\">" +
           items + "\n\t</content>\n</response>\n";
}

class SearchTagTest : public PathTest {
protected:
    void TearDown() override {
        tm.reset();
        pm.reset();
        PathTest::TearDown();
    }

    // Regions of groups A and B holding these tags, opened by a fresh path
    // manager.
    void Open(const std::vector<Tag>& inA, const std::vector<Tag>& inB) {
        // Each region its own seed, so its own path GUID.
        auto items = [](const std::vector<Tag>& tags, uint32_t seed) {
            std::string list;
            for (const Tag& t : tags) list += (list.empty() ? "" : ",") + tagItem(t);
            return Plan(",\"items\":[" + list + "]", seed);
        };
        const Region a = Make("a.img", items(inA, 1), kGroupA), b = Make("b.img", items(inB, 2), kGroupB);
        pm.reset(new CPathManager(nullptr, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroupA, a.path), 1u);
        ASSERT_EQ(pm->AddStoragePath(kGroupB, b.path), 1u);
        tm.reset(new CTaskManager(pm.get(), nullptr));
        ASSERT_TRUE(tm->Initial());
    }

    // The task's one text, then -1.
    std::string Take(TaskHandle handle) {
        const std::string text = tasktest::TakeText(tm.get(), handle);
        void* data = nullptr;
        EXPECT_EQ(tm->GetTaskNext(handle, &data), -1);
        return text;
    }

    std::string XPath(const std::string& file, const std::string& path) {
        std::string out = testsupport::RunCommand("xmllint --xpath " + testsupport::Quote(path) + " " +
                                                  testsupport::Quote(file));
        while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
        return out;
    }

    // Zone of Kolkata: local clocks read 5:30 later than UTC.
    ScopedTimeZone zone{"Asia/Kolkata"};
    CAVPStateNotify hub;
    std::unique_ptr<CPathManager> pm;
    std::unique_ptr<CTaskManager> tm;
};

TEST_F(SearchTagTest, TagsOfEveryGroupAreOneTextInUtc) {
    const std::string longName(127, 'n');
    const Tag x1{kChannelX, kTagTime, "door <front> & \"side\""}, y1{kChannelY, kTagTime + 59, "Tür"},
        x2{kChannelX, kTagTime + 86400 + 3600, longName}, z1{kChannelZ, kTagTime + 10, "z"},
        late{kChannelZ, kTagTime + 200000, "late"};
    // Group A comes first by its bytes; within a group channel by channel
    // in the order of their bytes, each channel's tags in slot order.
    Open({y1, x1, x2}, {z1, late});

    // One tag: the exact text, its time in UTC although local time is
    // 14:00.
    const TaskHandle one = tm->CreateSearchTag(kTagTime, kTagTime);
    ASSERT_NE(one, 0);
    EXPECT_EQ(Take(one), TagsText({{x1, "2019-05-01 08:30:00"}}));
    {
        // The same west of UTC, where local clocks read 01:30.
        ScopedTimeZone west("America/Los_Angeles");
        EXPECT_EQ(Take(tm->CreateSearchTag(kTagTime, kTagTime)), TagsText({{x1, "2019-05-01 08:30:00"}}));
    }

    // Both ends belong to the range; order as the path manager gives them.
    const TaskHandle all = tm->CreateSearchTag(kTagTime, kTagTime + 86400 + 3600);
    ASSERT_NE(all, 0);
    const std::string text = Take(all);
    EXPECT_EQ(text, TagsText({{x1, "2019-05-01 08:30:00"},
                              {x2, "2019-05-02 09:30:00"},
                              {y1, "2019-05-01 08:30:59"},
                              {z1, "2019-05-01 08:30:10"}}));
    // xmllint reads it as the tags it holds, the names unescaped.
    const std::string file = m_dir.file("tags.xml");
    testsupport::WriteFileText(file, text);
    EXPECT_EQ(XPath(file, "count(/response/content/item)"), "4");
    EXPECT_EQ(XPath(file, "string(/response/content/item[1]/tagName)"), x1.name);
    EXPECT_EQ(XPath(file, "string(/response/content/item[2]/tagName)"), longName);
    EXPECT_EQ(XPath(file, "string(/response/content/item[3]/tagName)"), y1.name);
    EXPECT_EQ(XPath(file, "string(/response/content/item[4]/chl/@id)"), GuidText(kChannelZ));

    // Nothing in the range: no handle.
    EXPECT_EQ(tm->CreateSearchTag(kTagTime + 1, kTagTime + 9), 0);
    EXPECT_EQ(tm->CreateSearchTag(kTagTime + 200001, 0xFFFFFFFFu), 0);
    EXPECT_TRUE(tm->DestroyTask(one));
    EXPECT_TRUE(tm->DestroyTask(all));
}

// The key frames of one record file as a read/write control thread reads
// them: the store's time-point key-frame reader queues the blocks, the
// blocks are cut into frames as a read task cuts them, and each frame is
// answered by "not read yet" first.
class QueuedKeyframes : public IKeyframeReader {
public:
    explicit QueuedKeyframes(std::vector<blockio::Frame> frames) : m_frames(std::move(frames)) {}
    int ReadNext(CFrameData** frame) override {
        if (m_next == m_frames.size()) return -1;
        m_ready = !m_ready;
        if (!m_ready) return 0;
        const blockio::Frame& f = m_frames[m_next++];
        *frame = new CFrameData(f.data(), static_cast<int32_t>(f.size()));
        (*frame)->AddRef();
        return 1;
    }

private:
    std::vector<blockio::Frame> m_frames;
    size_t m_next = 0;
    bool m_ready = true;
};

// Writes down what the search asks: "flush INDEX", "open INDEX FROM END
// INTERVAL" (times after T0), "close".
class CardReadControl : public CTaskReadControl {
public:
    void FlushRecordFile(const GUID& group, const GUID&, uint32_t index) override {
        EXPECT_EQ(group, kGroupA);
        calls.push_back("flush " + std::to_string(index));
    }
    IKeyframeReader* OpenTimePointKeyframes(const PlaybackSegment& segment, uint32_t from, uint32_t end,
                                            uint32_t interval, CReadBlockPool* pool,
                                            const ReadCarryOver* /*leadIn*/) override {
        EXPECT_NE(pool, nullptr);
        calls.push_back("open " + std::to_string(segment.dwIndex) + " " + std::to_string(from - T0) + " " +
                        std::to_string(end - T0) + " " + std::to_string(interval));
        CAVReadTimePointKeyFrame reader(&segment.ChannelGUID);
        if (!reader.Open(&segment.PathGUID, segment.dwIndex)) return nullptr;
        if (!reader.Locate(from, end, interval)) return nullptr;
        ++open;
        return new QueuedKeyframes(blockio::ReadFrames(reader, segment.ChannelGUID, true));
    }
    void CloseKeyframeReader(IKeyframeReader* reader) override {
        calls.push_back("close");
        --open;
        delete reader;
    }
    std::vector<std::string> calls;
    int open = 0;
};

class SearchKeyframesTest : public PathTest {
protected:
    // A sub-stream recording of channel X for 200 s from T0 (a key frame
    // every 3 s), then a main-stream one for 100 s (every 2 s), 15 KB a
    // second: several 1 MiB files each.
    void SetUp() override {
        PathTest::SetUp();
        region = Make("k.img",
                      Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) + ",\"stream_type\":2,\"seconds\":200,"
                           "\"channels\":[\"" + GuidText(kChannelX) + "\"],\"gop\":15},"
                           "{\"start\":" + std::to_string(T0 + 200) + ",\"stream_type\":1,\"seconds\":100,"
                           "\"channels\":[\"" + GuidText(kChannelX) + "\"],\"gop\":10}]"),
                      kGroupA);
        pm.reset(new CPathManager(nullptr, &hub));
        ASSERT_EQ(pm->AddStoragePath(kGroupA, region.path), 1u);
        tm.reset(new CTaskManager(pm.get(), nullptr));
        ASSERT_TRUE(tm->Initial());
        tm->SetReadControl(&control);
    }
    void TearDown() override {
        tm.reset();
        pm.reset();
        PathTest::TearDown();
    }

    // The seconds of the key frames the recordings were made with.
    static std::vector<uint32_t> KeyframeSeconds() {
        std::vector<uint32_t> out;
        for (uint32_t t = 0; t < 200; t += 3) out.push_back(T0 + t);
        for (uint32_t t = 200; t < 300; t += 2) out.push_back(T0 + t);
        return out;
    }

    // What the search must hand out: from each point on, the first key
    // frame at or after it; the next point is the first after that frame.
    static std::vector<uint32_t> Expected(uint32_t start, uint32_t end, uint32_t count) {
        const uint32_t step = (end - start) / count;
        std::vector<uint32_t> out;
        uint64_t point = start;
        for (uint32_t t : KeyframeSeconds()) {
            if (t < point || t >= end) continue;
            out.push_back(t);
            while (point <= t) point += step;
            if (point >= end) break;
        }
        return out;
    }

    // Every frame the task hands out, polling while it answers 0; the
    // frames' bytes go to `frames`.
    std::vector<uint32_t> Take(TaskHandle handle, std::vector<blockio::Frame>* frames = nullptr) {
        std::vector<uint32_t> seconds;
        int waits = 0;
        for (;;) {
            void* data = nullptr;
            const int n = tm->GetTaskNext(handle, &data);
            if (n < 0) break;
            if (n == 0) {
                if (++waits > 100000) break;
                continue;
            }
            EXPECT_GE(n, int(FRAME_HEAD_LEN));
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            FrameHead head;
            std::memcpy(&head, bytes, sizeof head);
            EXPECT_EQ(head.byKeyFrame, 1);
            EXPECT_EQ(head.ChannelGUID, kChannelX);
            EXPECT_EQ(FRAME_HEAD_LEN + head.dwPayloadLen, uint32_t(n));
            seconds.push_back(FrameSeconds(head.ullFrameTime));
            if (frames) frames->emplace_back(bytes, bytes + n);
        }
        return seconds;
    }

    Region region;
    CAVPStateNotify hub;
    CardReadControl control;
    std::unique_ptr<CPathManager> pm;
    std::unique_ptr<CTaskManager> tm;
};

TEST_F(SearchKeyframesTest, OneKeyFramePerStepAcrossFilesAndStreams) {
    struct Case {
        uint32_t start, end, count;
    };
    // Steps of 10, 42, 2 (shorter than the key-frame distance) and 137,
    // from points on and between key frames.
    for (const Case& c : std::vector<Case>{{T0, T0 + 300, 30}, {T0 + 1, T0 + 295, 7}, {T0 + 150, T0 + 250, 50},
                                            {T0 + 10, T0 + 300, 2}}) {
        SCOPED_TRACE(std::to_string(c.start - T0) + " " + std::to_string(c.end - T0) + " " + std::to_string(c.count));
        control.calls.clear();
        const TaskHandle handle = tm->CreateSearchKeyframes(&kChannelX, c.start, c.end, c.count);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(Take(handle), Expected(c.start, c.end, c.count));
        EXPECT_EQ(control.open, 0);
        // Every file the range reaches was flushed before it was read.
        size_t opened = 0;
        for (size_t i = 0; i < control.calls.size(); ++i) {
            const std::string& call = control.calls[i];
            if (call.compare(0, 5, "open ") != 0) continue;
            ++opened;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(control.calls[i - 1], "flush " + call.substr(5, call.find(' ', 5) - 5));
        }
        EXPECT_GE(opened, 2u);
        EXPECT_TRUE(tm->DestroyTask(handle));
    }
    EXPECT_EQ(tm->GetReadBlockPool()->GetCreatedCount() + tm->GetReadBlockPool()->GetShortfall(), 0u);
}

TEST_F(SearchKeyframesTest, FramesAreTheRecordedOnesByteForByte) {
    const TaskHandle handle = tm->CreateSearchKeyframes(&kChannelX, T0, T0 + 300, 150);
    ASSERT_NE(handle, 0);
    std::vector<blockio::Frame> frames;
    // A step of 2 takes every key frame.
    EXPECT_EQ(Take(handle, &frames), KeyframeSeconds());
    // The first file's reader began at the start, with the step; a file
    // was read after the one before it ended.
    ASSERT_GE(control.calls.size(), 2u);
    EXPECT_EQ(control.calls[1].substr(control.calls[1].rfind(' ')), " 2");
    const std::string report = m_dir.file("report.json"), dump = m_dir.file("keyframes.frames");
    cardtools::Run("cardcheck.py", "region " + testsupport::Quote(region.image) + " " + region.args +
                                       " --out " + testsupport::Quote(report));
    blockio::WriteDump(dump, frames);
    const blockio::Match match = blockio::MatchFrames(dump, report, kChannelX);
    EXPECT_TRUE(match.matched);
    EXPECT_EQ(match.count, static_cast<int>(frames.size()));
    EXPECT_TRUE(tm->DestroyTask(handle));
}

TEST_F(SearchKeyframesTest, AStopWhileAFrameIsHeldLetsEverythingGo) {
    const TaskHandle handle = tm->CreateSearchKeyframes(&kChannelX, T0, T0 + 300, 30);
    ASSERT_NE(handle, 0);
    void* data = nullptr;
    int n = 0;
    while ((n = tm->GetTaskNext(handle, &data)) == 0) {
    }
    ASSERT_GT(n, 0);
    EXPECT_EQ(control.open, 1);
    EXPECT_NE(tm->GetReadBlockPool()->GetCreatedCount() + tm->GetReadBlockPool()->GetShortfall(), 0u);
    // The frame and the reader go with the task (ASan sees what is left),
    // the reader to the control that made it although the manager has
    // another one by now.
    tm->SetReadControl(nullptr);
    EXPECT_TRUE(tm->DestroyTask(handle));
    EXPECT_EQ(control.open, 0);
    EXPECT_EQ(tm->GetReadBlockPool()->GetCreatedCount() + tm->GetReadBlockPool()->GetShortfall(), 0u);
}

TEST_F(SearchKeyframesTest, RangesWithoutStepsOrFilesTakeNoHandle) {
    struct Case {
        const char* name;
        const GUID* channel;
        uint32_t start, end, count;
    };
    for (const Case& c : std::vector<Case>{{"count 0", &kChannelX, T0, T0 + 300, 0},
                                            {"more steps than seconds", &kChannelX, T0, T0 + 300, 301},
                                            {"end before start", &kChannelX, T0 + 300, T0, 3},
                                            {"no channel", nullptr, T0, T0 + 300, 3},
                                            {"a channel without files", &kChannelY, T0, T0 + 300, 3},
                                            {"a range without files", &kChannelX, T0 + 400, T0 + 500, 3}})
        EXPECT_EQ(tm->CreateSearchKeyframes(c.channel, c.start, c.end, c.count), 0) << c.name;
    EXPECT_TRUE(control.calls.empty());
    // One second per step is still a step.
    const TaskHandle handle = tm->CreateSearchKeyframes(&kChannelX, T0, T0 + 300, 300);
    EXPECT_NE(handle, 0);
    EXPECT_TRUE(tm->DestroyTask(handle));

    // Without a control that reads files the search finds them but reads
    // none.
    tm->SetReadControl(nullptr);
    const TaskHandle idle = tm->CreateSearchKeyframes(&kChannelX, T0, T0 + 300, 30);
    ASSERT_NE(idle, 0);
    void* data = nullptr;
    EXPECT_EQ(tm->GetTaskNext(idle, &data), -1);
    EXPECT_TRUE(tm->DestroyTask(idle));
}

}  // namespace
