// A card that goes away for a moment while a camera records, end to end: the
// whole store with its real threads and the real clock, driven only through
// the exported functions as a camera host drives it (the store is linked
// into this test so that the file layer's test hooks can take the card
// away). Four channels record short events (2.4 s on, 0.6 s off, each
// channel a little later than the one before, so they overlap), and
// pictures, face snapshots and vehicle snapshots are handed in beside them.
// From some moment on every write and flush to the card is refused for a
// time (a drop-out: EIO, or the medium gone), then the card takes writes
// again and recording goes on for a few seconds more; then the store stops.
// Rows: drop-outs of half a second and of three seconds with either error
// on a fresh card, and of three seconds (EIO) and ten seconds (the medium
// gone) on a full card whose every new file is the oldest one taken again;
// in the ten-second row a channel's event stops a tenth of a second after
// the card is back, before the writer's next paced try (on a full card of
// ten files: what waited out the drop-out goes to the card too, and five
// would be recorded over from the run's own beginning). A loose contact:
// five drop-outs of 0.3 s (EIO) 2.3 s apart, and six of 0.4 s (the medium
// gone) 0.2 s apart, the card refusing its reads and opens too, on a full
// card (of ten files for the longer run, which would otherwise record
// over its own first file). A contact that chatters: twenty drop-outs of
// 0.3 s 50 ms apart, on a fresh card (EIO) and on a full one (the medium
// gone); sixty of them on a full card (EIO); sixty of 0.1 s 20 ms apart on
// a fresh card (the medium gone, reads and opens refused too). Drop-outs
// at the store's own moments, on a full card: 0.3 s (the medium gone) from
// a full record file's close's table entry (written after its closing
// head and its log items' ends), twice; and 0.3 s (EIO) from the first log
// item written for a file taken over, then again from the first log item
// written 0.7 s after the card was back. Drop-outs at the store's stop (AtTheStoresStop): of 0.3 s and
// of a second, with either error, from the first write to the card once
// the stop began, the card back while the stop waits for it; and one where
// the card stays out until the stop has returned.
//
// After the stop:
// - the card checker finds no error and no frame outside every section a
//   search lists, and no file the store took is left "being written" (its
//   table entry agrees with its head);
// - a host that only reads (the image must not change) and then a recording
//   host list and play every frame of a recording that was handed in
//   outside the drop-out (a frame just after it that decodes from a key
//   frame handed in during it goes with that key frame), less what the
//   input told as lost (frames its memory limit dropped), and every channel
//   has frames on the card from within two seconds after the drop-out's
//   end;
// - the host's observer heard of the refusals, each file at most once a
//   drop-out (tens of notices, not thousands), none of a bad track (no
//   block is marked bad), and, if it heard that the group had no storage,
//   that it has storage again after the drop-out; the store's output says
//   of no place that it was taken for bad or passed over, and of nothing
//   that it was given up;
// - every picture the store accepted, before, during and after the
//   drop-outs, is listed and reads back byte for byte (one the store
//   refuses, its queue full of pictures waiting for the card, is handed in
//   again), and the faces and vehicles handed in after the drop-out are
//   listed (at the stop: all of them).
// A card that stays out past the stop's wait costs what the stop could not
// write: each file it leaves being written, the picture path when a picture
// accepted is not listed, is told to the host, and the stop's log names how
// many pictures it could not list.
// Each row prints what it measured.
#include "store/CorvaneAlone.h"

#include "platform/win/testhooks.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AVPLiveStreamCtrl.h"
#include "store/StoreManager/CorvaneManager.h"
#include "store/StoreManager/CorvaneStateObserver.h"
#include "store/TaskManager/SearchLogTask.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/cardtools.h"
#include "tests/store/support/camera.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace pathtest;
using blockio::Frame;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kChannels = 4;
constexpr int kFrameMs = 40;  // 25 frames a second
// A key frame every other frame: the record files' key-frame indexes (one
// block of 146 entries, see kFileMiB) fill every few seconds, so that the
// store takes new files while the card is out.
constexpr int kGop = 2;
// Record files whose key-frame density is the file's length: one index
// block, a file full after 146 key frames.
constexpr int kFileMiB = 24;
constexpr uint32_t kIdMagic = 0x504F5244u;  // "DROP"
// The events: each channel's on for 2.4 s, off for 0.6 s, channel c's first
// one 0.6 c s after the start.
constexpr int kEventOnMs = 2400, kEventOffMs = 600, kEventStaggerMs = 600;
// The drop-out begins this long after the start; recording goes on this
// long after its end.
constexpr int kBeforeMs = 2500, kAfterMs = 4000;
// How long after the drop-out's end recording must be back on the card.
constexpr int kBackWithinMs = 2000;
// Fewer notices of refused writes than this (tens, not thousands).
constexpr size_t kMostNotices = 100;

// The group faces and vehicles are stored in: the store's default one.
const GUID kGroup{};
GUID ChannelGuid(int c) { return Guid(0xD100u + static_cast<uint32_t>(c)); }
// The channel a full card was filled with.
const GUID kOldChannel = Guid(0xD1FFu);

uint64_t NowFileTime() { return platform::testhooks::NowFileTime(); }

// Milliseconds as seconds, for the report.
std::string Seconds(long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
    return text;
}

// Milliseconds since `start`.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The store's settings: 4 KiB blocks (a write every frame or two), the
// record files' key-frame density, recording host or read-only.
std::string Config(bool readOnly) {
    return std::string("<CorvaneConfig><ReadOnly>") + (readOnly ? "1" : "0") +
           "</ReadOnly><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>" + std::to_string(kFileMiB << 10) +
           "</KeyframeDensity></AVPParamer></CorvaneConfig>";
}

// The coded data of a frame: where its id lies.
size_t CodedOffset(bool key) { return FRAME_HEAD_LEN + sizeof(StreamFrameHead) + (key ? sizeof(StreamFormatInfo) : 0); }

// One frame the camera handed in: when (ms after the run's start), and
// whether the store must keep it (handed in on a stream the store asked a
// key frame of, from a key frame handed in while the channel's event was
// on, until the event's stop was asked for).
struct Handed {
    int channel = 0;
    uint32_t seq = 0;
    long atMs = 0;
    bool key = false;
    bool required = false;
    Frame bytes;
};

// A picture, face or vehicle handed in: when, its time (picture: FILETIME;
// snapshot: µs) and, for a snapshot, its id.
struct Item {
    long atMs = 0;
    uint64_t time = 0;
    uint32_t id = 0;
    Bytes bytes;
};

struct CameraStream : testcamera::Stream {
    bool keyed = false;    // a key frame handed in while live
    bool keyedOn = false;  // and while the event was on
};

// The camera: the host's live-stream control. A stream the store opens is
// fed from the camera's own thread, 25 frames a second, once the store has
// asked for a key frame on it.
class Camera : public testcamera::Camera<CameraStream> {
public:
    explicit Camera(Clock::time_point start) : testcamera::Camera<CameraStream>(testcamera::Channels(kChannels, ChannelGuid)), m_start(start) {}
    ~Camera() override { Halt(); }

    void Run() { testcamera::Camera<CameraStream>::Run(kFrameMs); }
    std::vector<Handed> HandedFrames() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handed;
    }
    // The channel's event is asked to start, or to stop: frames handed in
    // after a stop was asked for need not be kept.
    void SetOn(int channel, bool on) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_on[channel] = on;
        for (auto& item : m_streams)
            if (item.second.channel == channel && !on) item.second.keyedOn = false;
    }

