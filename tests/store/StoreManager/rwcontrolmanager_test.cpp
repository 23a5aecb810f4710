// The live-stream input over a real path manager and record regions: frames
// wait for a key frame and too short ones are dropped, the pre-record buffer
// keeps whole groups of pictures covering its time and is written from a
// key frame when recording starts, the memory limit drops a stream's first
// group with a message at most once a minute, closed streams start again at
// a key frame, a frame larger than the whole write-block pool is dropped
// and its stream goes on at the next key frame, a frame waiting for room
// is still counted as buffered, a buffer held while a record type comes
// on keeps its time before the hold, a recording begun late in a second is
// listed from its first key frame, storage paths come and go, and under the
// read-only setting nothing is taken. The block maker's runs
// are made by the test; the controls' threads run on their own.
#include "platform/quillon/Quillon.h"
#include "platform/win/testhooks.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/sweepcheck.h"
#include "tests/store/StoreManager/recording.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/TaskManager/SearchLogTask.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fstream>
#include <map>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace pathtest;
using blockio::Frame;

namespace {

const GUID kGroup = Guid(0x7300u);
constexpr uint32_t N = T0 + 86400;  // the fixture's clock
constexpr StreamHandle kStream = 7;

using recording::LiveFrame;
using recording::SetClock;

class ManagerTest : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        store.reset(new recording::Store);
        store->hub.AddObserver(&observer);
        manager = &store->input;
        ASSERT_TRUE(manager->Initial());
    }
    void TearDown() override {
        store.reset();
        QUILLON_SetOutputFile(nullptr);
        PathTest::TearDown();
    }
    // A region of the group, bound to the channel, with its control.
    Region addPath(const std::string& name, uint32_t seed = 1, const GUID& group = kGroup,
                   const GUID& channel = kChannelX) {
        Region r = Make(name, Plan("", seed), group);
        EXPECT_TRUE(store->registry.Bind(group, channel));
        EXPECT_TRUE(manager->AddStoragePath(group, r.path, false));
        return r;
    }
    void input(const Frame& f, StreamHandle handle = kStream) {
        manager->LiveStreamInput(handle, f.data(), static_cast<uint32_t>(f.size()));
    }
    // The checker's count of the channel's frames on the region, and
    // whether the first one is a key frame; false when it found an error.
    static bool check(const Region& r, size_t* frames, bool* firstKey, const GUID& channel = kChannelX) {
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        int code = -1;
        const std::string problems =
            blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems", &code));
        EXPECT_EQ(problems, "[]");
        const std::string frames0 = "channels." + GuidText(channel) + ".frames.";
        *frames = std::stoul("0" + blockio::Trim(cardtools::Run("cardcheck.py", region + " --get " + frames0 + "#")));
        *firstKey = blockio::Trim(cardtools::Run("cardcheck.py", region + " --get " + frames0 + "0.key")) == "true";
        return code == 0;
    }
    // The input stops (its files close), the stream goes, and the registry
    // keeps no data writer; then the checker, as check() for kChannelX.
    bool stopAndCheck(const Region& r, size_t* frames, bool* firstKey) {
        manager->Stop();
        EXPECT_TRUE(manager->RemoveLiveStream(kStream));
        store->registry.SetDataWriter(nullptr);
        return check(r, frames, firstKey);
    }

    // A buffer limit of 1 MiB, the output to a file (its name returned)
    // and a recording stream on a region.
    std::string recordUnderALimit() {
        storeconfig::Apply("<CorvaneConfig><AVPParamer><MaxStreamBufLen unit=\"MB\">1</MaxStreamBufLen>"
                           "</AVPParamer></CorvaneConfig>");
        EXPECT_TRUE(manager->Initial());
        const std::string log = m_dir.file("output.log");
        EXPECT_TRUE(QUILLON_SetOutputFile(log.c_str()));
        addPath("a.img");
        EXPECT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, false, 0));
        return log;
    }
    // The "Lost Frame" lines of the output, and the frames they say were
    // dropped.
    static size_t lostLines(const std::string& log, size_t* dropped) {
        size_t lines = 0;
        *dropped = 0;
        for (const std::string& line : testsupport::ReadLines(log)) {
            const size_t at = line.find("Lost Frame, Channel GUID = ");
            if (at == std::string::npos) continue;
            ++lines;
            const size_t count = line.find("Dropped = ", at);
            EXPECT_NE(count, std::string::npos) << line;
            if (count != std::string::npos) *dropped += std::stoul(line.substr(count + 10));
        }
        return lines;
    }

    std::unique_ptr<recording::Store> store;
    RecordingObserver observer{&m_journal};
    CRWControlManager* manager = nullptr;
};

TEST_F(ManagerTest, FramesWaitForAKeyFrameAndTooShortOnesAreDropped) {
    addPath("a.img");
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, true, 600));
    struct Case {
        uint32_t length;
        bool key;
        uint8_t type;
        bool taken;
    } const cases[] = {
        {200, false, STREAM_FRAME_VIDEO, false},  // before the first key frame
        {100, true, STREAM_FRAME_AUDIO, false},   // no video
        {67, true, STREAM_FRAME_VIDEO, false},    // no room for the stream head
        {68, true, STREAM_FRAME_VIDEO, true},
        {44, false, STREAM_FRAME_AUDIO, false},   // no payload type
        {45, false, STREAM_FRAME_AUDIO, true},
        {67, false, STREAM_FRAME_VIDEO, false},
        {300, false, STREAM_FRAME_VIDEO, true},
    };
    uint64_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.key ? " key" : "") + " type " + std::to_string(c.type));
        input(LiveFrame(c.length, c.key, c.type));
        if (c.taken) expected += c.length;
        EXPECT_EQ(manager->GetBufferedLen(), expected);
    }
    // A length that no frame can have is refused before anything is read.
    const Frame small = LiveFrame(100, true);
    manager->LiveStreamInput(kStream, small.data(), 0x80000000u);
    manager->LiveStreamInput(kStream + 1, small.data(), 100);  // not registered
    EXPECT_EQ(manager->GetBufferedLen(), expected);
    EXPECT_TRUE(manager->RemoveLiveStream(kStream));
    EXPECT_FALSE(manager->RemoveLiveStream(kStream));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
}

