// Damage as a card meets it, to a closed (status 2) and a stopped
// (status 3) snapshot file: a run of the head zeroed or garbled, the head's
// sector zeroed or garbled, the stopped file's first index sector zeroed,
// the head's status byte zeroed, a block tail's end time garbled; and a
// writer cut off before each kind of write it makes. Each row is opened
// read-only, then by a recording host, as the path opens them
// (PushStoreFile: false would have the path manager free the file). The
// snapshot tool (tests/tools/snapshotfile.py) damages the image and is the
// independent reader of what is on it.
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "store/TaskManager/ReadSnapFaceIndexTask.h"
#include "tests/store/StoreManager/snapshothost.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace snapshottest;

constexpr uint32_t kClosed = 3, kStopped = 4, kFresh = 5;
constexpr int kOld = 110, kNew = 10;

// Damages file args[2] of the image args[0] by each name of args[3..];
// prints the sha256 of the file's bytes after.
const char* const kDamage = R"PY(
place = parse_places("region:1G:2M:" + args[1])[0]
for what in args[2:]:
    block = 0 if what == "tail-zero" else 1
    damage(args[0], place, what, block=block)
with SparseImage(args[0], readonly=True) as image:
    print(hashlib.sha256(image.read(place[0], place[1])).hexdigest())
)PY";

// The files of args[1] read in that order: "frames N", "same 1" when they
// are the frames of args[2] byte for byte in order, "index 1" when the
// entries name exactly the frames' (time, id, block), the entries of each
// file, then each problem but a tail's times.
const char* const kCheck = R"PY(
frames, raw, p = [], open(args[2], "rb").read(), 0
while p < len(raw):
    n = int.from_bytes(raw[p:p + 4], "little")
    frames.append(raw[p + 4:p + 4 + n])
    p += 4 + n
report = check_files(args[0], parse_places("region:1G:2M:" + args[1]))
got = report["frames"]
print("frames", len(got))
print("same", int([f["sha256"] for f in got] == [hashlib.sha256(f).hexdigest() for f in frames]))
index = [(e["snap_time"], e["id"], e["block"]) for fi in report["files"] for e in fi.get("index", [])
         if e["snap_time"] and e["id"]]
want = [(f["snap_time"], i, f["block"]) for f in got for i in f["ids"]]
print("index", int(sorted(index) == sorted(want)))
print("entries", *[len(fi.get("index", [])) for fi in report["files"]])
# A damaged tail or index slot stays on the card as it is; what the store
# takes from it is checked through the block info, the head and the index
# as the tool judges it.
for pr in report["problems"]:
    if pr["code"] not in ("snapshot-tail-time", "snapshot-slot-time"):
        print("problem", pr["code"], pr.get("where", ""))
)PY";

struct DamageRow {
    const char* name;
    uint32_t file;
    std::vector<std::string> damage;
    // Entries a read-only reader lists of the damaged file: all, or all but
    // the 16 of a zeroed index sector.
    uint32_t hidden;
    // Block 0 still names the file's use: the file is rebuilt and listed.
    bool rebuilt;
};

class SnapshotDamageTest : public SnapshotRegionTest {
protected:
    std::vector<std::string> Check(const std::string& files) {
        return testsupport::Lines(SnapshotProgram(kCheck, {region.image, files, frameFile}));
    }
    // The store's read of the file: the keys its index lists, -1 when the
    // file does not open.
    int Keys(uint32_t index) {
        CReadSnapFaceIndexTask reader(0, 0xFFFFFFFFu);
        uint32_t blockSize = 0;
        if (!reader.Open(&region.path, index, &blockSize)) return -1;
        std::list<SnapFaceKeyRecord> keys;
        reader.CollectKeys(&keys);
        reader.Close();
        return static_cast<int>(keys.size());
    }
    RECFileInfo Record(uint32_t index, uint8_t status) const {
        RECFileInfo record{};
        record.PathGUID = region.path;
        record.dwIndex = index;
        record.StreamType = 8;
        record.byStatus = status;
        record.wUseCount = 1;
        return record;
    }
    uint64_t ImageHash() const { return testsupport::ImageFingerprint(region.image); }
    // The keys the files list, each read back as a search reads it: the
    // entry names the block of the frame's record head, and the splitter
    // walks from there, on into block 0 of the next file listed. Each
    // must come back as a run of the bytes of a stored frame of its time;
    // the keys that do not, as "file/time/id". Each file is opened and
    // each block read once (files hold thousands of keys).
    std::set<std::string> ReadBackAll(const std::vector<uint32_t>& files, const std::vector<Bytes>& frames) {
        std::multimap<uint64_t, const Bytes*> byTime;
        for (const Bytes& f : frames) {
            uint64_t t;
            std::memcpy(&t, f.data() + 4, sizeof t);
            byTime.emplace(t, &f);
        }
        std::set<std::string> unread;
        Readers readers(files.size());
        for (size_t at = 0; at < files.size(); ++at) {
            readers.open[at] = std::make_unique<CReadSnapFaceIndexTask>(0, 0xFFFFFFFFu);
            uint32_t blockSize = 0;
            if (!readers.open[at]->Open(&region.path, files[at], &blockSize)) readers.open[at].reset();
        }
        for (size_t at = 0; at < files.size(); ++at) {
            if (!readers.open[at]) continue;
            std::list<SnapFaceKeyRecord> keys;
            readers.open[at]->CollectKeys(&keys);
            for (const SnapFaceKeyRecord& key : keys) {
                const Bytes items = ReadOne(&readers, at, key.ullSnapTime, key.dwID);
                bool found = false;
                for (auto f = byTime.lower_bound(key.ullSnapTime); f != byTime.end() && f->first == key.ullSnapTime; ++f)
                    found = found || Contains(*f->second, items);
                if (!found)
                    unread.insert(std::to_string(files[at]) + "/" + std::to_string(key.ullSnapTime) + "/" +
                                  std::to_string(key.dwID));
            }
        }
        for (auto& reader : readers.open)
            if (reader) reader->Close();
        return unread;
    }
    // The listed files opened, and the blocks read from them with what
    // the reader said.
    struct Readers {
        explicit Readers(size_t n) : open(n) {}
        std::vector<std::unique_ptr<CReadSnapFaceIndexTask>> open;
        std::map<std::pair<size_t, uint32_t>, std::pair<uint32_t, std::unique_ptr<CAdditionalBlock>>> blocks;
    };
    Bytes ReadOne(Readers* readers, size_t at, uint64_t t, uint32_t id) {
        const uint32_t low = uint32_t(t), high = uint32_t(t >> 32);
        int first = 0;
        FaceMatchResult result{};
        if (!readers->open[at]->Find(low, high, id, &first, &result)) return {};
        CExplainBlockToFrame splitter;
        for (uint32_t n = static_cast<uint32_t>(first);; ++n) {
            if (!readers->open[at]) return {};
            auto cached = readers->blocks.find({at, n});
            if (cached == readers->blocks.end()) {
                auto block = std::make_unique<CAdditionalBlock>(ADDITIONAL_BLOCK_SIZE);
                const uint32_t got = readers->open[at]->ReadBlock(*block, n);
                cached = readers->blocks.emplace(std::make_pair(at, n), std::make_pair(got, std::move(block))).first;
            }
            const uint32_t got = cached->second.first;
            if (got == SNAP_BLOCK_END && at + 1 < readers->open.size()) {
                ++at;
                n = static_cast<uint32_t>(-1);
                continue;
            }
            if (got != SNAP_BLOCK_OK || !splitter.SetBlock(*cached->second.second)) break;
            const uint32_t step = splitter.FindStep(low, high, id);
            if (step == EXPLAIN_NEXT_BLOCK) continue;
            if (step != EXPLAIN_DONE) break;
            SnapFaceFrameHead head{};
            uint8_t words[16];
            const uint8_t* extension = nullptr;
            const uint8_t* items = nullptr;
            uint32_t length = 0;
            splitter.GetResult(&head, words, &extension, &items, &length);
            return items ? Bytes(items, items + length) : Bytes{};
        }
        return {};
    }
    // Opens the files of the table as the path does (a file left being
    // written is repaired first); the files listed, in file order, and the
    // count of keys they list.
    std::vector<uint32_t> OpenAll(CAdditionalFaceInfoStore* store, std::map<uint32_t, uint8_t> table, size_t* keys) {
        for (auto& file : table) {
            if (file.second != FILE_STATE_USING) continue;
            RECFileInfo record = Record(file.first, file.second);
            record.StreamType = static_cast<uint8_t>(store->GetFileType());
            EXPECT_TRUE(store->RepairRecord(&record));
            file.second = record.byStatus;
        }
        for (auto& file : table) {
            if (file.second == 0) continue;
            RECFileInfo record = Record(file.first, file.second);
            record.StreamType = static_cast<uint8_t>(store->GetFileType());
            EXPECT_TRUE(store->PushStoreFile(&record));
        }
        std::vector<uint32_t> listed = Listed(store);
        std::sort(listed.begin(), listed.end());
        *keys = 0;
        for (uint32_t file : listed) *keys += std::max(Keys(file), 0);
        return listed;
    }
    // The files the store lists for play, in its order.
    static std::vector<uint32_t> Listed(CAdditionalFaceInfoStore* store) {
        std::list<AdditionalStoreFile> files;
        store->GetPlayFileList(0, 0xFFFFFFFFu, &files);
        std::vector<uint32_t> out;
        for (const AdditionalStoreFile& file : files) out.push_back(file.dwIndex);
        return out;
    }
};

}  // namespace

