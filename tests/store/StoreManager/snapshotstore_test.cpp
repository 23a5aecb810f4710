// The snapshot store writing into record files of a card image: frames the
// Python tool builds go in through InputData, writer passes put them on
// the card, and the tool's own reader of snapshot files must find every
// frame byte for byte, in order, across block ends and from one file into
// the next, with the index entries the frames name. The path manager is a
// fake that hands out files and writes down what it is told.
#include "platform/win/testhooks.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/TaskManager/ReadSnapFaceIndexTask.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/store/support/blockio.h"
#include "tests/support/files.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace snapshottest;




// Reads the files at the places (args[1]) of the image (args[0]) and
// compares with the frames of args[2]: prints "frames N", "same 1" when
// every frame came back byte for byte in order, "index 1" when the
// entries are the frames' (time, id) with the block of their record head,
// "status" of each file, and each problem.
const char* const kCheck = R"PY(
frames = []
with open(args[2], "rb") as f:
    raw = f.read()
p = 0
while p < len(raw):
    n = int.from_bytes(raw[p:p + 4], "little")
    frames.append(raw[p + 4:p + 4 + n])
    p += 4 + n
report = check_files(args[0], parse_places(args[1]))
got = report["frames"]
print("frames", len(got))
print("same", int([f["sha256"] for f in got] == [hashlib.sha256(f).hexdigest() for f in frames]))
index = [(e["snap_time"], e["id"], e["block"]) for fi in report["files"] for e in fi.get("index", [])]
want = [(f["snap_time"], i, f["block"]) for f in got for i in f["ids"]]
print("index", int(sorted(index) == sorted(want) and len(index) == len(want)))
print("status", *[fi["head"]["status"] for fi in report["files"]])
print("current", *[fi["head"]["current_block"] for fi in report["files"]])
for pr in report["problems"]:
    print("problem", pr["code"], pr.get("where", ""))
)PY";


std::atomic<int> g_finished{0};
void CountFinished(uint32_t, uint32_t, void*) { ++g_finished; }

class SnapshotStoreTest : public SnapshotRegionTest {
protected:
    void SetUp() override {
        SnapshotRegionTest::SetUp();
        store.SetHost(&host);
        store.SetFinishWritingCallback(CountFinished, nullptr);
        g_finished = 0;
    }
    bool Input(const Bytes& frame) {
        Block block(frame, 7000);
        return store.InputData(block.get(), static_cast<uint32_t>(frame.size()));
    }
    std::vector<std::string> Check(const std::string& files) {
        return testsupport::Lines(
            SnapshotProgram(kCheck, {region.image, "region:1G:2M:" + files, frameFile}));
    }

    RECFileInfo Record(uint32_t index, uint32_t type = 8, uint8_t status = 1) const {
        RECFileInfo record{};
        record.PathGUID = region.path;
        record.dwIndex = index;
        record.StreamType = type;
        record.byStatus = status;
        return record;
    }
    uint64_t ImageHash() const { return testsupport::ImageFingerprint(region.image); }

    CAdditionalFaceInfoStore store{8, 1, ADDITIONAL_BLOCK_SIZE, 30};
};

