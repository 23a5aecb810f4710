// A soak of live recording as a camera drives it: the whole store (storage
// mode, record states, the live-stream input and the group's control) on a
// small record area, with the real clock, one channel recording all the
// time and six channels making short recordings (0.2 to 3 s on, 0.3 to
// 3 s off) beside it, started and ended at random moments, most just
// before a second boundary: by an event (type 1, on and off at once), by a
// schedule (on at the mode's tick, off by its unbinding or at the tick
// that finds it inactive) and once by the store's stop half way through
// (the store is started again and the area opened again). Half the brief
// channels keep a pre-record buffer. The camera hands in a key frame when
// it is asked for one, or, in some recordings, hands one in while the
// store opens the stream (before the stream is known, so it is dropped)
// and the next one only 250 ms after the store's request. The run goes on
// until the area has wrapped and a little after; its length and the moment
// of the store's stop are counted in the continuous channel's key frames,
// not in time, so a starved machine makes it longer, never too short.
//
// Half way and at the end the area is opened by a host that only reads
// (the image must not change) and by a recording host, and each must list
// (a search of the channel's recordings) and play: every frame handed in
// from its recording's first key frame on whose file has not been taken
// again, byte for byte, at the time the store gave it; every listed section
// and every record-log item at least one frame; no frame as another
// channel's. The card-image checker, in the mode where a frame outside
// every item or an item without frames is an error, must pass at the end.
//
// A second case runs it all on a slow card (SlowCard), where one channel's
// frames lag seconds behind another's.
//
// The random choices come from a seed printed at the start; set
// VELARO_SOAK_SEED to make them again (the store's clock is real, so a run
// is not repeated to the millisecond). VELARO_SOAK_KEEP names a directory
// where the image of a run the checker faults is kept.
#include "store/StoreManager/CorvaneManager.h"

#include "common/text/timevalue.h"
#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/Common/StoreClock.h"
#include "store/TaskManager/SearchLogTask.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/StoreManager/recordstatetest.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/cardtools.h"
#include "tests/store/support/camera.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace pathtest;
using blockio::Frame;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELARO_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELARO_SOAK_SANITIZED 1
#endif
#endif

// The record area: the smallest region whose layout has every index area
// (160 MiB), in a few large files whose key-frame index (one block, 146
// entries) fills long before their data blocks do: a file is full after
// 146 key frames, and the continuous channel hands in nothing but key
// frames, 75 a second. Under the sanitizers the area has fewer files.
#ifdef VELARO_SOAK_SANITIZED
constexpr int kFileMiB = 32;  // 4 files
constexpr int kFiles = 4;
#else
constexpr int kFileMiB = 24;  // 5 files
constexpr int kFiles = 5;
#endif
constexpr int kFileKeyframes = 146;

const GUID kGroup = Guid(0x50A0u);
constexpr int kChannels = 7;  // 0 records all the time, 1 to 6 briefly
constexpr int kFrameMs = 40;  // 25 frames a second
constexpr int kGop = 12;             // of the brief channels
constexpr int kContinuousPerTick = 3;  // key frames of channel 0 each 40 ms
// The camera's next key frame after a request, when it has just handed one
// in while the stream was being opened.
constexpr int kLateKeyMs = 250;
// The run's length is counted in the continuous channel's key frames, which
// fill the files' key-frame indexes: it goes on until the store has taken
// a file again and the channel has handed in 3 s of key frames more (about
// one and a half files). A store that never wraps ends it at four times
// what the area's indexes hold; a camera that hands in nothing, once no
// key frame came for a minute.
constexpr uint64_t kAreaKeys = uint64_t(kFiles) * kFileKeyframes;
constexpr uint64_t kAfterWrapKeys = 3 * kContinuousPerTick * (1000 / kFrameMs);
constexpr uint64_t kMostKeys = 4 * kAreaKeys;
constexpr int kStalledMs = 60000;
constexpr uint32_t kIdMagic = 0x4B414F53u;  // "SOAK"

GUID ChannelGuid(int c) { return Guid(0x5100u + static_cast<uint32_t>(c)); }
// The even brief channels keep a pre-record buffer of 2 s: their stream
// stays open, and a recording starts from the buffer's first key frame.
uint16_t PreRecord(int c) { return c != 0 && c % 2 == 0 ? 2 : 0; }
GUID ScheduleGuid(int c) { return Guid(0x5200u + static_cast<uint32_t>(c)); }

