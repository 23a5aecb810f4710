// A recording's stop on a slow card, through the whole store: the camera
// hands in a recording's frames while the card takes no record-file write,
// so that the write blocks fill and most frames wait in the live-stream
// input's queue; then the card turns slow (every record-file and log write
// takes a few milliseconds) and the recording stops, by its event's end,
// by its schedule's unbinding or by the store's stop, on a channel without
// and with a pre-record buffer. Every frame handed in from the first key
// frame on must then be on the card, in a section of the recording's type,
// and play byte for byte; the card checker must agree (no frame outside an
// item, no item without frames). The same when the card goes out (every
// write and flush refused) and the recording stops inside the drop-out:
// the stop drops nothing and returns at once, and what waited goes to the
// card once it is back, listed; also when the event ends, comes again and
// ends again there while the record-state thread lags behind the host. A
// card that refuses every record-file write from then on must not hold the
// stop up: it returns, the host is told, and what is on the card is
// consistent.
//
// And the host's thread is not held up by log writes: while a stream's stop
// or a record type's end holds the store's locks in a log write that the
// test keeps from finishing, the input of another stream's frame returns
// (the write is let go only once it did, or after a bound that only keeps
// the old fault from hanging the test).
#include "store/StoreManager/CorvaneManager.h"

#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/StoreClock.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/TaskManager/SearchLogTask.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/StoreManager/recordstatetest.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/cardtools.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace pathtest;
using blockio::Frame;
using platform::testhooks::FileOp;

namespace {

const GUID kGroup = Guid(0x5A00u);
const GUID kChannel = Guid(0x5A01u);
const GUID kSchedule = Guid(0x5A02u);
// A second channel of the group, for the tests of one channel's write
// holding up another's.
const GUID kOther = Guid(0x5A03u);
constexpr uint32_t kEventType = 1;
constexpr uint32_t kFrames = 48;
constexpr uint32_t kGop = 12;
constexpr uint32_t kIdMagic = 0x504F5453u;  // "STOP"

// The coded data of a frame: where its id lies.
size_t CodedOffset(bool key) {
    return FRAME_HEAD_LEN + sizeof(StreamFrameHead) + (key ? sizeof(StreamFormatInfo) : 0);
}

// Frame `seq` of the channel as the camera hands it in, of `length` bytes,
// its id after the stream head.
Frame CameraFrame(uint32_t seq, const GUID& channel, bool key, uint32_t length) {
    Frame f = recording::LiveFrame(length, key, STREAM_FRAME_VIDEO, uint64_t(seq) * 400000u);
    FrameHead head = blockio::HeadOf(f);
    head.ChannelGUID = channel;
    head.dwPayloadLen = length - FRAME_HEAD_LEN;
    std::memcpy(f.data(), &head, sizeof head);
    const uint32_t id[2] = {kIdMagic, seq};
    std::memcpy(f.data() + CodedOffset(key), id, sizeof id);
    return f;
}

// The camera's usual frame: 1200 to 2000 bytes, a key frame every kGop.
Frame CameraFrame(uint32_t seq, const GUID& channel = kChannel) {
    return CameraFrame(seq, channel, seq % kGop == 0, 1200 + (seq * 337) % 800);
}

// The frame's id (its sequence number), or -1.
int64_t IdOf(const Frame& f) {
    const bool key = blockio::HeadOf(f).byKeyFrame != 0;
    uint32_t id[2] = {};
    if (f.size() < CodedOffset(key) + sizeof id) return -1;
    std::memcpy(id, f.data() + CodedOffset(key), sizeof id);
    return id[0] == kIdMagic ? int64_t(id[1]) : -1;
}

// The bytes but the times the store sets.
Frame WithoutTimes(Frame f) {
    if (f.size() < FRAME_HEAD_LEN + sizeof(StreamFrameHead)) return f;
    std::memset(f.data() + offsetof(FrameHead, ullFrameTime), 0, 8);
    std::memset(f.data() + FRAME_HEAD_LEN + offsetof(StreamFrameHead, ullStreamTime8), 0, 16);
    return f;
}

// The host's stream control: hands out handles 1, 2, ... and says which
// stream the store last asked a key frame of (it has registered it then),
// of any channel or of one.
class Camera : public CAVPLiveStreamCtrl {
public:
    StreamHandle OpenMainStream(const GUID* channel, uint32_t, uint8_t, uint32_t, uint8_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastOf[*channel] = ++m_last;
        return m_last;
    }
    bool ChangeMainStream(StreamHandle, uint32_t, uint8_t, uint32_t) override { return true; }
    StreamHandle OpenSubStream(const GUID*, uint8_t) override { return 0; }
    bool RequestKeyFrame(const GUID* channel) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_asked = m_last;
        m_askedOf[*channel] = m_lastOf[*channel];
        m_changed.notify_all();
        return true;
    }
    bool OpenAudio(StreamHandle) override { return true; }
    bool CloseAudio(StreamHandle) override { return true; }
    bool CloseStream(StreamHandle) override { return true; }
    // Waits (without a limit that a test would time) for the store's ask.
    StreamHandle WaitAsked() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_asked != 0; });
        return m_asked;
    }
    StreamHandle WaitAsked(const GUID& channel) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_askedOf.count(channel) != 0; });
        return m_askedOf[channel];
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    StreamHandle m_last = 0;
    StreamHandle m_asked = 0;
    std::map<GUID, StreamHandle, GUIDLess> m_lastOf, m_askedOf;
};

