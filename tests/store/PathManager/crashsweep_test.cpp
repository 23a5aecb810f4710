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
// record-log and detail-log items), a slow stream stopped with its only
// block still in memory, the repair of a file whose writer was
// cut off, covering the oldest file of a full area, adding and closing
// record-log and detail-log items, and an opening that removes what lies
// after the clock.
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
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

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

// The channel's frames in [start, end] as the playback task gets them.
std::vector<Frame> play(CPathManager& pm, const GUID& channel, uint32_t start, uint32_t end) {
    std::list<PlaybackSegment> segments;
    if (!pm.GetPlaybackFileList(channel, 1, start, end + 1, &segments)) return {};
    return ReadSegments(segments, channel, true);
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
        std::vector<uint32_t> runs;
        std::vector<uint64_t> offsets;
        platform::testhooks::SetFileTrace(
            [&runs, &offsets](FileOp op, const std::string&, uint64_t offset, uint32_t size) {
                if (op != FileOp::Write) return;
                runs.push_back(size > kSweepBlock ? size / kSweepBlock : 0);
                offsets.push_back(offset);
            });
        const bool clean = operation(work, [&] {
            first = platform::testhooks::FileCallCount(FileOp::Write);
            runs.clear();
            offsets.clear();
        });
        platform::testhooks::SetFileTrace(nullptr);
        ASSERT_TRUE(clean);
        const uint32_t writes = static_cast<uint32_t>(platform::testhooks::FileCallCount(FileOp::Write) - first);
        crashLeftover(work);
        ASSERT_GT(writes, 1u);
        ASSERT_EQ(runs.size(), writes);
        const LogPlaces logs = LogPlacesOf(work.image, base.args);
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
                platform::testhooks::InjectFileFault(FileOp::Write, n, error, name, sticky, landed);
            });
            platform::testhooks::ClearFileFaults();
            crashLeftover(work);
            // Past the last write the operation runs untouched; a gathered
            // run that fails alone is written again block by block, a log
            // item into another slot.
            const bool madeGood = n <= writes && (runs[n - 1] >= 2 || logs.IsItem(offsets[n - 1])) && !sticky;
            EXPECT_EQ(done, n > writes || madeGood)
                << "a failed write reported as success, a clean run as a failure, or a failed run not made good";
            verify(work, expected, name, done);
            images.push_back(work.image);
        };
        for (const bool sticky : {true, false})
            for (uint32_t n = 1; n <= writes + 1; ++n) faulted(sticky ? "from-" : "only-", n, sticky, 0);
        for (uint32_t n = 1; n <= writes; ++n) {
            if (runs[n - 1] < 2) continue;
            // Half the run's blocks on the card, then the card gone; all
            // but the last and half of that, and the card still there.
            faulted("cut-from-", n, true, runs[n - 1] / 2 * kSweepBlock);
            faulted("cut-only-", n, false, (runs[n - 1] - 1) * kSweepBlock + kSweepBlock / 2);
        }
        checkImages(base, images);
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
            // The file may hold more of the channel than this recording.
            std::vector<Frame> got;
            for (const Frame& f : play(pm, r.channel, r.start, r.end)) {
                const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                if (t >= r.start && t <= r.end) got.push_back(f);
            }
            EXPECT_TRUE(got == r.frames) << name << ": recorded " << GuidText(r.channel) << " from " << r.start
                                         << ": " << got.size() << " of " << r.frames.size() << " frames";
        }
        for (const Recording& r : expected.repaired) {
            const std::vector<Frame> got = play(pm, r.channel, r.start, r.end);
            const bool sameOrOneLess =
                got == r.frames ||
                (!r.frames.empty() && got == std::vector<Frame>(r.frames.begin(), r.frames.end() - 1));
            EXPECT_TRUE(sameOrOneLess) << "repaired " << GuidText(r.channel) << ": " << got.size() << " of "
                                       << r.frames.size() << " frames";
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
            bool found = false;
            for (const Frame& f : play(pm, item.first, start, end)) {
                const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                if (t >= start && t <= end) found = true;
            }
            EXPECT_TRUE(found) << name << ": " << GuidText(item.first) << " listed over [" << start << ", "
                               << item.second.second << "] without a frame there";
        }
    }

    // The card-image checker over every image, in one run.
    void checkImages(const Region& base, const std::vector<std::string>& images) {
        const std::string list = file("images.txt");
        std::ofstream(list) << [&] {
            std::string text;
            for (const std::string& i : images) text += i + "\n";
            return text;
        }();
        int code = -1;
        const std::string out = testsupport::RunCommand(
            testsupport::PythonCommand({std::string(VELARO_SOURCE_DIR) + "/tests/store/PathManager/sweepcheck.py",
                                        list}) +
                " " + base.args,
            &code);
        ASSERT_EQ(code, 0) << out;
        const std::vector<std::string> lines = testsupport::Lines(out);
        EXPECT_EQ(lines.size(), images.size());
        for (const std::string& line : lines) EXPECT_EQ(line.substr(line.rfind(' ') + 1), "ok") << line;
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
    std::function<void()> m_leftover;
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
              registry->SetDataWriter([control, kind](const GUID& ch) { return control->WriteChannelData(ch, kind); });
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
    for (uint32_t k = 0; k < 16; ++k)
        full.push_back(recordingOf({kChannelX}, T0 + 20 * k, 2, 5, 1000, static_cast<uint8_t>(k)));
    prepare(base, full);
    {
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, base.path), 1u);
        RECFileInfo f{};
        ASSERT_EQ(pm.PickRECFile(kGroup, 1, &f), FILE_RES_COVER) << "the area is not full";
    }
    std::vector<Recording> kept;
    for (uint32_t k = 1; k < full.size(); ++k) kept.push_back(full[k][0]);
    const std::vector<Recording> added = recordingOf({kChannelX, kChannelY}, T0 + 1000, 2, 5, 1500, 9);
    sweep(base, recording(added), Expected{kept, {}, true, added});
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
        m_backup = imagefile::ReadAt(m_base.image, m_base.capacity - kHeadLen, kHeadLen);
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
    std::vector<uint8_t> backupOf(const Region& work) const {
        return imagefile::ReadAt(work.image, work.capacity - kHeadLen, kHeadLen);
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

    Region m_base;
    std::vector<Recording> m_before;
    std::vector<std::string> m_listed;
    uint64_t m_pristine = 0;
    std::vector<uint8_t> m_backup;
};