TEST_F(SnapshotStoreTest, FramesComeBackByteForByteAcrossBlocksAndFiles) {
    host.free = {3, 4, 5};
    const std::vector<Bytes> frames = MakeFrames(14, 1);
    for (const Bytes& frame : frames) {
        ASSERT_TRUE(Input(frame));
        store.WriteBlocks(GUID{});
    }
    EXPECT_TRUE(store.IsFrameWriting(US0 + 13 * 1000000ull));
    store.Stop();
    EXPECT_FALSE(store.IsFrameWriting(US0 + 13 * 1000000ull));
    // One announcement per written frame (two share a snap time).
    EXPECT_EQ(g_finished.load(), 14);

    std::vector<std::string> files;
    uint32_t taken = 0;
    for (const std::string& line : host.journal)
        if (line.find("status 1") != std::string::npos) ++taken;
    ASSERT_GE(taken, 2u) << "the frames are meant to fill a file";
    for (uint32_t n = 0; n < taken; ++n) files.push_back(std::to_string(3 + n));
    std::string list = files[0];
    for (size_t i = 1; i < files.size(); ++i) list += "," + files[i];
    const std::vector<std::string> report = Check(list);
    EXPECT_EQ(report[0], "frames 14");
    EXPECT_EQ(report[1], "same 1");
    EXPECT_EQ(report[2], "index 1");
    // Full files say 2 with their last block current; the last one 3.
    std::string status = "status";
    for (uint32_t n = 0; n + 1 < taken; ++n) status += " 2";
    EXPECT_EQ(report[3], status + " 3");
    EXPECT_EQ(report.size(), 5u) << report.back();
    // The path manager hears of each file: taken (1), full (2), stopped (3),
    // with the snapshot type and the store's data type.
    EXPECT_EQ(host.journal.front(), "3 status 1 type 8 value 1");
    EXPECT_EQ(host.journal[1].substr(0, 10), "3 status 2");
    EXPECT_EQ(host.journal.back(), std::to_string(3 + taken - 1) + " status 3 type 8 value 1");
}

TEST_F(SnapshotStoreTest, NoNinthBlockAndInputRefusedUntilAWriterPassFreesOne) {
    host.free = {3, 4};
    // Records of 600,008 bytes: eight blocks hold three of them, the
    // fourth needs a ninth block.
    const std::string big = "frames = [frame(T + n, face(n + 1, bytes(600000))) for n in range(4)]\n";
    const std::string file = dir.file("frames.bin");
    SnapshotProgram("T = int(args[1])\n" + big +
                        "open(args[0], 'wb').write(b''.join(len(f).to_bytes(4, 'little') + f for f in frames))\n",
                    {file, std::to_string(US0)});
    frameFile = file;
    const std::vector<Bytes> frames = ReadFrames(file);
    EXPECT_TRUE(Input(frames[0]));
    EXPECT_TRUE(Input(frames[1]));
    EXPECT_TRUE(Input(frames[2]));
    EXPECT_FALSE(Input(frames[3]));
    EXPECT_EQ(store.BlockCount(), 8u);
    EXPECT_TRUE(store.WriteBlocks(GUID{}));
    EXPECT_TRUE(Input(frames[3]));
    EXPECT_LE(store.BlockCount(), 8u);
    store.Stop();
}

TEST_F(SnapshotStoreTest, ABlockWithoutInputForTheTimeOutGoesToTheWriter) {
    host.free = {3};
    const std::vector<Bytes> frames = MakeFrames(2, 5);
    ASSERT_TRUE(Input(frames[0]));
    const size_t waiting = store.WaitingBlocks();
    now = T0 + 100;
    // The block's end time is the frame's snap time (T0): due after 30 s.
    EXPECT_TRUE(store.PrepareWriteBlocks(T0 + 31));
    EXPECT_GT(store.WaitingBlocks(), waiting);
    EXPECT_FALSE(store.PrepareWriteBlocks(T0 + 31));
    store.Stop();
}

TEST_F(SnapshotStoreTest, InputThatTheBlockDoesNotHoldIsRefused) {
    host.free = {3};
    const Bytes frame = MakeFrames(1, 2)[0];
    Block block(frame);
    EXPECT_FALSE(store.InputData(block.get(), static_cast<uint32_t>(frame.size()) + 1));
    EXPECT_FALSE(store.InputData(nullptr, 100));
    // A frame too short to parse is stored all the same (no entries).
    const Bytes shortFrame(frame.begin(), frame.begin() + 30);
    EXPECT_TRUE(Input(shortFrame));
    store.Stop();
}

TEST_F(SnapshotStoreTest, UnderTheReadOnlySettingNothingIsTakenOrWritten) {
    host.free = {3};
    const Bytes frame = MakeFrames(1, 3)[0];
    Configure(true);
    EXPECT_FALSE(Input(frame));
    store.Stop();
    EXPECT_TRUE(host.journal.empty());
    EXPECT_EQ(host.free.size(), 1u);
}