// The card's speed, set by the test and read on the writing threads: while
// held, a record-file write waits until the card is let go; slow, each
// record-file and log write takes 3 ms; refusing, each record-file write
// fails; out, every write and flush fails (the medium gone), and the
// writes tried on the thread that made the card (the host's) are counted.
class Card {
public:
    enum class State { Normal, Held, Slow, Refusing, Out };
    explicit Card(const Region& r) : m_image(r.image), m_host(std::this_thread::get_id()) {
        std::memcpy(&m_head, imagefile::ReadAt(r.image, 0, sizeof m_head).data(), sizeof m_head);
        platform::testhooks::InjectWriteFaultWhere(
            [this](const std::string&, uint64_t offset, uint64_t) { return write(offset); }, ERROR_CRC);
    }
    ~Card() {
        Set(State::Normal);
        platform::testhooks::ClearFileFaults();
    }
    void Set(State state) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (state == State::Out && m_state != State::Out) platform::testhooks::BeginDropOut(ERROR_NOT_READY, m_image);
        if (state != State::Out && m_state == State::Out) platform::testhooks::EndDropOut();
        m_state = state;
        m_changed.notify_all();
    }
    // The writes the host's thread tried while the card was out.
    size_t HostTries() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_hostTries;
    }
private:
    bool inArea(uint32_t area, uint64_t offset) const {
        const DiskArea& a = m_head.Areas[area];
        return (offset >= a.ullOffset && offset < a.ullOffset + a.dwLength) ||
               (offset >= a.ullBackupOffset && offset < a.ullBackupOffset + a.dwLength);
    }
    bool write(uint64_t offset) {
        const bool file = offset >= m_head.ullFirstFileOffset;
        const bool log = inArea(AREA_RECORD_LOG, offset) || inArea(AREA_DETAIL_LOG, offset);
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_state == State::Out) {
            m_hostTries += std::this_thread::get_id() == m_host;
            return true;
        }
        if (file && m_state == State::Held) {
            m_changed.wait(guard, [&] { return m_state != State::Held; });
        }
        if (file && m_state == State::Refusing) return true;
        if ((file || log) && m_state == State::Slow) {
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return false;
    }

    DiskHead m_head{};
    const std::string m_image;
    const std::thread::id m_host;
    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Normal;
    size_t m_hostTries = 0;
};

// Holds the record-state thread before each of its tasks until the test
// lets that task go (the thread on a slow card, seconds behind the host).
class SwitchGate {
public:
    SwitchGate() {
        platform::testhooks::SetGapHook([this](const char* spot) {
            if (std::strcmp(spot, "record-state task") != 0) return;
            std::unique_lock<std::mutex> guard(m_lock);
            const int task = ++m_arrived;
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return m_letGo >= task; });
        });
    }
    ~SwitchGate() {
        Open();
        platform::testhooks::SetGapHook(nullptr);
    }
    // Until the thread came to its n-th task (from 1) since the gate.
    void WaitArrived(int n) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_arrived >= n; });
    }
    // The first n tasks run.
    void LetGo(int n) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_letGo = n;
        m_changed.notify_all();
    }
    void Open() { LetGo(std::numeric_limits<int>::max()); }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0, m_letGo = 0;
};

// EventEndStartEnd: the event ends, comes again and ends again while the
// record-state thread is held before the first end's switch;
// EventEndStartEndStart: and comes a third time, on until the store's
// stop.
enum class Stop { EventEnd, ScheduleUnbind, StoreStop, EventEndStartEnd, EventEndStartEndStart };

