// Recording with one write of a record file failing while the process goes
// on, as a bad sector or a card pulled out for a moment does: two channels
// recorded through a record group's read/write control and the registry
// (the live-stream input's stop: the channel's data written and flushed,
// then its log item closed; then the control stopped, which closes the
// file), with the Nth write of one kind refused with a medium error. The
// kinds: a data block (marked bad, its data in the next block), the file
// head, block index and key-frame index written at the stop, and the file's
// table entry at the close.
//
// After each run: a host that only reads lists only what plays, and every
// item it lists has frames of its channel in its time; the host was told
// of the failure through the state hub; then a recording host opens the
// card, the recording is listed and plays as a clean run left it (or with
// the last frame of each channel less, which a repair cannot tell from a
// cut one), and the card-image checker finds no error. A file that filled
// up while recording, whose close's head does not reach the card, loses no
// frame: the one that runs on from it into the next file plays whole, read
// through the read task, from a host that only reads and after a recording
// host's repair. Channels unbound while their file's head cannot be written
// leave their items open over a file that closes later: a host that only
// reads lists them closed.
#include "platform/win/testhooks.h"
#include "store/Common/CardWrites.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/StoreClock.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/cardtools.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

using namespace pathtest;
using platform::testhooks::FileOp;

namespace {

const GUID kGroup = Guid(0x6100u);
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kKind = REC_STREAM_SINGLE;
constexpr uint32_t kSeconds = 4;
// A recording closed before the one the writes fail in, whose items end
// where the new ones begin (the log merges them).
constexpr uint32_t kEarlier = T0 + 86400;
constexpr uint32_t kStart = kEarlier + kSeconds;

// What one write of the run went to.
enum class WriteKind { Data, Head, BlockIndex, KeyframeIndex, FileTable, Other };

struct Write {
    WriteKind kind;
    bool atStop;  // made once the streams were told to stop
};

std::vector<Frame> play(CPathManager& pm, const GUID& channel, uint32_t start, uint32_t end) {
    std::list<PlaybackSegment> segments;
    if (!pm.GetPlaybackFileList(channel, 1, start, end + 1, &segments)) return {};
    return ReadSegments(segments, channel, true);
}

class WriteFail : public PathTest {
protected:
    std::vector<Frame> framesOfRecording(uint32_t start) const {
        return recording::TwoChannelFrames(start, m_seconds, m_payload);
    }

    // Records the frames from `start` into the region; `arm` runs before the
    // first write, `stopping` when the streams are told to stop. The host's
    // notifications go to m_told.
    void record(const Region& r, uint32_t start, const std::function<void()>& arm,
                const std::function<void(CRecordGroupRegistry&)>& stopping) {
        Configure(false);
        RecordingObserver observer(&m_told);
        CRecordGroupRegistry* registry = nullptr;
        CPathManager pm(nullptr, nullptr);
        std::unique_ptr<CRecordGroupRegistry> owned(registry = new CRecordGroupRegistry(&pm));
        CAVPStateNotify hub(registry);
        hub.AddObserver(&observer);
        ASSERT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
        CReadWriteControl* control = new CReadWriteControl(kGroup, registry, &pm, &hub, nullptr);
        control->SetDoubleStream(false);
        registry->SetDataWriter([control](const GUID& ch, bool) { return control->WriteChannelData(ch, kKind); });
        for (const GUID& channel : {kChannelX, kChannelY}) {
            control->ReserveChannelBlocks(channel, 8);
            (void)registry->Bind(kGroup, channel);
        }
        m_told.Take();
        arm();
        SetNow(start);
        for (const GUID& channel : {kChannelX, kChannelY}) (void)registry->StreamStarted(channel, kKind, start);
        EXPECT_EQ(recording::AppendEach(control, kKind, framesOfRecording(start)), 0u);
        SetNow(start + m_seconds);
        stopping(*registry);
        // As the live-stream input stops a stream.
        for (const GUID& channel : {kChannelX, kChannelY}) {
            const bool written = control->WriteChannelData(channel, kKind);
            (void)registry->StreamStopped(channel, kKind, start + m_seconds, written);
        }
        control->Stop();
        control->Release();
        hub.DelObserver(&observer);
    }