private:
    void KeyAsked(CameraStream* s) override { s->live = true, s->sinceKey = kGop; }

    // Under the lock: one frame of the stream into the store's input.
    void Hand(StreamHandle handle, CameraStream* s) override {
        const bool key = NextIsKey(s, kGop);
        const uint32_t seq = m_seq[s->channel]++;
        const uint32_t length = 1200 + static_cast<uint32_t>(m_random() % 1600) + (key ? 1200 : 0);
        Frame f = recording::LiveFrame(length, key, STREAM_FRAME_VIDEO, uint64_t(seq) * 400000u);
        FrameHead head = blockio::HeadOf(f);
        head.ChannelGUID = ChannelGuid(s->channel);
        head.dwPayloadLen = length - FRAME_HEAD_LEN;
        std::memcpy(f.data(), &head, sizeof head);
        const size_t at = CodedOffset(key);
        for (size_t i = at; i < f.size(); ++i) f[i] = static_cast<uint8_t>(m_random());
        const uint32_t id[3] = {kIdMagic, static_cast<uint32_t>(s->channel), seq};
        std::memcpy(f.data() + at, id, sizeof id);
        if (key) s->keyed = true;
        if (key && m_on[s->channel]) s->keyedOn = true;
        Handed h;
        h.channel = s->channel;
        h.seq = seq;
        h.key = key;
        h.required = s->keyedOn && m_on[s->channel];
        h.atMs = MsSince(m_start);
        CORVANE_LiveStreamInput(static_cast<int>(handle), f.data(), static_cast<uint32_t>(f.size()));
        h.bytes = std::move(f);
        m_handed.push_back(std::move(h));
    }

    const Clock::time_point m_start;
    std::mt19937 m_random{77};
    std::vector<Handed> m_handed;
    bool m_on[kChannels] = {};
    uint32_t m_seq[kChannels] = {};
};

// The host's observer: each notice with the moment it came (ms after the
// run's start).
class Notices : public CCorvaneStateObserver {
public:
    explicit Notices(Clock::time_point start) : m_start(start) {}
    struct Notice {
        std::string kind;
        long atMs;
        RECFileRef file{};
    };
    std::vector<Notice> Taken() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }
    void OnRecordState(const GUID*, RecordStateMask) override {}
    void OnWriteFail(const RECFileRef* file) override { add("OnWriteFail", file); }
    void OnOpenFileFail(const RECFileInfo*) override { add("OnOpenFileFail"); }
    void OnBadTrack(const RECFileRef*) override { add("OnBadTrack"); }
    void OnGroupFull(const GUID*, bool on) override { add(on ? "OnGroupFull(1)" : "OnGroupFull(0)"); }
    void OnGroupCover(const GUID*, bool on) override { add(on ? "OnGroupCover(1)" : "OnGroupCover(0)"); }
    void OnGroupNoStorage(const GUID*, bool on) override { add(on ? "OnGroupNoStorage(1)" : "OnGroupNoStorage(0)"); }
    void OnPathRepairing(const GUID*, bool) override {}
    void OnPictureState(const GUID*, bool on) override { add(on ? "OnPictureState(1)" : "OnPictureState(0)"); }

private:
    void add(const char* kind, const RECFileRef* file = nullptr) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notices.push_back({kind, MsSince(m_start), file ? *file : RECFileRef{}});
    }
    const Clock::time_point m_start;
    std::mutex m_lock;
    std::vector<Notice> m_notices;
};

// Every reply of a task until its end (a task that stalls for 20 s ends).
std::vector<Bytes> Drain(int task) {
    std::vector<Bytes> out;
    if (!task) return out;
    auto last = Clock::now();
    for (;;) {
        void* data = nullptr;
        const int n = CORVANE_GetTaskNext(task, &data);
        if (n < 0) break;
        if (n == 0) {
            if (Clock::now() - last > std::chrono::seconds(20)) {
                ADD_FAILURE() << "a task stalled";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        last = Clock::now();
        out.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    }
    CORVANE_DestroyTask(task);
    return out;
}

// The snapshot keys of data type `type` a host lists: (snap time, id).
std::set<std::pair<uint64_t, uint32_t>> SnapshotKeys(uint32_t type) {
    std::set<std::pair<uint64_t, uint32_t>> keys;
    const char param[] = "<param><maxSnapCount>200000</maxSnapCount></param>";
    bool first = true;
    for (const Bytes& reply : Drain(CORVANE_CreateSearchAdditionalLog(1, 0xFFFFFFF0u, type, param, sizeof param - 1))) {
        for (size_t at = first ? 4 : 0; at + 12 <= reply.size(); at += 12) {
            uint64_t time;
            uint32_t id;
            std::memcpy(&time, reply.data() + at, 8);
            std::memcpy(&id, reply.data() + at + 8, 4);
            keys.insert({time, id});
        }
        first = false;
    }
    return keys;
}

// The pictures a host lists, by time: each one's entry (28 bytes, the
// time at 16).
std::map<uint64_t, Bytes> ListedPictures() {
    std::map<uint64_t, Bytes> listed;
    for (const Bytes& reply : Drain(CORVANE_CreateSearchPictureLog(0, 0xFFFFFFF0u)))
        for (size_t at = 0; at + 28 <= reply.size(); at += 28) {
            uint64_t time;
            std::memcpy(&time, reply.data() + at + 16, 8);
            listed[time] = Bytes(reply.begin() + at, reply.begin() + at + 28);
        }
    return listed;
}

// The card checker over the record area (args: tools, image, report file,
// region options), in its strict mode and with the frames a search does
// not list: its exit code, its problems, and the frames it finds on the
// card per channel.
const char* const kCardCheck = R"PY(
import json, subprocess, sys
tools, image, out = sys.argv[1:4]
run = subprocess.run([sys.executable, tools + "/cardcheck.py", "region", image, *sys.argv[4].split(),
                      "--strict", "--searched", "--out", out], capture_output=True, text=True)
report = json.load(open(out))
problems = sorted({p["severity"] + " " + p["code"] for p in report["problems"]})
frames = ", ".join(f"{g[1:9]} {len(c['frames'])}" for g, c in sorted(report["channels"].items()))
writing = [e["index"] for e in report["file_table"] if e["status"] == 1]
print(f"exit {run.returncode}, problems {problems}, frames on the card per channel: {frames}, "
      f"files being written {writing}")
print("being written (index/stream type):", *(f"{e['index']}/{e['stream_type']}" for e in report["file_table"]
                                               if e["status"] == 1))
for p in report["problems"]:
    if p["code"] == "frames-not-in-section": print(f"  {p['where']}: {p['detail']}")
)PY";

// A line of the store's output that says a refusal was taken for a place's
// own (a block, a slot, a sector, a file marked bad or passed over) or that
// something was given up (a close, a table entry, a picture, a frame's
// entries).
bool TakesAPlaceForItsOwn(const char* text) {
    std::string line(text);
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* says : {"given up", "bad track", "bad blocks in a row", "by its sector", "by its own sector",
                             "its sector is skipped", "(its own sectors)", "refused as its own"})
        if (line.find(says) != std::string::npos) return true;
    return false;
}

// Where a row's drop-outs begin: at moments of the run's clock, or at the
// store's own writes (see the top of the file).
// TheStop: from the first write once the store's stop began, the card back
// after dropOutMs, or (kPastTheStop) only once the stop has returned.
// PowerCut: no drop-out; the run ends with the card gone for good (the
// power lost), and the store stops without it.
enum class At { Moments, CloseEntries, TakeOvers, TheStop, PowerCut };
constexpr int kPastTheStop = -1;

