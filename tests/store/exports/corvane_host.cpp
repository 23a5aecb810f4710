// A host of libCorvaneAlone.so that uses the store only through its
// exported functions, as a camera (recording) and the player (reading) do.
// It links the library and the memory blocks, nothing else of the store;
// the frame records it hands in and reads back are the interface's.
//
//   corvane_host record IMG REC_OFF REC_CAP PIC_OFF PIC_CAP FRAMES PICTURES SNAPSHOTS [KILL_AFTER]
//       formats the record area again through the store, records the
//       frames (two channels: one on a schedule, one on an event) at their
//       own pace, stores the pictures and the face snapshots, stops and
//       quits. With KILL_AFTER it kills itself (SIGKILL) after that many
//       frames and a moment for the writers. Prints "start S", "end E".
//   corvane_host read IMG REC_OFF REC_CAP PIC_OFF PIC_CAP FRAMES PICTURES SNAPSHOTS OUTDIR [prefix]
//       under the read-only setting: adds the areas, searches record dates,
//       record logs, pictures and snapshots, plays every channel back and
//       compares the frames with the fed ones (all of them, or with
//       "prefix", after a recorder was cut off, a leading run of them and
//       no pictures or snapshots), writes each channel's video as an
//       elementary stream OUTDIR/<n>.es, and checks that every writing
//       export refuses. Prints "FAIL ..." lines; exit 1 on any.
//   corvane_host reread IMG REC_OFF REC_CAP PIC_OFF PIC_CAP FRAMES PICTURES SNAPSHOTS OTHER
//       read-only: plays a card, takes it out, puts OTHER (a card with the
//       same path GUID) in its place and plays again (see Reread).
//   corvane_host open IMG REC_OFF REC_CAP
//       a recording host that adds the record area (repairing what was
//       left unfinished), then stops and quits.
//   corvane_host snaps IMG REC_OFF REC_CAP PIC_OFF PIC_CAP FACES VEHICLES LIST_AT FILE_MB [keep] [fast]
//       a camera's snapshots only: formats the record area again with
//       record files of FILE_MB MiB (with "keep" it goes on with what the
//       card holds), adds the picture area, hands in the
//       faces 10 ms apart and the vehicles 33 ms apart from two threads
//       (with "fast" as fast as the store takes them: a camera whose clock
//       runs ahead of the store's); a frame the store refuses while all its
//       blocks wait for the writer is handed in again. A reader lists both
//       kinds once after face LIST_AT went in, then it stops and quits.
//       Prints "listed-at N" (the faces that reader saw) and
//       "refused-frames N" (the frames handed in more than once).
//   corvane_host snapread IMG REC_OFF REC_CAP PIC_OFF PIC_CAP FACES VEHICLES READ_ONLY FILE_MB
//       an opening (writable, or under the read-only setting with
//       READ_ONLY 1) of such a card: lists every face and vehicle key and
//       reads each back. Prints "listed T N" per data type; a key that
//       names no frame handed in, or does not read back as that frame's
//       item, is a "FAIL" line; exit 1 on any.
//
// FRAMES: frame records back to back (44-byte head, payload). PICTURES,
// SNAPSHOTS, FACES and VEHICLES: u32 length + bytes each.
#include "store/CorvaneAlone.h"

#include "store/AVPReadWrite/FrameHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AVPLiveStreamCtrl.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char kConfig[] =
    "<CorvaneConfig>%s<AVPParamer><MaxWriteBlockNumber>1024</MaxWriteBlockNumber>"
    "<MaxReadBlockNumber>96</MaxReadBlockNumber><ChBlockNumber>8</ChBlockNumber>"
    "<TaskBlockNumber>5</TaskBlockNumber><BlockSize unit=\"KB\">256</BlockSize>"
    "<FileSectionLen unit=\"MB\">%d</FileSectionLen><MaxHDRemainderLen unit=\"MB\">64</MaxHDRemainderLen>"
    "<MinHDLen unit=\"MB\">1024</MinHDLen><WriteBlockNumber>16</WriteBlockNumber>"
    "<MaxStreamBufLen unit=\"MB\">11</MaxStreamBufLen><KeyframeDensity unit=\"KB\">16</KeyframeDensity>"
    "</AVPParamer></CorvaneConfig>";