// Milliseconds of a span of the steady clock (the camera's pace and the
// run's length are told in them).
long Ms(std::chrono::steady_clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

uint64_t NowFileTime() {
    FILETIME now;
    CTimeValue().ToFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The coded data of a frame: where its id lies.
size_t CodedOffset(bool key) {
    return FRAME_HEAD_LEN + sizeof(StreamFrameHead) + (key ? sizeof(StreamFormatInfo) : 0);
}

// One frame the camera handed in, with the store's clock read before and
// after the call (the store stamps it in between).
struct Handed {
    int channel = 0;
    uint32_t seq = 0;
    int recording = 0;  // index into the driver's recordings
    bool key = false;
    // Taken by a stream the store knew, from the stream's first key frame
    // on (the store may keep it); `required` when handed in from the first
    // key frame after its recording began until its end was
    // asked for (the store must keep it).
    bool taken = false, required = false;
    uint64_t before = 0, after = 0;
    Frame bytes;
};

// A recording as the driver made it, for the report of a fault.
struct Recording {
    int channel = 0;
    std::string how;
    uint64_t started = 0, ended = 0;
    bool keyInOpen = false;
};

struct SoakStream : testcamera::Stream {
    int recording = 0;
    bool keyInOpen = false;
    bool on = false;       // its recording has begun and not been ended
    bool keyed = false;    // a key frame was handed in while live
    bool keyedOn = false;  // and while on
    std::chrono::steady_clock::time_point keyAt{};
};

// The camera: the host's live-stream control. A stream the store opens is
// fed from the camera's own thread, 25 frames a second, once the store has
// asked for a key frame on it (it has registered the stream by then).
class SoakCamera : public testcamera::Camera<SoakStream> {
public:
    explicit SoakCamera(uint32_t seed) : testcamera::Camera<SoakStream>(testcamera::Channels(kChannels, ChannelGuid)), m_random(seed) {}
    ~SoakCamera() override { Halt(); }

    void SetInput(CRWControlManager* input) { m_input = input; }
    // Every frame handed in so far.
    std::vector<Handed> HandedFrames() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handed;
    }
    void Run() { testcamera::Camera<SoakStream>::Run(kFrameMs); }
    // Key frames of the continuous channel the store has taken so far
    // (handed in on a stream it asked a key frame of).
    uint64_t ContinuousKeys() const { return m_continuousKeys.load(); }
    // How the camera kept its pace: a tick it could not hand in on time is
    // handed in late, at once after the one before, as a camera's encoder
    // hands on what it has queued; no tick is lost. Told with what held it:
    // its thread woken late (a starved machine), the store's input call, or
    // the store's calls into the camera holding the camera's own lock.
    std::string Pace() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::to_string(m_ticks) + " ticks, " + std::to_string(m_lateTicks) + " of them over " +
               std::to_string(kFrameMs) + " ms late, the latest by " + std::to_string(m_mostLateMs) +
               " ms; woken up to " + std::to_string(m_mostWakeMs) + " ms late, the longest input call " +
               std::to_string(m_mostInputMs) + " ms, the longest wait for its own lock " +
               std::to_string(m_mostLockMs) + " ms";
    }
    // The channel's recording `recording` is about to begin: the next
    // stream the store opens on the channel belongs to it, and with
    // `keyInOpen` a key frame is handed in while it is being opened; a
    // channel with pre-record time records on the stream it keeps open.
    void Next(int channel, int recording, bool keyInOpen, bool preRecord = false) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_next[channel] = {recording, keyInOpen};
        m_on[channel] = true;
        if (!preRecord) return;
        for (auto& item : m_streams) {
            SoakStream& s = item.second;
            if (s.channel != channel || s.closed) continue;
            s.recording = recording;
            s.on = true;
            s.keyedOn = false;
        }
    }

    // Before the camera ends the channel's recording: what it hands in from
    // now on until the stream closes need not be kept (the store may stop
    // recording at any moment after the call); what it handed in before
    // must be, also a frame still waiting in the store's input.
    void Ending(int channel) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_on[channel] = false;
        for (auto& item : m_streams)
            if (item.second.channel == channel) item.second.on = false;
    }

