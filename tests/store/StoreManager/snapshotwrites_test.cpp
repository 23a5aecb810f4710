// Write errors in the snapshot store, one kind per row: a sector of the
// card that refuses every write (a bad sector, a card out for a moment)
// under a data block, the last block of a file, the writing file's index,
// block info or head, a full file's index when the frame that ran on from
// it is listed, or the next file's zeroed index, zeroed block info
// or new head, or a file-table entry that does not take; a data block
// followed by a flush that fails too (also the next file's first block,
// where the frame run on from the full file ends); and some of them with
// a reader listing the files after every writer pass (which writes the
// writing file's index and head, and sends each block to the card alone).
// Frames go in with a writer pass after each, until the store stops; then
// the faults clear. Some rows send faces and vehicles as cameras do, into
// both stores: one refuses the nth data-block write of the run once (its
// next try lands: nothing is marked or told), others put a worn sector
// (the flush after each of its refusals refused too, while the card takes
// the other store's writes) under a data block (marked bad at its second
// try) or under a new file's index or head (given back after three
// refusals of its own, the next file taken).
//
// Each row checks what the host heard, that no frame handed in is missing
// from the card and no index entry names a frame that is not whole there
// (the snapshot tool, tests/tools/snapshotfile.py, reads the card
// byte for byte against the frames), that a read-only opening lists the
// files and writes nothing, and that a recording host's opening then
// lists every frame.
#include "platform/win/testhooks.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/store/cardtools.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace snapshottest;

// A recording host's registry, state hub and path manager, each knowing
// the next, over the snapshot stores.
struct RecordingStore {
    explicit RecordingStore(CAdditionalStoreManager* snapshots) : pm(snapshots, &hub) {}
    CRecordGroupRegistry registry{&pm};
    CAVPStateNotify hub{&registry};
    CPathManager pm;
};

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
    // did not take that frame's entries. (A flush after its last block that
    // failed once costs it nothing: its entries wait for the next flush
    // the card takes.)
    const char* unlisted = "unlisted 0";
    // A data block's failure is followed by a failed flush: the next one
    // after the bad-block mark is written.
    bool flushFails = false;
    // A reader lists the files after every writer pass (which writes the
    // writing file's index and head).
    bool listing = false;
    // A camera's stream: faces 10 ms apart and vehicles 33 ms apart, each
    // kind into its own store and both writing the card, a writer pass
    // after each frame and a reader listing both kinds once, after face
    // frame `listAt`. The `nthData`-th data-block write of the run,
    // counted over the files of both, is refused, and the card's next
    // flush after it fails once. 0: the frames below into the face store.
    uint32_t nthData = 0;
    int listAt = -1;
    // A worn sector: the flush after each refusal of the sector is refused
    // too, while the card takes every other write; the camera's stream
    // into both stores (so that the card takes writes of the other store
    // between the tries), a reader listing once.
    bool worn = false;
};