class RecordingStop : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        configure(false);
    }
    // Four write blocks of 4 KiB for the channel: about ten frames.
    static void configure(bool readOnly) {
        storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16</KeyframeDensity>"
                           "<ChBlockNumber>4</ChBlockNumber></AVPParamer><ReadOnly>" +
                           std::string(readOnly ? "1" : "0") + "</ReadOnly></CorvaneConfig>");
    }

    // The store on m_region's card, the channel bound to its group, in
    // the mode that records events, its streams the camera's main ones.
    // `others`: more channels of the group, set up as the channel is.
    void startStore(CCorvaneManager* manager, Camera* camera, uint16_t preRecord,
                    RecordingObserver* observer = nullptr, const std::vector<GUID>& others = {}) {
        ASSERT_TRUE(manager->Initial(camera));
        if (observer) manager->GetStateNotify().AddObserver(observer);
        ASSERT_TRUE(manager->SetStorageMode(1));
        ASSERT_TRUE(manager->Start());
        ASSERT_EQ(manager->AddStoragePath(kGroup, m_region.path), 1);
        ChannelConfig config;
        for (StreamSetting* setting :
             {&config.autoNormal, &config.autoEvent, &config.manualNormal, &config.manualEvent, &config.max})
            setting->param1 = setting->mainStream = 1;
        config.preRecordSeconds = preRecord;
        for (const GUID& channel : others) {
            ASSERT_TRUE(manager->BindChannelRECGroup(channel, kGroup));
            ASSERT_TRUE(manager->AddRECChannel(channel, config));
        }
        ASSERT_TRUE(manager->BindChannelRECGroup(kChannel, kGroup));
        ASSERT_TRUE(manager->AddRECChannel(kChannel, config));
    }

    // Records kFrames frames on the channel, started by an event (or by a
    // schedule for the unbinding) and ended as `stop` says, with the card
    // held while they are handed in and in `during` from the stop on. The
    // frames handed in go to m_handed. A card out at the stop (`during`
    // Out) took the first group of pictures before it went, the rest were
    // handed in while it was out; it comes back once the stop returned
    // (*hostTries: the writes the stop tried while it was out), and the
    // store stops once everything waiting is on the card and the registry
    // ended the stop's items. For EventEndStartEnd(Start) the later
    // recordings' frames follow on the same stream, the card still out; it
    // comes back before the record-state thread runs the switches
    // (`backBeforeSwitch`) or after.
    void record(Stop stop, uint16_t preRecord, Card::State during, size_t* hostTries = nullptr,
                bool backBeforeSwitch = false) {
        m_region = Make("card" + std::to_string(m_regions.size()) + ".img", Plan(""), kGroup);
        m_handed.clear();
        Camera camera;
        recordstatetest::ScriptedSchedules schedules;
        schedules.Set(kSchedule, true);
        CCorvaneManager manager;
        RecordingObserver observer(&m_journal);
        ASSERT_NO_FATAL_FAILURE(startStore(&manager, &camera, preRecord, &observer));
        if (stop == Stop::ScheduleUnbind) {
            ASSERT_TRUE(manager.BindChannelRECSchedule(kChannel, kSchedule));
        } else {
            ASSERT_TRUE(manager.StartEventRecord(kChannel, kEventType));
        }
        // The stream the recording goes on: open once the store asks for a
        // key frame (a pre-record stream is open before the recording, and
        // keeps what is handed in for it).
        const StreamHandle stream = camera.WaitAsked();
        std::unique_ptr<SwitchGate> gate;
        {
            Card card(m_region);
            const bool out = during == Card::State::Out;
            card.Set(out ? Card::State::Normal : Card::State::Held);
            CRWControlManager& input = manager.GetRWControlManager();
            // A frame of a recording goes to m_handed.
            const auto hand = [&](uint32_t seq, bool recorded = true) {
                const Frame f = CameraFrame(seq);
                input.LiveStreamInput(stream, f.data(), static_cast<uint32_t>(f.size()));
                if (recorded) m_handed.push_back(f);
            };
            for (uint32_t seq = 0; seq < kFrames; ++seq) {
                if (out && seq == kGop) {
                    // On the card, in an open file, when it goes.
                    for (int run = 0; run < 10; ++run) input.MakeBlocks();
                    ASSERT_TRUE(input.WriteChannelData(kChannel));
                    card.Set(Card::State::Out);
                }
                hand(seq);
            }
            // The write blocks cannot hold them all: frames wait in the
            // queue when the stop comes.
            for (int run = 0; run < 100; ++run) input.MakeBlocks();
            ASSERT_GT(input.GetBufferedLen(), 0u);
            card.Set(during);
            switch (stop) {
            case Stop::EventEnd: ASSERT_TRUE(manager.StopEventRecord(kChannel, kEventType)); break;
            case Stop::ScheduleUnbind: ASSERT_TRUE(manager.UnbindChannelRECSchedule(kChannel)); break;
            case Stop::StoreStop: break;
            case Stop::EventEndStartEnd:
            case Stop::EventEndStartEndStart: {
                gate.reset(new SwitchGate);
                ASSERT_TRUE(manager.StopEventRecord(kChannel, kEventType));
                // A group of pictures in each of the two seconds after the
                // stop, of no recording; the event comes again in the next
                // second, and the camera's key frame for it in the same
                // millisecond (the recording reaches back to no group
                // before it), the rest of its frames later in that second;
                // then it ends (the third time it comes, it goes on).
                uint64_t after = (uint64_t(StoreNowSeconds()) + 1) * 1000;
                uint32_t next = kFrames;
                for (int k = 0; k < (stop == Stop::EventEndStartEndStart ? 2 : 1); ++k) {
                    const uint32_t noRecording = 100 * kGop + 2 * kGop * static_cast<uint32_t>(k);
                    for (uint32_t n = 0; n < 2 * kGop; ++n) {
                        SetNowMs(after + n / kGop * 1000);
                        hand(noRecording + n, false);
                    }
                    SetNowMs(after + 2000);
                    ASSERT_TRUE(manager.StartEventRecord(kChannel, kEventType));
                    // The registry's writer tries the earlier ends' data
                    // again (the card still out) before the camera's key
                    // frame for the start came: the group before it is no
                    // recording's. (On a thread of its own: its tries are
                    // not the host's.)
                    std::thread([&] { (void)manager.GetRecordGroupRegistry().SettleHeldData(kGroup); }).join();
                    hand(next++);
                    SetNowMs(after + 2500);
                    for (uint32_t n = 1; n < 2 * kGop; ++n) hand(next++);
                    if (k == 0) {
                        ASSERT_TRUE(manager.StopEventRecord(kChannel, kEventType));
                    }
                    after += 3000;
                }
                gate->WaitArrived(1);
                break;
            }
            }
            if (out) {
                if (hostTries) *hostTries = card.HostTries();
                // Nothing the stop could not write was dropped: it waits.
                EXPECT_GT(input.GetBufferedLen(), 0u) << "the stop dropped what waited for the card";
                const int switches = stop == Stop::EventEndStartEndStart ? 4 : 3;
                if (gate && !backBeforeSwitch) {
                    // The switches run while the card is out; one task
                    // more, which changes nothing, shows that they ran.
                    gate->LetGo(switches);
                    ASSERT_TRUE(manager.SetChannelStream(kChannel, 1, 0, 0, 0, 1, ChannelStreamKind::AutoEvent));
                    gate->WaitArrived(switches + 1);
                }
                card.Set(Card::State::Normal);
                // The store's clock runs on (the writer's pace), the
                // threads write what waits and settle the stop's items.
                // The bound only keeps a fault from hanging the test.
                CRecordGroupRegistry& registry = manager.GetRecordGroupRegistry();
                uint64_t now = uint64_t(StoreNowSeconds()) * 1000;
                // (A recording still on keeps its last frames in the write
                // blocks until the store's stop.)
                const bool stillOn = stop == Stop::EventEndStartEndStart;
                for (int run = 0; run < 5000 && ((!stillOn && input.GetBufferedLen() != 0) || registry.DataWaiting());
                     ++run) {
                    SetNowMs(now += 100);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!stillOn) {
                    EXPECT_EQ(input.GetBufferedLen(), 0u);
                }
                EXPECT_FALSE(registry.DataWaiting()) << "the stop's items still wait";
            }
            if (gate) gate->Open();
            manager.Stop();
        }
        gate.reset();
        manager.GetStateNotify().DelObserver(&observer);
        manager.Quit();
    }

    // The frames of the channel that play in a section of the record type,
    // by id, as a host that only reads (which must not write) finds them,
    // or a recording host.
    std::map<int64_t, Frame> played(uint32_t type, bool readOnly = true) {
        CHeldRepairs::DropPath(m_region.path);
        configure(readOnly);
        EXPECT_TRUE(m_region.Register(kGroup));
        const uint64_t before = testsupport::ImageFingerprint(m_region.image);
        std::map<int64_t, Frame> frames;
        {
            CPathManager pm(nullptr, nullptr);
            EXPECT_EQ(pm.AddStoragePath(kGroup, m_region.path), 1u);
            CSearchLogTask search(&pm, nullptr, &kChannel, 0, StoreNowSeconds() + 1, 0);
            EXPECT_TRUE(search.Open());
            for (const RecordLogSection& s : search.GetSections()) {
                if (s.dwRecordType != type) continue;
                const uint32_t end = s.dwEndTime ? s.dwEndTime : StoreNowSeconds();
                for (Frame& f : PlayItem(pm, kChannel, s.dwStartTime, end)) {
                    const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                    if (t >= s.dwStartTime && t <= end) frames[IdOf(f)] = std::move(f);
                }
            }
        }
        if (readOnly) {
            EXPECT_EQ(testsupport::ImageFingerprint(m_region.image), before) << "the host that only reads wrote";
        }
        configure(false);
        return frames;
    }

    // The checker: no error, no frame outside every item or every section
    // a search lists, no item without frames.
    void checkCard() {
        const std::string region = "region " + testsupport::Quote(m_region.image) + " " + m_region.args;
        EXPECT_EQ(blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems")), "[]");
        const std::string list = m_dir.file("images.txt");
        std::ofstream(list) << m_region.image << "\n";
        int code = -1;
        const std::string sweepcheck = std::string(VELARO_SOURCE_DIR) + "/tests/store/PathManager/sweepcheck.py";
        const std::string out = testsupport::RunPythonWords(
            sweepcheck, testsupport::Quote(list) + " " + m_region.args + " --logged --searched", &code);
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(out, m_region.image + " ok\n");
    }

    // A store without threads on the region's card, both channels bound to
    // its group, the channel's stream (handle 1) recording.
    static void twoChannels(recording::Store* store, const Region& r) {
        ASSERT_TRUE(store->input.Initial());
        for (const GUID& channel : {kChannel, kOther}) ASSERT_TRUE(store->registry.Bind(kGroup, channel));
        ASSERT_TRUE(store->input.AddStoragePath(kGroup, r.path, false));
        ASSERT_TRUE(store->input.AddLiveStream(1, &kChannel, REC_STREAM_SINGLE, false, 0));
    }

    Region m_region;
    std::vector<Frame> m_handed;
};

