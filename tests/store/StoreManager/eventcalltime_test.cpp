// A record type turned on by a host's call begins at the second the call
// came in, whatever the call waited for. The whole store runs with a camera
// whose frames the test hands in at a clock it moves; one channel's event
// holds the store while a slow card keeps its detail-log write (held by a
// latch, not by time), and other channels' calls come in meanwhile: events
// (on a channel that only buffers its pre-record time, and on one that
// records on a schedule with pre-record time), a record schedule's binding,
// an event schedule's binding to a started event, a channel's adding with
// an active record schedule, and (on its own, as it changes every channel)
// a storage mode's change. Once the write goes on, the clock is three
// seconds later. On the card, each call's type has a section that begins at
// the second the call came in, less the type's pre-record time, and every
// frame of the channel on the card from then on (from its first key frame)
// plays in a section of the type, byte for byte.
#include "store/StoreManager/CorvaneManager.h"

#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/Common/StoreClock.h"
#include "store/TaskManager/SearchLogTask.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/StoreManager/recordstatetest.h"
#include "tests/store/support/camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace pathtest;
using blockio::Frame;

namespace {

const GUID kGroup = Guid(0x6A00u);
const GUID kSchedule = Guid(0x6B00u);
constexpr uint32_t kIdMagic = 0x454D4954u;  // "TIME"
constexpr int kGop = 12;
constexpr uint64_t kFrameTicks = 400000;  // 40 ms in FILETIME units

uint64_t FileTimeOfSecond(uint32_t seconds) { return (uint64_t(seconds) + 11644473600ull) * 10000000ull; }

size_t CodedOffset(bool key) {
    return FRAME_HEAD_LEN + sizeof(StreamFrameHead) + (key ? sizeof(StreamFormatInfo) : 0);
}

struct Handed {
    int channel = 0;
    uint32_t seq = 0;
    bool key = false;
    uint64_t time = 0;
    Frame bytes;
};

// The host's live-stream control: a stream the store opens is live once
// the store asks for a key frame on it; the test hands in one frame of each
// live stream at a time (Step), a key frame first and every kGop frames.
class Camera : public testcamera::Camera<> {
public:
    explicit Camera(std::vector<GUID> channels) : testcamera::Camera<>(std::move(channels)) {}
    void SetInput(CRWControlManager* input) { m_input = input; }

    // The opening of the channel's stream waits until LetOpen.
    void HoldOpening(int channel) {
        std::lock_guard<std::mutex> gate(m_gateLock);
        m_heldOpening = channel;
    }
    void WaitOpeningHeld() {
        std::unique_lock<std::mutex> gate(m_gateLock);
        m_gateChanged.wait(gate, [&] { return m_openingHeld; });
    }
    void LetOpen() {
        std::lock_guard<std::mutex> gate(m_gateLock);
        m_heldOpening = -1;
        m_gateChanged.notify_all();
    }

    void WaitLive(int channel) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] {
            for (const auto& item : m_streams)
                if (item.second.channel == channel && item.second.live && !item.second.closed) return true;
            return false;
        });
    }
    // One frame of each live stream, stamped by the store at `time` (the
    // clock the test set); handed in without the camera's lock.
    void Step(uint64_t time) {
        std::vector<std::pair<StreamHandle, Handed>> out;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (auto& item : m_streams) {
                testcamera::Stream& s = item.second;
                if (!s.live || s.closed) continue;
                const bool key = s.sinceKey == 0;
                s.sinceKey = (s.sinceKey + 1) % kGop;
                out.emplace_back(item.first, frame(s.channel, key, time));
            }
        }
        for (auto& item : out) {
            m_input->LiveStreamInput(item.first, item.second.bytes.data(),
                                     static_cast<uint32_t>(item.second.bytes.size()));
            std::lock_guard<std::mutex> guard(m_lock);
            m_handed.push_back(std::move(item.second));
        }
    }
    std::vector<Handed> HandedFrames() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handed;
    }