private:
    struct NextStream {
        int recording = 0;
        bool keyInOpen = false;
    };

    void Opened(StreamHandle handle, SoakStream* s) override {
        const int c = s->channel;
        s->recording = m_next[c].recording;
        s->keyInOpen = m_next[c].keyInOpen;
        s->on = m_on[c];
        if (s->keyInOpen) hand(handle, s, true);  // the stream is not known yet
    }
    void KeyAsked(SoakStream* s) override {
        if (s->live) return;
        s->live = true;
        s->keyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(s->keyInOpen ? kLateKeyMs : 0);
    }

    // Under the lock: one frame of the stream into the store's input.
    void hand(StreamHandle handle, SoakStream* s, bool key) {
        const uint32_t seq = m_seq[s->channel]++;
        const uint32_t base = 1600;
        const uint32_t length = base / 2 + static_cast<uint32_t>(m_random() % base) + (key ? base : 0);
        Frame f = recording::LiveFrame(length, key, STREAM_FRAME_VIDEO, uint64_t(seq) * 400000u);
        FrameHead head = blockio::HeadOf(f);
        head.ChannelGUID = ChannelGuid(s->channel);
        head.dwPayloadLen = length - FRAME_HEAD_LEN;
        std::memcpy(f.data(), &head, sizeof head);
        const size_t at = CodedOffset(key);
        uint32_t x = (seq + 1) * 2654435761u ^ static_cast<uint32_t>(s->channel);
        for (size_t i = at; i < f.size(); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            f[i] = static_cast<uint8_t>(x);
        }
        const uint32_t id[3] = {kIdMagic, static_cast<uint32_t>(s->channel), seq};
        std::memcpy(f.data() + at, id, sizeof id);

        Handed h;
        h.channel = s->channel;
        h.seq = seq;
        h.recording = s->recording;
        h.key = key;
        if (s->live && key) s->keyed = true;
        if (s->live && s->on && key) s->keyedOn = true;
        h.taken = s->live && s->keyed;
        h.required = s->live && s->on && s->keyedOn;
        if (s->channel == 0 && key && s->live) ++m_continuousKeys;
        const auto called = std::chrono::steady_clock::now();
        h.before = NowFileTime();
        m_input->LiveStreamInput(handle, f.data(), static_cast<uint32_t>(f.size()));
        h.after = NowFileTime();
        m_mostInputMs = std::max(m_mostInputMs, Ms(std::chrono::steady_clock::now() - called));
        h.bytes = std::move(f);
        m_handed.push_back(std::move(h));
    }

    void Tick(Clock::time_point due, Clock::time_point woken, bool early) override {
        const auto now = std::chrono::steady_clock::now();
        const long lateMs = Ms(now - due);
        ++m_ticks;
        if (lateMs > kFrameMs) ++m_lateTicks;
        m_mostLateMs = std::max(m_mostLateMs, lateMs);
        if (early) m_mostWakeMs = std::max(m_mostWakeMs, Ms(woken - due));
        m_mostLockMs = std::max(m_mostLockMs, Ms(now - woken));
        for (auto& item : m_streams) {
            SoakStream& s = item.second;
            if (!s.live || s.closed) continue;
            if (s.channel == 0) {
                for (int i = 0; i < kContinuousPerTick; ++i) hand(item.first, &s, true);
                continue;
            }
            // A key frame at the request's due time, then every kGop
            // frames; none before the due time.
            const bool key = s.keyed ? s.sinceKey + 1 >= kGop : now >= s.keyAt;
            s.sinceKey = key ? 0 : s.sinceKey + 1;
            hand(item.first, &s, key);
        }
    }

    std::mt19937 m_random;
    std::vector<Handed> m_handed;
    CRWControlManager* m_input = nullptr;
    std::map<int, NextStream> m_next;
    std::map<int, bool> m_on;
    uint32_t m_seq[kChannels] = {};
    std::atomic<uint64_t> m_continuousKeys{0};
    uint64_t m_ticks = 0, m_lateTicks = 0;
    long m_mostLateMs = 0, m_mostWakeMs = 0, m_mostInputMs = 0, m_mostLockMs = 0;
};

uint32_t SoakSeed() {
    const char* text = std::getenv("VELARO_SOAK_SEED");
    if (text && *text) return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    return std::random_device()();
}

// The store's settings for the area: its block size and key-frame density.
void configure(bool readOnly) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>" +
                       std::to_string(kFileMiB << 10) + "</KeyframeDensity></AVPParamer><ReadOnly>" +
                       (readOnly ? "1" : "0") + "</ReadOnly></CorvaneConfig>");
}