TEST_F(SnapshotStoreTest, NoFileToBeHadDropsTheBlocksAndGoesOn) {
    const std::vector<Bytes> frames = MakeFrames(3, 4);
    for (const Bytes& frame : frames) ASSERT_TRUE(Input(frame));
    store.PrepareWriteBlocks(0xFFFFFFFFu);
    EXPECT_FALSE(store.WriteBlocks(GUID{}));
    EXPECT_EQ(store.WaitingBlocks(), 0u);
    store.Stop();
}

// The path manager could not hand out a file because a write of its own
// failed (the logs of the file due for reuse could not be trimmed): that is
// no lack of files, and the frames handed in wait for the next pass.
TEST_F(SnapshotStoreTest, AFileRefusedForAFailedWriteKeepsTheBlocksForTheNextPass) {
    struct RefusingHost : FakeHost {
        int refusals = 1;
        bool GetRECFile(const GUID& group, RECFileInfo* file) override {
            return refusals-- <= 0 && FakeHost::GetRECFile(group, file);
        }
        bool TakeRECFile(const GUID& group, RECFileInfo* file, bool* writeFailed) override {
            *writeFailed = refusals > 0;
            return GetRECFile(group, file);
        }
    } refusing;
    refusing.path = region.path;
    refusing.free = {3};
    store.SetHost(&refusing);
    const std::vector<Bytes> frames = MakeFrames(3, 4);
    for (const Bytes& frame : frames) ASSERT_TRUE(Input(frame));
    store.PrepareWriteBlocks(0xFFFFFFFFu);
    EXPECT_FALSE(store.WriteBlocks(GUID{}));
    EXPECT_GT(store.WaitingBlocks(), 0u);
    EXPECT_TRUE(store.WriteBlocks(GUID{}));
    EXPECT_EQ(store.WaitingBlocks(), 0u);
    store.Stop();
    const std::vector<std::string> report = Check("3");
    EXPECT_EQ(report[0], "frames 3");
    EXPECT_EQ(report[1], "same 1");
    EXPECT_EQ(report[2], "index 1");
}

// Input on one thread, writer passes on two others (two record paths):
// every frame still comes back in order.
TEST_F(SnapshotStoreTest, ConcurrentInputAndWriterPassesKeepTheRecordOrder) {
    host.free = {3, 4, 5, 6};
    const std::vector<Bytes> frames = MakeFrames(12, 7);
    std::atomic<bool> done{false};
    auto writer = [&] {
        while (!done) {
            store.PrepareWriteBlocks(now);
            store.WriteBlocks(GUID{});
            std::this_thread::yield();
        }
    };
    std::thread a(writer), b(writer);
    for (const Bytes& frame : frames) {
        while (!Input(frame)) std::this_thread::yield();
    }
    done = true;
    a.join();
    b.join();
    store.Stop();
    uint32_t taken = 0;
    for (const std::string& line : host.journal)
        if (line.find("status 1") != std::string::npos) ++taken;
    std::string list = "3";
    for (uint32_t n = 1; n < taken; ++n) list += "," + std::to_string(3 + n);
    const std::vector<std::string> report = Check(list);
    EXPECT_EQ(report[0], "frames 12");
    EXPECT_EQ(report[1], "same 1");
    EXPECT_EQ(report[2], "index 1");
}

