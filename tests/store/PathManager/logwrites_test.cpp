// Write errors in the logs. A recording of two channels through the group's
// read/write control and record-group registry, with one kind of log write
// failing: an item of the record log or the detail log once, a bitmap word
// of the record log once, and the sector of a record-log item or of a
// bitmap word for the whole recording, or worn (the flush after each of its
// refusals refused too, as Linux reports a write's error again at the next
// flush): a record-log item's, a detail-log item's, a bitmap word's, or a
// file-table entry's (the first write of the kind, found by tracing a clean
// run, and its place). The sector is given up within a few tries while the
// card takes the other writes. Then:
// - the host heard of it: OnWriteFail with the path and REC_FILE_REF_LOGS
//   (a file-table entry's with its file; a bitmap word refused for the
//   whole recording is lost after three seconds of tries: the path is kept
//   read-only, and the group told it has no storage);
// - a host that only reads (writing nothing) lists only what plays, and
//   lists the recording;
// - a recording host's opening lists the same, and the recording plays;
// - the card-image checker finds no error, and no frame outside every
//   record-log item of its channel.
//
// And short event recordings of one channel (each its own stream and
// record type, the last one beginning in the second the one before it
// ended), with each write of the detail log or the record log refused in
// turn, once or (an item's) by a bad sector with the flush of its move
// refused too: every item the
// running store listed is listed, and plays, after the area is opened
// again; every refused write or flush reached the host; the checker agrees.
//
// And event recordings of four channels over several files, with one of the
// first bitmap-word writes refused once (the word is owed and written
// again), or refused at every try (also with the flush after each refused:
// a worn sector): the recording goes on, every frame plays
// and is found by a search, the card lists what the running store listed,
// the host heard of each refusal, and the checker agrees; a word refused at
// every try keeps the path read-only, as a lost bitmap does.
#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/AVPReadWrite.h"
#include "store/Common/CardWrites.h"
#include "store/Common/StoreClock.h"
#include "store/EventManager/ItemInfoHD.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/PathManager/RecordPath.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/PathManager/sweepcheck.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <sstream>

using namespace pathtest;
using platform::testhooks::FileOp;

namespace {

const GUID kGroup = Guid(0x6000u);
constexpr uint32_t kDetailType = 2;
constexpr uint32_t kKind = REC_STREAM_SINGLE;
constexpr uint32_t kSeconds = 4;

// The log writes a row fails.
enum class LogWrite { RecordItem, DetailItem, RecordBitmap, FileTable };

// The event recordings: each begins at one of these seconds and lasts
// kEventSeconds; its items end in the second of its stop. A second lies
// between the first two; the last two meet in a second.
constexpr uint32_t kEventType = 1;
constexpr uint32_t kEventSeconds = 2;
constexpr uint32_t kEventStarts[] = {T0, T0 + 4, T0 + 6};
// The channels of the tests with four.
const GUID kFourChannels[] = {kChannelX, kChannelY, Guid(0x0000000Cu), Guid(0x0000000Du)};
// The full card's recordings begin an hour before T0.
constexpr uint32_t kOlderStart = T0 - 3600;

// What a store lists: the items of its record log and detail log.
struct Logs {
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
};

// Every item of both logs the store lists.
Logs logsOf(CPathManager& pm) {
    Logs logs;
    pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &logs.records);
    pm.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &logs.details);
    return logs;
}

// The card checker, strict, finds no problem in the region of the image.
void ExpectCheckerClean(const std::string& image, const std::string& regionArgs) {
    int status = -1;
    const std::string codes = cardtools::Run(
        "cardcheck.py",
        "region " + testsupport::Quote(image) + " " + regionArgs + " --brief --strict --get 'problems.*.code'",
        &status);
    EXPECT_EQ(status, 0) << codes;
}

// The status of each record file in the region's file table on the card,
// by its index (indexcard.py dump: "file POS INDEX START END STREAM STATUS
// FLAG USE").
std::map<uint32_t, int> FileStatuses(const Region& r) {
    std::vector<std::string> args = {std::string(VELARO_SOURCE_DIR) + "/tests/store/EventManager/indexcard.py", "dump",
                                     r.image};
    std::istringstream words(r.args);
    for (std::string word; words >> word;) args.push_back(word);
    std::map<uint32_t, int> statuses;
    for (const std::string& line : testsupport::Lines(testsupport::RunPython(args))) {
        std::istringstream fields(line);
        std::string file;
        uint32_t pos = 0, at = 0, start = 0, end = 0, stream = 0;
        int status = -1;
        if (fields >> file >> pos >> at >> start >> end >> stream >> status && file == "file") statuses[at] = status;
    }
    return statuses;
}

// The status of record file `index` in the region's file table on the
// card; -1 when the dump does not list it.
int FileStatus(const Region& r, uint32_t index) {
    const std::map<uint32_t, int> statuses = FileStatuses(r);
    const auto found = statuses.find(index);
    return found == statuses.end() ? -1 : found->second;
}

bool isWrite(const LogPlaces& places, LogWrite kind, uint64_t offset) {
    switch (kind) {
    case LogWrite::RecordItem: return places.IsItem(LogPlaces::Record, offset);
    case LogWrite::DetailItem: return places.IsItem(LogPlaces::Detail, offset);
    case LogWrite::FileTable: return places.IsFileTable(offset);
    default: return places.IsBitmap(LogPlaces::Record, offset);
    }
}

// A channel's frames: 5 a second for `seconds` from `start`, key frames
// every second.
std::vector<Frame> framesOf(const GUID& channel, uint32_t start, uint8_t seed, uint32_t seconds = kSeconds) {
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < seconds * 5; ++i) {
        const uint64_t t = blockio::FileTimeOf(start) + uint64_t(i) * 2000000ull + 1000000;
        frames.push_back(blockio::MakeFrame(channel, t, i % 5 == 0, 1500 + (i * 37 + seed) % 700, 0, 0,
                                            static_cast<uint8_t>(seed + i)));
    }
    return frames;
}

class LogWriteErrors : public PathTest {
protected:
    LogWriteErrors() : m_observer(&m_told) {
        m_hub.AddObserver(&m_observer);
        m_frames[kChannelX] = framesOf(kChannelX, T0, 1);
        m_frames[kChannelY] = framesOf(kChannelY, T0, 90);
    }

    // A region of `capacity` MiB in files of `fileLen`; `rest` goes on in
    // its plan (pathcard.py: recordings already on it).
    Region region(const std::string& name, const std::string& fileLen = "1M", uint32_t capacity = 160,
                  const std::string& rest = "") {
        const std::string size = std::to_string(capacity) + "M";
        Region r = Build(m_dir.file(name), "{\"capacity\":\"" + size + "\",\"block_size\":\"4K\",\"file_section_len\":\"" +
                                               fileLen + "\",\"seed\":7" + rest + "}");
        r.args = "--capacity " + size + " --block-size 4K --file-section-len " + fileLen;
        r.capacity = uint64_t(capacity) << 20;
        EXPECT_TRUE(r.Register(kGroup));
        m_regions.push_back(r);
        return r;
    }

    // A copy of the region's image named after `name`, registered for a
    // recording host.
    Region workCopy(const Region& base, const std::string& name) {
        Region work = base;
        work.image = m_dir.file(name + ".img");
        EXPECT_TRUE(testsupport::CopyImage(base.image, work.image));
        Configure(false);
        EXPECT_TRUE(work.Register(kGroup));
        return work;
    }

    // A full card: files of 16 MiB, each holding a recording of 4 s of a
    // channel of its own an hour before.
    Region fullCard(const std::string& name) {
        std::string plan = ",\"recordings\":[";
        for (uint32_t k = 0; k < 8; ++k)
            plan += std::string(k ? "," : "") + "{\"start\":" + std::to_string(kOlderStart + 10 * k) +
                    ",\"seconds\":4,\"channels\":[\"" + GuidText(Guid(0x0000000Eu)) + "\"]}";
        return region(name, "16M", 160, plan + "]");
    }
    // Opens the full card and gives the logs items of the four channels
    // from the oldest file's time on past it: each trim for its reuse moves
    // them. What the host heard so far is dropped.
    void openFullCard(CPathManager& pm, const Region& work) {
        ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
        std::list<uint32_t> free;
        ASSERT_TRUE(pm.GetFreeFileList(work.path, &free));
        ASSERT_TRUE(free.empty()) << free.size() << " files free";
        SetNow(T0);
        for (const GUID& channel : kFourChannels) {
            ASSERT_TRUE(pm.AddRecordLog(kGroup, work.path, RecordLogItem{channel, kOlderStart + 1, kOlderStart + 60}));
            ASSERT_TRUE(
                pm.AddDetailLog(kGroup, work.path, DetailLogItem{channel, kEventType, kOlderStart + 1, kOlderStart + 60}));
        }
        m_told.Take();
    }
    // While the card is out: the writer's next file (the oldest, whose trim
    // the card refuses, so that none is handed out, or one trimmed already,
    // whose layout the card refuses), and an event of each of the four
    // channels begins in both logs now and ends at `endMs`.
    // `writesRefused`: the file handed out for a take-over was refused too.
    // Without `takesFile` only the logs change.
    void eventsWhileOut(CPathManager& pm, const Region& work, uint64_t endMs, bool writesRefused = true,
                        bool takesFile = true) {
        RECFileInfo file{};
        if (takesFile && pm.GetRECFileAndNotify(kGroup, kKind, &file) == FILE_RES_COVER && writesRefused)
            (void)pm.FileRefused(kGroup, file);
        const uint32_t now = StoreNowSeconds();
        for (const GUID& channel : kFourChannels) {
            (void)pm.AddRecordLog(kGroup, work.path, RecordLogItem{channel, now, 0});
            (void)pm.AddDetailLog(kGroup, work.path, DetailLogItem{channel, kEventType, now, 0});
        }
        SetNowMs(endMs);
        for (const GUID& channel : kFourChannels) {
            (void)pm.UpdateRecordLog(kGroup, work.path, RecordLogItem{channel, now, now});
            (void)pm.UpdateDetailLog(kGroup, work.path, DetailLogItem{channel, kEventType, now, now});
        }
    }

    // A recording host on the region as the store makes one: its path
    // manager, the group's registry and read/write control (its data writer
    // the registry's), with the clock at T0; `run` records, then the control
    // is stopped (its file closed), `stopped` looks at the path manager, and
    // the clock goes on a day.
    using Host = std::function<void(CPathManager& pm, CRecordGroupRegistry& registry, CReadWriteControl* control)>;
    void asRecordingHost(const Region& r, const Host& run,
                         const std::function<void(CPathManager& pm)>& stopped = nullptr) {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
        CRecordGroupRegistry registry(&pm);
        CReadWriteControl* control = new CReadWriteControl(kGroup, &registry, &pm, &m_hub, nullptr);
        control->SetDoubleStream(false);
        registry.SetDataWriter([control](const GUID& ch, bool) { return control->WriteChannelData(ch, kKind); });
        registry.SetDataKept([control](const GUID& ch) { return control->LatestKeptData(ch); });
        SetNow(T0);
        run(pm, registry, control);
        control->Stop();
        control->Release();
        if (stopped) stopped(pm);
        SetNow(T0 + 86400);
    }
    void hand(CReadWriteControl* control, const GUID& channel, const Frame& f) {
        CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
        const int taken = control->AppendFrame(channel, kKind, mem, static_cast<uint32_t>(f.size()));
        if (!m_cardGoes) EXPECT_EQ(taken, APPEND_FRAME_TAKEN);
        MemBlockRelease(mem);
    }

    // The two channels recorded as the store does it: record type and
    // streams started, frames handed in and written by the control's
    // thread, the streams and the record type stopped, the control stopped
    // (its file closed). `arm` is called where the writes begin.
    void record(const Region& r, const std::function<void()>& arm) {
        asRecordingHost(r, [&](CPathManager&, CRecordGroupRegistry& registry, CReadWriteControl* control) {
            arm();
            for (const auto& channel : m_frames) {
                control->ReserveChannelBlocks(channel.first, 8);
                (void)registry.Bind(kGroup, channel.first);
                (void)registry.StartRecord(channel.first, kDetailType, 0);
                (void)registry.StreamStarted(channel.first, kKind, T0);
            }
            for (uint32_t i = 0; i < kSeconds * 5; ++i) {
                SetNow(T0 + i / 5);
                for (const auto& channel : m_frames) hand(control, channel.first, channel.second[i]);
                control->ThreadProc();
            }
            SetNow(T0 + kSeconds);
            for (const auto& channel : m_frames) {
                (void)registry.StopRecord(channel.first, kDetailType);
                (void)registry.StreamStopped(channel.first, kKind, T0 + kSeconds,
                                             control->WriteChannelData(channel.first, kKind));
            }
        });
    }