TEST_F(ManagerTest, PreRecordingKeepsWholeGroupsAndWritesThemFromAKeyFrame) {
    const Region a = addPath("a.img");
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, true, 5));
    // Two frames a second, a key frame every 2 s, for 20 s.
    constexpr uint32_t kLen = 1000;
    const uint64_t start = blockio::FileTimeOf(N);
    uint32_t fed = 0;
    for (uint32_t i = 0; i < 40; ++i) {
        const uint64_t t = start + uint64_t(i) * 5000000;
        SetClock(t);
        input(LiveFrame(kLen, i % 4 == 0, STREAM_FRAME_VIDEO, t));
        manager->MakeBlocks();  // buffering: nothing moves
        ++fed;
        const double seconds = manager->GetBufferedLen() / kLen / 2.0;
        if (i >= 14) {
            EXPECT_GE(seconds, 5.0) << "frame " << i;
            EXPECT_LE(seconds, 7.5) << "frame " << i;
        }
    }
    const uint64_t buffered = manager->GetBufferedLen() / kLen;
    manager->SetRecordTypes(&kChannelX, 1);
    manager->MakeBlocks();
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    manager->Stop();
    size_t frames = 0;
    bool firstKey = false;
    EXPECT_TRUE(check(a, &frames, &firstKey));
    EXPECT_EQ(frames, buffered);
    EXPECT_TRUE(firstKey);
    EXPECT_LT(buffered, fed);
}

// A record type coming on over a stream that only buffered: what reaches the
// card begins at the last key frame at or before the pre-record time ago
// (measured from the last frame buffered), so that it plays from its first
// frame and covers the whole time set, with no older group kept. Groups of
// pictures shorter and longer than a second, a pre-record time shorter than
// a group, and a stream that has not run as long as the time (all of it).
TEST_F(ManagerTest, PreRecordingReachesBackTheWholeTimeFromAKeyFrame) {
    struct Case {
        uint16_t preRecordSeconds;
        uint32_t everyMs;   // between frames
        uint32_t group;     // frames from one key frame to the next
        uint32_t offsetMs;  // of the stream's first frame into its second
        uint32_t buffered;  // frames before the type comes on
    } const cases[] = {
        {2, 40, 25, 370, 150},   // a key frame a second, not on the second
        {2, 40, 12, 910, 140},   // 0.48 s groups
        {5, 50, 40, 130, 230},   // 2 s groups
        {1, 40, 50, 620, 170},   // a group longer than the time
        {3, 30, 16, 450, 80},    // the stream ran 2.4 s: all of it
    };
    const std::vector<GUID> channels = {Guid(0x21u), Guid(0x22u), Guid(0x23u), Guid(0x24u), Guid(0x25u)};
    const Region a = addPath("a.img");
    for (const GUID& ch : channels) {
        ASSERT_TRUE(store->registry.Bind(kGroup, ch));
        ASSERT_TRUE(manager->BindChannelGroup(ch, kGroup));
    }
    constexpr uint64_t ms = 10000;  // FILETIME units
    constexpr uint32_t kAfter = 10;  // frames handed in while recording
    struct Want {
        uint64_t on;         // when the type came on
        uint64_t reach;      // that less the pre-record time
        uint64_t first;      // the first frame that must be written
        size_t frames;
        bool ranLong;        // the stream began before `reach`
    };
    std::vector<Want> wants;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        const GUID& channel = channels[n];
        const StreamHandle handle = recording::HandleOf(channels, channel);
        const uint64_t start = blockio::FileTimeOf(N + 100 * uint32_t(n)) + c.offsetMs * ms;
        ASSERT_TRUE(manager->AddLiveStream(handle, &channel, REC_STREAM_SINGLE, true, c.preRecordSeconds));
        const auto timeOf = [&](uint32_t i) { return start + uint64_t(i) * c.everyMs * ms; };
        for (uint32_t i = 0; i < c.buffered + kAfter; ++i) {
            const uint64_t t = timeOf(i);
            SetClock(t);
            if (i == c.buffered) manager->SetRecordTypes(&channel, 1);
            const Frame f = LiveFrame(600 + i % 300, i % c.group == 0, STREAM_FRAME_VIDEO, t);
            manager->LiveStreamInput(handle, f.data(), static_cast<uint32_t>(f.size()));
            manager->MakeBlocks();
        }
        recording::Drain(*manager);
        // The last key frame at or before the time set before the last
        // frame buffered; the first frame when there is none.
        const uint64_t from = timeOf(c.buffered - 1) - c.preRecordSeconds * 10000000ull;
        uint32_t first = 0;
        for (uint32_t i = 0; i < c.buffered; i += c.group)
            if (timeOf(i) <= from) first = i;
        const uint64_t on = timeOf(c.buffered), reach = on - c.preRecordSeconds * 10000000ull;
        wants.push_back({on, reach, timeOf(first), size_t(c.buffered + kAfter - first), start <= reach});
    }
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    manager->Stop();
    // The checker, once for all channels: no problem, then per channel
    // its frame count, whether the first is a key frame, and its stamp.
    std::string gets = " --get problems";
    for (const GUID& ch : channels)
        for (const char* what : {"#", "0.key", "0.filetime"})
            gets += " --get channels." + GuidText(ch) + ".frames." + what;
    int code = -1;
    const std::vector<std::string> got = testsupport::Lines(cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(a.image) + " " + a.args + " --strict" + gets, &code));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(got.size(), 1 + 3 * std::size(cases));
    EXPECT_EQ(got[0], "[]");
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE("case " + std::to_string(n));
        EXPECT_EQ(std::stoul(got[1 + 3 * n]), wants[n].frames);
        EXPECT_EQ(got[2 + 3 * n], "true");
        const uint64_t first = std::stoull(got[3 + 3 * n]);
        EXPECT_EQ(first, wants[n].first);
        // The whole time set, unless the stream began later.
        if (wants[n].ranLong) {
            EXPECT_LE(first, wants[n].reach) << (wants[n].on - first) / ms << " ms before the type came on";
        }
    }
}