// Every field of the main head damaged on its own (a few areas stand for
// all six), and the damage of bytes 49 to 64: both hosts list and play the
// recordings through the backup; the recording host puts the main copy back
// as it was and records on. A main head that differs only in its path GUID
// is a sound head of its own: used as it is, under its GUID, nothing
// written.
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
        addingGives(guidOnly ? testsupport::ImageFingerprint(work.image) : m_pristine);
        const size_t mark = m_output.Text().size();
        verify(work, Expected{m_before, {}, true, {}}, name, true);
        EXPECT_EQ(m_output.Text().find("rewritten from its backup", mark) != std::string::npos, !guidOnly);

        // A new recording on the path leaves the old ones listed.
        CPathManager pm(nullptr, &m_hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
        ASSERT_TRUE(record(pm, work.path, added));
        const std::vector<std::string> after = listing(pm);
        EXPECT_GT(after.size(), m_listed.size());
        EXPECT_TRUE(std::includes(after.begin(), after.end(), m_listed.begin(), m_listed.end()));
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
    Region clean = damaged("rewrite.img", damageBytes49To64);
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
        const std::string name = "rewrite-cut" + std::to_string(i) + ".img";
        SCOPED_TRACE(name);
        Region work = damaged(name, damageBytes49To64);
        ASSERT_TRUE(work.Register(kGroup));
        Configure(false);
        platform::testhooks::InjectFileFault(cuts[i].op, cuts[i].nth, ERROR_DEV_NOT_EXIST, name, true, cuts[i].landed);
        const GUID added = PrepareRECPathHead(work.image.c_str(), 0, work.capacity, 512);
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(added, GUID{}) << "registered though the main copy was not put back";
        EXPECT_TRUE(backupOf(work) == m_backup);
        verify(work, Expected{m_before, {}, true, {}}, name, true);
        EXPECT_TRUE(backupOf(work) == m_backup);
        images.push_back(work.image);
    }
    checkImages(m_base, images);
}

}  // namespace
