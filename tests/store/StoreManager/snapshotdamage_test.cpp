// Damage as a card meets it, to a closed (status 2) and a stopped
// (status 3) snapshot file: a run of the head zeroed or garbled, the head's
// sector zeroed or garbled, the stopped file's first index sector zeroed.
// Each row is opened read-only, then by a recording host that records more
// snapshots, as the path opens them (PushStoreFile: false would have the
// path manager free the file). The snapshot tool (tests/tools/snapshotfile.py)
// damages the image and is the independent reader of what is on it.
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/TaskManager/ReadSnapFaceIndexTask.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>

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
// file, then each problem.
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
index = [(e["snap_time"], e["id"], e["block"]) for fi in report["files"] for e in fi.get("index", [])]
want = [(f["snap_time"], i, f["block"]) for f in got for i in f["ids"]]
print("index", int(sorted(index) == sorted(want)))
print("entries", *[len(fi.get("index", [])) for fi in report["files"]])
for pr in report["problems"]:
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
        CAVPStateNotify hub;
        CAdditionalStoreManager snapshots;
        snapshots.Initial();
        CPathManager paths(&snapshots, &hub);
        snapshots.SetPathManager(&paths);
        ASSERT_EQ(paths.AddStoragePath(GUID{}, region.path), 1u);
        for (int n = from; n < to; ++n) {
            Block block(frames[n]);
            ASSERT_EQ(snapshots.AdditionalStreamInput(ADDITIONAL_DATA_FACE, block.get(), frames[n].size()), 1);
            snapshots.WriteBlocks();
        }
        snapshots.Stop();
        paths.Stop();
        snapshots.Quit();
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