    // What the write at `offset` went to, by the region's layout.
    WriteKind kindOf(const Region& r, uint64_t offset) {
        const DiskHead& head = diskHead(r);
        const DiskArea& table = head.Areas[AREA_FILE_INFO];
        if ((offset >= table.ullOffset && offset < table.ullOffset + table.dwLength) ||
            (offset >= table.ullBackupOffset && offset < table.ullBackupOffset + table.dwLength))
            return WriteKind::FileTable;
        if (offset < head.ullFirstFileOffset) return WriteKind::Other;
        const uint64_t block = (offset - head.ullFirstFileOffset) % head.ullFileLen / kBlock;
        if (block == 0) return WriteKind::Head;
        if (block < m_layout.byKeyframeIndexStart) return WriteKind::BlockIndex;
        if (block < m_layout.byFirstDataBlock) return WriteKind::KeyframeIndex;
        return WriteKind::Data;
    }
    const DiskHead& diskHead(const Region& r) {
        if (m_diskHead.dwHeadSize == 0)
            std::memcpy(&m_diskHead, imagefile::ReadAt(r.image, 0, sizeof m_diskHead).data(), sizeof m_diskHead);
        return m_diskHead;
    }

    // What a host that only reads lists, each item with its frames; the
    // image must not change.
    struct Listed {
        RecordLogItem item;
        size_t frames;
    };
    std::vector<Listed> readOnlyListing(const Region& r) {
        CHeldRepairs::DropPath(r.path);
        Configure(true);
        EXPECT_TRUE(r.Register(kGroup));
        const uint64_t before = testsupport::ImageFingerprint(r.image);
        std::vector<Listed> listed;
        {
            CPathManager pm(nullptr, nullptr);
            EXPECT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
            std::list<RecordLogItem> items;
            pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &items);
            for (const RecordLogItem& i : items) {
                size_t n = 0;
                if (i.dwEndTime != 0)
                    for (const Frame& f : play(pm, i.ChannelGUID, i.dwStartTime, i.dwEndTime)) {
                        const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                        n += t >= i.dwStartTime && t <= i.dwEndTime;
                    }
                listed.push_back(Listed{i, n});
            }
        }
        EXPECT_EQ(testsupport::ImageFingerprint(r.image), before) << "the host that only reads wrote";
        CHeldRepairs::DropPath(r.path);
        return listed;
    }

    // Each channel's frames as a recording host plays them after opening.
    std::map<GUID, std::vector<Frame>, GUIDLess> reopened(const Region& r, std::vector<RecordLogItem>* items) {
        Configure(false);
        EXPECT_TRUE(r.Register(kGroup));
        CPathManager pm(nullptr, nullptr);
        EXPECT_EQ(pm.AddStoragePath(kGroup, r.path), 1u);
        std::list<RecordLogItem> listed;
        pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &listed);
        items->assign(listed.begin(), listed.end());
        std::map<GUID, std::vector<Frame>, GUIDLess> frames;
        for (const GUID& channel : {kChannelX, kChannelY})
            frames[channel] = play(pm, channel, kEarlier - 1, kStart + m_seconds + 1);
        return frames;
    }

    std::string checkerProblems(const Region& r) {
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        return blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems"));
    }

    // The recording: its length, and its frames' smallest payload (around
    // 3 KiB: a frame and a part per block).
    uint32_t m_seconds = kSeconds;
    uint32_t m_payload = 2600;
    Journal m_told;
    DiskHead m_diskHead{};
    BlockFileHead m_layout{};
};

