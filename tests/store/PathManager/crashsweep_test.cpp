// The crash sweep. Each operation of the store that writes several places
// runs on a card image with every write from the Nth on refused with
// "device gone" (55), as a crash or a pulled card leaves it, for N = 1, 2,
// ... until the operation finishes untouched; and again with only the Nth
// write failing ("device not ready" 21 or 55 in turn), which the operation
// must report, unless that write was a gathered run of data blocks, which
// the store makes good block by block, or a log item, which the store
// writes into another slot. A gathered run is also cut short
// part-way, some of its blocks on the card and others not: with the card
// gone from there on, and alone (made good again). Every image left so is
// opened on its own copy, first by a host that only reads (no byte may
// change, and it must list what a recording host lists after its repair),
// then by a recording host. Then every recording closed before the
// operation plays whole, so does what an operation that reported success
// recorded, every item the logs list has frames of its channel in its
// time, and the card-image checker finds no error in any of the images.
//
// The operations: a writer filling two files and closing them (with its
// record-log and detail-log items), the same through the group's control
// with a log's bitmap word refused once (owed, and written again later:
// only the kills are swept there), event recordings with the card out for
// the detail log's bitmap a while (its word written at a file's close that
// touches only the record log; the kills swept), a slow stream stopped
// with its only block still in memory, the repair of a file whose writer
// was cut off, covering the oldest file of a full area, taking over in its
// turn a file left being written after a failed data write, adding and closing
// record-log and detail-log items, an opening that removes what lies
// after the clock, and recordings whose frames all lie in one second.
#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/StoreClock.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/HDReadWrite/RECPathHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/PathManager/sweepcheck.h"
#include "tests/store/cardtools.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

using namespace pathtest;
using platform::testhooks::FileOp;

namespace {

const GUID kGroup = Guid(0x5000u);
constexpr uint32_t kDetailType = 2;

// A channel's frames from `start`, `fps` a second for `seconds`, all key
// frames (the all-frames reader starts a file at a key frame, and these
// files are short); payloads around `size` bytes.
std::vector<Frame> framesOf(const GUID& channel, uint32_t start, uint32_t seconds, uint32_t fps, uint32_t size,
                            uint8_t seed) {
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < seconds * fps; ++i) {
        const uint64_t t = blockio::FileTimeOf(start) + uint64_t(i) * 10000000ull / fps + 1000000;
        frames.push_back(blockio::MakeFrame(channel, t, true, size + (i * 37 + seed * 11) % 900, 0, 0,
                                            static_cast<uint8_t>(seed + i)));
    }
    return frames;
}

// One channel's part of a recording: its time and every frame.
struct Recording {
    GUID channel;
    uint32_t start = 0, end = 0;
    std::vector<Frame> frames;
};

// The frames of several channels interleaved by time, as they arrive.
std::vector<Frame> interleaved(const std::vector<Recording>& recordings) {
    std::vector<Frame> all;
    for (const Recording& r : recordings) all.insert(all.end(), r.frames.begin(), r.frames.end());
    std::stable_sort(all.begin(), all.end(), [](const Frame& a, const Frame& b) {
        return blockio::HeadOf(a).ullFrameTime < blockio::HeadOf(b).ullFrameTime;
    });
    return all;
}

std::vector<Recording> recordingOf(const std::vector<GUID>& channels, uint32_t start, uint32_t seconds, uint32_t fps,
                                   uint32_t size, uint8_t seed) {
    std::vector<Recording> out;
    for (const GUID& c : channels) {
        Recording r;
        r.channel = c;
        r.start = start;
        r.end = start + seconds - 1;
        r.frames = framesOf(c, start, seconds, fps, size, static_cast<uint8_t>(seed + out.size() * 50));
        out.push_back(r);
    }
    return out;
}

// Writes the recordings through the group's writer; false at the first
// step that fails, where the writer is dropped (the host gives the card up;
// the file it was filling is left being written). `close`: stop the
// recording; else flush once and drop the writer, as a crash would.
bool record(CPathManager& pm, const GUID& path, const std::vector<Recording>& recordings, bool close = true,
            bool logs = true) {
    GroupWriter writer(&pm, kGroup, path, 1, logs, kDetailType);
    for (const Frame& f : interleaved(recordings))
        if (!writer.Append(f)) return false;
    return close ? writer.Close() : writer.Crash();
}

// What the logs list, one line per item: "record CHANNEL START END",
// "detail CHANNEL TYPE START END"; an open item ends now.
std::vector<std::string> listing(CPathManager& pm) {
    const auto end = [](uint32_t e) { return std::to_string(e ? e : StoreNowSeconds()); };
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
    pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &records);
    pm.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details);
    std::vector<std::string> lines;
    for (const RecordLogItem& i : records)
        lines.push_back("record " + GuidText(i.ChannelGUID) + " " + std::to_string(i.dwStartTime) + " " + end(i.dwEndTime));
    for (const DetailLogItem& i : details)
        lines.push_back("detail " + GuidText(i.ChannelGUID) + " " + std::to_string(i.dwRecordType) + " " +
                        std::to_string(i.dwStartTime) + " " + end(i.dwEndTime));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The channel's frames in [start, end] as the playback task gets them
// (it reads no frame of a later second than it was asked for), from the
// play-back list for [start, end + 1), or with `span` for exactly [start,
// end], as the player asks for an item's.
std::vector<Frame> play(CPathManager& pm, const GUID& channel, uint32_t start, uint32_t end, bool span = false) {
    std::list<PlaybackSegment> segments;
    if (!pm.GetPlaybackFileList(channel, 1, start, span ? end : end + 1, &segments)) return {};
    std::vector<Frame> frames;
    for (Frame& f : ReadSegments(segments, channel, true)) {
        const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
        if (t >= start && t <= end) frames.push_back(std::move(f));
    }
    return frames;
}

// An operation on a card: it runs against the registered region with the
// store set as a recording host, calls `arm` where its writes begin (the
// faults are injected there), and returns false when a step reported a
// failure.
using Operation = std::function<bool(const Region& region, const std::function<void()>& arm)>;

// What must hold after the operation, cut off anywhere, and the openings.
struct Expected {
    // Recordings closed before the operation: they play whole.
    std::vector<Recording> whole;
    // A recording the operation repairs: afterwards it plays as a clean
    // run of the operation leaves it, or with one frame less per channel.
    std::vector<Recording> repaired;
    // The host that only reads lists what the recording host lists (not
    // when the recording host removes what lies after the clock).
    bool sameListing = true;
    // What the operation records: it plays whole after every run that
    // reported success.
    std::vector<Recording> made;
    // Recordings the operation made none of whose frames reached the card:
    // no record-log item of their channel lies over their seconds.
    std::vector<Recording> lost;
};

// The sweep regions' block size: a write of more is a gathered run of data
// blocks.
constexpr uint32_t kSweepBlock = 4096;

class CrashSweep : public PathTest {
protected:
    // The sweep's images live in memory where the machine has a memory file
    // system: several hundred card images, each written with a flush
    // before every commit write.
    CrashSweep() : m_mem("velaro-sweep", "/dev/shm", std::nothrow), m_output(file("store-output.txt")) {}
    std::string file(const std::string& name) const {
        return m_mem.path().empty() ? m_dir.file(name) : m_mem.file(name);
    }

    // A region of the layout, made by the card-image builder; the store
    // opens it as a recording host.
    Region region(const std::string& name, const std::string& capacity, const std::string& fileLen) {
        Region r = Build(file(name), "{\"capacity\":\"" + capacity +
                                               "\",\"block_size\":\"4K\",\"file_section_len\":\"" + fileLen +
                                               "\",\"seed\":7}");
        r.args = "--capacity " + capacity + " --block-size 4K --file-section-len " + fileLen;
        r.capacity = std::stoull(capacity) << 20;
        EXPECT_TRUE(r.Register(kGroup));
        m_regions.push_back(r);
        return r;
    }
    // Writes the recordings into the region through the store.
    void prepare(const Region& r, const std::vector<std::vector<Recording>>& recordings, bool logs = true) {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
        for (const auto& rec : recordings) ASSERT_TRUE(record(pm, r.path, rec, true, logs));
    }
    // Fills the region with `files` recordings of one channel, each a file
    // of its own, 20 s apart, and checks the next pick covers a file.
    void prepareFull(const Region& r, uint32_t files, std::vector<std::vector<Recording>>* full) {
        for (uint32_t k = 0; k < files; ++k)
            full->push_back(recordingOf({kChannelX}, T0 + 20 * k, 2, 5, 1000, static_cast<uint8_t>(k)));
        ASSERT_NO_FATAL_FAILURE(prepare(r, *full));
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
        RECFileInfo f{};
        ASSERT_EQ(pm.PickRECFile(kGroup, 1, &f), FILE_RES_COVER) << "the area is not full";
    }

    void sweep(const Region& base, const Operation& operation, Expected expected) {
        // A clean run: how many writes the operation makes, and what a
        // repaired recording keeps.
        Region work = base;
        work.image = file("clean.img");
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        ASSERT_TRUE(work.Register(kGroup));
        uint64_t first = 0;
        // The blocks of each write that is a gathered run (0: not one), and
        // where each write went.
        std::vector<uint32_t> runs, sizes;
        std::vector<uint64_t> offsets;
        platform::testhooks::SetFileTrace(
            [&runs, &sizes, &offsets](FileOp op, const std::string&, uint64_t offset, uint32_t size) {
                if (op != FileOp::Write) return;
                runs.push_back(size > kSweepBlock ? size / kSweepBlock : 0);
                sizes.push_back(size);
                offsets.push_back(offset);
            });
        const bool clean = operation(work, [&] {
            first = platform::testhooks::FileCallCount(FileOp::Write);
            runs.clear();
            sizes.clear();
            offsets.clear();
            refuse();
        });
        platform::testhooks::SetFileTrace(nullptr);
        platform::testhooks::ClearFileFaults();
        ASSERT_TRUE(clean);
        // (A write the refusal took neither reaches the trace nor counts
        // for the Nth write.)
        const uint32_t writes = m_refusal ? static_cast<uint32_t>(runs.size())
                                          : static_cast<uint32_t>(platform::testhooks::FileCallCount(FileOp::Write) - first);
        crashLeftover(work);
        ASSERT_GT(writes, 1u);
        ASSERT_EQ(runs.size(), writes);
        const LogPlaces logs = LogPlacesOf(work.image, base.args);
        const DataPlaces data = DataPlacesOf(work.image, base.args);
        {
            Configure(false);
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
            for (Recording& r : expected.repaired) r.frames = play(pm, r.channel, r.start, r.end);
        }
        verify(work, expected, "clean", true);
        std::vector<std::string> images{work.image};

        // The Nth write fails, having put `landed` bytes on the card.
        const auto faulted = [&](const std::string& kind, uint32_t n, bool sticky, uint32_t landed) {
            const std::string name = kind + std::to_string(n) + ".img";
            SCOPED_TRACE(name);
            work.image = file(name);
            ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
            ASSERT_TRUE(work.Register(kGroup));
            const DWORD error = sticky || n % 2 == 0 ? ERROR_DEV_NOT_EXIST : ERROR_NOT_READY;
            Configure(false);
            const bool done = operation(work, [&] {
                refuse();
                platform::testhooks::InjectFileFault(FileOp::Write, n, error, name, sticky, landed);
            });
            platform::testhooks::ClearFileFaults();
            crashLeftover(work);
            // Past the last write the operation runs untouched; a gathered
            // run that fails alone is written again block by block, and a
            // log item, a log bitmap word or a file-table sector again
            // once the card took the flush after it. A data block refused
            // once waits in its place (a refusal alone may be a card out
            // for a moment) and goes in at the writer's next try: the step
            // that met the refusal may say either, and the card's check
            // below says whether it was made good.
            const uint64_t at = n <= writes ? offsets[n - 1] : 0;
            const bool retried = logs.IsItem(at) || logs.IsBitmap(LogPlaces::Detail, at) ||
                                 logs.IsBitmap(LogPlaces::Record, at) || logs.IsFileTable(at, true);
            const bool madeGood = n <= writes && (runs[n - 1] >= 2 || retried) && !sticky;
            const bool waitsInPlace = n <= writes && runs[n - 1] < 2 && data.IsData(at) && !sticky;
            if (!waitsInPlace)
                EXPECT_EQ(done, n > writes || madeGood)
                    << "a failed write reported as success, a clean run as a failure, or a failed run not made good";
            verify(work, expected, name, done);
            images.push_back(work.image);
        };
        for (const bool sticky : {true, false}) {
            if (!sticky && m_refusal) continue;
            for (uint32_t n = 1; n <= writes + 1; ++n) faulted(sticky ? "from-" : "only-", n, sticky, 0);
        }
        for (uint32_t n = 1; n <= writes && !m_refusal; ++n) {
            if (runs[n - 1] < 2) continue;
            // Half the run's blocks on the card, then the card gone; all
            // but the last and half of that, and the card still there.
            faulted("cut-from-", n, true, runs[n - 1] / 2 * kSweepBlock);
            faulted("cut-only-", n, false, (runs[n - 1] - 1) * kSweepBlock + kSweepBlock / 2);
        }
        // A write of part of a record file's head or index block (the
        // sectors that changed), cut half-way with the card gone.
        m_tableParts = 0;
        for (uint32_t n = 1; n <= writes && m_cutTableParts; ++n) {
            if (sizes[n - 1] >= kSweepBlock || !data.IsTable(offsets[n - 1])) continue;
            ++m_tableParts;
            faulted("cut-part-", n, true, sizes[n - 1] / 2);
        }
        checkImages(base, images);
    }