struct Row {
    const char* name;
    int dropOutMs;
    DWORD error;
    bool fullCard;
    // Drop-outs in a row (a loose contact), each of dropOutMs, `gapMs` apart;
    // `readsToo`: the card refuses opens and reads as well.
    int count = 1;
    int gapMs = 0;
    bool readsToo = false;
    // The full card's record area: five files, or more for a run so long
    // that it would record over its own first file in five; and the
    // seconds of the older recording that fill them all.
    int fullMiB = 160;
    int fullSeconds = 28;
    At at = At::Moments;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

class DropOutEndToEnd : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        platform::testhooks::SetClock(nullptr);
        storeconfig::Reset();
    }
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetOutputTrace(nullptr);
        m_region.Unregister();
        storeconfig::Reset();
    }

    // The card: a record area at the image's start (on a full card every
    // file holds an older recording, a day old), a blank picture area after
    // it.
    void makeCard(bool full, int fullMiB, int fullSeconds) {
        const std::string capacity = full ? std::to_string(fullMiB) + "M" : "1G";
        const std::string file = std::to_string(kFileMiB) + "M";
        std::string plan = "{\"capacity\":\"" + capacity + "\",\"block_size\":\"4K\",\"file_section_len\":\"" + file +
                           "\",\"keyframe_density\":\"" + file + "\",\"seed\":5";
        if (full) {
            // 146 key frames fill a file: 28 s of one a frame take all five
            // of 160 MiB.
            const uint32_t dayAgo = static_cast<uint32_t>(platform::testhooks::NowUnixSeconds()) - 86400;
            plan += ",\"recordings\":[{\"start\":" + std::to_string(dayAgo) +
                    ",\"seconds\":" + std::to_string(fullSeconds) + ",\"fps\":25,\"gop\":1,\"size\":300,\"channels\":[\"" + GuidText(kOldChannel) +
                    "\"]}]";
        }
        plan += "}";
        m_region = Build(m_dir.file("card.img"), plan);
        m_region.capacity = uint64_t(full ? fullMiB : 1024) << 20;
        m_region.args = "--capacity " + capacity + " --block-size 4K --file-section-len " + file +
                        " --keyframe-density " + file;
        m_pictureOffset = static_cast<int64_t>(m_region.capacity);
        std::filesystem::resize_file(m_region.image, m_region.capacity + uint64_t(m_pictureCapacity));
        if (full) {
            const std::string uses = cardtools::Run(
                "cardcheck.py", "region " + testsupport::Quote(m_region.image) + " " + m_region.args +
                                    " --brief --get file_table.*.status");
            for (const std::string& line : testsupport::Lines(uses))
                ASSERT_TRUE(line.empty() || line != "0") << "a file of the full card is free:\n" << uses;
        }
    }

    // A store started through the exports with the record and picture
    // areas added (their GUIDs in m_region.path and m_picturePath).
    void startStore(bool readOnly, CAVPLiveStreamCtrl* camera) {
        testing::internal::CaptureStdout();
        const std::string config = Config(readOnly);
        ASSERT_TRUE(CORVANE_Initial(camera, config.data(), static_cast<uint32_t>(config.size())));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(CORVANE_SetStorageMode(1));
        ASSERT_TRUE(CORVANE_Start());
        const int64_t offset = 0, capacity = static_cast<int64_t>(m_region.capacity);
        const GUID path = CORVANE_AddRECPath(&kGroup, m_region.image.c_str(), &offset, &capacity, 512);
        ASSERT_TRUE(path == m_region.path) << "the record area was not taken as it is";
        m_picturePath =
            CORVANE_AddPicturePath(&kGroup, m_region.image.c_str(), &m_pictureOffset, &m_pictureCapacity, 512);
        ASSERT_FALSE(m_picturePath == GUID{});
    }
    void stopStore() {
        CORVANE_Stop();
        CORVANE_Quit();
        EXPECT_TRUE(CORVANE_DelRECPath(&m_region.path));
        EXPECT_TRUE(CORVANE_DelRECPath(&m_picturePath));
    }

    // The recording session (see the top of the file).
    void record(const Row& row);
    // A row whose drop-outs the store's writes begin: the hook that begins
    // each (the writing thread's), the run's loop ends it.
    void armDropOuts(const Row& row);
    // A drop-out at the store's stop: it begins at the first write to the
    // card once armed, and `m_ender` ends it after the row's time, or once
    // the stop has returned (m_stopReturned).
    void armTheStop(const Row& row);
    struct Triggered {
        std::mutex lock;
        long beganMs = -1;  // the drop-out going on, -1: none
        long endedMs = -1;  // the last one's end
        int begun = 0;
        // CloseEntries: the files whose heads were written, and whether the
        // last head written was a file's second or later (a flush or a
        // close; the first is its layout); TakeOvers: a file declared, and
        // data written since.
        std::set<uint64_t> heads;
        bool closing = false, declared = false, data = false;
    };
    std::shared_ptr<Triggered> m_triggered = std::make_shared<Triggered>();
    // What an opening lists and plays: per channel the sequence numbers of
    // the frames that play from the listed sections; `name` says which.
    std::map<int, std::set<uint32_t>> play(CPathManager& pm, const std::string& name);
    void checkFrames(const std::map<int, std::set<uint32_t>>& played, const std::string& name);
    // The pictures and snapshots a read-only host lists.
    void checkItems();

    testsupport::TempDir m_dir{"velaro", testsupport::TempDir::ForImages{}};
    Region m_region;
    int64_t m_pictureOffset = 0, m_pictureCapacity = 64ll << 20;
    GUID m_picturePath{};
    Clock::time_point m_start;
    // The first drop-out's beginning and the last one's end; each one's.
    long m_dropBeganMs = 0, m_dropEndedMs = 0;
    std::vector<std::pair<long, long>> m_drops;
    std::vector<Handed> m_handed;
    std::vector<Item> m_pictures, m_faces, m_vehicles;
    std::vector<Notices::Notice> m_notices;
    std::atomic<uint64_t> m_lostTold{0};
    // At the store's stop: when it began, and the store's output since.
    At m_at = At::Moments;
    long m_stopBeganMs = -1;
    std::thread m_ender;
    std::atomic<bool> m_stopReturned{false};
    std::mutex m_outputLock;
    std::vector<std::string> m_stopOutput;
    // The store's lines that took a place for bad or gave something up.
    std::vector<std::string> m_judged;
};

void DropOutEndToEnd::armDropOuts(const Row& row) {
    DiskHead head{};
    {
        std::ifstream image(m_region.image, std::ios::binary);
        ASSERT_TRUE(image.read(reinterpret_cast<char*>(&head), sizeof head));
    }
    const uint64_t table = head.Areas[AREA_FILE_INFO].ullOffset, first = head.ullFirstFileOffset,
                   fileLen = head.ullFileLen, filesEnd = first + uint64_t(head.dwFileNum) * fileLen;
    const LogPlaces places = LogPlacesOf(m_region.image, m_region.args);
    const std::string image = m_region.image;
    const std::shared_ptr<Triggered> state = m_triggered;
    const Clock::time_point start = m_start;
    platform::testhooks::InjectWriteFaultWhere(
        [=](const std::string& path, uint64_t offset, uint64_t) {
            if (path != image || offset >= filesEnd) return false;
            std::lock_guard<std::mutex> guard(state->lock);
            const long now = MsSince(start);
            const bool inTable = offset >= table && offset < table + (2u << 20);
            bool begins = false;
            if (row.at == At::CloseEntries) {
                // A table entry after a flush's or a close's head and no
                // layout since is a close's (a flush writes none).
                if (offset >= first && (offset - first) % fileLen == 0) state->closing = !state->heads.insert(offset).second;
                begins = inTable && state->closing;
            } else if (state->begun > 0) {
                begins = places.IsItem(offset) && state->endedMs >= 0 && now >= state->endedMs + 700;
            } else if (inTable) {
                state->declared = true;
                state->data = false;
            } else {
                state->data = state->data || (state->declared && offset >= first);
                begins = state->data && places.IsItem(offset);
            }
            if (!begins || state->beganMs >= 0 || state->begun >= row.count || now < kBeforeMs) return false;
            state->beganMs = now;
            ++state->begun;
            platform::testhooks::BeginDropOut(row.error, image, row.readsToo);
            return true;
        },
        row.error);
}

