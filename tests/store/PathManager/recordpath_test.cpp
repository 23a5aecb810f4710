// Record paths opened on regions made by the card-image builder: the files
// listed as the file table holds them, a file left being written repaired
// (or, under the read-only setting, repaired in memory only, with no byte of
// the card changed), snapshot files handed to the snapshot store, the last
// frame time announced, what lies ahead of the clock removed, and files
// whose repair meets a read error left as they are.
#include "store/PathManager/RecordPath.h"

#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/AVPReadWrite/AVReadWrite.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/EventManager/RecordInfoManagerHD.h"
#include "store/Common/CardWait.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/HDReadWrite/RECPathHead.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/AVRepairTask.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace pathtest;

namespace {

const std::string X = GuidText(kChannelX);
const std::string Y = GuidText(kChannelY);

// Two channels recorded on main-stream files 0 and 1 (12 s each), the
// first channel on sub-stream file 2 too, and a main-stream recording cut
// off by a power failure in file 3 (status 1, open log items). Beside them
// file-table entries of a closed face file (31) and a vehicle file left
// being written (32), and a tag.
std::string mixedPlan() {
    return Plan(",\"recordings\":["
                "{\"start\":" + std::to_string(T0) + ",\"stream_type\":1,\"seconds\":25,\"channels\":[\"" + X + "\",\"" +
                Y + "\"],\"size\":8000},"
                "{\"start\":" + std::to_string(T0) + ",\"stream_type\":2,\"seconds\":25,\"channels\":[\"" + X +
                "\"],\"size\":800,\"logs\":false},"
                "{\"start\":" + std::to_string(T0 + 400) + ",\"stream_type\":1,\"seconds\":4,\"channels\":[\"" + X +
                "\"],\"crash\":[2,1000]}],"
                "\"files\":["
                "{\"index\":31,\"stream_type\":8,\"status\":2,\"start_time\":" + std::to_string(T0 - 200) +
                ",\"end_time\":" + std::to_string(T0 - 100) + "},"
                "{\"index\":32,\"stream_type\":9,\"status\":1,\"start_time\":" + std::to_string(T0 - 50) +
                ",\"end_time\":0}],"
                "\"items\":[{\"file\":\"tags\",\"channel\":\"" + X + "\",\"time\":" + std::to_string(T0 + 5) +
                ",\"name\":\"door\"}]",
                3);
}

struct LastFrame {
    std::vector<std::pair<GUID, uint32_t>> calls;
};
void lastFrame(const GUID* path, uint32_t time, void* user) {
    static_cast<LastFrame*>(user)->calls.emplace_back(*path, time);
}

// The dump's file lines of the path's records.
std::vector<std::string> fileLines(const CRecordPath& path) {
    std::vector<std::string> lines;
    for (const RECFileInfo& f : path.GetFiles()) lines.push_back(FileLine(f));
    std::sort(lines.begin(), lines.end());
    return lines;
}

const RECFileInfo* fileOf(const CRecordPath& path, uint32_t index) {
    for (const RECFileInfo& f : path.GetFiles())
        if (f.dwIndex == index) return &f;
    return nullptr;
}

// The checker's errors, except those of the entries that hold no block
// file on purpose (31 and 32).
std::vector<std::string> blockErrors(const Region& region) {
    const std::string out = cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(region.image) + " " + region.args +
                            " --brief --get 'problems.*.severity' --get 'problems.*.where'");
    std::vector<std::string> lines = testsupport::Lines(out);
    std::vector<std::string> errors;
    const size_t n = lines.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const std::string& where = lines[n + i];
        if (lines[i] == "error" && where != "file 31" && where != "file 32")
            errors.push_back(where);
    }
    return errors;
}

class RecordPathTest : public PathTest {
protected:
    RecordPathTest() : observer(&m_journal), snapshots(&m_journal) { hub.AddObserver(&observer); }

    bool open(CRecordPath& path, const Region& region) {
        hub.SetRECLastFrameTimeCB(lastFrame, &lastFrames);
        return path.Open(region.path, &snapshots, &hub);
    }

    CAVPStateNotify hub;
    RecordingObserver observer;
    RecordingSnapshotStore snapshots;
    LastFrame lastFrames;
};

TEST_F(RecordPathTest, OpeningRepairsTheFileLeftBeingWrittenAndListsEveryFile) {
    const Region region = Make("mixed.img", mixedPlan());
    ASSERT_EQ(region.files.size(), 4u);
    ASSERT_EQ(region.files[3].status, 1u);
    blockio::OutputCapture output(m_dir.file("output.txt"));

    CRecordPath path;
    ASSERT_TRUE(open(path, region));
    const std::string P = GuidText(region.path);
    EXPECT_EQ(m_journal.Take(),
              (std::vector<std::string>{"OnPathRepairing " + P + " 1", "RepairRecord 32 9", "OnPathRepairing " + P + " 0",
                                        "AddAdditionalStoreFile 31 8", "AddAdditionalStoreFile 32 9"}));

    // The records are the file table as the checker reads it afterwards.
    EXPECT_EQ(fileLines(path), Dump(region, "file "));
    const RECFileInfo* cut = fileOf(path, 3);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->byStatus, 2);
    EXPECT_EQ(cut->StreamType, 1u);
    EXPECT_GE(cut->dwStartTime, T0 + 400);
    EXPECT_GT(cut->dwEndTime, cut->dwStartTime);
    EXPECT_LE(cut->dwEndTime, T0 + 404);
    EXPECT_EQ(cut->wUseCount, 1);   // the repaired head's
    // Every record carries the path.
    for (const RECFileInfo& f : path.GetFiles()) EXPECT_EQ(f.PathGUID, region.path);

    // The open log items are closed where the data ends; the files hold
    // together for the checker.
    EXPECT_EQ(Dump(region, "record_log"),
              (std::vector<std::string>{"record_log 0 " + X + " " + std::to_string(T0) + " " + std::to_string(T0 + 24),
                                        "record_log 1 " + Y + " " + std::to_string(T0) + " " + std::to_string(T0 + 24),
                                        "record_log 2 " + X + " " + std::to_string(T0 + 400) + " " +
                                            std::to_string(cut->dwEndTime)}));
    EXPECT_EQ(blockErrors(region), std::vector<std::string>{});

    // The latest frame of the audio/video files, once.
    ASSERT_EQ(lastFrames.calls.size(), 1u);
    EXPECT_EQ(lastFrames.calls[0].first, region.path);
    EXPECT_EQ(lastFrames.calls[0].second, cut->dwEndTime);
}

// The read-only opening lists and searches what a recording host does after
// its repair: the cut-off recording's open items closed where its data
// ends, an open item without data behind it dropped; in memory only.
TEST_F(RecordPathTest, ReadOnlyOpeningChangesNoByteAndSeesTheRepairedFiles) {
    std::string plan = mixedPlan();
    const std::string items = "\"items\":[";
    plan.replace(plan.find(items), items.size(),
                 items + "{\"file\":\"record_log\",\"channel\":\"" + Y + "\",\"start\":" + std::to_string(T0 + 600) +
                     ",\"end\":0},{\"file\":\"detail_log\",\"channel\":\"" + Y + "\",\"record_type\":4,\"start\":" +
                     std::to_string(T0 + 600) + ",\"end\":0},");
    const Region built = Build(m_dir.file("mixed.img"), plan);
    // X and Y recorded, X cut off, and the open item of Y.
    ASSERT_EQ(Dump(built, "detail_log").size(), 4u);
    Region readOnly = built, writable = built;
    readOnly.image = m_dir.file("ro.img");
    writable.image = m_dir.file("rw.img");
    ASSERT_TRUE(testsupport::CopyImage(built.image, readOnly.image));
    ASSERT_TRUE(testsupport::CopyImage(built.image, writable.image));
    m_regions = {readOnly};

    // Both logs, every channel, as searched.
    auto logs = [](CRecordPath& path) {
        std::list<RecordLogItem> records;
        std::list<DetailLogItem> details;
        EXPECT_TRUE(path.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &records));
        EXPECT_TRUE(path.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details));
        return LogLines(records, details);
    };
    ASSERT_TRUE(writable.Register());
    std::vector<std::string> repaired, repairedLogs;
    {
        CRecordPath path;
        ASSERT_TRUE(open(path, writable));
        repaired = fileLines(path);
        repairedLogs = logs(path);
    }
    // The cut-off recording's items closed, Y's dropped.
    for (const std::string& line : repairedLogs) EXPECT_EQ(line.find(" 0", line.size() - 2), std::string::npos) << line;
    EXPECT_EQ(std::count_if(repairedLogs.begin(), repairedLogs.end(),
                            [&](const std::string& l) { return l.find(Y + " 4 ") != std::string::npos; }),
              0);
    writable.Unregister();
    m_journal.Take();

    Configure(true);
    ASSERT_TRUE(readOnly.Register());
    const uint64_t before = testsupport::ImageFingerprint(readOnly.image);
    CRecordPath path;
    ASSERT_TRUE(open(path, readOnly));
    // The same records as after a writing repair, held in memory; the
    // repair itself too, for the readers.
    EXPECT_EQ(fileLines(path), repaired);
    EXPECT_NE(CHeldRepairs::Find(readOnly.path, 3), nullptr);
    // No delete-ahead, not even in the snapshot store.
    const std::string P = GuidText(readOnly.path);
    EXPECT_EQ(m_journal.Take(),
              (std::vector<std::string>{"OnPathRepairing " + P + " 1", "RepairRecord 32 9", "OnPathRepairing " + P + " 0",
                                        "AddAdditionalStoreFile 31 8", "AddAdditionalStoreFile 32 9"}));
    EXPECT_EQ(logs(path), repairedLogs);
    // The cut-off recording plays. (The vehicle file, still open, overlaps
    // as well.)
    std::list<RECFileInfo> files;
    EXPECT_TRUE(path.FilesOverlapping(kChannelX, T0 + 400, T0 + 410, &files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.front().dwIndex, 3u);
    EXPECT_EQ(files.front().byStatus, 2);
    EXPECT_EQ(files.back().dwIndex, 32u);
    path.Close();
    EXPECT_EQ(testsupport::ImageFingerprint(readOnly.image), before);
}