// A file open at the last stop (status 3) is the path's writing file
// again after a restart: writing goes on at its current block, after the
// index entries it holds, and the frames of both sessions come back.
TEST_F(SnapshotStoreTest, AFileOpenAtTheLastStopGoesOnWhereItStopped) {
    host.free = {3, 4, 5};
    const std::vector<Bytes> frames = MakeFrames(8, 11);
    for (size_t n = 0; n < 4; ++n) ASSERT_TRUE(Input(frames[n]));
    store.Stop();
    const std::string first = TakenFiles();
    const std::string last = first.substr(first.rfind(',') + 1);

    CAdditionalFaceInfoStore again(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
    again.SetHost(&host);
    RECFileInfo record = Record(std::stoul(last), 8, FILE_STATE_LAST);
    ASSERT_TRUE(again.PushStoreFile(&record));
    EXPECT_EQ(record.byStatus, FILE_STATE_USING);
    for (size_t n = 4; n < frames.size(); ++n) ASSERT_TRUE(again.InputData(Block(frames[n]).get(), frames[n].size()));
    again.Stop();
    std::string all = TakenFiles();
    const std::vector<std::string> report = Check(all);
    EXPECT_EQ(report[0], "frames 8");
    EXPECT_EQ(report[1], "same 1");
    EXPECT_EQ(report[2], "index 1");
}

// A store that ended without Stop leaves its file at status 1 with a stale
// index: the repair walks the blocks of the file's use, rebuilds the index
// from their frames and closes the file with status 3 (blocks left).
TEST_F(SnapshotStoreTest, AFileLeftBeingWrittenIsRepairedFromItsBlocks) {
    host.free = {3};
    // Under three blocks of frames: the file has blocks left.
    const std::vector<Bytes> frames = MakeFrames(5, 12, 120000);
    {
        auto crashed = std::make_unique<CAdditionalFaceInfoStore>(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
        crashed->SetHost(&host);
        for (const Bytes& frame : frames) ASSERT_TRUE(crashed->InputData(Block(frame).get(), frame.size()));
        crashed->PrepareWriteBlocks(0xFFFFFFFFu);
        crashed->WriteBlocks(GUID{});
    }
    const std::vector<std::string> before = Check("3");
    EXPECT_EQ(before[2], "index 0");
    EXPECT_EQ(before[3], "status 1");

    CAdditionalFaceInfoStore repairer(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
    repairer.SetHost(&host);
    RECFileInfo record = Record(3);
    ASSERT_TRUE(repairer.RepairRecord(&record));
    EXPECT_EQ(record.byStatus, FILE_STATE_LAST);
    EXPECT_EQ(record.dwStartTime, T0);
    const std::vector<std::string> after = Check("3");
    EXPECT_EQ(after[0], "frames 5");
    EXPECT_EQ(after[1], "same 1");
    EXPECT_EQ(after[2], "index 1");
    EXPECT_EQ(after[3], "status 3");
    // A repaired head of status 3 is adopted as the writing file again.
    ASSERT_TRUE(repairer.PushStoreFile(&record));
    EXPECT_EQ(record.byStatus, FILE_STATE_USING);
    repairer.Stop();
}

// Deletions by time: a closed file wholly before t is freed in its path
// (an all-zero record) while a file straddling t keeps its blocks; the
// records ahead of the clock go, index entries with them.
TEST_F(SnapshotStoreTest, DeletingByTimeFreesWholeFilesAndClearsEntries) {
    host.free = {3, 4, 5, 6};
    const std::vector<Bytes> frames = MakeFrames(14, 1);
    for (const Bytes& frame : frames) {
        ASSERT_TRUE(Input(frame));
        store.WriteBlocks(GUID{});
    }
    const std::list<AdditionalStoreFile> closed = store.ClosedFiles();
    ASSERT_GE(closed.size(), 1u);
    const AdditionalStoreFile oldest = closed.front();
    host.journal.clear();
    EXPECT_TRUE(store.DeleteRecordBefore(oldest.dwEndTime + 1));
    ASSERT_FALSE(host.journal.empty());
    EXPECT_EQ(host.journal.front(), std::to_string(oldest.dwIndex) + " status 0 type 0 value 1");
    EXPECT_EQ(store.ClosedFiles().size(), closed.size() - 1);

    // Everything from T0 + 10 on goes: the open file keeps what lies before.
    // Its index and block info are flushed before its head: a flush that
    // fails keeps the head from the card and is reported; done again, it
    // succeeds.
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_WRITE_FAULT, region.image,
                                         true);
    EXPECT_FALSE(store.DeleteAheadRecord(T0 + 10));
    platform::testhooks::ClearFileFaults();
    EXPECT_TRUE(store.DeleteAheadRecord(T0 + 10));
    std::list<AdditionalStoreFile> files;
    ASSERT_TRUE(store.GetPlayFileList(0, 0xFFFFFFFFu, &files));
    for (const AdditionalStoreFile& file : files) EXPECT_LT(file.dwStartTime, T0 + 10);
    const std::string entries = SnapshotProgram(
        "rep = check_files(args[0], parse_places(args[1]))\n"
        "print(max([e['snap_time'] // 1000000 for f in rep['files'] for e in f.get('index', []) if e['snap_time']] or [0]))\n",
        {region.image, "region:1G:2M:" + std::to_string(files.back().dwIndex)});
    EXPECT_LT(std::stoul(entries), T0 + 10u);
    store.Stop();
}

// The play-file list writes the open file's new entries and head before it
// lists the file (end 0, after the closed ones).
TEST_F(SnapshotStoreTest, ThePlayFileListPutsTheOpenFilesEntriesOnTheCardFirst) {
    host.free = {3, 4, 5};
    CAdditionalStoreManager manager;
    manager.Initial();
    CAdditionalFaceInfoStore* faces = manager.GetStore(ADDITIONAL_DATA_FACE);
    ASSERT_NE(faces, nullptr);
    faces->SetHost(&host);
    const std::vector<Bytes> frames = MakeFrames(14, 1);
    for (const Bytes& frame : frames) {
        ASSERT_EQ(manager.AdditionalStreamInput(ADDITIONAL_DATA_FACE, Block(frame).get(), frame.size()), 1);
        manager.WriteBlocks();
    }
    EXPECT_EQ(manager.AdditionalStreamInput(3, Block(frames[0]).get(), frames[0].size()), 0);
    manager.PrepareWriteBlocks(0xFFFFFFFFu);
    manager.WriteBlocks();
    std::list<PlaybackSegment> segments;
    ASSERT_TRUE(manager.GetPlayFileList(ADDITIONAL_DATA_FACE, 0, 0xFFFFFFFFu, &segments));
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments.back().dwEndTime, 0u);
    for (auto it = segments.begin(); std::next(it) != segments.end(); ++it) EXPECT_NE(it->dwEndTime, 0u);
    // Before any stop, the checker finds every frame written so far named
    // in the index on the card.
    const std::vector<std::string> report = Check(TakenFiles());
    EXPECT_EQ(report[2], "index 1");
    std::list<PlaybackSegment> vehicles;
    EXPECT_FALSE(manager.GetPlayFileList(ADDITIONAL_DATA_VEHICLE, 0, 0xFFFFFFFFu, &vehicles));
    manager.Stop();
}

TEST(AdditionalSegments, ClosedFilesByEndThenStartAndOpenFilesLast) {
    auto seg = [](uint32_t start, uint32_t end, uint8_t path) {
        PlaybackSegment s{};
        s.PathGUID.Data4[7] = path;
        s.dwStartTime = start;
        s.dwEndTime = end;
        return s;
    };
    std::list<PlaybackSegment> list{seg(5, 0, 2), seg(30, 40, 1), seg(10, 40, 1), seg(1, 0, 1), seg(1, 20, 1)};
    SortAdditionalSegments(&list);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const PlaybackSegment& s : list) got.emplace_back(s.dwStartTime, s.dwEndTime);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 20}, {10, 40}, {30, 40}, {1, 0}, {5, 0}}));
    EXPECT_EQ(FileTypeCoverToDataType(8), 1u);
    EXPECT_EQ(FileTypeCoverToDataType(9), 2u);
    EXPECT_EQ(FileTypeCoverToDataType(1), 0u);
}