private:
    // A camera slow to open a stream holds the store's thread that asked
    // for it.
    void Opening(int channel) override {
        std::unique_lock<std::mutex> gate(m_gateLock);
        if (channel != m_heldOpening) return;
        m_openingHeld = true;
        m_gateChanged.notify_all();
        m_gateChanged.wait(gate, [&] { return m_heldOpening < 0; });
    }
    void KeysAsked() override { m_changed.notify_all(); }

    Handed frame(int channel, bool key, uint64_t time) {
        const uint32_t seq = m_seq[channel]++;
        const uint32_t length = 700 + (seq * 37) % 900 + (key ? 1600 : 0);
        Frame f = recording::LiveFrame(length, key, STREAM_FRAME_VIDEO, uint64_t(seq) * kFrameTicks);
        FrameHead head = blockio::HeadOf(f);
        head.ChannelGUID = ChannelOf(channel);
        head.dwPayloadLen = length - FRAME_HEAD_LEN;
        std::memcpy(f.data(), &head, sizeof head);
        uint32_t x = (seq + 1) * 2654435761u ^ static_cast<uint32_t>(channel);
        for (size_t i = CodedOffset(key); i < f.size(); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            f[i] = static_cast<uint8_t>(x);
        }
        const uint32_t id[3] = {kIdMagic, static_cast<uint32_t>(channel), seq};
        std::memcpy(f.data() + CodedOffset(key), id, sizeof id);
        Handed h;
        h.channel = channel;
        h.seq = seq;
        h.key = key;
        h.time = time;
        h.bytes = std::move(f);
        return h;
    }

    CRWControlManager* m_input = nullptr;
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    int m_heldOpening = -1;
    bool m_openingHeld = false;
    std::condition_variable m_changed;
    std::map<int, uint32_t> m_seq;
    std::vector<Handed> m_handed;
};

// The frame's id (channel, sequence), or channel -1 for a frame the camera
// did not hand in.
std::pair<int, uint32_t> IdOf(const Frame& f) {
    const bool key = blockio::HeadOf(f).byKeyFrame != 0;
    uint32_t id[3] = {};
    if (f.size() >= CodedOffset(key) + sizeof id) std::memcpy(id, f.data() + CodedOffset(key), sizeof id);
    if (id[0] != kIdMagic) return {-1, 0};
    return {static_cast<int>(id[1]), id[2]};
}

// Equal but for the times the store sets.
bool SameFrame(Frame got, Frame want) {
    if (got.size() != want.size()) return false;
    for (Frame* x : {&got, &want}) {
        std::memset(x->data() + offsetof(FrameHead, ullFrameTime), 0, 8);
        std::memset(x->data() + FRAME_HEAD_LEN + offsetof(StreamFrameHead, ullStreamTime8), 0, 16);
    }
    return got == want;
}

// A host call that turns a record type on, made while channel 0's event
// holds the store: its channel, the type and the type's reach-back (the
// section begins at the call's second less it), the call, and the stop of
// what it started before the store's (none: the store's stop ends it).
struct Row {
    const char* name;
    int channel;
    uint32_t type;
    uint16_t reachBack;
    std::function<void(CCorvaneManager&)> call;
    std::function<void(CCorvaneManager&)> stop;
};

// The channels: 0 its event holds the store; 1 only buffers its pre-record
// time; 2 records all the time on a schedule; 3 the same with pre-record
// time; 4 buffers its pre-record time, not bound to a schedule; 5 the same,
// its event of type kScheduledEvent started but not bound to an event
// schedule; 6 buffers its pre-record time, to be added again with a
// record schedule (a channel added anew has no stream before the call, so
// its section cannot begin before the call's second in any case).
const std::vector<GUID> kChannels = {Guid(0x6C00u), Guid(0x6C01u), Guid(0x6C02u), Guid(0x6C03u),
                                     Guid(0x6C04u), Guid(0x6C05u), Guid(0x6C06u)};
const uint16_t kPreRecord[] = {0, 2, 0, 2, 2, 2, 2};
constexpr uint32_t kScheduledEvent = 4;

ChannelConfig ConfigOf(int channel) {
    ChannelConfig config;
    for (StreamSetting* setting :
         {&config.autoNormal, &config.autoEvent, &config.manualNormal, &config.manualEvent, &config.max})
        setting->param1 = setting->mainStream = 1;
    config.preRecordSeconds = kPreRecord[channel];
    return config;
}

