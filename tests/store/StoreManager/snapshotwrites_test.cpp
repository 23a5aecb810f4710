// Write errors in the snapshot store, one kind per row: a sector of the
// card that refuses every write (a bad sector, a card out for a moment)
// under a data block, the last block of a file, the writing file's index,
// block info or head, a full file's index when the frame that ran on from
// it is listed, or the next file's zeroed index, zeroed block info
// or new head, or a file-table entry that does not take; a data block
// followed by a flush that fails too; and some of them with a reader
// listing the files after every writer pass (which writes the writing
// file's index and head, and sends each block to the card alone). Frames
// go in with a writer pass after each, until the store stops; then the
// faults clear.
//
// Each row checks what the host heard, that no frame handed in is missing
// from the card and no index entry names a frame that is not whole there
// (the snapshot tool, tests/tools/snapshotfile.py, reads the card
// byte for byte against the frames), that a read-only opening lists the
// files and writes nothing, and that a recording host's opening then
// lists every frame.
#include "platform/win/testhooks.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

using namespace snapshottest;

// The files of args[1] in that order against the frames of args[2]:
// "lost N" frames not whole on the card, "unreadable N" index entries
// naming no whole frame handed in, "unlisted N" whole frames whose ids
// have no entry, then each error the tool finds.
const char* const kLossCheck = R"PY(
frames = read_frame_file(args[2])
report = check_files(args[0], parse_places("region:1G:" + args[3] + ":" + args[1]))
wanted = {hashlib.sha256(f).hexdigest() for f in frames}
whole = [f for f in report["frames"] if f["sha256"] in wanted]
print("lost", len(wanted - {f["sha256"] for f in whole}))
keys = {(f["snap_time"], i, f["file"], f["block"]) for f in whole for i in f["ids"]}
entries = {(e["snap_time"], e["id"], k, e["block"]) for k, fi in enumerate(report["files"])
           for e in fi.get("index", []) if e["snap_time"] and e["id"]}
print("unreadable", len(entries - keys))
print("unlisted", len(keys - entries), *sorted({(k[2], k[3]) for k in keys - entries}))
for pr in report["problems"]:
    if pr["severity"] == "error":
        print("error", pr["code"], pr.get("where", ""))
)PY";

constexpr uint64_t B = ADDITIONAL_BLOCK_SIZE;

struct WriteErrorRow {
    const char* kind;
    // The sector that refuses writes: file and offset in it; file 0 for
    // none.
    uint32_t file;
    uint64_t offset;
    // Set once file 3's table entry says this status (1: taken, 2: full),
    // else before the first frame.
    uint8_t once;
    // A table entry that does not take: file and status (0: none).
    std::pair<uint32_t, uint8_t> table;
    // What the host hears, each line at least once and nothing else.
    std::set<std::string> heard;
    // A file the store gave up and the path manager is not to offer again.
    std::vector<uint32_t> removed;
    // After the recording host's opening, the frames whose entries are not
    // listed: a writing file whose index never reached the card is rebuilt
    // from its blocks, which cannot list the frame that runs on into the
    // next file (first file, last block); nor can a full file whose index
    // did not take that frame's entries.
    const char* unlisted = "unlisted 0";
    // A data block's failure is followed by a failed flush: the next one
    // after the bad-block mark is written.
    bool flushFails = false;
    // A reader lists the files after every writer pass (which writes the
    // writing file's index and head).
    bool listing = false;
};