    // An opening of the image, read-only or recording: what it lists (the
    // items into *logs when asked), and that every channel plays its frames
    // (all, or all but the last one, which the repair of a file left being
    // written cuts) and every record-log item has frames of its channel in
    // its time.
    std::vector<std::string> open(const Region& r, bool readOnly, const std::string& name, Logs* logs = nullptr) {
        Configure(readOnly);
        EXPECT_TRUE(r.Register(kGroup));
        CAVPStateNotify hub;
        CPathManager pm(nullptr, &hub);
        EXPECT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
        const std::vector<std::string> listed = Listing(pm);
        for (const auto& channel : m_frames) {
            std::list<PlaybackSegment> segments;
            std::vector<Frame> got;
            if (pm.GetPlaybackFileList(channel.first, kKind, T0, m_playEnd, &segments))
                got = ReadSegments(segments, channel.first, true);
            const std::vector<Frame>& all = channel.second;
            EXPECT_TRUE(got == all || got == std::vector<Frame>(all.begin(), all.end() - 1))
                << name << ": " << GuidText(channel.first) << " plays " << got.size() << " of " << all.size();
        }
        std::list<RecordLogItem> records;
        pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &records);
        for (const RecordLogItem& item : records) {
            std::list<PlaybackSegment> segments;
            bool found = false;
            if (pm.GetPlaybackFileList(item.ChannelGUID, kKind, item.dwStartTime, item.dwEndTime + 1, &segments))
                for (const Frame& f : ReadSegments(segments, item.ChannelGUID, true)) {
                    const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                    found = found || (t >= item.dwStartTime && t <= item.dwEndTime);
                }
            EXPECT_TRUE(found) << name << ": " << GuidText(item.ChannelGUID) << " listed over ["
                               << item.dwStartTime << ", " << item.dwEndTime << "] without a frame there";
        }
        if (logs) *logs = logsOf(pm);
        return listed;
    }

    // Short event recordings of the channels, each its own stream and event
    // record type over `seconds` from each of `starts` (5 frames a second,
    // m_frames in that order), through the group's control and registry as
    // in record(). `arm` is called where the writes begin, `stopping` (when
    // given) before each recording stops; `stopped` looks at the running
    // store once its files are closed.
    // `eachFrame` (when given) is called before each frame is handed in,
    // with its recording's start and its number in the recording.
    using EachFrame = std::function<void(uint32_t start, uint32_t frame)>;
    void recordEvents(const Region& r, const std::vector<uint32_t>& starts, uint32_t seconds,
                      const std::function<void()>& arm, const std::function<void(CPathManager& pm)>& stopped,
                      const std::function<void()>& stopping = nullptr, const EachFrame& eachFrame = nullptr) {
        const auto run = [&](CPathManager&, CRecordGroupRegistry& registry, CReadWriteControl* control) {
            for (const auto& channel : m_frames) {
                control->ReserveChannelBlocks(channel.first, 8);
                (void)registry.Bind(kGroup, channel.first);
            }
            arm();
            size_t next = 0;
            for (uint32_t start : starts) {
                SetNow(start);
                for (const auto& channel : m_frames) {
                    (void)registry.StartRecord(channel.first, kEventType, 0);
                    (void)registry.StreamStarted(channel.first, kKind, start);
                }
                for (uint32_t i = 0; i < seconds * 5; ++i, ++next) {
                    SetNow(start + i / 5);
                    if (eachFrame) eachFrame(start, i);
                    for (const auto& channel : m_frames) hand(control, channel.first, channel.second[next]);
                    control->ThreadProc();
                }
                SetNow(start + seconds);
                if (stopping) stopping();
                for (const auto& channel : m_frames) {
                    (void)registry.StopRecord(channel.first, kEventType);
                    (void)registry.StreamStopped(channel.first, kKind, start + seconds,
                                                 control->WriteChannelData(channel.first, kKind));
                }
            }
        };
        asRecordingHost(r, run, stopped);
    }
    // The same for channel X over 2 s (10 frames) from each of
    // kEventStarts: the last one begins in the second the one before it
    // ended, so that their detail items merge. What the running store lists
    // at the end goes into *listed.
    void recordEvents(const Region& r, const std::function<void()>& arm, Logs* listed) {
        recordEvents(r, std::vector<uint32_t>(std::begin(kEventStarts), std::end(kEventStarts)), kEventSeconds, arm,
                     [&](CPathManager& pm) { *listed = logsOf(pm); });
    }

    // Four channels' event recordings (or those of the first `count` of
    // them), each `seconds` long from each of `starts` (m_frames in that
    // order).
    void fourChannels(const std::vector<uint32_t>& starts, uint32_t seconds, size_t count = 4) {
        m_frames.clear();
        for (size_t c = 0; c < count; ++c)
            for (size_t k = 0; k < starts.size(); ++k) {
                const std::vector<Frame> frames =
                    framesOf(kFourChannels[c], starts[k], static_cast<uint8_t>(1 + 40 * k + 9 * c), seconds);
                m_frames[kFourChannels[c]].insert(m_frames[kFourChannels[c]].end(), frames.begin(), frames.end());
            }
        m_playEnd = starts.back() + seconds + 1;
    }

    // Four channels' event recordings (m_frames over `seconds` from each of
    // `starts`) handed in as a camera hands them, each frame at its own
    // time, with the control's thread run every 8 ms of the store clock. A
    // frame the control has no room for waits in its channel's input, as
    // the block maker holds it, and goes in first at the next run; a stop
    // writes what it can and drops what still waits. `at(ms)` comes before
    // each run; *taken gets each frame the control took, with its time.
    void recordLive(const Region& r, const std::vector<uint32_t>& starts, uint32_t seconds,
                    const std::function<void(uint64_t ms)>& at, const std::function<void(CPathManager& pm)>& stopped,
                    std::map<Frame, uint64_t>* taken) {
        const auto msOf = [](const Frame& f) { return blockio::HeadOf(f).ullFrameTime / 10000 - 11644473600000ull; };
        const auto run = [&](CPathManager&, CRecordGroupRegistry& registry, CReadWriteControl* control) {
            for (const auto& channel : m_frames) {
                control->ReserveChannelBlocks(channel.first, m_liveBlocks);
                (void)registry.Bind(kGroup, channel.first);
            }
            std::map<GUID, size_t, GUIDLess> next;
            m_waiting.clear();
            const auto handWaiting = [&](uint64_t now) {
                for (auto& channel : m_waiting)
                    while (!channel.second.empty()) {
                        const Frame& f = channel.second.front();
                        CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
                        const int in = control->AppendFrame(channel.first, kKind, mem, static_cast<uint32_t>(f.size()));
                        MemBlockRelease(mem);
                        if (in != APPEND_FRAME_TAKEN) break;
                        (*taken)[f] = now;
                        channel.second.pop_front();
                    }
            };
            const uint64_t end = (uint64_t(starts.back()) + seconds + 2) * 1000;
            for (uint64_t now = uint64_t(starts.front()) * 1000; now <= end; now += 8) {
                SetNowMs(now);
                at(now);
                for (uint32_t start : starts) {
                    if (now == uint64_t(start) * 1000)
                        for (const auto& channel : m_frames) {
                            (void)registry.StartRecord(channel.first, kEventType, 0);
                            (void)registry.StreamStarted(channel.first, kKind, start);
                        }
                    if (now != (uint64_t(start) + seconds) * 1000) continue;
                    handWaiting(now);
                    if (control->WriteQueuedBlocks()) handWaiting(now);
                    for (const auto& channel : m_frames) {
                        m_waiting[channel.first].clear();
                        (void)registry.StopRecord(channel.first, kEventType);
                        (void)registry.StreamStopped(channel.first, kKind, start + seconds,
                                                     control->WriteChannelData(channel.first, kKind));
                    }
                }
                for (const auto& channel : m_frames) {
                    size_t& n = next[channel.first];
                    for (; n < channel.second.size() && msOf(channel.second[n]) <= now; ++n)
                        m_waiting[channel.first].push_back(channel.second[n]);
                }
                handWaiting(now);
                control->ThreadProc();
            }
        };
        asRecordingHost(r, run, stopped);
    }
    // recordLive's inputs: the frames waiting for room, by channel.
    std::map<GUID, std::deque<Frame>, GUIDLess> m_waiting;
    // recordLive's write blocks, per channel.
    uint32_t m_liveBlocks = 8;

    Journal m_told;
    RecordingObserver m_observer;
    CAVPStateNotify m_hub;
    std::map<GUID, std::vector<Frame>, GUIDLess> m_frames;
    uint32_t m_playEnd = T0 + kSeconds + 1;
    // The card goes away in the run: the control may refuse frames then.
    bool m_cardGoes = false;

    // A host that only reads, then a recording host, open the region: each
    // lists the same, and every frame of every channel on the card is in a
    // section a search lists and plays it; the last channel left frames
    // from the second `from` on. `also` looks at each opening further.
    void expectEveryFrameSearched(
        const Region& work, uint32_t from,
        const std::function<void(CPathManager& pm, const std::string& opening)>& also = nullptr) {
        std::vector<std::string> listed[2];
        for (const bool readOnly : {true, false}) {
            const std::string opening = readOnly ? "read-only" : "recording host";
            CHeldRepairs::DropPath(work.path);
            Configure(readOnly);
            ASSERT_TRUE(work.Register(kGroup));
            const uint64_t before = testsupport::ImageFingerprint(work.image);
            CAVPStateNotify hub;
            CPathManager pm(nullptr, &hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
            listed[readOnly] = Listing(pm);
            size_t lastLater = 0;
            for (const auto& channel : m_frames) {
                const std::vector<Frame> onCard = PlayItem(pm, channel.first, T0 - 10, m_playEnd + 10);
                const std::set<Frame> searched = SearchedFrames(pm, channel.first, T0 - 10, m_playEnd + 10);
                const size_t unlisted = std::count_if(onCard.begin(), onCard.end(),
                                                      [&](const Frame& f) { return searched.count(f) == 0; });
                EXPECT_EQ(unlisted, 0u) << opening << ": " << unlisted << " of the " << onCard.size() << " frames of "
                                        << GuidText(channel.first) << " on the card are in no section a search lists";
                if (channel.first == m_frames.rbegin()->first)
                    for (const Frame& f : onCard) lastLater += FrameSeconds(blockio::HeadOf(f).ullFrameTime) >= from;
            }
            EXPECT_GT(lastLater, 0u) << opening;
            if (also) also(pm, opening);
            if (readOnly) EXPECT_EQ(testsupport::ImageFingerprint(work.image), before) << "the host that only reads wrote";
        }
        EXPECT_EQ(listed[true], listed[false]) << "the host that only reads lists otherwise";
        CHeldRepairs::DropPath(work.path);
    }
};

// Whether the items, of the item's channel (and record type), cover every
// second [start, end) of it; an open item lasts on.
template <class Item, class Same>
bool coveredBy(const std::list<Item>& items, const Item& item, Same same) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const Item& i : items)
        if (i.ChannelGUID == item.ChannelGUID && same(i)) spans.push_back({i.dwStartTime, i.dwEndTime});
    std::sort(spans.begin(), spans.end());
    const uint32_t end = item.dwEndTime ? item.dwEndTime : item.dwStartTime + 1;
    uint32_t from = item.dwStartTime;
    for (const auto& span : spans) {
        if (span.first > from) return false;
        if (span.second == 0) return true;
        from = std::max(from, span.second);
        if (from >= end) return true;
    }
    return false;
}

// Whether `logs` cover every item of `listed`, each with its channel's
// items (of its record type).
bool coversAll(const Logs& logs, const Logs& listed) {
    bool covered = true;
    for (const DetailLogItem& item : listed.details)
        covered = coveredBy(logs.details, item,
                            [&](const DetailLogItem& i) { return i.dwRecordType == item.dwRecordType; }) &&
                  covered;
    for (const RecordLogItem& item : listed.records)
        covered = coveredBy(logs.records, item, [](const RecordLogItem&) { return true; }) && covered;
    return covered;
}

TEST_F(LogWriteErrors, ARecordingIsToldAndListedWhateverLogWriteFails) {
    const Region base = region("base.img");
    {
        // The index files' heads, as the first recording host writes them.
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    const LogPlaces places = LogPlacesOf(base.image, base.args);

    // A clean run: every write of the recording, in order.
    Region work = base;
    work.image = m_dir.file("clean.img");
    ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
    ASSERT_TRUE(work.Register(kGroup));
    std::vector<uint64_t> writes;
    record(work, [&] {
        platform::testhooks::SetFileTrace([&](FileOp op, const std::string& path, uint64_t offset, uint32_t) {
            if (op == FileOp::Write && path == work.image) writes.push_back(offset);
        });
    });
    platform::testhooks::SetFileTrace(nullptr);
    m_told.Take();
    const std::vector<std::string> clean = open(work, false, "clean");
    ASSERT_FALSE(clean.empty());

    struct Row {
        const char* name;
        LogWrite kind;
        bool sticky;  // the write's place fails for the whole recording
        // and it is worn: the flush after each refusal is refused too, as
        // Linux reports a write's error again at the next flush, while the
        // card takes every other write
        bool worn;
        // the refused writes of the place the recording costs at most (a
        // worn sector is given up within a few tries)
        uint32_t tries;
    } rows[] = {
        {"record-item-once", LogWrite::RecordItem, false, false, 1},
        {"detail-item-once", LogWrite::DetailItem, false, false, 1},
        {"record-bitmap-once", LogWrite::RecordBitmap, false, false, 1},
        {"record-item-sector", LogWrite::RecordItem, true, false, 3},
        {"record-bitmap-sector", LogWrite::RecordBitmap, true, false, 8},
        {"record-item-worn", LogWrite::RecordItem, true, true, 4},
        {"detail-item-worn", LogWrite::DetailItem, true, true, 4},
        {"record-bitmap-worn", LogWrite::RecordBitmap, true, true, 8},
        {"file-table-worn", LogWrite::FileTable, true, true, 3},
    };
    std::vector<std::string> images;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = std::string(row.name) + ".img";
        uint32_t n = 0;
        while (n < writes.size() && !isWrite(places, row.kind, writes[n])) ++n;
        ASSERT_LT(n, writes.size()) << "the clean run made no such write";
        work.image = m_dir.file(name);
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        Configure(false);
        ASSERT_TRUE(work.Register(kGroup));
        uint32_t refused = 0;
        record(work, [&] {
            if (row.sticky)
                platform::testhooks::InjectWriteFaultWhere(
                    [&, at = writes[n]](const std::string& path, uint64_t offset, uint64_t size) {
                        const bool covers = path.find(name) != std::string::npos && offset <= at && at < offset + size;
                        refused += covers;
                        return covers;
                    },
                    ERROR_CRC, row.worn);
            else
                platform::testhooks::InjectFileFault(FileOp::Write, n + 1, ERROR_CRC, name);
        });
        platform::testhooks::ClearFileFaults();
        if (row.sticky) {
            EXPECT_LE(refused, row.tries) << "the place was not given up";
        }

        const std::vector<std::string> told = m_told.Take();
        const auto heard = [&](const std::string& line) {
            return std::find(told.begin(), told.end(), line) != told.end();
        };
        // A refused table entry is told with its file (the first one
        // handed out), a log write with the logs.
        const uint32_t toldIndex = row.kind == LogWrite::FileTable ? 0 : REC_FILE_REF_LOGS;
        EXPECT_TRUE(heard("OnWriteFail " + GuidText(work.path) + " " + std::to_string(toldIndex)))
            << testing::PrintToString(told);
        // A bitmap word refused for the whole recording: the card declares
        // none of its items, and the next opening's repair lists what the
        // files hold. Its own tries (one a second counts: the first refusal
        // tells nothing yet, the group's thread settles the logs once a
        // second) fall in three seconds of the recording: the path is kept
        // read-only, and the group, with no other, is told it has no
        // storage; the file being filled is filled on.
        const bool lost = row.kind == LogWrite::RecordBitmap && row.sticky;
        EXPECT_EQ(heard("OnGroupNoStorage " + GuidText(kGroup) + " 1"), lost);

        const uint64_t before = testsupport::ImageFingerprint(work.image);
        const std::vector<std::string> readOnly = open(work, true, std::string(row.name) + " read-only");
        EXPECT_EQ(testsupport::ImageFingerprint(work.image), before) << "the host that only reads wrote";
        CHeldRepairs::DropPath(work.path);
        const std::vector<std::string> listed = open(work, false, row.name);
        EXPECT_EQ(readOnly, listed);
        // A slot moved, a bitmap word owed or a bitmap lost costs no second
        // of the listing.
        if (!lost) {
            EXPECT_EQ(listed, clean);
        }
        std::set<std::string> channels;
        for (const std::string& line : listed)
            if (line.compare(0, 7, "record ") == 0) channels.insert(line.substr(7, 38));
        EXPECT_EQ(channels.size(), m_frames.size()) << "a channel's recording is not listed";
        images.push_back(work.image);
    }

    // The checker: no error, and no frame that no record-log item lists.
    for (const std::string& image : images) {
        const std::string codes = cardtools::Run("cardcheck.py", "region " + testsupport::Quote(image) + " " +
                                                                     base.args + " --get 'problems.*.code'");
        EXPECT_EQ(codes.find("not-logged"), std::string::npos) << image << ": " << codes;
        int status = -1;
        cardtools::Run("cardcheck.py", "region " + testsupport::Quote(image) + " " + base.args + " --brief --strict",
                       &status);
        EXPECT_EQ(status, 0) << image << ": " << codes;
    }
}