constexpr GUID kSchedule = {0x5C4Eu, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr uint32_t kEventType = 1;
constexpr uint8_t kPictureType = 1;

int g_failures = 0;

void Fail(const std::string& what) {
    std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
    ++g_failures;
}

std::string Key(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); }

bool IsZero(const GUID& g) { return Key(g) == std::string(sizeof g, '\0'); }

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> Frames(const Bytes& raw) {
    std::vector<Bytes> frames;
    size_t pos = 0;
    while (pos + sizeof(FrameHead) <= raw.size()) {
        FrameHead head;
        std::memcpy(&head, raw.data() + pos, sizeof head);
        const size_t total = sizeof head + head.dwPayloadLen;
        if (pos + total > raw.size()) break;
        frames.emplace_back(raw.begin() + pos, raw.begin() + pos + total);
        pos += total;
    }
    return frames;
}

std::vector<Bytes> Records(const Bytes& raw) {
    std::vector<Bytes> out;
    for (size_t p = 0; p + 4 <= raw.size();) {
        uint32_t n;
        std::memcpy(&n, raw.data() + p, 4);
        if (p + 4 + n > raw.size()) break;
        out.emplace_back(raw.begin() + p + 4, raw.begin() + p + 4 + n);
        p += 4 + n;
    }
    return out;
}

FrameHead HeadOf(const Bytes& frame) {
    FrameHead head;
    std::memcpy(&head, frame.data(), sizeof head);
    return head;
}

uint8_t TypeOf(const Bytes& f) { return f.size() > sizeof(FrameHead) ? f[sizeof(FrameHead)] : 0xFF; }

bool IsVideo(const Bytes& f) { return TypeOf(f) == STREAM_FRAME_VIDEO; }

std::vector<GUID> ChannelsOf(const std::vector<Bytes>& frames) {
    std::vector<GUID> channels;
    std::map<std::string, bool> seen;
    for (const Bytes& f : frames) {
        const GUID g = HeadOf(f).ChannelGUID;
        if (!seen[Key(g)]) channels.push_back(g);
        seen[Key(g)] = true;
    }
    return channels;
}

uint64_t FileTimeOf(uint32_t seconds) { return uint64_t(seconds) * 10000000ull + 116444736000000000ull; }

std::string Config(bool readOnly, int fileMiB = 128) {
    char text[2048];
    std::snprintf(text, sizeof text, kConfig, readOnly ? "<ReadOnly>1</ReadOnly>" : "", fileMiB);
    return text;
}

struct Region {
    std::string image;
    int64_t recordOffset, recordCapacity, pictureOffset, pictureCapacity;
};

// The live streams the store opens: one handle per channel.
class HostControl : public CAVPLiveStreamCtrl {
public:
    StreamHandle OpenMainStream(const GUID* channel, uint32_t, uint8_t, uint32_t, uint8_t) override {
        return open(*channel);
    }
    bool ChangeMainStream(StreamHandle, uint32_t, uint8_t, uint32_t) override { return true; }
    StreamHandle OpenSubStream(const GUID* channel, uint8_t) override { return open(*channel); }
    bool RequestKeyFrame(const GUID*) override { return true; }
    bool OpenAudio(StreamHandle) override { return true; }
    bool CloseAudio(StreamHandle) override { return true; }
    bool CloseStream(StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_open.begin(); it != m_open.end(); ++it)
            if (it->second == stream) {
                m_open.erase(it);
                break;
            }
        return true;
    }
    StreamHandle HandleOf(const GUID& channel) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_open.find(Key(channel));
        return it == m_open.end() ? 0 : it->second;
    }

private:
    StreamHandle open(const GUID& channel) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open[Key(channel)] = ++m_next;
        return m_next;
    }
    std::mutex m_lock;
    std::map<std::string, StreamHandle> m_open;
    StreamHandle m_next = 0;
};

bool ScheduleActive(const GUID* schedule) { return schedule && Key(*schedule) == Key(kSchedule); }