void DropOutEndToEnd::armTheStop(const Row& row) {
    const std::string image = m_region.image;
    const std::shared_ptr<Triggered> state = m_triggered;
    const Clock::time_point start = m_start;
    platform::testhooks::InjectWriteFaultWhere(
        [=](const std::string& path, uint64_t, uint64_t) {
            std::lock_guard<std::mutex> guard(state->lock);
            if (path != image || state->begun > 0) return false;
            state->beganMs = MsSince(start);
            ++state->begun;
            platform::testhooks::BeginDropOut(row.error, image);
            return true;
        },
        row.error);
    m_ender = std::thread([this, row, state] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const bool returned = m_stopReturned.load();
            std::lock_guard<std::mutex> guard(state->lock);
            const bool over = state->beganMs >= 0 && row.dropOutMs != kPastTheStop &&
                              MsSince(m_start) >= state->beganMs + row.dropOutMs;
            if (over || (returned && state->beganMs >= 0)) {
                platform::testhooks::EndDropOut();
                m_drops.emplace_back(state->beganMs, MsSince(m_start));
                state->beganMs = -1;
            }
            if (returned) return;
        }
    });
}

void DropOutEndToEnd::record(const Row& row) {
    // The input's "Lost Frame" lines: how many frames its memory limit
    // dropped.
    platform::testhooks::SetOutputTrace([this](const char* text) {
        const char* dropped = std::strstr(text, "Lost Frame");
        if (dropped && (dropped = std::strstr(dropped, "Dropped = ")))
            m_lostTold += std::strtoull(dropped + 10, nullptr, 10);
        std::lock_guard<std::mutex> guard(m_outputLock);
        if (m_stopBeganMs >= 0) m_stopOutput.emplace_back(text);
        if (TakesAPlaceForItsOwn(text)) m_judged.emplace_back(text);
    });
    m_at = row.at;
    // Without a drop-out, what comes after its moment is checked as after
    // one.
    m_dropBeganMs = m_dropEndedMs = kBeforeMs;
    m_start = Clock::now();
    Camera camera(m_start);
    Notices notices(m_start);
    // A run cut short stops the store before the camera and the observer
    // it calls go.
    struct StopOnReturn {
        ~StopOnReturn() {
            if (!armed) return;
            CORVANE_Stop();
            CORVANE_Quit();
        }
        bool armed = true;
    } stopOnReturn;
    ASSERT_NO_FATAL_FAILURE(startStore(false, &camera));
    ASSERT_TRUE(CORVANE_AddCorvaneStateObserver(&notices));
    for (int c = 0; c < kChannels; ++c) {
        const GUID ch = ChannelGuid(c);
        ASSERT_TRUE(CORVANE_AddRECChannel(&ch) && CORVANE_BindChannelRECGroup(&ch, &kGroup));
        ASSERT_TRUE(CORVANE_SetChannelManualEvnetStream(&ch, 1, 0, 0, 0, 1));
        ASSERT_TRUE(CORVANE_SetChannelAutoEventStream(&ch, 1, 0, 0, 0, 1));
    }
    camera.Run();
    if (row.at == At::CloseEntries || row.at == At::TakeOvers) {
        ASSERT_NO_FATAL_FAILURE(armDropOuts(row));
    }

    std::mt19937 random(row.dropOutMs + 31 * row.fullCard + 7 * row.count);
    const long span =
        row.at == At::TheStop ? 0 : long(row.count) * row.dropOutMs + long(row.count - 1) * row.gapMs;
    const long endMs = kBeforeMs + span + kAfterMs;
    bool on[kChannels] = {};
    bool dropping = false;
    int dropped = 0;
    long nextPicture = 0, nextFace = 0, nextVehicle = 0;
    uint32_t faceId = 0, vehicleId = 0;
    Item pendingPicture;
    Bytes pendingFace, pendingVehicle;
    uint64_t pendingFaceTime = 0, pendingVehicleTime = 0;
    const GUID picturesChannel = ChannelGuid(0);
    for (long now = MsSince(m_start); now < endMs; now = MsSince(m_start)) {
        // The drop-out: one the store's writes began ends here.
        if (row.at != At::Moments) {
            std::lock_guard<std::mutex> guard(m_triggered->lock);
            if (m_triggered->beganMs >= 0 && now >= m_triggered->beganMs + row.dropOutMs) {
                platform::testhooks::EndDropOut();
                m_triggered->endedMs = MsSince(m_start);
                m_drops.emplace_back(m_triggered->beganMs, m_triggered->endedMs);
                m_triggered->beganMs = -1;
            }
        }
        const long nextBegins = kBeforeMs + long(dropped) * (row.dropOutMs + row.gapMs);
        if (row.at == At::Moments && row.dropOutMs > 0 && dropped < row.count && !dropping && now >= nextBegins) {
            m_drops.emplace_back(MsSince(m_start), 0);
            platform::testhooks::BeginDropOut(row.error, m_region.image, row.readsToo);
            dropping = true;
        } else if (dropping && now >= m_drops.back().first + row.dropOutMs) {
            // As long as the row says from when it began: a loop held up
            // by a slow call (a stop, on a busy machine) begins it late.
            platform::testhooks::EndDropOut();
            m_drops.back().second = MsSince(m_start);
            dropping = false;
            ++dropped;
        }
        // The events.
        for (int c = 0; c < kChannels; ++c) {
            const long phase = now - c * kEventStaggerMs;
            const bool want = phase >= 0 && phase % (kEventOnMs + kEventOffMs) < kEventOnMs;
            if (want == on[c]) continue;
            const GUID ch = ChannelGuid(c);
            camera.SetOn(c, want);
            if (want) {
                EXPECT_TRUE(CORVANE_StartEventRecord(&ch, 1));
            } else {
                EXPECT_TRUE(CORVANE_StopEventRecord(&ch, 1));
            }
            on[c] = want;
        }
        // A picture every 250 ms; one the store refuses (its queue full of
        // pictures waiting for the card) is handed in again.
        if (pendingPicture.bytes.empty() && now >= nextPicture) {
            nextPicture += 250;
            pendingPicture.time = NowFileTime() + m_pictures.size();  // one time each
            pendingPicture.bytes.resize(3000 + random() % 40000);
            for (uint8_t& b : pendingPicture.bytes) b = static_cast<uint8_t>(random());
        }
        if (!pendingPicture.bytes.empty()) {
            Item& p = pendingPicture;
            CMemBlock* block = MemBlockCreate(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
            const bool taken = CORVANE_PictureInput(&picturesChannel, &p.time, 1, 0, &block, 0);
            MemBlockRelease(block);
            if (taken) {
                p.atMs = MsSince(m_start);
                m_pictures.push_back(std::move(p));
                p = Item{};
            }
        }
        // A face every 100 ms, a vehicle every 300 ms; one the store
        // refuses (all its blocks wait for the card) is handed in again.
        const auto snapshot = [&](uint32_t type, long* next, long every, uint32_t* id, Bytes* pending,
                                  uint64_t* pendingTime, std::vector<Item>* into) {
            if (pending->empty() && now >= *next) {
                *next += every;
                *pendingTime = NowFileTime() / 10 - 11644473600000000ull;
                *pending = testcamera::SnapshotFrame(type, *pendingTime, ++*id, 2000 + random() % 6000, &random);
            }
            if (pending->empty()) return;
            CMemBlock* block = MemBlockCreate(pending->data(), static_cast<uint32_t>(pending->size()));
            const int taken = CORVANE_AdditionalStreamInput(type, block, static_cast<uint32_t>(pending->size()));
            MemBlockRelease(block);
            if (taken != 1) return;
            into->push_back(Item{MsSince(m_start), *pendingTime, *id, {}});
            pending->clear();
        };
        snapshot(1, &nextFace, 100, &faceId, &pendingFace, &pendingFaceTime, &m_faces);
        snapshot(2, &nextVehicle, 300, &vehicleId, &pendingVehicle, &pendingVehicleTime, &m_vehicles);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A drop-out the store's writes began that is still on ends, and no
    // other begins.
    {
        std::lock_guard<std::mutex> guard(m_triggered->lock);
        if (m_triggered->beganMs >= 0) m_drops.emplace_back(m_triggered->beganMs, MsSince(m_start));
        m_triggered->beganMs = -1;
        platform::testhooks::ClearFileFaults();
    }
    if (row.at == At::PowerCut) platform::testhooks::BeginDropOut(ERROR_DEV_NOT_EXIST, m_region.image, true);
    // The store's stop ends the events.
    for (int c = 0; c < kChannels; ++c) camera.SetOn(c, false);
    if (row.at == At::TheStop) {
        {
            std::lock_guard<std::mutex> guard(m_outputLock);
            m_stopBeganMs = MsSince(m_start);
        }
        armTheStop(row);
    }
    CORVANE_Stop();
    if (m_ender.joinable()) {
        m_stopReturned = true;
        m_ender.join();
        platform::testhooks::ClearFileFaults();
    }
    camera.Halt();
    CORVANE_DelCorvaneStateObserver(&notices);
    CORVANE_Quit();
    stopOnReturn.armed = false;
    EXPECT_TRUE(CORVANE_DelRECPath(&m_region.path));
    EXPECT_TRUE(CORVANE_DelRECPath(&m_picturePath));
    if (row.at == At::PowerCut) platform::testhooks::ClearFileFaults();
    platform::testhooks::SetOutputTrace(nullptr);
    if (!m_drops.empty()) {
        m_dropBeganMs = m_drops.front().first;
        m_dropEndedMs = m_drops.back().second;
    }
    m_handed = camera.HandedFrames();
    m_notices = notices.Taken();
}

std::map<int, std::set<uint32_t>> DropOutEndToEnd::play(CPathManager& pm, const std::string& name) {
    SCOPED_TRACE(name);
    std::map<int, std::set<uint32_t>> played;
    const uint32_t now = static_cast<uint32_t>(platform::testhooks::NowUnixSeconds());
    for (int c = 0; c < kChannels; ++c) {
        const GUID channel = ChannelGuid(c);
        CSearchLogTask search(&pm, nullptr, &channel, 0, now + 1, 0);
        if (!search.Open()) continue;
        for (const RecordLogSection& s : search.GetSections()) {
            const uint32_t end = s.dwEndTime ? s.dwEndTime : now;
            for (const Frame& f : PlayItem(pm, channel, s.dwStartTime, end)) {
                const FrameHead head = blockio::HeadOf(f);
                const uint32_t t = FrameSeconds(head.ullFrameTime);
                if (t < s.dwStartTime || t > end) continue;
                if (f.size() > FRAME_HEAD_LEN && f[FRAME_HEAD_LEN] == STREAM_FRAME_DECODE_ONLY) continue;
                const bool key = head.byKeyFrame != 0;
                uint32_t id[3] = {};
                if (f.size() >= CodedOffset(key) + sizeof id) std::memcpy(id, f.data() + CodedOffset(key), sizeof id);
                if (id[0] != kIdMagic || id[1] != static_cast<uint32_t>(c) || !(head.ChannelGUID == channel)) {
                    ADD_FAILURE() << "channel " << c << " plays a frame it was not handed";
                    continue;
                }
                // Byte for byte but for the times the store sets.
                const auto it = std::find_if(m_handed.begin(), m_handed.end(),
                                             [&](const Handed& h) { return h.channel == c && h.seq == id[2]; });
                if (it == m_handed.end()) {
                    ADD_FAILURE() << "channel " << c << " frame " << id[2] << " was never handed in";
                    continue;
                }
                Frame got = f, want = it->bytes;
                if (got.size() == want.size())
                    for (Frame* x : {&got, &want}) {
                        std::memset(x->data() + offsetof(FrameHead, ullFrameTime), 0, 8);
                        std::memset(x->data() + FRAME_HEAD_LEN + offsetof(StreamFrameHead, ullStreamTime8), 0, 16);
                    }
                EXPECT_TRUE(got == want) << "channel " << c << " frame " << id[2] << " differs";
                played[c].insert(id[2]);
            }
        }
    }
    return played;
}

void DropOutEndToEnd::checkFrames(const std::map<int, std::set<uint32_t>>& played, const std::string& name) {
    SCOPED_TRACE(name);
    size_t missing = 0;
    std::ostringstream report, runs;
    for (int c = 0; c < kChannels; ++c) {
        const std::set<uint32_t> none;
        const std::set<uint32_t>& plays = played.count(c) ? played.at(c) : none;
        // What each drop-out may cost: the frames handed in while it
        // lasted, and those after it that decode from a key frame handed
        // in then (until the channel's next key frame).
        std::vector<std::pair<long, long>> excused;
        for (const auto& drop : m_drops) {
            long until = drop.second;
            for (const Handed& h : m_handed)
                if (h.channel == c && h.key && h.atMs >= drop.second) {
                    until = h.atMs - 1;
                    break;
                }
            excused.emplace_back(drop.first, until);
        }
        const auto inADropOut = [&](long atMs) {
            return std::any_of(excused.begin(), excused.end(),
                               [atMs](const std::pair<long, long>& e) { return atMs >= e.first && atMs <= e.second; });
        };
        size_t handed = 0, required = 0, inDropOuts = 0, missed = 0;
        long firstBackMs = -1, firstHandedMs = -1;
        bool gap = false;
        for (const Handed& h : m_handed) {
            if (h.channel != c) continue;
            ++handed;
            const bool on = plays.count(h.seq) != 0;
            if (h.atMs >= m_dropEndedMs && firstHandedMs < 0) firstHandedMs = h.atMs - m_dropEndedMs;
            if (on && h.atMs >= m_dropEndedMs && firstBackMs < 0) firstBackMs = h.atMs - m_dropEndedMs;
            if (!h.required) continue;
            ++required;
            if (inADropOut(h.atMs)) {
                ++inDropOuts;
                continue;
            }
            if (on) {
                gap = false;
                continue;
            }
            ++missed;
            if (!gap) runs << "\n  channel " << c << " from frame " << h.seq << " (handed in at " << h.atMs << " ms)";
            gap = true;
        }
        missing += missed;
        report << "\n  channel " << c << ": " << handed << " handed in, " << required << " to keep (" << inDropOuts
               << " of them in the drop-outs), " << plays.size() << " listed and play, " << missed
               << " to keep outside the drop-out do not play; first frame on the card handed in "
               << (firstBackMs < 0 ? std::string("none") : Seconds(firstBackMs))
               << " after the drop-out's end (the first one handed in after it: " << Seconds(firstHandedMs) << ")";
        // A drop-out at the stop has no recording after it.
        if (m_at == At::TheStop) continue;
        EXPECT_GE(firstBackMs, 0) << "channel " << c << " has no frame on the card from after the drop-out";
        EXPECT_LE(firstBackMs, kBackWithinMs) << "channel " << c << " came back late";
    }
    std::printf("%s:%s\n", name.c_str(), report.str().c_str());
    EXPECT_LE(missing, m_lostTold.load()) << missing << " frames handed in outside the drop-out do not play, "
                                          << m_lostTold.load() << " told as lost:" << runs.str();
}

void DropOutEndToEnd::checkItems() {
    ASSERT_NO_FATAL_FAILURE(startStore(true, nullptr));
    // Pictures: each one the store accepted listed and read back.
    const std::map<uint64_t, Bytes> listed = ListedPictures();
    size_t after = 0, pictures = 0;
    for (const Item& p : m_pictures) {
        after += p.atMs >= m_dropEndedMs;
        const auto it = listed.find(p.time);
        if (it == listed.end()) continue;
        const GUID channel = ChannelGuid(0);
        const std::vector<Bytes> got = Drain(CORVANE_CreateGetPicture(&channel, it->second.data() + 16));
        EXPECT_TRUE(got.size() == 1 && got[0] == p.bytes)
            << "a picture handed in at " << p.atMs << " ms reads back otherwise";
        ++pictures;
    }
    std::printf("pictures: %zu accepted (%zu after the drop-out), %zu listed\n", m_pictures.size(), after,
                pictures);
    EXPECT_EQ(pictures, m_pictures.size()) << "pictures accepted are not listed";
    // Faces and vehicles: each one handed in after the drop-out listed (at
    // the stop: every one).
    const long from = m_at == At::TheStop ? 0 : m_dropEndedMs;
    for (uint32_t type = 1; type <= 2; ++type) {
        const std::vector<Item>& handed = type == 1 ? m_faces : m_vehicles;
        const std::set<std::pair<uint64_t, uint32_t>> keys = SnapshotKeys(type);
        size_t afterHanded = 0, afterListed = 0;
        for (const Item& s : handed) {
            if (s.atMs < from) continue;
            ++afterHanded;
            afterListed += keys.count({s.time, s.id});
        }
        const char* kind = type == 1 ? "faces" : "vehicles";
        std::printf("%s: %zu handed in, %zu listed; after the drop-out %zu handed in, %zu listed\n", kind,
                    handed.size(), keys.size(), afterHanded, afterListed);
        EXPECT_EQ(afterListed, afterHanded) << kind << " handed in after the drop-out are not listed";
    }
    stopStore();
}

TEST_P(DropOutEndToEnd, RecordingGoesOnAfterTheCardComesBack) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeCard(row.fullCard, row.fullMiB, row.fullSeconds));
    ASSERT_NO_FATAL_FAILURE(record(row));
    std::printf("%s: drop-out from %ld to %ld ms, the run %ld ms\n", row.name, m_dropBeganMs, m_dropEndedMs,
                MsSince(m_start));

    // What the host heard.
    std::map<std::string, size_t> byKind;
    size_t refusals = 0;
    long noStorageAt = -1, storageAgainAt = -1, firstRefusalAt = -1, lastRefusalAt = -1;
    for (const Notices::Notice& n : m_notices) {
        ++byKind[n.kind];
        if (n.kind == "OnWriteFail" || n.kind == "OnOpenFileFail" || n.kind == "OnBadTrack") {
            ++refusals;
            if (firstRefusalAt < 0) firstRefusalAt = n.atMs;
            lastRefusalAt = n.atMs;
        }
        if (n.kind == "OnGroupNoStorage(1)") noStorageAt = n.atMs, storageAgainAt = -1;
        if (n.kind == "OnGroupNoStorage(0)") storageAgainAt = n.atMs;
    }
    std::ostringstream heard;
    for (const auto& k : byKind) heard << " " << k.first << " " << k.second;
    std::printf("%s: notices:%s (refusals told from %ld to %ld ms, no storage told at %ld ms, storage again at %ld "
                "ms); frames told as lost by the input: %llu\n",
                row.name, heard.str().c_str(), firstRefusalAt, lastRefusalAt, noStorageAt, storageAgainAt,
                static_cast<unsigned long long>(m_lostTold.load()));
    if (row.dropOutMs > 0) {
        EXPECT_GT(refusals, 0u) << "the host heard nothing of the refused writes";
        EXPECT_EQ(m_drops.size(), size_t(row.count)) << "drop-outs that began";
    }
    // Each file a write of which was refused is told of once a drop-out
    // at the most (a contact that chatters may count as one long
    // drop-out): the notices may grow with the drop-outs and the files,
    // no faster.
    std::map<std::pair<std::string, uint32_t>, size_t> toldPerFile;
    for (const Notices::Notice& n : m_notices)
        if (n.kind == "OnWriteFail") ++toldPerFile[{GuidText(n.file.PathGUID), n.file.dwIndex}];
    const size_t drops = std::max<size_t>(m_drops.size(), 1);
    size_t mostForAFile = 0;
    for (const auto& told : toldPerFile) {
        mostForAFile = std::max(mostForAFile, told.second);
        EXPECT_LE(told.second, drops) << "file " << told.first.first << "/" << told.first.second << " told of "
                                      << told.second << " times over " << drops << " drop-outs";
    }
    std::printf("%s: %zu files told of, at the most %zu times one\n", row.name, toldPerFile.size(), mostForAFile);
    EXPECT_LT(refusals, std::max(kMostNotices, drops * toldPerFile.size() + 1)) << "notices:" << heard.str();
    // A card that went away has no bad sector: no block is marked bad, and
    // nothing is taken for a place's own or given up.
    EXPECT_EQ(byKind["OnBadTrack"], 0u) << "notices:" << heard.str();
    std::ostringstream judged;
    for (const std::string& line : m_judged) judged << "\n  " << line;
    std::printf("%s: %zu lines of the store took a place for bad or gave up%s\n", row.name, m_judged.size(),
                judged.str().c_str());
    EXPECT_TRUE(m_judged.empty()) << "the store took a place for bad or gave up:" << judged.str();
    if (noStorageAt >= 0) {
        EXPECT_GE(storageAgainAt, m_dropEndedMs) << "told at " << noStorageAt
                                                 << " ms that the group has no storage, never that it has again";
    }

    // The card checker: no error, no frame outside every listed section.
    const std::string checked =
        testsupport::PythonOutput(kCardCheck, {VELARO_TEST_TOOLS, m_region.image, m_dir.file("check.json"),
                                               m_region.args});
    std::printf("%s: card checker: %s", row.name, checked.c_str());
    EXPECT_NE(checked.find("exit 0,"), std::string::npos) << checked;
    EXPECT_EQ(checked.find("frames-not-in-section"), std::string::npos) << checked;
    // Every file the store closed says so in its table entry, as in its
    // head.
    EXPECT_NE(checked.find("files being written []"), std::string::npos) << checked;
    EXPECT_EQ(checked.find("file-info-differs"), std::string::npos) << checked;

    // A host that only reads changes nothing and plays every frame kept; so
    // does a recording host after it.
    CHeldRepairs::DropPath(m_region.path);
    storeconfig::Apply(Config(true));
    ASSERT_TRUE(m_region.Register(kGroup));
    const uint64_t before = testsupport::ImageFingerprint(m_region.image);
    std::vector<std::string> readOnlyListing;
    {
        CPathManager pm(nullptr, nullptr);
        ASSERT_EQ(pm.AddStoragePath(kGroup, m_region.path), 1u);
        readOnlyListing = Listing(pm);
        checkFrames(play(pm, "read-only opening"), std::string(row.name) + ", read-only opening");
    }
    m_region.Unregister();
    ASSERT_NO_FATAL_FAILURE(checkItems());
    EXPECT_EQ(testsupport::ImageFingerprint(m_region.image), before) << "the read-only openings wrote";
    CHeldRepairs::DropPath(m_region.path);
    storeconfig::Apply(Config(false));
    ASSERT_TRUE(m_region.Register(kGroup));
    CPathManager pm(nullptr, nullptr);
    ASSERT_EQ(pm.AddStoragePath(kGroup, m_region.path), 1u);
    EXPECT_EQ(Listing(pm), readOnlyListing) << "the recording host lists otherwise";
    checkFrames(play(pm, "recording opening"), std::string(row.name) + ", recording opening");

    // VELARO_DROPOUT_KEEP=<directory> keeps the image of a row that failed,
    // to be looked at with the card tools.
    const char* keep = std::getenv("VELARO_DROPOUT_KEEP");
    if (keep && *keep && HasFailure()) {
        const std::string kept = std::string(keep) + "/dropout-" + row.name + ".img";
        testsupport::RunCommand("cp --sparse=always " + testsupport::Quote(m_region.image) + " " +
                                testsupport::Quote(kept));
        std::printf("image kept as %s (%s)\n", kept.c_str(), m_region.args.c_str());
    }
}