class SnapshotWriteErrorTest : public SnapshotRegionTest {
protected:
    uint64_t ImageHash() const { return testsupport::ImageFingerprint(region.image); }
    // `section`: the region's file length; `frames`: the frame file
    // (frameFile when empty).
    std::vector<std::string> Check(const std::string& files, const std::string& section = "2M",
                                   const std::string& frames = "") {
        return testsupport::Lines(
            SnapshotProgram(kLossCheck, {region.image, "region:1G:" + section + ":" + files,
                                         frames.empty() ? frameFile : frames}));
    }
    // The files the table lists for snapshots of the file type, in the
    // order they were taken, as the checker's list.
    std::string Chain(uint8_t type = 8) const {
        std::string list;
        for (const std::string& line : host.journal) {
            const std::vector<std::string> w = Words(line);
            const uint32_t index = std::stoul(w[0]);
            const std::string name = std::to_string(index);
            if (host.table.count(index) && host.table.at(index).StreamType == type &&
                ("," + list + ",").find("," + name + ",") == std::string::npos)
                list += (list.empty() ? "" : ",") + name;
        }
        return list;
    }
    // The files a host that only reads lists, of the file types; it
    // writes nothing.
    std::vector<uint32_t> OpenReadOnly(const std::vector<uint8_t>& types = {8}) {
        const uint64_t before = ImageHash();
        Configure(true);
        std::vector<uint32_t> listed;
        for (uint8_t type : types) {
            CAdditionalFaceInfoStore reader(type, type - 7, ADDITIONAL_BLOCK_SIZE, 30);
            reader.SetHost(&host);
            for (uint32_t index : Open(&reader)) listed.push_back(index);
            reader.Stop();
        }
        EXPECT_EQ(ImageHash(), before);
        Configure(false);
        return listed;
    }
    // A recording host's opening (and its repair), then its stop.
    void OpenRecording(const std::vector<uint8_t>& types = {8}) {
        for (uint8_t type : types) {
            CAdditionalFaceInfoStore again(type, type - 7, ADDITIONAL_BLOCK_SIZE, 30);
            again.SetHost(&host);
            Open(&again);
            again.Stop();
        }
    }
    // Opens the files of the table as a record path does: one left being
    // written is repaired first.
    std::vector<uint32_t> Open(CAdditionalFaceInfoStore* store) {
        for (const auto& entry : host.table) {
            RECFileInfo record = entry.second;
            if (record.StreamType != store->GetFileType()) continue;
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
        {"next file's first block, with the end of the frame run on into it, then a flush", 4, ADDITIONAL_DATA_OFFSET,
         0, {}, {"OnBadTrack 4", "OnWriteFail 4"}, {}, "unlisted 0", true},
        {"a camera's faces and vehicles, the 40th data block once, then a flush, a reader listing once", 0, 0, 0, {},
         {}, {}, "unlisted 0", false, false, 40, 200},
        {"a camera's faces and vehicles, a worn sector under a data block", 3, ADDITIONAL_DATA_OFFSET + 1 * B, 0, {},
         {"OnBadTrack 3"}, {}, "unlisted 0", false, false, 0, 200, true},
        {"a camera's faces and vehicles, a worn sector under a new file's index", 5, ADDITIONAL_INDEX_OFFSET, 0, {},
         {"OnWriteFail 5"}, {5}, "unlisted 0", false, false, 0, 200, true},
        {"a camera's faces and vehicles, a worn sector under a new file's head", 5, 0, 0, {},
         {"OnWriteFail 5"}, {5}, "unlisted 0", false, false, 0, 200, true},
    };
    // Nine blocks of frames, one block each with a reader listing: file 3
    // fills and the frames go on in the next files.
    const std::vector<Bytes> frames = MakeFrames(22, 61, 200000);
    // A camera's stream: 500 faces of 5 to 40 kB and 150 vehicles of 20 to
    // 150 kB, some 90 blocks over the two stores' files.
    const std::string faceFile = dir.file("faces.bin"), carFile = dir.file("cars.bin");
    SnapshotProgram(kStreamFrames, {faceFile, "7", "500", "10000", "5000", "40000", "face", std::to_string(US0)});
    SnapshotProgram(kStreamFrames, {carFile, "8", "150", "33333", "20000", "150000", "vehicle", std::to_string(US0)});
    const std::vector<Bytes> faces = ReadFrames(faceFile), cars = ReadFrames(carFile);
    std::string numbers = "3";
    for (uint32_t n = 4; n <= 40; ++n) numbers += "," + std::to_string(n);
    const std::string places =
        SnapshotProgram("print(*[p[0] for p in parse_places(args[0])])\n", {"region:1G:2M:" + numbers});
    const std::vector<std::string> at = Words(places);
    const uint64_t firstFile = std::stoull(at[0]), fileLen = std::stoull(at[1]) - firstFile;
    const std::string pristine = dir.file("pristine.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, pristine));
    for (const WriteErrorRow& row : rows) {
        SCOPED_TRACE(row.kind);
        host.free = {3, 4, 5, 6, 7, 8};
        const bool camera = row.nthData || row.worn;
        if (camera)
            for (uint32_t n = 9; n <= 40; ++n) host.free.push_back(n);
        host.journal.clear();
        host.heard.clear();
        host.removed.clear();
        host.table.clear();
        host.failTable.clear();
        if (row.table.first) host.failTable.push_back(row.table);
        auto inject = [&] {
            if (row.file)
                platform::testhooks::InjectWriteFaultAt(std::stoull(at[row.file - 3]) + row.offset, ERROR_CRC,
                                                        region.image, row.worn);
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
        // The data-block writes of the run, over the files of both stores.
        uint32_t dataWrites = 0;
        if (row.nthData)
            platform::testhooks::InjectWriteFaultWhere(
                [&](const std::string& path, uint64_t offset, uint64_t size) {
                    if (path.find(region.image) == std::string::npos || size != B || offset < firstFile ||
                        (offset - firstFile) % fileLen < ADDITIONAL_DATA_OFFSET || ++dataWrites != row.nthData)
                        return false;
                    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_IO_DEVICE,
                                                         region.image);
                    return true;
                },
                ERROR_IO_DEVICE);
        // (store, frame) in the order they are handed in.
        std::vector<std::pair<int, const Bytes*>> inputs;
        if (!camera)
            for (const Bytes& frame : frames) inputs.push_back({0, &frame});
        for (size_t n = 0, car = 0; camera && n < faces.size(); ++n) {
            inputs.push_back({0, &faces[n]});
            for (; car < cars.size() && car * 33333 <= n * 10000; ++car) inputs.push_back({1, &cars[car]});
        }
        if (!row.once) inject();
        bool injected = !row.once, passFailed = false;
        {
            CAdditionalFaceInfoStore faceStore(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            CAdditionalFaceInfoStore carStore(9, 2, ADDITIONAL_BLOCK_SIZE, 30);
            CAdditionalFaceInfoStore* const stores[] = {&faceStore, &carStore};
            for (CAdditionalFaceInfoStore* each : stores) each->SetHost(&host);
            int facesIn = 0;
            for (const auto& input : inputs) {
                CAdditionalFaceInfoStore& store = *stores[input.first];
                const Bytes& frame = *input.second;
                ASSERT_TRUE(store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size())));
                if (!store.WriteBlocks(GUID{}) && store.WaitingBlocks() > 0) passFailed = true;
                if (input.first == 0) ++facesIn;
                if (row.listing || (input.first == 0 && facesIn == row.listAt + 1)) {
                    std::list<AdditionalStoreFile> listed;
                    for (CAdditionalFaceInfoStore* each : stores) each->GetPlayFileList(0, 0xFFFFFFFFu, &listed);
                }
                if (!injected && host.table.count(3) && host.table[3].byStatus >= row.once) {
                    inject();
                    injected = true;
                }
            }
            for (CAdditionalFaceInfoStore* each : stores) each->Stop();
            platform::testhooks::SetFileTrace({});
            platform::testhooks::ClearFileFaults();
        }
        EXPECT_EQ(std::set<std::string>(host.heard.begin(), host.heard.end()), row.heard);
        EXPECT_EQ(host.removed, row.removed);
        // A pass that left a block waiting for a failed write said so.
        if (!row.removed.empty()) {
            EXPECT_TRUE(passFailed);
        }
        // Each store's files against the frames handed to it.
        const std::vector<uint8_t> types = camera ? std::vector<uint8_t>{8, 9} : std::vector<uint8_t>{8};
        auto framesOf = [&](uint8_t type) { return !camera ? frameFile : type == 8 ? faceFile : carFile; };
        size_t files = 0;
        for (uint8_t type : types) {
            const std::string chain = Chain(type);
            ASSERT_FALSE(chain.empty());
            for (uint32_t gone : row.removed)
                EXPECT_EQ(("," + chain + ",").find("," + std::to_string(gone) + ","), std::string::npos) << chain;
            const std::vector<std::string> report = Check(chain, "2M", framesOf(type));
            EXPECT_EQ(report[0], "lost 0") << chain;
            EXPECT_EQ(report[1], "unreadable 0");
            EXPECT_EQ(report.size(), 3u) << report.back();
            files += std::count(chain.begin(), chain.end(), ',') + 1;
        }

        // A host that only reads lists the files and writes nothing.
        EXPECT_EQ(OpenReadOnly(types).size(), files);

        // A recording host's opening lists every frame, readable.
        OpenRecording(types);
        for (uint8_t type : types) {
            const std::vector<std::string> report = Check(Chain(type), "2M", framesOf(type));
            EXPECT_EQ(report[0], "lost 0");
            EXPECT_EQ(report[1], "unreadable 0");
            EXPECT_EQ(report[2], row.unlisted);
            EXPECT_EQ(report.size(), 3u) << report.back();
        }
        // The next row starts from the same card.
        ASSERT_TRUE(testsupport::CopyImage(pristine, region.image));
    }
}

// The card refuses the flush of a full file's close (it hesitates): once,
// twice, and at every try. Frames go in with a writer pass after each, a
// second apart on the store's clock, so that an owed close is tried again
// at the next pass (or, with the clock held, once the card took a write
// since the refusal: file 4's first block). The first refusal tells nothing
// yet: a close refused at every try while the card takes the other writes
// is given up at its fourth. File 3 fills
// with its blocks, or with its index (frames of 100 faces and vehicles,
// blocks left over), and the frame begun in its last block written runs on
// into file 4. The host hears of the refused close once. A close that
// takes at a later try leaves file 3 closed as full, and every frame handed
// in whole and listed, before and after a recording host's opening. One
// refused at every try leaves file 3 marked as being written, the frame
// that runs on listed by the index the tries wrote; the opening's repair
// keeps it when file 3 is used up (its end may lie in the next file) and
// drops it when blocks are left (a file cut off): that frame is all it
// costs.
// A full file whose close went in but whose table entry the card refused
// (a drop-out just then): the entry is owed and written again at the next
// writer passes, so that the card does not keep the file "being written";
// refused at every try, it is given up and the file stays as the card has
// it, for the next opening. The host hears of it once.
TEST_F(SnapshotWriteErrorTest, AFullFilesRefusedTableEntryIsWrittenAgain) {
    const struct {
        const char* kind;
        uint32_t refusals;
        uint8_t status;  // file 3's entry on the card at the end
    } rows[] = {
        {"refused once", 1, FILE_STATE_FULL},
        {"refused three times", 3, FILE_STATE_FULL},
        {"refused at every try", 1000, FILE_STATE_USING},
    };
    const std::vector<Bytes> large = MakeFrames(22, 61, 200000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        host.free = {3, 4, 5, 6, 7, 8};
        host.heard.clear();
        host.table.clear();
        host.refuseTable = {{{3u, uint8_t(FILE_STATE_FULL)}, row.refusals}};
        {
            CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            store.SetHost(&host);
            for (const Bytes& frame : large) {
                ASSERT_TRUE(store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size())));
                (void)store.WriteBlocks(GUID{});
                now += 1;
            }
            store.Stop();
        }
        EXPECT_EQ(host.heard, std::vector<std::string>{"OnWriteFail 3"});
        ASSERT_TRUE(host.table.count(3));
        EXPECT_EQ(host.table.at(3).byStatus, row.status);
        host.refuseTable.clear();
    }
}