TEST_F(LogWriteErrors, EventRecordingsListedByTheRunningStoreAreListedAfterEachRefusedLogWrite) {
    m_frames.clear();
    for (size_t k = 0; k < sizeof kEventStarts / sizeof *kEventStarts; ++k) {
        const std::vector<Frame> frames =
            framesOf(kChannelX, kEventStarts[k], static_cast<uint8_t>(1 + 40 * k), kEventSeconds);
        m_frames[kChannelX].insert(m_frames[kChannelX].end(), frames.begin(), frames.end());
    }
    m_playEnd = kEventStarts[2] + kEventSeconds + 1;
    const Region base = region("events.img");
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    const LogPlaces places = LogPlacesOf(base.image, base.args);
    const auto isLog = [&](uint64_t offset) {
        return places.IsItem(offset) || places.IsBitmap(LogPlaces::Detail, offset) ||
               places.IsBitmap(LogPlaces::Record, offset);
    };

    // A clean run: which writes of the image are log writes, in order.
    Region work = base;
    work.image = m_dir.file("events-clean.img");
    ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
    ASSERT_TRUE(work.Register(kGroup));
    std::vector<uint64_t> logWrites;
    Logs cleanLogs;
    recordEvents(
        work,
        [&] {
            platform::testhooks::SetFileTrace([&](FileOp op, const std::string& path, uint64_t offset, uint32_t) {
                if (op == FileOp::Write && path == work.image && isLog(offset)) logWrites.push_back(offset);
            });
        },
        &cleanLogs);
    platform::testhooks::SetFileTrace(nullptr);
    m_told.Take();
    ASSERT_EQ(cleanLogs.details.size(), 2u) << "the clean run merges the touching recordings";

    // Each log write in turn refused by its sector once (the flush right
    // after it goes through, and the write tried again then goes in), or,
    // for an item, by its sector from then on (a bad sector: the write
    // refused again after that flush is the sector's own, and the item
    // moves) with the flush of the item's move refused too (the one that
    // would make it safe to declare; a bitmap word is the declaring write
    // itself, and no log flush follows it).
    struct Row {
        uint32_t n;     // the nth log write of the run is refused
        bool flushToo;  // its sector from then on, and the move's flush
    };
    std::vector<Row> rows;
    for (uint32_t n = 1; n <= logWrites.size(); ++n) {
        rows.push_back({n, false});
        if (places.IsItem(logWrites[n - 1])) rows.push_back({n, true});
    }
    std::vector<std::string> lost;
    for (const Row& row : rows) {
        const uint64_t at = logWrites[row.n - 1];
        const std::string name = std::string(places.IsItem(LogPlaces::Detail, at)     ? "detail-item"
                                             : places.IsItem(LogPlaces::Record, at)   ? "record-item"
                                             : places.IsBitmap(LogPlaces::Detail, at) ? "detail-bitmap"
                                                                                      : "record-bitmap") +
                                 "-" + std::to_string(row.n) + (row.flushToo ? "-flush" : "");
        SCOPED_TRACE(name);
        work.image = m_dir.file(name + ".img");
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        Configure(false);
        ASSERT_TRUE(work.Register(kGroup));
        Logs listed;
        uint32_t seen = 0;
        uint64_t bad = UINT64_MAX;
        recordEvents(
            work,
            [&] {
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string& path, uint64_t offset, uint64_t) {
                        if (path != work.image || !isLog(offset)) return false;
                        if (offset / 512 == bad / 512) return true;
                        if (++seen != row.n) return false;
                        if (!row.flushToo) return true;
                        bad = offset;
                        // The flushes after it and after each of its
                        // refusals again go through, the move's is refused.
                        platform::testhooks::InjectFileFault(FileOp::Flush, 2 + CRefusedWrite::kOwnRefusals, ERROR_CRC,
                                                             work.image);
                        return true;
                    },
                    ERROR_CRC);
            },
            &listed);
        platform::testhooks::ClearFileFaults();

        // Each refused call reached the host, once.
        const std::vector<std::string> told = m_told.Take();
        EXPECT_EQ(std::count(told.begin(), told.end(),
                             "OnWriteFail " + GuidText(work.path) + " " + std::to_string(REC_FILE_REF_LOGS)),
                  row.flushToo ? 2 : 1)
            << testing::PrintToString(told);
        // A bitmap word refused once is written again: the path records on.
        EXPECT_EQ(std::count(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(kGroup) + " 1"), 0);

        CHeldRepairs::DropPath(work.path);
        Logs reopened;
        (void)open(work, false, name, &reopened);
        const bool covered = coversAll(reopened, listed);
        EXPECT_TRUE(covered) << "listed while running: "
                             << testing::PrintToString(LogLines(listed.records, listed.details))
                             << "\nafter the opening: "
                             << testing::PrintToString(LogLines(reopened.records, reopened.details));
        if (!covered) lost.push_back(name);
        // The checker (a run costs most of a row's time) on the rows where
        // an item or a bitmap word was written again.
        if (!row.flushToo && places.IsItem(at)) continue;
        ExpectCheckerClean(work.image, base.args);
    }
    EXPECT_TRUE(lost.empty()) << testing::PrintToString(lost);
}

TEST_F(LogWriteErrors, EventRecordingsGoOnAfterARefusedBitmapWord) {
    const std::vector<uint32_t> starts = {T0, T0 + 5, T0 + 10, T0 + 15};
    constexpr uint32_t seconds = 4;
    fourChannels(starts, seconds);
    // Files of 64 KiB: the recording fills several after the refusal.
    const Region base = region("four.img", "64K");
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    const LogPlaces places = LogPlacesOf(base.image, base.args);
    const std::string writeFail = "OnWriteFail " + GuidText(base.path) + " " + std::to_string(REC_FILE_REF_LOGS);
    const std::string noStorage = "OnGroupNoStorage " + GuidText(kGroup) + " 1";

    struct Row {
        LogPlaces::Log log;
        uint32_t n;    // the nth bitmap-word write of the log in the run is refused
        bool forGood;  // and so is every later write of its sector
        bool worn;     // and the flush after each refusal (the card takes the rest)
    } rows[] = {{LogPlaces::Detail, 1, false, false},
                {LogPlaces::Detail, 2, false, false},
                {LogPlaces::Record, 1, false, false},
                {LogPlaces::Record, 2, false, false},
                {LogPlaces::Record, 1, true, false},
                {LogPlaces::Record, 1, true, true}};
    for (const Row& row : rows) {
        const std::string name = std::string(row.log == LogPlaces::Detail ? "detail" : "record") + "-bitmap-" +
                                 std::to_string(row.n) + (row.forGood ? "-for-good" : "-once") +
                                 (row.worn ? "-worn" : "");
        SCOPED_TRACE(name);
        const Region work = workCopy(base, name);
        uint32_t seen = 0;
        uint64_t refused = 0;
        std::vector<std::string> listed;
        size_t handed = 0, played = 0, searched = 0;
        recordEvents(
            work, starts, seconds,
            [&] {
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string& path, uint64_t offset, uint64_t) {
                        if (path != work.image || !places.IsBitmap(row.log, offset)) return false;
                        if (refused) return row.forGood && offset == refused;
                        if (++seen != row.n) return false;
                        refused = offset;
                        return true;
                    },
                    ERROR_CRC, row.worn);
            },
            [&](CPathManager& pm) {
                listed = Listing(pm);
                // The running store plays every frame handed in and finds it
                // by a search of its recordings.
                for (const auto& channel : m_frames) {
                    std::list<PlaybackSegment> segments;
                    std::vector<Frame> got;
                    if (pm.GetPlaybackFileList(channel.first, kKind, T0, m_playEnd, &segments))
                        got = ReadSegments(segments, channel.first, true);
                    const std::set<Frame> found = SearchedFrames(pm, channel.first, T0, m_playEnd);
                    handed += channel.second.size();
                    for (const Frame& f : channel.second) {
                        played += std::count(got.begin(), got.end(), f) > 0 ? 1 : 0;
                        searched += found.count(f);
                    }
                }
            });
        platform::testhooks::ClearFileFaults();
        ASSERT_NE(refused, 0u) << "the run made fewer bitmap-word writes";
        std::printf("%s: %zu of %zu frames play, %zu found by a search\n", name.c_str(), played, handed, searched);

        const std::vector<std::string> told = m_told.Take();
        if (row.forGood) {
            // As a lost bitmap: told of each refused write (one a change,
            // several a second; the tries count one a second, the last at
            // the store's stop), and the path takes no recording from then
            // on. Worn, its first refusal tells nothing; the later ones,
            // after the card took other writes, are its own all the same.
            EXPECT_GT(std::count(told.begin(), told.end(), writeFail), int(CItemInfoHD::kBitmapTries));
            EXPECT_EQ(std::count(told.begin(), told.end(), noStorage), 1);
            continue;
        }
        EXPECT_EQ(std::count(told.begin(), told.end(), writeFail), 1) << testing::PrintToString(told);
        EXPECT_EQ(std::count(told.begin(), told.end(), noStorage), 0);
        EXPECT_EQ(played, handed);
        EXPECT_EQ(searched, handed);

        // The word reached the card: a host that only reads lists what the
        // running store listed.
        Configure(true);
        ASSERT_TRUE(work.Register(kGroup));
        {
            CAVPStateNotify hub;
            CPathManager pm(nullptr, &hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
            EXPECT_EQ(Listing(pm), listed);
        }
        CHeldRepairs::DropPath(work.path);
        ExpectCheckerClean(work.image, base.args);
    }
}

// Event recordings of four channels, with the record log's bitmap sector
// refused while the card takes every other write: from its first write at
// or after T0 + 5, for ten seconds of the store's clock, or for good. The
// log changes in three of those seconds: the word is lost, the area kept
// read-only, and the group hears it has no storage; the file being filled
// goes on being filled, and the log changes of the events meanwhile are
// held. The word is tried again every few seconds by the group's control,
// each try told once (not a failure per log change). Refused for ten
// seconds, a try lands: the area takes recording again (the writer's next
// file is handed out), the group hears it has storage, every frame handed
// in from then on is on the card, plays and is found by a search, the card
// lists what the running store listed, both openings list the same, and
// the checker agrees. Refused for good, no file is handed out any more,
// and the word is tried on at the same pace.
TEST_F(LogWriteErrors, AnAreaKeptReadOnlyForABitmapWordRecordsAgainOnceTheWordLands) {
    std::vector<uint32_t> starts;
    for (uint32_t k = 0; k < 8; ++k) starts.push_back(T0 + 5 * k);
    constexpr uint32_t seconds = 4;
    constexpr uint32_t kRefusedFrom = T0 + 5, kRefusedUntil = T0 + 18, kRecordsAgainBy = T0 + 25;
    fourChannels(starts, seconds);
    // Files of 1 MiB: the first is full after the word lands (a file closed
    // while the area is kept is left being written, and what its writer
    // could not write meanwhile is dropped).
    const Region base = region("again.img", "1M");
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    const LogPlaces places = LogPlacesOf(base.image, base.args);

    // The host's notes of the logs' write failures and of the group's
    // storage, each with the store's second it came in.
    struct Timed : RecordingObserver {
        explicit Timed(Journal* journal) : RecordingObserver(journal) {}
        std::vector<std::pair<uint32_t, std::string>> notes;
        void OnWriteFail(const RECFileRef* file) override {
            if (file->dwIndex == REC_FILE_REF_LOGS) notes.push_back({StoreNowSeconds(), "log write failed"});
        }
        void OnGroupNoStorage(const GUID*, bool on) override {
            notes.push_back({StoreNowSeconds(), on ? "no storage" : "storage"});
        }
    };
    for (const bool forGood : {false, true}) {
        const std::string name = forGood ? "refused-for-good" : "refused-for-ten-seconds";
        SCOPED_TRACE(name);
        const Region work = workCopy(base, name);
        Journal journal;
        Timed timed(&journal);
        m_hub.AddObserver(&timed);
        uint64_t refused = 0;
        size_t late = 0, played = 0, searched = 0;
        Logs running;
        recordEvents(
            work, starts, seconds,
            [&] {
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string& path, uint64_t offset, uint64_t) {
                        if (path != work.image || !places.IsBitmap(LogPlaces::Record, offset)) return false;
                        const uint32_t now = StoreNowSeconds();
                        if (!refused && now >= kRefusedFrom) refused = offset;
                        return offset == refused && (forGood || now < kRefusedUntil);
                    },
                    ERROR_CRC);
            },
            [&](CPathManager& pm) {
                running = logsOf(pm);
                // The frames handed in once the area records again.
                for (const auto& channel : m_frames) {
                    const std::vector<Frame> got = PlayItem(pm, channel.first, kRecordsAgainBy, m_playEnd);
                    const std::set<Frame> found = SearchedFrames(pm, channel.first, kRecordsAgainBy, m_playEnd);
                    for (const Frame& f : channel.second) {
                        if (FrameSeconds(blockio::HeadOf(f).ullFrameTime) < kRecordsAgainBy) continue;
                        ++late;
                        played += std::count(got.begin(), got.end(), f) > 0 ? 1 : 0;
                        searched += found.count(f);
                    }
                }
            });
        m_hub.DelObserver(&timed);
        platform::testhooks::ClearFileFaults();
        ASSERT_NE(refused, 0u) << "no bitmap word was written in the refused time";
        std::printf("%s: %zu of the %zu frames handed in from T0 + %u play, %zu found by a search\n", name.c_str(),
                    played, late, kRecordsAgainBy - T0, searched);
        m_told.Take();

        // While the area is kept: no failure but each try's, a try every
        // few seconds.
        std::vector<uint32_t> tries;
        uint32_t keptAt = 0, recordsAgainAt = 0;
        for (const auto& note : timed.notes) {
            if (note.first >= T0 + 86400) break;  // the close at the store's stop
            if (note.second == "no storage") {
                EXPECT_EQ(keptAt, 0u) << "told twice";
                keptAt = note.first;
            } else if (note.second == "storage") {
                EXPECT_EQ(recordsAgainAt, 0u) << "told twice";
                recordsAgainAt = note.first;
            } else if (keptAt && !recordsAgainAt) {
                tries.push_back(note.first);
            }
        }
        ASSERT_NE(keptAt, 0u) << "the word was not lost";
        for (size_t i = 1; i < tries.size(); ++i)
            EXPECT_GE(tries[i] - tries[i - 1], CRecordPath::kBitmapRetryMs / 1000) << "tries too close";
        if (forGood) {
            EXPECT_EQ(recordsAgainAt, 0u);
            // Every few seconds from the loss to the last frame handed in.
            EXPECT_GE(tries.size(), size_t((m_playEnd - 1 - keptAt) / (CRecordPath::kBitmapRetryMs / 1000) - 1));
            EXPECT_LT(played, late) << "the area kept recording";
            ExpectCheckerClean(work.image, base.args);
            continue;
        }
        EXPECT_FALSE(tries.empty()) << "a try refused while the sector refused was not told";
        EXPECT_GE(recordsAgainAt, kRefusedUntil);
        EXPECT_LT(recordsAgainAt, kRefusedUntil + CRecordPath::kBitmapRetryMs / 1000 + 1);
        EXPECT_GT(late, 0u);
        EXPECT_EQ(played, late);
        EXPECT_EQ(searched, late);
        // The card lists what the running store listed, and more: the
        // repair of the file filled while the area was kept lists every
        // frame of it.
        CHeldRepairs::DropPath(work.path);
        Logs opened;
        (void)open(work, true, name, &opened);
        EXPECT_TRUE(coversAll(opened, running)) << "listed while running: "
                                                << testing::PrintToString(LogLines(running.records, running.details))
                                                << "\nafter the opening: "
                                                << testing::PrintToString(LogLines(opened.records, opened.details));
        expectEveryFrameSearched(work, kRecordsAgainBy);
        ExpectCheckerClean(work.image, base.args);
    }
}