// A card that stays out until the store's stop has returned: the stop ends
// without it, and what it could not write is told, file by file, and
// logged.
class CardOutPastTheStop : public DropOutEndToEnd {};

TEST_F(CardOutPastTheStop, WhatTheStopCouldNotWriteIsTold) {
    const Row row{"OutPastTheStop", kPastTheStop, ERROR_NOT_READY, false, 1, 0, false, 160, 28, At::TheStop};
    ASSERT_NO_FATAL_FAILURE(makeCard(row.fullCard, row.fullMiB, row.fullSeconds));
    ASSERT_NO_FATAL_FAILURE(record(row));
    ASSERT_EQ(m_drops.size(), 1u) << "the stop wrote nothing";
    // What the host heard since the stop began, by file.
    std::set<std::pair<std::string, uint32_t>> told;
    for (const Notices::Notice& n : m_notices)
        if (n.kind == "OnWriteFail" && n.atMs >= m_stopBeganMs)
            told.insert({GuidText(n.file.PathGUID), n.file.dwIndex});
    std::ostringstream heard;
    for (const auto& t : told) heard << " " << t.first << "/" << t.second;
    std::printf("told since the stop began:%s\n", heard.str().c_str());
    // Each file the stop left being written.
    const std::string checked =
        testsupport::PythonOutput(kCardCheck, {VELARO_TEST_TOOLS, m_region.image, m_dir.file("check.json"),
                                               m_region.args});
    std::printf("card checker: %s", checked.c_str());
    const std::string writingLine = "being written (index/stream type):";
    const size_t at = checked.find(writingLine);
    ASSERT_NE(at, std::string::npos) << checked;
    std::istringstream writing(checked.substr(at + writingLine.size()));
    size_t left = 0;
    for (std::string file; writing >> file;) {
        ++left;
        const uint32_t index = static_cast<uint32_t>(std::stoul(file));
        EXPECT_EQ(told.count({GuidText(m_region.path), index}), 1u)
            << "file " << file << " left being written untold";
    }
    EXPECT_GT(left, 0u) << "the stop wrote its closes without the card";
    // The pictures the stop could not list: the picture path is told, and
    // the stop's log counts them. (The opening below registers the path
    // anew.)
    const std::string picturePath = GuidText(m_picturePath);
    ASSERT_NO_FATAL_FAILURE(startStore(true, nullptr));
    const size_t listed = ListedPictures().size();
    stopStore();
    ASSERT_LT(listed, m_pictures.size()) << "the stop listed its pictures without the card";
    EXPECT_EQ(told.count({picturePath, 0u}), 1u) << "the picture path is not told";
    const std::string count = std::to_string(m_pictures.size() - listed) + " pictures";
    std::string summary;
    for (const std::string& line : m_stopOutput)
        if (line.find("without the card") != std::string::npos) summary += line;
    EXPECT_NE(summary.find(count), std::string::npos) << "the stop's log: " << summary;
}