TEST_F(ManagerTest, CrossingTheLimitWhileRecordingDropsTheFirstGroupWithOneMessageAMinute) {
    const std::string log = recordUnderALimit();
    // 100 000-byte frames, a key frame every fourth; the block maker does
    // not run, so the queue grows. Its first step, which writes the line
    // the input counted, runs after each frame.
    constexpr uint32_t kLen = 100000;
    size_t taken = 0;
    const auto hand = [&](const Frame& f) {
        taken += manager->LiveStreamInput(kStream, f.data(), static_cast<uint32_t>(f.size()));
        manager->WriteDueNotes();
    };
    size_t ignored = 0;
    auto lost = [&](size_t* dropped = nullptr) { return lostLines(log, dropped ? dropped : &ignored); };
    for (uint32_t i = 0; i < 10; ++i) hand(LiveFrame(kLen, i % 4 == 0));
    EXPECT_EQ(manager->GetBufferedLen(), 10u * kLen);
    EXPECT_EQ(lost(), 0u);
    hand(LiveFrame(kLen, false));  // 1 100 000 > 1 MiB: frames 0-3 go
    EXPECT_EQ(manager->GetBufferedLen(), 7u * kLen);
    size_t dropped = 0;
    EXPECT_EQ(lost(&dropped), 1u);
    EXPECT_EQ(dropped, 4u);
    for (uint32_t i = 0; i < 4; ++i) hand(LiveFrame(kLen, false));  // the second crossing
    EXPECT_EQ(manager->GetBufferedLen(), 7u * kLen);
    EXPECT_EQ(lost(), 1u);
    SetNow(N + 61);
    for (uint32_t i = 0; i < 4; ++i) hand(LiveFrame(kLen, i == 0));
    EXPECT_EQ(lost(), 2u);
    // Without a second key frame the whole queue goes and the stream waits
    // for a key frame again.
    for (uint32_t i = 0; i < 12; ++i) hand(LiveFrame(kLen, false));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    hand(LiveFrame(kLen, false));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    hand(LiveFrame(kLen, true));
    EXPECT_EQ(manager->GetBufferedLen(), kLen);
    // The store's stop tells what was counted within the minute: every
    // frame taken and gone is in a line.
    EXPECT_EQ(lost(), 2u);
    manager->Stop();
    EXPECT_EQ(lost(&dropped), 3u);
    EXPECT_EQ(dropped, taken - manager->GetBufferedLen() / kLen);
}

// The camera's thread does not wait for the store's output (a log file on
// a slow card): while the output holds every "Lost Frame" line, frames
// that cross the buffer limit are handed in and the calls return; the line
// goes out once the output is let go, with every frame dropped.
TEST_F(ManagerTest, TheInputDoesNotWaitForTheOutputOfItsLostFrameLine) {
    const std::string log = recordUnderALimit();
    // The output: a "Lost Frame" line waits until the test lets it go (the
    // bound only keeps a caller that waits from hanging the test).
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, letGo = false, inTime = true;
    std::set<std::thread::id> waited;
    platform::testhooks::SetOutputTrace([&](const char* text) {
        if (!std::strstr(text, "Lost Frame")) return;
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        waited.insert(std::this_thread::get_id());
        changed.notify_all();
        inTime = changed.wait_for(guard, std::chrono::seconds(10), [&] { return letGo; }) && inTime;
    });
    constexpr uint32_t kLen = 100000;
    const auto hand = [&](uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            const Frame f = LiveFrame(kLen, i % 4 == 0);
            EXPECT_TRUE(manager->LiveStreamInput(kStream, f.data(), static_cast<uint32_t>(f.size())));
        }
    };
    hand(11);  // 1 100 000 > 1 MiB: four frames go
    // The block maker's thread writes the line and is held in the output;
    // meanwhile the limit is crossed again.
    std::thread writer([&] { manager->WriteDueNotes(); });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return held; });
    }
    hand(4);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(waited.count(std::this_thread::get_id()), 0u) << "the input waited for the output";
        letGo = true;
        changed.notify_all();
    }
    writer.join();
    platform::testhooks::SetOutputTrace(nullptr);
    EXPECT_TRUE(inTime) << "the output was held past the bound";
    manager->Stop();
    size_t dropped = 0;
    EXPECT_EQ(lostLines(log, &dropped), 2u);  // the second crossing's at the stop
    EXPECT_EQ(dropped, 8u);
}

// While a record type of its channel is coming on (the host's call waits
// for the store, the record-state thread has not switched the stream yet)
// a buffering stream is held: it keeps its pre-record time before the
// second the hold began, however many frames come meanwhile; a hold of
// every channel counts too, one of another channel not; two holds keep it
// from the earlier until both are released; once released it is trimmed to
// its pre-record time before its newest frame again. A frame every 100 ms,
// a key frame every 500 ms, 2 s of pre-record time; the hold from second 3,
// the frames up to second 10.
TEST_F(ManagerTest, AHeldBufferKeepsItsTimeBeforeTheHoldUntilReleased) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint32_t>> holds;  // channel (-1 every channel, 1 another), second
        size_t released;                              // of them, before the frames come
        uint32_t from;                                // the first frame kept
    } const cases[] = {
        {"the channel held", {{0, 3}}, 0, 10},
        {"every channel held", {{-1, 3}}, 0, 10},
        {"another channel held", {{1, 3}}, 0, 80},
        {"two holds, one released", {{0, 3}, {0, 5}}, 1, 10},
        {"two holds, both released", {{0, 3}, {0, 5}}, 2, 80},
    };
    constexpr uint32_t kLen = 1000, kFrames = 101;
    const std::vector<GUID> channels = {Guid(0x31u), Guid(0x32u)};
    addPath("a.img");
    for (const GUID& ch : channels) {
        ASSERT_TRUE(store->registry.Bind(kGroup, ch));
        ASSERT_TRUE(manager->BindChannelGroup(ch, kGroup));
    }
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const uint32_t base = N + 100 * uint32_t(n);
        const StreamHandle handle = 50 + n;
        ASSERT_TRUE(manager->AddLiveStream(handle, &channels[0], REC_STREAM_SINGLE, true, 2));
        const auto hand = [&](uint32_t i) {
            const uint64_t t = blockio::FileTimeOf(base) + uint64_t(i) * 1000000;
            SetClock(t);
            const Frame f = LiveFrame(kLen, i % 5 == 0, STREAM_FRAME_VIDEO, t);
            manager->LiveStreamInput(handle, f.data(), kLen);
        };
        const auto channelOf = [&](int which) { return which < 0 ? nullptr : &channels[which]; };
        for (const auto& h : c.holds) manager->HoldBuffers(channelOf(h.first), base + h.second);
        for (size_t r = 0; r < c.released; ++r) manager->ReleaseBuffers(channelOf(c.holds[r].first));
        for (uint32_t i = 0; i < kFrames; ++i) hand(i);
        EXPECT_EQ(manager->GetBufferedLen() / kLen, kFrames - c.from);
        // Released: the newest frame's pre-record time again.
        for (size_t r = c.released; r < c.holds.size(); ++r) manager->ReleaseBuffers(channelOf(c.holds[r].first));
        hand(kFrames);
        EXPECT_EQ(manager->GetBufferedLen() / kLen, kFrames + 1 - 80);
        ASSERT_TRUE(manager->RemoveLiveStream(handle));
    }
}