// An event recording of channel X that goes on from one recorded before
// (beginning in the second after it), whose record-log and detail-log
// items lie in slot 5000, in the second sector of their bitmaps. As the
// recording stops, the sector of slot 5000 of one log refuses every
// write, and so does that log's first bitmap sector from then on: the
// closed item absorbs the new one, and moving it out of slot 5000 into
// the first sector leaves its bit owed there, then lost (the path is kept
// read-only). The card declares the earlier recording in slot 5000 all
// the while: after the opening a search lists every frame of both
// recordings, and the checker finds none outside every record-log item.
TEST_F(LogWriteErrors, AnItemMovedWhileItsNewBitIsRefusedForGoodStaysListed) {
    constexpr uint32_t kSlot = 5000;
    const uint32_t before = T0 - kSeconds;
    m_frames.erase(kChannelY);
    m_playEnd = T0 + kSeconds + 1;
    const std::string x = GuidText(kChannelX);
    const auto item = [&](const char* file) {
        return "{\"file\":\"" + std::string(file) + "\",\"slot\":" + std::to_string(kSlot) + ",\"channel\":\"" + x +
               "\",\"record_type\":" + std::to_string(kEventType) + ",\"start\":" + std::to_string(before) +
               ",\"end\":" + std::to_string(T0 - 1) + "}";
    };
    for (const LogPlaces::Log log : {LogPlaces::Detail, LogPlaces::Record}) {
        const std::string name = log == LogPlaces::Detail ? "detail" : "record";
        SCOPED_TRACE(name);
        Region r = Build(m_dir.file(name + ".img"),
                         "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"1M\",\"seed\":7,"
                         "\"recordings\":[{\"start\":" + std::to_string(before) + ",\"seconds\":" +
                             std::to_string(kSeconds) + ",\"channels\":[\"" + x + "\"],\"logs\":false}],"
                         "\"items\":[" + item("record_log") + "," + item("detail_log") + "]}");
        r.args = "--capacity 160M --block-size 4K --file-section-len 1M";
        r.capacity = 160ull << 20;
        Configure(false);
        ASSERT_TRUE(r.Register(kGroup));
        m_regions.push_back(r);
        const LogPlaces places = LogPlacesOf(r.image, r.args);
        const uint64_t slot = places.items[log] + kSlot * 32;
        ASSERT_LT(slot, places.end[log]);
        // The earlier recording as an opening of the clean card lists it.
        std::set<Frame> earlier;
        {
            CAVPStateNotify hub;
            CPathManager pm(nullptr, &hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
            earlier = SearchedFrames(pm, kChannelX, before, T0);
        }
        ASSERT_EQ(earlier.size(), size_t(kSeconds * 5));

        bool stopping = false;
        recordEvents(
            r, {T0}, kSeconds,
            [&] {
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string& path, uint64_t offset, uint64_t size) {
                        return path == r.image && stopping &&
                               (offset == places.bitmap[log] || (offset <= slot && slot < offset + size));
                    },
                    ERROR_CRC);
            },
            [&](CPathManager& pm) {
                // The sector refuses for good: the next changes, a second
                // apart (one second's refusals are one try), the card
                // taking other writes between them (a tag; a refusal after
                // the card took nothing costs no try), lose the word.
                for (uint32_t s = 1; s <= CItemInfoHD::kBitmapTries; ++s) {
                    SetNow(T0 + kSeconds + s);
                    RecordTagItem tag{};
                    tag.ChannelGUID = kChannelX;
                    tag.dwTime = T0 + s;
                    (void)pm.AddRecordTag(tag);
                    (void)pm.SettleLogs(kGroup, r.path);
                }
            },
            [&] { stopping = true; });
        platform::testhooks::ClearFileFaults();
        const std::vector<std::string> told = m_told.Take();
        EXPECT_EQ(std::count(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(kGroup) + " 1"), 1)
            << "the bitmap was not lost: " << testing::PrintToString(told);

        CHeldRepairs::DropPath(r.path);
        {
            CAVPStateNotify hub;
            CPathManager pm(nullptr, &hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
            const std::set<Frame> found = SearchedFrames(pm, kChannelX, before, m_playEnd);
            const auto count = [&](const std::set<Frame>& frames) {
                return std::count_if(frames.begin(), frames.end(), [&](const Frame& f) { return found.count(f) > 0; });
            };
            EXPECT_EQ(count(earlier), long(earlier.size())) << "the earlier recording is not listed";
            const std::set<Frame> recorded(m_frames[kChannelX].begin(), m_frames[kChannelX].end());
            EXPECT_EQ(count(recorded), long(recorded.size())) << "the recording is not listed";
        }
        const std::string codes = cardtools::Run("cardcheck.py", "region " + testsupport::Quote(r.image) + " " +
                                                                     r.args + " --get 'problems.*.code'");
        EXPECT_EQ(codes.find("not-logged"), std::string::npos) << codes;
        ExpectCheckerClean(r.image, r.args);
    }
}

// Event recordings of four channels into one file, with a second between
// each recording and the next that no item holds and no frame lies in. A
// log's bitmap word that declares the last channel's second recording is
// refused once, with the flush and the look elsewhere after it (the card
// out for a moment: owed, to be written again at the log's next change or
// settle), or
// at every try (the bitmap is lost: the path takes nothing more, but the
// file being filled goes on being filled, and is left being written); then
// the power goes, or the store stops. A search lists a channel's detail
// items cut by its record-log items, so the opening's repair of the file
// must cover with a detail item every second of the file's frames that no
// detail item holds (the channel's earlier items on the card do not cover
// the later recording), and no second between recordings. After either
// opening (a host that only reads holds that in memory) every frame on the
// card is in a section a search lists, and plays from there; the checker
// agrees, and finds no section without frames. So after a power loss in
// the repairing opening, at any of its writes, or once the bit of the item
// that covers the frames was refused twice there: the file's table entry
// says closed only once the items are declared on the card. A crash
// without a refusal is the control: it lists every frame already.
TEST_F(LogWriteErrors, EveryFrameTheRepairKeepsIsInASectionASearchLists) {
    const std::vector<uint32_t> starts = {T0, T0 + 6, T0 + 12, T0 + 18};
    fourChannels(starts, 4);
    m_cardGoes = true;
    // Files of 1 MiB: the whole recording goes into the first one.
    const Region base = region("sections.img");
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    const LogPlaces places = LogPlacesOf(base.image, base.args);

    enum class Refusal { None, Once, ForGood };
    // When the power goes, besides a count of writes after the mark.
    constexpr uint32_t kAtRetry = UINT32_MAX;     // at the next write of the mark's sector
    constexpr uint32_t kStays = UINT32_MAX - 1;   // never: the store stops
    struct Row {
        const char* name;
        LogPlaces::Log log;
        uint32_t n;         // the mark: the nth bitmap-word write of the log in the run
        Refusal refusal;    // of the mark (for good: and of every later write of its sector)
        uint32_t lostAfter; // the power goes this many writes after the mark (0: the mark itself is lost)
        bool cutOpenings;   // the repairing opening is cut off too, at each of its writes in turn
    } rows[] = {
        // The bit of the last channel's second recording (each recording
        // adds an item of each channel, in channel order).
        {"detail-word-owed-power-lost-at-its-retry", LogPlaces::Detail, 8, Refusal::Once, kAtRetry, true},
        // (The group's settle tries the owed word again a second after
        // its refusal, at the seventh write after it, the first of them
        // the refused look elsewhere: the power goes at the last write
        // before.)
        {"detail-word-owed-power-lost-6-writes-on", LogPlaces::Detail, 8, Refusal::Once, 6, false},
        {"detail-bitmap-lost-power-lost-80-writes-on", LogPlaces::Detail, 8, Refusal::ForGood, 80, false},
        {"detail-bitmap-lost-store-stopped", LogPlaces::Detail, 8, Refusal::ForGood, kStays, false},
        {"record-bitmap-lost-power-lost-80-writes-on", LogPlaces::Record, 8, Refusal::ForGood, 80, false},
        {"record-bitmap-lost-store-stopped", LogPlaces::Record, 8, Refusal::ForGood, kStays, false},
        // The bit of the last channel's third recording.
        {"no-refusal-power-lost-at-a-bit", LogPlaces::Detail, 12, Refusal::None, 0, false},
    };
    std::vector<std::string> images;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Region work = workCopy(base, row.name);
        uint32_t seen = 0, after = 0, refusals = 0;
        uint64_t mark = 0;
        bool lost = false, markWritten = false, look = false;
        const auto losePower = [&] {
            lost = true;
            platform::testhooks::InjectFileFault(FileOp::Write, 1, ERROR_DEV_NOT_EXIST, work.image, true);
            platform::testhooks::InjectFileFault(FileOp::Flush, 1, ERROR_DEV_NOT_EXIST, work.image, true);
        };
        recordEvents(
            work, starts, 4,
            [&] {
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string& path, uint64_t offset, uint64_t) {
                        if (path != work.image || lost) return false;
                        if (mark == 0) {
                            if (!places.IsBitmap(row.log, offset) || ++seen != row.n) return false;
                            mark = offset;
                            if (row.lostAfter == 0) {
                                losePower();
                                return false;
                            }
                            refusals += row.refusal != Refusal::None;
                            // Refused once, with the flush and the write
                            // right after it (the card out for a moment:
                            // the look at another place refused too): owed,
                            // not tried again at once.
                            if (row.refusal == Refusal::Once) {
                                platform::testhooks::InjectFileFault(FileOp::Flush, 1, ERROR_CRC, work.image);
                                look = true;
                            }
                            return row.refusal != Refusal::None;
                        }
                        const bool again = places.IsBitmap(row.log, offset) && offset == mark;
                        if (row.lostAfter == kAtRetry ? again : ++after == row.lostAfter) {
                            losePower();
                            return false;
                        }
                        if (look) return !(look = false);
                        if (!again) return false;
                        if (row.refusal == Refusal::ForGood) {
                            ++refusals;
                            return true;
                        }
                        markWritten = true;
                        return false;
                    },
                    ERROR_CRC);
            },
            nullptr);
        platform::testhooks::ClearFileFaults();
        const std::vector<std::string> told = m_told.Take();
        ASSERT_NE(mark, 0u) << "the run made fewer bitmap-word writes";
        EXPECT_EQ(lost, row.lostAfter != kStays);
        if (row.refusal == Refusal::Once) EXPECT_FALSE(markWritten) << "the owed word was written before the power went";
        if (row.refusal == Refusal::ForGood) {
            // Refused at a try in each of several seconds: the bitmap is lost.
            EXPECT_GE(refusals, CItemInfoHD::kBitmapTries);
            EXPECT_EQ(std::count(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(kGroup) + " 1"), 1)
                << "the bitmap was not lost: " << testing::PrintToString(told);
        }

        // A copy of the card as the power loss left it, for the openings cut
        // off below.
        const std::string left = m_dir.file(std::string(row.name) + "-left.img");
        ASSERT_TRUE(testsupport::CopyImage(work.image, left));
        expectEveryFrameSearched(work, starts[1]);
        images.push_back(work.image);
        if (!row.cutOpenings) continue;
        // The repairing opening with its faults (`arm`), and the power gone
        // before the store closes the area: the next openings list every
        // frame the card holds all the same. *writes: the opening's.
        const auto cutOpening = [&](const std::string& label, const std::function<void(const std::string&)>& arm,
                                    uint64_t* writes) {
            SCOPED_TRACE(label);
            Region cut = work;
            cut.image = m_dir.file(std::string(row.name) + "-" + label + ".img");
            ASSERT_TRUE(testsupport::CopyImage(left, cut.image));
            CHeldRepairs::DropPath(cut.path);
            Configure(false);
            ASSERT_TRUE(cut.Register(kGroup));
            const uint64_t before = platform::testhooks::FileCallCount(FileOp::Write);
            arm(cut.image);
            {
                CAVPStateNotify hub;
                CPathManager pm(nullptr, &hub);
                ASSERT_EQ(pm.AddStoragePath(kGroup, cut.path), 1u);
                *writes = platform::testhooks::FileCallCount(FileOp::Write) - before;
                platform::testhooks::InjectFileFault(FileOp::Write, 1, ERROR_DEV_NOT_EXIST, cut.image, true);
            }
            platform::testhooks::ClearFileFaults();
            expectEveryFrameSearched(cut, starts[1]);
            images.push_back(cut.image);
        };
        // Cut off at each of its writes in turn, until one it does not make.
        uint64_t writes = 0;
        for (uint32_t n = 1; n == 1 || writes >= n; ++n)
            cutOpening("opening-cut-at-write-" + std::to_string(n), [n](const std::string& image) {
                platform::testhooks::InjectFileFault(FileOp::Write, n, ERROR_DEV_NOT_EXIST, image, true);
            }, &writes);
        // The bit of the detail item that covers the frames refused twice
        // (owed), and the power gone at its next try: the file's entry must
        // not say closed before the bit is on the card.
        uint32_t bits = 0;
        cutOpening("opening-cover-bit-refused-twice", [&](const std::string& image) {
            platform::testhooks::InjectWriteFaultWhere(
                [&, image](const std::string& path, uint64_t offset, uint64_t) {
                    if (path != image || !places.IsBitmap(LogPlaces::Detail, offset)) return false;
                    if (++bits <= 2) return true;
                    if (bits == 3)
                        platform::testhooks::InjectFileFault(FileOp::Write, 1, ERROR_DEV_NOT_EXIST, image, true);
                    return false;
                },
                ERROR_CRC);
        }, &writes);
        EXPECT_GE(bits, 2u) << "the opening wrote no detail bitmap word twice";
    }

    // The checker on the repaired cards: every frame that can play in a
    // listed section, no section and no record-log item without frames.
    ExpectSweepCheckOk(m_dir.file("images.txt"), images, base.args + " --logged --searched");
}