// A card left by a power cut while the camera recorded (four channels,
// pictures, faces and vehicles, a full card: files being written of every
// kind) is opened by a recording host while the card drops out twice: from
// the opening's first write for 0.45 s, and again from 1 s after that for
// 0.7 s (the medium gone with its reads refused too, or writes refused
// alone), or from before the opening began (its disk head not read). Once the card is back the session lists and plays what a clean
// opening of the same card does (sections, frames, pictures, faces and
// vehicles, each picture and snapshot read back), the store's stop leaves
// no file being written, and the next opening lists the same again.
class DropOutsAtTheOpening : public DropOutEndToEnd {
protected:
    struct Seen {
        std::vector<std::string> logs;
        std::map<int, std::set<uint32_t>> played;
        std::set<uint64_t> pictures;
        std::set<std::pair<uint64_t, uint32_t>> snapshots[2];
    };
    // What the running store lists and plays; every picture and snapshot
    // listed must read back.
    Seen look(const std::string& name) {
        SCOPED_TRACE(name);
        Seen seen;
        CPathManager& pm = *CCorvaneManager::GetInstance();
        seen.logs = Listing(pm);
        seen.played = play(pm, name);
        const GUID channel = ChannelGuid(0);
        for (const auto& listed : ListedPictures()) {
            seen.pictures.insert(listed.first);
            const auto handed = std::find_if(m_pictures.begin(), m_pictures.end(),
                                             [&](const Item& p) { return p.time == listed.first; });
            const std::vector<Bytes> got = Drain(CORVANE_CreateGetPicture(&channel, listed.second.data() + 16));
            EXPECT_TRUE(handed != m_pictures.end() && got.size() == 1 && got[0] == handed->bytes)
                << "picture " << listed.first << " reads back otherwise";
        }
        for (uint32_t type = 1; type <= 2; ++type) {
            seen.snapshots[type - 1] = SnapshotKeys(type);
            for (const auto& key : seen.snapshots[type - 1]) {
                const std::string param = "<param><snapTime>" + std::to_string(key.first) +
                                          "</snapTime><snapFaceID>" + std::to_string(key.second) +
                                          "</snapFaceID></param>";
                const std::vector<Bytes> got = Drain(CORVANE_CreateSearchAdditionalInfo(
                    1, 0xFFFFFFF0u, type, param.c_str(), static_cast<uint32_t>(param.size())));
                EXPECT_TRUE(!got.empty() && got[0].size() > 28)
                    << "type " << type << ": key " << key.first << "/" << key.second << " reads nothing";
            }
        }
        size_t frames = 0;
        for (const auto& c : seen.played) frames += c.second.size();
        std::printf("%s: %zu log lines, %zu frames play, %zu pictures, %zu faces, %zu vehicles\n", name.c_str(),
                    seen.logs.size(), frames, seen.pictures.size(), seen.snapshots[0].size(),
                    seen.snapshots[1].size());
        return seen;
    }
    void expectSame(const Seen& got, const Seen& want, const std::string& name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(got.logs, want.logs) << "the logs list otherwise";
        EXPECT_EQ(got.played, want.played) << "other frames play";
        EXPECT_EQ(got.pictures, want.pictures) << "other pictures are listed";
        EXPECT_EQ(got.snapshots[0], want.snapshots[0]) << "other faces are listed";
        EXPECT_EQ(got.snapshots[1], want.snapshots[1]) << "other vehicles are listed";
    }
    std::string check() {
        return testsupport::PythonOutput(kCardCheck, {VELARO_TEST_TOOLS, m_region.image, m_dir.file("check.json"),
                                                      m_region.args});
    }
};