TEST_F(RecordingStop, FramesHandedInBeforeAStopReachTheCardHoweverSlowTheCard) {
    struct Case {
        const char* name;
        Stop stop;
        uint16_t preRecord;
        Card::State during;
        bool backBeforeSwitch = false;
    } const cases[] = {
        {"event end", Stop::EventEnd, 0, Card::State::Slow},
        {"schedule unbinding", Stop::ScheduleUnbind, 0, Card::State::Slow},
        {"store's stop", Stop::StoreStop, 0, Card::State::Slow},
        // The stream stays open for the pre-record buffer: what the
        // recording was handed is written after its type went off.
        {"event end, pre-record", Stop::EventEnd, 2, Card::State::Slow},
        // The card goes out (every write and flush refused, the medium
        // gone) after it took the first group of pictures into an open
        // file, and the recording stops inside the drop-out: its later
        // frames wait in the write blocks and the input's queue. The stop
        // drops none of them and returns at once: the host's thread tries
        // the card at most once while it is out (the writer's pace holds
        // every other try). Once the card is back, what waited goes to the
        // card and the registry ends the stop's items.
        {"event end, card out", Stop::EventEnd, 0, Card::State::Out},
        {"schedule unbinding, card out", Stop::ScheduleUnbind, 0, Card::State::Out},
        {"event end, pre-record, card out", Stop::EventEnd, 2, Card::State::Out},
        // The event ends, comes again and ends again while the card is out
        // and the record-state thread lags, held before the first end's
        // switch: the second recording's frames, handed in on the stream
        // its start is yet to switch, are kept as the first's are, whether
        // the card is back before that thread runs or after; the frames
        // handed in between the end and the start are no recording's and
        // are not written (the checker finds none outside the sections).
        {"event end, start, end, card out, back before the switch", Stop::EventEndStartEnd, 0, Card::State::Out,
         true},
        {"event end, start, end, card out, back after the switch", Stop::EventEndStartEnd, 0, Card::State::Out},
        // And it comes a third time: the frames between the second end and
        // the third start are no recording's either, though the second
        // start's switch (and its hold of the buffer, from before that
        // end) is still to come.
        {"event end, start, end, start, card out, back before the switch", Stop::EventEndStartEndStart, 0,
         Card::State::Out, true},
        {"event end, start, end, start, card out, back after the switch", Stop::EventEndStartEndStart, 0,
         Card::State::Out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(false);
        size_t tries = 0;
        record(c.stop, c.preRecord, c.during, &tries, c.backBeforeSwitch);
        // One try at the most: the data write and, after its refusal, the
        // file's block index (the writer's evidence that the card is
        // there, refused too while it is out). Two stops seconds apart
        // (past the writer's pace) try once each, and the start between
        // them tries its log item once: the item's write and, right after
        // its refusal, the look at a place of the log nothing relies on
        // (refused too: the card is out).
        const size_t most = c.stop == Stop::EventEndStartEnd ? 6 : c.stop == Stop::EventEndStartEndStart ? 9 : 2;
        EXPECT_LE(tries, most) << "the stop held the host's thread in writes of a card that is out";
        // A host that only reads and a recording host play the same.
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly ? "host that only reads" : "recording host");
            const std::map<int64_t, Frame> frames =
                played(c.stop == Stop::ScheduleUnbind ? RECORD_TYPE_CONTINUOUS : kEventType, readOnly);
            size_t missing = 0, differ = 0;
            for (uint32_t seq = 0; seq < m_handed.size(); ++seq) {
                const auto found = frames.find(seq);
                if (found == frames.end())
                    ++missing;
                else if (WithoutTimes(found->second) != WithoutTimes(m_handed[seq]))
                    ++differ;
            }
            EXPECT_EQ(missing, 0u) << "of " << m_handed.size() << " frames handed in";
            EXPECT_EQ(differ, 0u);
            for (const auto& f : frames) EXPECT_LT(uint64_t(f.first), m_handed.size()) << "a frame never handed in";
        }
        checkCard();
        CHeldRepairs::DropPath(m_region.path);
    }
}