TEST_F(SnapshotWriteErrorTest, ARefusedCloseOfAFullFileIsTriedAgain) {
    struct Row {
        const char* kind;
        bool crowded;
        uint32_t refusals;
        // The store's clock between frames: 0 leaves the next try to the
        // pass after the card took a write.
        uint32_t secondsApart;
        // What file 3's close came to: its table status, and its tries.
        uint8_t status;
        uint32_t tries;
        // After the recording host's opening.
        const char* unlisted = "unlisted 0";
    };
    const Row rows[] = {
        {"refused once", false, 1, 1, FILE_STATE_FULL, 2},
        {"refused once, the clock held", false, 1, 0, FILE_STATE_FULL, 2},
        {"refused twice", false, 2, 1, FILE_STATE_FULL, 3},
        {"refused at every try", false, 1000, 1, FILE_STATE_USING, 4},
        {"refused at every try, the clock held", false, 1000, 0, FILE_STATE_USING, 4},
        {"index full, refused once", true, 1, 1, FILE_STATE_FULL, 2},
        {"index full, refused twice", true, 2, 1, FILE_STATE_FULL, 3},
        {"index full, refused at every try", true, 1000, 1, FILE_STATE_USING, 4, "unlisted 100 (0, 3)"},
    };
    const std::vector<Bytes> large = MakeFrames(22, 61, 200000);
    const std::string largeFile = frameFile, crowdedFile = dir.file("crowded.bin");
    SnapshotProgram(kCrowdedFrames, {crowdedFile, std::to_string(US0)});
    const std::vector<Bytes> crowded = ReadFrames(crowdedFile);
    const uint64_t blockInfo =
        std::stoull(Words(SnapshotProgram("print(parse_places(args[0])[0][0])\n", {"region:1G:2M:3"}))[0]) +
        ADDITIONAL_BLOCK_INFO_OFFSET;
    const std::string pristine = dir.file("pristine.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, pristine));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        host.free = {3, 4, 5, 6, 7, 8};
        host.journal.clear();
        host.heard.clear();
        host.table.clear();
        // File 3's block info is written when it is laid out, then at each
        // try of its close, just before the flush that the card refuses.
        uint32_t blockInfoWrites = 0;
        platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string& path,
                                              uint64_t offset, uint32_t) {
            if (op == platform::testhooks::FileOp::Write && path.find(region.image) != std::string::npos &&
                offset == blockInfo && ++blockInfoWrites >= 2 && blockInfoWrites - 1 <= row.refusals)
                platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Flush, 1, ERROR_IO_DEVICE,
                                                     region.image);
        });
        {
            CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            store.SetHost(&host);
            bool handed = false;
            for (const Bytes& frame : row.crowded ? crowded : large) {
                ASSERT_TRUE(store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size())));
                (void)store.WriteBlocks(GUID{});
                now += row.secondsApart;
                // Once the close is refused, the first frame's match result
                // (stored at the next pass) and the extraction's progress.
                if (!handed && !host.heard.empty()) {
                    FaceMatchResult result{};
                    result.dwResult0 = 77;
                    ASSERT_TRUE(store.AddFaceMatchResults(host.path, 3, {{FaceMatchKey{US0, 1}, result}}));
                    EXPECT_TRUE(store.UpdateExtractFeatureProc(host.path, 3, T0 + 7, 2, 5));
                    handed = true;
                }
            }
            store.Stop();
        }
        platform::testhooks::SetFileTrace({});
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(host.heard, std::vector<std::string>{"OnWriteFail 3"});
        EXPECT_EQ(blockInfoWrites - 1, row.tries);
        ASSERT_TRUE(host.table.count(3));
        EXPECT_EQ(host.table.at(3).byStatus, row.status);
        const std::string chain = Chain(), frames = row.crowded ? crowdedFile : largeFile;
        ASSERT_EQ(chain.substr(0, 3), "3,4");
        // A frame runs on from file 3 into file 4.
        EXPECT_EQ(SnapshotProgram("r = check_files(args[0], parse_places('region:1G:2M:' + args[1]))\n"
                                  "print(sum(f['file'] == 0 and f['end_file'] == 1 for f in r['frames']))\n",
                                  {region.image, chain}),
                  "1\n");
        const std::vector<std::string> whole{"lost 0", "unreadable 0", "unlisted 0"};
        EXPECT_EQ(Check(chain, "2M", frames), whole);
        // The result went with the index the tries wrote; the progress, with
        // the head, only with a close that took.
        EXPECT_EQ(SnapshotProgram("f = check_files(args[0], parse_places('region:1G:2M:3'))['files'][0]\n"
                                  "e = [x for x in f['index'] if x['snap_time'] == int(args[1]) and x['id'] == 1]\n"
                                  "print(e[0]['has_result'], e[0]['result0'], f['private']['block_no'],\n"
                                  "      f['private']['position'])\n",
                                  {region.image, std::to_string(US0)}),
                  row.status == FILE_STATE_FULL ? "1 77 2 5\n" : "1 77 0 0\n");
        EXPECT_EQ(OpenReadOnly().size(), size_t(std::count(chain.begin(), chain.end(), ',') + 1));
        OpenRecording();
        EXPECT_EQ(Check(Chain(), "2M", frames), (std::vector<std::string>{"lost 0", "unreadable 0", row.unlisted}));
        ASSERT_TRUE(testsupport::CopyImage(pristine, region.image));
    }
}