    // The refusal every run of the operation meets, when one is set.
    void refuse() {
        if (m_refusal) platform::testhooks::InjectWriteFaultWhere(m_refusal(), m_refusalError);
    }

    // What an operation leaves running (m_leftover) is taken down with the
    // card gone: the host crashed right after the operation's last step.
    void crashLeftover(const Region& work) {
        if (!m_leftover) return;
        platform::testhooks::InjectFileFault(FileOp::Write, 1, ERROR_DEV_NOT_EXIST, work.image, true);
        platform::testhooks::InjectFileFault(FileOp::Flush, 1, ERROR_DEV_NOT_EXIST, work.image, true);
        m_leftover();
        m_leftover = nullptr;
        platform::testhooks::ClearFileFaults();
    }

    // The openings after the operation (`done`: it reported success) and
    // what they must show.
    void verify(const Region& work, const Expected& expected, const std::string& name, bool done) {
        CHeldRepairs::DropPath(work.path);
        Configure(true);
        ASSERT_TRUE(work.Register(kGroup));
        const uint64_t before = testsupport::ImageFingerprint(work.image);
        if (m_adding) m_adding(work, true);
        std::vector<std::string> readOnly;
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
            readOnly = listing(pm);
        }
        EXPECT_EQ(testsupport::ImageFingerprint(work.image), before) << "the host that only reads wrote";
        CHeldRepairs::DropPath(work.path);

        Configure(false);
        if (m_adding) m_adding(work, false);
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
        const std::vector<std::string> listed = listing(pm);
        if (expected.sameListing) {
            EXPECT_EQ(readOnly, listed) << name << ": the host that only reads lists otherwise";
        }
        for (const Recording& r : expected.whole) {
            const std::vector<Frame> got = play(pm, r.channel, r.start, r.end);
            EXPECT_TRUE(got == r.frames) << GuidText(r.channel) << " from " << r.start << ": " << got.size() << " of "
                                         << r.frames.size() << " frames";
        }
        for (const Recording& r : done ? expected.made : std::vector<Recording>{}) {
            // The file may hold more of the channel than this recording:
            // only the recording's seconds are played.
            const std::vector<Frame> got = play(pm, r.channel, r.start, r.end);
            EXPECT_TRUE(got == r.frames) << name << ": recorded " << GuidText(r.channel) << " from " << r.start
                                         << ": " << got.size() << " of " << r.frames.size() << " frames";
        }
        for (Recording r : m_searched ? expected.made : std::vector<Recording>{}) {
            if (!done) r.frames = play(pm, r.channel, r.start, r.end);  // what a crash left of it
            const std::set<Frame> listed = SearchedFrames(pm, r.channel, r.start - 10, r.end + 10);
            const size_t found = std::count_if(r.frames.begin(), r.frames.end(),
                                               [&](const Frame& f) { return listed.count(f) > 0; });
            EXPECT_EQ(found, r.frames.size()) << name << ": a search lists of " << GuidText(r.channel) << " from "
                                              << r.start << " " << found << " of " << r.frames.size() << " frames";
        }
        for (const Recording& r : expected.repaired) {
            const std::vector<Frame> got = play(pm, r.channel, r.start, r.end);
            const bool sameOrOneLess =
                got == r.frames ||
                (!r.frames.empty() && got == std::vector<Frame>(r.frames.begin(), r.frames.end() - 1));
            EXPECT_TRUE(sameOrOneLess) << "repaired " << GuidText(r.channel) << ": " << got.size() << " of "
                                       << r.frames.size() << " frames";
        }
        for (const Recording& r : expected.lost) {
            std::list<RecordLogItem> items;
            pm.SearchRecordLog(r.channel, 0, 0xFFFFFFFFu, &items);
            for (const RecordLogItem& i : items)
                EXPECT_FALSE(i.dwStartTime <= r.end && (i.dwEndTime == 0 || i.dwEndTime >= r.start))
                    << name << ": " << GuidText(i.ChannelGUID) << " listed over [" << i.dwStartTime << ", "
                    << i.dwEndTime << "], over the recording from " << r.start << " none of whose frames reached "
                    << "the card";
        }
        // Whatever the logs list has frames of its channel in its time.
        std::list<RecordLogItem> records;
        std::list<DetailLogItem> details;
        pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &records);
        pm.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details);
        std::vector<std::pair<GUID, std::pair<uint32_t, uint32_t>>> items;
        for (const RecordLogItem& i : records) items.push_back({i.ChannelGUID, {i.dwStartTime, i.dwEndTime}});
        for (const DetailLogItem& i : details) items.push_back({i.ChannelGUID, {i.dwStartTime, i.dwEndTime}});
        for (const auto& item : items) {
            const uint32_t start = item.second.first;
            const uint32_t end = item.second.second ? item.second.second : T0 + 86400;
            const bool found = !play(pm, item.first, start, end, m_logged).empty();
            EXPECT_TRUE(found) << name << ": " << GuidText(item.first) << " listed over [" << start << ", "
                               << item.second.second << "] without a frame there";
        }
    }

    // The card-image checker over every image, in one run.
    void checkImages(const Region& base, const std::vector<std::string>& images) {
        ExpectSweepCheckOk(file("images.txt"), images, checkerOptions(base));
    }
    // One line per image: its path, then "ok" or the codes of its errors.
    std::vector<std::string> checkerLines(const Region& base, const std::vector<std::string>& images) {
        return SweepCheck(file("images.txt"), images, checkerOptions(base));
    }
    std::string checkerOptions(const Region& base) const {
        return base.args + (m_logged ? " --logged" : "") + (m_searched ? " --searched" : "");
    }

    // A recording host as the store makes one on the region (its path
    // manager, the group's registry and read/write control of one stream
    // kind, the channels bound, `blocks` write blocks each), telling `hub`:
    // `run` records once `arm` is called (what the host heard before is
    // dropped from `told`), then the control stops and the host closes.
    // False when the path cannot be added.
    static bool throughControl(const Region& r, CAVPStateNotify* hub, Journal* told, const std::vector<GUID>& channels,
                               uint32_t kind, const std::function<void()>& arm,
                               const std::function<void(CRecordGroupRegistry&, CReadWriteControl*)>& run,
                               uint32_t blocks = 8, CPathManager** pathManager = nullptr) {
        CPathManager pm(nullptr, hub);
        if (pm.AddStoragePath(kGroup, r.path) != 1) return false;
        if (pathManager) *pathManager = &pm;
        CRecordGroupRegistry registry(&pm);
        CReadWriteControl* control = new CReadWriteControl(kGroup, &registry, &pm, hub, nullptr);
        control->SetDoubleStream(false);
        registry.SetDataWriter([control, kind](const GUID& ch, bool) { return control->WriteChannelData(ch, kind); });
        for (const GUID& channel : channels) {
            control->ReserveChannelBlocks(channel, blocks);
            (void)registry.Bind(kGroup, channel);
        }
        told->Take();
        arm();
        run(registry, control);
        control->Stop();
        control->Release();
        return true;
    }
    static void hand(CReadWriteControl* control, const Frame& f, uint32_t kind) {
        CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
        (void)control->AppendFrame(blockio::HeadOf(f).ChannelGUID, kind, mem, static_cast<uint32_t>(f.size()));
        MemBlockRelease(mem);
    }
    // The host heard of `refused` failed writes of the path's logs, and of
    // nothing else that failed (a write, an open of a file).
    static bool heardOnlyLogRefusals(Journal* told, const GUID& path, long refused) {
        const std::vector<std::string> heard = told->Take();
        return std::count_if(heard.begin(), heard.end(),
                             [](const std::string& line) { return line.find("Fail") != std::string::npos; }) ==
                   refused &&
               std::count(heard.begin(), heard.end(),
                          "OnWriteFail " + GuidText(path) + " " + std::to_string(REC_FILE_REF_LOGS)) == refused;
    }

    // Sweeps an event recording of the channels `added` through the group's
    // control (a record type on, the streams, their frames each handed in
    // with a run of the control's thread, then both stopped), `before`
    // closed on the card already: the operation succeeds when `heardRight`
    // finds what the host heard of failed writes to be the refusal's alone.
    void sweepEventsThroughControl(const Region& base, const std::vector<Recording>& before,
                                   const std::vector<Recording>& added,
                                   const std::function<bool(Journal* told, const GUID& path)>& heardRight) {
        const uint32_t kind = REC_STREAM_SINGLE;
        // The host hears of every failed write: the path manager's and the
        // control's.
        Journal told;
        RecordingObserver observer(&told);
        CAVPStateNotify hub;
        hub.AddObserver(&observer);
        m_logged = true;
        m_searched = true;
        std::vector<GUID> channels;
        for (const Recording& rec : added) channels.push_back(rec.channel);
        sweep(base,
              [&](const Region& r, const std::function<void()>& arm) {
                  // Every channel's data on the card at its stop.
                  bool stopsWritten = true;
                  const bool opened = throughControl(
                      r, &hub, &told, channels, kind, arm,
                      [&](CRecordGroupRegistry& registry, CReadWriteControl* control) {
                          const uint32_t start = added[0].start, end = added[0].end;
                          SetNow(start);
                          for (const Recording& rec : added) {
                              (void)registry.StartRecord(rec.channel, kDetailType, 0);
                              (void)registry.StreamStarted(rec.channel, kind, start);
                          }
                          for (const Frame& f : interleaved(added)) {
                              SetNow(FrameSeconds(blockio::HeadOf(f).ullFrameTime));
                              hand(control, f, kind);
                              control->ThreadProc();
                          }
                          SetNow(end + 1);
                          for (const Recording& rec : added) {
                              (void)registry.StopRecord(rec.channel, kDetailType);
                              const bool written = control->WriteChannelData(rec.channel, kind);
                              stopsWritten = stopsWritten && written;
                              (void)registry.StreamStopped(rec.channel, kind, end + 1, written);
                          }
                      });
                  SetNow(T0 + 86400);
                  // (The host hears of a file's refused writes once while
                  // the card takes none: a card gone after the refusal the
                  // sweep makes may add no notice.)
                  return opened && stopsWritten && heardRight(&told, r.path);
              },
              Expected{before, {}, true, added});
    }

    // Recording the channels into the group, as an operation, once the
    // region is open.
    Operation recording(const std::vector<Recording>& recordings) {
        return [this, recordings](const Region& r, const std::function<void()>& arm) {
            CPathManager pm(nullptr, &m_hub);
            if (pm.AddStoragePath(kGroup, r.path) != 1) return false;
            arm();
            return record(pm, r.path, recordings);
        };
    }

    // The adding step a host takes before each opening of verify (with
    // the read-only setting or not), when set.
    std::function<void(const Region& work, bool readOnly)> m_adding;
    // Every image's record log lists each frame on the card and no second
    // without one of its channel, and every item plays over its own span
    // (as the player asks for it: from its start to its end).
    bool m_logged = false;
    // A search of the channel's recordings (the record types' items cut by
    // the record log's) lists each recording the operation made: whole
    // after a run that reported success, else every frame of it that the
    // record log plays; and the checker finds every frame that can play in
    // a section a search lists.
    bool m_searched = false;
    std::function<void()> m_leftover;
    // Writes of part of a record file's head or index block are also cut
    // half-way (m_tableParts: how many the clean run made).
    bool m_cutTableParts = false;
    uint32_t m_tableParts = 0;
    // A refusal of writes (made afresh for each run) that every run of the
    // operation meets, its clean run too; then only the kills are swept (a
    // write failing alone besides it is told as one more failure).
    std::function<platform::testhooks::WriteRefusal()> m_refusal;
    // Its error.
    DWORD m_refusalError = ERROR_CRC;
    testsupport::TempDir m_mem;
    // The store's diagnostic lines of the whole sweep.
    blockio::OutputCapture m_output;
    CAVPStateNotify m_hub;
};