TEST_F(RecordPathTest, WhatLiesAheadOfTheClockIsRemoved) {
    // Main-stream file 0 from T0 to T0 + 19, sub-stream file 1 from
    // T0 + 10; entry 5 an open main-stream record from T0 + 5.
    const uint32_t T = T0 + 10;
    const Region region = Make(
        "ahead.img",
        Plan(",\"recordings\":["
             "{\"start\":" + std::to_string(T0) + ",\"stream_type\":1,\"seconds\":20,\"channels\":[\"" + X + "\"]},"
             "{\"start\":" + std::to_string(T) + ",\"stream_type\":2,\"seconds\":5,\"channels\":[\"" + X +
             "\"],\"logs\":false}],"
             "\"files\":[{\"index\":5,\"stream_type\":1,\"status\":2,\"start_time\":" + std::to_string(T0 + 5) +
             ",\"end_time\":0,\"use_count\":4}]"));
    ASSERT_EQ(region.files.size(), 2u);
    ASSERT_EQ(region.files[0].end, T0 + 19);
    ASSERT_EQ(region.files[1].start, T);
    SetNow(T);

    CRecordPath path;
    ASSERT_TRUE(open(path, region));
    // The snapshot store's part is the path manager's (below).
    EXPECT_EQ(m_journal.Take(), std::vector<std::string>{});
    EXPECT_EQ(fileLines(path), Dump(region, "file "));
    // Ends after the clock: ends at it, and no key frame after it is left.
    EXPECT_EQ(fileOf(path, 0)->dwEndTime, T);
    EXPECT_EQ(fileOf(path, 0)->byStatus, 2);
    // Starts in the clock's second: its frames of that second were
    // recorded, not ahead; it ends at the clock as well.
    EXPECT_EQ(FileLine(*fileOf(path, 1)), "file 1 1 " + std::to_string(T) + " " + std::to_string(T) + " 2 2 0 1");
    // Open and begun before the clock: untouched.
    EXPECT_EQ(FileLine(*fileOf(path, 5)), "file 5 5 " + std::to_string(T0 + 5) + " 0 1 2 0 4");

    CAVReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 0, AVP_MODE_READ));
    BlockFileHead head{};
    ASSERT_TRUE(file.ReadFileHead(&head));
    std::vector<KeyframeIndexEntry> keys;
    ASSERT_TRUE(file.ReadKeyframeIndex(head, &keys));
    size_t kept = 0;
    for (const KeyframeIndexEntry& k : keys) {
        EXPECT_LE(k.dwTime, T);
        if (k.dwTime) ++kept;
    }
    EXPECT_EQ(kept, 11u);   // one key frame a second, T0 to T0 + 10
    file.Close();
    ASSERT_TRUE(file.Open(&region.path, 1, AVP_MODE_READ));
    ASSERT_TRUE(file.ReadFileHead(&head));
    EXPECT_EQ(head.byStatus, 2);
    EXPECT_NE(head.FileGUID, GUID{});
    ASSERT_TRUE(file.ReadKeyframeIndex(head, &keys));
    kept = 0;
    for (const KeyframeIndexEntry& k : keys) {
        EXPECT_LE(k.dwTime, T);
        if (k.dwTime) ++kept;
    }
    EXPECT_EQ(kept, 1u);
    // The logs keep the clock's second: they end in it (an item holds its
    // end second), not in the one after.
    EXPECT_EQ(Dump(region, "record_log"),
              std::vector<std::string>{"record_log 0 " + X + " " + std::to_string(T0) + " " + std::to_string(T)});
    path.Close();

    // The snapshot store removes what lies ahead once the path manager
    // holds the path: the file-table changes it reports go through the
    // path manager, which finds a path only then. Ahead is from the next
    // second on, as for the recordings.
    CPathManager paths(&snapshots, &hub);
    bool held = false;
    snapshots.onDeleteAhead = [&] { held = paths.HoldsPath(region.path); };
    ASSERT_EQ(paths.AddStoragePath(GUID{}, region.path), 1u);
    EXPECT_TRUE(held);
    const std::vector<std::string> journal = m_journal.Take();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "DeleteAheadRecord " + std::to_string(T + 1)), 1);
    snapshots.onDeleteAhead = nullptr;
}

// A file ahead of the clock is freed only once the logs no longer list it
// on the card: where the drop of its items waits for a bitmap word the card
// refused (owed, written again at the path's close), the file is kept, and
// the next opening frees it.
TEST_F(RecordPathTest, AFileAheadOfTheClockStaysWhileItsItemsDropIsOwed) {
    const Region region = Make(
        "owed-ahead.img",
        Plan(",\"recordings\":["
             "{\"start\":" + std::to_string(T0) + ",\"stream_type\":1,\"seconds\":5,\"channels\":[\"" + X + "\"]},"
             "{\"start\":" + std::to_string(T0 + 100) + ",\"stream_type\":1,\"seconds\":5,\"channels\":[\"" + X +
             "\"]}]"));
    ASSERT_EQ(region.files.size(), 2u);
    const uint32_t ahead = region.files[1].index;
    SetNow(T0 + 50);
    const LogPlaces places = LogPlacesOf(region.image, region.args);
    // The first bitmap write refused once, with the flush and the write
    // right after it (the card out for a moment: the look at another place
    // refused too, so the word is not tried again at once): owed.
    bool refused = false, look = false;
    platform::testhooks::InjectWriteFaultWhere(
        [&](const std::string& path, uint64_t offset, uint64_t) {
            if (look) return !(look = false);
            if (refused || !(places.IsBitmap(LogPlaces::Detail, offset) || places.IsBitmap(LogPlaces::Record, offset)))
                return false;
            platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_CRC, path);
            return refused = look = true;
        },
        ERROR_CRC);
    {
        CRecordPath path;
        ASSERT_TRUE(open(path, region));
        ASSERT_TRUE(refused) << "the opening dropped no item";
        EXPECT_EQ(fileOf(path, ahead)->byStatus, 2) << "freed while the card still lists its recording";
        path.Close();
    }
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(Dump(region, "record_log"),
              std::vector<std::string>{"record_log 0 " + X + " " + std::to_string(T0) + " " + std::to_string(T0 + 4)});
    CRecordPath again;
    ASSERT_TRUE(open(again, region));
    EXPECT_EQ(fileOf(again, ahead)->byStatus, 0);
}

TEST_F(RecordPathTest, ARepairThatFindsNothingFreesTheFileAndItsOpenItems) {
    // Entries left being written over files that hold no block file (7,
    // 8), and over one whose head says 1 but to which no block came (9).
    const Region region = Make(
        "empty.img",
        Plan(",\"files\":["
             "{\"index\":7,\"stream_type\":1,\"status\":1,\"start_time\":" + std::to_string(T0) +
             ",\"end_time\":0,\"use_count\":3},"
             "{\"index\":8,\"stream_type\":2,\"status\":1,\"start_time\":" + std::to_string(T0) + ",\"end_time\":0},"
             "{\"index\":9,\"stream_type\":1,\"status\":1,\"start_time\":" + std::to_string(T0) +
             ",\"end_time\":0,\"use_count\":5}],"
             "\"items\":[{\"file\":\"record_log\",\"channel\":\"" + X + "\",\"start\":" + std::to_string(T0) +
             ",\"end\":0}]"));
    {
        CAVReadWrite file;
        ASSERT_TRUE(file.Open(&region.path, 9, AVP_MODE_READ_WRITE));
        BlockFileHead head;
        InitBlockFileHead(&head);
        head.wUseCount = 4;  // the head counts a use when it closes
        BlockFileLayout layout{};
        const CAVPParameter& config = CAVPParameter::GetInstance();
        ASSERT_TRUE(LayoutBlockFile(&head, file.GetFileLen(), config.GetBlockSize(), config.GetKeyframeDensity(), 1,
                                    &layout));
        ASSERT_TRUE(file.WriteFileHead(head));
    }
    CRecordPath path;
    ASSERT_TRUE(open(path, region));
    // Free, the use count one lower (16 bits), the stream type kept.
    EXPECT_EQ(FileLine(*fileOf(path, 7)), "file 7 7 0 0 1 0 0 2");
    EXPECT_EQ(FileLine(*fileOf(path, 8)), "file 8 8 0 0 2 0 0 65535");
    EXPECT_EQ(FileLine(*fileOf(path, 9)), "file 9 9 0 0 1 0 0 4");
    EXPECT_EQ(fileLines(path), Dump(region, "file "));
    EXPECT_EQ(Dump(region, "record_log"), std::vector<std::string>{});
    // File 9's head went free with its entry: the checker finds no problem
    // (an empty line) and the head free.
    const std::string where = cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(region.image) + " " + region.args +
                            " --brief --get 'problems.*.where' --get block_files.0.index --get block_files.0.head.status");
    EXPECT_EQ(testsupport::Lines(where), (std::vector<std::string>{"", "9", "0"}));
}

TEST_F(RecordPathTest, SnapshotFilesTheStoreRefusesAreFreedButNotUnderReadOnly) {
    const std::string plan = mixedPlan();
    snapshots.acceptFiles = false;
    snapshots.repairs = false;
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "recording");
        Configure(readOnly);
        const Region region = Make(readOnly ? "ro.img" : "rw.img", plan);
        const uint64_t before = testsupport::ImageFingerprint(region.image);
        CRecordPath path;
        ASSERT_TRUE(open(path, region));
        if (readOnly) {
            EXPECT_EQ(FileLine(*fileOf(path, 31)), "file 31 31 " + std::to_string(T0 - 200) + " " +
                                                       std::to_string(T0 - 100) + " 8 2 0 0");
            EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
        } else {
            // Refused at load: freed. Not repaired: type, status and times 0.
            EXPECT_EQ(FileLine(*fileOf(path, 31)), "file 31 31 0 0 0 0 0 0");
            EXPECT_EQ(FileLine(*fileOf(path, 32)), "file 32 32 0 0 0 0 0 0");
            EXPECT_EQ(fileLines(path), Dump(region, "file "));
        }
        path.Close();
        region.Unregister();
    }
}

TEST_F(RecordPathTest, FilesOverlappingAndTagsNeedTheChannelsRecordLog) {
    const Region region = Make("mixed.img", mixedPlan());
    CRecordPath path;
    ASSERT_TRUE(open(path, region));
    struct Case {
        GUID channel;
        uint32_t start, end;
        bool found;
        std::vector<uint32_t> files;
    };
    const std::vector<Case> cases = {
        // Y recorded into files 0 and 1; file 2 lies in the same time, and
        // the vehicle file 32 is open since before.
        {kChannelY, T0, T0 + 30, true, {0, 1, 2, 32}},
        {kChannelY, T0 + 13, T0 + 14, true, {1, 2, 32}},
        // X's two recordings; file 0 ends before the range.
        {kChannelX, T0 + 20, T0 + 500, true, {1, 2, 3, 32}},
        // Files in the range, but no record-log item of the channel there.
        {kChannelX, T0 + 100, T0 + 200, false, {}},
        {Guid(0x99u), T0, T0 + 30, false, {}},
    };
    for (const Case& c : cases) {
        std::list<RECFileInfo> files;
        EXPECT_EQ(path.FilesOverlapping(c.channel, c.start, c.end, &files), c.found);
        std::vector<uint32_t> indices;
        for (const RECFileInfo& f : files) indices.push_back(f.dwIndex);
        EXPECT_EQ(indices, c.files) << GuidText(c.channel) << " " << c.start - T0 << " " << c.end - T0;
    }

    RecordTagItem tag{};
    tag.ChannelGUID = kChannelX;
    tag.dwTime = T0 + 7;
    std::snprintf(tag.szName, sizeof tag.szName, "gate");
    EXPECT_TRUE(path.AddTag(tag));
    tag.dwTime = T0 + 300;   // X records nothing then
    EXPECT_FALSE(path.AddTag(tag));
    tag.ChannelGUID = kChannelY;
    tag.dwTime = T0 + 400;
    EXPECT_FALSE(path.AddTag(tag));
    std::list<RecordTagItem> tags;
    EXPECT_TRUE(path.SearchTag(T0, T0 + 500, &tags));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(RecordTagName(tags.back()), "gate");
}