// A slow card: each data write (a block or more) waits 0 to `mostMs`, one in
// twenty `longMs`, chosen from the seed; log writes (a sector or two) go at
// once. One channel's blocks then wait for the card while another's fill
// the files.
void SlowCard(uint32_t seed, uint32_t mostMs, uint32_t longMs) {
    auto counter = std::make_shared<std::atomic<uint32_t>>(seed);
    platform::testhooks::InjectWriteFaultWhere(
        [counter, mostMs, longMs](const std::string&, uint64_t, uint64_t size) {
            uint32_t x = counter->fetch_add(0x9E3779B9u);
            x ^= x >> 15;
            x *= 0x2C1B3C6Du;
            x ^= x >> 12;
            if (size >= 4096) std::this_thread::sleep_for(std::chrono::milliseconds(x % 20 == 0 ? longMs : x % (mostMs + 1)));
            return false;
        },
        0);
}

class RecordingSoak : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        platform::testhooks::SetClock(nullptr);  // the store's real clock
    }

    // What a listed item or a channel plays, as the player asks for an
    // item's frames; the frames outside its seconds are left out.
    static std::vector<Frame> playItem(CPathManager& pm, const GUID& channel, uint32_t start, uint32_t end) {
        std::vector<Frame> out;
        for (Frame& f : PlayItem(pm, channel, start, end)) {
            const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
            if (t >= start && t <= end) out.push_back(std::move(f));
        }
        return out;
    }

    // Plays the channel's span [start, end] (`what` names it): at least
    // one frame, each handed in on the channel and taken by the store, at
    // the time it was handed in, byte for byte but for the times the store
    // sets. The frames' sequence numbers go into `played`.
    void playSpan(CPathManager& pm, int c, uint32_t start, uint32_t end, const std::string& what,
                  std::set<uint32_t>* played) {
        const std::vector<Frame> frames = playItem(pm, ChannelGuid(c), start, end);
        EXPECT_FALSE(frames.empty()) << what << " plays no frame";
        for (const Frame& f : frames) {
            const FrameHead head = blockio::HeadOf(f);
            const bool key = head.byKeyFrame != 0;
            uint32_t id[3] = {};
            if (f.size() >= CodedOffset(key) + sizeof id) std::memcpy(id, f.data() + CodedOffset(key), sizeof id);
            ASSERT_EQ(id[0], kIdMagic) << what << ": a frame the camera did not hand in";
            ASSERT_EQ(id[1], static_cast<uint32_t>(c)) << what << ": channel " << id[1] << "'s frame " << id[2];
            EXPECT_EQ(head.ChannelGUID, ChannelGuid(c)) << what;
            const auto found = m_byId.find({c, id[2]});
            ASSERT_NE(found, m_byId.end()) << what;
            const Handed& h = *found->second;
            EXPECT_TRUE(h.taken) << what << ": frame " << h.seq << ", which the store did not take";
            EXPECT_TRUE(head.ullFrameTime >= h.before && head.ullFrameTime <= h.after)
                << what << ": frame " << h.seq << " stamped outside its hand-in";
            Frame got = f, want = h.bytes;
            if (got.size() == want.size()) {
                for (Frame* x : {&got, &want}) {
                    std::memset(x->data() + offsetof(FrameHead, ullFrameTime), 0, 8);
                    std::memset(x->data() + FRAME_HEAD_LEN + offsetof(StreamFrameHead, ullStreamTime8), 0, 16);
                }
            }
            EXPECT_TRUE(got == want) << what << ": frame " << h.seq << " differs";
            played->insert(h.seq);
        }
    }

    // The checks of one opening of the area (see the top of the file);
    // `name` says which. What is listed is what a search of a channel's
    // recordings finds (the record types' items cut by the record log's);
    // the record log's items must each play as well.
    void verify(CPathManager& pm, const std::string& name) {
        SCOPED_TRACE(name);
        m_handed = m_camera->HandedFrames();
        m_byId.clear();
        for (const Handed& h : m_handed) m_byId[{h.channel, h.seq}] = &h;
        const uint32_t now = StoreNowSeconds();
        const auto span = [](const char* kind, int c, uint32_t start, uint32_t end) {
            return "channel " + std::to_string(c) + " " + kind + " [" + std::to_string(start) + ", " +
                   std::to_string(end) + "]";
        };
        std::list<RecordLogItem> items;
        pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &items);
        std::map<int, std::set<uint32_t>> inItems, played;
        for (const RecordLogItem& item : items) {
            int c = -1;
            for (int k = 0; k < kChannels; ++k)
                if (ChannelGuid(k) == item.ChannelGUID) c = k;
            ASSERT_GE(c, 0) << "a record-log item of a channel never recorded";
            playSpan(pm, c, item.dwStartTime, item.dwEndTime ? item.dwEndTime : now,
                     span("record-log item", c, item.dwStartTime, item.dwEndTime), &inItems[c]);
        }
        size_t sections = 0;
        for (int c = 0; c < kChannels; ++c) {
            const GUID channel = ChannelGuid(c);
            CSearchLogTask search(&pm, nullptr, &channel, 0, now + 1, 0);
            if (!search.Open()) continue;
            for (const RecordLogSection& s : search.GetSections()) {
                ++sections;
                playSpan(pm, c, s.dwStartTime, s.dwEndTime ? s.dwEndTime : now,
                         span(("listed section of record type " + std::to_string(s.dwRecordType)).c_str(), c,
                              s.dwStartTime, s.dwEndTime),
                         &played[c]);
            }
        }
        size_t total = 0;
        for (const auto& c : played) total += c.second.size();
        std::printf("%s: %zu record-log items, %zu sections listed, %zu frames listed and play\n", name.c_str(),
                    items.size(), sections, total);
        // Each channel's frames to keep, from the first that plays (those
        // before it went with their files) on: each plays.
        for (int c = 0; c < kChannels; ++c) {
            std::vector<const Handed*> kept;
            for (const Handed& h : m_handed)
                if (h.channel == c && h.required) kept.push_back(&h);
            size_t first = 0;
            while (first < kept.size() && !inItems[c].count(kept[first]->seq)) ++first;
            // Report the frames that do not play as runs, with their
            // recording.
            std::ostringstream missing;
            size_t count = 0;
            for (size_t i = first; i < kept.size(); ++i) {
                if (played[c].count(kept[i]->seq)) continue;
                if (i == first || played[c].count(kept[i - 1]->seq)) {
                    const Recording& r = m_recordings[kept[i]->recording];
                    missing << "\n  from frame " << kept[i]->seq << " (second " << FrameSeconds(kept[i]->before)
                            << ", recording " << kept[i]->recording << ": " << r.how << ", started "
                            << FrameSeconds(r.started) << "." << (r.started / 10000) % 1000 << ", ended "
                            << FrameSeconds(r.ended) << "." << (r.ended / 10000) % 1000
                            << (r.keyInOpen ? ", key frame in the opening" : "") << ")";
                }
                ++count;
            }
            EXPECT_EQ(count, 0u) << "channel " << c << ": " << count << " of " << kept.size() - first
                                 << " frames kept are not listed or do not play:" << missing.str();
        }
        if (!HasFailure()) return;
        // What went wrong, with what the logs hold.
        printRecordings(played);
        std::list<DetailLogItem> details;
        pm.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details);
        for (const std::string& line : LogLines(items, details)) std::printf("%s\n", line.c_str());
    }

    // Each recording: how it began and ended, the seconds of its start
    // call, of its first frame to keep and of its end, and how many of
    // those frames play.
    void printRecordings(std::map<int, std::set<uint32_t>>& played) const {
        for (size_t r = 0; r < m_recordings.size(); ++r) {
            size_t kept = 0, plays = 0;
            uint32_t first = 0;
            for (const Handed& h : m_handed) {
                if (h.recording != static_cast<int>(r) || !h.required) continue;
                if (kept++ == 0) first = FrameSeconds(h.before);
                plays += played[h.channel].count(h.seq);
            }
            const Recording& x = m_recordings[r];
            std::printf("recording %zu: channel %d, %s%s; call %u.%03u, first frame %u, end %u.%03u: %zu of %zu play\n",
                        r, x.channel, x.how.c_str(), x.keyInOpen ? ", key frame in the opening" : "",
                        FrameSeconds(x.started), unsigned(x.started / 10000 % 1000), first, FrameSeconds(x.ended),
                        unsigned(x.ended / 10000 % 1000), plays, kept);
        }
    }

    // One opening by a host that only reads, which must change nothing,
    // and then one by a recording host; both list and play the same.
    void openings(const Region& region, const std::string& when) {
        CHeldRepairs::DropPath(region.path);
        configure(true);
        ASSERT_TRUE(region.Register(kGroup));
        const uint64_t before = testsupport::ImageFingerprint(region.image);
        std::vector<std::string> readOnly;
        {
            CPathManager pm(nullptr, nullptr);
            ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
            readOnly = Listing(pm);
            verify(pm, "read-only opening " + when);
        }
        EXPECT_EQ(testsupport::ImageFingerprint(region.image), before) << "the host that only reads wrote " << when;
        CHeldRepairs::DropPath(region.path);
        configure(false);
        ASSERT_TRUE(region.Register(kGroup));
        CPathManager pm(nullptr, nullptr);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
        EXPECT_EQ(Listing(pm), readOnly) << "the recording host lists otherwise " << when;
        verify(pm, "recording opening " + when);
    }

    // `mostMs`, `longMs`: 0, or the slow card's write delays (SlowCard).
    void run(uint32_t mostMs = 0, uint32_t longMs = 0);

    SoakCamera* m_camera = nullptr;
    std::vector<Handed> m_handed;
    std::map<std::pair<int, uint32_t>, const Handed*> m_byId;
    std::vector<Recording> m_recordings;
};