uint32_t Now() { return static_cast<uint32_t>(time(nullptr)); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The record area (formatted again through the store when `format`: the
// same path, empty) and the picture area, added to a started store.
struct Areas {
    GUID path, picturePath;
};

Areas AddAreas(const Region& r, bool format) {
    const GUID group{};
    Areas a;
    a.path = CORVANE_AddRECPath(&group, r.image.c_str(), &r.recordOffset, &r.recordCapacity, 512);
    if (IsZero(a.path)) Fail("AddRECPath");
    if (format && !CORVANE_FormatRECPath(&a.path)) Fail("FormatRECPath");
    a.picturePath = CORVANE_AddPicturePath(&group, r.image.c_str(), &r.pictureOffset, &r.pictureCapacity, 512);
    if (IsZero(a.picturePath)) Fail("AddPicturePath");
    return a;
}

// Stops and quits the store, then takes both areas out.
int StopAndRemove(Areas* a) {
    CORVANE_Stop();
    CORVANE_Quit();
    if (!CORVANE_DelRECPath(&a->path) || !CORVANE_DelRECPath(&a->picturePath)) Fail("DelRECPath");
    return g_failures ? 1 : 0;
}

// --- Recording ---------------------------------------------------------------

int Record(const Region& r, const std::string& framesFile, const std::string& picturesFile,
           const std::string& snapshotsFile, long killAfter) {
    const std::vector<Bytes> frames = Frames(ReadFile(framesFile));
    const std::vector<GUID> channels = ChannelsOf(frames);
    if (channels.size() != 2) {
        Fail("two channels expected");
        return 1;
    }
    HostControl control;
    const std::string config = Config(false);
    CORVANE_Initial(&control, config.data(), static_cast<uint32_t>(config.size()));
    CORVANE_SetScheduleCBFun(&ScheduleActive);
    if (!CORVANE_SetStorageMode(1)) Fail("SetStorageMode");
    CORVANE_Start();
    const GUID group{};
    Areas areas = AddAreas(r, true);

    // Channel 0 records on its schedule, channel 1 on an event.
    for (const GUID& ch : channels) {
        if (!CORVANE_AddRECChannel(&ch) || !CORVANE_BindChannelRECGroup(&ch, &group)) Fail("channel");
    }
    if (!CORVANE_SetChannelManualNormalStream(&channels[0], 1, 0, 0, 1, 1)) Fail("ManualNormalStream");
    if (!CORVANE_SetChannelManualEvnetStream(&channels[1], 1, 0, 0, 1, 1)) Fail("ManualEvnetStream");
    if (!CORVANE_SetChannelPostRecordTime(&channels[1], 1)) Fail("PostRecordTime");
    CORVANE_BindChannelRECSchedule(&channels[0], &kSchedule);
    CORVANE_StartEventRecord(&channels[1], kEventType);
    for (int i = 0; i < 1000 && (!control.HandleOf(channels[0]) || !control.HandleOf(channels[1])); ++i) Sleep(10);
    if (!control.HandleOf(channels[0]) || !control.HandleOf(channels[1])) {
        Fail("streams not opened");
        return 1;
    }
    std::printf("start %u\n", Now());
    std::fflush(stdout);

    // At the frames' own pace.
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t first = HeadOf(frames.front()).ullFrameTime;
    long fed = 0;
    for (const Bytes& f : frames) {
        const FrameHead head = HeadOf(f);
        std::this_thread::sleep_until(begin + std::chrono::microseconds((head.ullFrameTime - first) / 10));
        CORVANE_LiveStreamInput(control.HandleOf(head.ChannelGUID), f.data(), static_cast<uint32_t>(f.size()));
        if (killAfter > 0 && ++fed == killAfter) {
            Sleep(1500);
            std::fflush(stdout);
            kill(getpid(), SIGKILL);
        }
    }
    // What the block maker has not taken yet.
    Sleep(300);

    uint64_t pictureTime = FileTimeOf(Now());
    for (const Bytes& p : Records(ReadFile(picturesFile))) {
        CMemBlock* block = MemBlockCreate(p.data(), static_cast<uint32_t>(p.size()));
        if (!CORVANE_PictureInput(&channels[0], &pictureTime, kPictureType, 0, &block, 0)) Fail("PictureInput");
        MemBlockRelease(block);
        pictureTime += 10000000ull;
        Sleep(20);
    }
    for (const Bytes& s : Records(ReadFile(snapshotsFile))) {
        CMemBlock* block = MemBlockCreate(s.data(), static_cast<uint32_t>(s.size()));
        if (CORVANE_AdditionalStreamInput(1, block, static_cast<uint32_t>(s.size())) != 1) Fail("AdditionalStreamInput");
        MemBlockRelease(block);
    }
    CORVANE_StopEventRecord(&channels[1], kEventType);
    std::printf("end %u\n", Now());
    return StopAndRemove(&areas);
}

int Open(const Region& r) {
    const std::string config = Config(false);
    CORVANE_Initial(nullptr, config.data(), static_cast<uint32_t>(config.size()));
    CORVANE_Start();
    const GUID group{};
    const GUID path = CORVANE_AddRECPath(&group, r.image.c_str(), &r.recordOffset, &r.recordCapacity, 512);
    if (IsZero(path)) Fail("AddRECPath");
    CORVANE_Stop();
    CORVANE_Quit();
    CORVANE_DelRECPath(&path);
    return g_failures ? 1 : 0;
}

// --- Reading -----------------------------------------------------------------

// Every reply of a task until its end; a task that stalls for 20 s fails.
std::vector<Bytes> Drain(int task, const char* what) {
    std::vector<Bytes> out;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        void* data = nullptr;
        const int n = CORVANE_GetTaskNext(task, &data);
        if (n < 0) break;
        if (n == 0) {
            if (std::chrono::steady_clock::now() - last > std::chrono::seconds(20)) {
                Fail(std::string(what) + " stalled");
                break;
            }
            Sleep(1);
            continue;
        }
        last = std::chrono::steady_clock::now();
        out.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    }
    CORVANE_DestroyTask(task);
    return out;
}

// A frame as the store keeps it: the payload with the video stream head's
// times left out (the live input sets them from the stream's own clock).
Bytes Comparable(const Bytes& f) {
    Bytes out(f.begin() + sizeof(FrameHead), f.end());
    if (IsVideo(f) && out.size() >= sizeof(StreamFrameHead))
        std::memset(out.data() + offsetof(StreamFrameHead, ullStreamTime8), 0, 16);
    out.push_back(HeadOf(f).byKeyFrame ? 1 : 0);
    return out;
}

// The coded video of the frames as one elementary stream.
std::string Elementary(const std::vector<Bytes>& frames) {
    std::string es;
    for (const Bytes& f : frames) {
        if (!IsVideo(f)) continue;
        size_t coded = sizeof(FrameHead) + sizeof(StreamFrameHead);
        if (HeadOf(f).byKeyFrame) coded += sizeof(StreamFormatInfo);
        if (coded <= f.size()) es.append(reinterpret_cast<const char*>(f.data()) + coded, f.size() - coded);
    }
    return es;
}

struct LogEntry {
    GUID channel;
    uint8_t zero[52];
    uint32_t type, start, end, dataLen;
};
static_assert(sizeof(LogEntry) == 84, "RecordLogEntry is 84 bytes");

// Plays the channel over what its record logs cover and compares the
// frames with those fed from the channel's first key video frame on: all of
// them, or with `prefix` a leading run. False when nothing could be played.
// With `mayBeEmpty` a channel without any record log plays nothing and is
// no failure (a recorder killed early may have had no block on the card).
bool PlayChannel(const std::vector<Bytes>& frames, const GUID& ch, size_t c, bool prefix, std::vector<Bytes>* played,
                 bool mayBeEmpty = false) {
    const int logs = CORVANE_CreateSearchRecordLog(&ch, 0, 0xFFFFFFF0u, 1);
    uint32_t start = 0xFFFFFFFFu, end = 0;
    for (const Bytes& reply : Drain(logs, "record-log search")) {
        for (size_t at = 0; at + sizeof(LogEntry) <= reply.size(); at += sizeof(LogEntry)) {
            LogEntry e;
            std::memcpy(&e, reply.data() + at, sizeof e);
            if (Key(e.channel) != Key(ch)) Fail("record log of another channel");
            start = std::min(start, e.start);
            end = std::max(end, e.end);
            std::printf("log %zu type %u %u..%u len %u\n", c, e.type, e.start, e.end, e.dataLen);
        }
    }
    if (!logs || start > end) {
        if (logs && mayBeEmpty) return false;
        Fail("no record log of channel " + std::to_string(c));
        return false;
    }
    const int play = CORVANE_CreatePlayback(&ch, 1, start, end + 1);
    if (!play) {
        Fail("CreatePlayback " + std::to_string(c));
        return false;
    }
    *played = Drain(play, "playback");
    std::vector<Bytes> fed;
    for (const Bytes& f : frames) {
        if (Key(HeadOf(f).ChannelGUID) != Key(ch)) continue;
        if (fed.empty() && !(IsVideo(f) && HeadOf(f).byKeyFrame)) continue;
        fed.push_back(f);
    }
    size_t same = 0;
    while (same < played->size() && same < fed.size() && Comparable((*played)[same]) == Comparable(fed[same])) ++same;
    std::printf("played %zu %zu of %zu same %zu\n", c, played->size(), fed.size(), same);
    if (same != played->size() || played->empty() || (!prefix && played->size() != fed.size()))
        Fail("playback of channel " + std::to_string(c) + " differs at frame " + std::to_string(same));
    return true;
}

void CheckWritesRefused(const Region& r, const GUID& path, const GUID& channel) {
    if (CORVANE_FormatRECPath(&path)) Fail("FormatRECPath under read-only");
    if (CORVANE_DeleteRecordLog(&channel, 0, 0xFFFFFFFFu)) Fail("DeleteRecordLog under read-only");
    if (CORVANE_AddRecordTag(&channel, Now(), "tag")) Fail("AddRecordTag under read-only");
    if (CORVANE_DeleteRecordTag(&channel, Now())) Fail("DeleteRecordTag under read-only");
    if (CORVANE_SetExpirationTime(1)) Fail("SetExpirationTime under read-only");
    const uint8_t junk[64] = {};
    CMemBlock* block = MemBlockCreate(junk, sizeof junk);
    if (CORVANE_AdditionalStreamInput(1, block, sizeof junk) != 0) Fail("AdditionalStreamInput under read-only");
    uint64_t t = FileTimeOf(Now());
    if (CORVANE_PictureInput(&channel, &t, kPictureType, 0, &block, 0)) Fail("PictureInput under read-only");
    MemBlockRelease(block);
    // A record area that is not formatted for this capacity is not formatted
    // under read-only: no path.
    const int64_t other = r.recordCapacity - (64ll << 20);
    const GUID none{};
    if (!IsZero(CORVANE_AddRECPath(&none, r.image.c_str(), &r.recordOffset, &other, 512)))
        Fail("AddRECPath formatted under read-only");
}

int Read(const Region& r, const std::string& framesFile, const std::string& picturesFile,
         const std::string& snapshotsFile, const std::string& outDir, bool prefix) {
    const std::vector<Bytes> frames = Frames(ReadFile(framesFile));
    const std::vector<GUID> channels = ChannelsOf(frames);
    const std::string config = Config(true);
    CORVANE_Initial(nullptr, config.data(), static_cast<uint32_t>(config.size()));
    CORVANE_Start();
    const GUID checked = CORVANE_CheckRECPath(r.image.c_str(), &r.recordOffset, &r.recordCapacity, 512);
    const GUID group{};
    const GUID path = CORVANE_AddRECPath(&group, r.image.c_str(), &r.recordOffset, &r.recordCapacity, 512);
    if (IsZero(path) || Key(path) != Key(checked)) Fail("CheckRECPath/AddRECPath");
    if (!CORVANE_CheckPicturePath(r.image.c_str(), &r.pictureOffset, &r.pictureCapacity)) Fail("CheckPicturePath");
    const GUID picturePath =
        CORVANE_AddPicturePath(&group, r.image.c_str(), &r.pictureOffset, &r.pictureCapacity, 512);
    if (IsZero(picturePath)) Fail("AddPicturePath");

    // Record dates: one text, then -1 with the store's own error.
    const int dates = CORVANE_CreateSearchRecordDate(&group);
    if (!dates) Fail("CreateSearchRecordDate");
    void* data = nullptr;
    const int n = CORVANE_GetTaskNext(dates, &data);
    if (n <= 0 || !std::strstr(static_cast<const char*>(data), "<")) Fail("record-date text");
    else std::printf("dates %.*s\n", n, static_cast<const char*>(data));
    if (CORVANE_GetTaskNext(dates, &data) != -1 || CORVANE_GetLastError() != CORVANE_ERROR_RECORD_DATE_TAKEN)
        Fail("record-date second read");
    CORVANE_DestroyTask(dates);

    for (size_t c = 0; c < channels.size(); ++c) {
        std::vector<Bytes> played;
        if (PlayChannel(frames, channels[c], c, prefix, &played))
            std::ofstream(outDir + "/" + std::to_string(c) + ".es", std::ios::binary) << Elementary(played);
    }

    // Pictures: as many as were stored, each byte for byte (a recorder cut
    // off stored none).
    const std::vector<Bytes> pictures = prefix ? std::vector<Bytes>() : Records(ReadFile(picturesFile));
    if (!pictures.empty()) {
        const int list = CORVANE_CreateSearchPictureLog(0, 0xFFFFFFF0u);
        std::vector<Bytes> entries;
        for (const Bytes& reply : Drain(list, "picture search"))
            for (size_t at = 0; at + 28 <= reply.size(); at += 28) entries.emplace_back(reply.begin() + at, reply.begin() + at + 28);
        if (entries.size() != pictures.size()) Fail("picture count " + std::to_string(entries.size()));
        for (size_t i = 0; i < entries.size() && i < pictures.size(); ++i) {
            // The request is the entry's 8-byte picture time.
            const int get = CORVANE_CreateGetPicture(&channels[0], entries[i].data() + 16);
            const std::vector<Bytes> got = Drain(get, "picture read");
            if (got.size() != 1 || got[0] != pictures[i]) Fail("picture " + std::to_string(i));
        }
        std::printf("pictures %zu\n", entries.size());
    }
    // Snapshots: one key each.
    const std::vector<Bytes> snapshots = prefix ? std::vector<Bytes>() : Records(ReadFile(snapshotsFile));
    if (!snapshots.empty()) {
        const int keys = CORVANE_CreateSearchAdditionalLog(1, 0xFFFFFFF0u, 1, nullptr, 0);
        const std::vector<Bytes> replies = Drain(keys, "snapshot search");
        uint32_t count = 0;
        if (!replies.empty() && replies[0].size() >= 4) std::memcpy(&count, replies[0].data(), 4);
        if (count != snapshots.size()) Fail("snapshot keys " + std::to_string(count));
        std::printf("snapshots %u\n", count);
    }

    CheckWritesRefused(r, path, channels[0]);
    CORVANE_Stop();
    CORVANE_Quit();
    if (!CORVANE_DelRECPath(&path) || !CORVANE_DelRECPath(&picturePath)) Fail("DelRECPath");
    return g_failures ? 1 : 0;
}


// --- Snapshots ---------------------------------------------------------------

// The snapshot keys of data type `type` a reader lists (snap time, id).
std::vector<std::pair<uint64_t, uint32_t>> SnapshotKeys(uint32_t type) {
    std::vector<std::pair<uint64_t, uint32_t>> keys;
    const char param[] = "<param><maxSnapCount>200000</maxSnapCount></param>";
    const int task = CORVANE_CreateSearchAdditionalLog(1, 0xFFFFFFF0u, type, param, sizeof param - 1);
    if (!task) return keys;
    bool first = true;
    for (const Bytes& reply : Drain(task, "snapshot search")) {
        for (size_t at = first ? 4 : 0; at + 12 <= reply.size(); at += 12) {
            uint64_t time;
            uint32_t id;
            std::memcpy(&time, reply.data() + at, 8);
            std::memcpy(&id, reply.data() + at + 8, 4);
            keys.push_back({time, id});
        }
        first = false;
    }
    return keys;
}

// A snapshot frame's snap time (bytes 4..12).
uint64_t SnapTimeOf(const Bytes& frame) {
    uint64_t time = 0;
    if (frame.size() >= 12) std::memcpy(&time, frame.data() + 4, 8);
    return time;
}

int Snaps(const Region& r, const std::string& facesFile, const std::string& vehiclesFile, long listAt, int fileMiB,
          bool format, bool fast) {
    const std::vector<Bytes> kinds[2] = {Records(ReadFile(facesFile)), Records(ReadFile(vehiclesFile))};
    const std::string config = Config(false, fileMiB);
    CORVANE_Initial(nullptr, config.data(), static_cast<uint32_t>(config.size()));
    CORVANE_Start();
    Areas areas = AddAreas(r, format);

    // Faces 10 ms apart, vehicles 33 ms apart, each from its own thread as
    // a camera's analysers hand them in; a reader lists both kinds once
    // after face `listAt`.
    std::atomic<long> facesIn{0}, refused{0};
    const auto begin = std::chrono::steady_clock::now();
    auto feed = [&](uint32_t type, int everyUs) {
        const std::vector<Bytes>& frames = kinds[type - 1];
        for (size_t n = 0; n < frames.size(); ++n) {
            if (!fast) std::this_thread::sleep_until(begin + std::chrono::microseconds(long(n) * everyUs));
            CMemBlock* block = MemBlockCreate(frames[n].data(), static_cast<uint32_t>(frames[n].size()));
            // All of the store's blocks waiting for the writer (a slow card,
            // or a writer thread the machine leaves no time) refuse a frame
            // until a writer pass frees one: the camera hands it in again
            // (for 20 s, then the store counts as stuck).
            int tries = 0;
            while (CORVANE_AdditionalStreamInput(type, block, static_cast<uint32_t>(frames[n].size())) != 1) {
                if (++tries > 20000) {
                    Fail("AdditionalStreamInput " + std::to_string(type) + " " + std::to_string(n));
                    break;
                }
                if (tries == 1) ++refused;
                Sleep(1);
            }
            MemBlockRelease(block);
            if (type == 1) ++facesIn;
        }
    };
    std::thread faces(feed, 1, 10000), vehicles(feed, 2, 33333);
    while (facesIn < listAt && facesIn < long(kinds[0].size())) Sleep(1);
    const size_t seen = SnapshotKeys(1).size();
    SnapshotKeys(2);
    std::printf("listed-at %zu\n", seen);
    faces.join();
    vehicles.join();
    std::printf("refused-frames %ld\n", refused.load());
    return StopAndRemove(&areas);
}

int SnapRead(const Region& r, const std::string& facesFile, const std::string& vehiclesFile, bool readOnly,
             int fileMiB) {
    const std::vector<Bytes> kinds[2] = {Records(ReadFile(facesFile)), Records(ReadFile(vehiclesFile))};
    const std::string config = Config(readOnly, fileMiB);
    CORVANE_Initial(nullptr, config.data(), static_cast<uint32_t>(config.size()));
    CORVANE_Start();
    Areas areas = AddAreas(r, false);
    for (uint32_t type = 1; type <= 2; ++type) {
        // The fed frames by snap time (each frame holds one item, id n + 1).
        std::map<uint64_t, const Bytes*> fed;
        for (const Bytes& f : kinds[type - 1]) fed[SnapTimeOf(f)] = &f;
        const std::vector<std::pair<uint64_t, uint32_t>> keys = SnapshotKeys(type);
        std::printf("listed %u %zu\n", type, keys.size());
        for (const auto& key : keys) {
            const std::string what = "type " + std::to_string(type) + " id " + std::to_string(key.second);
            auto it = fed.find(key.first);
            if (it == fed.end()) {
                Fail("listed key of no frame handed in: " + what);
                continue;
            }
            char param[160];
            std::snprintf(param, sizeof param, "<param><snapTime>%llu</snapTime><snapFaceID>%u</snapFaceID></param>",
                          static_cast<unsigned long long>(key.first), key.second);
            const int task = CORVANE_CreateSearchAdditionalInfo(1, 0xFFFFFFF0u, type, param,
                                                                static_cast<uint32_t>(std::strlen(param)));
            const std::vector<Bytes> got = task ? Drain(task, "snapshot read") : std::vector<Bytes>();
            // The 28-byte result, the 20-byte frame head, 16 bytes of record
            // words (the last the extension length), the extension, then the
            // item: the frame's head and item as handed in.
            const Bytes& frame = *it->second;
            bool same = got.size() == 1 && got[0].size() > 64 && frame.size() >= 20 &&
                        std::equal(frame.begin(), frame.begin() + 20, got[0].begin() + 28);
            if (same) {
                uint32_t extension = 0;
                std::memcpy(&extension, got[0].data() + 60, 4);
                same = got[0].size() > 64 + size_t(extension) &&
                       std::search(frame.begin(), frame.end(), got[0].begin() + 64 + extension, got[0].end()) !=
                           frame.end();
            }
            if (!same) Fail("listed key does not read back: " + what);
        }
    }
    return StopAndRemove(&areas);
}

// A read-only host plays the first channel of the card, the card is taken
// out (DelRECPath) and another one with the same path GUID put in its place
// (OTHER renamed over IMG), and the host adds and plays it again: what it
// plays must be the new card's. Prints "first=N" and "second=M".
int Reread(const Region& r, const std::string& framesFile, const std::string& other) {
    const std::vector<Bytes> frames = Frames(ReadFile(framesFile));
    const std::vector<GUID> channels = ChannelsOf(frames);
    const std::string config = Config(true);
    CORVANE_Initial(nullptr, config.data(), static_cast<uint32_t>(config.size()));
    CORVANE_Start();
    const GUID group{};
    size_t counts[2] = {0, 0};
    for (size_t round = 0; round < 2; ++round) {
        if (round == 1 && std::rename(other.c_str(), r.image.c_str()) != 0) Fail("card not replaced");
        const GUID path = CORVANE_AddRECPath(&group, r.image.c_str(), &r.recordOffset, &r.recordCapacity, 512);
        if (IsZero(path)) Fail("AddRECPath");
        std::vector<Bytes> played;
        // The first card was cut off by a kill: under load it may hold no
        // block of the channel yet, which plays nothing.
        (void)PlayChannel(frames, channels[0], 0, true, &played, round == 0);
        counts[round] = played.size();
        if (!CORVANE_DelRECPath(&path)) Fail("DelRECPath");
    }
    std::printf("first=%zu\nsecond=%zu\n", counts[0], counts[1]);
    CORVANE_Stop();
    CORVANE_Quit();
    return g_failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: see the head of corvane_host.cpp\n");
        return 2;
    }
    const std::string mode = argv[1];
    Region r{argv[2], std::atoll(argv[3]), std::atoll(argv[4]), 0, 0};
    if (mode == "open") return Open(r);
    if (argc < 10) return 2;
    r.pictureOffset = std::atoll(argv[5]);
    r.pictureCapacity = std::atoll(argv[6]);
    if (mode == "snaps" && argc > 10) {
        bool keep = false, fast = false;
        for (int i = 11; i < argc; ++i) {
            keep = keep || std::string(argv[i]) == "keep";
            fast = fast || std::string(argv[i]) == "fast";
        }
        return Snaps(r, argv[7], argv[8], std::atol(argv[9]), std::atoi(argv[10]), !keep, fast);
    }
    if (mode == "snapread" && argc > 10)
        return SnapRead(r, argv[7], argv[8], std::string(argv[9]) == "1", std::atoi(argv[10]));
    if (mode == "record") return Record(r, argv[7], argv[8], argv[9], argc > 10 ? std::atol(argv[10]) : 0);
    if (mode == "reread" && argc > 10) return Reread(r, argv[7], argv[10]);
    if (mode == "read" && argc > 10)
        return Read(r, argv[7], argv[8], argv[9], argv[10], argc > 11 && std::string(argv[11]) == "prefix");
    return 2;
}