// A host that only reads adopts a file open at the last stop without
// touching the card, lists it, and deletes nothing.
TEST_F(SnapshotStoreTest, UnderTheReadOnlySettingFilesAreAdoptedInMemoryOnly) {
    host.free = {3};
    const std::vector<Bytes> frames = MakeFrames(3, 13);
    for (const Bytes& frame : frames) ASSERT_TRUE(Input(frame));
    store.Stop();
    const uint64_t hash = ImageHash();
    Configure(true);
    CAdditionalFaceInfoStore reader(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
    reader.SetHost(&host);
    host.journal.clear();
    RECFileInfo record = Record(3, 8, FILE_STATE_LAST);
    ASSERT_TRUE(reader.PushStoreFile(&record));
    EXPECT_EQ(record.byStatus, FILE_STATE_LAST);
    reader.DeleteAheadRecord(T0);
    reader.DeleteRecordBefore(T0 + 100);
    std::list<AdditionalStoreFile> files;
    ASSERT_TRUE(reader.GetPlayFileList(T0, T0 + 100, &files));
    EXPECT_EQ(files.front().dwIndex, 3u);
    reader.Stop();
    EXPECT_TRUE(host.journal.empty());
    EXPECT_EQ(ImageHash(), hash);
}

// The index readers over a file the store wrote: the keys of a range, the
// lookup of each, results kept in memory until written, block reads with
// their checks, and heads that do not describe the layout read past only
// by the use block 0 names.
TEST_F(SnapshotStoreTest, IndexReadersFindWhatTheStoreWrote) {
    host.free = {3};
    const std::vector<Bytes> frames = MakeFrames(6, 21, 120000);
    for (const Bytes& frame : frames) ASSERT_TRUE(Input(frame));
    store.Stop();
    // The checker's entries of seconds T0 + 1 .. T0 + 3, and the file's place.
    const std::vector<std::string> want = testsupport::Lines(SnapshotProgram(
        "places = parse_places(args[1])\nprint(places[0][0])\n"
        "rep = check_files(args[0], places)\n"
        "for e in rep['files'][0]['index']:\n"
        "    if int(args[2]) + 1 <= e['snap_time'] // 1000000 <= int(args[2]) + 3:\n"
        "        print(e['snap_time'], e['id'], e['block'])\n",
        {region.image, "region:1G:2M:3", std::to_string(T0)}));
    ASSERT_GE(want.size(), 2u);
    const uint64_t base = std::stoull(want[0]);

    CReadSnapFaceIndexTask reader(T0 + 1, T0 + 3);
    uint32_t blockSize = 0;
    ASSERT_TRUE(reader.Open(&region.path, 3, &blockSize));
    EXPECT_EQ(blockSize, ADDITIONAL_BLOCK_SIZE);
    std::list<SnapFaceKeyRecord> keys;
    reader.CollectKeys(&keys);
    ASSERT_EQ(keys.size(), want.size() - 1);
    auto line = want.begin() + 1;
    for (const SnapFaceKeyRecord& key : keys) {
        const std::vector<std::string> w = Words(*line++);
        EXPECT_EQ(key.ullSnapTime, std::stoull(w[0]));
        EXPECT_EQ(key.dwID, std::stoul(w[1]));
        int block = -1;
        FaceMatchResult result{};
        EXPECT_TRUE(reader.Find(uint32_t(key.ullSnapTime), uint32_t(key.ullSnapTime >> 32), key.dwID, &block, &result));
        EXPECT_EQ(block, std::stoi(w[2]));
    }
    // The limit counts the list, across files; out-of-range limits leave it.
    for (int limit : {0, -5, 200001}) reader.SetLimit(limit);
    std::list<SnapFaceKeyRecord> more(19999);
    reader.CollectKeys(&more);
    EXPECT_EQ(more.size(), 20000u);
    reader.SetLimit(1);
    std::list<SnapFaceKeyRecord> one;
    reader.CollectKeys(&one);
    EXPECT_EQ(one.size(), 1u);

    const SnapFaceKeyRecord first = keys.front();
    const uint32_t low = uint32_t(first.ullSnapTime), high = uint32_t(first.ullSnapTime >> 32);
    EXPECT_FALSE(reader.Contains(0, 0, 0));
    EXPECT_FALSE(reader.HasResult(low, high, first.dwID));
    FaceMatchResult positive{};
    positive.dwResult0 = 77;
    positive.byFlag = 1;
    positive.dwResult2 = 99;
    EXPECT_TRUE(reader.UpdateMatch(low, high, first.dwID, &positive));
    EXPECT_FALSE(reader.UpdateMatch(low, high, 0xFFFFFFF0u, &positive));
    EXPECT_TRUE(reader.HasResult(low, high, first.dwID));
    ASSERT_TRUE(reader.WriteIndex());

    CBlockBuffer block(ADDITIONAL_BLOCK_SIZE);
    EXPECT_EQ(reader.ReadBlock(block, 0), uint32_t(SNAP_BLOCK_OK));
    EXPECT_EQ(reader.ReadBlock(block, reader.Head().dwBlockCount), uint32_t(SNAP_BLOCK_END));
    // Block 4 was never written in this use: its tail carries no GUID.
    EXPECT_EQ(reader.ReadBlock(block, 4), uint32_t(SNAP_BLOCK_END));
    reader.Close();

    // A bad mark in block 0's block-info entry.
    imagefile::WriteAt(region.image, base + ADDITIONAL_BLOCK_INFO_OFFSET, &BAD_BLOCK_GUID, sizeof(GUID));
    CReadFaceInfoTask walker(T0, T0 + 100);
    PlaybackSegment segment{};
    segment.PathGUID = region.path;
    segment.dwIndex = 3;
    ASSERT_TRUE(walker.Open(segment, &blockSize));
    EXPECT_EQ(walker.ReadBlock(block, 0), uint32_t(SNAP_BLOCK_BAD));
    EXPECT_TRUE(walker.HasResult(low, high, first.dwID));
    uint32_t n = 99;
    ASSERT_TRUE(walker.NextBlock(block, &n));
    EXPECT_EQ(n, 1u);
    walker.CloseAndRewind();
    CReadFaceInfoTask outside(T0 + 1000, T0 + 2000);
    ASSERT_TRUE(outside.Open(segment, &blockSize));
    EXPECT_FALSE(outside.NextBlock(block, &n));
    EXPECT_TRUE(outside.AtEnd());
    outside.Close();

    // A head that does not describe the layout is read past by the use its
    // block 0 names, and the index is never written back through it; with
    // block 0 naming no use, the file is refused.
    SnapshotProgram("damage(args[0], parse_places(args[1])[0], 'head-entry-size')\n", {region.image, "region:1G:2M:3"});
    CReadSnapFaceIndexTask damaged(T0 + 1, T0 + 3);
    ASSERT_TRUE(damaged.Open(&region.path, 3, &blockSize));
    std::list<SnapFaceKeyRecord> again;
    damaged.CollectKeys(&again);
    EXPECT_EQ(again.size(), keys.size());
    EXPECT_EQ(damaged.ReadBlock(block, 1), uint32_t(SNAP_BLOCK_OK));
    EXPECT_FALSE(damaged.WriteIndex());
    damaged.Close();
    SnapshotProgram("damage(args[0], parse_places(args[1])[0], 'tail-zero', block=0)\n",
                    {region.image, "region:1G:2M:3"});
    CReadSnapFaceIndexTask broken(0, 0xFFFFFFFFu);
    EXPECT_FALSE(broken.Open(&region.path, 3, &blockSize));
}

// A block whose sector refuses its writes is marked bad in the block info,
// with its times, and still uses its number; its data goes to the next
// block, and the host hears of the bad block. The first refusal tells
// nothing yet: the block waits for a try after the card took a write (the
// flush after the refusal).
TEST_F(SnapshotStoreTest, AFailedBlockWriteIsMarkedBadAndKeepsItsNumber) {
    host.free = {3};
    const std::vector<Bytes> frames = MakeFrames(4, 31, 30000);
    ASSERT_TRUE(Input(frames[0]));
    store.PrepareWriteBlocks(0xFFFFFFFFu);
    ASSERT_TRUE(store.WriteBlocks(GUID{}));
    const uint64_t file3 =
        std::stoull(Words(SnapshotProgram("print(parse_places(args[0])[0][0])\n", {"region:1G:2M:3"}))[0]);
    platform::testhooks::InjectWriteFaultAt(file3 + ADDITIONAL_DATA_OFFSET + ADDITIONAL_BLOCK_SIZE, ERROR_WRITE_FAULT,
                                            region.image);
    ASSERT_TRUE(Input(frames[1]));
    store.PrepareWriteBlocks(0xFFFFFFFFu);
    // The first refusal tells nothing, nor one more alone after the card
    // took a write (the flush after it): the third is the sector's own.
    EXPECT_FALSE(store.WriteBlocks(GUID{}));
    EXPECT_FALSE(store.WriteBlocks(GUID{}));
    EXPECT_TRUE(host.heard.empty());
    EXPECT_TRUE(store.WriteBlocks(GUID{}));
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(host.heard, std::vector<std::string>{"OnBadTrack 3"});
    ASSERT_TRUE(Input(frames[2]));
    store.Stop();
    const std::string out = SnapshotProgram(
        "rep = check_files(args[0], parse_places(args[1]))\nf = rep['files'][0]\n"
        "print(*[int(b['bad']) for b in f['block_info'][:4]], f['head']['current_block'], f['block_info'][1]['start'],\n"
        "      f['block_info'][2]['start'], len(rep['frames']))\n",
        {region.image, "region:1G:2M:3"});
    EXPECT_EQ(out, "0 1 0 0 4 " + std::to_string(T0 + 1) + " " + std::to_string(T0 + 1) + " 3\n");
}

TEST(SnapshotFileFormat, BlockCountsAndUsableHeads) {
    const uint64_t B = ADDITIONAL_BLOCK_SIZE;
    EXPECT_EQ(AdditionalBlockCount(ADDITIONAL_DATA_OFFSET + 3 * B + 5), 3u);
    EXPECT_EQ(AdditionalBlockCount(ADDITIONAL_DATA_OFFSET + B - 1), 0u);
    // The block-info section describes no more than 10,922 blocks.
    EXPECT_EQ(AdditionalBlockCount(8ull << 30), 10922u);
    AdditionalFileHead head{};
    InitAdditionalFileHead(&head, T0);
    head.dwIndexOffset = ADDITIONAL_INDEX_OFFSET;
    head.dwIndexEntrySize = 32;
    head.dwBlockInfoOffset = ADDITIONAL_BLOCK_INFO_OFFSET;
    head.dwBlockInfoEntrySize = 24;
    head.dwDataOffset = ADDITIONAL_DATA_OFFSET;
    head.dwBlockSize = ADDITIONAL_BLOCK_SIZE;
    head.byPrivateHeadOffset = 88;
    head.dwBlockCount = 5;
    const uint64_t len = ADDITIONAL_DATA_OFFSET + 5 * B;
    EXPECT_TRUE(IsUsableAdditionalHead(head, len));
    struct Bad {
        const char* what;
        void (*change)(AdditionalFileHead*);
    } bad[] = {
        {"entry size 0", [](AdditionalFileHead* h) { h->dwIndexEntrySize = 0; }},
        {"sections swapped", [](AdditionalFileHead* h) { std::swap(h->dwIndexOffset, h->dwBlockInfoOffset); }},
        {"block size", [](AdditionalFileHead* h) { h->dwBlockSize = 0x20000; }},
        {"count past the file", [](AdditionalFileHead* h) { h->dwBlockCount = 6; }},
        {"no blocks", [](AdditionalFileHead* h) { h->dwBlockCount = 0; }},
        {"current past the count", [](AdditionalFileHead* h) { h->dwCurrentBlock = 5; }},
        {"private header inside the head", [](AdditionalFileHead* h) { h->byPrivateHeadOffset = 20; }},
        {"head size", [](AdditionalFileHead* h) { h->byHeadSize = 87; }},
    };
    for (const Bad& b : bad) {
        AdditionalFileHead changed = head;
        b.change(&changed);
        EXPECT_FALSE(IsUsableAdditionalHead(changed, len)) << b.what;
    }
}

}  // namespace