// Two channels recorded into two files (the first filled, the next one
// taken, both closed), their log items added and closed; a recording
// closed before stays whole.
TEST_F(CrashSweep, WriterFillingTwoFiles) {
    const Region base = region("writer.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    const std::vector<Recording> added = recordingOf({kChannelX, kChannelY}, T0 + 100, 4, 5, 2100, 2);
    sweep(base, recording(added), Expected{before, {}, true, added});
}

// The same with a reader flushing the file being filled after every frame,
// as a playback following the live file does: each flush writes only the
// sectors of the head and indexes that changed, and each of those writes is
// also cut half-way. Every frame the logs list reads back.
TEST_F(CrashSweep, WriterFlushedByAReaderAfterEveryFrame) {
    const Region base = region("flushed.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    const std::vector<Recording> added = recordingOf({kChannelX, kChannelY}, T0 + 100, 4, 5, 2100, 2);
    m_logged = true;
    m_cutTableParts = true;
    sweep(base,
          [&](const Region& r, const std::function<void()>& arm) {
              CPathManager pm(nullptr, &m_hub);
              if (pm.AddStoragePath(kGroup, r.path) != 1) return false;
              arm();
              GroupWriter writer(&pm, kGroup, r.path, 1, true, kDetailType);
              for (const Frame& f : interleaved(added))
                  if (!writer.Append(f) || !writer.Flush()) return false;
              return writer.Close();
          },
          Expected{before, {}, true, added});
    EXPECT_GT(m_tableParts, 0u) << "the flushes wrote no part of a head or index block";
}

// Two streams of a channel recorded one after the other through the
// group's control: the first fills blocks that the control's thread writes
// into a file, the second is so slow that all of it lies in one partly
// filled block of that file when it and its record type stop, and the host
// crashes right after. The second stretch's record-log and detail-log
// items may be closed only once that block is on the card (the live-stream
// input writes a stream's data before it tells the registry of the stop,
// and the registry has the channel's data written before a record type's
// end).
TEST_F(CrashSweep, StreamStoppedWithItsLastBlockInMemory) {
    const Region base = region("stop.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    // Six frames of 3 to 4 KiB: blocks enough for the control to write.
    const Recording first = recordingOf({kChannelX}, T0 + 300, 3, 2, 3000, 5)[0];
    // Four frames of about 300 bytes: less than one 4 KiB block.
    const Recording slow = recordingOf({kChannelX}, T0 + 320, 4, 1, 300, 6)[0];
    const uint32_t kind = REC_STREAM_SINGLE;
    std::unique_ptr<CPathManager> pm;
    std::unique_ptr<CRecordGroupRegistry> registry;
    // The control tells of a write it could not make through the hub.
    Journal failures;
    RecordingObserver observer(&failures);
    CAVPStateNotify hub;
    hub.AddObserver(&observer);
    sweep(base,
          [&](const Region& r, const std::function<void()>& arm) {
              pm.reset(new CPathManager(nullptr, &m_hub));
              if (pm->AddStoragePath(kGroup, r.path) != 1) return false;
              registry.reset(new CRecordGroupRegistry(pm.get()));
              CReadWriteControl* control = new CReadWriteControl(kGroup, registry.get(), pm.get(), &hub, nullptr);
              control->SetDoubleStream(false);
              control->ReserveChannelBlocks(kChannelX, 8);
              registry->SetDataWriter([control, kind](const GUID& ch, bool) { return control->WriteChannelData(ch, kind); });
              m_leftover = [&, control] {
                  control->Stop();
                  control->Release();
                  registry.reset();
                  pm.reset();
                  SetNow(T0 + 86400);
              };
              (void)registry->Bind(kGroup, kChannelX);
              // The control reports what fails on its own through the hub
              // and (a log item its file's opening could not add) in the
              // store's output.
              const size_t mark = m_output.Text().size();
              failures.Take();
              arm();
              bool ok = true;
              const auto stream = [&](const Recording& rec, bool slowest) {
                  SetNow(rec.start);
                  if (slowest) ok = registry->StartRecord(kChannelX, kDetailType, 0) && ok;
                  ok = registry->StreamStarted(kChannelX, kind, rec.start) && ok;
                  for (const Frame& f : rec.frames) {
                      CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
                      ok = control->AppendFrame(kChannelX, kind, mem, static_cast<uint32_t>(f.size())) ==
                               APPEND_FRAME_TAKEN &&
                           ok;
                      MemBlockRelease(mem);
                  }
                  if (!slowest) control->ThreadProc();
                  SetNow(rec.end + 1);
                  if (slowest) ok = registry->StopRecord(kChannelX, kDetailType) && ok;
                  // As the live-stream input stops a stream.
                  const bool written = control->WriteChannelData(kChannelX, kind);
                  ok = registry->StreamStopped(kChannelX, kind, rec.end + 1, written) && ok;
              };
              stream(first, false);
              stream(slow, true);
              bool told = false;
              for (const std::string& line : failures.Take()) told = told || line.find("Fail") != std::string::npos;
              return ok && !told && m_output.Text().find("fail", mark) == std::string::npos;
          },
          // The slow stretch ends the file the crash leaves open, whose
          // repair takes its last frame (it cannot tell a whole last frame
          // from a cut one): the first stretch must play whole.
          Expected{{before}, {}, true, {first}});
}

// A recording whose frames all lie in one second, its items closed at the
// second of the last frame as a host closes them: they hold that second
// and play it, and a crash at any write (a kill in the recording's first
// second) leaves every frame on the card listed after the openings, and no
// item without frames.
TEST_F(CrashSweep, ARecordingWithinOneSecond) {
    const Region base = region("second.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    const std::vector<Recording> brief = recordingOf({kChannelX, kChannelY}, T0 + 100, 1, 5, 1500, 2);
    m_logged = true;
    sweep(base, recording(brief), Expected{before, {}, true, brief});
}

// Recordings shorter than a second, as a camera's events and schedules
// start and stop them through the group's control, one channel each: the
// stream and the record type start in one second, every frame lies in it,
// and the recording ends in it, by the event (the record type first, with
// pre-record time), by the schedule (no pre-record time) or by a stop (the
// stream first); then the store stops. The items hold that second and play
// its frames; a crash at any write (a kill in the recordings' first second)
// leaves every frame on the card listed after the openings, and no item
// without frames.
// The same with the start call late in the second before: the stream's
// first key frame (what came before it, not key frames, or a key frame
// handed in while the stream was being opened, never reached the store)
// and the stop lie in the next second, stopped by the event, or by the
// schedule's unbinding or the store's stop (both end the record types
// before the streams, or the stream first). A search lists every frame.
TEST_F(CrashSweep, RecordingsWithinOneSecondThroughTheControl) {
    struct Case {
        GUID channel;
        uint16_t preRecord;
        bool streamFirst;
        bool late;  // the record type starts in the second before
    };
    const Case cases[] = {
        {kChannelX, 3, false, false},
        {kChannelY, 0, false, false},
        {Guid(0x0000000Cu), 0, true, false},
        {Guid(0x0000000Du), 3, false, true},
        // Also a stream whose first key frame came while it was being
        // opened: the live-stream input keeps nothing before the next one.
        {Guid(0x0000000Eu), 0, false, true},
        {Guid(0x0000000Fu), 0, true, true},
    };
    const Region base = region("control.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    // Four frames of 1 to 2 KiB a channel in the second T0 + 300: a block
    // for the control to write, all in one file.
    std::vector<Recording> brief;
    for (const Case& c : cases)
        brief.push_back(recordingOf({c.channel}, T0 + 300, 1, 4, 1100, static_cast<uint8_t>(5 + 40 * brief.size()))[0]);
    const uint32_t second = T0 + 300, kind = REC_STREAM_SINGLE;
    // The control tells of a write it could not make through the hub.
    Journal failures;
    RecordingObserver observer(&failures);
    CAVPStateNotify hub;
    hub.AddObserver(&observer);
    m_logged = true;
    m_searched = true;
    sweep(base,
          [&](const Region& r, const std::function<void()>& arm) {
              CPathManager pm(nullptr, &m_hub);
              if (pm.AddStoragePath(kGroup, r.path) != 1) return false;
              CRecordGroupRegistry registry(&pm);
              CReadWriteControl* control = new CReadWriteControl(kGroup, &registry, &pm, &hub, nullptr);
              control->SetDoubleStream(false);
              registry.SetDataWriter([control, kind](const GUID& ch, bool) { return control->WriteChannelData(ch, kind); });
              for (const Case& c : cases) {
                  control->ReserveChannelBlocks(c.channel, 8);
                  (void)registry.Bind(kGroup, c.channel);
              }
              const size_t mark = m_output.Text().size();
              failures.Take();
              arm();
              bool ok = true;
              SetNow(second - 1);
              for (const Case& c : cases)
                  if (c.late) ok = registry.StartRecord(c.channel, kDetailType, c.preRecord) && ok;
              // Everything else happens within the one second.
              SetNow(second);
              for (const Case& c : cases) {
                  if (!c.late) ok = registry.StartRecord(c.channel, kDetailType, c.preRecord) && ok;
                  ok = registry.StreamStarted(c.channel, kind, second) && ok;
              }
              for (const Frame& f : interleaved(brief)) {
                  CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
                  ok = control->AppendFrame(blockio::HeadOf(f).ChannelGUID, kind, mem,
                                            static_cast<uint32_t>(f.size())) == APPEND_FRAME_TAKEN &&
                       ok;
                  MemBlockRelease(mem);
              }
              control->ThreadProc();
              for (const Case& c : cases) {
                  // As the live-stream input stops a stream.
                  const auto stopStream = [&] {
                      const bool written = control->WriteChannelData(c.channel, kind);
                      return registry.StreamStopped(c.channel, kind, second, written);
                  };
                  if (c.streamFirst) ok = stopStream() && ok;
                  ok = registry.StopRecord(c.channel, kDetailType) && ok;
                  if (!c.streamFirst) ok = stopStream() && ok;
              }
              // The store stops: the file closes, still in that second.
              control->Stop();
              control->Release();
              SetNow(T0 + 86400);
              bool told = false;
              for (const std::string& line : failures.Take()) told = told || line.find("Fail") != std::string::npos;
              return ok && !told && m_output.Text().find("fail", mark) == std::string::npos;
          },
          Expected{before, {}, true, brief});
}

// Two channels recorded through the group's control into several files,
// with the first bitmap-word write of the logs refused once: the word is
// owed and written again at the logs' next change, and the recording goes
// on. A kill at any write after that (the word still owed or not) leaves
// what was closed before listed and playing, and every frame on the card
// listed; the operation reports success only when no write but the refused
// one failed.
TEST_F(CrashSweep, RecordingWithAnOwedBitmapWord) {
    const Region base = region("owed.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    const std::vector<Recording> added = recordingOf({kChannelX, kChannelY}, T0 + 100, 4, 5, 2100, 2);
    const LogPlaces logs = LogPlacesOf(base.image, base.args);
    m_refusal = [logs] {
        auto refused = std::make_shared<bool>(false);
        return [logs, refused](const std::string&, uint64_t offset, uint64_t) {
            if (*refused || !(logs.IsBitmap(LogPlaces::Detail, offset) || logs.IsBitmap(LogPlaces::Record, offset)))
                return false;
            *refused = true;
            return true;
        };
    };
    // The refused word, and nothing else that failed.
    sweepEventsThroughControl(base, before, added,
                              [](Journal* told, const GUID& path) { return heardOnlyLogRefusals(told, path, 1); });
}

// Two channels recorded through the group's control into several files,
// the head of the first file's close refused once: the close is owed, and
// written again whole a second later while the recording goes on in the
// next file (head and indexes, the log items' ends, then the table entry).
// A kill at any write after the refusal, each write of the retried close
// too, leaves what was closed before listed and playing and every frame on
// the card listed (the file left being written is repaired); the operation
// reports success only when nothing but the refused close failed, told
// once.
TEST_F(CrashSweep, RecordingWithAnOwedFileClose) {
    const Region base = region("owedclose.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    const std::vector<Recording> added = recordingOf({kChannelX, kChannelY}, T0 + 100, 4, 5, 2100, 2);
    DiskHead head;
    std::memcpy(&head, imagefile::ReadAt(base.image, 0, sizeof head).data(), sizeof head);
    // The second write of a record file's head in the run: the first file's
    // close (its first write laid the file out).
    m_refusal = [head] {
        auto heads = std::make_shared<std::set<uint64_t>>();
        auto refused = std::make_shared<bool>(false);
        return [head, heads, refused](const std::string&, uint64_t offset, uint64_t) {
            if (*refused || offset < head.ullFirstFileOffset || (offset - head.ullFirstFileOffset) % head.ullFileLen)
                return false;
            if (heads->insert(offset).second) return false;
            *refused = true;
            return true;
        };
    };
    // The refused close of a record file, once, and nothing else that
    // failed.
    sweepEventsThroughControl(base, before, added, [](Journal* told, const GUID& path) {
        const std::vector<std::string> heard = told->Take();
        const auto failed = std::count_if(heard.begin(), heard.end(),
                                          [](const std::string& l) { return l.find("Fail") != std::string::npos; });
        const std::string file = "OnWriteFail " + GuidText(path) + " ";
        return failed == 1 && std::any_of(heard.begin(), heard.end(), [&](const std::string& l) {
                   return l.compare(0, file.size(), file) == 0 && l != file + std::to_string(REC_FILE_REF_LOGS);
               });
    });
}

// One channel recorded through the group's control: two event recordings
// that meet in a second (their detail items merge), then the stream going
// on, with no record type, over further files. The detail log's bitmap
// sector refuses every write, and the flush after each, from the second
// event's start to its stop, the first refusal in a moment the card was
// out (the write right after it refused too): its item's bit is owed, and
// so is, at the stop, the drop of the item it absorbs. Four refused
// changes (the add, the group's settle a second later, and at the stop the
// update and the add that stands in for it), each told, but two tries (the
// first refusal, the card's, costs none; the stop's two fall in one
// second), and the path records on. The next change of the detail log is
// the settling at the close of the file being filled, which touches only
// the record log (no record type runs): the word is written there. A kill
// at any write after the refusals (the word still owed or not) leaves what
// was closed before listed and playing, and every frame on the card
// listed; the operation reports success only when nothing but the three
// refused writes failed.
TEST_F(CrashSweep, AnOwedDetailLogWordWrittenAtACloseThatTouchesOnlyTheRecordLog) {
    const Region base = region("settle.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    prepare(base, {before});
    // About 13 KiB a second: the first file is full after the events.
    const std::vector<Recording> added = recordingOf({kChannelX}, T0 + 100, 12, 5, 2100, 2);
    const uint32_t start = added[0].start, end = added[0].end, kind = REC_STREAM_SINGLE;
    const LogPlaces logs = LogPlacesOf(base.image, base.args);
    auto out = std::make_shared<bool>(false);
    auto refusals = std::make_shared<int>(0);
    auto look = std::make_shared<bool>(false);
    m_refusal = [logs, out, refusals, look] {
        *out = false;
        *refusals = 0;
        *look = false;
        return [logs, out, refusals, look](const std::string& path, uint64_t offset, uint64_t) {
            if (std::exchange(*look, false)) return true;
            if (!*out || !logs.IsBitmap(LogPlaces::Detail, offset)) return false;
            platform::testhooks::InjectFileFault(FileOp::Flush, 1, ERROR_CRC, path);
            // The first in a moment the card was out: the write right
            // after it (the look at another place) is refused too.
            *look = (*refusals)++ == 0;
            return true;
        };
    };
    Journal told;
    RecordingObserver observer(&told);
    CAVPStateNotify hub;
    hub.AddObserver(&observer);
    m_logged = true;
    sweep(base,
          [&](const Region& r, const std::function<void()>& arm) {
              const auto run = [&](CRecordGroupRegistry& registry, CReadWriteControl* control) {
                  SetNow(start);
                  (void)registry.StartRecord(kChannelX, kDetailType, 0);
                  (void)registry.StreamStarted(kChannelX, kind, start);
                  uint32_t second = start;
                  for (const Frame& f : added[0].frames) {
                      for (const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime); second < t;) {
                          SetNow(++second);
                          if (second == start + 2) {
                              // The second event begins in the second
                              // the first one ends.
                              (void)registry.StopRecord(kChannelX, kDetailType);
                              *out = true;
                              (void)registry.StartRecord(kChannelX, kDetailType, 0);
                          } else if (second == start + 4) {
                              (void)registry.StopRecord(kChannelX, kDetailType);
                              *out = false;
                          }
                      }
                      hand(control, f, kind);
                      control->ThreadProc();
                  }
                  SetNow(end + 1);
                  const bool written = control->WriteChannelData(kChannelX, kind);
                  (void)registry.StreamStopped(kChannelX, kind, end + 1, written);
              };
              const bool opened = throughControl(r, &hub, &told, {kChannelX}, kind, arm, run);
              SetNow(T0 + 86400);
              // The four refused words, and nothing else that failed.
              return opened && heardOnlyLogRefusals(&told, r.path, 4);
          },
          Expected{before, {}, true, added});
}

// A stop whose data is on the card ends its items while the file that holds
// the data is still being written (the group records on into it), and the
// power is lost then: the opening's repair cuts each channel's last frame
// in that file (it may be only partly written). An item that held that
// frame alone (a recording whose frames waited out a drop-out and went
// into a file of their own, here one frame a channel) lists nothing the
// card keeps, and neither opening lists it; one that keeps other frames
// stays. Rows: one frame a channel, three.
TEST_F(CrashSweep, ItemsEndedOverTheLastFramesOfAFileBeingWritten) {
    m_logged = true;
    for (const uint32_t fps : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(fps) + " frames a channel");
        const Region base = region("ended-" + std::to_string(fps) + ".img", "160M", "64K");
        const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
        prepare(base, {before});
        const uint32_t s = T0 + 100;
        const std::vector<Recording> stopped = recordingOf({kChannelX, kChannelY}, s, 1, fps, 1700, 2);
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
            GroupWriter writer(&pm, kGroup, base.path, 1, true, kDetailType);
            for (const Frame& f : interleaved(stopped)) ASSERT_TRUE(writer.Append(f));
            // The data and the file's head and indexes on the card, then
            // the ends; the file stays being written.
            ASSERT_TRUE(writer.Crash());
            for (const Recording& r : stopped) {
                EXPECT_TRUE(pm.UpdateRecordLog(kGroup, base.path, RecordLogItem{r.channel, s, s}));
                EXPECT_TRUE(pm.UpdateDetailLog(kGroup, base.path, DetailLogItem{r.channel, kDetailType, s, s}));
            }
        }
        Expected expected;
        expected.whole = before;
        if (fps == 1) expected.lost = stopped;
        verify(base, expected, base.image, false);
        ExpectSweepCheckOk(file("images.txt"), {base.image}, checkerOptions(base));
        // What stays listed plays the frames the repair kept.
        if (fps > 1) {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
            for (const Recording& r : stopped)
                EXPECT_EQ(play(pm, r.channel, s, s).size(), size_t(fps - 1)) << GuidText(r.channel);
        }
    }
}

// The power lost at any write after a card out for a moment came back.
// Recordings are handed in through the group's control, each frame at its
// time with a run of the control's thread after it (what finds no room in
// the write blocks is lost, as the input's memory limit drops it); from a
// moment on the card refuses every write and flush until it comes back,
// the thread then runs at its pace for two seconds, the recordings after
// that find the card in, and the control stops. A kill at any write leaves
// what was closed before listed and playing, every frame on the card
// listed, no item without a frame of its channel in its time, and no item
// over a recording none of whose frames reached the card; a run in which
// all of it landed and nothing failed after the card came back plays the
// recordings kept whole. Rows:
// - one channel into a file of 1 MiB that stays open: the card goes out
//   while a recording goes on, its last blocks wait and fill the write
//   blocks, and it stops inside the drop-out (its items' ends wait for its
//   data); the next recording begins and ends inside it, none of its frames
//   taken (no room); seconds after the card is back a third recording, into
//   the same file (an item left open on the card for the first stop would
//   be closed by the repair at the third recording's frames, over the gap);
// - two channels and files of 64 KiB, the card out before the control laid
//   any file out: a recording of three seconds, then one of a second, both
//   kept in the write blocks and stopped inside the drop-out, their items
//   waiting for a file. Once the card is back the first file fills with the
//   first recording's blocks and the items are placed at its close, before
//   the one-second recording's frames land in the next file: its record
//   type's item, whose stop came first, must not be on the card closed
//   over seconds none of whose frames are there yet;
// - the same two channels, the three-second recording on the card, then a
//   drop-out of about 3.5 s over the one-second recording (a file open as
//   the card goes), its stop inside the drop-out; or the card out from the
//   first recording's stop until just before the second one's, which finds
//   it back; or the drop-out over the one-second recording alone. Once the
//   card is back the thread's pass comes first, or the registry's paced
//   try of the data its stops wait for, or the logs' settle run;
// - a one-second recording on the card, then a drop-out of 3.5 s from just
//   before the next one-second recording starts (its items' adds refused,
//   their ends held for its data), that recording larger than the room
//   left in the open file: once the card is back its data fills that
//   file, whose close lands before the stops' ends do. The file must not
//   be declared closed over frames no item on the card lists (the opening
//   repairs only files left being written): they would play in no
//   section, and the record type's item, once ended, would list a section
//   that plays nothing. And the same recording stopped and started again
//   at its end, the write blocks keeping one frame of each channel of the
//   second one (the rest dropped), which goes into a file after a frame
//   run on from the file before: cut before that file's close, the repair
//   cuts the frame off, and the items the stops ended over its second
//   (until the log joins them to the first recording's) go with it.
TEST_F(CrashSweep, PowerLostAfterTheCardWasOut) {
    enum Kept { Whole, Partly, Lost };
    enum class Back { ThreadPass, HeldData, Logs };
    // A recording of the row: from this many seconds after s1, how long,
    // and how much of it the write blocks keep; its frames' size.
    struct Take {
        uint32_t from, seconds;
        Kept kept;
        uint32_t size = 1700;
    };
    struct Row {
        const char* name;
        const char* fileLen;
        std::vector<GUID> channels;
        DWORD error;
        uint32_t blocks;    // each channel's write blocks of 4 KiB
        uint32_t outFrom;   // the card goes at the first frame this many seconds after s1
        std::vector<Take> whileOut;  // the card comes back at backMs
        std::vector<Take> after;
        // When the card comes back, in ms after s1 (a stop that comes
        // later finds it back).
        uint32_t backMs = 9000;
        // Who comes first once the card is back: the thread's passes, the
        // registry's paced try of the data its stops wait for, or the
        // logs' settle run.
        Back first = Back::ThreadPass;
        // The card goes before the recording's start at outFrom (its
        // items' adds refused), not just after it.
        bool outBeforeStart = false;
    };
    // About 10 KiB a channel and second (the last two rows' recordings
    // from 6 s on about 47 KiB).
    const Row rows[] = {
        {"a stop while the card was out", "1M", {kChannelX}, ERROR_NOT_READY, 8, 2,
         {{0, 6, Partly}, {7, 1, Lost}}, {{12, 2, Whole}}},
        {"recordings no file took while the card was out", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16, 1,
         {{1, 3, Whole}, {6, 1, Whole}}, {}},
        {"a one-second recording inside a drop-out of 3.5 s", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16, 5,
         {{1, 3, Whole}, {6, 1, Whole}}, {}, 9500},
        {"the same, the held data tried before the thread's pass", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16,
         5, {{1, 3, Whole}, {6, 1, Whole}}, {}, 9500, Back::HeldData},
        {"the same, the logs settled before the thread's pass", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16, 5,
         {{1, 3, Whole}, {6, 1, Whole}}, {}, 9500, Back::Logs},
        {"a one-second recording stopped just after the card came back", "64K", {kChannelX, kChannelY},
         ERROR_IO_DEVICE, 16, 4, {{1, 3, Whole}, {6, 1, Whole}}, {}, 6950},
        {"the same, the held data tried before the thread's pass", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16,
         4, {{1, 3, Whole}, {6, 1, Whole}}, {}, 6950, Back::HeldData},
        {"the same, the logs settled before the thread's pass", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16, 4,
         {{1, 3, Whole}, {6, 1, Whole}}, {}, 6950, Back::Logs},
        {"the drop-out over the one-second recording alone", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16, 6,
         {{6, 1, Whole}}, {}, 9500},
        {"the same, the held data tried before the thread's pass", "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16,
         6, {{6, 1, Whole}}, {}, 9500, Back::HeldData},
        {"the card out before a one-second recording that fills more than a file", "64K", {kChannelX, kChannelY},
         ERROR_IO_DEVICE, 16, 6, {{4, 1, Whole}, {6, 1, Whole, 9000}}, {}, 9500, Back::ThreadPass, true},
        {"the same, stopped and started again at its end, the write blocks keeping one frame of the second",
         "64K", {kChannelX, kChannelY}, ERROR_IO_DEVICE, 16, 6,
         {{4, 1, Whole}, {6, 1, Whole, 9000}, {7, 1, Partly, 9000}}, {}, 9500, Back::ThreadPass, true},
    };
    const uint32_t s1 = T0 + 100, kind = REC_STREAM_SINGLE;
    m_logged = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Region base = region(std::string("out-") + row.fileLen + ".img", "160M", row.fileLen);
        const std::vector<Recording> before = recordingOf(row.channels, T0, 2, 5, 1200, 1);
        prepare(base, {before});
        std::vector<std::vector<Recording>> whileOut, after;
        std::vector<Recording> made, lost;
        uint8_t seed = 2;
        for (const auto& takes : {std::make_pair(&row.whileOut, &whileOut), std::make_pair(&row.after, &after)})
            for (const Take& take : *takes.first) {
                takes.second->push_back(recordingOf(row.channels, s1 + take.from, take.seconds, 5, take.size, seed++));
                const std::vector<Recording>& recs = takes.second->back();
                std::vector<Recording>& fate = take.kept == Whole ? made : lost;
                if (take.kept != Partly) fate.insert(fate.end(), recs.begin(), recs.end());
            }
        // The card's writes refused while it is out (and so not counted for
        // the kills), its flushes too (a drop-out).
        auto out = std::make_shared<bool>(false);
        m_refusal = [out] {
            *out = false;
            return [out](const std::string&, uint64_t, uint64_t) { return *out; };
        };
        m_refusalError = row.error;
        sweep(base,
              [&](const Region& r, const std::function<void()>& arm) {
                  Journal told;
                  RecordingObserver observer(&told);
                  CAVPStateNotify hub;
                  hub.AddObserver(&observer);
                  // The steps after the card came back, what failed since
                  // (the file's close too) and whether all of it landed: a
                  // kill fails one.
                  bool ok = true;
                  CPathManager* pm = nullptr;
                  const auto run = [&](CRecordGroupRegistry& registry, CReadWriteControl* control) {
                      registry.SetDataKept([control](const GUID& ch) { return control->LatestKeptData(ch); });
                      const uint64_t outFrom = uint64_t(s1 + row.outFrom) * 1000;
                      const uint64_t backAt = uint64_t(s1) * 1000 + row.backMs;
                      bool wasOut = false;
                      // The card goes at the first frame, start or stop at
                      // outFrom or later.
                      const auto goOut = [&](uint64_t ms) {
                          if (ms < outFrom || *out || wasOut || ms >= backAt) return;
                          *out = true;
                          wasOut = true;
                          platform::testhooks::BeginDropOut(row.error, r.image);
                      };
                      // The card comes back once the clock passed backAt.
                      const auto comeBack = [&](uint64_t ms) {
                          if (!*out || ms < backAt) return;
                          *out = false;
                          platform::testhooks::EndDropOut();
                          told.Take();
                          switch (row.first) {
                          case Back::ThreadPass: break;
                          case Back::HeldData: (void)registry.SettleHeldData(kGroup); break;
                          case Back::Logs: pm->SettleOwedLogs(kGroup); break;
                          }
                      };
                      const auto record = [&](const std::vector<Recording>& recs) {
                          SetNow(recs[0].start);
                          if (row.outBeforeStart) goOut(uint64_t(recs[0].start) * 1000);
                          bool steps = true;
                          std::map<GUID, uint32_t, GUIDLess> last;
                          for (const Recording& rec : recs) {
                              steps = registry.StartRecord(rec.channel, kDetailType, 0) && steps;
                              steps = registry.StreamStarted(rec.channel, kind, rec.start) && steps;
                              last[rec.channel] = CRecordGroupRegistry::kNothingWritten;
                          }
                          goOut(uint64_t(recs[0].start) * 1000);
                          for (const Frame& f : interleaved(recs)) {
                              const uint64_t ms = blockio::HeadOf(f).ullFrameTime / 10000 - 11644473600000ull;
                              SetNowMs(ms);
                              goOut(ms);
                              comeBack(ms);
                              const GUID channel = blockio::HeadOf(f).ChannelGUID;
                              CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
                              if (control->AppendFrame(channel, kind, mem, static_cast<uint32_t>(f.size())) ==
                                  APPEND_FRAME_TAKEN)
                                  last[channel] = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                              MemBlockRelease(mem);
                              control->ThreadProc();
                          }
                          SetNow(recs[0].end + 1);
                          goOut(uint64_t(recs[0].end + 1) * 1000);
                          comeBack(uint64_t(recs[0].end + 1) * 1000);
                          for (const Recording& rec : recs) {
                              steps = registry.StopRecord(rec.channel, kDetailType) && steps;
                              const bool written = control->WriteChannelData(rec.channel, kind);
                              steps = registry.StreamStopped(rec.channel, kind, rec.end + 1, written,
                                                             last[rec.channel]) &&
                                      steps;
                          }
                          return steps;
                      };
                      // The stops inside the drop-out fail: their data waits.
                      for (const std::vector<Recording>& recs : whileOut) (void)record(recs);
                      // The card is back: the thread's runs at its pace.
                      SetNowMs(std::max(backAt, StoreNowMilliseconds()));
                      comeBack(backAt);
                      for (uint64_t ms = backAt; ms < backAt + 2000; ms += 100) {
                          SetNowMs(ms);
                          control->ThreadProc();
                      }
                      for (const std::vector<Recording>& recs : after) ok = record(recs) && ok;
                      // Everything handed in is on the card, and every item
                      // that waited for it ended.
                      for (const GUID& channel : row.channels) ok = control->WriteChannelData(channel, kind) && ok;
                      ok = ok && !registry.DataWaiting();
                  };
                  const bool opened =
                      throughControl(r, &hub, &told, row.channels, kind, arm, run, row.blocks, &pm);
                  SetNow(T0 + 86400);
                  for (const std::string& line : told.Take()) ok = ok && line.find("Fail") == std::string::npos;
                  return opened && ok;
              },
              Expected{before, {}, true, made, lost});
    }
}

// An opening of the region as a recording host, as an operation: it
// reports a failure in the store's output.
Operation opening(const blockio::OutputCapture& output) {
    return [&output](const Region& r, const std::function<void()>& arm) {
        const size_t mark = output.Text().size();
        CAVPStateNotify hub;
        arm();
        CPathManager pm(nullptr, &hub);
        return pm.AddStoragePath(kGroup, r.path) == 1 && output.Text().find("fail", mark) == std::string::npos;
    };
}

// A file whose writer was cut off (after its first file was closed) is
// repaired by the next opening: its cuts, indexes, head, file-table entry
// and the closing of its log items.
TEST_F(CrashSweep, RepairOfAnInterruptedFile) {
    const Region base = region("repair.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    std::vector<Recording> cut = recordingOf({kChannelX, kChannelY}, T0 + 100, 4, 5, 2100, 2);
    prepare(base, {before});
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
        ASSERT_TRUE(record(pm, base.path, cut, false));
    }
    sweep(base, opening(m_output), Expected{before, cut, true});
}

// A recording into a full area takes the file that ended first: the logs
// of its path up to that file's end go first, then the file is started
// afresh and filled. Every other recording stays whole.
TEST_F(CrashSweep, CoveringTheOldestFile) {
    const Region base = region("cover.img", "160M", "8M");
    std::vector<std::vector<Recording>> full;
    ASSERT_NO_FATAL_FAILURE(prepareFull(base, 16, &full));
    std::vector<Recording> kept;
    for (uint32_t k = 1; k < full.size(); ++k) kept.push_back(full[k][0]);
    const std::vector<Recording> added = recordingOf({kChannelX, kChannelY}, T0 + 1000, 2, 5, 1500, 9);
    sweep(base, recording(added), Expected{kept, {}, true, added});
}

// A full card of four record files, recorded over through the group's
// control, one recording after another, each into a file of its own (the
// control's stop closes it): the first one's file is closed as still
// being written, for the next opening's repair, after a data write refused
// by its own sector (the fault then lifted; the rest of the recording goes
// into the next file). The next two recordings take the two files whose
// data is older, and the fourth takes the file left, in its turn (the
// recording before the sweep asserts it: the left file's head is written
// again, and the table lists the fourth recording in it). A kill at any
// write of that recording (the trim of the logs, the layout, the table
// entry, the data and items, the stop's close), and each write failing
// alone, leaves the recordings closed before it playing whole, every frame
// on the card listed, every item the logs list playing over its own span
// (nothing lists the data written over), the host that only reads listing
// what the recording host lists, and the checker finds no error; a run that
// heard of no failure plays the fourth recording whole.
TEST_F(CrashSweep, TakingOverAFileLeftForTheRepair) {
    const Region base = region("leftover.img", "160M", "32M");
    std::vector<std::vector<Recording>> full;
    ASSERT_NO_FATAL_FAILURE(prepareFull(base, 4, &full));
    DiskHead head;
    std::memcpy(&head, imagefile::ReadAt(base.image, 0, sizeof head).data(), sizeof head);
    const uint64_t firstHead = head.ullFirstFileOffset;
    const uint32_t kind = REC_STREAM_SINGLE;
    // Five frames a second of about 1.5 KB (two a block); the worn sector
    // takes the block after the 20th frame's.
    std::vector<Recording> recordings;
    for (uint32_t k = 0; k < 4; ++k)
        recordings.push_back(recordingOf({kChannelX}, T0 + 200 + 100 * k, k == 0 ? 12 : 3, 5, 1500,
                                         static_cast<uint8_t>(10 + k))[0]);
    constexpr size_t kFault = 20;
    Journal told;
    RecordingObserver observer(&told);
    CAVPStateNotify hub;
    hub.AddObserver(&observer);
    m_logged = true;
    const std::string fileZero = "OnWriteFail " + GuidText(base.path) + " 0";
    // *leftAt: the frame of the first recording whose run of the thread
    // left file 0; *headWrites counts the writes of file 0's head, and
    // *takenOver those in the fourth recording.
    const auto operation = [&](size_t* leftAt, const uint64_t* headWrites, uint64_t* takenOver) -> Operation {
        return [&, leftAt, headWrites, takenOver](const Region& r, const std::function<void()>& arm) {
            CPathManager pm(nullptr, &hub);
            if (pm.AddStoragePath(kGroup, r.path) != 1) return false;
            CRecordGroupRegistry registry(&pm);
            (void)registry.Bind(kGroup, kChannelX);
            bool left = false, quiet = true;
            for (size_t k = 0; k < recordings.size(); ++k) {
                const Recording& rec = recordings[k];
                CReadWriteControl* control = new CReadWriteControl(kGroup, &registry, &pm, &hub, nullptr);
                control->SetDoubleStream(false);
                registry.SetDataWriter(
                    [control, kind](const GUID& ch, bool) { return control->WriteChannelData(ch, kind); });
                control->ReserveChannelBlocks(kChannelX, 8);
                const uint64_t before = headWrites ? *headWrites : 0;
                if (k + 1 == recordings.size()) {
                    told.Take();
                    arm();
                }
                SetNow(rec.start);
                (void)registry.StreamStarted(kChannelX, kind, rec.start);
                for (size_t i = 0; i < rec.frames.size(); ++i) {
                    const uint64_t at = blockio::HeadOf(rec.frames[i]).ullFrameTime;
                    SetNowMs(at / 10000 - 11644473600000ull);
                    if (k == 0 && i == kFault) WornSectorAtNextWrite(r.image, ERROR_NOT_READY);
                    hand(control, rec.frames[i], kind);
                    control->ThreadProc();
                    if (k == 0 && !left && i >= kFault && told.Count(fileZero) > 0) {
                        platform::testhooks::ClearFileFaults();
                        left = true;
                        if (leftAt) *leftAt = i;
                    }
                }
                SetNow(rec.end + 1);
                const bool written = control->WriteChannelData(kChannelX, kind);
                (void)registry.StreamStopped(kChannelX, kind, rec.end + 1, written);
                quiet = written;
                control->Stop();
                control->Release();
                registry.SetDataWriter(nullptr);
                if (takenOver && k + 1 == recordings.size()) *takenOver = *headWrites - before;
            }
            SetNow(T0 + 86400);
            // A refused write of the logs is made good by the logs (an item
            // into another slot, a bitmap word owed and written again):
            // what counts is what the host heard of the files.
            const std::string logs = " " + std::to_string(REC_FILE_REF_LOGS);
            for (const std::string& line : told.Take())
                quiet = quiet && (line.find("Fail") == std::string::npos ||
                                  line.compare(line.size() - logs.size(), logs.size(), logs) == 0);
            return left && quiet;
        };
    };

    // The recordings once, untouched: file 0 is left in the first one and
    // taken over in the fourth.
    size_t leftAt = SIZE_MAX;
    uint64_t headWrites = 0, takenOver = 0;
    {
        Region work = base;
        work.image = file("leftover-once.img");
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        ASSERT_TRUE(work.Register(kGroup));
        platform::testhooks::SetFileTrace([&](FileOp op, const std::string&, uint64_t offset, uint32_t) {
            if (op == FileOp::Write && offset == firstHead) ++headWrites;
        });
        EXPECT_TRUE(operation(&leftAt, &headWrites, &takenOver)(work, [] {}));
        platform::testhooks::SetFileTrace(nullptr);
        platform::testhooks::ClearFileFaults();
        ASSERT_NE(leftAt, SIZE_MAX) << "file 0 was not left for the repair";
        EXPECT_GT(takenOver, 0u) << "file 0 was not taken over in its turn";
        const std::vector<std::string> zero = Dump(work, "file 0 ");
        ASSERT_EQ(zero.size(), 1u);
        EXPECT_NE(zero[0].find(" " + std::to_string(recordings[3].start) + " "), std::string::npos) << zero[0];
    }
    // The first recording's frames that went into the next file, from two
    // seconds after the fault on, and the next two recordings, play whole
    // after any run; the fourth after a run that heard of no failure.
    Recording rest = recordings[0];
    rest.start = FrameSeconds(blockio::HeadOf(recordings[0].frames[leftAt]).ullFrameTime) + 2;
    rest.frames.clear();
    for (const Frame& f : recordings[0].frames)
        if (FrameSeconds(blockio::HeadOf(f).ullFrameTime) >= rest.start) rest.frames.push_back(f);
    ASSERT_FALSE(rest.frames.empty());
    Expected expected;
    expected.whole = {rest, recordings[1], recordings[2]};
    expected.made = {recordings[3]};
    sweep(base, operation(nullptr, nullptr, nullptr), expected);
}

// Record-log and detail-log items added, closed and merged for a recording
// that is on the card without them.
TEST_F(CrashSweep, LogItemsAddedAndClosed) {
    const Region base = region("logs.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    const std::vector<Recording> unlisted = recordingOf({kChannelX}, T0 + 2, 3, 5, 1200, 3);
    prepare(base, {before});
    prepare(base, {unlisted}, false);
    const uint32_t s = unlisted[0].start, e = unlisted[0].end;
    sweep(base,
          [&](const Region& r, const std::function<void()>& arm) {
              CPathManager pm(nullptr, &m_hub);
              if (pm.AddStoragePath(kGroup, r.path) != 1) return false;
              arm();
              bool ok = pm.AddRecordLog(kGroup, r.path, RecordLogItem{kChannelX, s, 0});
              ok = ok && pm.AddDetailLog(kGroup, r.path, DetailLogItem{kChannelX, kDetailType, s, 0});
              ok = ok && pm.UpdateRecordLog(kGroup, r.path, RecordLogItem{kChannelX, s, e});
              ok = ok && pm.UpdateDetailLog(kGroup, r.path, DetailLogItem{kChannelX, kDetailType, s, e});
              // Two items of another type that touch: merged into one.
              ok = ok && pm.AddDetailLog(kGroup, r.path, DetailLogItem{kChannelX, 4, s, s + 1});
              return ok && pm.AddDetailLog(kGroup, r.path, DetailLogItem{kChannelX, 4, s + 1, e});
          },
          Expected{before, {}, true});
}

// An opening with the clock before the last recordings removes what lies
// after it: the logs are cut at the clock, a file that begins after it is
// freed and emptied, one that runs past it ends at it.
TEST_F(CrashSweep, DeletingWhatLiesAfterTheClock) {
    const Region base = region("ahead.img", "160M", "64K");
    const std::vector<Recording> before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
    prepare(base, {before, recordingOf({kChannelX, kChannelY}, T0 + 100, 4, 5, 2100, 2),
                   recordingOf({kChannelX}, T0 + 200, 2, 5, 1200, 3)});
    SetNow(T0 + 102);
    sweep(base, opening(m_output), Expected{before, {}, false});
}

// --- Damaged file tables and index heads ------------------------------------

// A region with three recordings of two channels (files 0 to 2; the other
// files free) and a tag, and copies of it damaged in named ways of the
// card-image builder (cardbuild.py damage), as flash damage comes: a run,
// an entry, a sector, zeroed or garbage.
class CardDamage : public CrashSweep {
protected:
    CardDamage() : m_observer(&m_told) {}

    void SetUp() override {
        CrashSweep::SetUp();
        m_base = region("damage.img", "160M", "64K");
        std::vector<std::vector<Recording>> recordings;
        for (uint32_t k = 0; k < 3; ++k) {
            recordings.push_back(recordingOf({kChannelX, kChannelY}, T0 + 20 * k, 2, 5, 1200, static_cast<uint8_t>(k + 1)));
            m_before.insert(m_before.end(), recordings.back().begin(), recordings.back().end());
        }
        ASSERT_NO_FATAL_FAILURE(prepare(m_base, recordings));
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, m_base.path), 1u);
            RecordTagItem tag{};
            tag.ChannelGUID = kChannelX;
            tag.dwTime = T0;
            std::snprintf(tag.szName, sizeof tag.szName, "door");
            ASSERT_TRUE(pm.AddRecordTag(tag));
            m_listed = listed(pm);
        }
        ASSERT_EQ(m_listed.size(), 13u);  // 3 x 2 record-log and detail-log items, the tag
        DiskHead head;
        std::memcpy(&head, imagefile::ReadAt(m_base.image, 0, sizeof head).data(), sizeof head);
        m_files = imagefile::ReadAt(m_base.image, head.ullFirstFileOffset, 3 * head.ullFileLen);
        m_filesAt = head.ullFirstFileOffset;
        m_told.Take();
    }

    // The logs' items and the tags, one line each.
    static std::vector<std::string> listed(CPathManager& pm) {
        std::vector<std::string> lines = listing(pm);
        std::list<RecordTagItem> tags;
        pm.SearchTag(0, 0xFFFFFFFFu, &tags);
        for (const RecordTagItem& t : tags) lines.push_back("tag " + GuidText(t.ChannelGUID) + " " + std::to_string(t.dwTime));
        return lines;
    }
    // The recordings made before that play whole.
    size_t playing(CPathManager& pm) {
        size_t whole = 0;
        for (const Recording& r : m_before) whole += play(pm, r.channel, r.start, r.end) == r.frames ? 1 : 0;
        return whole;
    }
    // A copy of the region with the named damages.
    Region damaged(const std::string& name, const std::vector<std::string>& damages) {
        Region work = m_base;
        work.image = file(name);
        EXPECT_TRUE(testsupport::CopyImage(m_base.image, work.image));
        for (const std::string& d : damages) {
            int code = -1;
            const std::string out = cardtools::Run("cardbuild.py", "damage " + testsupport::Quote(work.image) + " " +
                                                                       work.args + " --what " + d + " 2>&1", &code);
            EXPECT_EQ(code, 0) << out;
        }
        return work;
    }
    // The files of the recordings made before, byte for byte as they were.
    bool filesKept(const Region& work) const {
        return imagefile::ReadAt(work.image, m_filesAt, m_files.size()) == m_files;
    }

    // What a host that only reads and then a recording host do with the
    // damaged region: both list every item and tag; the read-only host
    // changes no byte and plays `oldPlaying` of the old recordings; the
    // recording host records (or, `keptReadOnly`, is told the group has no
    // storage and writes nothing), and afterwards the old recordings'
    // files are as they were. The checker's error codes are checked by the
    // caller. `recorded`: what the recording host recorded.
    void opened(const Region& work, size_t oldPlaying, bool keptReadOnly, const std::vector<Recording>& added) {
        Configure(true);
        ASSERT_TRUE(work.Register(kGroup));
        const uint64_t before = testsupport::ImageFingerprint(work.image);
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
            EXPECT_EQ(listed(pm), m_listed) << "read-only";
            EXPECT_EQ(playing(pm), oldPlaying) << "read-only";
        }
        EXPECT_EQ(testsupport::ImageFingerprint(work.image), before) << "the host that only reads wrote";
        CHeldRepairs::DropPath(work.path);

        Configure(false);
        // A hub of its own: it tells each state once.
        CAVPStateNotify hub;
        hub.AddObserver(&m_observer);
        m_told.Take();
        CPathManager pm(nullptr, &hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
        const bool told = m_told.Count("OnGroupNoStorage " + GuidText(kGroup) + " 1") > 0;
        EXPECT_EQ(told, keptReadOnly);
        EXPECT_EQ(record(pm, work.path, added), !keptReadOnly);
        if (keptReadOnly) {
            EXPECT_EQ(testsupport::ImageFingerprint(work.image), before) << "a path kept read-only written";
        }
        std::vector<std::string> after = listed(pm);
        if (keptReadOnly) {
            EXPECT_EQ(after, m_listed);
        } else {
            EXPECT_TRUE(std::includes(after.begin(), after.end(), m_listed.begin(), m_listed.end()));
            EXPECT_EQ(after.size(), m_listed.size() + 2 * added.size());
            for (const Recording& r : added)
                EXPECT_TRUE(play(pm, r.channel, r.start, r.end) == r.frames) << "recorded " << GuidText(r.channel);
        }
        EXPECT_EQ(playing(pm), oldPlaying);
        EXPECT_TRUE(filesKept(work)) << "an old recording's file was written";
        CHeldRepairs::DropPath(work.path);
    }

    // The checker's error codes of each image ("ok": none), one line each.
    std::vector<std::string> checkerErrors(const std::vector<std::string>& images) {
        std::vector<std::string> errors;
        for (const std::string& line : checkerLines(m_base, images)) errors.push_back(line.substr(line.find(' ') + 1));
        return errors;
    }

    Journal m_told;
    RecordingObserver m_observer;
    Region m_base;
    std::vector<Recording> m_before;
    std::vector<std::string> m_listed;
    std::vector<uint8_t> m_files;
    uint64_t m_filesAt = 0;
};

// The file table damaged in its main copy (the finding's case: entry 3, a
// free file, zeroed; the first sector zeroed or garbage; a garbage run) is
// read through the backup, and the recording host writes the sector back
// and records into a free file: entry 3 sends it to file 3, never to file
// 0. Damaged in both copies, the first sector's files (0 to 15) are never
// taken: the recording goes to file 16, and the old recordings' files stay
// as they were, though those whose entries are lost no longer play.
TEST_F(CardDamage, FileTableDamageNeverCostsARecording) {
    const struct {
        const char* damage;
        size_t oldPlaying;
        const char* errors;  // the checker's, after the recording
        uint32_t firstFileTaken;
    } cases[] = {
        {"file-info-entry-zeroed", 6, "ok", 3},
        {"file-info-run-garbage", 6, "ok", 3},
        {"file-info-sector-zeroed", 6, "ok", 3},
        {"file-info-sector-garbage", 6, "ok", 3},
        {"file-infos-entry-zeroed", 6, "file-info-sector-damaged", 16},
        {"file-infos-sector-zeroed", 0, "file-info-sector-damaged", 16},
        {"file-infos-sector-garbage", 0, "file-info-sector-damaged", 16},
    };
    std::vector<std::string> images, expectedErrors;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.damage);
        const Region work = damaged(std::string("table") + std::to_string(i) + ".img", {c.damage});
        const std::vector<Recording> added =
            recordingOf({kChannelX, kChannelY}, T0 + 200, 2, 5, 1500, static_cast<uint8_t>(10 + i));
        opened(work, c.oldPlaying, false, added);
        // The new recording's first file, as the checker reads the table:
        // main stream, closed.
        const std::string taken = cardtools::Run(
            "cardcheck.py", "region " + testsupport::Quote(work.image) + " " + work.args + " --brief --get file_table." +
                                std::to_string(c.firstFileTaken) + ".stream_type --get file_table." +
                                std::to_string(c.firstFileTaken) + ".status");
        EXPECT_EQ(testsupport::Lines(taken), (std::vector<std::string>{"1", "2"}));
        images.push_back(work.image);
        expectedErrors.push_back(c.errors);
    }
    EXPECT_EQ(checkerErrors(images), expectedErrors);
}