// How the camera keeps pace while the store is held.
struct Pace {
    // It goes on handing in frames (three seconds of them) while the write
    // holds the store, where otherwise the clock jumps by three seconds
    // with none.
    bool cameraGoesOn = false;
    // It opens channel 0's stream (asked for by the record-state thread
    // that switches the rows' channels to recording after it) only once it
    // has handed in four seconds of frames after the write went on.
    bool slowOpening = false;
};

class EventCallTime : public PathTest {
protected:
    // The store runs in the manual mode with the channels above; the rows'
    // calls come in while channel 0's event writes its detail-log item on a
    // slow card under the store's lock (held by a latch, not by time), and
    // the clock is three seconds later once it goes on. On the card, each
    // row's type has a section that begins at the second its call came in,
    // less its reach-back, and every frame of the channel on the card from
    // then on (from its first key frame) plays in a section of the type,
    // byte for byte.
    void RunHeld(const std::string& image, const std::vector<Row>& rows, Pace pace = Pace()) {
        const Region region = Make(image, Plan("", 1), kGroup);
        recordstatetest::ScriptedSchedules schedules;
        schedules.Set(kSchedule, true);
        const std::vector<GUID>& channels = kChannels;

        // The clock: moved by the test only. It notes which of the watched
        // threads have read it.
        std::mutex lock;
        std::condition_variable changed;
        std::set<std::thread::id> watched, haveRead;
        std::atomic<uint64_t> now{FileTimeOfSecond(T0 + 86400)};
        platform::testhooks::SetClock([&] {
            const uint64_t time = now.load();
            std::lock_guard<std::mutex> guard(lock);
            if (watched.count(std::this_thread::get_id()) && haveRead.insert(std::this_thread::get_id()).second)
                changed.notify_all();
            return time;
        });

        Camera camera(channels);
        CCorvaneManager manager;
        camera.SetInput(&manager.GetRWControlManager());
        ASSERT_TRUE(manager.Initial(&camera));
        ASSERT_TRUE(manager.SetStorageMode(1));
        ASSERT_TRUE(manager.Start());
        ASSERT_EQ(manager.AddStoragePath(kGroup, region.path), 1);
        const LogPlaces places = LogPlacesOf(region.image, region.args);
        for (size_t c = 0; c < channels.size(); ++c) {
            ASSERT_TRUE(manager.BindChannelRECGroup(channels[c], kGroup));
            ASSERT_TRUE(manager.AddRECChannel(channels[c], ConfigOf(static_cast<int>(c))));
        }
        ASSERT_TRUE(manager.BindChannelRECSchedule(channels[2], kSchedule));
        ASSERT_TRUE(manager.BindChannelRECSchedule(channels[3], kSchedule));
        ASSERT_TRUE(manager.StartEventRecord(channels[5], kScheduledEvent));
        for (int c : {1, 2, 3, 4, 5, 6}) camera.WaitLive(c);

        const auto step = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                now += kFrameTicks;
                camera.Step(now.load());
            }
        };
        // The schedules' records reach the card: a file is open and their
        // detail-log items are on it (written by the thread that opened
        // it). The camera goes on while the store's threads get to it (the
        // bound only keeps a fault from hanging the test).
        int detailWrites = 0;
        platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string&, uint64_t offset,
                                              uint32_t) {
            if (op != platform::testhooks::FileOp::Write || !places.IsItem(LogPlaces::Detail, offset)) return;
            std::lock_guard<std::mutex> guard(lock);
            ++detailWrites;
            changed.notify_all();
        });
        for (int i = 0; i < 3000; ++i) {
            step(1);
            std::unique_lock<std::mutex> guard(lock);
            if (changed.wait_for(guard, std::chrono::milliseconds(5), [&] { return detailWrites >= 2; })) break;
        }
        platform::testhooks::SetFileTrace(nullptr);
        {
            std::lock_guard<std::mutex> guard(lock);
            ASSERT_GE(detailWrites, 2) << "no record file opened";
        }
        step(100);  // 4 s: the pre-record buffers are full

        // The calls come half a second into a second, the camera's frames
        // up to them.
        const uint32_t called = FrameSeconds(now.load()) + 3;
        while (now.load() + kFrameTicks <= FileTimeOfSecond(called) + 5000000u) step(1);

        // Channel 0's event writes its detail-log item on the slow card,
        // under the store's lock: the write is held until the test lets it
        // go.
        std::thread::id holder;
        bool holding = false, release = false;
        platform::testhooks::InjectWriteFaultWhere(
            [&](const std::string&, uint64_t offset, uint64_t) {
                std::unique_lock<std::mutex> guard(lock);
                if (std::this_thread::get_id() == holder && !holding && places.IsItem(LogPlaces::Detail, offset)) {
                    holding = true;
                    changed.notify_all();
                    changed.wait(guard, [&] { return release; });
                }
                return false;
            },
            55);
        if (pace.slowOpening) camera.HoldOpening(0);
        std::thread first([&] {
            {
                std::lock_guard<std::mutex> guard(lock);
                holder = std::this_thread::get_id();
            }
            EXPECT_TRUE(manager.StartEventRecord(channels[0], 1));
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return holding; });
        }
        std::vector<std::thread> others;
        for (const Row& row : rows) {
            others.emplace_back([&, row] {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    watched.insert(std::this_thread::get_id());
                }
                row.call(manager);
            });
        }
        {
            // Every call has read the clock; a store that reads it only
            // once it holds its lock is given a while (it fails below).
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(2), [&] { return haveRead.size() == rows.size(); });
        }
        // The write took three seconds, with the camera's frames or
        // without.
        if (pace.cameraGoesOn)
            step(75);
        else
            now += 30000000u;
        {
            std::lock_guard<std::mutex> guard(lock);
            release = true;
            changed.notify_all();
        }
        first.join();
        for (std::thread& t : others) t.join();
        platform::testhooks::ClearFileFaults();
        if (pace.slowOpening) {
            camera.WaitOpeningHeld();
            step(100);
            camera.LetOpen();
        }
        step(50);
        // What was handed in is the controls' to write before the records
        // stop: a frame still queued at a stop is another matter.
        const auto drain = [&] {
            for (int i = 0; i < 5000 && manager.GetRWControlManager().GetBufferedLen() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        drain();
        const uint64_t stopped = now.load();
        ASSERT_TRUE(manager.StopEventRecord(channels[0], 1));
        for (const Row& row : rows)
            if (row.stop) row.stop(manager);
        step(10);
        drain();
        manager.Stop();
        manager.Quit();
        const std::vector<Handed> handed = camera.HandedFrames();

        CHeldRepairs::DropPath(region.path);
        ASSERT_TRUE(region.Register(kGroup));
        CPathManager pm(nullptr, nullptr);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
        const uint32_t end = FrameSeconds(now.load()) + 1;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const GUID& channel = channels[row.channel];
            // What is on the card: the channel's record-log items played.
            std::set<uint32_t> onCard;
            std::list<RecordLogItem> items;
            ASSERT_TRUE(pm.SearchRecordLog(channel, 0, 0xFFFFFFFFu, &items));
            for (const RecordLogItem& item : items)
                for (const Frame& f : PlayItem(pm, channel, item.dwStartTime, item.dwEndTime ? item.dwEndTime : end))
                    if (IdOf(f).first == row.channel) onCard.insert(IdOf(f).second);
            // What the type's sections play.
            std::map<uint32_t, Frame> inSections;
            std::vector<uint32_t> starts;
            CSearchLogTask search(&pm, nullptr, &channel, 0, end, 0);
            ASSERT_TRUE(search.Open());
            for (const RecordLogSection& s : search.GetSections()) {
                if (s.dwRecordType != row.type) continue;
                starts.push_back(s.dwStartTime);
                for (Frame& f : PlayItem(pm, channel, s.dwStartTime, s.dwEndTime ? s.dwEndTime : end)) {
                    const auto id = IdOf(f);
                    ASSERT_EQ(id.first, row.channel) << "a frame of channel " << id.first;
                    inSections[id.second] = std::move(f);
                }
            }
            ASSERT_FALSE(starts.empty()) << "no section of the type";
            const uint32_t from = called - row.reachBack;
            EXPECT_EQ(starts.front(), from) << "the call came in " << called;
            // Every frame on the card from the section's first second on,
            // from its first key frame, up to the stop, plays in the type's
            // sections as handed in.
            size_t required = 0, missing = 0, differ = 0;
            bool keyed = false;
            uint32_t firstMissing = 0;
            for (const Handed& h : handed) {
                if (h.channel != row.channel || h.time >= stopped) continue;
                if (FrameSeconds(h.time) < from || !onCard.count(h.seq)) continue;
                keyed = keyed || h.key;
                if (!keyed) continue;
                ++required;
                const auto found = inSections.find(h.seq);
                if (found == inSections.end()) {
                    if (missing++ == 0) firstMissing = FrameSeconds(h.time);
                } else if (!SameFrame(found->second, h.bytes)) {
                    ++differ;
                }
            }
            EXPECT_GT(required, 50u);
            EXPECT_EQ(missing, 0u) << missing << " of " << required << " frames on the card play in no section of "
                                   << "the type, the first from second " << firstMissing << " (the call came in "
                                   << called << ")";
            EXPECT_EQ(differ, 0u);
        }
        pm.Stop();
        recording::SetClock(now.load());  // the hook no longer reads this test's locals
    }
};