// A record type that comes on (its channel's buffer held from then) and goes
// off before the record-state thread has switched the channel's stream to
// recording (it came late, after slow log writes): the frames the buffer
// kept from the type's start reach the card before the type's item ends,
// as a recording's would, not only with the late switch, when a reuse trim
// may already have taken the item for holding nothing. A buffering stream
// of 2 s pre-record time, a frame every 100 ms and a key frame every 500
// ms from N; the type on at N + 3, off at N + 6: once it is off, its
// section plays every frame from N + 3; the card holds no error after it.
// The registry's stop comes before the switch; or, as the host's stop
// makes them, the input hears the end first, then the switch runs (and
// lets go of the hold), and only then the registry's stop asks for the
// data.
TEST_F(ManagerTest, ARecordTypeEndedBeforeItsStreamWasSwitchedHasItsFramesWrittenBeforeItsItemEnds) {
    for (const bool endFirst : {false, true}) {
        SCOPED_TRACE(endFirst ? "the end, the switch, the registry's stop" : "the registry's stop, the switch");
        if (endFirst) {
            store.reset(new recording::Store);
            manager = &store->input;
            ASSERT_TRUE(manager->Initial());
        }
        const Region a = addPath(endFirst ? "b.img" : "a.img");
        ASSERT_TRUE(manager->BindChannelGroup(kChannelX, kGroup));
        store->registry.SetDataWriter([this](const GUID& channel, bool) { return manager->WriteChannelData(channel); });
        ASSERT_TRUE(manager->Start());
        ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, true, 2));
        std::vector<uint64_t> typed;  // the stamps of the frames from N + 3
        for (uint32_t i = 0; i <= 60; ++i) {
            const uint64_t t = blockio::FileTimeOf(N) + uint64_t(i) * 1000000;
            SetClock(t);
            if (i == 30) {
                manager->HoldBuffers(&kChannelX, N + 3);
                ASSERT_TRUE(store->registry.StartRecord(kChannelX, 2, 0, N + 3));
            }
            const Frame f = LiveFrame(1000, i % 5 == 0, STREAM_FRAME_VIDEO, t);
            ASSERT_TRUE(manager->LiveStreamInput(kStream, f.data(), 1000));
            if (i >= 30) typed.push_back(t);
        }
        // The switch, late: on (after the end, it leaves the stream as it
        // is), the hold let go, off.
        const auto lateSwitch = [&] {
            manager->SetRecordTypes(&kChannelX, 2);
            manager->ReleaseBuffers(&kChannelX);
            manager->SetRecordTypes(&kChannelX, 0);
        };
        if (endFirst) {
            manager->EndRecording(&kChannelX);
            lateSwitch();
        }
        ASSERT_TRUE(store->registry.StopRecord(kChannelX, 2));
        std::set<uint64_t> listed;
        for (const Frame& f : SearchedFrames(store->pm, kChannelX, 0, N + 7, 2)) {
            const uint64_t time = blockio::HeadOf(f).ullFrameTime;  // a packed field: copied
            listed.insert(time);
        }
        size_t found = 0;
        for (uint64_t t : typed) found += listed.count(t);
        EXPECT_EQ(found, typed.size()) << "frames of the type play in its sections";
        if (!endFirst) lateSwitch();
        size_t frames = 0;
        bool firstKey = false;
        EXPECT_TRUE(stopAndCheck(a, &frames, &firstKey));
        EXPECT_TRUE(firstKey);
    }
}

// The same type ended before the switch, and the switch comes while the
// type's end is still on its way: the held buffer's frames went to the card
// and the stream buffers again, and before the registry hears so, the
// record-state thread switches the stream to recording and the block maker
// hands a frame of it on (the gap is held open while they do). The note
// that it buffers, told late, must not undo the newer one that it writes:
// the recording goes on from N + 6 to N + 12 and every frame of it lies in
// a record-log item when the file closes at the stop.
TEST_F(ManagerTest, ALateBufferingNoteDoesNotEndTheRecordingThatCameAfterIt) {
    const Region a = addPath("a.img");
    ASSERT_TRUE(manager->BindChannelGroup(kChannelX, kGroup));
    store->registry.SetDataWriter([this](const GUID& channel, bool) { return manager->WriteChannelData(channel); });
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, true, 2));
    uint32_t i = 0;
    const auto hand = [&] {
        const uint64_t t = blockio::FileTimeOf(N) + uint64_t(i) * 1000000;
        SetClock(t);
        const Frame f = LiveFrame(1000, i++ % 5 == 0, STREAM_FRAME_VIDEO, t);
        EXPECT_TRUE(manager->LiveStreamInput(kStream, f.data(), 1000));
        manager->MakeBlocks();
    };
    while (i < 30) hand();
    manager->HoldBuffers(&kChannelX, N + 3);
    ASSERT_TRUE(store->registry.StartRecord(kChannelX, 2, 0, N + 3));
    while (i < 60) hand();
    // Another thread's steps, run while the caller waits in the gap.
    size_t gaps = 0;
    platform::testhooks::SetGapHook([&](const char* spot) {
        // (The input's own gap, passed by every frame, is not this one.)
        if (std::strcmp(spot, "held buffer's streams buffer again") != 0) return;
        ++gaps;
        std::thread([&] {
            manager->SetRecordTypes(&kChannelX, 2);
            hand();
        }).join();
    });
    const bool stopped = store->registry.StopRecord(kChannelX, 2);
    platform::testhooks::SetGapHook(nullptr);
    ASSERT_TRUE(stopped);
    ASSERT_EQ(gaps, 1u);
    manager->ReleaseBuffers(&kChannelX);
    while (i <= 120) hand();
    recording::Drain(*manager);
    size_t frames = 0;
    bool firstKey = false;
    EXPECT_TRUE(stopAndCheck(a, &frames, &firstKey));
    EXPECT_EQ(frames, 121u - 10u);  // from the key frame 2 s before the hold
    std::list<RecordLogItem> items;
    store->pm.SearchRecordLog(kChannelX, 0, 0xFFFFFFFFu, &items);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().dwEndTime, N + 12);
}

