// What a full-card run costs the card in writes: a camera records into a
// small record region (four channels of video, pictures, face and vehicle
// snapshots) through the exported functions, with the store's real threads
// and clock, until the region is full and has wrapped, while a player
// reads beside it (a playback following channel 0's live file, and now
// and then a search of the record logs, the pictures and the snapshots).
// Every write that reaches the card is counted by the area it lands in,
// from the card layout: the record region's disk head, file table, index
// files (logs), and in each record file its head, its indexes and its data
// blocks, as a record file or a snapshot file as its head says at the time
// of the write; the picture file's head, tables and data. The reference in
// the same run is the data handed in (frames, pictures, snapshots): the
// bench prints each area's bytes and their ratio to it, and the total.
//
// It prints when the record region and the picture area were full (the
// first record file taken over for a new use, the first picture block
// written again) and how often that happened after it, so that a run can
// be seen to have wrapped for most of its time, and every 10 s what was
// handed in and written to the card so far.
//
// It also prints, per kind of head or table block, how often a block was
// written again within 50 ms of its previous write (bursts), and with
// VELARO_WEAR_STACKS=1 the call paths that wrote the heads and tables of
// the record files, the snapshot files and the picture file, by bytes.
//
//   wear_bench [SECONDS]   (default: until the region wrapped, 150 s at most)
#include "store/CorvaneAlone.h"

#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AVPLiveStreamCtrl.h"
#include "store/StoreManager/CorvaneStateObserver.h"

#include "bench/store/storebench.h"
#include "tests/store/support/camera.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace storebench;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The card: a record region of 320 MiB in 16 MiB files of 256 KiB blocks
// (the player's block size), and a picture area of 32 MiB behind it.
constexpr uint64_t kRegion = 320ull << 20, kPictureArea = 32ull << 20;
constexpr const char* kFileLen = "16M";
constexpr int kChannels = 4;
constexpr int kFrameMs = 40;  // 25 frames a second
constexpr int kGop = 25;      // a key frame a second
// Frame sizes: about 1.2 MB a second per channel.
constexpr uint32_t kKeyBytes = 160000, kFrameBytes = 45000;
// Pictures every 250 ms, faces every 100 ms, vehicles every 300 ms.
constexpr int kPictureMs = 250, kFaceMs = 100, kVehicleMs = 300;
// Events: each channel's on for 9 s, off for 1 s, staggered.
constexpr int kEventOnMs = 9000, kEventOffMs = 1000, kEventStaggerMs = 2500;
// The readers: the searches every 5 s; the playback starts again 0.5 s
// after it reached the end of what is on the card.
constexpr int kSearchMs = 5000, kPlaybackPauseMs = 500;
constexpr int kBurstMs = 50;

const GUID kGroup{};
GUID ChannelGuid(int c) { return GUID{0xE100u + static_cast<uint32_t>(c), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}; }

std::string Config() {
    return "<CorvaneConfig><ReadOnly>0</ReadOnly><AVPParamer><BlockSize unit=\"KB\">256</BlockSize>"
           "<FileSectionLen unit=\"MB\">16</FileSectionLen><MaxHDRemainderLen unit=\"MB\">64</MaxHDRemainderLen>"
           "<KeyframeDensity unit=\"KB\">16</KeyframeDensity></AVPParamer></CorvaneConfig>";
}

// ---- what is handed in ----------------------------------------------------

std::atomic<uint64_t> g_frameBytes{0}, g_pictureBytes{0}, g_snapshotBytes{0};

struct CameraStream : testcamera::Stream {
    uint64_t seq = 0;
};