// The host calls that turn a type on for one channel, all at once.
std::vector<Row> TypeCalls() {
    const auto event = [](int channel) {
        return [channel](CCorvaneManager& m) { EXPECT_TRUE(m.StartEventRecord(kChannels[channel], 1)); };
    };
    const auto eventEnd = [](int channel) {
        return [channel](CCorvaneManager& m) { EXPECT_TRUE(m.StopEventRecord(kChannels[channel], 1)); };
    };
    return {
        {"an event on a channel that buffers its pre-record time", 1, 1, kPreRecord[1], event(1), eventEnd(1)},
        {"an event on a channel recording on a schedule with pre-record time", 3, 1, kPreRecord[3], event(3),
         eventEnd(3)},
        {"a record schedule bound", 4, RECORD_TYPE_CONTINUOUS, 0,
         [](CCorvaneManager& m) { EXPECT_TRUE(m.BindChannelRECSchedule(kChannels[4], kSchedule)); }, {}},
        {"an event schedule bound to a started event", 5, kScheduledEvent, 0,
         [](CCorvaneManager& m) {
             EXPECT_TRUE(m.BindChannelEventRECSchedule(kChannels[5], kScheduledEvent, kSchedule));
         },
         {}},
        {"a recording channel added again with an active record schedule", 6, RECORD_TYPE_CONTINUOUS, 0,
         [](CCorvaneManager& m) {
             ChannelConfig config = ConfigOf(6);
             config.recordSchedule = kSchedule;
             EXPECT_TRUE(m.AddRECChannel(kChannels[6], config));
         },
         {}},
    };
}