TEST_F(ManagerTest, ThePreRecordBuffersOfAllStreamsShareTheLimit) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><MaxStreamBufLen unit=\"MB\">1</MaxStreamBufLen>"
                       "<ChBlockNumber>16</ChBlockNumber></AVPParamer></CorvaneConfig>");
    ASSERT_TRUE(manager->Initial());
    const Region a = addPath("a.img");
    ASSERT_TRUE(store->registry.Bind(kGroup, kChannelY));
    ASSERT_TRUE(manager->BindChannelGroup(kChannelY, kGroup));
    // Two buffering streams with more pre-record time than the memory
    // holds: 20 000-byte frames, a key frame every fifth.
    ASSERT_TRUE(manager->AddLiveStream(1, &kChannelX, REC_STREAM_SINGLE, true, 3600));
    ASSERT_TRUE(manager->AddLiveStream(2, &kChannelY, REC_STREAM_SINGLE, true, 3600));
    constexpr uint32_t kLen = 20000;
    uint64_t most = 0;
    for (uint32_t i = 0; i < 80; ++i) {
        SetNow(N + i / 5);
        const Frame f = LiveFrame(kLen, i % 5 == 0);
        input(f, 1);
        input(f, 2);
        most = std::max(most, manager->GetBufferedLen());
    }
    EXPECT_LE(most, 1u << 20);
    // Each crossing dropped one group of five from the stream that crossed.
    EXPECT_GE(manager->GetBufferedLen(), (1u << 20) - 10 * kLen);
    // What is left starts with a key frame: recording writes it whole.
    manager->SetRecordTypes(&kChannelX, 1);
    manager->SetRecordTypes(&kChannelY, 1);
    recording::Drain(*manager);
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    manager->Stop();
    for (const GUID& channel : {kChannelX, kChannelY}) {
        size_t frames = 0;
        bool firstKey = false;
        EXPECT_TRUE(check(a, &frames, &firstKey, channel));
        EXPECT_TRUE(firstKey);
        EXPECT_GE(frames, 5u);
    }
}