TEST_F(WriteFail, EachKindOfRecordFileWriteFailingOnce) {
    const Region base = Make("base.img", Plan("", 3), kGroup);
    record(base, kEarlier, [] {}, [](CRecordGroupRegistry&) {});
    ASSERT_EQ(m_told.Take(), std::vector<std::string>{});

    // A clean run: every write and what it went to, and what plays.
    Region clean = base;
    clean.image = m_dir.file("clean.img");
    ASSERT_TRUE(testsupport::CopyImage(base.image, clean.image));
    ASSERT_TRUE(clean.Register(kGroup));
    std::vector<std::pair<uint64_t, bool>> trace;
    bool stopped = false;
    record(
        clean, kStart,
        [&] {
            platform::testhooks::SetFileTrace([&](FileOp op, const std::string&, uint64_t offset, uint32_t) {
                if (op == FileOp::Write) trace.push_back({offset, stopped});
            });
        },
        [&](CRecordGroupRegistry&) { stopped = true; });
    platform::testhooks::SetFileTrace(nullptr);
    EXPECT_EQ(m_told.Take(), std::vector<std::string>{});
    // The record files' layout, from the first one used.
    {
        const DiskHead& head = diskHead(clean);
        std::vector<uint8_t> bytes = imagefile::ReadAt(clean.image, head.ullFirstFileOffset, sizeof m_layout);
        std::memcpy(&m_layout, bytes.data(), sizeof m_layout);
        ASSERT_TRUE(IsValidBlockFileHead(&m_layout, kBlock));
    }
    std::vector<Write> writes;
    for (const auto& w : trace) writes.push_back(Write{kindOf(clean, w.first), w.second});
    std::vector<RecordLogItem> cleanItems;
    const auto cleanFrames = reopened(clean, &cleanItems);
    for (const auto& c : cleanFrames) ASSERT_EQ(c.second.size(), 2 * kSeconds * 5u) << GuidText(c.first);
    for (const RecordLogItem& i : cleanItems) EXPECT_NE(i.dwEndTime, 0u) << GuidText(i.ChannelGUID);

    struct Row {
        const char* what;
        WriteKind kind;
        bool atStop;
        bool last;          // the last such write, else the first
        DWORD error;
        const char* told;   // the notification the host gets (nullptr: none)
        bool sticky = false;  // every write from it on fails too (the card went)
        bool worn = false;    // every write over its place fails (a worn sector)
        // It and the writes after it fail until the judgement is made (a
        // file-table sector refusing the entry again each time the card
        // took the flush after it: a bad sector).
        bool again = false;
    };
    const Row rows[] = {
        // A refusal alone may be a card out for a moment: the block is
        // written again in its place, and that failed nothing.
        {"a data block refused once", WriteKind::Data, false, false, ERROR_IO_DEVICE, nullptr},
        {"a data block over a worn sector", WriteKind::Data, false, false, ERROR_IO_DEVICE, "OnBadTrack", false, true},
        {"the file head at the stop's flush", WriteKind::Head, true, false, ERROR_IO_DEVICE, "OnWriteFail"},
        {"the file head at the close", WriteKind::Head, true, true, ERROR_IO_DEVICE, "OnWriteFail"},
        {"the block index at the stop", WriteKind::BlockIndex, true, false, ERROR_IO_DEVICE, "OnWriteFail"},
        {"the key-frame index at the stop", WriteKind::KeyframeIndex, true, false, ERROR_IO_DEVICE, "OnWriteFail"},
        {"the file-table entry at the close", WriteKind::FileTable, true, true, ERROR_IO_DEVICE, "OnWriteFail", false,
         false, true},
        {"the card gone from the stop's flush", WriteKind::BlockIndex, true, false, ERROR_DEV_NOT_EXIST, "OnWriteFail",
         true},
    };
    for (size_t row = 0; row < sizeof rows / sizeof rows[0]; ++row) {
        const Row& w = rows[row];
        SCOPED_TRACE(w.what);
        uint32_t nth = 0;
        for (uint32_t i = 0; i < writes.size(); ++i)
            if (writes[i].kind == w.kind && writes[i].atStop == w.atStop && (nth == 0 || w.last)) nth = i + 1;
        ASSERT_NE(nth, 0u);
        Region work = base;
        work.image = m_dir.file("row" + std::to_string(row) + ".img");
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        ASSERT_TRUE(work.Register(kGroup));
        const auto arm = [&] {
            if (w.worn) {
                platform::testhooks::InjectWriteFaultAt(trace[nth - 1].first, w.error, work.image);
                return;
            }
            if (!w.again) {
                platform::testhooks::InjectFileFault(FileOp::Write, nth, w.error, work.image, w.sticky);
                return;
            }
            auto seen = std::make_shared<uint32_t>(0);
            const std::string image = work.image;
            platform::testhooks::InjectWriteFaultWhere(
                [seen, nth, image](const std::string& path, uint64_t, uint64_t) {
                    if (path.find(image) == std::string::npos) return false;
                    ++*seen;
                    return *seen >= nth && *seen <= nth + CRefusedWrite::kOwnRefusals;
                },
                w.error);
        };
        record(work, kStart, arm, [](CRecordGroupRegistry&) {});
        platform::testhooks::ClearFileFaults();

        // The host heard of it, with the file.
        const std::vector<std::string> told = m_told.Take();
        if (w.told) {
            const std::string heard = std::string(w.told) + " " + GuidText(work.path) + " ";
            EXPECT_TRUE(
                std::any_of(told.begin(), told.end(), [&](const std::string& l) { return l.rfind(heard, 0) == 0; }))
                << testing::PrintToString(told);
        } else {
            EXPECT_EQ(told, std::vector<std::string>{});
        }

        // A host that only reads lists only what plays.
        const std::vector<Listed> listed = readOnlyListing(work);
        EXPECT_FALSE(listed.empty());
        for (const Listed& l : listed)
            EXPECT_GT(l.frames, 0u) << GuidText(l.item.ChannelGUID) << " listed over [" << l.item.dwStartTime << ", "
                                    << l.item.dwEndTime << "] without a frame there";

        // A recording host lists the recording, and it plays.
        std::vector<RecordLogItem> items;
        const auto frames = reopened(work, &items);
        for (const auto& c : frames) {
            const std::vector<Frame>& want = cleanFrames.at(c.first);
            EXPECT_TRUE(c.second == want || c.second == std::vector<Frame>(want.begin(), want.end() - 1))
                << GuidText(c.first) << ": " << c.second.size() << " of " << want.size() << " frames";
        }
        for (const RecordLogItem& i : items) EXPECT_NE(i.dwEndTime, 0u) << GuidText(i.ChannelGUID);
        EXPECT_EQ(checkerProblems(work), "[]");
    }
}