// A damaged snapshot file keeps its snapshots: a head that fails its
// check is rebuilt from the use its block 0 names (listed read-only from
// memory; written back and closed by a recording host), a stopped file
// whose index has a hole is rebuilt and closed rather than appended at
// the hole, and a file whose block 0 names nothing is kept as it is. New
// snapshots go to the undamaged stopped file or a fresh one, never over
// what was kept, and the read-only opening writes nothing.
TEST_F(SnapshotDamageTest, DamagedFilesKeepTheirSnapshotsAndNewOnesGoElsewhere) {
    const std::vector<Bytes> frames = MakeFrames(kOld + kNew, 41, 20000);
    host.free = {kClosed, kStopped};
    {
        CAdditionalFaceInfoStore writer(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
        writer.SetHost(&host);
        for (int n = 0; n < kOld; ++n) ASSERT_TRUE(writer.InputData(Block(frames[n]).get(), frames[n].size()));
        writer.Stop();
    }
    ASSERT_EQ(TakenFiles(), "3,4");
    const std::string base = dir.file("base.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, base));
    const std::map<uint32_t, int> entries{{kClosed, Keys(kClosed)}, {kStopped, Keys(kStopped)}};
    // Enough entries behind a zeroed index sector in the stopped file.
    ASSERT_GT(entries.at(kStopped), 40);

    const std::vector<DamageRow> rows = {
        {"closed, zeroed run", kClosed, {"head-zero-run"}, 0, true},
        {"closed, garbage run", kClosed, {"head-garbage-run"}, 0, true},
        {"closed, head sector zeroed", kClosed, {"head-sector-zero"}, 0, true},
        {"closed, garbage first sector", kClosed, {"head-sector-garbage"}, 0, true},
        {"stopped, zeroed run", kStopped, {"head-zero-run"}, 0, true},
        {"stopped, garbage run", kStopped, {"head-garbage-run"}, 0, true},
        {"stopped, head sector zeroed", kStopped, {"head-sector-zero"}, 0, true},
        {"stopped, garbage first sector", kStopped, {"head-sector-garbage"}, 0, true},
        {"stopped, first index sector zeroed", kStopped, {"index-sector-zero"}, 16, true},
        {"stopped, head sector and block 0's tail zeroed", kStopped, {"head-sector-zero", "tail-zero"}, 0, false},
        {"closed, a bit of the file GUID", kClosed, {"head-guid-bit"}, 0, true},
        {"stopped, a bit of the file GUID", kStopped, {"head-guid-bit"}, 0, true},
    };
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::CopyImage(base, region.image));
        std::vector<std::string> args{region.image, std::to_string(row.file)};
        args.insert(args.end(), row.damage.begin(), row.damage.end());
        const std::string damagedBytes = SnapshotProgram(kDamage, args);
        const uint64_t hash = ImageHash();
        const uint32_t other = row.file == kClosed ? kStopped : kClosed;

        // Read-only: both files adopted, the damaged one listed when it can
        // be rebuilt, its entries read past the damage; not a byte written.
        Configure(true);
        host.journal.clear();
        {
            CAdditionalFaceInfoStore reader(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            reader.SetHost(&host);
            RECFileInfo closed = Record(kClosed, FILE_STATE_FULL), stopped = Record(kStopped, FILE_STATE_LAST);
            EXPECT_TRUE(reader.PushStoreFile(&closed));
            EXPECT_TRUE(reader.PushStoreFile(&stopped));
            const std::vector<uint32_t> listed = Listed(&reader);
            EXPECT_EQ(std::count(listed.begin(), listed.end(), row.file), row.rebuilt ? 1 : 0);
            EXPECT_EQ(std::count(listed.begin(), listed.end(), other), 1);
            EXPECT_EQ(Keys(row.file), row.rebuilt ? entries.at(row.file) - int(row.hidden) : -1);
            EXPECT_EQ(Keys(other), entries.at(other));
            reader.Stop();
        }
        EXPECT_TRUE(host.journal.empty());
        EXPECT_EQ(ImageHash(), hash);

        // A recording host: the damaged file stays in the table, rebuilt
        // and closed (status 2) or kept as it is; new snapshots go to the
        // undamaged stopped file or to a fresh one.
        Configure(false);
        host.journal.clear();
        host.free = {kFresh};
        {
            CAdditionalFaceInfoStore recorder(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            recorder.SetHost(&host);
            RECFileInfo closed = Record(kClosed, FILE_STATE_FULL), stopped = Record(kStopped, FILE_STATE_LAST);
            EXPECT_TRUE(recorder.PushStoreFile(&closed));
            EXPECT_TRUE(recorder.PushStoreFile(&stopped));
            const RECFileInfo& damaged = row.file == kClosed ? closed : stopped;
            EXPECT_EQ(damaged.byStatus, row.rebuilt || row.file == kClosed ? FILE_STATE_FULL : FILE_STATE_LAST);
            if (row.file == kClosed) {
                EXPECT_EQ(stopped.byStatus, FILE_STATE_USING);
            }
            for (int n = kOld; n < kOld + kNew; ++n)
                ASSERT_TRUE(recorder.InputData(Block(frames[n]).get(), frames[n].size()));
            const std::vector<uint32_t> listed = Listed(&recorder);
            EXPECT_EQ(std::count(listed.begin(), listed.end(), row.file), row.rebuilt ? 1 : 0);
            recorder.Stop();
        }
        EXPECT_EQ(TakenFiles(), row.file == kStopped ? "5" : "");
        if (row.rebuilt) {
            // Every frame, old and new, byte for byte, every entry, no
            // problem: the rebuilt head is a head again.
            const std::vector<std::string> report = Check(row.file == kStopped ? "3,4,5" : "3,4");
            ASSERT_GE(report.size(), 4u);
            EXPECT_EQ(report[0], "frames " + std::to_string(kOld + kNew));
            EXPECT_EQ(report[1], "same 1");
            EXPECT_EQ(report[2], "index 1");
            EXPECT_EQ(report.size(), 4u) << report.back();
            EXPECT_EQ(Keys(row.file), entries.at(row.file));
        } else {
            // Kept as it is: not a byte of it written.
            EXPECT_EQ(SnapshotProgram(kDamage, {region.image, std::to_string(row.file)}), damagedBytes);
        }
    }
}

// A file taken afresh over an earlier use and cut off before its first
// block landed: its head names a file GUID that no block names yet, as one
// bit of damage would, but claims no snapshot (no times, no block written,
// no entry). It is not read by the earlier use its block 0 names: nothing
// the path manager recycled comes back, read-only or recording.
TEST_F(SnapshotDamageTest, AFileTakenAfreshBringsBackNothingOfItsEarlierUse) {
    now = T0 + 1000;
    const std::vector<Bytes> frames = MakeFrames(kOld, 59, 20000);
    host.free = {kClosed, kStopped};
    {
        CAdditionalFaceInfoStore writer(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
        writer.SetHost(&host);
        for (int n = 0; n < kOld; ++n) ASSERT_TRUE(writer.InputData(Block(frames[n]).get(), frames[n].size()));
        writer.Stop();
    }
    ASSERT_GT(Keys(kClosed), 0);
    // File 3 taken afresh: its index, block info and head land, the card
    // goes before its block 0.
    host.free = {kClosed};
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 4, ERROR_DEV_NOT_EXIST, region.image,
                                         true);
    {
        CAdditionalFaceInfoStore writer(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
        writer.SetHost(&host);
        ASSERT_TRUE(writer.InputData(Block(frames[0]).get(), frames[0].size()));
        writer.PrepareWriteBlocks(0xFFFFFFFFu);
        writer.WriteBlocks(GUID{});
    }
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(SnapshotProgram("with SparseImage(args[0], readonly=True) as im:\n"
                              "    o = parse_places('region:1G:2M:3')[0][0]\n"
                              "    h, t = HEAD.unpack(im.read(o, 88)), TAIL.unpack(im.read(o + DATA_OFFSET + ROOM, 32))\n"
                              "    print(h['status'], int(h['file_guid'] != t['file_guid']), int(tail_names_file(t)))\n",
                              {region.image}),
              "1 1 1\n");
    const std::map<uint32_t, uint8_t> table{{kClosed, FILE_STATE_USING}, {kStopped, FILE_STATE_LAST}};
    const uint64_t hash = ImageHash();
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "recording");
        Configure(readOnly);
        CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
        store.SetHost(&host);
        size_t keys = 0;
        const std::vector<uint32_t> listed = OpenAll(&store, table, &keys);
        EXPECT_EQ(Keys(kClosed), 0);
        EXPECT_EQ(ReadBackAll(listed, frames), std::set<std::string>{});
        store.Stop();
        if (readOnly) {
            EXPECT_EQ(ImageHash(), hash);
            CHeldRepairs::DropAll();
        }
    }
    Configure(false);
    const std::vector<std::string> report = Check("3,4");
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(report[2], "index 1");
    for (size_t n = 3; n < report.size(); ++n) EXPECT_EQ(report[n].rfind("problem", 0), std::string::npos) << report[n];
}

// The same through the path manager, which frees a snapshot file when the
// store gives it up: a recording host records into files 0 and 1 of the
// area (0 full, 1 open at the stop), file 1's head sector is zeroed, and
// the next recording host keeps file 1 in the file table (rebuilt and
// closed), records into file 2, and every frame is still on the card.
TEST_F(SnapshotDamageTest, ThePathKeepsADamagedFileInItsTable) {
    // After every snap time: the opening deletes nothing ahead of the clock.
    now = T0 + 1000;
    const std::vector<Bytes> frames = MakeFrames(kOld + kNew, 43, 20000);
    auto session = [&](int from, int to) {
        SnapshotHost camera;
        ASSERT_EQ(camera.paths.AddStoragePath(GUID{}, region.path), 1u);
        for (int n = from; n < to; ++n) {
            Block block(frames[n]);
            ASSERT_EQ(camera.snapshots.AdditionalStreamInput(ADDITIONAL_DATA_FACE, block.get(), frames[n].size()), 1);
            camera.snapshots.WriteBlocks();
        }
    };
    const std::string table = "--get file_table.0.stream_type --get file_table.0.status --get file_table.1.stream_type "
                              "--get file_table.1.status --get file_table.2.stream_type --get file_table.2.status";
    session(0, kOld);
    EXPECT_EQ(testsupport::Lines(region.Check(table)), (std::vector<std::string>{"8", "2", "8", "3", "0", "0"}));
    SnapshotProgram(kDamage, {region.image, "1", "head-sector-zero"});
    session(kOld, kOld + kNew);
    EXPECT_EQ(testsupport::Lines(region.Check(table)), (std::vector<std::string>{"8", "2", "8", "2", "8", "3"}));
    const std::vector<std::string> report = Check("0,1,2");
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(report[0], "frames " + std::to_string(kOld + kNew));
    EXPECT_EQ(report[1], "same 1");
    EXPECT_EQ(report[2], "index 1");
    EXPECT_EQ(report.size(), 4u) << report.back();
}

namespace {

// A path manager's file table as the card keeps it: the updates that land
// before the cut, the rest lost with the power.
class TableHost : public CAdditionalFileHost {
public:
    std::vector<uint32_t> free;
    std::map<uint32_t, uint8_t> table;
    // Updates that land; the events of the run, in order ("T" for an
    // update, "W" for a write, filled by the test's trace).
    size_t landing = SIZE_MAX;
    std::vector<std::string>* events = nullptr;
    GUID path{};

    bool GetRECFile(const GUID&, RECFileInfo* file) override {
        if (free.empty()) return false;
        *file = RECFileInfo{};
        file->PathGUID = path;
        file->dwIndex = free.front();
        free.erase(free.begin());
        return true;
    }
    bool UpdateRECFile(const GUID&, const RECFileInfo& file, uint32_t) override {
        if (events) events->push_back("table");
        if (m_updates++ < landing) table[file.dwIndex] = file.byStatus;
        return true;
    }
    // Every write after the cut fails: what the store gives up or tells
    // then never reaches the card.
    void RemoveFile(const GUID&, const RECFileInfo&) override {}
    void WriteFailed(const GUID&, uint32_t, bool) override {}

private:
    size_t m_updates = 0;
};

}  // namespace

// A writer cut off by a power loss before each kind of write it makes (a
// data block, the block a frame goes on in, the index, the block info, the
// head, the file-table entry, the entries of a frame that ran on from a
// full file), before every write around a full file's close, and half-way
// through every write of part of a head, index or block-info block (the
// sectors of it that changed, as the writing file's flushes put them): the
// read-only opening writes nothing and
// lists only keys that read back byte for byte; the recording host's
// repair lists the same, every one read back, and the card holds the
// frames handed in before the cut, in order, each listed once.
TEST_F(SnapshotDamageTest, ACrashBeforeAnyWriteListsOnlyWholeFrames) {
    // Frames up to 300 KB: many go on into the next block, and they run
    // from file 3 into file 4.
    const std::vector<Bytes> frames = MakeFrames(30, 47, 300000);
    const std::string empty = dir.file("empty.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, empty));
    const std::vector<std::string> places = testsupport::Lines(SnapshotProgram(
        "for o, n in parse_places('region:1G:2M:3,4,5'): print(o)\n"));
    ASSERT_EQ(places.size(), 3u);
    std::vector<uint64_t> base;
    for (const std::string& place : places) base.push_back(std::stoull(place));
    // Which write a trace saw: the part of the file and, for a data block,
    // whether it goes on with a frame begun in the block before. An index
    // write to a file that took data before the file written last is the
    // entries of a frame that ran on from it ("held index").
    std::set<size_t> took;
    size_t lastData = SIZE_MAX;
    auto kindOf = [&](uint64_t offset) -> std::string {
        for (size_t k = 0; k < base.size(); ++k) {
            if (offset < base[k] || offset >= base[k] + (2u << 20)) continue;
            const uint64_t rel = offset - base[k];
            if (rel < ADDITIONAL_INDEX_OFFSET) return "head";
            if (rel < ADDITIONAL_BLOCK_INFO_OFFSET) return took.count(k) && k != lastData ? "held index" : "index";
            if (rel < ADDITIONAL_DATA_OFFSET) return "block info";
            took.insert(k);
            lastData = k;
            return "data at " + std::to_string(offset);
        }
        return "other";
    };
    // One writer run with the cut before event `cut` (none: SIZE_MAX):
    // frames go in one by one with a writer pass after each, and a listing
    // after every fourth (it publishes the index); the writer then ends
    // without its stop, as a power loss leaves it.
    const uint32_t start = now;
    // The size of each write the clean run made (the table entries: 0).
    std::vector<uint32_t> sizes;
    auto run = [&](size_t cut, std::vector<std::string>* events, TableHost* table, uint32_t landed = 0) {
        ASSERT_TRUE(testsupport::CopyImage(empty, region.image));
        now = start;
        table->free = {3, 4, 5};
        table->path = region.path;
        table->events = events;
        size_t writes = 0, updates = 0;
        if (cut != SIZE_MAX) {
            for (size_t e = 0; e < cut; ++e) (events->at(e) == "table" ? updates : writes)++;
            table->landing = updates;
            platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, uint32_t(writes + 1),
                                                 ERROR_DEV_NOT_EXIST, region.image, true, landed);
            table->events = nullptr;
        } else {
            platform::testhooks::SetFileTrace(
                [&](platform::testhooks::FileOp op, const std::string& path, uint64_t offset, uint32_t size) {
                    if (op == platform::testhooks::FileOp::Write && path.find(region.image) != std::string::npos) {
                        events->push_back(kindOf(offset));
                        sizes.resize(events->size(), 0);
                        sizes.back() = size;
                    }
                });
        }
        {
            auto writer = std::make_unique<CAdditionalFaceInfoStore>(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            writer->SetHost(table);
            for (size_t n = 0; n < frames.size(); ++n) {
                // After the cut nothing reaches the card: blocks waiting for
                // its writes may refuse the input.
                const bool taken = writer->InputData(Block(frames[n]).get(), frames[n].size());
                if (cut == SIZE_MAX) ASSERT_TRUE(taken);
                writer->WriteBlocks(GUID{});
                // A second on the store's clock before each listing: a
                // listing publishes the writing file at most once a second.
                if (n % 4 == 3) {
                    ++now;
                    Listed(writer.get());
                }
            }
        }
        platform::testhooks::SetFileTrace({});
        platform::testhooks::ClearFileFaults();
    };
    std::vector<std::string> events;
    TableHost full;
    run(SIZE_MAX, &events, &full);
    ASSERT_GE(full.table.size(), 2u);

    // The keys of the frames that run from one file into the next.
    std::set<std::string> crossing;
    for (const std::string& line : testsupport::Lines(SnapshotProgram(
             "for f in check_files(args[0], parse_places('region:1G:2M:3,4,5'))['frames']:\n"
             "    if f['end_file'] != f['file']:\n"
             "        for i in f['ids']: print(f'{f[\"snap_time\"]}/{i}')\n",
             {region.image})))
        crossing.insert(line);
    ASSERT_FALSE(crossing.empty());

    // The cuts: the first and a middle write of each kind.
    std::map<std::string, std::vector<size_t>> byKind;
    for (size_t e = 0; e < events.size(); ++e) {
        std::string kind = events[e];
        if (kind.rfind("data at ", 0) == 0) {
            const uint64_t offset = std::stoull(kind.substr(8));
            // The tail names where the block's first record head lies.
            const std::string first = SnapshotProgram(
                "from snapshotfile import TAIL, ROOM\n"
                "with SparseImage(args[0], readonly=True) as im: print(TAIL.unpack(im.read(int(args[1]) + ROOM, 32))['first'])\n",
                {region.image, std::to_string(offset)});
            kind = std::stoul(first) == 0 ? "data block" : "next block";
        }
        byKind[kind].push_back(e);
    }
    for (const char* kind : {"data block", "next block", "index", "block info", "head", "table"})
        ASSERT_GE(byKind[kind].size(), 2u) << kind;
    ASSERT_FALSE(byKind["held index"].empty());
    struct Cut {
        std::string kind;
        size_t at;
        uint32_t landed = 0;  // bytes of the cut write that reach the card
    };
    std::vector<Cut> cuts;
    for (const auto& kind : byKind) {
        if (kind.first == "other") continue;
        cuts.push_back({kind.first, kind.second.front()});
        if (kind.second.size() > 1) cuts.push_back({kind.first, kind.second[kind.second.size() / 2]});
    }

    // And every write from the one before a full file's last block to the
    // write that lists the frame running on from it, once its last block
    // landed in the next file.
    const uint64_t lastBlock =
        ADDITIONAL_DATA_OFFSET + (AdditionalBlockCount(2u << 20) - 1) * uint64_t(ADDITIONAL_BLOCK_SIZE);
    bool crossingCut = false;
    for (size_t e = 1; e < events.size(); ++e) {
        if (events[e].rfind("data at ", 0) != 0) continue;
        const uint64_t offset = std::stoull(events[e].substr(8));
        if (std::none_of(base.begin(), base.end(), [&](uint64_t b) { return offset == b + lastBlock; })) continue;
        size_t next = e + 1;
        while (next < events.size() && events[next].rfind("data at ", 0) != 0) ++next;
        if (next + 1 >= events.size() || events[next + 1] != "held index") continue;
        crossingCut = true;
        for (size_t c = e - 1; c <= next + 1; ++c)
            if (std::none_of(cuts.begin(), cuts.end(), [&](const Cut& cut) { return cut.at == c; }))
                cuts.push_back({"crossing " + events[c], c});
    }
    ASSERT_TRUE(crossingCut);

    // Every write of part of a head, index or block-info block, cut
    // half-way with the card gone.
    sizes.resize(events.size(), 0);
    size_t parts = 0;
    for (size_t e = 0; e < events.size(); ++e) {
        const std::string& kind = events[e];
        if ((kind != "head" && kind != "index" && kind != "held index" && kind != "block info") ||
            sizes[e] >= ADDITIONAL_BLOCK_SIZE)
            continue;
        ++parts;
        cuts.push_back({"part of " + kind, e, sizes[e] / 2});
    }
    EXPECT_GT(parts, 0u) << "the writer wrote no part of a head, index or block-info block";

    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.kind + " cut before event " + std::to_string(cut.at) + " of " + std::to_string(events.size()));
        TableHost crashed;
        run(cut.at, &events, &crashed, cut.landed);
        const std::map<uint32_t, uint8_t> table = crashed.table;
        // Opens the files as the path does: a file left being written is
        // repaired first; the keys listed, each read back.
        auto open = [&](bool readOnly, size_t* listedKeys, std::set<std::string>* unread) {
            Configure(readOnly);
            CAdditionalFaceInfoStore store(8, 1, ADDITIONAL_BLOCK_SIZE, 30);
            store.SetHost(&host);
            *unread = ReadBackAll(OpenAll(&store, table, listedKeys), frames);
            store.Stop();
        };
        const uint64_t hash = ImageHash();
        size_t readOnlyKeys = 0, repairedKeys = 0;
        std::set<std::string> readOnlyUnread, repairedUnread;
        open(true, &readOnlyKeys, &readOnlyUnread);
        EXPECT_EQ(ImageHash(), hash);
        CHeldRepairs::DropAll();
        open(false, &repairedKeys, &repairedUnread);
        EXPECT_EQ(readOnlyKeys, repairedKeys);
        EXPECT_EQ(readOnlyUnread, repairedUnread);
        EXPECT_EQ(repairedUnread, std::set<std::string>{});

        // On the card: the frames handed in first, in order, and the index
        // names exactly theirs. The entries of a frame running on from a
        // full file go into its index after the frame's last block landed
        // in the next file: cut between the two, the frame is on the card
        // and not listed. A full file whose last frame was cut so keeps
        // that frame's time in its head's and last block's ranges.
        std::string files;
        for (const auto& file : table)
            if (file.second != 0) files += (files.empty() ? "" : ",") + std::to_string(file.first);
        if (files.empty()) continue;
        const std::vector<std::string> report = testsupport::Lines(SnapshotProgram(
            std::string(kCheck) +
                "listed = {(e['snap_time'], e['id']) for fi in report['files'] for e in fi.get('index', [])}\n"
                "for f in got:\n"
                "    for i in f['ids']:\n"
                "        if (f['snap_time'], i) not in listed: print('unlisted', f'{f[\"snap_time\"]}/{i}')\n"
                "for k, fi in enumerate(report['files']):\n"
                "    if fi['head']['status'] == 2 and not any(f['file'] == k != f['end_file'] for f in got):\n"
                "        print('cut off', k)\n"
                "print('prefix', int([f['sha256'] for f in got] == "
                "[hashlib.sha256(f).hexdigest() for f in frames[:len(got)]]))\n",
            {region.image, files, frameFile}));
        ASSERT_GE(report.size(), 4u);
        EXPECT_EQ(report.back(), "prefix 1");
        std::set<std::string> unlisted, cutOff;
        for (const std::string& line : report) {
            if (line.rfind("unlisted ", 0) == 0) unlisted.insert(line.substr(9));
            if (line.rfind("cut off ", 0) == 0) cutOff.insert("file " + line.substr(8));
        }
        for (const std::string& line : report) {
            const std::string range = "problem snapshot-time-range ";
            const size_t file = range.size();
            if (line.rfind(range, 0) == 0 && cutOff.count(line.substr(file, line.find(' ', file + 5) - file))) continue;
            EXPECT_NE(line.rfind("problem", 0), 0u) << line;
        }
        if (cut.kind == "held index") {
            EXPECT_FALSE(unlisted.empty());
            for (const std::string& key : unlisted) EXPECT_TRUE(crossing.count(key)) << key;
        } else if (cut.kind == "part of held index") {
            // Half of the frame's entries may have landed.
            for (const std::string& key : unlisted) EXPECT_TRUE(crossing.count(key)) << key;
        } else {
            EXPECT_EQ(unlisted, std::set<std::string>{});
            EXPECT_EQ(report[2], "index 1");
        }
    }
}