// Recordings begun late in a second, as a camera's event starts them: the
// record type comes on and the stream is opened, and the stream's first key
// frame and the event's end lie in the next second. What came before that
// key frame never reaches the store: frames that are not key frames, or a
// key frame handed in while the stream was being opened, before its handle
// was registered (the next one comes 250 ms later, once the store has
// asked for it). A search lists every frame from that key frame on, as it
// was handed in; the checker finds no fault, and a host that only reads
// lists the same without writing.
// Also a pre-recording stream, open from half a second before (a group of
// pictures there and one from the start of the second), whose record type
// comes on late in the second, with a key frame just after, and whose
// event and stream end in that second: the second's frames are listed,
// those of the second before are not. And one whose stream goes before the
// block maker took any of its frames (removed, or cut off by its channel's
// unbinding): its buffer, handed in for the recording, is written all the
// same, in its stream's item, and no item is left that lists a second
// without its frames. And a brief recording on a pre-recording stream
// whose only key frame is its first, in the second before: the recording's
// frames lie after the channel's last key frame in the file, and its
// section plays them from that key frame.
TEST_F(ManagerTest, ARecordingBegunLateInASecondIsListedFromItsFirstKeyFrame) {
    struct Case {
        GUID channel;
        uint32_t second;    // the start call's
        bool keyWhileOpening;
        uint32_t before;    // frames that are not key frames, 8 ms apart, before the first key frame
        uint32_t recorded;  // frames from the first key frame on, 30 ms apart
        uint32_t preRecorded;  // frames of the pre-recording stream, 30 ms apart from half a second before
        bool removedAtOnce;    // the stream goes before the block maker runs again
        bool cutOff;           // by the channel's unbinding from the group
        bool oneKeyFrame;      // the pre-recording stream's first frame is its only key frame
    };
    const GUID kChannelP = Guid(0x0000000Cu);
    const GUID kChannelQ = Guid(0x0000000Du), kChannelR = Guid(0x0000000Eu), kChannelS = Guid(0x0000000Fu);
    const Case cases[] = {{kChannelX, N, false, 24, 20, 0, false, false, false},
                          {kChannelY, N + 10, true, 0, 13, 0, false, false, false},
                          {kChannelP, N + 20, false, 0, 7, 41, false, false, false},
                          {kChannelQ, N + 30, false, 0, 0, 3, true, false, false},
                          {kChannelR, N + 40, false, 0, 0, 3, true, true, false},
                          {kChannelS, N + 50, false, 0, 7, 41, false, false, true}};
    const std::vector<GUID> channels = {kChannelX, kChannelY, kChannelP, kChannelQ, kChannelR, kChannelS};
    const Region a = addPath("a.img");
    for (const GUID& ch : {kChannelY, kChannelP, kChannelQ, kChannelR, kChannelS}) {
        ASSERT_TRUE(store->registry.Bind(kGroup, ch));
        ASSERT_TRUE(manager->BindChannelGroup(ch, kGroup));
    }
    constexpr uint64_t ms = 10000;  // FILETIME units
    std::map<GUID, std::vector<Frame>, GUIDLess> handed;
    for (const Case& c : cases) {
        const StreamHandle handle = recording::HandleOf(channels, c.channel);
        // Each frame carries the time it is handed in at, as its stream time too.
        const auto frameAt = [&](uint64_t t, bool key, uint32_t i) {
            SetClock(t);
            Frame f = LiveFrame(600 + 40 * i, key, STREAM_FRAME_VIDEO, t);
            manager->LiveStreamInput(handle, f.data(), static_cast<uint32_t>(f.size()));
            manager->MakeBlocks();
            return f;
        };
        // As the store keeps it: stamped with the time handed in.
        const auto stamped = [&](Frame f, uint64_t t) {
            FrameHead head = blockio::HeadOf(f);
            head.ullFrameTime = t;
            head.dwPayloadLen = static_cast<uint32_t>(f.size()) - FRAME_HEAD_LEN;
            head.ChannelGUID = c.channel;
            std::memcpy(f.data(), &head, sizeof head);
            return f;
        };
        uint64_t t = blockio::FileTimeOf(c.second) + 750 * ms;
        if (c.preRecorded) {
            uint64_t p = blockio::FileTimeOf(c.second - 1) + 500 * ms;
            SetClock(p);
            ASSERT_TRUE(manager->AddLiveStream(handle, &c.channel, REC_STREAM_SINGLE, true, 2));
            for (uint32_t i = 0; i < c.preRecorded; ++i, p += 30 * ms) {
                const bool key = i == 0 || (!c.oneKeyFrame && FrameSeconds(p) != FrameSeconds(p - 30 * ms));
                const Frame f = frameAt(p, key, i);
                if (FrameSeconds(p) == c.second && !c.removedAtOnce) handed[c.channel].push_back(stamped(f, p));
            }
            ASSERT_LT(p, t);
        }
        SetClock(t);
        ASSERT_TRUE(store->registry.StartRecord(c.channel, 2, 0));
        if (c.preRecorded) {
            manager->SetRecordTypes(&c.channel, 2);
            t += 10 * ms;
        } else {
            if (c.keyWhileOpening) (void)frameAt(t, true, 0);
            ASSERT_TRUE(manager->AddLiveStream(handle, &c.channel, REC_STREAM_SINGLE, false, 0));
            for (uint32_t i = 0; i < c.before; ++i, t += 8 * ms) (void)frameAt(t, false, i);
            t = blockio::FileTimeOf(c.second + 1) + 5 * ms;
        }
        for (uint32_t i = 0; i < c.recorded; ++i, t += 30 * ms)
            handed[c.channel].push_back(stamped(frameAt(t, i == 0 && !c.oneKeyFrame, i), t));
        if (!c.removedAtOnce) recording::Drain(*manager);
        // The event ends: its record type, then the stream.
        SetClock(t);
        ASSERT_TRUE(store->registry.StopRecord(c.channel, 2));
        if (c.cutOff) ASSERT_TRUE(manager->UnbindChannelGroup(c.channel, kGroup));
        ASSERT_TRUE(manager->RemoveLiveStream(handle));
    }
    manager->Stop();
    for (const Case& c : cases) {
        size_t frames = 0;
        bool firstKey = false;
        EXPECT_TRUE(check(a, &frames, &firstKey, c.channel));
        // A stream removed at once still writes its buffer: the recording
        // had begun.
        EXPECT_EQ(frames, c.recorded + c.preRecorded);
    }
    store.reset();
    // The host that only reads.
    CHeldRepairs::DropPath(a.path);
    Configure(true);
    ASSERT_TRUE(a.Register(kGroup));
    const uint64_t before = testsupport::ImageFingerprint(a.image);
    {
        CAVPStateNotify hub;
        CPathManager pm(nullptr, &hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, a.path), 1u);
        for (const Case& c : cases) {
            const std::set<Frame> listed = SearchedFrames(pm, c.channel, c.second - 10, c.second + 10);
            const std::vector<Frame>& want = handed[c.channel];
            EXPECT_TRUE(listed == std::set<Frame>(want.begin(), want.end()))
                << GuidText(c.channel) << ": " << listed.size() << " listed of " << want.size();
        }
    }
    EXPECT_EQ(testsupport::ImageFingerprint(a.image), before) << "the host that only reads wrote";
}