class SnapshotWriteErrorTest : public SnapshotRegionTest {
protected:
    uint64_t ImageHash() const { return testsupport::ImageFingerprint(region.image); }
    // `section`: the region's file length.
    std::vector<std::string> Check(const std::string& files, const std::string& section = "2M") {
        return testsupport::Lines(SnapshotProgram(kLossCheck, {region.image, files, frameFile, section}));
    }
    // The files the table lists for snapshots, in the order they were
    // taken, as the checker's list.
    std::string Chain() const {
        std::string list;
        for (const std::string& line : host.journal) {
            const std::vector<std::string> w = Words(line);
            const uint32_t index = std::stoul(w[0]);
            const std::string name = std::to_string(index);
            if (host.table.count(index) && list.find(name) == std::string::npos)
                list += (list.empty() ? "" : ",") + name;
        }
        return list;
    }
    // The files a host that only reads lists; it writes nothing.
    std::vector<uint32_t> OpenReadOnly() {
        const uint64_t before = ImageHash();
        Configure(true);
        std::vector<uint32_t> listed;
        {
            CAdditionalFaceInfoStore reader(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            reader.SetHost(&host);
            listed = Open(&reader);
            reader.Stop();
        }
        EXPECT_EQ(ImageHash(), before);
        Configure(false);
        return listed;
    }
    // A recording host's opening (and its repair), then its stop.
    void OpenRecording() {
        CAdditionalFaceInfoStore again(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
        again.SetHost(&host);
        Open(&again);
        again.Stop();
    }
    // Opens the files of the table as a record path does: one left being
    // written is repaired first.
    std::vector<uint32_t> Open(CAdditionalFaceInfoStore* store) {
        for (const auto& entry : host.table) {
            RECFileInfo record = entry.second;
            if (record.StreamType != 8) continue;
            if (record.byStatus == FILE_STATE_USING) {
                EXPECT_TRUE(store->RepairRecord(&record));
            }
            EXPECT_TRUE(store->PushStoreFile(&record));
        }
        std::list<AdditionalStoreFile> files;
        store->GetPlayFileList(0, 0xFFFFFFFFu, &files);
        std::vector<uint32_t> out;
        for (const AdditionalStoreFile& file : files) out.push_back(file.dwIndex);
        return out;
    }
};

TEST_F(SnapshotWriteErrorTest, AFailedWriteIsToldAndCostsNoFrame) {
    const WriteErrorRow rows[] = {
        {"data block", 3, ADDITIONAL_DATA_OFFSET + 1 * B, 0, {}, {"OnBadTrack 3"}, {}},
        {"last block of a file", 3, ADDITIONAL_DATA_OFFSET + 4 * B, 0, {}, {"OnBadTrack 3"}, {}},
        {"writing file's index", 3, ADDITIONAL_INDEX_OFFSET, FILE_STATE_USING, {}, {"OnWriteFail 3"}, {},
         "unlisted 3 (0, 4)"},
        {"writing file's block info", 3, ADDITIONAL_BLOCK_INFO_OFFSET, FILE_STATE_USING, {}, {"OnWriteFail 3"}, {}},
        {"writing file's head", 3, 0, FILE_STATE_USING, {}, {"OnWriteFail 3"}, {}},
        {"full file's index, for the frame run on from it", 3, ADDITIONAL_INDEX_OFFSET, FILE_STATE_FULL, {},
         {"OnWriteFail 3"}, {}, "unlisted 3 (0, 4)"},
        {"full file's table entry", 0, 0, 0, {3, FILE_STATE_FULL}, {"OnWriteFail 3"}, {}},
        {"next file's zeroed index", 4, ADDITIONAL_INDEX_OFFSET, 0, {}, {"OnWriteFail 4"}, {4}},
        {"next file's zeroed block info", 4, ADDITIONAL_BLOCK_INFO_OFFSET, 0, {}, {"OnWriteFail 4"}, {4}},
        {"next file's head", 4, 0, 0, {}, {"OnWriteFail 4"}, {4}},
        {"next file's table entry", 0, 0, 0, {4, FILE_STATE_USING}, {"OnWriteFail 4"}, {4}},
        {"data block, then a flush", 3, ADDITIONAL_DATA_OFFSET + 1 * B, 0, {}, {"OnBadTrack 3", "OnWriteFail 3"}, {},
         "unlisted 0", true},
        {"data block, then a reader's flush", 3, ADDITIONAL_DATA_OFFSET + 1 * B, 0, {},
         {"OnBadTrack 3", "OnWriteFail 3"}, {}, "unlisted 0", true, true},
        {"last block of a file, then a flush", 3, ADDITIONAL_DATA_OFFSET + 4 * B, 0, {},
         {"OnBadTrack 3", "OnWriteFail 3"}, {}, "unlisted 0", true},
        {"last block of a file, then a reader's flush", 3, ADDITIONAL_DATA_OFFSET + 4 * B, 0, {},
         {"OnBadTrack 3", "OnWriteFail 3"}, {}, "unlisted 0", true, true},
        {"next file's zeroed index, with a reader listing", 4, ADDITIONAL_INDEX_OFFSET, 0, {}, {"OnWriteFail 4"}, {4},
         "unlisted 0", false, true},
    };
    // Nine blocks of frames, one block each with a reader listing: file 3
    // fills and the frames go on in the next files.
    const std::vector<Bytes> frames = MakeFrames(22, 61, 200000);
    const std::string places =
        SnapshotProgram("print(*[p[0] for p in parse_places(args[0])])\n", {"region:1G:2M:3,4,5,6,7,8"});
    const std::vector<std::string> at = Words(places);
    const std::string pristine = dir.file("pristine.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, pristine));
    for (const WriteErrorRow& row : rows) {
        SCOPED_TRACE(row.kind);
        host.free = {3, 4, 5, 6, 7, 8};
        host.journal.clear();
        host.heard.clear();
        host.removed.clear();
        host.table.clear();
        host.failTable.clear();
        if (row.table.first) host.failTable.push_back(row.table);
        auto inject = [&] {
            if (row.file)
                platform::testhooks::InjectWriteFaultAt(std::stoull(at[row.file - 3]) + row.offset, ERROR_CRC,
                                                        region.image);
        };
        // The file's block info is written when the file is laid out, then
        // at once after a data block failed.
        int blockInfoWrites = 0;
        if (row.flushFails)
            platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string& path,
                                                  uint64_t offset, uint32_t) {
                if (op == platform::testhooks::FileOp::Write && path.find(region.image) != std::string::npos &&
                    offset == std::stoull(at[row.file - 3]) + ADDITIONAL_BLOCK_INFO_OFFSET && ++blockInfoWrites == 2)
                    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_CRC,
                                                         region.image);
            });
        if (!row.once) inject();
        bool injected = !row.once, passFailed = false;
        {
            CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            store.SetHost(&host);
            for (const Bytes& frame : frames) {
                ASSERT_TRUE(store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size())));
                if (!store.WriteBlocks(GUID{}) && store.WaitingBlocks() > 0) passFailed = true;
                if (row.listing) {
                    std::list<AdditionalStoreFile> listed;
                    store.GetPlayFileList(0, 0xFFFFFFFFu, &listed);
                }
                if (!injected && host.table.count(3) && host.table[3].byStatus >= row.once) {
                    inject();
                    injected = true;
                }
            }
            store.Stop();
            platform::testhooks::SetFileTrace({});
            platform::testhooks::ClearFileFaults();
        }
        EXPECT_EQ(std::set<std::string>(host.heard.begin(), host.heard.end()), row.heard);
        EXPECT_EQ(host.removed, row.removed);
        // A pass that left a block waiting for a failed write said so.
        if (!row.removed.empty()) {
            EXPECT_TRUE(passFailed);
        }
        const std::string chain = Chain();
        ASSERT_FALSE(chain.empty());
        for (uint32_t gone : row.removed) EXPECT_EQ(chain.find(std::to_string(gone)), std::string::npos);
        std::vector<std::string> report = Check(chain);
        EXPECT_EQ(report[0], "lost 0") << chain;
        EXPECT_EQ(report[1], "unreadable 0");
        EXPECT_EQ(report.size(), 3u) << report.back();

        // A host that only reads lists the files and writes nothing.
        EXPECT_EQ(OpenReadOnly().size(), size_t(std::count(chain.begin(), chain.end(), ',') + 1));

        // A recording host's opening lists every frame, readable.
        OpenRecording();
        report = Check(chain);
        EXPECT_EQ(report[0], "lost 0");
        EXPECT_EQ(report[1], "unreadable 0");
        EXPECT_EQ(report[2], row.unlisted);
        EXPECT_EQ(report.size(), 3u) << report.back();
        // The next row starts from the same card.
        ASSERT_TRUE(testsupport::CopyImage(pristine, region.image));
    }
}