// A card that goes away for a moment (every write and flush refused, with
// the error of a medium or of a medium gone) while four channels record
// short events, through the group's control with its thread run every 8 ms
// of the store clock, on a fresh card and on a full one whose oldest files
// are recorded over; once, or several times in a row, and with the card's
// opens and reads refused too; and at the store's own moments on a full
// card of small files: right after a full file's closing head (its log
// items' ends and table entry refused), and at a take-over (the new file's
// log items refused, then again after the card was back). The drop-out
// costs only what was handed in
// while it lasted: the file being filled is kept (no block of it is marked
// bad, no bad track is told) and its refused data writes wait for the card,
// tried again at a short pace; the writer does not give its files up for
// the session (nor tells the group it has no storage); a file it could not
// lay out is tried again about once a second. Once the card takes writes
// again what waited is written at once: the channels' inputs are taken
// again within the pace of the tries and a few thread runs, and every frame
// handed in outside the drop-outs (and a moment after each) is on the card
// in a section a search lists, for a host that only reads (writing
// nothing) as for a recording host. The drop-outs take no record file that
// the same recording without them does not take (on the full card, the
// oldest files are recorded over as without them): the file table says the
// same of every file, no file has a block marked bad, and none is left
// "being written" (its close made good once the card was back). On the
// full card
// the listing loses only what the files really recorded over held. The host
// hears of the refusals a few times per drop-out, not per try; the checker
// agrees.
TEST_F(LogWriteErrors, RecordingGoesOnOnceACardThatDroppedOutIsBack) {
    const std::vector<uint32_t> starts = {T0, T0 + 5, T0 + 10, T0 + 15};
    constexpr uint32_t seconds = 4;
    fourChannels(starts, seconds);
    m_cardGoes = true;
    // The full card: 16 files of 8 MiB, each holding a recording of 4 s of
    // a channel of its own an hour before, listed.
    const GUID older = Guid(0x0000000Eu);
    constexpr uint32_t kOlderFiles = 16;
    std::string olderPlan = ",\"recordings\":[";
    for (uint32_t k = 0; k < kOlderFiles; ++k)
        olderPlan += std::string(k ? "," : "") + "{\"start\":" + std::to_string(T0 - 3600 + 10 * k) +
                     ",\"seconds\":4,\"channels\":[\"" + GuidText(older) + "\"]}";
    olderPlan += "]";
    const Region fresh = region("fresh.img");
    const Region full = region("full.img", "8M", 160, olderPlan);
    // A full card of files of 128 KiB (a path of its own: the seed), each
    // holding a frame of that channel two seconds after the one before, the
    // last an hour before: the writer closes a file and takes the oldest
    // one over every three seconds or so.
    constexpr uint32_t kSmallFiles = 1087;
    std::string smallPlan = ",\"seed\":8,\"recordings\":[";
    for (uint32_t k = 0; k < kSmallFiles; ++k)
        smallPlan += std::string(k ? "," : "") + "{\"start\":" + std::to_string(T0 - 3600 - 2 * (kSmallFiles - k)) +
                     ",\"seconds\":1,\"fps\":1,\"size\":200,\"channels\":[\"" + GuidText(older) + "\"]}";
    smallPlan += "]";
    const Region fullSmall = region("full-small.img", "128K", 160, smallPlan);
    for (const Region* r : {&fresh, &full, &fullSmall}) {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, r->path), 1u);
        if (r != &fresh) {
            if (r == &full) {
                ASSERT_EQ(SearchedFrames(pm, older, 0, T0).size(), size_t(kOlderFiles * 20));
            }
            std::list<uint32_t> free;
            ASSERT_TRUE(pm.GetFreeFileList(r->path, &free));
            ASSERT_TRUE(free.empty()) << free.size() << " files free";
        }
    }
    m_told.Take();

    // Files of 64 KiB: the writer takes a file every second or two.
    const Region small = region("small.img", "64K");

    // Where the drop-out begins: in the second recording once the writer
    // has a file; or there at the table entry that declares the next file
    // the writer takes (the second write of the table's main copy: the
    // entry of the file it closed comes first), its layout on the card; at
    // the write right after the closing head of a file the writer filled
    // (the close's log items' ends and its table entry refused); or at the
    // first log item written for a file taken over (after its declaration
    // and its first data), the new file's items refused, and the next
    // drop-out at the first log item written `every` ms after the card came
    // back (refused again).
    enum class Begins { InTheFile, AtADeclaration, AfterAClosingHead, AtATakeOver };
    struct Row {
        const char* name;
        DWORD error;
        uint64_t lasts;  // ms
        const Region* card;
        Begins begins;
        uint32_t count = 1;     // drop-outs in a row (InTheFile)
        uint64_t every = 0;     // ms from the start of one to the next (AtATakeOver: from the end)
        bool readsToo = false;  // opens and reads refused as well
    } rows[] = {
        {"medium-error-0.6s", ERROR_IO_DEVICE, 600, &fresh, Begins::InTheFile},
        {"medium-gone-0.6s", ERROR_NOT_READY, 600, &fresh, Begins::InTheFile},
        {"medium-error-4s", ERROR_IO_DEVICE, 4000, &fresh, Begins::InTheFile},
        {"medium-gone-4s", ERROR_NOT_READY, 4000, &fresh, Begins::InTheFile},
        {"medium-gone-at-a-declaration-2s", ERROR_NOT_READY, 2000, &small, Begins::AtADeclaration},
        {"full-medium-error-0.6s", ERROR_IO_DEVICE, 600, &full, Begins::InTheFile},
        {"full-medium-gone-0.6s", ERROR_NOT_READY, 600, &full, Begins::InTheFile},
        {"full-medium-error-4s", ERROR_IO_DEVICE, 4000, &full, Begins::InTheFile},
        {"full-medium-gone-10s", ERROR_NOT_READY, 10000, &full, Begins::InTheFile},
        {"five-medium-errors-0.3s", ERROR_IO_DEVICE, 300, &fresh, Begins::InTheFile, 5, 2300, true},
        {"six-media-gone-0.4s", ERROR_NOT_READY, 400, &fresh, Begins::InTheFile, 6, 600, true},
        {"full-five-medium-errors-0.3s", ERROR_IO_DEVICE, 300, &full, Begins::InTheFile, 5, 2300, true},
        {"full-six-media-gone-0.4s", ERROR_NOT_READY, 400, &full, Begins::InTheFile, 6, 600, true},
        {"full-small-medium-gone-after-a-closing-head-0.3s", ERROR_NOT_READY, 300, &fullSmall,
         Begins::AfterAClosingHead},
        {"full-small-medium-gone-at-a-take-over-twice-0.3s", ERROR_NOT_READY, 300, &fullSmall, Begins::AtATakeOver,
         2, 700},
    };
    // The writes at which a row's drop-outs begin (all but InTheFile), by
    // their place on `work`: whether the write of `size` bytes at `offset`
    // begins drop-out `next`; `now` the store's clock, `drops` those begun.
    using Drops = std::vector<std::pair<uint64_t, uint64_t>>;
    const auto writeBegins = [](const Region& work, Begins kind, uint64_t every, const uint64_t* now,
                                const Drops* drops) -> std::function<bool(uint64_t, uint64_t, size_t)> {
        DiskHead head{};
        std::memcpy(&head, imagefile::ReadAt(work.image, 0, sizeof head).data(), sizeof head);
        const uint64_t table = head.Areas[AREA_FILE_INFO].ullOffset;
        const uint64_t first = head.ullFirstFileOffset, fileLen = head.ullFileLen;
        const uint64_t filesEnd = first + uint64_t(head.dwFileNum) * fileLen;
        const LogPlaces places = LogPlacesOf(work.image, work.args);
        const auto inTable = [=](uint64_t offset) { return offset >= table && offset < table + (2u << 20); };
        const auto inFiles = [=](uint64_t offset) { return offset >= first && offset < filesEnd; };
        struct State {
            uint32_t entries = 0;
            uint64_t filled = UINT64_MAX;  // the file whose last data block was written
            bool headWritten = false, declared = false, data = false;
        };
        auto state = std::make_shared<State>();
        return [=](uint64_t offset, uint64_t size, size_t next) {
            State& s = *state;
            switch (kind) {
            case Begins::AtADeclaration: return inTable(offset) && ++s.entries == 2;
            case Begins::AfterAClosingHead:
                if (s.headWritten) return true;
                if (offset == s.filled)
                    s.headWritten = true;
                else if (inFiles(offset) && (offset + size - first) % fileLen == 0)
                    s.filled = offset + size - fileLen;
                return false;
            case Begins::AtATakeOver:
                if (next > 0) return *now >= (*drops)[next - 1].second + every && places.IsItem(offset);
                if (inTable(offset)) {
                    s.declared = true;
                    s.data = false;
                } else if (s.declared && inFiles(offset)) {
                    s.data = true;
                } else if (s.data && places.IsItem(offset)) {
                    return true;
                }
                return false;
            default: return false;
            }
        };
    };
    // What the file table says of each file of the card after the run: 0
    // free, 1 an older recording's, 2 taken by the run.
    // And, in one reading of the checker (strict: *status 1 for an error),
    // each file's table status and flag, and the problems' codes.
    struct CardAfter {
        std::vector<int> files, statuses, flags;
        std::set<std::string> problems;
        int status = -1;
    };
    const auto cardAfter = [&](const Region& work, const Region& base) {
        CardAfter card;
        const std::vector<std::string> lines = testsupport::Lines(cardtools::Run(
            "cardcheck.py",
            "region " + testsupport::Quote(work.image) + " " + base.args + " --brief --strict" +
                cardtools::Gets({"files.file_count", "file_table.*.start_time", "file_table.*.status",
                                 "file_table.*.flag", "problems.*.code"}),
            &card.status));
        const size_t n = lines.empty() ? 0 : std::stoul(lines[0]);
        for (size_t i = 0; i < n && 1 + 3 * n <= lines.size(); ++i) {
            const unsigned long start = std::stoul(lines[1 + i]);
            card.files.push_back(start == 0 ? 0 : start < T0 - 100 ? 1 : 2);
            card.statuses.push_back(std::stoi(lines[1 + n + i]));
            card.flags.push_back(std::stoi(lines[1 + 2 * n + i]));
        }
        for (size_t i = 1 + 3 * n; i < lines.size(); ++i)
            if (!lines[i].empty()) card.problems.insert(lines[i]);
        return card;
    };
    // The same recording on each card without a drop-out: the files it takes.
    std::map<const Region*, std::vector<int>> undisturbed;
    for (const Region* card : {&fresh, &full, &fullSmall}) {
        Region work = *card;
        work.image = m_dir.file(std::string(card == &fresh ? "fresh" : card == &full ? "full" : "full-small") +
                                "-undisturbed.img");
        ASSERT_TRUE(testsupport::CopyImage(card->image, work.image));
        Configure(false);
        ASSERT_TRUE(work.Register(kGroup));
        std::map<Frame, uint64_t> taken;
        recordLive(work, starts, seconds, [](uint64_t) {}, nullptr, &taken);
        m_told.Take();
        undisturbed[card] = cardAfter(work, *card).files;
    }
    // Frames handed in from a drop-out's start to this long after its end
    // may be lost (a recording's stop drops what still waits for the card).
    constexpr uint64_t kAfter = 0;
    std::map<const Region*, std::vector<std::string>> images;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Region& base = *row.card;
        Region work = base;
        work.image = m_dir.file(std::string(row.name) + ".img");
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        Configure(false);
        ASSERT_TRUE(work.Register(kGroup));
        const uint64_t due = uint64_t(starts[1]) * 1000 + 1300;
        // The drop-outs, [out, back) each.
        std::vector<std::pair<uint64_t, uint64_t>> drops;
        for (uint32_t i = 0; i < row.count; ++i) {
            const uint64_t from = row.begins == Begins::InTheFile ? due + i * row.every : UINT64_MAX;
            drops.push_back({from, from == UINT64_MAX ? UINT64_MAX : from + row.lasts});
        }
        uint64_t current = 0;
        bool checked = false, armed = false;
        // Whether the write of `size` bytes at `offset` begins the drop-out
        // `next` (of those the writes trigger).
        const std::function<bool(uint64_t offset, uint64_t size, size_t next)> begins =
            writeBegins(work, row.begins, row.every, &current, &drops);
        // By drop-out: the first thread run from its end on that finds no
        // frame left waiting by the run before.
        std::vector<uint64_t> caughtUpAt(row.count, 0);
        std::map<Frame, uint64_t> taken;
        recordLive(
            work, starts, seconds,
            [&](uint64_t now) {
                current = now;
                if (row.begins != Begins::InTheFile && now >= due && !armed) {
                    armed = true;
                    platform::testhooks::InjectWriteFaultWhere(
                        [&](const std::string& path, uint64_t offset, uint64_t size) {
                            const size_t next = std::find_if(drops.begin(), drops.end(),
                                                             [](const std::pair<uint64_t, uint64_t>& d) {
                                                                 return d.first == UINT64_MAX;
                                                             }) -
                                                drops.begin();
                            if (path != work.image || next == drops.size() || !begins(offset, size, next))
                                return false;
                            drops[next] = {current, current + row.lasts};
                            platform::testhooks::BeginDropOut(row.error, work.image, row.readsToo);
                            return true;
                        },
                        row.error);
                }
                bool inside = false, after = false;
                for (const auto& drop : drops) {
                    inside = inside || (now >= drop.first && now < drop.second);
                    after = after || now >= drop.second;
                }
                if (inside)
                    platform::testhooks::BeginDropOut(row.error, work.image, row.readsToo);
                else if (after)
                    platform::testhooks::EndDropOut();
                // Whether the inputs still waited after the last run (this
                // run's frames are not handed in yet).
                bool waiting = false;
                for (const auto& channel : m_waiting) waiting = waiting || !channel.second.empty();
                for (size_t i = 0; i < drops.size(); ++i)
                    if (now >= drops[i].second && caughtUpAt[i] == 0 && !waiting) caughtUpAt[i] = now;
                const uint64_t back = drops.back().second;
                if (checked || now < back + 2000) return;
                checked = true;
                for (const auto& channel : m_waiting)
                    EXPECT_TRUE(channel.second.empty()) << GuidText(channel.first) << ": " << channel.second.size()
                                                        << " frames still wait 2 s after the card is back";
            },
            nullptr, &taken);
        platform::testhooks::ClearFileFaults();
        for (const auto& drop : drops) ASSERT_NE(drop.first, UINT64_MAX) << "a drop-out never began";
        // The writer does not idle once the card is back: what waited goes
        // within the pace of its tries while the card was out and a few
        // runs more (the card takes every write at once).
        for (size_t i = 0; i < drops.size(); ++i) {
            EXPECT_GE(caughtUpAt[i], drops[i].second) << "the inputs were never taken again after drop-out " << i;
            EXPECT_LE((caughtUpAt[i] - drops[i].second) / 8, CCardOut::kPaceMs / 8 + 3)
                << "thread runs after the end of drop-out " << i << " before the inputs were taken again";
        }
        const std::vector<std::string> told = m_told.Take();
        size_t notices = 0;
        for (const std::string& line : told)
            notices += line.rfind("OnWriteFail", 0) == 0 || line.rfind("OnOpenFileFail", 0) == 0 ||
                       line.rfind("OnBadTrack", 0) == 0;
        std::printf("%s: %zu notices of refused writes\n", row.name, notices);
        EXPECT_GT(notices, 0u);
        EXPECT_LE(notices, 60u) << testing::PrintToString(told);
        // A card that goes away has no bad sector.
        EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                [](const std::string& line) { return line.rfind("OnBadTrack", 0) == 0; }),
                  0);
        if (row.count > 1) EXPECT_LE(notices, 6u * row.count) << testing::PrintToString(told);
        EXPECT_EQ(std::count(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(kGroup) + " 1"), 0);

        // Every frame handed in outside the drop-out (and the two seconds
        // after it) is on the card and listed; so are the older recordings'
        // frames the card still holds.
        std::map<GUID, std::vector<Frame>, GUIDLess> wanted;
        for (const auto& channel : m_frames)
            for (const Frame& f : channel.second) {
                const uint64_t ms = blockio::HeadOf(f).ullFrameTime / 10000 - 11644473600000ull;
                bool lost = false;
                for (const auto& drop : drops) lost = lost || (ms >= drop.first && ms < drop.second + kAfter);
                if (!lost) wanted[channel.first].push_back(f);
            }
        // The card as the run left it: no error; no block of any file is
        // marked bad; the drop-outs took the files the recording takes
        // without them, and no other; and the store closed every file it
        // took, on the card too: no table entry says "being written", and
        // each agrees with its file's head.
        const CardAfter after = cardAfter(work, base);
        EXPECT_EQ(after.status, 0) << testing::PrintToString(after.problems);
        EXPECT_EQ(std::count(after.flags.begin(), after.flags.end(), 0), long(after.flags.size()))
            << "a file's table entry says it has bad blocks";
        if (row.begins != Begins::AtADeclaration) {
            EXPECT_EQ(after.files, undisturbed[row.card]) << "the files taken differ from those without drop-outs";
        }
        for (size_t i = 0; i < after.statuses.size(); ++i)
            EXPECT_NE(after.statuses[i], BLOCK_FILE_WRITING) << "file " << i << " is left being written";
        EXPECT_EQ(after.problems.count("file-info-differs"), 0u) << testing::PrintToString(after.problems);
        // The files that still hold an older recording.
        const size_t kept = std::count(after.files.begin(), after.files.end(), 1);
        expectEveryFrameSearched(work, starts[2], [&](CPathManager& pm, const std::string& opening) {
            for (const auto& channel : wanted) {
                const std::set<Frame> searched = SearchedFrames(pm, channel.first, T0 - 10, m_playEnd + 10);
                const size_t missing = std::count_if(channel.second.begin(), channel.second.end(),
                                                     [&](const Frame& f) { return searched.count(f) == 0; });
                // The file being filled when the card went keeps every
                // frame that reached it: its refused close is made good.
                EXPECT_EQ(missing, 0u) << opening << ": " << missing << " of the " << channel.second.size()
                                       << " frames of " << GuidText(channel.first)
                                       << " handed in outside the drop-out are not listed";
            }
            // (On the card of small files the checker's sweep below finds
            // every older frame on the card listed.)
            if (row.card != &full) return;
            const std::vector<Frame> onCard = PlayItem(pm, older, T0 - 3700, T0);
            const std::set<Frame> searched = SearchedFrames(pm, older, T0 - 3700, T0);
            const size_t unlisted =
                std::count_if(onCard.begin(), onCard.end(), [&](const Frame& f) { return searched.count(f) == 0; });
            std::printf("%s %s: %zu frames of the older recordings on the card, %zu listed\n", row.name,
                        opening.c_str(), onCard.size(), searched.size());
            EXPECT_EQ(unlisted, 0u) << opening << ": frames of older files on the card in no listed section";
            // Only the files the run recorded over lost their recordings (the
            // oldest one and, after the drop-out, the next).
            EXPECT_EQ(searched.size(), kept * 20) << opening << ": files left with an older recording lost it";
            EXPECT_GE(kept, kOlderFiles - 2) << opening;
        });
        images[row.card].push_back(work.image);
    }
    for (const auto& card : images)
        ExpectSweepCheckOk(card.second.front() + ".txt", card.second, card.first->args + " --logged --searched");
}