// The camera: the streams the store opens are fed from its own thread, 25
// frames a second, once the store asked for a key frame.
class Camera : public testcamera::Camera<CameraStream> {
public:
    Camera() : testcamera::Camera<CameraStream>(testcamera::Channels(kChannels, ChannelGuid)) {}
    ~Camera() override { Halt(); }
    void Run() { testcamera::Camera<CameraStream>::Run(kFrameMs); }

private:
    void KeyAsked(CameraStream* s) override { s->live = true, s->sinceKey = kGop; }
    void Hand(StreamHandle handle, CameraStream* s) override {
        const bool key = NextIsKey(s, kGop);
        const uint32_t length = (key ? kKeyBytes : kFrameBytes) - 2000 + static_cast<uint32_t>(m_random() % 4000);
        std::vector<uint8_t> f = MakeFrame(length, key, s->seq++ * 400000u, m_noise);
        FrameHead head;
        std::memcpy(&head, f.data(), sizeof head);
        head.ChannelGUID = ChannelGuid(s->channel);
        head.dwPayloadLen = length - FRAME_HEAD_LEN;
        head.ullFrameTime = platform::testhooks::NowFileTime();
        std::memcpy(f.data(), &head, sizeof head);
        CORVANE_LiveStreamInput(static_cast<int>(handle), f.data(), static_cast<uint32_t>(f.size()));
        g_frameBytes += f.size();
    }

    std::mt19937 m_random{77};
    std::vector<uint8_t> m_noise = [] {
        std::vector<uint8_t> n(kKeyBytes + 4000);
        std::mt19937 r(5);
        for (uint8_t& b : n) b = static_cast<uint8_t>(r());
        return n;
    }();
};

class Quiet : public CCorvaneStateObserver {
public:
    void OnRecordState(const GUID*, RecordStateMask) override {}
    void OnWriteFail(const RECFileRef*) override { ++failures; }
    void OnOpenFileFail(const RECFileInfo*) override { ++failures; }
    void OnBadTrack(const RECFileRef*) override { ++failures; }
    void OnGroupFull(const GUID*, bool) override {}
    void OnGroupCover(const GUID*, bool) override {}
    void OnGroupNoStorage(const GUID*, bool) override {}
    void OnPathRepairing(const GUID*, bool) override {}
    void OnPictureState(const GUID*, bool) override {}
    std::atomic<int> failures{0};
};