// Pre-recording streams beside a channel that fills a 1 MiB file every two
// seconds or so: a stream's record-log item lists only the seconds its
// frames were written in. Its buffer goes to the card when a recording
// begins and is listed from its first frame; while it only buffers
// (before, between and after its recordings) it lists nothing, however
// many files close meanwhile; and a record type that comes on while the
// channel's stream, opened again, waits for its first key frame reaches
// back over none of the seconds before (the old stretch's last ones hold
// no frame of it). Every record-log item and every listed section plays a
// frame, every frame handed in while recording from a key frame on is in
// a section, byte for byte, and the card checker finds no frame outside
// the items and no item without frames.
TEST_F(ManagerTest, APreRecordStreamListsOnlyTheSecondsItsFramesWereWrittenIn) {
    struct Case {
        const char* name;
        GUID channel;
        // [on, off) of each recording (an event of record type 1, with 2 s
        // of pre-record time), in tenths of a second from the row's start.
        std::vector<std::pair<uint32_t, uint32_t>> recordings;
        uint32_t restart;    // tenth the stream is opened again at (0: never)
        uint32_t keyAfter;   // tenths from then to its first key frame
        uint32_t length;     // tenths
    };
    const Case cases[] = {
        {"never recording", Guid(0x0000000Cu), {}, 0, 0, 70},
        {"recorded, buffered over file closes, recorded again", Guid(0x0000000Du), {{10, 20}, {55, 65}}, 0, 0, 75},
        {"an event while the stream opened again waits for its key frame", Guid(0x0000000Eu), {{5, 12}, {60, 95}},
         58, 25, 100},
    };
    const Region a = addPath("a.img");
    constexpr StreamHandle kContinuous = 1;
    ASSERT_TRUE(manager->AddLiveStream(kContinuous, &kChannelX, REC_STREAM_SINGLE, false, 0));
    SetNow(N);
    ASSERT_TRUE(store->registry.StartRecord(kChannelX, 2, 0));
    constexpr uint64_t kTenth = 1000000;  // FILETIME units
    uint32_t continuousFrames = 0;
    // As the store keeps a frame: stamped with the time handed in.
    const auto stamped = [](Frame f, uint64_t t, const GUID& channel) {
        FrameHead head = blockio::HeadOf(f);
        head.ullFrameTime = t;
        head.dwPayloadLen = static_cast<uint32_t>(f.size()) - FRAME_HEAD_LEN;
        head.ChannelGUID = channel;
        std::memcpy(f.data(), &head, sizeof head);
        return f;
    };
    std::map<GUID, std::vector<Frame>, GUIDLess> recorded;
    uint32_t row = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(store->registry.Bind(kGroup, c.channel));
        ASSERT_TRUE(manager->BindChannelGroup(c.channel, kGroup));
        const StreamHandle handle = 2 + row;
        const uint64_t base = blockio::FileTimeOf(N + 1 + 12 * row++);
        SetClock(base);
        ASSERT_TRUE(manager->AddLiveStream(handle, &c.channel, REC_STREAM_SINGLE, true, 2));
        bool on = false, keyed = false;
        uint32_t keyAt = 0, sinceKey = 0;
        for (uint32_t tenth = 0; tenth < c.length; ++tenth) {
            const uint64_t t = base + tenth * kTenth + 1000;
            SetClock(t);
            for (const auto& r : c.recordings) {
                if (tenth == r.first) {
                    ASSERT_TRUE(store->registry.StartRecord(c.channel, 1, 2));
                    manager->SetRecordTypes(&c.channel, 1);
                    on = true, keyed = false;
                } else if (tenth == r.second) {
                    // What was handed in goes to the card first.
                    recording::Drain(*manager);
                    (void)store->registry.StopRecord(c.channel, 1);
                    manager->SetRecordTypes(&c.channel, 0);
                    on = false;
                }
            }
            if (c.restart && tenth == c.restart) {
                ASSERT_TRUE(manager->RemoveLiveStream(handle));
                ASSERT_TRUE(manager->AddLiveStream(handle, &c.channel, REC_STREAM_SINGLE, true, 2));
                manager->SetRecordTypes(&c.channel, on ? 1 : 0);
                keyAt = tenth + c.keyAfter;
                sinceKey = 0;
            }
            // A key frame every second, none before the one due after the
            // stream was opened again.
            const bool key = tenth >= keyAt && (tenth == keyAt || ++sinceKey % 10 == 0);
            if (key) sinceKey = 0;
            keyed = keyed || (on && key);
            const Frame f = LiveFrame(2800 + 3 * tenth, key, STREAM_FRAME_VIDEO, t);
            manager->LiveStreamInput(handle, f.data(), static_cast<uint32_t>(f.size()));
            if (on && keyed) recorded[c.channel].push_back(stamped(f, t, c.channel));
            // The other channel: 20 frames of 800 bytes, 5 ms apart; while
            // the row's stream only buffers every fourth is a key frame, so
            // that its file's key-frame index is full after about 1.3 s
            // and the files change then (and not while the row records).
            for (uint32_t i = 1; i <= 20; ++i, ++continuousFrames) {
                SetClock(t + i * 50000);
                const bool xKey = continuousFrames % 4 == 0 && (!on || continuousFrames % 400 == 0);
                const Frame x = LiveFrame(800, xKey, STREAM_FRAME_VIDEO, t + i * 50000);
                manager->LiveStreamInput(kContinuous, x.data(), static_cast<uint32_t>(x.size()));
                manager->MakeBlocks();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(manager->RemoveLiveStream(handle));
    }
    recording::Drain(*manager);
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    ASSERT_TRUE(store->registry.StopRecord(kChannelX, 2));
    ASSERT_TRUE(manager->RemoveLiveStream(kContinuous));
    manager->Stop();
    store.reset();

    CHeldRepairs::DropPath(a.path);
    Configure(true);
    ASSERT_TRUE(a.Register(kGroup));
    {
        CPathManager pm(nullptr, nullptr);
        ASSERT_EQ(pm.AddStoragePath(kGroup, a.path), 1u);
        // The frames of [start, end] that the player reads for a span.
        const auto plays = [&pm](const GUID& channel, uint32_t start, uint32_t end) {
            size_t n = 0;
            for (const Frame& f : PlayItem(pm, channel, start, end)) {
                const uint32_t second = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                n += second >= start && second <= end;
            }
            return n;
        };
        const uint32_t last = N + 1 + 12 * row;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::list<RecordLogItem> items;
            pm.SearchRecordLog(c.channel, 0, 0xFFFFFFFFu, &items);
            for (const RecordLogItem& item : items)
                EXPECT_GT(plays(c.channel, item.dwStartTime, item.dwEndTime ? item.dwEndTime : last), 0u)
                    << "record-log item [" << item.dwStartTime - N << ", " << item.dwEndTime - N << "]";
            CSearchLogTask search(&pm, nullptr, &c.channel, 0, last + 1, 0);
            if (search.Open())
                for (const RecordLogSection& s : search.GetSections())
                    EXPECT_GT(plays(c.channel, s.dwStartTime, s.dwEndTime ? s.dwEndTime : last), 0u)
                        << "section [" << s.dwStartTime - N << ", " << s.dwEndTime - N << "]";
            // Byte for byte but for the times the store sets (the stream
            // time runs on from the stream's first frame).
            const auto untimed = [](Frame f) {
                std::memset(f.data() + offsetof(FrameHead, ullFrameTime), 0, 8);
                std::memset(f.data() + FRAME_HEAD_LEN + offsetof(StreamFrameHead, ullStreamTime8), 0, 16);
                return f;
            };
            std::set<Frame> listed;
            for (const Frame& f : SearchedFrames(pm, c.channel, 0, last + 1)) listed.insert(untimed(f));
            size_t missing = 0;
            for (const Frame& f : recorded[c.channel]) missing += listed.count(untimed(f)) == 0;
            EXPECT_EQ(missing, 0u) << "of " << recorded[c.channel].size() << " frames recorded";
            if (c.recordings.empty()) EXPECT_TRUE(items.empty());
        }
    }
    pathtest::ExpectSweepCheckOk(m_dir.file("images.txt"), {a.image}, a.args + " --logged");
}