// The card refuses the blocks after a frame's first block in the file
// being written, more of them in a row than a writer pass goes past, and
// the store stops: the block with the frame's end never lands, and the
// index written at the stop's close does not list the frame.
class SnapshotStopTest : public SnapshotWriteErrorTest {
protected:
    void SetUp() override {
        SnapshotWriteErrorTest::SetUp();
        // Files of 4 MiB: more blocks than the bad ones a pass goes past.
        region.Unregister();
        region = blockio::BuildRegion(dir.file("rec4.img"), 256, "--file-section-len 4M");
        ASSERT_TRUE(region.Register());
        host.path = region.path;
    }
};

TEST_F(SnapshotStopTest, AStopWithTheFramesEndRefusedListsNoFrameCutShort) {
    ASSERT_GT(AdditionalBlockCount(4u << 20), 11u);
    host.free = {3, 4};
    const std::string place = SnapshotProgram("print(parse_places(args[0])[0][0])\n", {"region:1G:4M:3"});
    const uint64_t data = std::stoull(Words(place)[0]) + ADDITIONAL_DATA_OFFSET;
    // Which data blocks of file 3 were written, as the file layer sees it.
    std::set<uint64_t> written;
    platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string& path, uint64_t offset,
                                          uint32_t size) {
        if (op == platform::testhooks::FileOp::Write && path.find(region.image) != std::string::npos &&
            offset >= data && size == B)
            written.insert((offset - data) / B);
    });
    for (uint64_t n = 2; n < 10; ++n)
        platform::testhooks::InjectWriteFaultAt(data + n * B, ERROR_CRC, region.image);
    const std::vector<Bytes> frames = MakeFrames(12, 29, 200000);
    size_t handed = 0;
    {
        CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
        store.SetHost(&host);
        // Frames until block 1 is written: it fills with the frame that
        // goes on into block 2, whose end waits in memory.
        while (!written.count(1) && handed < frames.size()) {
            const Bytes& frame = frames[handed++];
            ASSERT_TRUE(store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size())));
            (void)store.WriteBlocks(GUID{});
        }
        ASSERT_TRUE(written.count(1));
        store.Stop();
    }
    platform::testhooks::SetFileTrace({});
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(std::set<std::string>(host.heard.begin(), host.heard.end()), std::set<std::string>{"OnBadTrack 3"});
    ASSERT_EQ(host.table.at(3).byStatus, FILE_STATE_LAST);
    // The frames handed in before the last are whole and listed; the last
    // is lost, and nothing names it.
    const std::vector<Bytes> kept(frames.begin(), frames.begin() + handed);
    {
        std::ofstream out(frameFile, std::ios::binary | std::ios::trunc);
        for (const Bytes& frame : kept) {
            const uint32_t n = static_cast<uint32_t>(frame.size());
            out.write(reinterpret_cast<const char*>(&n), 4);
            out.write(reinterpret_cast<const char*>(frame.data()), n);
        }
    }
    std::vector<std::string> report = Check("3", "4M");
    EXPECT_EQ(report[0], "lost 1");
    EXPECT_EQ(report[1], "unreadable 0");
    EXPECT_EQ(report[2], "unlisted 0");

    // Opened again, read-only and by a recording host: the same.
    EXPECT_EQ(OpenReadOnly(), std::vector<uint32_t>{3});
    OpenRecording();
    report = Check("3", "4M");
    EXPECT_EQ(report[1], "unreadable 0");
}

}  // namespace