// An index head zeroed over its items (each of the three files), holding
// another index file's whole head over them, garbage, or two heads at
// once: both hosts list every item and the tag and play every recording,
// and the recording host, told that the group has no storage, writes
// nothing. The checker calls each damaged head an error.
TEST_F(CardDamage, IndexHeadsZeroedOrForeignOverTheirItemsKeepThePathReadOnly) {
    const struct {
        std::vector<std::string> damages;
        const char* errors;
    } cases[] = {
        {{"detail-log-head-zeroed"}, "item-head-invalid"},
        {{"record-log-head-zeroed"}, "item-head-invalid"},
        {{"tags-head-zeroed"}, "item-head-invalid"},
        {{"record-log-head-foreign"}, "item-head-invalid"},
        {{"record-log-head-garbage"}, "item-head-invalid"},
        {{"record-log-head-zeroed", "tags-head-zeroed"}, "item-head-invalid"},
    };
    std::vector<std::string> images, expectedErrors;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.damages[0] + (c.damages.size() > 1 ? " and " + c.damages[1] : std::string()));
        const Region work = damaged(std::string("index") + std::to_string(i) + ".img", c.damages);
        opened(work, m_before.size(), true, recordingOf({kChannelX}, T0 + 200, 2, 5, 1500, 30));
        images.push_back(work.image);
        expectedErrors.push_back(c.errors);
    }
    EXPECT_EQ(checkerErrors(images), expectedErrors);
}