// The card goes away for a while (a loose contact: every write and flush
// refused, EIO or the medium gone) just after file 3 took its nth data
// block, and comes back: half a second, three seconds, ten seconds. Frames
// go in a tenth of a second apart on the store's clock, in steps of 50 ms
// with a writer pass at each; in some rows a reader lists the files at
// every step. From the last block on, the drop-out refuses file 3's close,
// file 4's layout and the blocks; from a middle block on, the blocks of
// file 3. What was handed in during the drop-out waits in memory (a frame
// finding 8 blocks waiting is refused); within two seconds of the card's
// return it is on the card and the owed close made good. The host hears of
// the refusals once per file and kind, no file is given up, every frame
// taken is whole and listed, and the files the store lists are those the
// next openings list. One row has vehicles in their own store. In one the
// card comes back just before the stop: the stop's last pass does not wait
// for the pace of the tries, and loses nothing. In the last the card is
// still away at the stop: the close is given up (file 3 left
// being written, for the next opening to repair), the new file is given
// back, and what waited in memory is lost; the frames taken before the
// drop-out are whole and listed after the opening, but for the one that
// ran on from file 3 into a block that never landed. In two the card's
// contact flaps from file 3's first block on (sixty drop-outs of 0.3 s
// with 50 ms contacts, or 0.1 s with 20 ms, a writer pass at the start of
// each contact's end), another writer refused all along each drop-out and
// its write landing at the end of each contact, each drop-out lasting until
// the writer's try after its time and the card taking the flush after it:
// every refusal of a waiting block follows writes the card took, and none
// is the block's own; nothing is marked bad, given up or lost. In two the
// card refuses every write for five seconds while it takes every flush and
// read (a card turned read-only at the end of its life; EIO, or
// write-protected), the snapshot writer its only writer: it is out, as in
// a drop-out.
TEST_F(SnapshotWriteErrorTest, ADropOutCostsNoFrameTakenAndNoFile) {
    constexpr uint64_t kUntilStop = UINT64_MAX;
    constexpr uint32_t kRunOn = UINT32_MAX;
    struct Row {
        const char* kind;
        DWORD error;
        uint64_t lengthMs;
        // The drop-out begins as file 3's data block n is taken; kRunOn:
        // at the write of file 3's index that lists the frame that ran on
        // from it into file 4, once that frame's last block landed there.
        uint32_t afterBlock;
        bool listing;
        std::vector<std::string> heard;
        uint8_t type = 8;
        // With kUntilStop: the card comes back just before the stop.
        bool backAtStop = false;
        // The card flaps (in place of the drop-out of lengthMs), a step of
        // the clock a contact long.
        blockio::Flapping flapping{0, 0, 0};
        // For lengthMs every write is refused while every flush and read is
        // taken (in place of the drop-out).
        bool writesOnly = false;
    };
    const std::vector<std::string> closeAndLayout{"OnWriteFail 3", "OnWriteFail 4"};
    const Row rows[] = {
        {"half a second at the close, EIO", ERROR_IO_DEVICE, 500, 4, false, closeAndLayout},
        {"three seconds at the close, medium gone, a reader listing", ERROR_NOT_READY, 3000, 4, true,
         closeAndLayout},
        {"ten seconds at the close, EIO, a reader listing", ERROR_IO_DEVICE, 10000, 4, true, closeAndLayout},
        {"three seconds amid file 3's blocks, EIO", ERROR_IO_DEVICE, 3000, 1, false, {"OnWriteFail 3"}},
        {"ten seconds amid file 3's blocks, medium gone, a reader listing", ERROR_NOT_READY, 10000, 1, true,
         {"OnWriteFail 3"}},
        {"three seconds at the close, vehicles, medium gone", ERROR_NOT_READY, 3000, 4, false, closeAndLayout, 9},
        {"until just before the stop, at the close, medium gone", ERROR_NOT_READY, kUntilStop, 4, false,
         closeAndLayout, 8, true},
        {"until the stop, at the close, EIO", ERROR_IO_DEVICE, kUntilStop, 4, false, closeAndLayout},
        {"three seconds from the index write of the frame that ran on, EIO", ERROR_IO_DEVICE, 3000, kRunOn, false,
         closeAndLayout},
        {"half a second from the index write of the frame that ran on, medium gone", ERROR_NOT_READY, 500, kRunOn,
         false, {"OnWriteFail 3"}},
        {"sixty drop-outs of 0.3 s, 50 ms contacts, EIO", ERROR_IO_DEVICE, 0, 1, false, {}, 8, false, {300, 50, 60}},
        {"sixty drop-outs of 0.1 s, 20 ms contacts, medium gone", ERROR_NOT_READY, 0, 1, false, {}, 8, false,
         {100, 20, 60}},
        {"five seconds of writes refused, flushes taken, at the close, EIO", ERROR_IO_DEVICE, 5000, 4, false,
         closeAndLayout, 8, false, {0, 0, 0}, true},
        {"five seconds of writes refused, flushes taken, amid file 3's blocks, write-protected", ERROR_WRITE_PROTECT,
         5000, 1, false, {"OnWriteFail 3"}, 8, false, {0, 0, 0}, true},
    };
    const std::vector<Bytes> frames = MakeFrames(160, 61, 200000);
    const uint64_t file3 = std::stoull(Words(SnapshotProgram("print(parse_places(args[0])[0][0])\n",
                                                             {"region:1G:2M:3"}))[0]);
    const uint64_t file4 = std::stoull(Words(SnapshotProgram("print(parse_places(args[0])[0][0])\n",
                                                             {"region:1G:2M:4"}))[0]);
    std::atomic<uint64_t> ms{uint64_t(T0 + 100) * 1000};
    platform::testhooks::SetClock([&] { return (ms.load() + 11644473600000ull) * 10000ull; });
    const std::string pristine = dir.file("pristine.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, pristine));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        host.free.clear();
        for (uint32_t n = 3; n <= 40; ++n) host.free.push_back(n);
        host.journal.clear();
        host.heard.clear();
        host.removed.clear();
        host.table.clear();
        // 0 until the drop-out begins.
        std::atomic<uint64_t> began{0};
        const uint64_t block = file3 + ADDITIONAL_DATA_OFFSET + row.afterBlock * B;
        // Another writer writes past the region.
        const bool flaps = row.flapping.count > 0;
        std::unique_ptr<blockio::FlappingCard> flapping;
        if (flaps) flapping.reset(new blockio::FlappingCard(region.image, row.error, row.flapping, 1ull << 30));
        platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string& path,
                                              uint64_t offset, uint32_t) {
            if (op == platform::testhooks::FileOp::Write && path.find(region.image) != std::string::npos &&
                offset == block && began == 0) {
                if (flaps)
                    flapping->Begin(ms.load());
                else if (row.writesOnly)
                    blockio::WritesRefusedFromNow(region.image, row.error);
                else
                    platform::testhooks::BeginDropOut(row.error, region.image);
                began = ms.load();
            }
        });
        // The run-on frame's index write itself is refused.
        std::atomic<bool> landed{false};
        platform::testhooks::SetFileWatch(
            [&](platform::testhooks::FileOp op, const std::string& path, uint64_t offset, uint64_t) {
                if (row.afterBlock != kRunOn || op != platform::testhooks::FileOp::Write ||
                    path.find(region.image) == std::string::npos || began != 0)
                    return;
                if (offset == file4 + ADDITIONAL_DATA_OFFSET) landed = true;
                if (landed && offset == file3 + ADDITIONAL_INDEX_OFFSET) {
                    platform::testhooks::BeginDropOut(row.error, region.image);
                    began = ms.load();
                }
            });
        const uint64_t stepMs = flaps ? row.flapping.inMs : 50;
        // When the card came back for good (0 before).
        uint64_t back = 0;
        // The card is away at the stop.
        const bool untilStop = row.lengthMs == kUntilStop && !row.backAtStop;
        std::vector<Bytes> taken;
        size_t takenBefore = 0;
        std::vector<uint32_t> listed;
        {
            CAdditionalFaceInfoStore store(row.type, row.type - 7, ADDITIONAL_BLOCK_SIZE, 30);
            store.SetHost(&host);
            auto list = [&] {
                std::list<AdditionalStoreFile> files;
                store.GetPlayFileList(0, 0xFFFFFFFFu, &files);
                listed.clear();
                for (const AdditionalStoreFile& file : files) listed.push_back(file.dwIndex);
            };
            bool checked = false;
            uint64_t lastRefused = 0;
            for (size_t step = 0;; ++step, ms += stepMs) {
                if (flaps) flapping->At(ms);
                const bool over = began != 0 && (flaps ? flapping->Over()
                                                       : row.lengthMs != kUntilStop && ms >= began + row.lengthMs);
                if (over && back == 0) back = ms;
                if (began == 0) takenBefore = taken.size() + 1;
                if (over && !flaps) platform::testhooks::EndDropOut();
                if (over && row.writesOnly) platform::testhooks::ClearFileFaults();
                // A frame each tenth of a second.
                const size_t at = step * stepMs / 100;
                if ((step * stepMs) % 100 == 0 && at < frames.size()) {
                    const Bytes& frame = frames[at];
                    if (store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size())))
                        taken.push_back(frame);
                    else
                        lastRefused = ms;
                }
                (void)store.WriteBlocks(GUID{});
                // Two seconds after the card came back what waited is on
                // the card and the close made good. (Looked at after the
                // writer pass: a reader's listing sends the block being
                // filled to the next one.)
                if (over && !checked && ms >= back + 2000) {
                    EXPECT_EQ(store.WaitingBlocks(), 0u);
                    if (row.afterBlock == 4 || row.afterBlock == kRunOn) {
                        EXPECT_EQ(host.table.count(3) ? host.table.at(3).byStatus : 0, FILE_STATE_FULL);
                    }
                    checked = true;
                }
                if (row.listing) list();
                if ((checked || row.lengthMs == kUntilStop) && at >= frames.size()) break;
                // A drop-out that never began (checked below).
                if (began == 0 && at >= frames.size() + 100) break;
            }
            if (row.lengthMs != kUntilStop) {
                // A frame is refused only while blocks wait for the card.
                EXPECT_LT(lastRefused, back + 2000);
                // (The flapping outlasts the frames, which wait from the
                // first drop-out on.)
                EXPECT_GT(taken.size(), flaps ? size_t(row.afterBlock) : frames.size() / 3);
            }
            if (row.backAtStop) {
                platform::testhooks::EndDropOut();
            } else {
                store.PrepareWriteBlocks(0xFFFFFFFFu);
                (void)store.WriteBlocks(GUID{});
                list();
            }
            store.Stop();
        }
        platform::testhooks::SetFileTrace({});
        platform::testhooks::SetFileWatch({});
        flapping.reset();
        platform::testhooks::ClearFileFaults();
        ASSERT_NE(began.load(), 0u);
        std::vector<std::string> heard = host.heard;
        std::sort(heard.begin(), heard.end());
        if (flaps) {
            // Failed writes only, at most one per drop-out.
            EXPECT_LE(heard.size(), row.flapping.count);
            for (const std::string& line : heard) EXPECT_EQ(line.rfind("OnWriteFail ", 0), 0u) << line;
        } else {
            EXPECT_EQ(heard, row.heard);
        }
        if (untilStop) {
            EXPECT_EQ(host.removed, std::vector<uint32_t>{4});
            EXPECT_EQ(host.table.at(3).byStatus, FILE_STATE_USING);
            EXPECT_EQ(Chain(), "3");
            taken.resize(takenBefore);
        } else {
            EXPECT_TRUE(host.removed.empty());
            EXPECT_EQ(host.table.at(3).byStatus, FILE_STATE_FULL);
        }
        {
            std::ofstream out(frameFile + ".taken", std::ios::binary | std::ios::trunc);
            for (const Bytes& frame : taken) {
                const uint32_t n = static_cast<uint32_t>(frame.size());
                out.write(reinterpret_cast<const char*>(&n), 4);
                out.write(reinterpret_cast<const char*>(frame.data()), n);
            }
        }
        const std::string chain = Chain(row.type);
        const std::vector<std::string> whole{untilStop ? "lost 1" : "lost 0", "unreadable 0", "unlisted 0"};
        if (!untilStop) {
            EXPECT_EQ(Check(chain, "2M", frameFile + ".taken"), whole) << chain;
        }
        // What the store listed last is what the next openings list.
        std::sort(listed.begin(), listed.end());
        std::vector<uint32_t> reopened = OpenReadOnly({row.type});
        std::sort(reopened.begin(), reopened.end());
        if (!row.backAtStop) {
            EXPECT_EQ(reopened, listed);
        }
        EXPECT_EQ(size_t(std::count(chain.begin(), chain.end(), ',') + 1), reopened.size()) << chain;
        OpenRecording({row.type});
        EXPECT_EQ(Check(Chain(row.type), "2M", frameFile + ".taken"), whole);
        ASSERT_TRUE(testsupport::CopyImage(pristine, region.image));
    }
}