// A card out for a moment, again and again, on a full card while the logs
// change: the oldest file is taken for reuse (its trim moves the items of
// four channels that reach past it, each refused write of an item tried in
// other slots) and the four channels' events begin and end. Each drop-out
// (0.3 s, every write, flush, open and read of the card refused) is told to
// the host as one refusal of the logs, not one per refused write; a change
// the card takes between two drop-outs makes the next one news again; and
// the refusals of the area's close, on a card out then, are told.
TEST_F(LogWriteErrors, ACardOutForAMomentIsToldOnceForTheLogs) {
    const Region work = fullCard("outagain.img");
    const std::string logFail = "OnWriteFail " + GuidText(work.path) + " " + std::to_string(REC_FILE_REF_LOGS);
    CPathManager pm(nullptr, &m_hub);
    ASSERT_NO_FATAL_FAILURE(openFullCard(pm, work));

    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("drop-out " + std::to_string(k));
        const uint64_t out = uint64_t(T0) * 1000 + 1000 + 2300 * uint64_t(k);
        SetNowMs(out);
        platform::testhooks::BeginDropOut(k % 2 ? ERROR_NOT_READY : ERROR_IO_DEVICE, work.image, true);
        eventsWhileOut(pm, work, out + 300);
        const std::vector<std::string> told = m_told.Take();
        // Once for the area in this drop-out.
        EXPECT_EQ(std::count(told.begin(), told.end(), logFail), 1) << testing::PrintToString(told);
        platform::testhooks::EndDropOut();
        // The card is back and takes the logs' writes: an event of a
        // channel begins, and what the logs owe lands.
        SetNowMs(out + 2000);
        const uint32_t back = StoreNowSeconds();
        EXPECT_TRUE(pm.AddRecordLog(kGroup, work.path, RecordLogItem{kFourChannels[0], back, 0}));
        EXPECT_TRUE(pm.AddDetailLog(kGroup, work.path, DetailLogItem{kFourChannels[0], kEventType, back, 0}));
        EXPECT_TRUE(pm.SettleLogs(kGroup, work.path));
        EXPECT_EQ(m_told.Count(logFail), 0u) << testing::PrintToString(m_told.Take());
    }

    // The area closes while the card is out, a bitmap word of the record
    // log owed (its sector refused, the item on the card): the close's
    // refusal of it is told, though the host heard of the word before.
    const LogPlaces places = LogPlacesOf(work.image, work.args);
    platform::testhooks::InjectWriteFaultWhere(
        [&](const std::string& path, uint64_t offset, uint64_t) {
            return path == work.image && places.IsBitmap(LogPlaces::Record, offset);
        },
        ERROR_IO_DEVICE);
    (void)pm.AddRecordLog(kGroup, work.path, RecordLogItem{kFourChannels[1], StoreNowSeconds(), 0});
    EXPECT_EQ(m_told.Count(logFail), 1u);
    m_told.Take();
    platform::testhooks::BeginDropOut(ERROR_IO_DEVICE, work.image, true);
    EXPECT_EQ(pm.DelStoragePath(kGroup, work.path), 0);
    EXPECT_GE(m_told.Count(logFail), 1u) << "the close's refusal was not told";
    platform::testhooks::ClearFileFaults();
}

// The channel of each item a log holds on the card, by its slot (the
// log's bitmap and slots read from the image).
std::map<uint32_t, std::string> SlotChannels(const std::string& image, const LogPlaces& places, LogPlaces::Log log) {
    const std::vector<uint8_t> bitmap =
        imagefile::ReadAt(image, places.bitmap[log], places.items[log] - places.bitmap[log]);
    std::map<uint32_t, std::string> slots;
    for (uint32_t slot = 0; slot < bitmap.size() * 8; ++slot) {
        if (!(bitmap[slot / 8] >> (slot % 8) & 1)) continue;
        GUID channel{};
        std::memcpy(&channel, imagefile::ReadAt(image, places.items[log] + uint64_t(slot) * 32, sizeof channel).data(),
                    sizeof channel);
        slots[slot] = GuidText(channel);
    }
    return slots;
}

// The record data writer puts a block on the card (the first block of the
// first record file, as it is there) and flushes it: the card takes writes
// while no log changes. (The block is taken from the image as it is, not
// read through the card: a card that refuses reads takes it too.)
void CardTakesRecordData(const std::string& image) {
    DiskHead head{};
    std::memcpy(&head, imagefile::ReadAt(image, 0, sizeof head).data(), sizeof head);
    CAVPReadWrite file;
    ASSERT_TRUE(file.OpenFile(image.c_str(), 3, false));
    CBlockBuffer block(4096);
    const std::vector<uint8_t> bytes = imagefile::ReadAt(image, head.ullFirstFileOffset, 4096);
    ASSERT_EQ(bytes.size(), size_t(4096));
    std::memcpy(block.GetBuffer(), bytes.data(), bytes.size());
    ASSERT_TRUE(file.Seek(head.ullFirstFileOffset) && file.Write(block) && file.Flush());
}

// A card out for a moment costs the logs nothing, however often it goes
// and however long it stays away: drop-outs in a row with no log change in
// between (the card takes only record data then, and the group's thread
// settles what the logs owe at its pace), and one long drop-out
// in which the logs change again and again, on the full card of the test
// above (its trims move the items of four channels). Once the card is
// back the area records on (the logs take their changes, no
// OnGroupNoStorage), no item moved out of its slot (a refusal of the card
// as a whole marks no sector as bad, so the items the card held before
// are in the same slots), each drop-out was told once, and an opening of
// the card lists what the running store listed. The same for a card that
// refuses only its reads for a while and takes every write: an item's slot
// write reads its sector first, and a refusal there wrote nothing. And for
// a card that refuses every write and takes every flush and read (as one
// turned read-only at the end of its life does): a flush taken is no
// evidence that the card takes writes. And for a card whose contact flaps
// while another writer writes in the contacts only: an item's slot write
// is the only write of each drop-out (its flush refused too), the writes
// the card takes before and after it are the other writer's in the
// contacts, and the look elsewhere right after the refusal, refused, shows
// the card out.
TEST_F(LogWriteErrors, DropOutsCostTheLogsNoSlotAndNoTry) {
    enum class Refuses { Everything, Reads, Writes, Flapping };
    const struct Row {
        const char* name;
        int dropOuts;
        int changes;        // the rounds of log changes in each drop-out (flapping: its drop-outs)
        uint64_t changeMs;  // apart (flapping: each drop-out's length)
        Refuses refuses = Refuses::Everything;
    } rows[] = {
        {"five-in-a-row", 5, 1, 300},
        {"one-long", 1, 24, 500},
        {"reads-refused", 2, 6, 500, Refuses::Reads},
        {"writes-refused-flushes-taken", 6, 4, 300, Refuses::Writes},
        {"flapping-slot-write-alone-in-each-drop-out", 1, 6, 300, Refuses::Flapping},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Region work = fullCard(std::string(row.name) + ".img");
        const std::string logFail = "OnWriteFail " + GuidText(work.path) + " " + std::to_string(REC_FILE_REF_LOGS);
        const LogPlaces places = LogPlacesOf(work.image, work.args);
        std::vector<std::string> listed;
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_NO_FATAL_FAILURE(openFullCard(pm, work));
            const std::map<uint32_t, std::string> before[] = {SlotChannels(work.image, places, LogPlaces::Detail),
                                                              SlotChannels(work.image, places, LogPlaces::Record)};
            uint64_t out = uint64_t(T0) * 1000 + 1000;
            for (int k = 0; k < row.dropOuts; ++k) {
                SCOPED_TRACE("drop-out " + std::to_string(k));
                SetNowMs(out);
                const DWORD error = k % 2 ? ERROR_NOT_READY : ERROR_IO_DEVICE;
                if (row.refuses == Refuses::Flapping) {
                    // An event of a channel begins in the record log (its
                    // item in the first slot free) and ends in the first
                    // drop-out: the item's rewrite is owed, and tried again
                    // in its slot by the group's settle, a second apart,
                    // one try in each drop-out. The other writer writes
                    // past the region.
                    const uint32_t start = StoreNowSeconds();
                    ASSERT_TRUE(pm.AddRecordLog(kGroup, work.path, RecordLogItem{kFourChannels[0], start, 0}));
                    blockio::FlappingCard card(work.image, error,
                                               blockio::Flapping{row.changeMs, 50, uint32_t(row.changes), false, true},
                                               work.capacity);
                    card.Begin(out);
                    EXPECT_FALSE(
                        pm.UpdateRecordLog(kGroup, work.path, RecordLogItem{kFourChannels[0], start, start + 1}));
                    for (int c = 1; c < row.changes; ++c) {
                        card.Turn();
                        out += 1000;
                        SetNowMs(out);
                        pm.SettleOwedLogs(kGroup);
                    }
                    card.Turn();
                    EXPECT_TRUE(card.Over());
                    EXPECT_EQ(card.Landed(), uint32_t(row.changes - 1));
                    platform::testhooks::ClearFileFaults();
                    // At most once per drop-out.
                    const size_t told = m_told.Count(logFail);
                    EXPECT_TRUE(told >= 1 && told <= size_t(row.changes)) << testing::PrintToString(m_told.Take());
                    m_told.Take();
                } else if (row.refuses == Refuses::Reads) {
                    platform::testhooks::InjectFileFault(FileOp::Read, 1, error, work.image, true);
                } else if (row.refuses == Refuses::Writes) {
                    platform::testhooks::InjectWriteFaultWhere(
                        [&](const std::string& path, uint64_t, uint64_t) { return path == work.image; }, error);
                } else {
                    platform::testhooks::BeginDropOut(error, work.image, true);
                }
                for (int c = 0; c < row.changes && row.refuses != Refuses::Flapping; ++c) {
                    // (The card that refuses only writes is not asked for
                    // a file: the logs alone change.)
                    eventsWhileOut(pm, work, out + row.changeMs, row.refuses == Refuses::Everything,
                                   row.refuses != Refuses::Writes);
                    out += row.changeMs;
                }
                platform::testhooks::ClearFileFaults();
                // Told once; refused reads, between which the card takes
                // writes, once by each log.
                const size_t told = m_told.Count(logFail);
                EXPECT_TRUE(row.refuses == Refuses::Flapping || told == 1 ||
                            (row.refuses == Refuses::Reads && told == 2))
                    << testing::PrintToString(m_told.Take());
                m_told.Take();
                out += 2000;
                SetNowMs(out);
                ASSERT_NO_FATAL_FAILURE(CardTakesRecordData(work.image));
                // The group's thread, at its pace, finds the card back and
                // has the logs write what they owe: the next drop-out finds
                // nothing owed (a write refused again after the card took
                // others would be its sector's own).
                pm.SettleOwedLogs(kGroup);
                EXPECT_EQ(m_told.Count(logFail), 0u) << testing::PrintToString(m_told.Take());
            }
            // The card is back: an event of a channel begins and ends, and
            // what the logs owe lands.
            const uint32_t back = StoreNowSeconds();
            EXPECT_TRUE(pm.AddRecordLog(kGroup, work.path, RecordLogItem{kFourChannels[0], back, 0}));
            EXPECT_TRUE(pm.AddDetailLog(kGroup, work.path, DetailLogItem{kFourChannels[0], kEventType, back, 0}));
            EXPECT_TRUE(pm.UpdateRecordLog(kGroup, work.path, RecordLogItem{kFourChannels[0], back, back}));
            EXPECT_TRUE(pm.UpdateDetailLog(kGroup, work.path, DetailLogItem{kFourChannels[0], kEventType, back, back}));
            EXPECT_TRUE(pm.SettleLogs(kGroup, work.path));
            const std::vector<std::string> told = m_told.Take();
            EXPECT_EQ(std::count(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(kGroup) + " 1"), 0)
                << testing::PrintToString(told);
            EXPECT_EQ(std::count(told.begin(), told.end(), logFail), 0) << testing::PrintToString(told);
            // The four channels' items stay (a trim moved their starts);
            // the older channel's are trimmed away.
            std::set<std::string> four;
            for (const GUID& channel : kFourChannels) four.insert(GuidText(channel));
            for (LogPlaces::Log log : {LogPlaces::Detail, LogPlaces::Record}) {
                const std::map<uint32_t, std::string> after = SlotChannels(work.image, places, log);
                // Without a take-over nothing frees a slot: the event of
                // the card back (or the one that ended while the card
                // flapped) takes the first slot free before the drop-outs,
                // none passed over (its item not moved).
                if (row.refuses == Refuses::Writes || row.refuses == Refuses::Flapping) {
                    uint32_t free = 0;
                    while (before[log].count(free)) ++free;
                    const auto first = after.find(free);
                    EXPECT_TRUE(first != after.end() && first->second == GuidText(kFourChannels[0]))
                        << (log == LogPlaces::Detail ? "detail" : "record") << " log slot " << free
                        << " passed over: " << testing::PrintToString(after);
                }
                for (const auto& slot : before[log]) {
                    if (!four.count(slot.second)) continue;
                    const auto now = after.find(slot.first);
                    EXPECT_TRUE(now != after.end() && now->second == slot.second)
                        << (log == LogPlaces::Detail ? "detail" : "record") << " log slot " << slot.first << " of "
                        << slot.second << " lost its item";
                }
            }
            listed = Listing(pm);
            EXPECT_EQ(pm.DelStoragePath(kGroup, work.path), 0);
        }
        CHeldRepairs::DropPath(work.path);
        CPathManager reopened(nullptr, &m_hub);
        ASSERT_EQ(reopened.AddStoragePath(kGroup, work.path), 1u);
        EXPECT_EQ(Listing(reopened), listed);
        EXPECT_EQ(reopened.DelStoragePath(kGroup, work.path), 0);
        ExpectCheckerClean(work.image, work.args);
    }
}