TEST_F(RecordPathTest, PathsThatAreNotRegisteredOrHoldNoRegionDoNotOpen) {
    CRecordPath path;
    EXPECT_FALSE(path.Open(Guid(0x404u), &snapshots, &hub));
    // A registered path whose device holds no disk head.
    Region bare;
    bare.image = m_dir.file("zeros.img");
    bare.path = Guid(0x405u);
    testsupport::WriteFileText(bare.image, std::string(1 << 16, '\0'));
    ASSERT_TRUE(bare.Register());
    m_regions.push_back(bare);
    EXPECT_FALSE(path.Open(bare.path, &snapshots, &hub));
    EXPECT_TRUE(m_journal.Take().empty());
}

// A repair whose head the card refuses once is made good by the opening
// going again. One the card refuses on (gone) leaves the file's entry in
// the writing state (it is kept, and taken for recording only when nothing
// else is left), its channel's open item is closed where its frames end
// (they are on the card), and the next opening repairs the file.
TEST_F(RecordPathTest, ARepairThatCannotBeWrittenIsDoneAgainAtTheNextOpening) {
    const Region built = Build(m_dir.file("cut.img"),
                               Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) +
                                    ",\"stream_type\":1,\"seconds\":3,\"channels\":[\"" + X +
                                    "\"],\"size\":6000,\"crash\":[1,500]}]"));
    Region region = built;
    region.image = m_dir.file("work.img");
    m_regions = {region};
    // The repair's own writes, the head last among them.
    ASSERT_TRUE(testsupport::CopyImage(built.image, region.image));
    ASSERT_TRUE(region.Register());
    uint64_t repairWrites = platform::testhooks::FileCallCount(platform::testhooks::FileOp::Write);
    {
        CAVRepairTask task;
        ASSERT_TRUE(task.Open(&region.path, 0));
        ASSERT_TRUE(task.RepairFile(nullptr));
    }
    repairWrites = platform::testhooks::FileCallCount(platform::testhooks::FileOp::Write) - repairWrites;
    std::filesystem::remove(region.image);
    ASSERT_TRUE(testsupport::CopyImage(built.image, region.image));

    // Refused once: the opening's next go repairs the file.
    {
        platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write,
                                             static_cast<uint32_t>(repairWrites), ERROR_NOT_READY, "work.img");
        CRecordPath path;
        ASSERT_TRUE(open(path, region));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(fileOf(path, 0)->byStatus, 2);
        RECFileInfo none{};
        EXPECT_FALSE(path.FindKeptFile(&none));
        std::list<RecordLogItem> items;
        ASSERT_TRUE(path.SearchRecordLog(kChannelX, 0, 0xFFFFFFFFu, &items));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_GT(items.front().dwEndTime, T0);
        EXPECT_LE(fileOf(path, 0)->dwEndTime, items.front().dwEndTime);
        EXPECT_EQ(blockErrors(region), std::vector<std::string>{});
    }
    std::filesystem::remove(region.image);
    ASSERT_TRUE(testsupport::CopyImage(built.image, region.image));

    // Refused on: left being written, its repair held for the readers.
    blockio::OutputCapture output(m_dir.file("output.txt"));
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, static_cast<uint32_t>(repairWrites),
                                         ERROR_NOT_READY, "work.img", true);
    uint32_t itemEnd = 0;
    {
        CRecordPath path;
        ASSERT_TRUE(open(path, region));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(fileOf(path, 0)->byStatus, 1);
        EXPECT_NE(CHeldRepairs::Find(region.path, 0), nullptr);
        RECFileInfo kept{};
        ASSERT_TRUE(path.FindKeptFile(&kept));
        EXPECT_EQ(kept.dwIndex, 0u);
        std::list<RecordLogItem> items;
        ASSERT_TRUE(path.SearchRecordLog(kChannelX, 0, 0xFFFFFFFFu, &items));
        ASSERT_EQ(items.size(), 1u);
        itemEnd = items.front().dwEndTime;
        EXPECT_GT(itemEnd, T0);
        EXPECT_LE(itemEnd, T0 + 3);
        // Once written, the file is the writer's: no longer kept.
        RECFileInfo taken = kept;
        taken.wUseCount++;
        ASSERT_TRUE(path.UpdateFile(taken));
        EXPECT_FALSE(path.FindKeptFile(&kept));
    }
    EXPECT_NE(output.Text().find("RepairFile write fail, dwIndex = 0"), std::string::npos) << output.Text();
    EXPECT_EQ(Dump(region, "file 0 ").size(), 1u);
    EXPECT_NE(Dump(region, "file 0 ")[0].find(" 1 1 0 "), std::string::npos) << Dump(region, "file 0 ")[0];

    CRecordPath path;
    ASSERT_TRUE(open(path, region));
    EXPECT_EQ(fileOf(path, 0)->byStatus, 2);
    EXPECT_LE(fileOf(path, 0)->dwEndTime, itemEnd);
    RECFileInfo none{};
    EXPECT_FALSE(path.FindKeptFile(&none));
    EXPECT_EQ(blockErrors(region), std::vector<std::string>{});
}

// Breaks the region in a named way of the card-image builder.
void damageRegion(const Region& region, const std::string& what) {
    int code = -1;
    const std::string out = cardtools::Run(
        "cardbuild.py", "damage " + testsupport::Quote(region.image) + " " + region.args + " --what " + what + " 2>&1",
        &code);
    ASSERT_EQ(code, 0) << out;
}

// A file-table sector damaged in both copies (entry 3, the recording cut
// off by a power failure, zeroed in both): the files of that sector (0 to
// 15) are never handed out, repaired or written. Those that read as
// recordings are listed and play; a recording takes file 16. A region
// whose table is one such sector has nothing to record into: its path is
// kept read-only, and even a recording host writes nothing of it.
TEST_F(RecordPathTest, FilesOfATableSectorDamagedInBothCopiesAreNeverHandedOut) {
    const Region region = Make("mixed.img", mixedPlan());
    ASSERT_NO_FATAL_FAILURE(damageRegion(region, "file-infos-entry-zeroed"));
    {
        CRecordPath path;
        ASSERT_TRUE(open(path, region));
        EXPECT_FALSE(path.IsReadOnly());
        std::vector<uint32_t> listed;
        for (const RECFileInfo& f : path.GetFiles())
            if (f.dwIndex < 16) listed.push_back(f.dwIndex);
        EXPECT_EQ(listed, (std::vector<uint32_t>{0, 1, 2}));
        // Not repaired: only the snapshot file 32 was.
        const std::vector<std::string> told = m_journal.Take();
        EXPECT_EQ(std::count(told.begin(), told.end(), "RepairRecord 32 9"), 1);
        RECFileInfo file{};
        ASSERT_TRUE(path.FindFreeFile(&file));
        EXPECT_EQ(file.dwIndex, 16u);
        EXPECT_FALSE(path.FindKeptFile(&file));
        RECFileInfo own = CRecordGroup::NoFile(), other = CRecordGroup::NoFile();
        ASSERT_TRUE(path.FindOldestClosed(REC_STREAM_MAIN, &own, &other));
        EXPECT_TRUE(IsNullGUID(own.PathGUID));
        EXPECT_GE(other.dwIndex, 16u);
        std::list<uint32_t> free;
        path.GetFreeFileIndices(&free);
        EXPECT_EQ(free.front(), 16u);
        // Y's recording in files 0 and 1 plays.
        std::list<RECFileInfo> files;
        EXPECT_TRUE(path.FilesOverlapping(kChannelY, T0, T0 + 30, &files));
        ASSERT_GE(files.size(), 2u);
        EXPECT_EQ(files.front().dwIndex, 0u);
        // No entry goes into that sector.
        EXPECT_FALSE(path.UpdateFile(*fileOf(path, 1)));
    }
    EXPECT_NE(Dump(region, "problem error file-info-sector-damaged").size(), 0u);

    // Every file in the one damaged sector.
    Region small = Make("small.img", "{\"capacity\":\"1G\",\"block_size\":\"4K\",\"file_section_len\":\"64M\",\"seed\":5,"
                                     "\"recordings\":[{\"start\":" + std::to_string(T0) +
                                         ",\"stream_type\":1,\"seconds\":4,\"channels\":[\"" + X + "\"]}]}");
    small.args = "--capacity 1G --block-size 4K --file-section-len 64M";
    ASSERT_NO_FATAL_FAILURE(damageRegion(small, "file-infos-sector-garbage"));
    const uint64_t before = testsupport::ImageFingerprint(small.image);
    blockio::OutputCapture output(m_dir.file("output.txt"));
    CRecordPath path;
    ASSERT_TRUE(open(path, small));
    EXPECT_TRUE(path.IsReadOnly());
    EXPECT_TRUE(IsStoragePathReadOnly(&small.path));
    RECFileInfo file{};
    EXPECT_FALSE(path.FindFreeFile(&file));
    EXPECT_NE(output.Text().find("its file table is damaged in both copies; it lists and plays but takes no recording"),
              std::string::npos)
        << output.Text();
    path.Close();
    EXPECT_EQ(testsupport::ImageFingerprint(small.image), before);
}

// A recording cut off in file 0: opened with one read failing, the opening
// goes again and repairs the file as a clean opening does. With every read
// from that one on failing (`sticky`: the card gone), the file's record is
// either left as it was or the one a clean repair gives, and its open log
// item either stays open or is closed where the clean repair closes it:
// never freed, never dropped, never closed anywhere else. (The record and
// the item may disagree when one of their writes failed: a failed write,
// not a loss.)
class RepairReadErrorTest : public RecordPathTest, public testing::WithParamInterface<bool> {};