// A card that refuses every record-file write once the recording stops:
// the stop returns, the host hears of the failed writes, and what the card
// holds is consistent.
TEST_F(RecordingStop, AStopOnACardThatRefusesWritesReturnsAndTellsTheHost) {
    record(Stop::EventEnd, 0, Card::State::Refusing);
    // The file openings (their heads) or the data and index writes.
    EXPECT_GT(m_journal.Count("OnOpenFileFail " + GuidText(m_region.path)) +
                  m_journal.Count("OnWriteFail " + GuidText(m_region.path)) +
                  m_journal.Count("OnBadTrack " + GuidText(m_region.path)),
              0u);
    CHeldRepairs::DropPath(m_region.path);
    const std::string region = "region " + testsupport::Quote(m_region.image) + " " + m_region.args;
    EXPECT_EQ(blockio::Trim(cardtools::Run("cardcheck.py", region + " --brief --get problems")), "[]");
}

// The first write of the kind (a log write: record or detail log; a data
// write: into a record file) made once armed waits until the test lets it
// go, and says whether that came before a bound that only keeps a store
// that waits for it from hanging.
class WriteGate {
public:
    enum class Kind { Log, Data };
    explicit WriteGate(const Region& r, Kind kind = Kind::Log) {
        std::memcpy(&m_head, imagefile::ReadAt(r.image, 0, sizeof m_head).data(), sizeof m_head);
        platform::testhooks::InjectWriteFaultWhere(
            [this, kind](const std::string&, uint64_t offset, uint64_t) {
                const DiskArea* areas = m_head.Areas;
                bool log = false;
                for (const DiskArea& a : {areas[AREA_RECORD_LOG], areas[AREA_DETAIL_LOG]})
                    log = log || (offset >= a.ullOffset && offset < a.ullOffset + a.dwLength) ||
                          (offset >= a.ullBackupOffset && offset < a.ullBackupOffset + a.dwLength);
                const bool wanted = kind == Kind::Log ? log : offset >= m_head.ullFirstFileOffset;
                std::unique_lock<std::mutex> guard(m_lock);
                if (!wanted || !m_armed) return false;
                m_armed = false;
                m_entered = true;
                m_changed.notify_all();
                m_letGoInTime = m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_letGo; });
                return false;
            },
            ERROR_CRC);
    }
    ~WriteGate() { platform::testhooks::ClearFileFaults(); }
    void Arm() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed = true;
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_entered; });
    }
    void LetGo() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }
    bool LetGoInTime() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_letGoInTime;
    }

private:
    DiskHead m_head{};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false, m_entered = false, m_letGo = false, m_letGoInTime = false;
};