// A file filled while recording, whose close's head write the card refuses
// (and, in some rows, the flush after it as well): the frame of each
// channel that runs on from the full file into the next one is on the
// card whole, and stays listed and plays. The host hears of the file once.
// The close is owed: refused once, it is written again a second later and
// the file is closed on the card; refused at every try, it is given up and
// the file left being written for the repair. A host that only reads, and
// then a recording host (after its repair), list the whole recording, and
// each listed item plays through the read task frame for frame as it was
// recorded; the checker finds no error.
TEST_F(WriteFail, AFullFilesCloseHeadFailingWithFramesRunningOn) {
    struct Row {
        const char* what;
        uint32_t payload;  // the frames' smallest payload
        uint32_t seconds;  // enough to fill a file and go on into the next
        bool flushFails;   // the flush after the refused head fails too
        bool forGood;      // every later write of the head is refused too
    };
    const Row rows[] = {
        {"frames of a part of a block", 2600, 40, false, false},
        {"frames of a part of a block, the next flush failing", 2600, 40, true, false},
        {"frames of a part of a block, the head refused for good", 2600, 40, false, true},
        {"frames of several blocks", 9000, 14, false, false},
        {"frames of several blocks, the head refused for good", 9000, 14, false, true},
    };
    // What a clean run of the row's recording did: the region before it, the
    // file that filled up, which write was its close's head and how many
    // flushes came before that; the frames recorded.
    Region base;
    uint64_t full = 0;
    uint64_t fullHead = 0;
    uint32_t nth = 0, flushesBefore = 0;
    std::map<GUID, std::vector<Frame>, GUIDLess> recorded;
    for (size_t row = 0; row < sizeof rows / sizeof rows[0]; ++row) {
        const Row& w = rows[row];
        SCOPED_TRACE(w.what);
        // Rows of one recording share its clean run.
        if (row == 0 || w.payload != m_payload || w.seconds != m_seconds) {
            m_payload = w.payload;
            m_seconds = w.seconds;
            base = Make("full" + std::to_string(row) + ".img", Plan("", 3), kGroup);

            // A clean run on a copy: its writes and flushes in order.
            Region clean = base;
            clean.image = m_dir.file("full-clean" + std::to_string(row) + ".img");
            ASSERT_TRUE(testsupport::CopyImage(base.image, clean.image));
            ASSERT_TRUE(clean.Register(kGroup));
            std::vector<std::pair<FileOp, uint64_t>> trace;
            record(
                clean, kStart,
                [&] {
                    platform::testhooks::SetFileTrace(
                        [&](FileOp op, const std::string& path, uint64_t offset, uint32_t) {
                            if ((op == FileOp::Write || op == FileOp::Flush) && path == clean.image)
                                trace.push_back({op, offset});
                        });
                },
                [](CRecordGroupRegistry&) {});
            platform::testhooks::SetFileTrace(nullptr);
            ASSERT_EQ(m_told.Take(), std::vector<std::string>{});
            // The file the first data block went to filled up: its head's last
            // write is its close.
            const DiskHead& disk = diskHead(base);
            for (const auto& t : trace)
                if (t.first == FileOp::Write && t.second >= disk.ullFirstFileOffset &&
                    (t.second - disk.ullFirstFileOffset) % disk.ullFileLen >= kBlock) {
                    full = (t.second - disk.ullFirstFileOffset) / disk.ullFileLen;
                    break;
                }
            fullHead = disk.ullFirstFileOffset + full * disk.ullFileLen;
            nth = 0;
            uint32_t flushes = 0;
            for (uint32_t i = 0, writes = 0; i < trace.size(); ++i) {
                if (trace[i].first == FileOp::Flush) {
                    ++flushes;
                    continue;
                }
                ++writes;
                if (trace[i].second == fullHead) nth = writes, flushesBefore = flushes;
            }
            ASSERT_NE(nth, 0u);
            ASSERT_GT(flushes, flushesBefore) << "no flush after the close";
            std::vector<RecordLogItem> cleanItems;
            const auto cleanFrames = reopened(clean, &cleanItems);
            recorded.clear();
            for (const Frame& f : framesOfRecording(kStart)) recorded[blockio::HeadOf(f).ChannelGUID].push_back(f);
            for (const auto& c : cleanFrames) ASSERT_TRUE(c.second == recorded.at(c.first)) << GuidText(c.first);
            // The recording went on into a second file.
            const std::vector<std::string> used = Dump(clean, "file ");
            ASSERT_GE(std::count_if(used.begin(), used.end(),
                                    [](const std::string& l) { return l.find(" 3 2 0 ") != std::string::npos; }),
                      2)
                << testing::PrintToString(used);
        }

        Region work = base;
        work.image = m_dir.file("full-work" + std::to_string(row) + ".img");
        ASSERT_TRUE(testsupport::CopyImage(base.image, work.image));
        ASSERT_TRUE(work.Register(kGroup));
        record(
            work, kStart,
            [&] {
                if (w.forGood) {
                    platform::testhooks::InjectWriteFaultWhere(
                        // The hook calls a copy: the count is shared.
                        [writes = std::make_shared<uint32_t>(0), image = work.image, head = fullHead, n = nth](
                            const std::string& path, uint64_t offset, uint64_t) {
                            return path == image && ++*writes >= n && offset == head;
                        },
                        ERROR_IO_DEVICE);
                } else {
                    platform::testhooks::InjectFileFault(FileOp::Write, nth, ERROR_IO_DEVICE, work.image);
                }
                if (w.flushFails)
                    platform::testhooks::InjectFileFault(FileOp::Flush, flushesBefore + 1, ERROR_IO_DEVICE, work.image);
            },
            [](CRecordGroupRegistry&) {});
        platform::testhooks::ClearFileFaults();
        const std::vector<std::string> told = m_told.Take();
        const std::string heard = "OnWriteFail " + GuidText(work.path) + " " + std::to_string(full);
        EXPECT_EQ(std::count(told.begin(), told.end(), heard), 1) << testing::PrintToString(told);
        // The full file is closed once its owed close landed; refused for
        // good, it was left as being written.
        const std::vector<std::string> left = Dump(work, "file " + std::to_string(full) + " ");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(left[0].find(w.forGood ? " 3 1 0 " : " 3 2 0 "), std::string::npos) << left[0];

        // Every item listed plays each frame recorded in its time, byte for
        // byte, read only (the image unchanged) and after a recording
        // host's repair.
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly ? "read only" : "recording host");
            CHeldRepairs::DropPath(work.path);
            Configure(readOnly);
            ASSERT_TRUE(work.Register(kGroup));
            const uint64_t before = testsupport::ImageFingerprint(work.image);
            {
                CPathManager pm(nullptr, nullptr);
                ASSERT_EQ(pm.AddStoragePath(kGroup, work.path), 1u);
                std::list<RecordLogItem> items;
                pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &items);
                std::map<GUID, size_t, GUIDLess> listed;
                for (const RecordLogItem& i : items) {
                    EXPECT_EQ(i.dwStartTime, kStart) << GuidText(i.ChannelGUID);
                    EXPECT_GE(i.dwEndTime, kStart + m_seconds - 1) << GuidText(i.ChannelGUID);
                    std::vector<Frame> want;
                    for (const Frame& f : recorded.at(i.ChannelGUID)) {
                        const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                        if (t >= i.dwStartTime && t <= i.dwEndTime) want.push_back(f);
                    }
                    const std::vector<Frame> got = PlayItem(pm, i.ChannelGUID, i.dwStartTime, i.dwEndTime);
                    EXPECT_TRUE(got == want) << GuidText(i.ChannelGUID) << ": " << got.size() << " of " << want.size()
                                             << " frames";
                    listed[i.ChannelGUID] += got.size();
                }
                for (const GUID& channel : {kChannelX, kChannelY})
                    EXPECT_EQ(listed[channel], m_seconds * 5u) << GuidText(channel);
            }
            if (readOnly) {
                EXPECT_EQ(testsupport::ImageFingerprint(work.image), before) << "the host that only reads wrote";
            }
        }
        CHeldRepairs::DropPath(work.path);
        EXPECT_EQ(checkerProblems(work), "[]");
    }
    m_payload = 2600;
    m_seconds = kSeconds;
}