TEST_P(RepairReadErrorTest, AReadErrorNeverFreesAFileOrDropsItsItems) {
    const bool sticky = GetParam();
    const Region built = Build(m_dir.file("cut.img"),
                               Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) +
                                    ",\"stream_type\":1,\"seconds\":3,\"channels\":[\"" + X +
                                    "\"],\"size\":6000,\"crash\":[1,500]}]"));
    ASSERT_EQ(built.files.size(), 1u);
    Region region = built;
    region.image = m_dir.file("work.img");
    m_regions = {region};

    auto fresh = [&] {
        std::filesystem::remove(region.image);
        return testsupport::CopyImage(built.image, region.image) && region.Register();
    };
    auto state = [&](std::string* record, std::string* item) {
        CRecordInfoManagerHD m;
        if (!m.Open(region.image.c_str(), 0, region.capacity, 512)) return false;
        std::list<RECFileInfo> files;
        m.GetAllFileInfo(&files);
        *record = FileLine(files.front());
        std::list<RecordLogItem> items;
        m.SearchRecordLog(kChannelX, 0, 0xFFFFFFFFu, &items);
        *item = items.size() == 1 ? std::to_string(items.front().dwStartTime) + " " +
                                        std::to_string(items.front().dwEndTime)
                                  : std::to_string(items.size()) + " items";
        return true;
    };

    std::string leftRecord, leftItem, repairedRecord, repairedItem;
    ASSERT_TRUE(fresh());
    ASSERT_TRUE(state(&leftRecord, &leftItem));
    const uint64_t readsBefore = platform::testhooks::FileCallCount(platform::testhooks::FileOp::Read);
    {
        CRecordPath path;
        ASSERT_TRUE(open(path, region));
    }
    const uint64_t reads = platform::testhooks::FileCallCount(platform::testhooks::FileOp::Read) - readsBefore;
    ASSERT_TRUE(state(&repairedRecord, &repairedItem));
    ASSERT_NE(repairedRecord, leftRecord);
    ASSERT_NE(repairedItem, leftItem);
    ASSERT_GT(reads, 5u);

    const std::string name = "work.img";
    // The opening waits for a card gone by the store's clock: here a
    // second passes at each look.
    uint64_t clockMs = 0;
    if (sticky) platform::testhooks::SetMonotonicSource([&clockMs] { return clockMs += 1000; });
    size_t left = 0;
    for (uint32_t k = 1; k <= reads; ++k) {
        ASSERT_TRUE(fresh());
        platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, k, ERROR_CRC, name, sticky);
        {
            CRecordPath path;
            open(path, region);
        }
        platform::testhooks::ClearFileFaults();
        std::string record, item;
        ASSERT_TRUE(state(&record, &item)) << k;
        if (record == leftRecord)
            ++left;
        else
            EXPECT_EQ(record, repairedRecord) << "read " << k;
        if (sticky) {
            EXPECT_TRUE(item == repairedItem || item == leftItem) << "read " << k << ": " << item;
        } else {
            EXPECT_EQ(record, repairedRecord) << "read " << k;
            EXPECT_EQ(item, repairedItem) << "read " << k;
        }
    }
    if (sticky) EXPECT_GT(left, 0u);
    // A device that cannot be opened again for the repair: left as well
    // when it stays so; repaired by the opening's next go otherwise.
    ASSERT_TRUE(fresh());
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Open, 2, ERROR_NOT_READY, name, sticky);
    {
        CRecordPath path;
        EXPECT_TRUE(open(path, region));
        EXPECT_EQ(FileLine(*fileOf(path, 0)), sticky ? leftRecord : repairedRecord);
    }
    platform::testhooks::ClearFileFaults();
    platform::testhooks::SetMonotonicSource(nullptr);
    std::string record, item;
    ASSERT_TRUE(state(&record, &item));
    EXPECT_EQ(record, sticky ? leftRecord : repairedRecord);
    EXPECT_EQ(item, sticky ? leftItem : repairedItem);
}

INSTANTIATE_TEST_SUITE_P(OneOrAll, RepairReadErrorTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Sticky" : "Once"; });

}  // namespace

// One wrong bit in the record log's head (its item size read as the detail
// log's): a recording host opens the path as a host that only reads would,
// with every file's repair held in memory and the same records and items
// listed, takes no recording into it and writes nothing of it; its group,
// with nowhere else to record, is reported without storage. A sound path
// added to the group takes the recordings; mended, the path takes them
// again.
TEST_F(RecordPathTest, ADamagedIndexHeadKeepsAPathReadOnlyInARecordingHost) {
    const Region built = Build(m_dir.file("mixed.img"), mixedPlan());
    DiskHead disk;
    const std::vector<uint8_t> raw = imagefile::ReadAt(built.image, 0, sizeof disk);
    std::memcpy(&disk, raw.data(), sizeof disk);
    const uint64_t itemSizeByte = disk.Areas[AREA_RECORD_LOG].ullOffset + offsetof(ItemFileHead, dwItemSize);
    const uint8_t damaged = imagefile::ReadAt(built.image, itemSizeByte, 1)[0] ^ 4;
    imagefile::WriteAt(built.image, itemSizeByte, &damaged, 1);

    auto listing = [](CPathManager& pm) {
        std::list<RecordLogItem> records;
        std::list<DetailLogItem> details;
        std::list<RecordTagItem> tags;
        pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &records);
        pm.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details);
        pm.SearchTag(0, 0xFFFFFFFFu, &tags);
        std::list<PlaybackSegment> segments;
        pm.GetPlaybackFileList(kChannelX, 1, 0, 0xFFFFFFFFu, &segments);
        std::vector<std::string> lines = LogLines(records, details);
        lines.push_back("tags " + std::to_string(tags.size()));
        for (const PlaybackSegment& s : segments) lines.push_back("segment " + std::to_string(s.dwIndex) + " " + std::to_string(s.dwStartTime) + " " + std::to_string(s.dwEndTime));
        return lines;
    };
    const GUID group = Guid(0x7000u);

    // What a host under the read-only setting lists.
    Configure(true);
    Region readOnly = built;
    readOnly.image = m_dir.file("ro.img");
    ASSERT_TRUE(testsupport::CopyImage(built.image, readOnly.image));
    ASSERT_TRUE(readOnly.Register(group));
    std::vector<std::string> expected;
    {
        CPathManager pm(&snapshots, &hub);
        ASSERT_EQ(pm.AddStoragePath(group, readOnly.path), 1u);
        expected = listing(pm);
    }
    readOnly.Unregister();
    ASSERT_GT(expected.size(), 3u);

    Configure(false);
    Region writable = built;
    writable.image = m_dir.file("rw.img");
    ASSERT_TRUE(testsupport::CopyImage(built.image, writable.image));
    ASSERT_TRUE(writable.Register(group));
    const Region sound = Make("sound.img", Plan("", 9), group);
    m_regions.push_back(writable);
    const uint64_t before = testsupport::ImageFingerprint(writable.image);
    m_journal.Take();
    {
        blockio::OutputCapture output(m_dir.file("output.txt"));
        CPathManager pm(&snapshots, &hub);
        ASSERT_EQ(pm.AddStoragePath(group, writable.path), 1u);
        EXPECT_NE(output.Text().find("an index head is damaged; it lists and plays but takes no recording"),
                  std::string::npos)
            << output.Text();
        EXPECT_TRUE(IsStoragePathReadOnly(&writable.path));
        EXPECT_FALSE(IsStoragePathReadOnly(&sound.path));
        // Repaired for the readers, in memory only.
        EXPECT_NE(CHeldRepairs::Find(writable.path, 3), nullptr);
        EXPECT_EQ(listing(pm), expected);
        std::vector<std::string> told = m_journal.Take();
        EXPECT_NE(std::find(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(group) + " 1"), told.end());
        RECFileInfo file{};
        EXPECT_EQ(pm.GetRECFileAndNotify(group, REC_STREAM_MAIN, &file), FILE_RES_NO_STORAGE);
        EXPECT_TRUE(pm.SetExpirationTime(3600));  // a read-only path is not trimmed

        ASSERT_EQ(pm.AddStoragePath(group, sound.path), 2u);
        EXPECT_EQ(pm.GetRECFileAndNotify(group, REC_STREAM_MAIN, &file), FILE_RES_FREE);
        EXPECT_EQ(file.PathGUID, sound.path);
        told = m_journal.Take();
        EXPECT_NE(std::find(told.begin(), told.end(), "OnGroupNoStorage " + GuidText(group) + " 0"), told.end());
    }
    EXPECT_EQ(testsupport::ImageFingerprint(writable.image), before);

    // Mended (as a format would), the path takes recordings again at its
    // next opening.
    const uint8_t mended = damaged ^ 4;
    imagefile::WriteAt(writable.image, itemSizeByte, &mended, 1);
    CPathManager pm(&snapshots, &hub);
    ASSERT_EQ(pm.AddStoragePath(group, writable.path), 1u);
    EXPECT_FALSE(IsStoragePathReadOnly(&writable.path));
    RECFileInfo file{};
    EXPECT_EQ(pm.GetRECFileAndNotify(group, REC_STREAM_MAIN, &file), FILE_RES_FREE);
    EXPECT_EQ(file.PathGUID, writable.path);
}