// Every reply of a task until its end; `keepUp` false stops early.
size_t Drain(int task, const std::atomic<bool>* keepUp = nullptr) {
    size_t bytes = 0;
    if (!task) return 0;
    const auto began = Clock::now();
    for (;;) {
        void* data = nullptr;
        const int n = CORVANE_GetTaskNext(task, &data);
        if (n < 0) break;
        if (n == 0) {
            if ((keepUp && !*keepUp) || Clock::now() - began > std::chrono::seconds(30)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        bytes += static_cast<size_t>(n);
    }
    CORVANE_DestroyTask(task);
    return bytes;
}

// ---- the card's layout and the areas --------------------------------------

enum Area {
    kDiskHead, kFileTable, kLogs, kReserves,
    kRecordHead, kRecordIndex, kRecordData,
    kSnapHead, kSnapIndex, kSnapBlockInfo, kSnapData,
    kOtherFile,  // a file whose head is neither kind (yet)
    kPictureHead, kPictureOwners, kPictureIndex, kPictureData,
    kOutside,
    kAreas
};
const char* const kAreaNames[kAreas] = {
    "disk head", "file table", "index files (logs)", "reserve areas",
    "record file heads", "record file indexes", "record file data",
    "snapshot heads", "snapshot indexes", "snapshot block info", "snapshot data",
    "file of no kind yet",
    "picture head", "picture owner table", "picture index", "picture data",
    "outside every area"};

struct Layout {
    uint64_t headLen = 0, remaining = 0, firstFile = 0, fileLen = 0, lastFileLen = 0, fileCount = 0;
    uint64_t areaMain[6] = {}, areaLen[6] = {}, areaBackup[6] = {};
    uint64_t blockSize = 256u << 10, firstDataBlock = 3;
    // The picture file (from its head once the store laid it out).
    uint64_t pictureStart = 0;
    uint32_t ownerFirst = 1, ownerBlocks = 1, indexFirst = 2, indexBlocks = 1, dataFirst = 3;
};
Layout g_layout;

std::vector<uint64_t> Numbers(const std::string& text) {
    std::vector<uint64_t> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) out.push_back(std::stoull(line));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// The record file a region offset lies in, -1 when none.
int FileAt(uint64_t offset) {
    const Layout& l = g_layout;
    if (offset < l.firstFile) return -1;
    const uint64_t n = (offset - l.firstFile) / l.fileLen;
    if (n >= l.fileCount) return -1;
    const uint64_t len = n + 1 == l.fileCount ? l.lastFileLen : l.fileLen;
    return offset - l.firstFile - n * l.fileLen < len ? static_cast<int>(n) : -1;
}

enum class Kind : uint8_t { None, Record, Snapshot };

Area Classify(uint64_t offset, Kind kind) {
    const Layout& l = g_layout;
    if (offset >= l.pictureStart) {
        const uint64_t block = (offset - l.pictureStart) / 0x20000u;
        if (block == 0) return kPictureHead;
        if (block >= l.ownerFirst && block < l.ownerFirst + l.ownerBlocks) return kPictureOwners;
        if (block >= l.indexFirst && block < l.indexFirst + l.indexBlocks) return kPictureIndex;
        return block >= l.dataFirst ? kPictureData : kOutside;
    }
    if (offset < l.headLen || offset >= l.remaining) return kDiskHead;
    for (int a = 0; a < 6; ++a)
        if ((offset >= l.areaMain[a] && offset < l.areaMain[a] + l.areaLen[a]) ||
            (offset >= l.areaBackup[a] && offset < l.areaBackup[a] + l.areaLen[a]))
            return a == 0 ? kFileTable : a <= 3 ? kLogs : kReserves;
    const int file = FileAt(offset);
    if (file < 0) return kOutside;
    const uint64_t block = (offset - l.firstFile - uint64_t(file) * l.fileLen) / l.blockSize;
    switch (kind) {
        case Kind::Record:
            return block == 0 ? kRecordHead : block < l.firstDataBlock ? kRecordIndex : kRecordData;
        case Kind::Snapshot:
            return block == 0 ? kSnapHead : block == 1 ? kSnapIndex : block == 2 ? kSnapBlockInfo : kSnapData;
        default:
            return kOtherFile;
    }
}

// ---- the trace ------------------------------------------------------------

struct Write {
    uint64_t atUs;
    uint64_t offset;
    uint32_t size;
    int file;            // the record file it lands in, -1: none
    Kind kind;           // a file head's kind once it is on the card
    Area area;
    std::vector<void*> stack;  // with VELARO_WEAR_STACKS: who wrote a head or table
};

std::mutex g_traceLock;
std::vector<Write> g_writes;
std::string g_image;
std::FILE* g_peek = nullptr;  // unbuffered: a file's head as the card holds it
Clock::time_point g_start;
bool g_stacks = false;
// Per record file: its head write whose kind is still to be read (the
// trace sees a write before it lands), -1: none.
std::map<int, long> g_headPending;
// Every byte the card was given so far (the progress lines).
std::atomic<uint64_t> g_cardBytes{0};

// What kind of file a record file's head on the card says it is.
Kind KindOf(int file) {
    uint8_t head[20] = {};
    const uint64_t at = g_layout.firstFile + uint64_t(file) * g_layout.fileLen;
    if (std::fseek(g_peek, static_cast<long>(at), SEEK_SET) != 0 || std::fread(head, 1, sizeof head, g_peek) != sizeof head)
        return Kind::None;
    static const uint8_t snapMagic[4] = {0x1D, 0x40, 0xE2, 0x30};
    if (std::memcmp(head, "BKFL", 4) == 0) return Kind::Record;
    if (std::memcmp(head, snapMagic, 4) == 0) return Kind::Snapshot;
    return Kind::None;
}

// Under the lock: the kind of the file's last head write, read from the
// card now that it has landed.
void SettleHead(int file) {
    auto it = g_headPending.find(file);
    if (it == g_headPending.end() || it->second < 0) return;
    g_writes[static_cast<size_t>(it->second)].kind = KindOf(file);
    it->second = -1;
}

void OnTrace(platform::testhooks::FileOp op, const std::string& path, uint64_t offset, uint32_t size) {
    if (op != platform::testhooks::FileOp::Write || path != g_image) return;
    const uint64_t atUs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_start).count());
    g_cardBytes += size;
    std::lock_guard<std::mutex> guard(g_traceLock);
    const int file = offset < g_layout.pictureStart ? FileAt(offset) : -1;
    Write w{atUs, offset, size, file, Kind::None, kOutside, {}};
    if (file >= 0) {
        SettleHead(file);
        if (offset - g_layout.firstFile - uint64_t(file) * g_layout.fileLen < g_layout.blockSize)
            g_headPending[file] = static_cast<long>(g_writes.size());
    }
    if (g_stacks) {
        void* frames[24];
        const int n = ::backtrace(frames, 24);
        w.stack.assign(frames + std::min(n, 3), frames + n);
    }
    g_writes.push_back(std::move(w));
}