TEST_F(RecordingSoak, ShortRecordingsBesideAContinuousOneUntilTheAreaWraps) { run(); }

void RecordingSoak::run(uint32_t mostMs, uint32_t longMs) {
    const uint32_t seed = SoakSeed();
    std::printf("VELARO_SOAK_SEED=%u\n", seed);
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    const auto uniform = [&random](double from, double to) {
        return std::uniform_real_distribution<double>(from, to)(random);
    };

    const std::string file = std::to_string(kFileMiB) + "M";
    const std::string args = "--capacity 160M --block-size 4K --file-section-len " + file + " --keyframe-density " + file;
    configure(false);
    Region region = Build(m_dir.file("soak.img"), "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"" +
                                                      file + "\",\"keyframe_density\":\"" + file + "\",\"seed\":3}");
    region.args = args;
    region.capacity = 160ull << 20;
    ASSERT_TRUE(region.Register(kGroup));
    m_regions.push_back(region);

    if (mostMs != 0) SlowCard(seed, mostMs, longMs);
    recordstatetest::ScriptedSchedules schedules;
    for (int c = 0; c < kChannels; ++c) schedules.Set(ScheduleGuid(c), true);
    SoakCamera camera(seed ^ 0x5EEDu);
    m_camera = &camera;
    m_recordings.push_back(Recording{0, "continuous", NowFileTime(), 0, false});
    std::string reached;
    {
        CCorvaneManager manager;
        camera.SetInput(&manager.GetRWControlManager());
        ASSERT_TRUE(manager.Initial(&camera));
        RecordingObserver observer(&m_journal);
        manager.GetStateNotify().AddObserver(&observer);
        ASSERT_TRUE(manager.SetStorageMode(1));
        // The store as a camera starts it: the area, the channels, the
        // continuous channel's schedule.
        const auto start = [&] {
            ASSERT_TRUE(manager.Start());
            ASSERT_EQ(manager.AddStoragePath(kGroup, region.path), 1);
            for (int c = 0; c < kChannels; ++c) {
                ChannelConfig config;
                for (StreamSetting* setting : {&config.autoNormal, &config.autoEvent, &config.manualNormal,
                                               &config.manualEvent, &config.max})
                    setting->param1 = setting->mainStream = 1;
                config.preRecordSeconds = PreRecord(c);
                ASSERT_TRUE(manager.BindChannelRECGroup(ChannelGuid(c), kGroup));
                ASSERT_TRUE(manager.AddRECChannel(ChannelGuid(c), config));
            }
            ASSERT_TRUE(manager.BindChannelRECSchedule(ChannelGuid(0), ScheduleGuid(0)));
        };
        camera.Next(0, 0, false);
        start();
        camera.Run();

        // Each brief channel's plan: off until `at`, then a recording until
        // its end, then off again.
        enum class How { Event, Unbind, Inactive };
        struct Brief {
            bool on = false;
            How how = How::Event;
            uint64_t at = 0;
            // The schedule went inactive: unbound before the next recording.
            bool bound = false;
        };
        std::vector<Brief> briefs(kChannels);
        // The run is measured in the continuous channel's key frames (see
        // kAreaKeys): on a starved machine it lasts longer, not less far.
        // The store's stop comes once, somewhere in the middle third of
        // what a run takes.
        const auto begin = std::chrono::steady_clock::now();
        const auto msSince = [](std::chrono::steady_clock::time_point t) {
            return Ms(std::chrono::steady_clock::now() - t);
        };
        const uint64_t stopAt = uint64_t(uniform(1 / 3.0, 2 / 3.0) * double(kAreaKeys + kAfterWrapKeys));
        uint64_t stoppedAt = 0, wrappedAt = 0, lastKeys = 0;
        bool stopped = false, wrapped = false, stalled = false;
        auto lastKeyAt = begin;
        // A moment `seconds` from now, or, two times in three, a moment
        // less than a quarter second before the second boundary after it.
        const auto moment = [&](double seconds) {
            uint64_t t = NowFileTime() + uint64_t(seconds * 1e7);
            if (random() % 3) t = (t / 10000000u + 1) * 10000000u - uint64_t(uniform(0, 0.25) * 1e7);
            return t;
        };
        const auto ended = [&](int c, const char* how) {
            for (Recording& r : m_recordings)
                if (r.channel == c && r.ended == 0) r.ended = NowFileTime(), r.how += how;
        };
        for (int c = 1; c < kChannels; ++c) briefs[c].at = moment(uniform(0.3, 3));

        for (;;) {
            const uint64_t keys = camera.ContinuousKeys();
            if (!wrapped && m_journal.Count("OnGroupCover " + GuidText(kGroup) + " 1")) wrapped = true, wrappedAt = keys;
            if ((wrapped && keys >= wrappedAt + kAfterWrapKeys) || keys >= kMostKeys) break;
            if (keys != lastKeys) {
                lastKeys = keys;
                lastKeyAt = std::chrono::steady_clock::now();
            } else if (msSince(lastKeyAt) > kStalledMs) {
                stalled = true;
                break;
            }
            if (!stopped && keys >= stopAt) {
                // The store stops with the brief recordings as they are,
                // and is started again.
                stopped = true;
                stoppedAt = keys;
                for (int k = 0; k < kChannels; ++k) camera.Ending(k);
                manager.Stop();
                for (int k = 0; k < kChannels; ++k) ended(k, ", by the store's stop");
                openings(region, "half way");
                CHeldRepairs::DropPath(region.path);
                for (int k = 1; k < kChannels; ++k) {
                    // An event still counted would start again with the
                    // store.
                    if (briefs[k].on && briefs[k].how == How::Event) {
                        ASSERT_TRUE(manager.StopEventRecord(ChannelGuid(k), 1));
                    }
                    briefs[k] = Brief{};
                    briefs[k].at = moment(uniform(0.3, 3));
                }
                m_recordings.push_back(Recording{0, "continuous after the store's stop", NowFileTime(), 0, false});
                camera.Next(0, static_cast<int>(m_recordings.size()) - 1, false);
                start();
                lastKeyAt = std::chrono::steady_clock::now();
                continue;
            }
            // The next brief channel's moment, or a look at the run's
            // progress 50 ms from now.
            int c = -1;
            uint64_t when = NowFileTime() + 500000u;
            for (int k = 1; k < kChannels; ++k)
                if (briefs[k].at < when) when = briefs[k].at, c = k;
            const uint64_t now = NowFileTime();
            if (when > now) std::this_thread::sleep_for(std::chrono::microseconds((when - now) / 10));
            if (c < 0) continue;
            Brief& b = briefs[c];
            const GUID channel = ChannelGuid(c);
            if (!b.on) {
                if (b.bound) {
                    ASSERT_TRUE(manager.UnbindChannelRECSchedule(channel));
                }
                ended(c, "");
                Recording r;
                r.channel = c;
                r.keyInOpen = random() % 2 == 0;
                b.how = static_cast<How>(random() % 3);
                r.how = b.how == How::Event ? "event" : "schedule";
                m_recordings.push_back(r);
                camera.Next(c, static_cast<int>(m_recordings.size()) - 1, r.keyInOpen, PreRecord(c) != 0);
                m_recordings.back().started = NowFileTime();
                if (b.how == How::Event) {
                    ASSERT_TRUE(manager.StartEventRecord(channel, 1));
                } else {
                    schedules.Set(ScheduleGuid(c), true);
                    ASSERT_TRUE(manager.BindChannelRECSchedule(channel, ScheduleGuid(c)));
                    b.bound = true;
                }
                b.on = true;
                // Half of them shorter than half a second.
                b.at = moment(random() % 2 ? uniform(0.2, 0.5) : uniform(0.2, 3));
            } else {
                camera.Ending(c);
                if (b.how == How::Event) {
                    ASSERT_TRUE(manager.StopEventRecord(channel, 1));
                    ended(c, ", stopped");
                } else if (b.how == How::Unbind) {
                    ASSERT_TRUE(manager.UnbindChannelRECSchedule(channel));
                    b.bound = false;
                    ended(c, ", unbound");
                } else {
                    // Off at the mode's next tick.
                    schedules.Set(ScheduleGuid(c), false);
                    ended(c, ", made inactive");
                }
                b.on = false;
                b.at = moment(uniform(0.3, 3));
            }
        }
        reached = std::to_string(camera.ContinuousKeys()) + " key frames of the continuous channel handed in (" +
                  std::to_string(kAreaKeys) + " fill the area's indexes), the store stopped after " +
                  (stopped ? std::to_string(stoppedAt) : std::string("none")) + ", a file taken again after " +
                  (wrapped ? std::to_string(wrappedAt) : std::string("none")) + ", in " +
                  std::to_string(msSince(begin)) + " ms; the camera: " + camera.Pace();
        EXPECT_FALSE(stalled) << "the continuous channel handed in no key frame for " << kStalledMs << " ms";
        // The store's stop ends what still records.
        for (int c = 0; c < kChannels; ++c) camera.Ending(c);
        manager.Stop();
        camera.Halt();
        manager.GetStateNotify().DelObserver(&observer);
        manager.Quit();
    }
    for (Recording& r : m_recordings)
        if (r.ended == 0) r.ended = NowFileTime(), r.how += ", by the store's stop";
    std::printf("%zu recordings, %zu frames handed in\n", m_recordings.size(), camera.HandedFrames().size());
    std::printf("the run: %s\n", reached.c_str());

    // The area wrapped: a file was taken again.
    int code = -1;
    const std::string uses = cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(region.image) + " " + args + " --brief --get file_table.*.use_count",
        &code);
    uint32_t most = 0;
    for (const std::string& line : testsupport::Lines(uses)) most = std::max<uint32_t>(most, std::stoul("0" + line));
    ASSERT_GE(most, 2u) << "the area did not wrap: " << reached;
    std::printf("files used up to %u times\n", most);

    openings(region, "at the end");

    // The checker: no error, no frame outside every item, no item without
    // frames.
    const std::string list = m_dir.file("images.txt");
    std::ofstream(list) << region.image << "\n";
    const std::string sweepcheck = std::string(VELARO_SOURCE_DIR) + "/tests/store/PathManager/sweepcheck.py";
    const std::string out = testsupport::RunPythonWords(
        sweepcheck, testsupport::Quote(list) + " " + args + " --logged", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, region.image + " ok\n");
    // VELARO_SOAK_KEEP=<directory> keeps the image of a run the checker
    // or the openings fault, named by the seed, to be looked at with the
    // card tools.
    const char* keep = std::getenv("VELARO_SOAK_KEEP");
    if (keep && *keep && (out != region.image + " ok\n" || HasFailure())) {
        const std::string kept = std::string(keep) + "/soak-" + std::to_string(seed) + ".img";
        testsupport::RunCommand("cp --sparse=always " + testsupport::Quote(region.image) + " " + testsupport::Quote(kept), &code);
        std::printf("image kept as %s\n", kept.c_str());
    }
}

// The same on a slow card: data writes wait up to 40 ms, one in twenty
// 200 ms, so that one channel's frames wait seconds longer for the card
// than another's and land in a later file, older than the end of the file
// filled before it (VELARO_SOAK_SLOW=MOST,LONG in ms sets other delays; a
// card much slower than the camera makes the input drop frames, as it
// tells, which this soak does not allow for).
TEST_F(RecordingSoak, OnASlowCardOneChannelsFramesLagBehindAnothers) {
    unsigned most = 40, longest = 200;
    if (const char* slow = std::getenv("VELARO_SOAK_SLOW")) (void)std::sscanf(slow, "%u,%u", &most, &longest);
    run(std::max(most, 1u), longest);
}

}  // namespace