// A log item left open (end 0) while every file holding its channel's data
// is closed: a card of a writer whose item ends did not land (a data write
// failed at a channel's unbinding, or an older writer). A host that only
// reads lists it closed at the end of its channel's data, in memory only,
// and it plays every frame; a recording host lists and writes the same. X
// is recorded from T0 (rows: in one file or two); Y later, in a file of its
// own, with its items closed, so that X's end is its own data's end and not
// the latest of the path.
TEST_F(RecordPathTest, AnItemLeftOpenOverClosedFilesEndsWithItsChannelsData) {
    const GUID group = Guid(0x6200u);
    const uint32_t laterY = T0 + 200;
    struct Row {
        const char* what;
        uint32_t seconds, size;  // of X's recording
        bool recordOpen, detailOpen;
        size_t files;            // X's files
    };
    const Row rows[] = {
        {"a record-log item open over a closed file", 8, 3000, true, false, 1},
        {"a detail-log item open over a closed file", 8, 3000, false, true, 1},
        {"both open, the channel's data in two closed files", 25, 12000, true, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t dataEnd = T0 + row.seconds - 1;  // X's last frame, at 5 frames a second
        const std::string xEnd = std::to_string(row.recordOpen ? 0 : dataEnd);
        const std::string xDetailEnd = std::to_string(row.detailOpen ? 0 : dataEnd);
        const std::string plan = Plan(
            ",\"recordings\":["
            "{\"start\":" + std::to_string(T0) + ",\"stream_type\":1,\"seconds\":" + std::to_string(row.seconds) +
            ",\"channels\":[\"" + X + "\"],\"size\":" + std::to_string(row.size) + ",\"logs\":false},"
            "{\"start\":" + std::to_string(laterY) + ",\"stream_type\":1,\"seconds\":4,\"channels\":[\"" + Y + "\"]}],"
            "\"items\":["
            "{\"file\":\"record_log\",\"channel\":\"" + X + "\",\"start\":" + std::to_string(T0) + ",\"end\":" + xEnd + "},"
            "{\"file\":\"detail_log\",\"channel\":\"" + X + "\",\"record_type\":1,\"start\":" + std::to_string(T0) +
            ",\"end\":" + xDetailEnd + "}]");
        const Region built = Build(m_dir.file("open.img"), plan);
        ASSERT_EQ(built.files.size(), row.files + 1);
        for (const BuiltFile& f : built.files) ASSERT_EQ(f.status, 2u);
        ASSERT_EQ(built.files[row.files - 1].end, dataEnd);
        Region readOnly = built, writable = built;
        readOnly.image = m_dir.file("ro.img");
        writable.image = m_dir.file("rw.img");
        ASSERT_TRUE(testsupport::CopyImage(built.image, readOnly.image));
        ASSERT_TRUE(testsupport::CopyImage(built.image, writable.image));
        m_regions = {readOnly, writable};

        const std::vector<std::string> expected = {
            "detail " + X + " 1 " + std::to_string(T0) + " " + std::to_string(dataEnd),
            "detail " + Y + " 1 " + std::to_string(laterY) + " " + std::to_string(laterY + 3),
            "record " + X + " " + std::to_string(T0) + " " + std::to_string(dataEnd),
            "record " + Y + " " + std::to_string(laterY) + " " + std::to_string(laterY + 3),
        };
        // Every frame of X within the listed item, as a player plays it.
        auto playedX = [](CPathManager& pm, const std::vector<std::string>& lines) {
            size_t n = 0;
            for (const std::string& line : lines) {
                if (line.compare(0, 7 + X.size(), "record " + X) != 0) continue;
                std::istringstream words(line.substr(8 + X.size()));
                uint32_t start = 0, end = 0;
                words >> start >> end;
                std::list<PlaybackSegment> segments;
                if (end == 0 || !pm.GetPlaybackFileList(kChannelX, REC_STREAM_MAIN, start, end + 1, &segments))
                    continue;
                for (const Frame& f : ReadSegments(segments, kChannelX, true)) {
                    const uint32_t t = FrameSeconds(blockio::HeadOf(f).ullFrameTime);
                    n += t >= start && t <= end;
                }
            }
            return n;
        };

        Configure(true);
        ASSERT_TRUE(readOnly.Register(group));
        const uint64_t before = testsupport::ImageFingerprint(readOnly.image);
        {
            CPathManager pm(&snapshots, &hub);
            ASSERT_EQ(pm.AddStoragePath(group, readOnly.path), 1u);
            const std::vector<std::string> lines = Listing(pm);
            EXPECT_EQ(lines, expected);
            EXPECT_EQ(playedX(pm, lines), row.seconds * 5u);
        }
        EXPECT_EQ(testsupport::ImageFingerprint(readOnly.image), before) << "the host that only reads wrote";
        readOnly.Unregister();

        // A recording host closes them where the data ends too, on the card.
        Configure(false);
        ASSERT_TRUE(writable.Register(group));
        {
            CPathManager pm(&snapshots, &hub);
            ASSERT_EQ(pm.AddStoragePath(group, writable.path), 1u);
            const std::vector<std::string> lines = Listing(pm);
            EXPECT_EQ(lines, expected);
            EXPECT_EQ(playedX(pm, lines), row.seconds * 5u);
        }
        writable.Unregister();
        for (const std::string& line : Dump(writable, "record_log"))
            EXPECT_EQ(line.find(" 0", line.size() - 2), std::string::npos) << line;
        const std::string problems = blockio::Trim(cardtools::Run(
            "cardcheck.py", "region " + testsupport::Quote(writable.image) + " " + writable.args +
                                " --strict --brief --get problems"));
        EXPECT_EQ(problems, "[]");
        m_journal.Take();
    }
}

// An item left open over many closed files (its end 0): X recorded with Y
// in one file, Y alone afterwards in many. Closing X's items costs each
// file's head, block index and the last blocks of X, not the files' data: a
// host that only reads reads little more than at the opening of the same
// card with the items closed. Where X's file has its block index damaged,
// that file is walked block by block as before, and X still ends at its
// last frame.
TEST_F(RecordPathTest, AnItemLeftOpenOverManyClosedFilesCostsTheirIndexesNotTheirData) {
    const GUID group = Guid(0x6300u);
    const uint32_t seconds = 8, dataEnd = T0 + seconds - 1, laterY = T0 + 100, laterSeconds = 100;
    auto plan = [&](bool open) {
        const std::string end = std::to_string(open ? 0 : dataEnd), start = std::to_string(T0);
        const std::string yEnd = std::to_string(dataEnd);
        return Plan(",\"recordings\":["
                    "{\"start\":" + start + ",\"stream_type\":1,\"seconds\":" + std::to_string(seconds) +
                    ",\"channels\":[\"" + X + "\",\"" + Y + "\"],\"size\":6000,\"logs\":false},"
                    "{\"start\":" + std::to_string(laterY) + ",\"stream_type\":1,\"seconds\":" +
                    std::to_string(laterSeconds) + ",\"channels\":[\"" + Y + "\"],\"size\":12000}],"
                    "\"items\":["
                    "{\"file\":\"record_log\",\"channel\":\"" + X + "\",\"start\":" + start + ",\"end\":" + end + "},"
                    "{\"file\":\"detail_log\",\"channel\":\"" + X + "\",\"record_type\":1,\"start\":" + start +
                    ",\"end\":" + end + "},"
                    "{\"file\":\"record_log\",\"channel\":\"" + Y + "\",\"start\":" + start + ",\"end\":" + yEnd + "},"
                    "{\"file\":\"detail_log\",\"channel\":\"" + Y + "\",\"record_type\":1,\"start\":" + start +
                    ",\"end\":" + yEnd + "}]");
    };
    const Region closed = Build(m_dir.file("closed.img"), plan(false));
    const Region open = Build(m_dir.file("open.img"), plan(true));
    ASSERT_GE(open.files.size(), 6u);
    for (const BuiltFile& f : open.files) ASSERT_EQ(f.status, 2u);
    ASSERT_EQ(open.files[0].end, dataEnd);
    const std::vector<std::string> expected = {
        "detail " + X + " 1 " + std::to_string(T0) + " " + std::to_string(dataEnd),
        "detail " + Y + " 1 " + std::to_string(T0) + " " + std::to_string(dataEnd),
        "detail " + Y + " 1 " + std::to_string(laterY) + " " + std::to_string(laterY + laterSeconds - 1),
        "record " + X + " " + std::to_string(T0) + " " + std::to_string(dataEnd),
        "record " + Y + " " + std::to_string(T0) + " " + std::to_string(dataEnd),
        "record " + Y + " " + std::to_string(laterY) + " " + std::to_string(laterY + laterSeconds - 1),
    };

    // X's last entry in its file's block index, on the image.
    DiskHead disk;
    std::memcpy(&disk, imagefile::ReadAt(open.image, 0, sizeof disk).data(), sizeof disk);
    const uint64_t xFile = disk.ullFirstFileOffset + open.files[0].index * disk.ullFileLen;
    BlockFileHead head;
    std::memcpy(&head, imagefile::ReadAt(open.image, xFile, sizeof head).data(), sizeof head);
    const uint64_t index = xFile + uint64_t(head.byBlockIndexStart) * head.dwBlockSize;
    std::vector<GUID> entries(head.wDataBlocksUsed);
    std::memcpy(entries.data(), imagefile::ReadAt(open.image, index, entries.size() * sizeof(GUID)).data(),
                entries.size() * sizeof(GUID));
    size_t lastX = entries.size();
    while (lastX > 0 && entries[lastX - 1] != kChannelX) --lastX;
    ASSERT_GE(lastX, 40u);
    const uint64_t lastEntry = index + (lastX - 1) * uint64_t(BLOCK_INDEX_ENTRY_SIZE);
    // The data length in the tail of X's last block: one byte less cuts X's
    // last frame short, and X ends with the frame before it (within the same
    // second, 5 frames a second), which begins blocks further back.
    const uint64_t lastLength = xFile + (head.byFirstDataBlock + lastX) * uint64_t(head.dwBlockSize) -
                                AV_BLOCK_TAIL_LEN + offsetof(AVBlockTail, dwDataLen);
    uint32_t length;
    std::memcpy(&length, imagefile::ReadAt(open.image, lastLength, sizeof length).data(), sizeof length);
    ASSERT_GT(length, 0u);
    --length;
    std::vector<uint8_t> shorter(sizeof length);
    std::memcpy(shorter.data(), &length, sizeof length);

    struct Row {
        const char* what;
        const Region* built;
        uint64_t at;                   // damage: bytes written over the image
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> garbage(512);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    const Row rows[] = {
        {"the items closed", &closed, 0, {}},
        {"the items open", &open, 0, {}},
        {"open, X's last frame cut short", &open, lastLength, shorter},
        {"open, a 4-byte zero run in X's last block-index entry", &open, lastEntry + 4, {0, 0, 0, 0}},
        {"open, a garbage sector over X's last block-index entries", &open,
         lastEntry + BLOCK_INDEX_ENTRY_SIZE - garbage.size(), garbage},
    };
    uint64_t cleanBytes = 0, openBytes = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (bool readOnly : {true, false}) {
            Region region = *row.built;
            region.image = m_dir.file(readOnly ? "ro.img" : "rw.img");
            ASSERT_TRUE(testsupport::CopyImage(row.built->image, region.image));
            if (!row.bytes.empty()) imagefile::WriteAt(region.image, row.at, row.bytes.data(), row.bytes.size());
            m_regions = {region};
            Configure(readOnly);
            ASSERT_TRUE(region.Register(group));
            const uint64_t before = testsupport::ImageFingerprint(region.image);
            std::atomic<uint64_t> read{0};
            platform::testhooks::SetFileTrace(
                [&](platform::testhooks::FileOp op, const std::string& file, uint64_t, uint32_t size) {
                    if (op == platform::testhooks::FileOp::Read && file == region.image) read += size;
                });
            {
                CPathManager pm(&snapshots, &hub);
                const uint32_t added = pm.AddStoragePath(group, region.path);
                platform::testhooks::SetFileTrace(nullptr);
                ASSERT_EQ(added, 1u);
                EXPECT_EQ(Listing(pm), expected) << (readOnly ? "read-only" : "recording");
            }
            region.Unregister();
            if (!readOnly) continue;
            EXPECT_EQ(testsupport::ImageFingerprint(region.image), before) << "the host that only reads wrote";
            if (row.built == &closed) cleanBytes = read;
            else if (row.bytes.empty()) openBytes = read;
        }
        m_journal.Take();
    }
    // Walked block by block, the files cost four times the clean opening
    // here; their heads, indexes and last blocks a few pages each.
    ASSERT_GT(cleanBytes, 0u);
    EXPECT_LT(double(openBytes) / double(cleanBytes), 1.25) << openBytes << " bytes against " << cleanBytes;
    EXPECT_LT(openBytes, cleanBytes + open.files.size() * disk.ullFileLen / 16)
        << openBytes << " bytes against " << cleanBytes;
}

namespace wornrepair {

const GUID kGroup = Guid(0x7700u);
const GUID kChannelZ = Guid(0x0000000Cu);

// Two recordings cut off by a power failure, X's in file 0 and Y's in file
// 1 (each left being written, its log item open), and a closed recording of
// Z in file 2.
std::string plan() {
    const std::string X = GuidText(kChannelX), Y = GuidText(kChannelY), Z = GuidText(kChannelZ);
    auto recording = [](uint32_t start, uint32_t stream, const std::string& channel, bool crash) {
        return "{\"start\":" + std::to_string(start) + ",\"stream_type\":" + std::to_string(stream) +
               ",\"seconds\":4,\"channels\":[\"" + channel + "\"],\"size\":6000" +
               (crash ? ",\"crash\":[1,500]}" : "}");
    };
    return Plan(",\"recordings\":[" + recording(T0, 1, X, true) + "," + recording(T0 + 100, 1, Y, true) + "," +
                recording(T0 + 200, 1, Z, false) + "]");
}

// What a host lists ("CHANNEL START END") and plays of each channel, and
// the closed items whose first or last second plays no frame.
struct Seen {
    std::vector<std::string> items;
    std::map<GUID, std::vector<blockio::Frame>, GUIDLess> frames;
    std::vector<std::string> silent;
};

Seen listAndPlay(CPathManager& pm) {
    Seen seen;
    std::list<RecordLogItem> items;
    pm.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &items);
    for (const RecordLogItem& i : items) {
        const std::string line = GuidText(i.ChannelGUID) + " " + std::to_string(i.dwStartTime) + " " +
                                 std::to_string(i.dwEndTime);
        seen.items.push_back(line);
        // An open item plays up to its channel's data.
        const uint32_t end = i.dwEndTime ? i.dwEndTime : i.dwStartTime + 10;
        std::set<uint32_t> seconds;
        for (blockio::Frame& f : PlayItem(pm, i.ChannelGUID, i.dwStartTime, end)) {
            seconds.insert(FrameSeconds(blockio::HeadOf(f).ullFrameTime));
            seen.frames[i.ChannelGUID].push_back(std::move(f));
        }
        if (i.dwEndTime && (!seconds.count(i.dwStartTime) || !seconds.count(i.dwEndTime))) seen.silent.push_back(line);
    }
    std::sort(seen.items.begin(), seen.items.end());
    return seen;
}

// The listed items of `channel` (of = true) or of every other channel.
std::vector<std::string> itemsOf(const Seen& seen, const GUID& channel, bool of) {
    const std::string C = GuidText(channel);
    std::vector<std::string> picked;
    for (const std::string& i : seen.items)
        if ((i.compare(0, C.size(), C) == 0) == of) picked.push_back(i);
    return picked;
}

// Whether `channel` played the very frames it played on the clean opening.
testing::AssertionResult playsAsClean(const Seen& seen, const Seen& clean, const GUID& channel) {
    const auto played = seen.frames.find(channel), cleanly = clean.frames.find(channel);
    const size_t n = played == seen.frames.end() ? 0 : played->second.size();
    const size_t m = cleanly == clean.frames.end() ? 0 : cleanly->second.size();
    if (n == m && (n == 0 || played->second == cleanly->second)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << n << " frames of " << GuidText(channel) << " played, " << m << " clean";
}

// Whether the host heard of `fail` ("OnWriteFail PATH INDEX") once and of
// no other failed write: each failed write is told once, and the worn
// sector fails nothing else.
testing::AssertionResult toldOfThisFailOnly(const std::vector<std::string>& told, const std::string& fail) {
    const auto fails = std::count_if(told.begin(), told.end(),
                                     [](const std::string& l) { return l.compare(0, 11, "OnWriteFail") == 0; });
    if (std::count(told.begin(), told.end(), fail) == 1 && fails == 1) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not only \"" << fail << "\" once: " << testing::PrintToString(told);
}

// The status of file `index` in the file-table dump ("file POS INDEX START
// END STREAM STATUS ..."), -1 where no entry holds it.
int fileStatus(const std::vector<std::string>& entries, uint32_t index) {
    for (const std::string& e : entries) {
        std::istringstream in(e);
        std::string word;
        uint32_t pos = 0, i = 0, start = 0, end = 0, stream = 0, status = 0;
        in >> word >> pos >> i >> start >> end >> stream >> status;
        if (i == index) return int(status);
    }
    return -1;
}

// A head (the disk's, a block file's) as it lies on the image.
template <typename T>
T readStruct(const std::string& image, uint64_t offset) {
    T value{};
    std::memcpy(&value, imagefile::ReadAt(image, offset, sizeof value).data(), sizeof value);
    return value;
}

// What the worn-sector tests share: a clean opening of the built image to
// hold the worn one against, the card dropping out at the worn place, and
// the worn opening itself with its output captured. The helpers stop at a
// fatal failure of their own; call them under ASSERT_NO_FATAL_FAILURE.
class WornSectorTest : public RecordPathTest {
protected:
    // The go of the opening at which a card that dropped out comes back:
    // late enough that a judgement started during the drop-out would show.
    static constexpr uint32_t kBackAtGo = 5;

    // Builds the three files the description `json` plans into `built`,
    // makes `region` a copy of it named "work.img" (the name the faults are
    // aimed at) and opens that once without any fault, into `clean`: what
    // every place the worn sector does not hold must list and play. That
    // opening repairs its copy, so a fresh copy of `built` is left
    // registered for the worn opening.
    void buildAndOpenClean(const std::string& json) {
        built = Build(m_dir.file("built.img"), json);
        ASSERT_EQ(built.files.size(), 3u);
        region = built;
        region.image = m_dir.file("work.img");
        m_regions = {region};
        ASSERT_TRUE(testsupport::CopyImage(built.image, region.image));
        ASSERT_TRUE(region.Register(kGroup));
        {
            CPathManager pm(nullptr, nullptr);
            ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
            clean = listAndPlay(pm);
        }
        region.Unregister();
        std::filesystem::remove(region.image);
        ASSERT_TRUE(testsupport::CopyImage(built.image, region.image));
        ASSERT_TRUE(region.Register(kGroup));
        ASSERT_EQ(clean.items.size(), 3u) << testing::PrintToString(clean.items);
    }

    // The card drops out (reads refused too) as the opening first reads
    // `place` (or, with `atWrite`, first writes it), and comes back when the
    // opening starts its go kBackAtGo: refusals while it is out must count
    // for nothing.
    void dropOutAtFirstReadOf(uint64_t place, bool atWrite = false) const {
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        const std::string image = region.image;
        const platform::testhooks::FileOp at =
            atWrite ? platform::testhooks::FileOp::Write : platform::testhooks::FileOp::Read;
        platform::testhooks::SetFileWatch([dropped, place, image, at](platform::testhooks::FileOp op,
                                                                      const std::string&, uint64_t offset,
                                                                      uint64_t size) {
            if (op == at && offset <= place && place < offset + size && !dropped->exchange(true))
                platform::testhooks::BeginDropOut(ERROR_NOT_READY, image, true);
        });
        platform::testhooks::SetOutputTrace([](const char* text) {
            if (std::strstr(text, ("made again (go " + std::to_string(kBackAtGo) + ")").c_str()))
                platform::testhooks::EndDropOut();
        });
    }

    struct Opening {
        Seen seen;
        size_t goes = 0;   // the first go and each "made again (go N)"
        std::string text;  // the store's output
    };

    // Opens `region` with the faults armed and its output captured. The
    // faults and hooks are only the opening's: they are cleared once the
    // path is added, so what is listed and played after is what the card
    // holds. `whileOpen` runs while the path is still open.
    void openUnderCapture(Opening& opened, const std::function<void()>& whileOpen = {}) {
        // Each opening's output a file of its own: the file is appended to.
        blockio::OutputCapture output(m_dir.file("output" + std::to_string(++captures) + ".txt"));
        {
            CPathManager pm(nullptr, &hub);
            ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
            platform::testhooks::SetFileWatch(nullptr);
            platform::testhooks::SetOutputTrace(nullptr);
            platform::testhooks::ClearFileFaults();
            opened.seen = listAndPlay(pm);
            if (whileOpen) whileOpen();
        }
        opened.text = output.Text();
        opened.goes = 1;
        for (size_t at = opened.text.find("made again (go "); at != std::string::npos;
             at = opened.text.find("made again (go ", at + 1))
            ++opened.goes;
    }

    Region built;   // the image as the builder made it
    Region region;  // the copy the openings open
    Seen clean;     // what the clean opening lists and plays
    size_t captures = 0;
};

// The sector that a worn card refuses: the head of file 0 (writes), or
// its second data block (reads); the card takes every other read and
// write. In the last row the card also drops out as the repair first
// reads that block (reads refused too) and comes back at the opening's
// fifth go.
enum class Worn { Head, Block, BlockInADropOut };
struct Row {
    const char* name;
    Worn worn;
};

class WornSectorAtTheRepair : public WornSectorTest, public testing::WithParamInterface<Row> {};

// A file left being written whose repair a sector of its own refuses (the
// card taking every other read and write) is left as damage is, for the
// next opening, once the store's judgement of the card takes the refusal
// for the sector's: the first refusal tells nothing, and each go of the
// opening is the refused read's or write's next try, so the opening goes
// again kOwnRefusals times for it, not for the three seconds it waits for a
// card out. Every other file is repaired, listed and plays as on a clean
// opening, and the host hears of the file once. Refusals while the card is
// out (reads refused around them) count for nothing: the judgement starts
// once it is back, and the repair is then done whole.
TEST_P(WornSectorAtTheRepair, IsLeftAsDamageWithoutWaitingForTheCard) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(buildAndOpenClean(plan()));
    ASSERT_EQ(built.files[0].status, 1u);
    ASSERT_EQ(built.files[1].status, 1u);
    ASSERT_FALSE(clean.frames[kChannelX].empty());
    ASSERT_FALSE(clean.frames[kChannelY].empty());

    const uint64_t file0 = readStruct<DiskHead>(region.image, 0).ullFirstFileOffset;
    const BlockFileHead head = readStruct<BlockFileHead>(region.image, file0);
    ASSERT_GT(head.dwBlockSize, 0u);
    const uint64_t block = file0 + (uint64_t(head.byFirstDataBlock) + 1) * head.dwBlockSize;
    if (row.worn == Worn::Head)
        platform::testhooks::InjectWriteFaultAt(file0, ERROR_IO_DEVICE, "work.img");
    else
        platform::testhooks::InjectReadFaultAt(block, ERROR_IO_DEVICE, "work.img");
    if (row.worn == Worn::BlockInADropOut) dropOutAtFirstReadOf(block);

    Opening opened;
    bool held = false;
    ASSERT_NO_FATAL_FAILURE(
        openUnderCapture(opened, [&] { held = CHeldRepairs::Find(region.path, 0) != nullptr; }));
    Seen& seen = opened.seen;

    // The goes: the first, then one for each refusal the judgement needs
    // (after the drop-out, counted from the go the card came back at).
    const size_t judgedAt = (row.worn == Worn::BlockInADropOut ? kBackAtGo : 1) + CRefusedWrite::kOwnRefusals;
    EXPECT_EQ(opened.goes, judgedAt);
    EXPECT_EQ(opened.text.find("opened without the card"), std::string::npos);

    // On the card: file 0 as the power failure left it, file 1 repaired.
    const std::vector<std::string> entries = Dump(region, "file ");
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(fileStatus(entries, 0), 1);
    EXPECT_EQ(fileStatus(entries, 1), 2);
    EXPECT_EQ(fileStatus(entries, 2), 2);

    // Y's and Z's recordings list and play as on the clean opening; X's
    // cut-off recording plays only frames of the card.
    EXPECT_EQ(itemsOf(seen, kChannelX, false), itemsOf(clean, kChannelX, false));
    EXPECT_EQ(seen.items.size(), clean.items.size()) << testing::PrintToString(seen.items);
    EXPECT_TRUE(playsAsClean(seen, clean, kChannelY));
    EXPECT_TRUE(playsAsClean(seen, clean, kChannelZ));
    // X's: with its head refused, the repair is held for the readers and
    // its item closed where the repair ends it, as on the clean opening;
    // a block that cannot be read leaves the file unread and its item
    // open, as the power failure left it.
    const std::vector<std::string> seenX = itemsOf(seen, kChannelX, true);
    EXPECT_EQ(seen.silent, std::vector<std::string>{});
    if (row.worn == Worn::Head) {
        // (Each go's repair again cuts the frame it cannot tell whole: one
        // more for each go the judgement needs.)
        EXPECT_EQ(seenX, itemsOf(clean, kChannelX, true));
        EXPECT_GE(seen.frames[kChannelX].size() + CRefusedWrite::kOwnRefusals, clean.frames[kChannelX].size());
        EXPECT_TRUE(held);
    } else {
        EXPECT_EQ(seenX, std::vector<std::string>{GuidText(kChannelX) + " " + std::to_string(T0) + " 0"});
    }
    for (const blockio::Frame& f : seen.frames[kChannelX])
        EXPECT_NE(std::find(clean.frames[kChannelX].begin(), clean.frames[kChannelX].end(), f),
                  clean.frames[kChannelX].end());

    // The host hears of file 0 once, of no other file.
    EXPECT_TRUE(toldOfThisFailOnly(m_journal.Take(), "OnWriteFail " + GuidText(region.path) + " 0"));
}

INSTANTIATE_TEST_SUITE_P(Rows, WornSectorAtTheRepair,
                         testing::Values(Row{"HeadRefusesWrites", Worn::Head}, Row{"BlockRefusesReads", Worn::Block},
                                         Row{"BlockRefusesReadsAfterADropOut", Worn::BlockInADropOut}),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The other reads of the opening a worn sector may refuse while the card
// takes every other read and write: the closed file 2 read for the ends of
// the channels with open items (the block holding its last frames), and
// the record log's item sector that holds Z's item (slot 40, past the
// items of X and Y). Z's recording is in no item but one left open over
// file 2 in that slot, which a clean opening closes at the file's end. In
// the drop-out rows the card also drops out as that sector is first read
// (reads refused too) and comes back at the opening's fifth go.
enum class WornAt { ClosedFileBlock, LogItemSector };
struct OpeningRow {
    const char* name;
    WornAt worn;
    bool dropOut;
};

std::string openItemPlan(uint32_t slotZ = 40) {
    const std::string X = GuidText(kChannelX), Y = GuidText(kChannelY), Z = GuidText(kChannelZ);
    auto recording = [](uint32_t start, const std::string& channel, bool crash) {
        return "{\"start\":" + std::to_string(start) + ",\"stream_type\":1,\"seconds\":4,\"channels\":[\"" +
               channel + "\"],\"size\":6000" + (crash ? ",\"crash\":[1,500]}" : ",\"logs\":false}");
    };
    return Plan(",\"recordings\":[" + recording(T0, X, true) + "," + recording(T0 + 100, Y, true) + "," +
                recording(T0 + 200, Z, false) + "],\"items\":[{\"file\":\"record_log\",\"slot\":" +
                std::to_string(slotZ) + ",\"channel\":\"" + Z +
                "\",\"start\":" + std::to_string(T0 + 200) + ",\"end\":0}]");
}

class WornSectorAtTheOpening : public WornSectorTest, public testing::WithParamInterface<OpeningRow> {};

// A read of the opening refused by a sector of its own costs what the
// sector holds, as the repair's does: it does not open "without the card"
// after the three seconds it waits for a card out. The closed file's read
// is judged as the repair's, each go its next try: the opening goes again
// kOwnRefusals times for it (the first refusal tells nothing), and the
// file counts as unread (Z's item stays open, as the power failure left
// it). The logs judge their read themselves (a read of another place
// after each refusal, and the read again at once): the sector's item is
// left out without a go for it. A card out makes the opening go again
// until it is back. X's and Y's files are repaired, everything else lists
// and plays as on a clean opening, and the host hears of the sector once.
TEST_P(WornSectorAtTheOpening, CostsWhatTheSectorHoldsWithoutWaitingForTheCard) {
    const OpeningRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(buildAndOpenClean(openItemPlan()));
    ASSERT_EQ(built.files[2].status, 2u);
    const std::string itemZ = GuidText(kChannelZ) + " " + std::to_string(T0 + 200) + " ";
    ASSERT_EQ(clean.items[2].compare(0, itemZ.size(), itemZ), 0) << clean.items[2];
    ASSERT_NE(clean.items[2], itemZ + "0") << "the clean opening closes Z's item";
    ASSERT_FALSE(clean.frames[kChannelZ].empty());

    uint64_t worn = 0;
    if (row.worn == WornAt::ClosedFileBlock) {
        const DiskHead disk = readStruct<DiskHead>(region.image, 0);
        const uint64_t file2 = disk.ullFirstFileOffset + 2 * disk.ullFileLen;
        const BlockFileHead head = readStruct<BlockFileHead>(region.image, file2);
        ASSERT_EQ(head.byStatus, BLOCK_FILE_CLOSED);
        ASSERT_GT(head.wDataBlocksUsed, 1u);
        // The last sector of its last block: the tail every read of the
        // file's ends takes.
        worn = file2 + (uint64_t(head.byFirstDataBlock) + head.wDataBlocksUsed) * head.dwBlockSize - 512;
    } else {
        worn = LogPlacesOf(region.image, region.args).items[LogPlaces::Record] + 40 * RECORD_LOG_SLOT_SIZE;
    }
    platform::testhooks::InjectReadFaultAt(worn, ERROR_IO_DEVICE, "work.img");
    if (row.dropOut) dropOutAtFirstReadOf(worn);

    Opening opened;
    ASSERT_NO_FATAL_FAILURE(openUnderCapture(opened));
    Seen& seen = opened.seen;

    const size_t judgedAt = (row.dropOut ? kBackAtGo : 1) +
                            (row.worn == WornAt::ClosedFileBlock ? CRefusedWrite::kOwnRefusals : 0);
    EXPECT_EQ(opened.goes, judgedAt);
    EXPECT_EQ(opened.text.find("opened without the card"), std::string::npos);

    // X's and Y's files repaired; what the clean opening lists and plays
    // of them.
    EXPECT_EQ(itemsOf(seen, kChannelZ, false), itemsOf(clean, kChannelZ, false));
    EXPECT_TRUE(playsAsClean(seen, clean, kChannelX));
    EXPECT_TRUE(playsAsClean(seen, clean, kChannelY));
    EXPECT_EQ(seen.silent, std::vector<std::string>{});
    if (row.worn == WornAt::ClosedFileBlock) {
        EXPECT_EQ(itemsOf(seen, kChannelZ, true), std::vector<std::string>{itemZ + "0"});
    } else {
        EXPECT_EQ(itemsOf(seen, kChannelZ, true), std::vector<std::string>{});
    }
    const std::vector<std::string> entries = Dump(region, "file ");
    for (uint32_t index = 0; index < 3; ++index)
        EXPECT_EQ(fileStatus(entries, index), 2)
            << "file " << index << " not closed: " << testing::PrintToString(entries);

    // The host hears once of what the sector cost: the closed file, or
    // the logs.
    const uint32_t index = row.worn == WornAt::ClosedFileBlock ? 2 : REC_FILE_REF_LOGS;
    const std::string fail = "OnWriteFail " + GuidText(region.path) + " " + std::to_string(index);
    EXPECT_TRUE(toldOfThisFailOnly(m_journal.Take(), fail));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WornSectorAtTheOpening,
    testing::Values(OpeningRow{"ClosedFileBlockRefusesReads", WornAt::ClosedFileBlock, false},
                    OpeningRow{"ClosedFileBlockRefusesReadsAfterADropOut", WornAt::ClosedFileBlock, true},
                    OpeningRow{"LogItemSectorRefusesReads", WornAt::LogItemSector, false},
                    OpeningRow{"LogItemSectorRefusesReadsAfterADropOut", WornAt::LogItemSector, true}),
    [](const testing::TestParamInfo<OpeningRow>& info) { return std::string(info.param.name); });

// The record area's own structures a worn sector may refuse the reads of
// while the card takes every other read and write: the main copy of the
// disk head, the record log's head, the sector of its bitmap that holds
// Z's item's bit (Z's item in slot 4136, past the bitmap's first sector),
// the file table's first sector in its main copy, and in both copies. In
// the drop-out rows the card also drops out (reads refused too) as that
// sector is first read, and comes back at the fifth try of the adding step
// (the disk head) or the opening's fifth go. The main disk head's sector
// may refuse its writes too: with its reads, or under bytes damaged (a
// main copy that reads and is no head); in the last row the card drops out
// as the recording host first writes the main copy back, and comes back at
// the adding step's fifth try.
enum class WornPart { DiskHead, LogHead, LogBitmap, TableCopy, BothTableCopies };
enum class Refuses { Reads, ReadsAndWrites, WritesUnderDamage };
struct PartRow {
    const char* name;
    WornPart worn;
    bool dropOut;
    Refuses refuses = Refuses::Reads;
    bool dropOutAtWrite = false;
};

class WornSectorOfTheRecordArea : public WornSectorTest, public testing::WithParamInterface<PartRow> {
protected:
    static constexpr uint32_t kSlotZ = 4136;

    // The worn sectors of the row, on `image`.
    std::vector<uint64_t> wornPlaces(const std::string& image) const {
        const LogPlaces logs = LogPlacesOf(image, region.args);
        const uint64_t bitmapSector = kSlotZ / 64 * 8 / 512 * 512;
        switch (GetParam().worn) {
        case WornPart::DiskHead: return {0};
        case WornPart::LogHead: return {logs.head[LogPlaces::Record]};
        case WornPart::LogBitmap: return {logs.bitmap[LogPlaces::Record] + bitmapSector};
        case WornPart::TableCopy: return {logs.table};
        case WornPart::BothTableCopies: return {logs.table, logs.tableBackup};
        }
        return {};
    }

    // The adding step as CORVANE_AddRECPath makes it (the disk head
    // judged, put right, tried again while the card does not answer), then
    // the opening, with the row's faults armed (the drop-out only with
    // `dropOut`); `adds` counts the adding step's tries. In the drop-out
    // rows of the disk head the card is back at the try kBackAtGo.
    // `whileOpen` runs while the path is open.
    void addAndOpen(const std::vector<uint64_t>& worn, bool faults, Opening& opened, size_t& adds,
                    bool dropOut = true, const std::function<void()>& whileOpen = {}) {
        const PartRow& row = GetParam();
        if (faults) {
            for (uint64_t place : worn) {
                if (row.refuses != Refuses::WritesUnderDamage)
                    platform::testhooks::InjectReadFaultAt(place, ERROR_IO_DEVICE, "work.img");
                if (row.refuses != Refuses::Reads)
                    platform::testhooks::InjectWriteFaultAt(place, ERROR_IO_DEVICE, "work.img", true);
            }
            if (row.dropOut && dropOut) dropOutAtFirstReadOf(worn[0], row.dropOutAtWrite);
        }
        CCardWait wait(kOpeningWaitMs, kOpeningLookMs);
        bool refused = false;
        GUID added{};
        adds = 0;
        do {
            if (++adds == kBackAtGo && row.worn == WornPart::DiskHead) platform::testhooks::EndDropOut();
            added = PrepareRECPathHead(region.image.c_str(), 0, region.capacity, 512, &refused);
        } while (added == GUID{} && refused && wait.Again());
        ASSERT_EQ(added, region.path);
        ASSERT_NO_FATAL_FAILURE(openUnderCapture(opened, whileOpen));
    }

    // A fresh copy of the built image registered, `damage` applied to it.
    void freshImage(const std::function<void()>& damage = {}) {
        region.Unregister();
        std::filesystem::remove(region.image);
        ASSERT_TRUE(testsupport::CopyImage(built.image, region.image));
        if (damage) damage();
        ASSERT_TRUE(region.Register(kGroup));
    }
};

// A sector of the record area's own structures that refuses its reads
// while the card answers every other one costs what the sector holds, as
// the same sector with its bytes damaged does (an opening of the image so
// damaged, without faults, is the measure; where a copy stands in, that is
// the clean opening's listing): the disk head's backup and the file
// table's other copy stand in for the main copies, a log head unread is a
// damaged head (the path listed and kept read-only), a bitmap sector
// unread leaves out the items whose bits it holds. The opening does not
// spend the three seconds it waits for a card out: the refusal is judged
// at once by a read of another place. A card out refuses that read too and
// is waited for; once back, the opening is made whole. Read-only and
// recording hosts list the same, and the recording host puts the main disk
// head back from its backup, nothing else of the head region. A main copy
// whose sector refuses that write too (the card taking the writes around
// it) is damage the backup stands in for: the path is added and records,
// the host hears of it once an opening, and every later opening does the
// same; a card out at that write is waited for.
TEST_P(WornSectorOfTheRecordArea, CostsWhatTheSectorHoldsAtOnce) {
    const PartRow& row = GetParam();
    const uint32_t slotZ = row.worn == WornPart::LogBitmap ? kSlotZ : 40;
    ASSERT_NO_FATAL_FAILURE(buildAndOpenClean(openItemPlan(slotZ)));
    ASSERT_EQ(clean.items.size(), 3u);
    const std::vector<uint64_t> worn = wornPlaces(region.image);
    const std::vector<uint8_t> builtHead = imagefile::ReadAt(built.image, 0, 512);
    const uint64_t backupAt = region.capacity - 4096;
    const std::vector<uint8_t> builtBackup = imagefile::ReadAt(built.image, backupAt, 4096);
    const bool nothingHeld = row.worn == WornPart::DiskHead || row.worn == WornPart::TableCopy;
    const bool refusesWrites = row.refuses != Refuses::Reads;
    const auto damage = [&] {
        const std::vector<uint8_t> bytes(512, row.worn == WornPart::LogBitmap ? 0x00 : 0xA5);
        for (uint64_t place : worn) imagefile::WriteAt(region.image, place, bytes.data(), bytes.size());
    };
    const std::string headFail = "OnWriteFail " + GuidText(region.path) + " " + std::to_string(REC_FILE_REF_LOGS);

    std::map<bool, Seen> listed;
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "recording host");
        Configure(readOnly);
        // The measure: the worn sectors' bytes damaged on a copy of the
        // image (zeros over the bitmap's sector, which drops the bits it
        // holds; garbage elsewhere), opened without faults.
        ASSERT_NO_FATAL_FAILURE(freshImage(damage));
        Opening damaged;
        size_t adds = 0;
        ASSERT_NO_FATAL_FAILURE(addAndOpen(worn, false, damaged, adds));
        if (nothingHeld) {
            EXPECT_EQ(damaged.seen.items, clean.items);
            for (const GUID& c : {kChannelX, kChannelY, kChannelZ}) EXPECT_TRUE(playsAsClean(damaged.seen, clean, c));
        }
        (void)m_journal.Take();

        if (row.refuses == Refuses::WritesUnderDamage)
            ASSERT_NO_FATAL_FAILURE(freshImage(damage));
        else
            ASSERT_NO_FATAL_FAILURE(freshImage());
        const std::vector<std::string> before = Dump(region, "");
        const std::vector<uint8_t> headBefore = imagefile::ReadAt(region.image, 0, 512);
        Opening opened;
        bool writable = false;
        ASSERT_NO_FATAL_FAILURE(addAndOpen(worn, true, opened, adds, true,
                                           [&] { writable = !IsStoragePathReadOnly(&region.path); }));
        const bool headBack =
            row.dropOut && row.worn == WornPart::DiskHead && (!row.dropOutAtWrite || !readOnly);
        EXPECT_EQ(adds, headBack ? kBackAtGo : 1u);
        EXPECT_EQ(opened.goes, row.dropOut && row.worn != WornPart::DiskHead ? kBackAtGo : 1u) << opened.text;
        EXPECT_EQ(opened.text.find("opened without the card"), std::string::npos);

        EXPECT_EQ(opened.seen.items, damaged.seen.items);
        for (const GUID& c : {kChannelX, kChannelY, kChannelZ})
            EXPECT_TRUE(playsAsClean(opened.seen, damaged.seen, c));
        EXPECT_EQ(opened.seen.silent, damaged.seen.silent);
        listed[readOnly] = opened.seen;
        // What the sector held is all that is lost: X's and Y's repaired
        // recordings list as on the clean opening, and Z's item but where
        // the bitmap sector declares it. (A table sector sound in neither
        // copy takes its files, those the three recordings went into, out
        // of the repair: their items stay as the power failure left them.)
        if (row.worn != WornPart::BothTableCopies) {
            EXPECT_EQ(itemsOf(opened.seen, kChannelZ, false), itemsOf(clean, kChannelZ, false));
            EXPECT_EQ(itemsOf(opened.seen, kChannelZ, true), row.worn == WornPart::LogBitmap
                                                                  ? std::vector<std::string>{}
                                                                  : itemsOf(clean, kChannelZ, true));
        } else {
            EXPECT_EQ(opened.seen.items.size(), clean.items.size());
        }

        const std::vector<std::string> told = m_journal.Take();
        EXPECT_LE(std::count_if(told.begin(), told.end(),
                                [](const std::string& l) { return l.compare(0, 11, "OnWriteFail") == 0; }),
                  1)
            << testing::PrintToString(told);
        if (readOnly) {
            EXPECT_EQ(Dump(region, ""), before) << "a host that only reads wrote to the card";
            EXPECT_EQ(imagefile::ReadAt(region.image, 0, 512), headBefore);
        } else if (refusesWrites) {
            // The main copy's sector took nothing; the backup, the one head
            // left, is as the format wrote it; nothing was laid out anew.
            // The host heard of the head once, and the path records.
            EXPECT_TRUE(toldOfThisFailOnly(told, headFail));
            EXPECT_EQ(imagefile::ReadAt(region.image, 0, 512), headBefore);
            EXPECT_EQ(imagefile::ReadAt(region.image, backupAt, 4096), builtBackup);
            EXPECT_TRUE(writable);
            // Every later opening does the same.
            Opening again;
            ASSERT_NO_FATAL_FAILURE(addAndOpen(worn, true, again, adds, false));
            EXPECT_EQ(adds, 1u);
            EXPECT_EQ(again.seen.items, opened.seen.items);
            EXPECT_EQ(again.seen.silent, std::vector<std::string>{});
            EXPECT_TRUE(toldOfThisFailOnly(m_journal.Take(), headFail));
            EXPECT_EQ(imagefile::ReadAt(region.image, 0, 512), headBefore);
            EXPECT_EQ(imagefile::ReadAt(region.image, backupAt, 4096), builtBackup);
        } else if (row.worn == WornPart::DiskHead) {
            // The main copy written back whole from the backup: the head
            // the card was formatted with.
            EXPECT_EQ(imagefile::ReadAt(region.image, 0, 512), builtHead);
        }
    }
    // Both hosts list the same, and nothing listed plays nothing. (Files
    // whose table sector is sound in neither copy are not the repair's:
    // their channels' open items stay open, as for a file not read.)
    EXPECT_EQ(listed[true].items, listed[false].items);
    EXPECT_EQ(listed[false].silent, std::vector<std::string>{});
    for (const GUID& c : {kChannelX, kChannelY, kChannelZ}) EXPECT_TRUE(playsAsClean(listed[true], listed[false], c));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WornSectorOfTheRecordArea,
    testing::Values(PartRow{"MainDiskHead", WornPart::DiskHead, false},
                    PartRow{"MainDiskHeadAfterADropOut", WornPart::DiskHead, true},
                    PartRow{"RecordLogHead", WornPart::LogHead, false},
                    PartRow{"RecordLogHeadAfterADropOut", WornPart::LogHead, true},
                    PartRow{"RecordLogBitmap", WornPart::LogBitmap, false},
                    PartRow{"RecordLogBitmapAfterADropOut", WornPart::LogBitmap, true},
                    PartRow{"FileTableCopy", WornPart::TableCopy, false},
                    PartRow{"FileTableCopyAfterADropOut", WornPart::TableCopy, true},
                    PartRow{"BothFileTableCopies", WornPart::BothTableCopies, false},
                    PartRow{"BothFileTableCopiesAfterADropOut", WornPart::BothTableCopies, true},
                    PartRow{"MainDiskHeadRefusingWritesToo", WornPart::DiskHead, false, Refuses::ReadsAndWrites},
                    PartRow{"MainDiskHeadRefusingWritesTooAfterADropOutAtItsRewrite", WornPart::DiskHead, true,
                            Refuses::ReadsAndWrites, true},
                    PartRow{"DamagedMainDiskHeadRefusingWrites", WornPart::DiskHead, false,
                            Refuses::WritesUnderDamage}),
    [](const testing::TestParamInfo<PartRow>& info) { return std::string(info.param.name); });

}  // namespace wornrepair