// The recording host's rewrite of two damaged sectors of the file table's
// main copy from the backup, cut before each of its writes and at each
// write alone: every opening after it lists and plays every recording,
// read-only or not, and the checker finds no error.
TEST_F(CardDamage, TheFileTableRewriteFromTheBackupIsCrashSafe) {
    Region base = damaged("table-sweep.img", {"file-info-sector-garbage"});
    // Entry 20, in the second sector, zeroed too.
    DiskHead head;
    std::memcpy(&head, imagefile::ReadAt(base.image, 0, sizeof head).data(), sizeof head);
    const std::vector<uint8_t> zero(FILE_INFO_ENTRY_SIZE, 0);
    imagefile::WriteAt(base.image, head.Areas[AREA_FILE_INFO].ullOffset + 20 * FILE_INFO_ENTRY_SIZE, zero.data(),
                       zero.size());
    const size_t mark = m_output.Text().size();
    sweep(base, opening(m_output), Expected{m_before, {}, true, {}});
    EXPECT_NE(m_output.Text().find("main copy damaged, rewritten from the backup", mark), std::string::npos);
}

// --- The disk head's backup copy -------------------------------------------

// The bytes 49 to 64 of a disk head: the capacity's high bytes, the head
// length and the remaining length.
void damageBytes49To64(DiskHead* head) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(head);
    for (size_t i = 49; i <= 64; ++i) bytes[i] ^= 0xFF;
}