TEST_F(ManagerTest, AClosedStreamWaitsForAKeyFrameAndIsReportedAgain) {
    addPath("a.img");
    store->hub.SetRecordState(&kChannelX, 1);
    auto noStream = [&] {
        RecordStateMask state = 0;
        EXPECT_TRUE(store->hub.GetRecordState(kChannelX, &state));
        return (state & RECORD_STATE_NO_STREAM) != 0;
    };
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, true, 600));
    // A stream that has not delivered a frame keeps its kind.
    EXPECT_FALSE(manager->SetStreamKind(kStream, REC_STREAM_MAIN));
    input(LiveFrame(100, true));
    manager->MakeBlocks();  // which tells the stream's start
    EXPECT_FALSE(noStream());
    EXPECT_FALSE(manager->SetStreamKind(kStream, REC_STREAM_SINGLE));
    EXPECT_TRUE(manager->SetStreamKind(kStream, REC_STREAM_MAIN));
    EXPECT_TRUE(manager->SetStreamKind(kStream, REC_STREAM_SINGLE));
    manager->StreamClosed(kStream);
    EXPECT_TRUE(noStream());
    // Its pre-record buffer ended with it.
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    input(LiveFrame(100, false));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    EXPECT_TRUE(noStream());
    input(LiveFrame(120, true));
    EXPECT_EQ(manager->GetBufferedLen(), 120u);
    manager->MakeBlocks();
    EXPECT_FALSE(noStream());
}

TEST_F(ManagerTest, AFrameLargerThanThePoolIsDroppedAndItsStreamGoesOnAtAKeyFrame) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><ChBlockNumber>2</ChBlockNumber></AVPParamer></CorvaneConfig>");
    const Region a = addPath("a.img");
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, false, 0));
    constexpr uint32_t kRoom = 4096 - 36;
    const uint32_t lengths[] = {500, 3 * kRoom, 500, 500, 600, 500};
    const bool keys[] = {true, true, false, false, true, false};
    for (uint32_t i = 0; i < 6; ++i) {
        SetNow(N + i);
        input(LiveFrame(lengths[i], keys[i]));
    }
    for (int run = 0; run < 20 && manager->GetBufferedLen() != 0; ++run) manager->MakeBlocks();
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    manager->Stop();
    size_t frames = 0;
    bool firstKey = false;
    EXPECT_TRUE(check(a, &frames, &firstKey));
    EXPECT_EQ(frames, 3u);  // the first, and the two from the next key frame
}

// A frame whose control has no room waits with the block maker, out of its
// stream's queue: it is still counted, so that a host (or a test) waiting for
// 0 does not remove the stream, and the frame with it, too early.
TEST_F(ManagerTest, AFrameWaitingForRoomIsStillCountedUntilItsControlTakesIt) {
    // One block: the first frame fills part of it and, its time being now,
    // it is not written; the second frame needs a second block.
    storeconfig::Apply("<CorvaneConfig><AVPParamer><ChBlockNumber>1</ChBlockNumber></AVPParamer></CorvaneConfig>");
    const Region a = addPath("a.img");
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, false, 0));
    SetNow(N);
    input(LiveFrame(3000, true));
    input(LiveFrame(2000, false));
    manager->MakeBlocks();
    EXPECT_EQ(manager->GetBufferedLen(), 2000u);
    // Later, the control writes its quiet block and takes the frame.
    SetNow(N + 60);
    recording::Drain(*manager);
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    EXPECT_TRUE(manager->RemoveLiveStream(kStream));
    manager->Stop();
    size_t frames = 0;
    bool firstKey = false;
    EXPECT_TRUE(check(a, &frames, &firstKey));
    EXPECT_EQ(frames, 2u);
    EXPECT_TRUE(firstKey);
}

TEST_F(ManagerTest, TheLastPathGoingCutsTheStreamsOffUntilAPathComesAgain) {
    const Region a = addPath("a.img");
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, true, 600));
    input(LiveFrame(100, true));
    input(LiveFrame(100, false));
    EXPECT_EQ(manager->GetBufferedLen(), 200u);
    EXPECT_FALSE(manager->DelStoragePath(Guid(0x9999u)));  // no group of its own
    EXPECT_TRUE(manager->DelStoragePath(a.path));
    EXPECT_EQ(m_journal.Count("OnGroupNoStorage " + GuidText(kGroup) + " 1"), 1u);
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    input(LiveFrame(100, true));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    EXPECT_FALSE(manager->AddReadTask(kGroup, nullptr));

    EXPECT_TRUE(manager->AddStoragePath(kGroup, a.path, false));
    input(LiveFrame(100, false));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    input(LiveFrame(100, true));
    EXPECT_EQ(manager->GetBufferedLen(), 100u);
    // Unbinding cuts the channel's streams off as well.
    EXPECT_TRUE(manager->UnbindChannelGroup(kChannelX, kGroup));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    input(LiveFrame(100, true));
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    EXPECT_TRUE(manager->BindChannelGroup(kChannelX, kGroup));
    input(LiveFrame(100, true));
    EXPECT_EQ(manager->GetBufferedLen(), 100u);
}

TEST_F(ManagerTest, UnderTheReadOnlySettingNothingIsTaken) {
    const Region a = addPath("a.img");
    Configure(true);
    ASSERT_TRUE(manager->AddLiveStream(kStream, &kChannelX, REC_STREAM_SINGLE, false, 0));
    for (int i = 0; i < 3; ++i) input(LiveFrame(3000, i == 0));
    manager->MakeBlocks();
    EXPECT_EQ(manager->GetBufferedLen(), 0u);
    manager->Stop();
    for (const std::string& line : Dump(a, "file ")) {
        std::istringstream in(line);
        std::string word, pos, index, start, end, stream;
        in >> word >> pos >> index >> start >> end >> stream;
        EXPECT_EQ(stream, "0") << line;
    }
}

}  // namespace