// A storage mode's change ends the old mode's types and starts the new
// one's: those of every channel begin at the second the call came in.
const Row kModeCall = {"recording on every channel", 1, RECORD_TYPE_CONTINUOUS, 0,
                       [](CCorvaneManager& m) { EXPECT_TRUE(m.SetStorageMode(2)); }, {}};

TEST_F(EventCallTime, ATypeBeginsWhenItsCallCameInThoughAnotherEventHeldTheStoreOnASlowCard) {
    RunHeld("a.img", TypeCalls());
}

TEST_F(EventCallTime, AStorageModeBeginsWhenItsCallCameInThoughAnEventHeldTheStoreOnASlowCard) {
    RunHeld("b.img", {kModeCall});
}

// A channel that only buffers keeps what its buffer held when the call came
// in while the call waits for the store and until the store's record-state
// thread switches its streams to recording, however long both take: the
// camera goes on meanwhile, and a buffer trimmed to the pre-record time
// before its newest frame would lose the type's first seconds.
TEST_F(EventCallTime, ATypeKeepsItsPreRecordTimeWhileTheCameraGoesOnAndItsStreamIsSwitchedLate) {
    Pace pace;
    pace.cameraGoesOn = pace.slowOpening = true;
    {
        SCOPED_TRACE("one channel's call");
        RunHeld("c.img", TypeCalls(), pace);
    }
    {
        SCOPED_TRACE("a storage mode's change");
        RunHeld("d.img", {kModeCall}, pace);
    }
}

}  // namespace