// After the run: each write's area. A write in a record file is of the
// kind the file's next head write declares (data and indexes go before the
// head that lists them), or, with none after it, of its last head's.
void ClassifyAll() {
    for (auto& pending : g_headPending) SettleHead(pending.first);
    std::map<int, Kind> next;  // walking backwards: the kind of each file's next head write
    for (size_t i = g_writes.size(); i-- > 0;) {
        Write& w = g_writes[i];
        if (w.file >= 0 && w.offset - g_layout.firstFile - uint64_t(w.file) * g_layout.fileLen < g_layout.blockSize)
            next[w.file] = w.kind;
        w.area = Classify(w.offset, w.file >= 0 ? next[w.file] : Kind::None);
    }
    std::map<int, Kind> last;
    for (Write& w : g_writes) {
        if (w.file < 0) continue;
        if (w.offset - g_layout.firstFile - uint64_t(w.file) * g_layout.fileLen < g_layout.blockSize)
            last[w.file] = w.kind;
        if (w.area == kOtherFile) w.area = Classify(w.offset, last[w.file]);
    }
}

// When the run filled the record region and the picture area: the first
// data write of a record file below one written before in it (the file
// taken over for a new use), and the first picture data block written
// again; how often that happened after it.
struct Wraps {
    uint64_t regionUs = 0, lastFileUs = 0, picturesUs = 0, lastBlockUs = 0;
    uint32_t filesTaken = 0, blocksAgain = 0;
};
Wraps FindWraps() {
    const Layout& l = g_layout;
    Wraps out;
    std::map<int, uint64_t> reached;  // file -> the end of its furthest data write
    std::map<uint64_t, bool> written;  // picture data block -> written
    for (const Write& w : g_writes) {
        if (w.file >= 0) {
            const uint64_t rel = w.offset - l.firstFile - uint64_t(w.file) * l.fileLen;
            if (rel < l.firstDataBlock * l.blockSize) continue;
            uint64_t& end = reached[w.file];
            if (rel + l.blockSize < end) {
                if (!out.filesTaken++) out.regionUs = w.atUs;
                out.lastFileUs = w.atUs;
                end = 0;
            }
            end = std::max(end, rel + w.size);
        } else if (w.area == kPictureData) {
            bool& again = written[(w.offset - l.pictureStart) / 0x20000u];
            if (again) {
                if (!out.blocksAgain++) out.picturesUs = w.atUs;
                out.lastBlockUs = w.atUs;
            }
            again = true;
        }
    }
    return out;
}