// The writing file's index is owed (its entries landed with their block,
// the index not yet written) when the card goes away for ten seconds of
// the store's clock, the index's time to be written passing meanwhile;
// the writer passes come every 20 ms, in one row with a reader listing the
// files after each. The index write is tried about once a second, not at
// every pass or listing; the host hears of it once; once the card is back
// the index lands within a second, and every frame is listed and whole.
TEST_F(SnapshotWriteErrorTest, AnOwedIndexIsTriedAtItsPaceWhileTheCardIsOut) {
    struct Row {
        const char* kind;
        DWORD error;
        bool listing;
    };
    const Row rows[] = {
        {"EIO", ERROR_IO_DEVICE, false},
        {"the medium gone, a reader listing after every pass", ERROR_NOT_READY, true},
    };
    const std::vector<Bytes> frames = MakeFrames(3, 17, 2000);
    const uint64_t file3 = std::stoull(Words(SnapshotProgram("print(parse_places(args[0])[0][0])\n",
                                                             {"region:1G:2M:3"}))[0]);
    std::atomic<uint64_t> ms{uint64_t(T0 + 100) * 1000};
    platform::testhooks::SetClock([&] { return (ms.load() + 11644473600000ull) * 10000ull; });
    const std::string pristine = dir.file("pristine.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, pristine));
    constexpr uint64_t kOutMs = 10000, kPassMs = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        host.free = {3, 4, 5};
        host.journal.clear();
        host.heard.clear();
        host.table.clear();
        std::atomic<uint32_t> indexWrites{0};
        platform::testhooks::SetFileWatch(
            [&](platform::testhooks::FileOp op, const std::string& path, uint64_t offset, uint64_t) {
                if (op == platform::testhooks::FileOp::Write && path.find(region.image) != std::string::npos &&
                    offset == file3 + ADDITIONAL_INDEX_OFFSET)
                    ++indexWrites;
            });
        {
            CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            store.SetHost(&host);
            auto pass = [&] {
                (void)store.WriteBlocks(GUID{});
                if (row.listing) {
                    std::list<AdditionalStoreFile> files;
                    store.GetPlayFileList(0, 0xFFFFFFFFu, &files);
                }
            };
            for (const Bytes& frame : frames)
                ASSERT_TRUE(store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size())));
            store.PrepareWriteBlocks(0xFFFFFFFFu);
            (void)store.WriteBlocks(GUID{});
            ASSERT_EQ(store.WaitingBlocks(), 0u);
            platform::testhooks::BeginDropOut(row.error, region.image);
            const uint32_t before = indexWrites;
            ms += (CAdditionalFaceInfoStore::kIndexWriteSeconds + 1) * 1000;
            for (uint64_t t = 0; t < kOutMs; t += kPassMs, ms += kPassMs) pass();
            const uint32_t tries = indexWrites - before;
            EXPECT_GE(tries, kOutMs / 1000 - 1);
            EXPECT_LE(tries, kOutMs / 1000 + 1);
            platform::testhooks::EndDropOut();
            for (uint64_t t = 0; t < 1000; t += kPassMs, ms += kPassMs) pass();
            EXPECT_GT(indexWrites - before, tries);
            store.Stop();
        }
        platform::testhooks::SetFileWatch({});
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(host.heard, std::vector<std::string>{"OnWriteFail 3"});
        EXPECT_EQ(Check("3"), (std::vector<std::string>{"lost 0", "unreadable 0", "unlisted 0"}));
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

using SnapshotWearTest = SnapshotStopTest;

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