// A region holding recordings whose main disk head is damaged and whose
// backup copy is whole, opened as a host opens a record area: the adding
// step (PrepareRECPathHead, by which CORVANE_AddRECPath decides) and then
// the store's opening of the path.
class DiskHeadBackup : public CrashSweep {
protected:
    static constexpr uint32_t kHeadLen = 4096;

    void SetUp() override {
        CrashSweep::SetUp();
        m_base = region("heads.img", "160M", "64K");
        m_before = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
        ASSERT_NO_FATAL_FAILURE(prepare(m_base, {m_before}));
        m_pristine = testsupport::ImageFingerprint(m_base.image);
        Configure(true);
        {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, m_base.path), 1u);
            m_listed = listing(pm);
        }
        CHeldRepairs::DropPath(m_base.path);
        ASSERT_FALSE(m_listed.empty());
    }

    // A copy of the region with `change` made to its main disk head.
    Region damaged(const std::string& name, const std::function<void(DiskHead*)>& change) {
        Region work = m_base;
        work.image = file(name);
        EXPECT_TRUE(testsupport::CopyImage(m_base.image, work.image));
        DiskHead head;
        std::memcpy(&head, imagefile::ReadAt(work.image, 0, sizeof head).data(), sizeof head);
        change(&head);
        imagefile::WriteAt(work.image, 0, &head, sizeof head);
        return work;
    }
    // The fingerprint of the region with its backup head rewritten from
    // the main copy.
    uint64_t withBackupOf(const Region& work) {
        const std::string copy = file("backup-rewritten.img");
        EXPECT_TRUE(testsupport::CopyImage(work.image, copy));
        const std::vector<uint8_t> main = imagefile::ReadAt(copy, 0, kHeadLen);
        imagefile::WriteAt(copy, work.capacity - kHeadLen, main.data(), main.size());
        const uint64_t fingerprint = testsupport::ImageFingerprint(copy);
        std::remove(copy.c_str());
        return fingerprint;
    }

    // Each opening of verify is preceded by the adding step, which must
    // give the path's GUID: a host that only reads then lists and plays the
    // recordings (verify shows that it writes nothing); a recording host's
    // adding step leaves the image with the fingerprint `recorded` (the
    // region as it was built when the main copy is put back from the
    // backup): nothing is formatted.
    void addingGives(uint64_t recorded) {
        m_adding = [this, recorded](const Region& work, bool readOnly) {
            EXPECT_EQ(PrepareRECPathHead(work.image.c_str(), 0, work.capacity, 512), work.path);
            if (!readOnly) {
                EXPECT_EQ(testsupport::ImageFingerprint(work.image), recorded) << "formatted, or not put back";
                return;
            }
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
            EXPECT_EQ(listing(pm), m_listed) << "read-only";
            for (const Recording& r : m_before)
                EXPECT_TRUE(play(pm, r.channel, r.start, r.end) == r.frames) << "read-only: " << GuidText(r.channel);
            CHeldRepairs::DropPath(work.path);
        };
    }

    // A new recording on the path leaves the old ones listed.
    void recordsKeepingTheOld(const Region& work, const std::vector<Recording>& added) {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
        ASSERT_TRUE(record(pm, work.path, added));
        const std::vector<std::string> after = listing(pm);
        EXPECT_GT(after.size(), m_listed.size());
        EXPECT_TRUE(std::includes(after.begin(), after.end(), m_listed.begin(), m_listed.end()));
    }

    // The adding step's rewrite of one head copy from the other, on copies
    // of the region that `make` damages, cut short: before each of its
    // writes, part-way through it (one sector, half the head length) and
    // at each flush, with the card gone from there on. The path is not
    // registered; the copy at `keptAt`, which the rewrite reads from, stays
    // as it was; the next opening by either host still finds and plays
    // every recording, and the recording host's puts the region back as it
    // was built.
    void sweepHeadRewrite(const std::string& kind, const std::function<Region(const std::string&)>& make,
                          uint64_t keptAt) {
        const std::vector<uint8_t> kept = imagefile::ReadAt(m_base.image, keptAt, kHeadLen);
        Region clean = make(kind + ".img");
        ASSERT_TRUE(clean.Register(kGroup));
        Configure(false);
        const uint64_t writes0 = platform::testhooks::FileCallCount(FileOp::Write);
        const uint64_t flushes0 = platform::testhooks::FileCallCount(FileOp::Flush);
        ASSERT_EQ(PrepareRECPathHead(clean.image.c_str(), 0, clean.capacity, 512), m_base.path);
        const uint32_t writes = static_cast<uint32_t>(platform::testhooks::FileCallCount(FileOp::Write) - writes0);
        const uint32_t flushes = static_cast<uint32_t>(platform::testhooks::FileCallCount(FileOp::Flush) - flushes0);
        ASSERT_GE(writes, 1u);
        ASSERT_GE(flushes, 1u);
        EXPECT_EQ(testsupport::ImageFingerprint(clean.image), m_pristine);

        struct Cut {
            FileOp op;
            uint32_t nth, landed;
        };
        std::vector<Cut> cuts;
        for (uint32_t n = 1; n <= writes; ++n)
            for (uint32_t landed : {0u, 512u, kHeadLen / 2}) cuts.push_back({FileOp::Write, n, landed});
        for (uint32_t n = 1; n <= flushes; ++n) cuts.push_back({FileOp::Flush, n, 0});
        addingGives(m_pristine);
        std::vector<std::string> images;
        for (size_t i = 0; i < cuts.size(); ++i) {
            const std::string name = kind + "-cut" + std::to_string(i) + ".img";
            SCOPED_TRACE(name);
            Region work = make(name);
            ASSERT_TRUE(work.Register(kGroup));
            Configure(false);
            platform::testhooks::InjectFileFault(cuts[i].op, cuts[i].nth, ERROR_DEV_NOT_EXIST, name, true,
                                                 cuts[i].landed);
            const GUID added = PrepareRECPathHead(work.image.c_str(), 0, work.capacity, 512);
            platform::testhooks::ClearFileFaults();
            EXPECT_EQ(added, GUID{}) << "registered though the head copy was not put back";
            EXPECT_TRUE(imagefile::ReadAt(work.image, keptAt, kHeadLen) == kept);
            verify(work, Expected{m_before, {}, true, {}}, name, true);
            EXPECT_TRUE(imagefile::ReadAt(work.image, keptAt, kHeadLen) == kept);
            images.push_back(work.image);
        }
        checkImages(m_base, images);
    }

    Region m_base;
    std::vector<Recording> m_before;
    std::vector<std::string> m_listed;
    uint64_t m_pristine = 0;
};