// Damage one level below the head. A head sound but for its zeroed status
// byte, under a table entry that says closed or stopped: the file is
// rebuilt and closed, never freed or written over. A tail whose end time
// is 0xFFFFFFFF or a day ahead, in a file rebuilt for a damaged head or
// cut off while being written, of faces and of vehicles: the rebuilt
// ranges hold only what the entries bear out, and the opening's delete of
// what lies after the clock takes no sound snapshot.
//
// With frames up to 200 KB: a closed file whose last frame runs on into
// the next file, its head damaged each way, keeps that frame listed and
// its index slots; a file cut off with one block's tail zeroed or garbled,
// its block-info entry garbled or the block marked bad costs only the
// frames that touch that block; and a file cut off, repaired, resumed and
// cut off again costs only the frame the first cut broke. Each such row
// lists exactly the keys of the frames the snapshot tool finds whole on
// the card before the damage, less those touching the damaged block, and
// a search of the second of a frame running from file 3 into file 4 lists
// both files (file 4 rebuilt keeps that frame's time in its range).
//
// A head sound but for one bit of its file GUID, which no block names, is
// damaged like any other head; an index slot whose time lies outside its
// block's is not sound, and the block's own frames give back the snapshot
// it held. Each row lists and reads back the same after a recording host's
// opening as a read-only host did before it.
TEST_F(SnapshotDamageTest, DamageBelowTheHeadCostsNoSoundSnapshot) {
    // After every snap time.
    now = T0 + 1000;
    const std::vector<Bytes> frames = MakeFrames(kOld, 53, 20000);
    const std::string smallFile = frameFile;
    // Nine blocks of frames: file 3 fills and its last frame runs on into
    // file 4.
    const std::string largeFile = dir.file("large.bin");
    SnapshotProgram(kFrames, {largeFile, std::to_string(US0), "7", "20", "200000"});
    const std::vector<Bytes> large = ReadFrames(largeFile);
    // The first run of the resumed file ends with these frames.
    constexpr size_t kFirstRun = 17;
    // Frames of 100 faces and vehicles: file 3's index fills before its
    // last block, and the frame that runs on from its last block written
    // goes on in file 4.
    const std::string crowdedFile = dir.file("crowded.bin");
    SnapshotProgram(kCrowdedFrames, {crowdedFile, std::to_string(US0)});
    const std::vector<Bytes> crowded = ReadFrames(crowdedFile);
    enum Base { Small, Large, Resumed, Crowded };
    struct Row {
        const char* name;
        uint32_t fileType;
        bool cutOff;
        uint32_t file;
        std::vector<std::string> damage;
        uint32_t block;
        Base base = Small;
        // The damaged block costs the frames that touch it.
        bool costsBlock = false;
    };
    const std::vector<Row> rows = {
        {"face, closed, status byte zeroed", 8, false, kClosed, {"head-status-zero"}, 0},
        {"face, stopped, status byte zeroed", 8, false, kStopped, {"head-status-zero"}, 0},
        {"face, closed, head and a tail ending at 0xFFFFFFFF", 8, false, kClosed, {"head-sector-zero", "tail-end-max"}, 1},
        {"face, closed, head and a tail a day ahead", 8, false, kClosed, {"head-sector-zero", "tail-end-day"}, 2},
        {"face, stopped, head and a tail ending at 0xFFFFFFFF", 8, false, kStopped, {"head-sector-zero", "tail-end-max"}, 0},
        {"vehicle, closed, head and a tail ending at 0xFFFFFFFF", 9, false, kClosed, {"head-sector-zero", "tail-end-max"}, 1},
        {"vehicle, closed, status byte zeroed", 9, false, kClosed, {"head-status-zero"}, 0},
        {"face, cut off, a tail ending at 0xFFFFFFFF", 8, true, kStopped, {"tail-end-max"}, 0},
        {"face, cut off, a tail a day ahead", 8, true, kStopped, {"tail-end-day"}, 1},
        {"face, closed by its index, running on, magic flipped", 8, false, kClosed, {"head-magic"}, 0, Crowded},
        {"face, closed by its index, running on, garbage run", 8, false, kClosed, {"head-garbage-run"}, 0, Crowded},
        {"face, closed by its index, running on, status byte zeroed", 8, false, kClosed, {"head-status-zero"}, 0, Crowded},
        {"face, closed by its index, running on, head sector zeroed", 8, false, kClosed, {"head-sector-zero"}, 0, Crowded},
        {"vehicle, closed by its index, running on, zeroed run", 9, false, kClosed, {"head-zero-run"}, 0, Crowded},
        {"vehicle, closed by its index, running on, garbage head sector", 9, false, kClosed, {"head-sector-garbage"}, 0,
         Crowded},
        {"face, cut off, block 1's tail zeroed", 8, true, kStopped, {"tail-zero"}, 1, Large, true},
        {"face, cut off, block 1's last sector garbled", 8, true, kStopped, {"tail-sector-garbage"}, 1, Large, true},
        {"face, cut off, block 1's block-info entry garbled", 8, true, kStopped, {"info-garbage"}, 1, Large},
        {"face, cut off, block 1 marked bad", 8, true, kStopped, {"info-bad"}, 1, Large, true},
        {"vehicle, cut off, block 1's last sector garbled", 9, true, kStopped, {"tail-sector-garbage"}, 1, Large, true},
        {"face, resumed after a repair and cut off again", 8, true, kStopped, {}, 0, Resumed},
        // A head whose file GUID no block names is damaged like any other.
        {"face, closed, no damage", 8, false, kClosed, {}, 0},
        {"face, closed, a bit of the file GUID", 8, false, kClosed, {"head-guid-bit"}, 0},
        {"face, stopped, a bit of the file GUID", 8, false, kStopped, {"head-guid-bit"}, 0},
        {"vehicle, closed, a bit of the file GUID", 9, false, kClosed, {"head-guid-bit"}, 0},
        // Slot 0 of file 3 names the first frame, of block 0: its time less
        // its low 3 bytes lies 7 s before the block's.
        {"face, closed, low bytes of a slot's time zeroed", 8, false, kClosed, {"index-time-low"}, 0},
        {"vehicle, closed, low bytes of a slot's time zeroed", 9, false, kClosed, {"index-time-low"}, 0},
    };
    std::map<std::tuple<uint32_t, bool, Base>, std::string> bases;
    std::map<std::tuple<uint32_t, bool, Base>, size_t> stored;
    const std::string empty = dir.file("empty.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, empty));
    const std::map<uint32_t, uint8_t> cutTable{{kClosed, FILE_STATE_FULL}, {kStopped, FILE_STATE_USING}};
    // The frames' keys the snapshot tool finds whole in files 3 and 4, less
    // those of frames touching block args[2] of file args[1] (-1: none).
    const char* const kWhole = R"PY(
report = check_files(args[0], parse_places("region:1G:2M:3,4"))
lost = (int(args[1]), int(args[2]))
for f in report["frames"]:
    touched = {(k, n) for k in range(f["file"], f["end_file"] + 1)
               for n in range(f["block"] if k == f["file"] else 0,
                              (f["end_block"] if k == f["end_file"] else MAX_BLOCKS) + 1)}
    if lost not in touched:
        for i in f["ids"]: print(f"{f['snap_time']}/{i}")
)PY";
    auto whole = [&](int file, int block) {
        const std::vector<std::string> lines =
            testsupport::Lines(SnapshotProgram(kWhole, {region.image, std::to_string(file), std::to_string(block)}));
        return std::set<std::string>(lines.begin(), lines.end());
    };
    // The keys the files list, as "time/id".
    auto listedKeys = [&](const std::vector<uint32_t>& files) {
        std::set<std::string> out;
        for (uint32_t file : files) {
            CReadSnapFaceIndexTask reader(0, 0xFFFFFFFFu);
            uint32_t blockSize = 0;
            if (!reader.Open(&region.path, file, &blockSize)) continue;
            std::list<SnapFaceKeyRecord> keys;
            reader.CollectKeys(&keys);
            reader.Close();
            for (const SnapFaceKeyRecord& key : keys)
                out.insert(std::to_string(key.ullSnapTime) + "/" + std::to_string(key.dwID));
        }
        return out;
    };
    // The seconds of the whole frames that run on from file 3 into file 4.
    auto crossing = [&] {
        std::vector<uint32_t> seconds;
        for (const std::string& line : testsupport::Lines(SnapshotProgram(
                 "for f in check_files(args[0], parse_places('region:1G:2M:3,4'))['frames']:\n"
                 "    if f['file'] != f['end_file']: print(f['snap_time'] // 1000000)\n",
                 {region.image})))
            seconds.push_back(uint32_t(std::stoul(line)));
        return seconds;
    };
    // A search of a crossing frame's second lists both files: the read of
    // the frame goes on from file 3 into file 4. The seconds it does not.
    auto unlistedSpans = [&](CAdditionalFaceInfoStore* store, const std::vector<uint32_t>& seconds) {
        std::vector<uint32_t> missing;
        for (uint32_t s : seconds) {
            std::list<AdditionalStoreFile> span;
            store->GetPlayFileList(s, s, &span);
            std::set<uint32_t> files;
            for (const AdditionalStoreFile& file : span) files.insert(file.dwIndex);
            if (files != std::set<uint32_t>{kClosed, kStopped}) missing.push_back(s);
        }
        return missing;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto kind = std::make_tuple(row.fileType, row.cutOff, row.base);
        const std::vector<Bytes>& input = row.base == Small ? frames : row.base == Crowded ? crowded : large;
        frameFile = row.base == Small ? smallFile : row.base == Crowded ? crowdedFile : largeFile;
        auto store = [&] {
            return std::make_unique<CAdditionalFaceInfoStore>(row.fileType, row.fileType - 7, ADDITIONAL_BLOCK_SIZE,
                                                              30);
        };
        if (!bases.count(kind)) {
            ASSERT_TRUE(testsupport::CopyImage(empty, region.image));
            host.free = {kClosed, kStopped};
            {
                auto writer = store();
                writer->SetHost(&host);
                const size_t first = row.base == Resumed ? kFirstRun : input.size();
                for (size_t n = 0; n < first; ++n) {
                    ASSERT_TRUE(writer->InputData(Block(input[n]).get(), input[n].size()));
                    writer->WriteBlocks(GUID{});
                }
                // The resumed file's first run ends with the block in
                // memory that a frame goes on in.
                if (row.base != Resumed) {
                    writer->PrepareWriteBlocks(0xFFFFFFFFu);
                    writer->WriteBlocks(GUID{});
                }
                // Cut off: the writer ends without its stop.
                if (!row.cutOff) writer->Stop();
            }
            if (row.base == Resumed) {
                const std::string cut = SnapshotProgram(
                    "u = check_files(args[0], parse_places('region:1G:2M:3,4')).get('unfinished')\n"
                    "print(u and u['file'])\n",
                    {region.image});
                ASSERT_EQ(cut, "1\n");
                // Repaired by a recording host and written on from the
                // block after the last whole one, listed after each frame,
                // then cut off again.
                auto resumed = store();
                resumed->SetHost(&host);
                size_t keys = 0;
                ASSERT_EQ(OpenAll(resumed.get(), cutTable, &keys), (std::vector<uint32_t>{kClosed, kStopped}));
                for (size_t n = kFirstRun; n < input.size(); ++n) {
                    ASSERT_TRUE(resumed->InputData(Block(input[n]).get(), input[n].size()));
                    resumed->WriteBlocks(GUID{});
                    Listed(resumed.get());
                }
            }
            if (row.base == Large || row.base == Crowded) {
                // File 3's last frame runs on into file 4; with large
                // frames file 4 has blocks after the ones damaged, with
                // crowded ones file 3 closed before its last block.
                const std::vector<std::string> w = Words(SnapshotProgram(
                    "r = check_files(args[0], parse_places('region:1G:2M:3,4'))\n"
                    "print(int(any(f['file'] == 0 and f['end_file'] == 1 for f in r['frames'])),"
                    " r['files'][0]['head']['status'], len(r['files'][0]['blocks']), len(r['files'][1]['blocks']))\n",
                    {region.image}));
                ASSERT_EQ(w.size(), 4u);
                EXPECT_EQ(w[0], "1");
                EXPECT_EQ(w[1], "2");
                if (row.base == Large) {
                    EXPECT_GE(std::stoul(w[3]), 4u);
                } else {
                    EXPECT_LT(std::stoul(w[2]), AdditionalBlockCount(2u << 20));
                }
            }
            bases[kind] = dir.file("base-" + std::to_string(row.fileType) + (row.cutOff ? "-cut" : "") + "-" +
                                   std::to_string(int(row.base)) + ".img");
            ASSERT_TRUE(testsupport::CopyImage(region.image, bases[kind]));
            stored[kind] = size_t(std::max(Keys(kClosed), 0) + std::max(Keys(kStopped), 0));
            // Cut off, the file's index on the card lacks the newest keys.
            if (row.cutOff) stored[kind] = 0;
        }
        ASSERT_TRUE(testsupport::CopyImage(bases[kind], region.image));
        // What the rows with large frames list: every whole frame, less
        // the frames touching a damaged block.
        std::set<std::string> expected;
        std::vector<uint32_t> crossings;
        if (row.base != Small) crossings = crossing();
        if (row.base != Small)
            expected = whole(row.costsBlock ? int(row.file - kClosed) : -1, row.costsBlock ? int(row.block) : -1);
        for (const std::string& what : row.damage)
            SnapshotProgram("damage(args[0], parse_places('region:1G:2M:' + args[1])[0], args[2], block=int(args[3]))\n",
                            {region.image, std::to_string(row.file), what, std::to_string(row.block)});
        const std::map<uint32_t, uint8_t> table{
            {kClosed, FILE_STATE_FULL}, {kStopped, row.cutOff ? FILE_STATE_USING : FILE_STATE_LAST}};
        const uint64_t hash = ImageHash();
        host.heard.clear();

        size_t readOnlyKeys = 0, keys = 0;
        std::set<std::string> readOnlyListed;
        Configure(true);
        {
            auto reader = store();
            reader->SetHost(&host);
            const std::vector<uint32_t> listed = OpenAll(reader.get(), table, &readOnlyKeys);
            EXPECT_EQ(listed, (std::vector<uint32_t>{kClosed, kStopped}));
            EXPECT_TRUE(reader->DeleteAheadRecord(now));
            EXPECT_EQ(ReadBackAll(listed, input), std::set<std::string>{});
            readOnlyListed = listedKeys(listed);
            if (row.base != Small) {
                EXPECT_EQ(listedKeys(listed), expected);
            }
            EXPECT_EQ(unlistedSpans(reader.get(), crossings), std::vector<uint32_t>{});
            reader->Stop();
        }
        EXPECT_EQ(ImageHash(), hash);
        CHeldRepairs::DropAll();

        Configure(false);
        host.free = {kFresh};
        host.journal.clear();
        {
            auto recorder = store();
            recorder->SetHost(&host);
            const std::vector<uint32_t> listed = OpenAll(recorder.get(), table, &keys);
            EXPECT_EQ(listed, (std::vector<uint32_t>{kClosed, kStopped}));
            EXPECT_TRUE(recorder->DeleteAheadRecord(now));
            size_t after = 0;
            for (uint32_t file : listed) after += size_t(std::max(Keys(file), 0));
            // Nothing the clock does not put ahead goes, and the damaged
            // file is never freed (an all-zero record).
            EXPECT_EQ(after, keys);
            EXPECT_EQ(readOnlyKeys, keys);
            if (stored[kind] != 0) {
                EXPECT_EQ(keys, stored[kind]);
            }
            for (const std::string& line : host.journal) EXPECT_EQ(line.find("status 0"), std::string::npos) << line;
            EXPECT_EQ(ReadBackAll(listed, input), std::set<std::string>{});
            if (row.base != Small) {
                EXPECT_EQ(listedKeys(listed), expected);
            }
            EXPECT_EQ(unlistedSpans(recorder.get(), crossings), std::vector<uint32_t>{});
            recorder->Stop();
        }
        EXPECT_EQ(host.heard, std::vector<std::string>{});
        // What the recording host left, a read-only host lists as the first
        // one did.
        Configure(true);
        {
            auto reader = store();
            reader->SetHost(&host);
            size_t again = 0;
            EXPECT_EQ(listedKeys(OpenAll(reader.get(), table, &again)), readOnlyListed);
            reader->Stop();
        }
        CHeldRepairs::DropAll();
        Configure(false);
        const std::vector<std::string> report = Check("3,4");
        ASSERT_GE(report.size(), 3u);
        // Every entry names a whole frame, and every whole frame is listed.
        EXPECT_EQ(report[2], "index 1");
        if (row.costsBlock || row.base == Resumed) {
            // The damage, or the frame the first cut broke, is all the
            // tool finds wrong.
            for (size_t n = 4; n < report.size(); ++n)
                EXPECT_TRUE(report[n].rfind("problem snapshot-block-foreign file 1 ", 0) == 0 ||
                            report[n].rfind("problem snapshot-continuation file 1 ", 0) == 0)
                    << report[n];
            continue;
        }
        EXPECT_EQ(report[0], "frames " + std::to_string(input.size()));
        EXPECT_EQ(report[1], "same 1");
        EXPECT_EQ(report.size(), 4u) << report.back();
    }
}