// What the writing file's head, index and block info cost the card, step
// by step, on the store's clock in milliseconds (files of 4 MiB: the steps
// fit in file 3). A part is written whole and only when the card does not
// hold it as it is: a flush with nothing new writes nothing. A reader's
// listing publishes the writing file (its new entries, then its head) and
// sends the blocks being filled to the writer at most once a second, so
// that readers listing every 100 ms cost what one listing a second does;
// in between they see what the card already declares. The writer writes
// no index after each block (the next opening rebuilds a file left being
// written from its blocks, so the index bounds no crash loss): the index
// goes with the listings, the 20 s pace, the flushes and the close. Rows:
// the step, and the writes it puts on the heads, indexes, block infos and
// data blocks of the files (file 3, and file 4 should it fill); the card
// read back at the end by the snapshot tool.
TEST_F(SnapshotWearTest, HeadsAndIndexesGoOncePerChangeAndReadersPublishOnceASecond) {
    host.free = {3, 4};
    const std::vector<std::string> places =
        Words(SnapshotProgram("print(*[p[0] for p in parse_places(args[0])])\n", {"region:1G:4M:3,4"}));
    ASSERT_EQ(places.size(), 2u);
    const uint64_t bases[] = {std::stoull(places[0]), std::stoull(places[1])};
    // Frames of 1 to 4 faces and vehicles, of 2 to 6 KB: some 60 to a
    // block, more than 15 entries in each.
    const std::vector<Bytes> frames = MakeFrames(150, 83, 3000);
    std::atomic<uint64_t> ms{uint64_t(T0 + 100) * 1000};
    platform::testhooks::SetClock([&] { return (ms.load() + 11644473600000ull) * 10000ull; });
    using Writes = std::map<std::string, int>;
    Writes writes;
    std::mutex lock;
    platform::testhooks::SetFileWatch(
        [&](platform::testhooks::FileOp op, const std::string& path, uint64_t offset, uint64_t) {
            if (op != platform::testhooks::FileOp::Write || path.find(region.image) == std::string::npos) return;
            uint64_t rel = UINT64_MAX;
            for (uint64_t base : bases)
                if (offset >= base && offset < base + (4u << 20)) rel = offset - base;
            if (rel == UINT64_MAX) return;
            std::lock_guard<std::mutex> guard(lock);
            ++writes[rel < ADDITIONAL_INDEX_OFFSET        ? "head"
                     : rel < ADDITIONAL_BLOCK_INFO_OFFSET ? "index"
                     : rel < ADDITIONAL_DATA_OFFSET       ? "block info"
                                                          : "data"];
        });
    CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
    store.SetHost(&host);
    size_t handed = 0;
    auto input = [&] {
        const Bytes& frame = frames.at(handed++);
        return store.InputData(Block(frame).get(), static_cast<uint32_t>(frame.size()));
    };
    auto list = [&] {
        std::list<AdditionalStoreFile> files;
        return store.GetPlayFileList(0, 0xFFFFFFFFu, &files);
    };
    // The frames handed in so far as the checker's frame file; its report
    // of the files taken.
    auto check = [&] {
        std::ofstream out(frameFile, std::ios::binary | std::ios::trunc);
        for (size_t n = 0; n < handed; ++n) {
            const uint32_t size = static_cast<uint32_t>(frames[n].size());
            out.write(reinterpret_cast<const char*>(&size), 4);
            out.write(reinterpret_cast<const char*>(frames[n].data()), size);
        }
        out.close();
        return Check(Chain(), "4M");
    };
    struct Row {
        const char* step;
        std::function<bool()> run;
        Writes writes;
    };
    const std::vector<Row> rows = {
        {"five frames, the file laid out and the first block landed",
         [&] {
             for (int n = 0; n < 5; ++n)
                 if (!input()) return false;
             store.PrepareWriteBlocks(0xFFFFFFFFu);
             return store.WriteBlocks(GUID{});
         },
         Writes{{"head", 1}, {"index", 1}, {"block info", 1}, {"data", 1}}},
        {"a reader lists every 100 ms for 3 s, nothing new after the first",
         [&] {
             bool listed = true;
             for (int n = 0; n < 30; ++n, ms += 100) listed = list() && listed;
             return listed;
         },
         Writes{{"head", 1}, {"index", 1}}},
        {"a frame every 100 ms for 2 s, a writer pass and a listing after each",
         [&] {
             for (int n = 0; n < 20; ++n, ms += 100) {
                 if (!input()) return false;
                 (void)store.WriteBlocks(GUID{});
                 list();
             }
             return true;
         },
         // At 0 s a block is sent with the first frame (the listing finds
         // nothing new on the card); at 1 s that block is published and
         // the next one sent. A block of more than 15 entries has the index
         // written after it (the finished-writing callback waits for it):
         // the second one's.
         Writes{{"head", 1}, {"index", 2}, {"data", 2}}},
        {"two blocks' worth of frames, a writer pass after each, no listing",
         [&] {
             for (int n = 0; n < 120; ++n)
                 if (!input() || (!store.WriteBlocks(GUID{}) && store.WaitingBlocks() > 0)) return false;
             return true;
         },
         // Each block's more than 15 entries: the index after it.
         Writes{{"data", 2}, {"index", 2}}},
        {"the extraction's progress noted: the index the card holds as it is",
         [&] { return store.UpdateExtractFeatureProc(region.path, 3, T0 + 5, 1, 7); },
         Writes{{"head", 1}, {"block info", 1}}},
        {"and noted again as it was", [&] { return store.UpdateExtractFeatureProc(region.path, 3, T0 + 5, 1, 7); },
         Writes{}},
        {"a listing a second later, nothing new", [&] { return ms += 1000, list(); }, Writes{}},
        {"the stop: the last block, then the close",
         [&] {
             store.Stop();
             return true;
         },
         Writes{{"head", 1}, {"index", 1}, {"block info", 1}, {"data", 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        {
            std::lock_guard<std::mutex> guard(lock);
            writes.clear();
        }
        EXPECT_TRUE(row.run());
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(writes, row.writes);
    }
    platform::testhooks::SetFileWatch({});
    EXPECT_EQ(host.heard, std::vector<std::string>{});
    EXPECT_EQ(Chain(), "3");
    EXPECT_EQ(host.table.at(3).byStatus, FILE_STATE_LAST);
    EXPECT_EQ(check(), (std::vector<std::string>{"lost 0", "unreadable 0", "unlisted 0"}));
}

// Faces and vehicles beside a two-channel recording on a full card that
// wraps (every file holds a day-old recording, and each new file takes the
// oldest one over), over the real path manager and the group's read/write
// control, on the store's clock: steps of 50 ms, each handing in what
// falls in it, then the control's pass and the snapshot stores' pass. A
// 0.3 s drop-out begins at that exact snapshot write, at most one a
// second: at each snapshot file's take and every try of its layout, or at
// a data block. The recording goes on meanwhile, so the card takes writes
// between the drop-outs: a try made once the card is back falls between
// them, one made a whole pace later meets the next one and was taken for
// its sector's (files given back one after another, blocks marked bad).
// Against the run without drop-outs: the same files taken over, no
// snapshot file given back, no block marked bad, no frame or snapshot
// refused at the input, the group never without storage, each file told
// at most once per drop-out; a host that only reads (the card unchanged)
// and then a recording host list the same, and every frame of the
// recording and every snapshot accepted is listed and reads back.
class SnapshotFullCardTest : public pathtest::PathTest {};

TEST_F(SnapshotFullCardTest, DropOutsAtTheSnapshotFilesTakesLayoutsAndBlocksCostNothing) {
    enum class At { Nothing, LayoutTry, Opening, Block };
    struct Row {
        const char* kind;
        At at;
        uint64_t spacingMs;
    };
    const Row rows[] = {
        {"without drop-outs", At::Nothing, 0},
        {"at each snapshot file's take and every try of its layout, at most one a second", At::LayoutTry, 1000},
        {"at a snapshot block, at most one a second", At::Block, 1000},
        // The card answers nothing (reads refused too) as the snapshot
        // store opens a file it took: the file waits for the card, not
        // given up (a full card would then record over newer files).
        {"at each snapshot file's opening, reads refused too, at most one a second", At::Opening, 1000},
    };
    constexpr uint32_t kKind = REC_STREAM_SINGLE;
    constexpr uint64_t kStepMs = 50, kRunMs = 16000, kDropOutMs = 300;
    const uint32_t start = pathtest::T0 + 86400;
    const uint64_t startMs = uint64_t(start) * 1000;
    // TwoChannelFrames's channels.
    const GUID channels[] = {pathtest::kChannelX, pathtest::kChannelY};
    // 2 MiB files, all holding a recording of a day before.
    const std::string json =
        "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"2M\",\"seed\":3,"
        "\"recordings\":[{\"start\":" + std::to_string(start - 86400) +
        ",\"seconds\":182,\"fps\":25,\"size\":30000,\"channels\":[\"" + pathtest::GuidText(pathtest::Guid(0xD1FFu)) +
        "\"]}]}";
    pathtest::Region pristine = pathtest::Build(m_dir.file("pristine.img"), json);
    pristine.capacity = 160ull << 20;
    const std::string args = "--capacity 160M --block-size 4K --file-section-len 2M";
    // The file table's entries, one a line.
    auto entries = [&](const std::string& image) {
        return testsupport::Lines(
            cardtools::Run("cardcheck.py", "region " + testsupport::Quote(image) + " " + args + " --brief --get file_table.*"));
    };
    const std::vector<std::string> before = entries(pristine.image);
    ASSERT_EQ(std::count_if(before.begin(), before.end(),
                            [](const std::string& e) { return e.find("\"status\":2") != std::string::npos; }),
              67);
    DiskHead disk{};
    {
        std::ifstream in(pristine.image, std::ios::binary);
        in.read(reinterpret_cast<char*>(&disk), sizeof disk);
    }
    const uint64_t firstFile = disk.ullFirstFileOffset, fileLen = disk.ullFileLen;
    auto place = [&](uint32_t index) {
        return std::to_string(firstFile + index * fileLen) + ":" + std::to_string(fileLen);
    };

    // The camera: each channel a frame every 200 ms (a key frame each
    // second), faces every 200 ms, vehicles every 500 ms.
    using blockio::Frame;
    const std::vector<Frame> video = recording::TwoChannelFrames(start, kRunMs / 1000, 9000);
    const std::string faceFile = m_dir.file("faces.bin"), carFile = m_dir.file("cars.bin");
    SnapshotProgram(kStreamFrames, {faceFile, "11", std::to_string(kRunMs / 200), "200000", "20000", "60000", "face",
                                    std::to_string(uint64_t(start) * 1000000)});
    SnapshotProgram(kStreamFrames, {carFile, "12", std::to_string(kRunMs / 500), "500000", "30000", "90000",
                                    "vehicle", std::to_string(uint64_t(start) * 1000000)});
    const std::map<uint32_t, std::vector<Bytes>> snaps{{ADDITIONAL_DATA_FACE, ReadFrames(faceFile)},
                                                       {ADDITIONAL_DATA_VEHICLE, ReadFrames(carFile)}};
    const std::map<uint32_t, uint64_t> snapEveryMs{{ADDITIONAL_DATA_FACE, 200}, {ADDITIONAL_DATA_VEHICLE, 500}};

    std::vector<std::string> reference;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        pathtest::Region r = pristine;
        r.image = m_dir.file("card.img");
        ASSERT_TRUE(testsupport::CopyImage(pristine.image, r.image));
        ASSERT_TRUE(r.Register());
        pathtest::Configure(false);
        pathtest::SetNowMs(startMs);
        // The drop-outs: each begins at the chosen write and lasts
        // kDropOutMs of the store's clock; the notices heard meanwhile are
        // counted per drop-out and file.
        pathtest::Journal told;
        std::atomic<bool> inSnapshotPass{false};
        std::atomic<uint64_t> nowMs{startMs}, began{0};
        // Drop-outs begin while the camera hands data in; the last one is
        // over well before the stop.
        std::atomic<bool> injecting{true};
        int dropOuts = 0;
        auto snapshotHead = [&](uint64_t fileStart) {
            AdditionalFileHead head{};
            std::ifstream in(r.image, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(fileStart));
            in.read(reinterpret_cast<char*>(&head), sizeof head);
            return head.Magic == ADDITIONAL_FILE_MAGIC && head.byStatus == FILE_STATE_USING &&
                   (head.byFileType == ADDITIONAL_FILE_FACE || head.byFileType == ADDITIONAL_FILE_VEHICLE);
        };
        // What the store said it gave up or marked; for the openings, a
        // drop-out begins as a take hands a file out.
        std::atomic<int> givenUp{0}, markedBad{0};
        platform::testhooks::SetOutputTrace([&](const char* text) {
            const std::string line = text;
            if (line.find("given back") != std::string::npos || line.find("not offered again") != std::string::npos ||
                line.find("freed with its listing") != std::string::npos)
                ++givenUp;
            if (line.find("is bad track") != std::string::npos) ++markedBad;
            if (row.at != At::Opening || !inSnapshotPass || line.rfind("GetRECFile = ", 0) != 0 ||
                line.rfind("GetRECFile = 0,", 0) == 0 || !injecting || (began != 0 && nowMs < began + row.spacingMs))
                return;
            platform::testhooks::BeginDropOut(ERROR_IO_DEVICE, r.image, true);
            began = nowMs.load();
            told.Add("drop-out");
        });
        if (row.at == At::LayoutTry || row.at == At::Block)
            platform::testhooks::InjectWriteFaultWhere(
                [&](const std::string& path, uint64_t offset, uint64_t size) {
                    if (!inSnapshotPass || path.find(r.image) == std::string::npos || offset < firstFile ||
                        size != ADDITIONAL_BLOCK_SIZE)
                        return false;
                    const uint64_t file = (offset - firstFile) / fileLen, rel = (offset - firstFile) % fileLen;
                    const bool layout = rel == ADDITIONAL_INDEX_OFFSET && !snapshotHead(firstFile + file * fileLen);
                    bool chosen = false;
                    switch (row.at) {
                    case At::LayoutTry: chosen = layout; break;
                    case At::Block: chosen = rel >= ADDITIONAL_DATA_OFFSET; break;
                    case At::Nothing:
                    case At::Opening: break;
                    }
                    if (!chosen || !injecting || (began != 0 && nowMs < began + row.spacingMs)) return false;
                    platform::testhooks::BeginDropOut(ERROR_IO_DEVICE, r.image);
                    began = nowMs.load();
                    told.Add("drop-out");
                    return true;
                },
                ERROR_IO_DEVICE);

        int refusedFrames = 0, refusedSnaps = 0;
        std::map<uint32_t, std::vector<Bytes>> accepted;
        {
            CAdditionalStoreManager snapshots;
            ASSERT_TRUE(snapshots.Initial());
            RecordingStore store(&snapshots);
            pathtest::RecordingObserver observer(&told);
            store.hub.AddObserver(&observer);
            snapshots.SetPathManager(&store.pm, &store.hub);
            ASSERT_EQ(store.pm.AddStoragePath(GUID{}, r.path), 1u);
            CReadWriteControl* control = new CReadWriteControl(GUID{}, &store.registry, &store.pm, &store.hub, nullptr);
            control->SetDoubleStream(false);
            store.registry.SetDataWriter([control](const GUID& ch, bool) { return control->WriteChannelData(ch, kKind); });
            for (const GUID& channel : channels) {
                control->ReserveChannelBlocks(channel, 8);
                ASSERT_TRUE(store.registry.Bind(GUID{}, channel));
                ASSERT_TRUE(store.registry.StreamStarted(channel, kKind, start));
            }
            size_t nextVideo = 0;
            std::map<uint32_t, size_t> nextSnap{{ADDITIONAL_DATA_FACE, 0}, {ADDITIONAL_DATA_VEHICLE, 0}};
            for (uint64_t ms = 0; ms < kRunMs + 2000; ms += kStepMs) {
                nowMs = startMs + ms;
                pathtest::SetNowMs(nowMs);
                injecting = ms < kRunMs;
                if (began != 0 && nowMs >= began + kDropOutMs) platform::testhooks::EndDropOut();
                for (; nextVideo < video.size() && blockio::HeadOf(video[nextVideo]).ullFrameTime <=
                                                      blockio::FileTimeOf(start) + ms * 10000;
                     ++nextVideo) {
                    const Frame& f = video[nextVideo];
                    CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
                    refusedFrames += control->AppendFrame(blockio::HeadOf(f).ChannelGUID, kKind, mem,
                                                          static_cast<uint32_t>(f.size())) != APPEND_FRAME_TAKEN;
                    MemBlockRelease(mem);
                }
                for (auto& next : nextSnap) {
                    const std::vector<Bytes>& all = snaps.at(next.first);
                    for (; next.second < all.size() && next.second * snapEveryMs.at(next.first) <= ms; ++next.second) {
                        const Bytes& s = all[next.second];
                        if (snapshots.AdditionalStreamInput(next.first, Block(s).get(), uint32_t(s.size())) == 1)
                            accepted[next.first].push_back(s);
                        else
                            ++refusedSnaps;
                    }
                }
                control->ThreadProc();
                inSnapshotPass = true;
                snapshots.PrepareWriteBlocks(uint32_t(nowMs / 1000));
                snapshots.WriteBlocks();
                inSnapshotPass = false;
            }
            for (const GUID& channel : channels) {
                const bool written = control->WriteChannelData(channel, kKind);
                EXPECT_TRUE(store.registry.StreamStopped(channel, kKind, start + kRunMs / 1000, written));
            }
            control->Stop();
            control->Release();
            platform::testhooks::ClearFileFaults();
            snapshots.Stop();
            store.pm.Stop();
            snapshots.Quit();
            store.hub.DelObserver(&observer);
        }
        platform::testhooks::SetOutputTrace({});
        dropOuts = static_cast<int>(told.Count("drop-out"));
        if (row.at != At::Nothing) {
            EXPECT_GT(dropOuts, 2);
        }
        // Each file heard of at most once per drop-out; no bad track, and
        // the group never without storage.
        std::map<std::string, int> perDropOut;
        for (const std::string& line : told.Take()) {
            if (line == "drop-out") perDropOut.clear();
            EXPECT_EQ(line.find("OnBadTrack"), std::string::npos) << line;
            EXPECT_EQ(line.find("OnGroupNoStorage"), std::string::npos) << line;
            if (line.rfind("OnWriteFail", 0) == 0) {
                EXPECT_EQ(++perDropOut[line], 1) << line;
            }
        }
        EXPECT_EQ(givenUp.load(), 0);
        EXPECT_EQ(markedBad.load(), 0);
        EXPECT_EQ(refusedFrames, 0);
        EXPECT_EQ(refusedSnaps, 0);

        // The same files taken over as without the drop-outs.
        std::string changed;
        const std::vector<std::string> after = entries(r.image);
        for (size_t n = 0; n < before.size() && n < after.size(); ++n)
            if (after[n] != before[n]) changed += (changed.empty() ? "" : ",") + std::to_string(n);
        if (row.at == At::Nothing)
            reference.push_back(changed);
        else
            EXPECT_EQ(changed, reference.front());

        // Opened by a host that only reads (the card unchanged), then by a
        // recording host: both list the same, and every frame of the
        // recording and every snapshot accepted is listed and reads back.
        auto open = [&](bool readOnly) {
            pathtest::Configure(readOnly);
            std::string listing;
            CAdditionalStoreManager reopenedSnapshots;
            EXPECT_TRUE(reopenedSnapshots.Initial());
            CPathManager reopened(&reopenedSnapshots, nullptr);
            reopenedSnapshots.SetPathManager(&reopened);
            EXPECT_EQ(reopened.AddStoragePath(GUID{}, r.path), 1u);
            for (const GUID& channel : channels) {
                std::list<PlaybackSegment> segments;
                EXPECT_TRUE(reopened.GetPlaybackFileList(channel, kKind, start, start + kRunMs / 1000 + 2, &segments));
                for (const PlaybackSegment& s : segments) listing += " " + std::to_string(s.dwIndex);
                std::vector<Frame> want;
                for (const Frame& f : video)
                    if (blockio::HeadOf(f).ChannelGUID == channel) want.push_back(f);
                EXPECT_TRUE(pathtest::ReadSegments(segments, channel, true) == want) << pathtest::GuidText(channel);
            }
            for (const auto& type : accepted) {
                std::list<PlaybackSegment> files;
                EXPECT_TRUE(reopenedSnapshots.GetPlayFileList(type.first, 0, 0xFFFFFFFFu, &files));
                std::string places;
                for (const PlaybackSegment& file : files) {
                    places += (places.empty() ? "" : ",") + place(file.dwIndex);
                    listing += " " + std::to_string(file.dwIndex);
                }
                const std::string framesFile = m_dir.file("accepted.bin");
                {
                    std::ofstream out(framesFile, std::ios::binary | std::ios::trunc);
                    for (const Bytes& frame : type.second) {
                        const uint32_t n = static_cast<uint32_t>(frame.size());
                        out.write(reinterpret_cast<const char*>(&n), 4);
                        out.write(reinterpret_cast<const char*>(frame.data()), n);
                    }
                }
                EXPECT_EQ(testsupport::Lines(SnapshotProgram(kLossCheck, {r.image, places, framesFile})),
                          (std::vector<std::string>{"lost 0", "unreadable 0", "unlisted 0"}))
                    << "type " << type.first << " files " << places;
            }
            reopenedSnapshots.Stop();
            reopened.Stop();
            reopenedSnapshots.Quit();
            CHeldRepairs::DropAll();
            pathtest::Configure(false);
            return listing;
        };
        const uint64_t hash = testsupport::ImageFingerprint(r.image);
        const std::string listed = open(true);
        EXPECT_EQ(testsupport::ImageFingerprint(r.image), hash);
        EXPECT_EQ(open(false), listed);
        std::printf("%s: %d drop-outs, files taken over %s\n", row.kind, dropOuts, changed.c_str());
        r.Unregister();
    }
}

}  // namespace