// While a log write of a stream's stop (which holds the input's stream
// lock in it) or of a record type's end (the registry's lock) does not
// finish, the first frame of another stream of the group is handed in: the
// call returns, and the write is let go only then. The stream's start is
// told later; the card comes out consistent.
TEST_F(RecordingStop, TheInputIsNotHeldUpBySlowLogWrites) {
    for (const bool typeEnd : {false, true}) {
        SCOPED_TRACE(typeEnd ? "a record type's end" : "a stream's stop");
        const Region r = Make(std::string("log") + (typeEnd ? "1" : "0") + ".img", Plan(""), kGroup);
        recording::Store store;
        ASSERT_NO_FATAL_FAILURE(twoChannels(&store, r));
        ASSERT_TRUE(store.input.AddLiveStream(2, &kOther, REC_STREAM_SINGLE, false, 0));
        // The channel records into an open file, under a record type.
        for (uint32_t seq = 0; seq < 6; ++seq) {
            const Frame f = CameraFrame(seq);
            store.input.LiveStreamInput(1, f.data(), static_cast<uint32_t>(f.size()));
        }
        store.input.MakeBlocks();
        ASSERT_TRUE(store.input.WriteChannelData(kChannel));
        ASSERT_TRUE(store.registry.StartRecord(kChannel, 2, 0));
        {
            WriteGate gate(r);
            gate.Arm();
            std::thread stopping([&] {
                if (typeEnd)
                    (void)store.registry.StopRecord(kChannel, 2);
                else
                    (void)store.input.RemoveLiveStream(1);
            });
            gate.WaitEntered();
            const Frame first = CameraFrame(0, kOther);
            store.input.LiveStreamInput(2, first.data(), static_cast<uint32_t>(first.size()));
            gate.LetGo();
            stopping.join();
            EXPECT_TRUE(gate.LetGoInTime()) << "the input waited for the log write";
        }
        store.input.MakeBlocks();
        for (StreamHandle stream : {StreamHandle(1), StreamHandle(2)}) (void)store.input.RemoveLiveStream(stream);
        store.input.Stop();
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        EXPECT_EQ(blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems")), "[]");
    }
}


// A start runs on the record-state thread while another channel's data
// write (the data writer's, or the one a host's stop makes) waits for a
// slow card, for seconds after a drop-out while what waited goes to it.
// The start opens its stream, or switches a buffering one to recording,
// without waiting for that write: before, it waited for the block maker's
// and the stream lock the write held, and a camera whose stream opens
// only then lost the event's first seconds. Its frames then go to the card
// in the recording, and the card comes out consistent.
TEST_F(RecordingStop, AStartWaitsForNoOtherChannelsDataWrite) {
    const Frame otherFrame = CameraFrame(0, kOther);
    for (const bool buffering : {false, true}) {
        SCOPED_TRACE(buffering ? "a buffering stream switched to recording" : "a stream opened for the start");
        const Region r = Make(std::string("start") + (buffering ? "1" : "0") + ".img", Plan(""), kGroup);
        recording::Store store;
        ASSERT_NO_FATAL_FAILURE(twoChannels(&store, r));
        if (buffering) {
            ASSERT_TRUE(store.input.AddLiveStream(2, &kOther, REC_STREAM_SINGLE, true, 2));
        }
        ASSERT_TRUE(store.registry.StartRecord(kChannel, RECORD_TYPE_CONTINUOUS, 0));
        // The channel's frames wait in its queue for the write.
        for (uint32_t seq = 0; seq < 6; ++seq) {
            const Frame f = CameraFrame(seq);
            store.input.LiveStreamInput(1, f.data(), static_cast<uint32_t>(f.size()));
        }
        {
            WriteGate gate(r, WriteGate::Kind::Data);
            gate.Arm();
            std::thread writing([&] { (void)store.input.WriteChannelData(kChannel); });
            gate.WaitEntered();
            // The record-state thread's start of the other channel.
            store.input.SetRecordTypes(&kOther, RECORD_TYPE_CONTINUOUS);
            if (!buffering) {
                (void)store.input.AddLiveStream(2, &kOther, REC_STREAM_SINGLE, false, 0);
            }
            gate.LetGo();
            writing.join();
            EXPECT_TRUE(gate.LetGoInTime()) << "the start waited for the other channel's data write";
        }
        ASSERT_TRUE(store.registry.StartRecord(kOther, RECORD_TYPE_CONTINUOUS, 0));
        EXPECT_TRUE(store.input.LiveStreamInput(2, otherFrame.data(), static_cast<uint32_t>(otherFrame.size())));
        for (int run = 0; run < 10; ++run) store.input.MakeBlocks();
        for (const GUID& channel : {kChannel, kOther}) {
            EXPECT_TRUE(store.registry.StopRecord(channel, RECORD_TYPE_CONTINUOUS));
        }
        for (StreamHandle stream : {StreamHandle(1), StreamHandle(2)}) (void)store.input.RemoveLiveStream(stream);
        store.input.Stop();
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        EXPECT_EQ(blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems")), "[]");
    }
}

// The camera closes a recording stream while another of its threads still
// hands frames in: the close is held in its data write or in its log write
// (a card slow there), and frames, a key frame among them, come in
// meanwhile. Every frame the input took is on the card and plays in the
// recording's section byte for byte, every frame it refused is nowhere,
// and once the close returned nothing of the stream waits in the input
// (a frame left there would go to the card in no item, or wait for the
// stream's next start). A buffering stream's close keeps nothing queued
// either.
TEST_F(RecordingStop, FramesHandedInWhileAStreamClosesAreWrittenOrRefused) {
    enum class Hold { None, Data, Log };
    const struct Case {
        const char* name;
        Hold hold;
        bool records;
    } cases[] = {
        {"a recording stream's close held in its data write", Hold::Data, true},
        {"a recording stream's close held in its log write", Hold::Log, true},
        {"a buffering stream's close", Hold::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(false);
        m_region = Make("close" + std::to_string(&c - cases) + ".img", Plan(""), kGroup);
        std::map<int64_t, bool> taken;  // by id
        m_handed.clear();
        {
            recording::Store store;
            ASSERT_TRUE(store.input.Initial());
            ASSERT_TRUE(store.registry.Bind(kGroup, kChannel));
            ASSERT_TRUE(store.input.AddStoragePath(kGroup, m_region.path, false));
            ASSERT_TRUE(store.input.AddLiveStream(1, &kChannel, REC_STREAM_SINGLE, !c.records, 2));
            if (c.records) {
                ASSERT_TRUE(store.registry.StartRecord(kChannel, RECORD_TYPE_CONTINUOUS, 0));
            }
            const auto hand = [&](uint32_t from, uint32_t to) {
                for (uint32_t seq = from; seq < to; ++seq) {
                    const Frame f = CameraFrame(seq);
                    taken[seq] = store.input.LiveStreamInput(1, f.data(), static_cast<uint32_t>(f.size()));
                    m_handed.push_back(f);
                }
            };
            // The first frames are on the card in an open file; the next
            // ones wait in the input's queue when the close comes.
            hand(0, 6);
            store.input.MakeBlocks();
            ASSERT_TRUE(store.input.WriteChannelData(kChannel));
            hand(6, 18);
            if (c.hold == Hold::None) {
                store.input.StreamClosed(1);
            } else {
                WriteGate gate(m_region, c.hold == Hold::Data ? WriteGate::Kind::Data : WriteGate::Kind::Log);
                gate.Arm();
                std::thread closing([&] { store.input.StreamClosed(1); });
                gate.WaitEntered();
                hand(18, 30);
                gate.LetGo();
                closing.join();
                EXPECT_TRUE(gate.LetGoInTime()) << "the input waited for the close";
            }
            EXPECT_EQ(store.input.GetBufferedLen(), 0u) << "frames wait in the input of a closed stream";
            // The block maker runs as its thread would.
            for (int run = 0; run < 10; ++run) store.input.MakeBlocks();
            if (c.records) {
                EXPECT_TRUE(store.registry.StopRecord(kChannel, RECORD_TYPE_CONTINUOUS));
            }
            (void)store.input.RemoveLiveStream(1);
            store.input.Stop();
        }
        if (c.records) {
            const std::map<int64_t, Frame> frames = played(RECORD_TYPE_CONTINUOUS);
            size_t lost = 0, stray = 0, differ = 0, refused = 0;
            for (uint32_t seq = 0; seq < m_handed.size(); ++seq) {
                const auto found = frames.find(seq);
                refused += !taken[seq];
                if (taken[seq] && found == frames.end()) ++lost;
                if (!taken[seq] && found != frames.end()) ++stray;
                if (found != frames.end() && WithoutTimes(found->second) != WithoutTimes(m_handed[seq])) ++differ;
            }
            EXPECT_EQ(lost, 0u) << "frames taken but not playing in the recording, of " << m_handed.size()
                                << " handed in, " << refused << " refused";
            EXPECT_EQ(stray, 0u) << "frames refused but on the card";
            EXPECT_EQ(differ, 0u);
        }
        checkCard();
        CHeldRepairs::DropPath(m_region.path);
    }
}

// The record-state switch runs the host's starts and stops in order, on its
// own thread, and on a slow card seconds late (behind other channels' stops
// that write what they waited for). The recording ends at the host's stop
// all the same: the frames the camera hands in after it, before the switch
// came to the stop, are no recording's, on a stream open at the stop, on
// one the switch opens later for a start that came before it, and when the
// host stopped, started and stopped again and the switch has run the first
// stop and the start but not the second stop yet. Before, the stream
// recorded until the switch ran the stop, and those frames went to the
// card after the end of every section the stop listed (a search finds them
// nowhere).
TEST_F(RecordingStop, FramesHandedInAfterAStopAreNoRecordingsHoweverLateTheSwitch) {
    enum class Row { OpenAtTheStop, OpenedAfterTheStop, StopStartStop };
    const std::pair<Row, const char*> rows[] = {
        {Row::OpenAtTheStop, "stream open at the stop"},
        {Row::OpenedAfterTheStop, "stream opened after the stop"},
        {Row::StopStartStop, "stop, start, stop, the switch between the start and the second stop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.second);
        const bool openedLate = row.first == Row::OpenedAfterTheStop;
        m_region = Make("late-switch" + std::to_string(int(row.first)) + ".img", Plan(""), kGroup);
        m_handed.clear();
        const uint64_t t0 = uint64_t(StoreNowSeconds()) * 1000;
        SetNowMs(t0);
        Camera camera;
        CCorvaneManager manager;
        // (The stream stays open between the stops for a pre-record buffer.)
        ASSERT_NO_FATAL_FAILURE(startStore(&manager, &camera, row.first == Row::StopStartStop ? 2 : 0));
        std::unique_ptr<SwitchGate> gate;
        if (openedLate) gate.reset(new SwitchGate);
        ASSERT_TRUE(manager.StartEventRecord(kChannel, kEventType));
        // The stop comes while the switch still holds the start.
        if (openedLate) {
            gate->WaitArrived(1);
            ASSERT_TRUE(manager.StopEventRecord(kChannel, kEventType));
            gate->LetGo(1);
        }
        const StreamHandle stream = camera.WaitAsked();
        CRWControlManager& input = manager.GetRWControlManager();
        const auto hand = [&](uint32_t from, uint32_t to) {
            for (uint32_t seq = from; seq < to; ++seq) {
                const Frame f = CameraFrame(seq);
                EXPECT_TRUE(input.LiveStreamInput(stream, f.data(), static_cast<uint32_t>(f.size())));
                m_handed.push_back(f);
            }
            for (int run = 0; run < 10; ++run) input.MakeBlocks();
        };
        const uint32_t recorded = openedLate ? 0 : 2 * kGop;
        hand(0, recorded);
        // The switch is held before its next task (the stop).
        if (!openedLate) {
            gate.reset(new SwitchGate);
            ASSERT_TRUE(manager.StopEventRecord(kChannel, kEventType));
        }
        if (row.first == Row::StopStartStop) {
            // The event comes again and ends again; the switch runs the
            // first stop and the start, and is held before the second stop.
            gate->WaitArrived(1);
            ASSERT_TRUE(manager.StartEventRecord(kChannel, kEventType));
            ASSERT_TRUE(manager.StopEventRecord(kChannel, kEventType));
            gate->LetGo(2);
            gate->WaitArrived(3);
        } else {
            gate->WaitArrived(openedLate ? 2 : 1);
        }
        // Two seconds on, the stream still open: a group of pictures and more.
        SetNowMs(t0 + 2000);
        hand(recorded, recorded + kGop + 5);
        gate->Open();
        // The switch's thread runs what is queued before it ends.
        manager.Stop();
        gate.reset();
        manager.Quit();
        if (recorded > 0) {
            const std::map<int64_t, Frame> frames = played(kEventType);
            size_t missing = 0;
            for (uint32_t seq = 0; seq < recorded; ++seq) missing += frames.count(seq) == 0;
            EXPECT_EQ(missing, 0u) << "of " << recorded << " frames handed in before the stop";
        }
        // And no frame is on the card outside every section.
        checkCard();
        CHeldRepairs::DropPath(m_region.path);
    }
}

// Holds the input call for a frame on the thread that arms it once it has
// copied the frame and before it queues it (a large frame on a busy
// machine: the copy of a fresh buffer takes a while), and tells when a
// recording's end waits for such a call.
class InputGate {
public:
    InputGate() {
        platform::testhooks::SetGapHook([this](const char* spot) {
            std::unique_lock<std::mutex> guard(m_lock);
            if (std::strcmp(spot, "recording's end waits for an input") == 0) {
                m_endWaits = true;
                m_changed.notify_all();
                return;
            }
            if (std::strcmp(spot, "live-stream input copied its frame") != 0 || !m_armed ||
                std::this_thread::get_id() != m_thread)
                return;
            m_armed = false;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return m_letGo; });
        });
    }
    ~InputGate() {
        LetGo();
        platform::testhooks::SetGapHook(nullptr);
    }
    // The next input call on the calling thread is held.
    void Arm() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed = true;
        m_thread = std::this_thread::get_id();
    }
    void WaitHeld() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_held; });
    }
    // Until the stop returned (`*returned`, set under Lock) or waits for
    // the held call.
    void WaitStopReturnedOrWaiting(const bool* returned) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return *returned || m_endWaits; });
    }
    void Returned(bool* returned) {
        std::lock_guard<std::mutex> guard(m_lock);
        *returned = true;
        m_changed.notify_all();
    }
    void LetGo() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread::id m_thread;
    bool m_armed = false, m_held = false, m_letGo = false, m_endWaits = false;
};