// A log sector that cannot be read, and a card that refuses its reads for
// a while. An item's slot is written with its whole sector, read first; a
// refused read there is judged as a refused write is, by the card's reads:
// the sector's own when the card takes a read of another place right after
// it, the card's when it refuses that one too. On the full card of the
// tests above two channels' events begin and end twice, the logs settled
// every second for 12 s while the card takes record data, then the area is
// closed and opened again:
// - the record log's next free slot's sector refuses its reads (or its
//   reads and writes) while the card takes the rest: the sector is passed
//   over at once, the items go to other slots, the host hears of it once,
//   and the next opening, the sector still unreadable, lists every event
//   (only what that sector holds is left out);
// - the card refuses every read for 5 s, twice, while it takes every write
//   (the events end in each drop-out, their items' rewrites owed): nothing
//   is passed over (every item the card held stays in its slot), nothing
//   is lost, and the host hears of each drop-out once, not of each settle.
TEST_F(LogWriteErrors, ALogSectorThatCannotBeReadCostsOnlyWhatItHolds) {
    enum class Fault { SectorReads, SectorReadsAndWrites, CardReads };
    const struct Row {
        const char* name;
        Fault fault;
    } rows[] = {
        {"sector-refuses-reads", Fault::SectorReads},
        {"sector-refuses-reads-and-writes", Fault::SectorReadsAndWrites},
        {"card-refuses-reads", Fault::CardReads},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Region work = fullCard(std::string(row.name) + ".img");
        const std::string logFail = "OnWriteFail " + GuidText(work.path) + " " + std::to_string(REC_FILE_REF_LOGS);
        const LogPlaces places = LogPlacesOf(work.image, work.args);
        Logs events;
        std::map<uint32_t, std::string> before;
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_NO_FATAL_FAILURE(openFullCard(pm, work));
            before = SlotChannels(work.image, places, LogPlaces::Record);
            uint32_t free = 0;
            while (before.count(free)) ++free;
            const uint64_t sector = places.items[LogPlaces::Record] + uint64_t(free) * RECORD_LOG_SLOT_SIZE;
            if (row.fault != Fault::CardReads)
                platform::testhooks::InjectReadFaultAt(sector, ERROR_IO_DEVICE, work.image);
            if (row.fault == Fault::SectorReadsAndWrites)
                platform::testhooks::InjectWriteFaultAt(sector, ERROR_IO_DEVICE, work.image, true);
            uint64_t now = uint64_t(T0) * 1000 + 1000;
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE("events " + std::to_string(k));
                SetNowMs(now);
                const uint32_t start = StoreNowSeconds();
                for (int c = 0; c < 2; ++c) {
                    (void)pm.AddRecordLog(kGroup, work.path, RecordLogItem{kFourChannels[c], start, 0});
                    (void)pm.AddDetailLog(kGroup, work.path, DetailLogItem{kFourChannels[c], kEventType, start, 0});
                }
                if (row.fault == Fault::CardReads)
                    platform::testhooks::InjectFileFault(FileOp::Read, 1, k ? ERROR_NOT_READY : ERROR_IO_DEVICE,
                                                         work.image, true);
                // The events end a second on, as the group's registry ends
                // them: an item whose add the card refused is added closed.
                SetNowMs(now += 1000);
                for (int c = 0; c < 2; ++c) {
                    const RecordLogItem record{kFourChannels[c], start, start + 1};
                    const DetailLogItem detail{kFourChannels[c], kEventType, start, start + 1};
                    if (!pm.UpdateRecordLog(kGroup, work.path, record))
                        (void)pm.AddRecordLog(kGroup, work.path, record);
                    if (!pm.UpdateDetailLog(kGroup, work.path, detail))
                        (void)pm.AddDetailLog(kGroup, work.path, detail);
                    events.records.push_back(record);
                    events.details.push_back(detail);
                }
                // The group's thread settles the logs once a second while
                // the card takes record data.
                for (int second = 0; second < 6; ++second) {
                    SetNowMs(now += 1000);
                    if (second == 4 && row.fault == Fault::CardReads) platform::testhooks::ClearFileFaults();
                    ASSERT_NO_FATAL_FAILURE(CardTakesRecordData(work.image));
                    pm.SettleOwedLogs(kGroup);
                }
            }
            const std::vector<std::string> told = m_told.Take();
            EXPECT_EQ(std::count(told.begin(), told.end(), logFail), row.fault == Fault::CardReads ? 2 : 1)
                << testing::PrintToString(told);
            EXPECT_TRUE(coversAll(logsOf(pm), events)) << "the running store does not list every event";
            EXPECT_EQ(pm.DelStoragePath(kGroup, work.path), 0);
        }
        // Nothing passed over for a card out; every item on the card.
        const std::map<uint32_t, std::string> after = SlotChannels(work.image, places, LogPlaces::Record);
        if (row.fault == Fault::CardReads)
            for (const auto& slot : before) {
                const auto now = after.find(slot.first);
                EXPECT_TRUE(now != after.end() && now->second == slot.second)
                    << "record log slot " << slot.first << " of " << slot.second << " lost its item";
            }
        CHeldRepairs::DropPath(work.path);
        CPathManager reopened(nullptr, &m_hub);
        ASSERT_EQ(reopened.AddStoragePath(kGroup, work.path), 1u);
        const Logs listed = logsOf(reopened);
        EXPECT_TRUE(coversAll(listed, events)) << "the opening does not list every event: "
                                                << listed.records.size() << " record items";
        EXPECT_EQ(reopened.DelStoragePath(kGroup, work.path), 0);
        platform::testhooks::ClearFileFaults();
        m_told.Take();
        ExpectCheckerClean(work.image, work.args);
    }
}

}  // namespace

// The card goes away while four channels record short events into small
// record files (every write and flush refused, EIO or the medium gone, for
// under a second or for several), just as the file being filled took its
// last data block: the writer closes the full file and the card refuses the
// close (a drop-out alone closes no file: the data writes it refuses wait
// for the card in the same file). Once
// the card takes writes again and a second has passed, the close is on the
// card, while the store still records: the file's table entry says closed.
// After the store's stop a host that only reads lists every frame that
// reached that file without a repair of it (and writes nothing), every
// frame on the card is in a section a search lists (a recording host lists
// the same), the checker finds no problem, the recording went on into the
// next file, and the host heard of the refused close once. A card that
// comes back just before the stop has the close written by the stop's
// last try; one that does not come back before the stop leaves the file
// being written: the next opening's repair lists what reached it, as
// before.
TEST_F(LogWriteErrors, TheRefusedCloseOfTheFileBeingFilledIsMadeGoodOnceTheCardIsBack) {
    const std::vector<uint32_t> starts = {T0, T0 + 8, T0 + 16};
    constexpr uint32_t kEventLength = 6;
    fourChannels(starts, kEventLength);
    m_cardGoes = true;
    // Files of 64 KiB: the writer fills one every second or two.
    const Region base = region("owedclose.img", "64K");
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    DiskHead head{};
    std::memcpy(&head, imagefile::ReadAt(base.image, 0, sizeof head).data(), sizeof head);
    ASSERT_NE(head.ullFileLen, 0u);
    constexpr uint32_t kNeverBack = UINT32_MAX;
    constexpr uint32_t kBackAtTheStop = UINT32_MAX - 1;  // just before it
    struct Row {
        const char* name;
        DWORD error;
        uint32_t recording;  // the drop-out begins in this recording (of starts)
        uint32_t from;       // once a file is full from this frame of it on (5 a second)
        uint32_t frames;     // and lasts this many (kNeverBack: past the stop)
    } rows[] = {
        // The stop tries the owed close once more.
        {"eio-back-at-the-stop", ERROR_IO_DEVICE, 2, 5, kBackAtTheStop},
        {"eio-under-a-second", ERROR_IO_DEVICE, 1, 6, 3},
        {"eio-three-seconds", ERROR_IO_DEVICE, 1, 2, 16},
        {"medium-gone-under-a-second", ERROR_NOT_READY, 1, 6, 3},
        {"medium-gone-three-seconds", ERROR_NOT_READY, 1, 2, 16},
        {"eio-never-back", ERROR_IO_DEVICE, 2, 5, kNeverBack},
        {"medium-gone-never-back", ERROR_NOT_READY, 2, 5, kNeverBack},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Region work = workCopy(base, row.name);
        const bool back = row.frames != kNeverBack;
        bool armed = false, full = false, gone = false, ended = false;
        uint32_t endedAt = 0, lastRun = 0, goneFor = 0;
        // Once armed, the write after one that ends at a record file's end
        // (its last data block) finds the card gone.
        platform::testhooks::InjectWriteFaultWhere(
            [&](const std::string& path, uint64_t offset, uint64_t size) {
                if (path != work.image || !armed || gone) return false;
                if (full) {
                    gone = true;
                    platform::testhooks::BeginDropOut(row.error, work.image);
                    return true;
                }
                const uint64_t end = offset + size;
                full = offset >= head.ullFirstFileOffset &&
                       end <= head.ullFirstFileOffset + uint64_t(head.dwFileNum) * head.ullFileLen &&
                       (end - head.ullFirstFileOffset) % head.ullFileLen == 0;
                return false;
            },
            row.error);
        // The file's table entry a second after the card came back, while
        // the store records (-2: not looked at).
        int statusWhileRecording = -2;
        std::vector<std::string> toldThen;
        const auto eachFrame = [&](uint32_t start, uint32_t frame) {
            const uint32_t now = start + frame / 5;
            if (ended && statusWhileRecording == -2 && lastRun >= endedAt + 1) {
                // The owed close had a thread run a second after the end.
                toldThen = m_told.Take();
                for (const std::string& line : toldThen) {
                    const std::string prefix = "OnWriteFail " + GuidText(work.path) + " ";
                    if (line.compare(0, prefix.size(), prefix) != 0) continue;
                    const uint32_t index = static_cast<uint32_t>(std::stoul(line.substr(prefix.size())));
                    if (index != REC_FILE_REF_LOGS) {
                        statusWhileRecording = FileStatus(work, index);
                        break;
                    }
                }
            }
            lastRun = now;
            if (start == starts[row.recording] && frame == row.from) armed = true;
            if (!gone) return;
            if (back && !ended && row.frames != kBackAtTheStop && ++goneFor == row.frames) {
                platform::testhooks::EndDropOut();
                ended = true;
                endedAt = now;
            }
        };
        const auto stopping = [&] {
            if (row.frames == kBackAtTheStop && gone && lastRun >= starts[row.recording]) {
                platform::testhooks::EndDropOut();
                ended = true;
            }
        };
        recordEvents(work, starts, kEventLength, [] {}, nullptr, stopping, eachFrame);
        platform::testhooks::ClearFileFaults();
        ASSERT_TRUE(gone);
        std::vector<std::string> told = toldThen;
        for (const std::string& line : m_told.Take()) told.push_back(line);

        // The file whose close was refused: the first one the host heard of.
        uint32_t owed = REC_FILE_REF_LOGS;
        const std::string prefix = "OnWriteFail " + GuidText(work.path) + " ";
        for (const std::string& line : told)
            if (line.compare(0, prefix.size(), prefix) == 0 &&
                (owed = static_cast<uint32_t>(std::stoul(line.substr(prefix.size())))) != REC_FILE_REF_LOGS)
                break;
        ASSERT_NE(owed, REC_FILE_REF_LOGS) << "no record file's write was refused: " << testing::PrintToString(told);
        EXPECT_EQ(std::count(told.begin(), told.end(), prefix + std::to_string(owed)), 1)
            << "the refused close of file " << owed << " was not told once: " << testing::PrintToString(told);
        if (back) {
            if (row.frames != kBackAtTheStop)
                EXPECT_EQ(statusWhileRecording, BLOCK_FILE_CLOSED)
                    << "file " << owed << " not closed on the card a second after the card came back";
            EXPECT_EQ(FileStatus(work, owed), BLOCK_FILE_CLOSED);
            // A host that only reads repairs nothing of the file: its close
            // is on the card.
            CHeldRepairs::DropPath(work.path);
            Configure(true);
            ASSERT_TRUE(work.Register(kGroup));
            {
                CAVPStateNotify hub;
                CPathManager pm(nullptr, &hub);
                ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
                EXPECT_EQ(CHeldRepairs::Find(work.path, owed), nullptr) << "file " << owed << " was repaired";
            }
        } else {
            EXPECT_EQ(FileStatus(work, owed), BLOCK_FILE_WRITING) << "file " << owed;
        }
        // Every frame on the card is listed; a card that came back while
        // the store recorded took the last recording too (into the next
        // file).
        expectEveryFrameSearched(work, back && row.recording < 2 ? starts[2] : starts[1]);
        ExpectCheckerClean(work.image, work.args);
    }
}