TEST_F(DropOutsAtTheOpening, CostNothingOnceTheCardIsBack) {
    const Row cut{"PowerCut", 0, 0, true, 1, 0, false, 160, 28, At::PowerCut};
    ASSERT_NO_FATAL_FAILURE(makeCard(cut.fullCard, cut.fullMiB, cut.fullSeconds));
    ASSERT_NO_FATAL_FAILURE(record(cut));
    const std::string left = check();
    std::printf("the card as the power cut left it: %s", left.c_str());
    ASSERT_EQ(left.find("files being written []"), std::string::npos) << "the cut left no file to repair";
    const std::string cutImage = m_dir.file("cut.img");
    ASSERT_TRUE(testsupport::CopyImage(m_region.image, cutImage));

    Seen clean;
    ASSERT_NO_FATAL_FAILURE(startStore(false, nullptr));
    clean = look("clean opening");
    stopStore();
    ASSERT_FALSE(clean.played.empty());
    ASSERT_FALSE(clean.pictures.empty());

    struct Opening {
        const char* name;
        DWORD error;
        bool readsToo;
        // The first drop-out goes on as the opening begins: the disk head
        // is not read.
        bool fromTheStart = false;
    };
    for (const Opening& row : {Opening{"writes refused (EIO)", ERROR_IO_DEVICE, false},
                               Opening{"the medium gone, reads refused too", ERROR_NOT_READY, true},
                               Opening{"the medium gone as the opening begins", ERROR_NOT_READY, true, true}}) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::CopyImage(cutImage, m_region.image));
        // The first drop-out begins at the opening's first write; the rest
        // by the clock from there.
        const std::string image = m_region.image;
        std::atomic<long> began{-1};
        const Clock::time_point start = Clock::now();
        if (row.fromTheStart) {
            began = 0;
            platform::testhooks::BeginDropOut(row.error, image, row.readsToo);
        }
        platform::testhooks::InjectWriteFaultWhere(
            [&, image](const std::string& path, uint64_t, uint64_t) {
                if (path != image || began.load() >= 0) return false;
                began = MsSince(start);
                platform::testhooks::BeginDropOut(row.error, image, row.readsToo);
                return true;
            },
            row.error);
        std::atomic<bool> stop{false};
        std::thread ender([&] {
            int step = 0;
            const long at[] = {450, 1000, 1700};
            while (!stop && step < 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const long from = began.load();
                if (from < 0 || MsSince(start) < from + at[step]) continue;
                if (step == 1)
                    platform::testhooks::BeginDropOut(row.error, image, row.readsToo);
                else
                    platform::testhooks::EndDropOut();
                ++step;
            }
        });
        ASSERT_NO_FATAL_FAILURE(startStore(false, nullptr));
        const long opened = MsSince(start);
        // Looked at once the card is back, four seconds after the opening
        // began at the least.
        while (MsSince(start) < std::max(4000L, began.load() + 2200)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
        ender.join();
        platform::testhooks::ClearFileFaults();
        std::printf("%s: the opening took %ld ms, the drop-outs from %ld ms\n", row.name, opened, began.load());
        ASSERT_GE(began.load(), 0) << "the opening wrote nothing";
        EXPECT_LT(began.load(), opened) << "the drop-out began after the opening";
        if (row.fromTheStart) EXPECT_GE(opened, 450) << "the opening did not wait for the card";
        expectSame(look(std::string(row.name) + ", the session"), clean, "the session");
        stopStore();
        const std::string checked = check();
        std::printf("%s: after the session: %s", row.name, checked.c_str());
        EXPECT_NE(checked.find("exit 0,"), std::string::npos) << checked;
        EXPECT_NE(checked.find("files being written []"), std::string::npos) << checked;
        ASSERT_NO_FATAL_FAILURE(startStore(false, nullptr));
        expectSame(look(std::string(row.name) + ", the next opening"), clean, "the next opening");
        stopStore();
    }
}