// Every field of the main head damaged on its own (a few areas stand for
// all six), and the damage of bytes 49 to 64: both hosts list and play the
// recordings through the backup; the recording host puts the main copy back
// as it was and records on. A main head that differs only in its path GUID
// is a sound head of its own: used as it is, under its GUID, and the
// recording host writes it over the backup.
TEST_F(DiskHeadBackup, EachDamagedFieldOfTheMainHeadIsTakenFromTheBackup) {
    const struct {
        const char* what;
        void (*change)(DiskHead*);
    } fields[] = {
        {"head size", [](DiskHead* h) { h->dwHeadSize = 221; }},
        {"magic", [](DiskHead* h) { h->Magic.Data1 ^= 1; }},
        {"version", [](DiskHead* h) { h->dwVersion = 2; }},
        {"path GUID alone", [](DiskHead* h) { h->PathGUID.Data1 ^= 0xFFFF; }},
        {"sector size", [](DiskHead* h) { h->dwSectorSize = 4096; }},
        {"capacity", [](DiskHead* h) { h->ullCapacity += 512; }},
        {"head length", [](DiskHead* h) { h->dwHeadLen = 8192; }},
        {"remaining length", [](DiskHead* h) { h->ullRemainLen -= 512; }},
        {"area 0 offset", [](DiskHead* h) { h->Areas[AREA_FILE_INFO].ullOffset += 512; }},
        {"area 0 length", [](DiskHead* h) { h->Areas[AREA_FILE_INFO].dwLength += 512; }},
        {"area 2 backup offset", [](DiskHead* h) { h->Areas[AREA_RECORD_LOG].ullBackupOffset -= 512; }},
        {"area 3 offset", [](DiskHead* h) { h->Areas[AREA_TAG_INFO].ullOffset = 0; }},
        {"area 5 length", [](DiskHead* h) { h->Areas[AREA_RESERVE2].dwLength -= 512; }},
        {"first-file offset", [](DiskHead* h) { h->ullFirstFileOffset += 4096; }},
        {"file length", [](DiskHead* h) { h->ullFileLen *= 2; }},
        {"last-file length", [](DiskHead* h) { h->ullLastFileLen -= 512; }},
        {"file count", [](DiskHead* h) { h->dwFileNum += 1; }},
        {"leftover length", [](DiskHead* h) { h->ullLeftoverLen += 512; }},
        {"bytes 49 to 64", damageBytes49To64},
    };
    const std::vector<Recording> added = recordingOf({kChannelX}, T0 + 100, 2, 5, 1500, 4);
    std::vector<std::string> images;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        SCOPED_TRACE(fields[i].what);
        const std::string name = "field" + std::to_string(i) + ".img";
        Region work = damaged(name, fields[i].change);
        DiskHead main;
        std::memcpy(&main, imagefile::ReadAt(work.image, 0, sizeof main).data(), sizeof main);
        const bool guidOnly = main.PathGUID != m_base.path;
        work.path = main.PathGUID;
        addingGives(guidOnly ? withBackupOf(work) : m_pristine);
        const size_t mark = m_output.Text().size();
        verify(work, Expected{m_before, {}, true, {}}, name, true);
        EXPECT_EQ(m_output.Text().find("rewritten from its backup", mark) != std::string::npos, !guidOnly);
        EXPECT_EQ(m_output.Text().find("differs from the main copy; rewritten", mark) != std::string::npos, guidOnly);

        recordsKeepingTheOld(work, added);
        images.push_back(work.image);
    }
    checkImages(m_base, images);
}

// The recording host's rewrite of the main copy cut short: before its
// write, part-way through it (one sector, half the head length) and at its
// flush, with the card gone from there on. The path is not registered; the
// backup stays as it was; the next opening by either host still finds and
// plays every recording, and the recording host's puts the region back as
// it was built.
TEST_F(DiskHeadBackup, ACutRewriteOfTheMainHeadLeavesTheBackupForTheNextOpening) {
    sweepHeadRewrite("rewrite", [this](const std::string& name) { return damaged(name, damageBytes49To64); },
                     m_base.capacity - kHeadLen);
}

// The settings under which a recording host could format the region (the
// store's defaults leave a region this small no room for a file).
void configureFormatting(bool readOnly) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16</KeyframeDensity>"
                       "<FileSectionLen>1</FileSectionLen><MaxHDRemainderLen>1</MaxHDRemainderLen>"
                       "<MinHDLen>64</MinHDLen></AVPParamer><ReadOnly>" +
                       std::string(readOnly ? "1" : "0") + "</ReadOnly></CorvaneConfig>");
}