// The channels unbound while their file's head cannot be written (the
// flush of their data fails): their items stay open on the card, and the
// file closes once the card takes the head again. A host that only reads
// lists the items closed where the channels' data ends and writes nothing;
// they play, and a recording host lists them closed as well.
TEST_F(WriteFail, ChannelsUnboundWhileTheirDataCannotBeWritten) {
    const Region work = Make("work.img", Plan("", 3), kGroup);
    record(work, kEarlier, [] {}, [](CRecordGroupRegistry&) {});
    ASSERT_EQ(m_told.Take(), std::vector<std::string>{});
    const DiskHead& head = diskHead(work);
    record(work, kStart, [] {}, [&](CRecordGroupRegistry& registry) {
        // The head of file 1, which the recording went into.
        platform::testhooks::InjectWriteFaultAt(head.ullFirstFileOffset + head.ullFileLen, ERROR_IO_DEVICE,
                                                work.image);
        for (const GUID& channel : {kChannelX, kChannelY}) EXPECT_FALSE(registry.Unbind(kGroup, channel));
        platform::testhooks::ClearFileFaults();
    });
    const std::vector<std::string> told = m_told.Take();
    EXPECT_NE(std::find(told.begin(), told.end(), "OnWriteFail " + GuidText(work.path) + " 1"), told.end())
        << testing::PrintToString(told);
    // The card: file 1 closed, the items of its recording open.
    const std::vector<std::string> files = Dump(work, "file 1 ");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 8), " 3 2 0 1") << files[0];
    const std::vector<std::string> onCard = Dump(work, "record_log");
    for (const GUID& channel : {kChannelX, kChannelY}) {
        const std::string open = " " + GuidText(channel) + " " + std::to_string(kStart) + " 0";
        EXPECT_TRUE(std::any_of(onCard.begin(), onCard.end(), [&](const std::string& l) {
            return l.size() > open.size() && l.compare(l.size() - open.size(), open.size(), open) == 0;
        })) << testing::PrintToString(onCard);
    }

    // Each channel's recording listed as far as its last frame's second,
    // with every frame in it.
    const std::vector<Listed> listed = readOnlyListing(work);
    EXPECT_EQ(listed.size(), 4u);
    for (const Listed& l : listed) {
        if (l.item.dwStartTime != kStart) continue;
        EXPECT_EQ(l.item.dwEndTime, kStart + kSeconds - 1) << GuidText(l.item.ChannelGUID);
        EXPECT_EQ(l.frames, kSeconds * 5u) << GuidText(l.item.ChannelGUID);
    }
    std::vector<RecordLogItem> items;
    const auto frames = reopened(work, &items);
    for (const auto& c : frames) EXPECT_EQ(c.second.size(), 2 * kSeconds * 5u) << GuidText(c.first);
    for (const RecordLogItem& i : items) EXPECT_NE(i.dwEndTime, 0u) << GuidText(i.ChannelGUID);
    EXPECT_EQ(checkerProblems(work), "[]");
}

}  // namespace