// Two or four channels record events of 4 s a second apart into files of
// 64 KiB, so that the last frame of an event runs on from a filled file
// into the next one, whose own frames begin a second later (or never reach
// the card); the card goes away during the next event and stays away past
// the stop, so the file the frame ran on into is left being written and
// the next opening repairs it. The frame was handed in before the card
// went and is whole on the card: both openings (a host that only reads
// repairs in memory) list it and play it with every frame of the events
// before, every frame on the card is in a section a search lists, and the
// checker finds no problem.
TEST_F(LogWriteErrors, TheFrameThatRunsOnIntoARepairedFileIsListedAndPlays) {
    const std::vector<uint32_t> starts = {T0, T0 + 5, T0 + 10, T0 + 15};
    constexpr uint32_t seconds = 4;
    m_cardGoes = true;
    struct Row {
        const char* name;
        size_t channels;
        uint32_t recording;  // the card goes in this recording (of starts)
        uint32_t frame;      // at this frame of it (5 a second), never back
    } rows[] = {
        // The file holds the frame's rest and frames of the next event.
        {"own-frames-a-second-later", 2, 2, 10},
        // The file holds nothing but the frames' rests: its start and end
        // are theirs.
        {"rests-only", 2, 2, 2},
        {"rests-only-four-channels", 4, 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fourChannels(starts, seconds, row.channels);
        const Region base = region(std::string(row.name) + "-base.img", "64K");
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
        }
        const Region work = workCopy(base, row.name);
        const uint32_t gone = starts[row.recording];
        recordEvents(work, starts, seconds, [] {}, nullptr, nullptr, [&](uint32_t start, uint32_t frame) {
            if (start == gone && frame == row.frame) platform::testhooks::BeginDropOut(ERROR_NOT_READY, work.image);
        });
        platform::testhooks::ClearFileFaults();
        m_told.Take();
        const std::map<uint32_t, int> statuses = FileStatuses(work);
        EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                                [](const std::pair<const uint32_t, int>& s) { return s.second == BLOCK_FILE_WRITING; }),
                  1)
            << "no file left being written for the next opening to repair";
        expectEveryFrameSearched(work, starts[row.recording - 1], [&](CPathManager& pm, const std::string& opening) {
            for (const auto& channel : m_frames) {
                const std::vector<Frame> played = PlayItem(pm, channel.first, T0 - 10, m_playEnd + 10);
                const std::set<Frame> searched = SearchedFrames(pm, channel.first, T0 - 10, m_playEnd + 10);
                for (const Frame& f : channel.second) {
                    const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                    if (t >= gone) continue;
                    EXPECT_EQ(std::count(played.begin(), played.end(), f), 1)
                        << opening << ": the frame of " << GuidText(channel.first) << " at T0+" << t - T0
                        << " is not played once";
                    EXPECT_EQ(searched.count(f), 1u) << opening << ": the frame of " << GuidText(channel.first)
                                                     << " at T0+" << t - T0 << " is in no listed section";
                }
            }
        });
        ExpectCheckerClean(work.image, work.args);
    }
}

namespace {

// The frame's second, and its ms of the store clock.
uint32_t secondOf(const Frame& f) { return FrameSeconds(blockio::HeadOf(f).ullFrameTime); }
uint64_t msOf(const Frame& f) { return blockio::HeadOf(f).ullFrameTime / 10000 - 11644473600000ull; }
bool decodeOnly(const Frame& f) { return f.size() > FRAME_HEAD_LEN && f[FRAME_HEAD_LEN] == STREAM_FRAME_DECODE_ONLY; }

// Every run of frames `played` hands out to be decoded only is the decode
// chain of the frame shown after it: with that frame, an unbroken stretch
// of the frames handed in (`stream`, in their order) that begins at a key
// frame. A stretch the stream broke off (frames dropped after it, the
// next one a key frame again) is no frame's chain.
void expectOwnDecodeChains(const std::vector<Frame>& stream, const std::vector<Frame>& played,
                           const std::string& section) {
    std::map<uint64_t, size_t> at;  // each frame handed in, by its ms
    for (size_t i = 0; i < stream.size(); ++i) at[msOf(stream[i])] = i;
    for (size_t i = 0; i < played.size();) {
        if (!decodeOnly(played[i])) {
            ++i;
            continue;
        }
        size_t shown = i;
        while (shown < played.size() && decodeOnly(played[shown])) ++shown;
        const auto first = at.find(msOf(played[i]));
        ASSERT_NE(first, at.end()) << section << " hands out a frame never handed in";
        EXPECT_TRUE(blockio::HeadOf(stream[first->second]).byKeyFrame)
            << section << ": the frames to be decoded only from " << msOf(played[i]) << " begin at no key frame";
        EXPECT_LT(shown, played.size()) << section << " ends in frames to be decoded only";
        for (size_t k = i + 1; k <= shown && k < played.size(); ++k) {
            const size_t want = first->second + (k - i);
            EXPECT_TRUE(want < stream.size() && msOf(stream[want]) == msOf(played[k]))
                << section << ": the frame at " << msOf(played[k]) << " does not go on from the frames at "
                << msOf(played[i]) << " to be decoded only (frames between them were dropped)";
        }
        i = shown;
    }
}

}  // namespace

// A short event recording of four channels begins and ends while the card
// is out (every write and flush refused, EIO or the medium gone, opens and
// reads too in some rows), between two recordings the card takes. Whatever
// of it still reached the card once the card was back is listed and plays;
// a channel none of whose frames of it reached the card has nothing listed
// over its seconds, in a host that only reads as in a recording host. Every
// section a search lists plays at least one frame of its own time, in
// order, and no frame of another recording; every frame handed in outside
// the drop-out is listed, and the checker finds no section without frames.
TEST_F(LogWriteErrors, ARecordingNoneOfWhoseFramesReachedTheCardIsNotListed) {
    const std::vector<uint32_t> starts = {T0, T0 + 3, T0 + 6, T0 + 12};
    constexpr uint32_t seconds = 1;
    fourChannels(starts, seconds);
    m_cardGoes = true;
    // Two write blocks a channel: a drop-out of a few seconds fills them,
    // and a recording's stop then drops what it could not hand in.
    m_liveBlocks = 2;
    const Region base = region("unlisted.img");
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    // The last recording the card is out for, the whole of it.
    const uint32_t inside = starts[2];
    struct Row {
        const char* name;
        DWORD error;
        bool readsToo;
        uint64_t lasts;  // ms, to 200 ms after that recording's end
    } rows[] = {
        {"medium-error-1.5s", ERROR_IO_DEVICE, false, 1500},
        {"medium-gone-1.5s", ERROR_NOT_READY, false, 1500},
        {"medium-gone-reads-too-1.5s", ERROR_NOT_READY, true, 1500},
        // From within the recording before: the blocks fill, and the
        // stops drop what waits.
        {"medium-error-3.5s", ERROR_IO_DEVICE, false, 3500},
        {"medium-gone-3.5s", ERROR_NOT_READY, false, 3500},
        {"medium-gone-reads-too-3.5s", ERROR_NOT_READY, true, 3500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Region work = workCopy(base, row.name);
        const uint64_t back = (uint64_t(inside) + seconds) * 1000 + 200, out = back - row.lasts;
        std::map<Frame, uint64_t> taken;
        recordLive(
            work, starts, seconds,
            [&](uint64_t now) {
                if (now >= out && now < back) platform::testhooks::BeginDropOut(row.error, work.image, row.readsToo);
                if (now >= back) platform::testhooks::EndDropOut();
            },
            nullptr, &taken);
        platform::testhooks::ClearFileFaults();
        m_told.Take();

        expectEveryFrameSearched(work, starts[2], [&](CPathManager& pm, const std::string& opening) {
            size_t landed = 0;
            for (const auto& channel : m_frames) {
                const GUID& c = channel.first;
                const std::vector<Frame> onCard = PlayItem(pm, c, T0 - 10, m_playEnd + 10);
                const bool reached = std::any_of(onCard.begin(), onCard.end(),
                                                 [&](const Frame& f) { return secondOf(f) == inside; });
                landed += reached;
                // Each section plays frames of its own time, in order, of
                // the recordings it lies over only.
                CSearchLogTask search(&pm, nullptr, &c, T0 - 10, m_playEnd + 10, 0);
                ASSERT_TRUE(search.Open());
                for (const RecordLogSection& s : search.GetSections()) {
                    const uint32_t end = s.dwEndTime ? s.dwEndTime : m_playEnd;
                    const std::string section = opening + ": " + GuidText(c) + " [" + std::to_string(s.dwStartTime) +
                                                ", " + std::to_string(s.dwEndTime) + "]";
                    const std::vector<Frame> played = PlayItem(pm, c, s.dwStartTime, end);
                    size_t own = 0;
                    for (size_t i = 0; i < played.size(); ++i) {
                        const uint32_t t = secondOf(played[i]);
                        own += !decodeOnly(played[i]) && t >= s.dwStartTime && t <= end;
                        const bool ofItsRecording = std::any_of(starts.begin(), starts.end(), [&](uint32_t st) {
                            return t >= st && t < st + seconds && st <= end && st + seconds >= s.dwStartTime;
                        });
                        if (!decodeOnly(played[i]))
                            EXPECT_TRUE(ofItsRecording) << section << " hands out a frame of " << t;
                        if (i > 0)
                            EXPECT_LT(msOf(played[i - 1]), msOf(played[i])) << section << " plays out of order";
                    }
                    EXPECT_GT(own, 0u) << section << " plays nothing of its own";
                    expectOwnDecodeChains(channel.second, played, section);
                    if (!reached)
                        EXPECT_FALSE(s.dwStartTime <= inside && end >= inside)
                            << section << " is listed though none of its frames there reached the card";
                }
                // Every frame handed in outside the drop-out is listed.
                const std::set<Frame> searched = SearchedFrames(pm, c, T0 - 10, m_playEnd + 10);
                for (const Frame& f : channel.second)
                    if (msOf(f) < out || msOf(f) >= back)
                        EXPECT_TRUE(searched.count(f)) << opening << ": " << GuidText(c) << " frame at " << msOf(f)
                                                       << " handed in outside the drop-out is not listed";
            }
            std::printf("%s %s: %zu of %zu channels have frames of the recording inside the drop-out\n", row.name,
                        opening.c_str(), landed, m_frames.size());
        });
        ExpectCheckerClean(work.image, work.args);
    }
}

// A channel records on (its stream's item open, a record type on) while
// the card goes out for a moment; the store's input drops its frames from
// within the drop-out until some seconds after it (its memory full, as on
// a loaded machine), and an event of the channel begins and ends in those
// seconds, its stop once the card is back (the stop's write goes in:
// nothing of the event is anywhere to write). None of the event's frames
// reached the card: neither a host that only reads nor a recording host
// lists a section of its type, and every section a search lists plays a
// frame of its own time; every frame handed in is listed.
TEST_F(LogWriteErrors, AnEventWhoseFramesTheInputDroppedIsNotListed) {
    constexpr uint32_t seconds = 8;
    m_frames.clear();
    m_frames[kChannelX] = framesOf(kChannelX, T0, 1, seconds);
    m_playEnd = T0 + seconds + 1;
    m_cardGoes = true;
    const Region base = region("dropped.img");
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
    }
    const Region work = workCopy(base, "dropped-work");
    // ms after T0: the drop-out, the frames the input drops, the event.
    const uint64_t out = 2000, back = 3500, lostFrom = 2600, lostUntil = 5600, eventOn = 3000, eventOff = 4200;
    std::set<Frame> handed;
    asRecordingHost(work, [&](CPathManager&, CRecordGroupRegistry& registry, CReadWriteControl* control) {
        control->ReserveChannelBlocks(kChannelX, 8);
        (void)registry.Bind(kGroup, kChannelX);
        (void)registry.StartRecord(kChannelX, kDetailType, 0);
        (void)registry.StreamStarted(kChannelX, kKind, T0);
        bool on = false, off = false;
        uint32_t last = 0;
        for (const Frame& f : m_frames[kChannelX]) {
            const uint64_t ms = msOf(f) - uint64_t(T0) * 1000;
            SetNowMs(msOf(f));
            if (ms >= out && ms < back) platform::testhooks::BeginDropOut(ERROR_NOT_READY, work.image);
            if (ms >= back) platform::testhooks::EndDropOut();
            if (ms >= eventOn && !on) {
                on = true;
                (void)registry.StartRecord(kChannelX, kEventType, 0);
            }
            if (ms >= eventOff && !off) {
                off = true;
                (void)registry.StopRecord(kChannelX, kEventType);
            }
            if (ms < lostFrom || ms >= lostUntil) {
                hand(control, kChannelX, f);
                handed.insert(f);
                last = secondOf(f);
            }
            control->ThreadProc();
        }
        SetNow(T0 + seconds);
        (void)registry.StopRecord(kChannelX, kDetailType);
        (void)registry.StreamStopped(kChannelX, kKind, T0 + seconds, control->WriteChannelData(kChannelX, kKind),
                                     last);
    });
    platform::testhooks::ClearFileFaults();
    m_told.Take();
    expectEveryFrameSearched(work, T0 + 6, [&](CPathManager& pm, const std::string& opening) {
        CSearchLogTask search(&pm, nullptr, &kChannelX, T0 - 10, m_playEnd + 10, 0);
        ASSERT_TRUE(search.Open());
        for (const RecordLogSection& s : search.GetSections()) {
            const std::string section = opening + ": type " + std::to_string(s.dwRecordType) + " [T0+" +
                                        std::to_string(s.dwStartTime - T0) + ", T0+" +
                                        std::to_string(s.dwEndTime - T0) + "]";
            EXPECT_NE(s.dwRecordType, kEventType) << section << " of the event none of whose frames was kept";
            size_t own = 0;
            for (const Frame& f : PlayItem(pm, kChannelX, s.dwStartTime, s.dwEndTime ? s.dwEndTime : m_playEnd))
                own += !decodeOnly(f) && secondOf(f) >= s.dwStartTime && secondOf(f) <= s.dwEndTime;
            EXPECT_GT(own, 0u) << section << " plays nothing of its own";
        }
        const std::set<Frame> searched = SearchedFrames(pm, kChannelX, T0 - 10, m_playEnd + 10);
        for (const Frame& f : handed) EXPECT_TRUE(searched.count(f)) << opening << ": frame at " << msOf(f) << " not listed";
    });
    ExpectCheckerClean(work.image, work.args);
}