// Damage as flash cards meet it, in the main copy, the backup or both: a
// zeroed run over the path GUID and the capacity, a garbage run over the
// areas, a garbage first sector, the whole head zeroed, and one bit in each
// of bytes 24 (the path GUID) and 44 (the capacity). One sound copy: both
// hosts list and play through it, and the recording host writes it over
// the other copy (nothing else), then records with the old recordings kept.
// No sound copy: the host that only reads has no path; the recording host
// formats nothing, since the file table and the logs still stand: the
// region is registered to wait for an explicit format, does not open, and
// the group is told it has no storage. The checker walks the region through
// a sound copy and finds only the damaged head.
TEST_F(DiskHeadBackup, EachDamageShapeOfEitherHeadCopy) {
    using Change = std::function<void(uint8_t*)>;
    const auto zeroed = [](size_t from, size_t to) -> Change {
        return [from, to](uint8_t* h) { std::fill(h + from, h + to + 1, uint8_t{0}); };
    };
    const auto garbage = [](size_t from, size_t to) -> Change {
        return [from, to](uint8_t* h) {
            uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(from * 131 + to);
            for (size_t i = from; i <= to; ++i) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                h[i] = static_cast<uint8_t>(x);
            }
        };
    };
    const struct {
        const char* what;
        Change change;
    } shapes[] = {
        {"bytes 29-73 zeroed", zeroed(29, 73)},
        {"garbage in bytes 64-183", garbage(64, 183)},
        {"garbage first sector", garbage(0, 511)},
        {"whole head zeroed", zeroed(0, kHeadLen - 1)},
        {"a bit of bytes 24 and 44", [](uint8_t* h) { h[24] ^= 0x10, h[44] ^= 0x01; }},
    };
    enum Copies { Main, Backup, Both };
    RecordingObserver observer(&m_journal);
    m_hub.AddObserver(&observer);
    const std::vector<Recording> added = recordingOf({kChannelX}, T0 + 100, 2, 5, 1500, 4);
    std::vector<std::string> restored, damagedCopies;
    for (const auto& shape : shapes) {
        for (const Copies copies : {Main, Backup, Both}) {
            const std::string name =
                std::string(shape.what) + (copies == Main ? " main" : copies == Backup ? " backup" : " both");
            SCOPED_TRACE(name);
            Region work = m_base;
            work.image = file("shape" + std::to_string(restored.size() + damagedCopies.size()) + ".img");
            ASSERT_TRUE(testsupport::CopyImage(m_base.image, work.image));
            for (const uint64_t at : {uint64_t(0), work.capacity - kHeadLen}) {
                if ((at == 0 && copies == Backup) || (at != 0 && copies == Main)) continue;
                std::vector<uint8_t> head = imagefile::ReadAt(work.image, at, kHeadLen);
                shape.change(head.data());
                imagefile::WriteAt(work.image, at, head.data(), head.size());
            }
            ASSERT_TRUE(work.Register(kGroup));
            const uint64_t damaged = testsupport::ImageFingerprint(work.image);
            const GUID sound = copies == Both ? GUID{} : m_base.path;

            configureFormatting(true);
            EXPECT_EQ(CheckRECPathHead(work.image.c_str(), 0, work.capacity, 512), sound);
            EXPECT_EQ(PrepareRECPathHead(work.image.c_str(), 0, work.capacity, 512), sound);
            {
                CPathManager pm(nullptr, &m_hub);
                if (copies == Both) {
                    EXPECT_EQ(pm.AddStoragePath(kGroup, work.path), 0u);
                } else {
                    ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
                    EXPECT_EQ(listing(pm), m_listed) << "read-only";
                    for (const Recording& r : m_before)
                        EXPECT_TRUE(play(pm, r.channel, r.start, r.end) == r.frames) << "read-only";
                }
            }
            CHeldRepairs::DropPath(work.path);
            EXPECT_EQ(testsupport::ImageFingerprint(work.image), damaged) << "the host that only reads wrote";
            if (copies == Main) {
                damagedCopies.push_back(work.image + ".damaged");
                ASSERT_TRUE(testsupport::CopyImage(work.image, damagedCopies.back()));
            }

            configureFormatting(false);
            m_journal.Take();
            const size_t mark = m_output.Text().size();
            const GUID path = PrepareRECPathHead(work.image.c_str(), 0, work.capacity, 512);
            if (copies == Both) {
                EXPECT_NE(path, GUID{});
                EXPECT_NE(m_output.Text().find("until it is formatted explicitly", mark), std::string::npos);
                Region kept = work;
                kept.path = path;
                ASSERT_TRUE(kept.Register(kGroup));
                {
                    CPathManager pm(nullptr, &m_hub);
                    EXPECT_EQ(pm.AddStoragePath(kGroup, path), 0u);
                }
                const std::vector<std::string> told = m_journal.Take();
                EXPECT_NE(std::find(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(kGroup) + " 1"),
                          told.end());
                kept.Unregister();
                EXPECT_EQ(testsupport::ImageFingerprint(work.image), damaged) << "written";
                damagedCopies.push_back(work.image);
                continue;
            }
            EXPECT_EQ(path, m_base.path);
            EXPECT_EQ(testsupport::ImageFingerprint(work.image), m_pristine) << "more than the head copy written";
            Configure(false);
            recordsKeepingTheOld(work, added);
            restored.push_back(work.image);
        }
    }
    m_hub.DelObserver(&observer);
    checkImages(m_base, restored);
    // The damaged images: nothing but the head is found wrong.
    for (const std::string& line : checkerLines(m_base, damagedCopies)) {
        std::istringstream codes(line.substr(line.find(' ') + 1));
        for (std::string code; codes >> code;) EXPECT_EQ(code.rfind("disk-", 0), 0u) << line;
    }
}

// The recording host's rewrite of a backup that differs from a sound main
// copy (a format cut between the head and its backup leaves it zeroed),
// cut short: before its write, part-way through it and at its flush, with
// the card gone from there on. The path is not registered; the main copy
// stays as it was; the next openings list and play every recording, and
// the recording host's writes the backup whole.
TEST_F(DiskHeadBackup, ACutRewriteOfTheBackupLeavesTheMainCopyForTheNextOpening) {
    const auto zeroBackup = [this](const std::string& name) {
        Region work = m_base;
        work.image = file(name);
        EXPECT_TRUE(testsupport::CopyImage(m_base.image, work.image));
        const std::vector<uint8_t> zeros(kHeadLen, 0);
        imagefile::WriteAt(work.image, work.capacity - kHeadLen, zeros.data(), zeros.size());
        return work;
    };
    sweepHeadRewrite("backup-rewrite", zeroBackup, 0);
}

}  // namespace

// A run's first record file, taken with blocks waiting for it: four
// channels whose recording starts with a pre-record buffer of about four
// blocks each, which the block maker hands on at once (before the control
// takes a file), then go on a frame at a time until the store stops. The
// host is killed at each write in turn (the card takes none from there
// on). Every channel loses only its newest frames, none before one that
// plays. Once the file's log items are being written that is at most a
// block not yet on the card and the frames running into it from either
// side (the repair cuts the one it finds cut). Before that, at the reuse
// trim, the file's layout and table entry and the writes that carry what
// waited, a channel loses what had not reached the card: nothing may go
// into the file before its table entry says it is being written. Rows: a
// free file, and the oldest file of a full area taken again.
TEST_F(CrashSweep, KilledWhileARunTakesItsFirstFile) {
    struct Case {
        const char* name;
        const char* fileLen;
        bool full;
    };
    const Case cases[] = {{"free", "1M", false}, {"cover", "8M", true}};
    const std::vector<GUID> channels = {kChannelX, kChannelY, Guid(0x0000000Cu), Guid(0x0000000Du)};
    const uint32_t start = T0 + 1000, preRecord = 3, kind = REC_STREAM_SINGLE;
    // The channels' frames as they are handed in: the pre-record buffers,
    // then the live ones.
    std::vector<Frame> buffered, live;
    for (size_t c = 0; c < channels.size(); ++c) {
        const auto seed = static_cast<uint8_t>(20 + 40 * c);
        const Recording before = recordingOf({channels[c]}, start - preRecord, preRecord, 4, 1000, seed)[0];
        const Recording after = recordingOf({channels[c]}, start, 2, 4, 1000, static_cast<uint8_t>(seed + 7))[0];
        buffered.insert(buffered.end(), before.frames.begin(), before.frames.end());
        live.insert(live.end(), after.frames.begin(), after.frames.end());
    }
    const auto byTime = [](const Frame& a, const Frame& b) {
        return blockio::HeadOf(a).ullFrameTime < blockio::HeadOf(b).ullFrameTime;
    };
    std::stable_sort(buffered.begin(), buffered.end(), byTime);
    std::stable_sort(live.begin(), live.end(), byTime);
    // The newest frames a channel may lose once its file is listed: a
    // block not yet on the card (the one being written or filled) and the
    // frames running into it from either side.
    size_t largest = 0;
    for (const Frame& f : live) largest = std::max(largest, f.size());
    const size_t newest = kSweepBlock - AV_BLOCK_TAIL_LEN + 2 * largest;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Region base = region(std::string("first-") + c.name + ".img", "160M", c.fileLen);
        std::vector<Recording> whole;
        if (c.full) {
            std::vector<std::vector<Recording>> recorded;
            for (uint32_t k = 0; k < 16; ++k)
                recorded.push_back(recordingOf({kChannelX}, T0 + 20 * k, 2, 5, 1000, static_cast<uint8_t>(k)));
            prepare(base, recorded);
            for (uint32_t k = 1; k < recorded.size(); ++k) whole.push_back(recorded[k][0]);
        } else {
            whole = recordingOf({kChannelX, kChannelY}, T0, 2, 5, 1200, 1);
            prepare(base, {whole});
        }
        const LogPlaces logs = LogPlacesOf(base.image, base.args);

        // Each channel's frames the control took, in order, and those it
        // had taken when the host was killed.
        std::map<GUID, std::vector<const Frame*>, GUIDLess> taken, takenAtKill;
        const auto run = [&](const Region& r, const std::function<void()>& arm) {
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
            CRecordGroupRegistry registry(&pm);
            CReadWriteControl* control = new CReadWriteControl(kGroup, &registry, &pm, &m_hub, nullptr);
            control->SetDoubleStream(false);
            for (const GUID& channel : channels) {
                control->ReserveChannelBlocks(channel, 8);
                (void)registry.Bind(kGroup, channel);
            }
            taken.clear();
            arm();
            SetNow(start - preRecord);
            for (const GUID& channel : channels) (void)registry.StreamStarted(channel, kind, start - preRecord);
            SetNow(start);
            for (const GUID& channel : channels) (void)registry.StartRecord(channel, kDetailType, preRecord);
            const auto hand = [&](const Frame& f) {
                const GUID channel = blockio::HeadOf(f).ChannelGUID;
                CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
                if (control->AppendFrame(channel, kind, mem, static_cast<uint32_t>(f.size())) == APPEND_FRAME_TAKEN)
                    taken[channel].push_back(&f);
                MemBlockRelease(mem);
            };
            for (const Frame& f : buffered) hand(f);
            for (const Frame& f : live) {
                SetNow(FrameSeconds(blockio::HeadOf(f).ullFrameTime));
                hand(f);
                control->ThreadProc();
            }
            control->Stop();
            control->Release();
            SetNow(T0 + 86400);
        };

        // A clean run: its writes, and where each went.
        std::vector<std::pair<uint64_t, uint32_t>> writes;
        Region work = base;
        work.image = file(std::string("first-") + c.name + "-clean.img");
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        ASSERT_TRUE(work.Register(kGroup));
        run(work, [&] {
            platform::testhooks::SetFileTrace([&](FileOp op, const std::string&, uint64_t offset, uint32_t size) {
                if (op == FileOp::Write) writes.emplace_back(offset, size);
            });
        });
        platform::testhooks::SetFileTrace(nullptr);
        const auto isLog = [&](uint64_t offset) {
            return logs.IsItem(offset) || logs.IsBitmap(LogPlaces::Detail, offset) ||
                   logs.IsBitmap(LogPlaces::Record, offset);
        };
        // The take: the reuse trim (log writes), the file's layout and
        // table entry (the first writes elsewhere), then its log items.
        size_t layout = 0;
        while (layout < writes.size() && isLog(writes[layout].first)) ++layout;
        size_t items = layout;
        while (items < writes.size() && !isLog(writes[items].first)) ++items;
        ASSERT_LT(items, writes.size());
        EXPECT_EQ(layout > 0, c.full) << "the take trims the logs before the layout only when it reuses a file";
        std::vector<std::string> images{work.image};
        verify(work, Expected{whole, {}, true, {}}, "clean", true);

        size_t mostListed = 0, mostBefore = 0;
        for (uint32_t n = 1; n <= writes.size(); ++n) {
            const std::string name = std::string("first-") + c.name + "-" + std::to_string(n) + ".img";
            SCOPED_TRACE(name);
            work.image = file(name);
            ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
            ASSERT_TRUE(work.Register(kGroup));
            Configure(false);
            takenAtKill.clear();
            uint32_t count = 0;
            bool killed = false;
            run(work, [&] {
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string&, uint64_t, uint64_t) {
                        if (++count == n) {
                            takenAtKill = taken;
                            killed = true;
                        }
                        return count >= n;
                    },
                    ERROR_DEV_NOT_EXIST);
            });
            platform::testhooks::ClearFileFaults();
            ASSERT_TRUE(killed);
            verify(work, Expected{whole, {}, true, {}}, name, false);
            images.push_back(work.image);

            // What each channel handed in before the kill and does not play.
            CPathManager pm(nullptr, &m_hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
            for (const GUID& channel : channels) {
                const std::vector<Frame> got = play(pm, channel, start - preRecord - 1, start + 10);
                const std::set<Frame> played(got.begin(), got.end());
                size_t lost = 0, lostBytes = 0, playedAfterLost = 0;
                for (const Frame* f : takenAtKill[channel]) {
                    if (played.count(*f)) {
                        playedAfterLost += lost > 0 ? 1 : 0;
                        continue;
                    }
                    ++lost;
                    lostBytes += f->size();
                }
                EXPECT_EQ(playedAfterLost, 0u) << GuidText(channel) << ": a lost frame before one that plays";
                const bool listed = n > items;
                (listed ? mostListed : mostBefore) = std::max(listed ? mostListed : mostBefore, lostBytes);
                if (listed) {
                    EXPECT_LE(lostBytes, newest) << GuidText(channel) << " lost " << lost << " of "
                                                 << takenAtKill[channel].size() << " frames handed in, killed at write " << n
                                                 << " (the take's log items from write " << items + 1 << ")";
                }
            }
        }
        std::printf("%s: the take's layout from write %zu, its log items from write %zu of %zu; most lost by a "
                    "channel: %zu bytes killed before, %zu from then on\n",
                    c.name, layout + 1, items + 1, writes.size(), mostBefore, mostListed);
        checkImages(base, images);
    }
}