const auto kRowName = [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Rows, DropOutEndToEnd,
                         testing::Values(Row{"HalfASecondOfEio", 500, ERROR_IO_DEVICE, false},
                                         Row{"ThreeSecondsOfEio", 3000, ERROR_IO_DEVICE, false},
                                         Row{"HalfASecondWithoutMedium", 500, ERROR_NOT_READY, false},
                                         Row{"ThreeSecondsWithoutMedium", 3000, ERROR_NOT_READY, false},
                                         Row{"ThreeSecondsOfEioOnAFullCard", 3000, ERROR_IO_DEVICE, true},
                                         // What waited out the ten seconds goes to the card
                                         // too: five files would be recorded over from the
                                         // run's own beginning.
                                         Row{"TenSecondsWithoutMediumOnAFullCard", 10000, ERROR_NOT_READY, true, 1, 0,
                                             false, 320, 64},
                                         Row{"FiveShortDropOutsOfEioOnAFullCard", 300, ERROR_IO_DEVICE, true, 5, 2300,
                                             true, 320, 64},
                                         Row{"SixQuickDropOutsWithoutMediumOnAFullCard", 400, ERROR_NOT_READY, true, 6,
                                             200, true},
                                         // Seven files: the run's records and snapshots
                                         // fill five, and on a busy machine it recorded
                                         // over its own first file.
                                         Row{"DropOutsWithoutMediumAtClosesTableEntriesOnAFullCard", 300,
                                             ERROR_NOT_READY, true, 2, 2700, false, 208, 38, At::CloseEntries},
                                         Row{"DropOutsOfEioAtATakeOverOnAFullCard", 300, ERROR_IO_DEVICE, true, 2,
                                             2700, false, 208, 38, At::TakeOvers},
                                         // A contact that chatters: twenty drop-outs of
                                         // 0.3 s, the card back for 50 ms between them.
                                         Row{"TwentyFlapsOfEio", 300, ERROR_IO_DEVICE, false, 20, 50},
                                         Row{"TwentyFlapsWithoutMediumOnAFullCard", 300, ERROR_NOT_READY, true, 20,
                                             50, false, 320, 64},
                                         // Sixty of them (21 s), on a full card of 25
                                         // files (the run takes about ten of them over,
                                         // never its own first); and sixty of 0.1 s with
                                         // 20 ms contacts, the card refusing its reads and
                                         // opens too.
                                         Row{"SixtyFlapsOfEioOnAFullCard", 300, ERROR_IO_DEVICE, true, 60, 50, false,
                                             640, 138},
                                         Row{"SixtyQuickFlapsWithoutMedium", 100, ERROR_NOT_READY, false, 60, 20,
                                             true}),
                         kRowName);

// A drop-out that begins as the store's stop begins, the card back while
// the stop waits for it: it costs nothing the store accepted before the
// stop.
INSTANTIATE_TEST_SUITE_P(AtTheStoresStop, DropOutEndToEnd,
                         testing::Values(Row{"ThreeTenthsOfEio", 300, ERROR_IO_DEVICE, false, 1, 0, false, 160, 28,
                                             At::TheStop},
                                         Row{"ThreeTenthsWithoutMedium", 300, ERROR_NOT_READY, false, 1, 0, false,
                                             160, 28, At::TheStop},
                                         Row{"ASecondOfEio", 1000, ERROR_IO_DEVICE, false, 1, 0, false, 160, 28,
                                             At::TheStop},
                                         Row{"ASecondWithoutMedium", 1000, ERROR_NOT_READY, false, 1, 0, false, 160,
                                             28, At::TheStop}),
                         kRowName);

// The same runs and checks with a card that never goes away: they hold on
// the store as it is, which shows that the rows above fail for the
// drop-out and not for the way they measure (run them with
// --gtest_also_run_disabled_tests).
INSTANTIATE_TEST_SUITE_P(DISABLED_WithoutADropOut, DropOutEndToEnd,
                         testing::Values(Row{"OnAFullCard", 0, 0, true}, Row{"OnAFreshCard", 0, 0, false},
                                         // As long as the five drop-outs' run.
                                         Row{"OnTheLargerFullCard", 0, 0, true, 5, 2675, false, 320, 64},
                                         // As long as the sixty flaps' run, on its card.
                                         Row{"OnTheLargestFullCard", 0, 0, true, 60, 355, false, 640, 138}),
                         kRowName);

}  // namespace