// The camera hands in a key frame larger than a write block, late (0.7 s
// after the frame before), and the recording ends on another thread while
// the input still copies the frame (a large frame on a busy machine): the
// frame was handed in before the stop, and must be written, in the
// recording's section, byte for byte, as its last frame. On a fresh card
// and on one whose files are recorded over; and with four channels of the
// group recording into such a card, their events starting and ending at
// different times, the open file full when the last channel's frame comes
// (the stop's own write takes the next file over for it), the frame handed
// in just before that channel's event ends or before the store's stop (a
// clean stop, which ends the recordings still on). Before, the stop cut
// the recording while the frame was on its way into the queue, and the
// frame, queued after the cut as no recording's, went with the stream's
// close: in no item and not on the card, and no "Lost Frame" told.
TEST_F(RecordingStop, AFrameHandedInBeforeTheStopIsWrittenHoweverLateItsCopyLands) {
    // One-block key frames (a file holds 146 of them: its key-frame index)
    // fill the 8 files of the reused card and take its first ones again.
    const uint32_t kRoom = 4096 - AV_BLOCK_TAIL_LEN;
    // The group's other channels in the four-channel rows, and the rounds
    // of frames (40 ms apart, one frame of each channel recording) their
    // events start and end in (0: on until the store's stop).
    const struct Other {
        GUID channel;
        uint32_t start, end;
    } others[] = {{Guid(0x5A10u), 20, 0}, {Guid(0x5A11u), 40, 200}, {Guid(0x5A12u), 60, 0}};
    // The frames of all channels before the late one; 146 * 9: the open
    // file's key-frame index is full when the late frame comes, and the
    // stop's own write takes the next file over for it.
    const struct Case {
        const char* name;
        bool reused;
        uint32_t count;
        bool fourChannels;
        bool storeStop;  // the store's stop ends the recording, not its event's end
    } cases[] = {
        {"a fresh card", false, 2 * kGop, false, false},
        {"a card whose files are recorded over", true, 146 * 8 + 60, false, false},
        {"four channels, a file taken over for the frame, the event ends", true, 146 * 9, true, false},
        {"four channels, a file taken over for the frame, the store stops", true, 146 * 9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reused) {
            storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16384"
                               "</KeyframeDensity><ChBlockNumber>4</ChBlockNumber></AVPParamer><ReadOnly>0</ReadOnly>"
                               "</CorvaneConfig>");
            m_region = Make("late-reused" + std::to_string(&c - cases) + ".img",
                            "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":"
                            "\"16M\",\"keyframe_density\":\"16M\",\"seed\":5}",
                            kGroup);
            m_region.args = "--capacity 160M --block-size 4K --file-section-len 16M --keyframe-density 16M";
            m_region.capacity = 160ull << 20;
            ASSERT_TRUE(m_region.Register(kGroup));
        } else {
            configure(false);
            m_region = Make("late-fresh.img", Plan(""), kGroup);
        }
        uint64_t now = uint64_t(StoreNowSeconds()) * 1000;
        SetNowMs(now);
        Camera camera;
        CCorvaneManager manager;
        std::vector<GUID> bound;
        if (c.fourChannels)
            for (const Other& o : others) bound.push_back(o.channel);
        ASSERT_NO_FATAL_FAILURE(startStore(&manager, &camera, 0, nullptr, bound));
        ASSERT_TRUE(manager.StartEventRecord(kChannel, kEventType));
        const StreamHandle stream = camera.WaitAsked(kChannel);
        CRWControlManager& input = manager.GetRWControlManager();
        const auto frameOf = [](uint32_t seq, const GUID& channel, uint32_t length) {
            return CameraFrame(seq, channel, true, length);
        };
        const auto hand = [&](StreamHandle handle, const Frame& f, uint32_t* handed) {
            if (*handed == c.count) return;
            ASSERT_TRUE(input.LiveStreamInput(handle, f.data(), static_cast<uint32_t>(f.size())));
            // The writer keeps up, as on the camera's time.
            if (++*handed % 16 == 0) {
                for (int run = 0; run < 100 && input.GetBufferedLen() != 0; ++run)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        // The others' streams while they record (0: not).
        StreamHandle otherStreams[3] = {};
        uint32_t handed = 0, seq = 0;  // all channels' frames, the channel's
        for (uint32_t round = 0; handed < c.count; ++round) {
            SetNowMs(now += 40);
            for (size_t k = 0; c.fourChannels && k < 3; ++k) {
                const Other& o = others[k];
                if (round == o.start) {
                    ASSERT_TRUE(manager.StartEventRecord(o.channel, kEventType));
                    otherStreams[k] = camera.WaitAsked(o.channel);
                } else if (o.end != 0 && round == o.end) {
                    ASSERT_TRUE(manager.StopEventRecord(o.channel, kEventType));
                    otherStreams[k] = 0;
                }
                if (otherStreams[k] != 0) {
                    ASSERT_NO_FATAL_FAILURE(
                        hand(otherStreams[k], frameOf(100000 * uint32_t(k + 1) + round, o.channel, kRoom), &handed));
                }
            }
            if (handed == c.count) break;
            ASSERT_NO_FATAL_FAILURE(hand(stream, c.reused ? frameOf(seq, kChannel, kRoom) : CameraFrame(seq), &handed));
            ++seq;
        }
        // The late key frame: one block and a half.
        SetNowMs(now += 700);
        const Frame late = frameOf(seq, kChannel, kRoom * 3 / 2);
        {
            InputGate gate;
            bool returned = false;
            std::thread feeding([&] {
                gate.Arm();
                EXPECT_TRUE(input.LiveStreamInput(stream, late.data(), static_cast<uint32_t>(late.size())));
            });
            gate.WaitHeld();
            std::thread stopping([&] {
                if (c.storeStop)
                    manager.Stop();
                else
                    EXPECT_TRUE(manager.StopEventRecord(kChannel, kEventType));
                gate.Returned(&returned);
            });
            gate.WaitStopReturnedOrWaiting(&returned);
            gate.LetGo();
            feeding.join();
            stopping.join();
        }
        SetNowMs(now += 2000);
        manager.Stop();
        manager.Quit();
        const std::map<int64_t, Frame> frames = played(kEventType);
        const auto found = frames.find(seq);
        EXPECT_NE(found, frames.end()) << "the late key frame does not play in the recording; " << frames.size()
                                       << " frames play";
        if (found != frames.end()) {
            EXPECT_TRUE(WithoutTimes(found->second) == WithoutTimes(late));
            EXPECT_EQ(frames.rbegin()->first, int64_t(seq));
        }
        if (!c.reused) {
            EXPECT_EQ(frames.size(), size_t(c.count) + 1);
        }
        checkCard();
        CHeldRepairs::DropPath(m_region.path);
    }
}

}  // namespace