std::string Symbol(void* address) {
    char** names = ::backtrace_symbols(&address, 1);
    std::string text = names ? names[0] : "?";
    std::free(names);
    // "binary(mangled+0x12) [0x...]": the demangled name.
    const size_t open = text.find('('), plus = text.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : mangled;
    std::free(name);
    const size_t paren = out.find('(');
    return paren == std::string::npos ? out : out.substr(0, paren);
}

// ---- the run --------------------------------------------------------------

int Main(int seconds) {
    const std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = dir + "/velaro-wear-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) return 1;
    g_image = folder + "/card.img";
    const std::string tools = std::string(VELARO_TEST_TOOLS) + "/cardbuild.py";
    const std::string out = Run(
        "python3 " + Quote(tools) + " region " + Quote(g_image) + " --capacity " + std::to_string(kRegion >> 20) +
        "M --settings player --file-section-len " + kFileLen + " --image-size " +
        std::to_string(kRegion + kPictureArea) +
        " --get path_guid --get layout.disk.head_len --get layout.disk.remaining_len"
        " --get 'layout.disk.areas.*.main' --get 'layout.disk.areas.*.length' --get 'layout.disk.areas.*.backup'"
        " --get layout.disk.first_file_offset --get layout.disk.file_len --get layout.disk.last_file_len"
        " --get layout.disk.file_count --get 'layout.block_files.0.first_data_block'");
    const GUID path = ParseGuid(out);
    const std::vector<uint64_t> v = Numbers(out.substr(out.find('\n') + 1));
    if (v.size() != 2 + 18 + 5) throw std::runtime_error("unexpected layout:\n" + out);
    Layout& l = g_layout;
    l.headLen = v[0];
    l.remaining = v[1];
    for (int a = 0; a < 6; ++a) l.areaMain[a] = v[2 + a], l.areaLen[a] = v[8 + a], l.areaBackup[a] = v[14 + a];
    l.firstFile = v[20];
    l.fileLen = v[21];
    l.lastFileLen = v[22];
    l.fileCount = v[23];
    l.firstDataBlock = v[24];
    l.pictureStart = kRegion;
    g_peek = std::fopen(g_image.c_str(), "rb");
    if (!g_peek) return 1;
    std::setvbuf(g_peek, nullptr, _IONBF, 0);

    Camera camera;
    Quiet observer;
    const std::string config = Config();
    if (!CORVANE_Initial(&camera, config.data(), static_cast<uint32_t>(config.size())) ||
        !CORVANE_SetStorageMode(1) || !CORVANE_Start())
        throw std::runtime_error("the store did not start");
    CORVANE_SetRecordCover(1);
    CORVANE_SetPictureCover(1);
    g_start = Clock::now();
    platform::testhooks::SetFileTrace(OnTrace);
    const int64_t offset = 0, capacity = static_cast<int64_t>(kRegion);
    const int64_t pictureOffset = static_cast<int64_t>(kRegion), pictureCapacity = static_cast<int64_t>(kPictureArea);
    const GUID added = CORVANE_AddRECPath(&kGroup, g_image.c_str(), &offset, &capacity, 512);
    if (std::memcmp(&added, &path, sizeof path) != 0) throw std::runtime_error("the record region was not taken");
    const GUID picturePath = CORVANE_AddPicturePath(&kGroup, g_image.c_str(), &pictureOffset, &pictureCapacity, 512);
    CORVANE_AddCorvaneStateObserver(&observer);
    for (int c = 0; c < kChannels; ++c) {
        const GUID ch = ChannelGuid(c);
        if (!CORVANE_AddRECChannel(&ch) || !CORVANE_BindChannelRECGroup(&ch, &kGroup) ||
            !CORVANE_SetChannelManualEvnetStream(&ch, 1, 0, 0, 0, 1) || !CORVANE_SetChannelAutoEventStream(&ch, 1, 0, 0, 0, 1))
            throw std::runtime_error("a channel was not taken");
    }
    camera.Run();

    // The player beside the camera.
    std::atomic<bool> reading{true};
    std::atomic<uint64_t> played{0}, searched{0}, rounds{0};
    std::thread playback([&] {
        const GUID ch = ChannelGuid(0);
        while (reading) {
            const uint32_t now = static_cast<uint32_t>(platform::testhooks::NowUnixSeconds());
            played += Drain(CORVANE_CreatePlayback(&ch, 1, now - 3, 0xFFFFFFF0u), &reading);
            std::this_thread::sleep_for(std::chrono::milliseconds(kPlaybackPauseMs));
        }
    });
    std::thread searches([&] {
        const char param[] = "<param><maxSnapCount>200000</maxSnapCount></param>";
        for (auto next = Clock::now(); reading; next += std::chrono::milliseconds(kSearchMs)) {
            while (reading && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int c = 0; c < kChannels && reading; ++c) {
                const GUID ch = ChannelGuid(c);
                searched += Drain(CORVANE_CreateSearchRecordLog(&ch, 0, 0xFFFFFFF0u, 1));
            }
            searched += Drain(CORVANE_CreateSearchPictureLog(0, 0xFFFFFFF0u));
            for (uint32_t type = 1; type <= 2; ++type)
                searched += Drain(CORVANE_CreateSearchAdditionalLog(1, 0xFFFFFFF0u, type, param, sizeof param - 1));
            ++rounds;
        }
    });

    // The camera's events, pictures and snapshots until the region has
    // wrapped (a third more handed in than its files hold) or the time is up.
    const uint64_t fileSpace = (l.fileCount - 1) * l.fileLen + l.lastFileLen;
    std::mt19937 random(3);
    bool on[kChannels] = {};
    long nextPicture = 0, nextFace = 0, nextVehicle = 0;
    uint32_t faceId = 0, vehicleId = 0;
    const GUID picturesChannel = ChannelGuid(0);
    const auto since = [] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count(); };
    long lastReport = 0;
    const long limitMs = (seconds ? seconds : 150) * 1000L;
    for (long now = since(); now < limitMs; now = since()) {
        if (seconds == 0 && g_frameBytes + g_snapshotBytes > fileSpace + fileSpace / 3) break;
        if (now - lastReport >= 10000) {
            lastReport = now;
            std::fprintf(stderr, "%3ld s: %.0f MB handed in, %.0f MB written to the card\n", now / 1000,
                         double(g_frameBytes + g_pictureBytes + g_snapshotBytes) / 1e6, double(g_cardBytes) / 1e6);
        }
        for (int c = 0; c < kChannels; ++c) {
            const long phase = now - c * kEventStaggerMs;
            const bool want = phase >= 0 && phase % (kEventOnMs + kEventOffMs) < kEventOnMs;
            if (want == on[c]) continue;
            const GUID ch = ChannelGuid(c);
            if (want) CORVANE_StartEventRecord(&ch, 1);
            else CORVANE_StopEventRecord(&ch, 1);
            on[c] = want;
        }
        if (now >= nextPicture) {
            nextPicture += kPictureMs;
            Bytes picture(60000 + random() % 190000);
            for (uint8_t& b : picture) b = static_cast<uint8_t>(random());
            const uint64_t time = platform::testhooks::NowFileTime() + uint64_t(nextPicture);
            CMemBlock* block = MemBlockCreate(picture.data(), static_cast<uint32_t>(picture.size()));
            if (CORVANE_PictureInput(&picturesChannel, &time, 1, 0, &block, 0)) g_pictureBytes += picture.size();
            MemBlockRelease(block);
        }
        const auto snapshot = [&](uint32_t type, long* next, long every, uint32_t* id, uint32_t imageBytes) {
            if (now < *next) return;
            *next += every;
            const uint64_t time = platform::testhooks::NowFileTime() / 10 - 11644473600000000ull;
            const Bytes frame =
                testcamera::SnapshotFrame(type, time, ++*id, imageBytes / 2 + random() % imageBytes, &random);
            CMemBlock* block = MemBlockCreate(frame.data(), static_cast<uint32_t>(frame.size()));
            if (CORVANE_AdditionalStreamInput(type, block, static_cast<uint32_t>(frame.size())) == 1)
                g_snapshotBytes += frame.size();
            MemBlockRelease(block);
        };
        snapshot(1, &nextFace, kFaceMs, &faceId, 20000);
        snapshot(2, &nextVehicle, kVehicleMs, &vehicleId, 50000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double ranSeconds = Seconds(Clock::now() - g_start);
    reading = false;
    playback.join();
    searches.join();
    for (int c = 0; c < kChannels; ++c) {
        const GUID ch = ChannelGuid(c);
        CORVANE_StopEventRecord(&ch, 1);
    }
    CORVANE_Stop();
    camera.Halt();
    CORVANE_DelCorvaneStateObserver(&observer);
    CORVANE_Quit();
    platform::testhooks::SetFileTrace(nullptr);
    CORVANE_DelRECPath(&added);
    CORVANE_DelRECPath(&picturePath);

    // The picture file's tables, from its head.
    uint8_t head[48] = {};
    if (std::fseek(g_peek, static_cast<long>(kRegion), SEEK_SET) == 0 && std::fread(head, 1, sizeof head, g_peek) == sizeof head &&
        std::memcmp(head, "BKFL", 4) == 0) {
        l.dataFirst = static_cast<uint32_t>(head[18] | head[19] << 8);
        l.ownerFirst = head[20];
        l.ownerBlocks = head[21];
        l.indexFirst = head[22];
        l.indexBlocks = head[23];
    }

    ClassifyAll();
    uint64_t bytes[kAreas] = {}, writes[kAreas] = {};
    std::map<std::vector<void*>, uint64_t> stackBytes[kAreas];
    for (const Write& w : g_writes) {
        bytes[w.area] += w.size;
        ++writes[w.area];
        if (g_stacks) stackBytes[w.area][w.stack] += w.size;
    }
    const double frames = double(g_frameBytes), pictures = double(g_pictureBytes), snapshots = double(g_snapshotBytes);
    const double handed = frames + pictures + snapshots;
    std::printf("full-card run: %.0f s, %d channels, record region %llu MiB in %llu files, picture area %llu MiB\n",
                ranSeconds, kChannels, (unsigned long long)(kRegion >> 20), (unsigned long long)l.fileCount,
                (unsigned long long)(kPictureArea >> 20));
    const Wraps wraps = FindWraps();
    std::printf("the record region full from %.0f s (%u files taken over since, the last at %.0f s), the picture "
                "area from %.0f s (%u data blocks written again since, the last at %.0f s)\n",
                wraps.regionUs / 1e6, wraps.filesTaken, wraps.lastFileUs / 1e6, wraps.picturesUs / 1e6,
                wraps.blocksAgain, wraps.lastBlockUs / 1e6);
    std::printf("handed in: frames %.1f MB, pictures %.1f MB, snapshots %.1f MB, all %.1f MB (played %.1f MB, "
                "%llu rounds of searches listing %.0f KB, %d failure notices)\n",
                frames / 1e6, pictures / 1e6, snapshots / 1e6, handed / 1e6, double(played) / 1e6, (unsigned long long)rounds.load(), double(searched) / 1e3,
                observer.failures.load());
    // Each area against the data of its own kind, and against all.
    const auto reference = [&](int a) {
        if (a >= kRecordHead && a <= kRecordData) return frames;
        if (a >= kSnapHead && a <= kSnapData) return snapshots;
        if (a >= kPictureHead && a <= kPictureData) return pictures;
        return handed;
    };
    const char* const referenceName[] = {"all", "frames", "snapshots", "pictures"};
    std::printf("%-22s %12s %9s %10s %12s %10s\n", "area", "MB written", "writes", "x own data", "(own data)", "x all data");
    uint64_t total = 0;
    for (int a = 0; a < kAreas; ++a) {
        total += bytes[a];
        if (!writes[a]) continue;
        const double ref = reference(a);
        const int which = a >= kRecordHead && a <= kRecordData ? 1 : a >= kSnapHead && a <= kSnapData ? 2
                          : a >= kPictureHead && a <= kPictureData ? 3 : 0;
        std::printf("%-22s %12.2f %9llu %10.3f %12s %10.3f\n", kAreaNames[a], bytes[a] / 1e6,
                    (unsigned long long)writes[a], ref > 0 ? bytes[a] / ref : 0.0, referenceName[which],
                    handed > 0 ? bytes[a] / handed : 0.0);
    }
    std::printf("%-22s %12.2f %9zu %10s %12s %10.3f\n", "all", total / 1e6, g_writes.size(), "", "",
                handed > 0 ? total / handed : 0.0);

    // Bursts: per block of a head or table, writes within kBurstMs of the
    // previous write to the same block.
    std::printf("\nrewrites of the same head or table block within %d ms of its previous write:\n", kBurstMs);
    std::printf("%-22s %9s %9s %12s %s\n", "area", "writes", "in burst", "MB in burst", "longest bursts");
    for (int a : {kDiskHead, kFileTable, kLogs, kRecordHead, kRecordIndex, kSnapHead, kSnapIndex, kSnapBlockInfo,
                  kPictureHead, kPictureOwners, kPictureIndex}) {
        std::map<uint64_t, uint64_t> last;  // block -> time of its last write
        std::map<uint64_t, int> run;        // block -> writes in its current burst
        std::map<int, int> runs;            // burst length -> count
        uint64_t count = 0, inBurst = 0, burstBytes = 0;
        for (const Write& w : g_writes) {
            if (w.area != a) continue;
            ++count;
            const uint64_t block = w.offset / (a >= kPictureHead ? 0x20000u : 4096u);
            auto it = last.find(block);
            if (it != last.end() && w.atUs - it->second <= uint64_t(kBurstMs) * 1000) {
                ++inBurst;
                burstBytes += w.size;
                ++run[block];
            } else {
                if (run[block] > 1) ++runs[run[block]];
                run[block] = 1;
            }
            last[block] = w.atUs;
        }
        for (const auto& r : run)
            if (r.second > 1) ++runs[r.second];
        if (!count) continue;
        std::string longest;
        int shown = 0;
        for (auto r = runs.rbegin(); r != runs.rend() && shown < 5; ++r, ++shown)
            longest += std::to_string(r->second) + "x" + std::to_string(r->first) + " ";
        std::printf("%-22s %9llu %9llu %12.2f %s\n", kAreaNames[a], (unsigned long long)count,
                    (unsigned long long)inBurst, burstBytes / 1e6, longest.c_str());
    }

    if (g_stacks) {
        for (int a : {kRecordHead, kRecordIndex, kSnapHead, kSnapIndex, kSnapBlockInfo, kPictureHead, kPictureOwners,
                      kPictureIndex}) {
            std::vector<std::pair<uint64_t, std::vector<void*>>> sorted;
            for (const auto& s : stackBytes[a]) sorted.push_back({s.second, s.first});
            std::sort(sorted.rbegin(), sorted.rend());
            std::printf("\ncall paths writing %s (MB, innermost first):\n", kAreaNames[a]);
            for (size_t i = 0; i < sorted.size() && i < 8; ++i) {
                std::printf("  %.2f MB:", sorted[i].first / 1e6);
                for (size_t f = 0; f < sorted[i].second.size() && f < 9; ++f)
                    std::printf("%s %s", f ? " <" : "", Symbol(sorted[i].second[f]).c_str());
                std::printf("\n");
            }
        }
    }
    std::fclose(g_peek);
    std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_stacks = std::getenv("VELARO_WEAR_STACKS") != nullptr;
    try {
        return Main(argc > 1 ? std::atoi(argv[1]) : 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
