// The snapshot store writing into record files of a card image: frames the
// Python tool builds go in through InputData, writer passes put them on
// the card, and the tool's own reader of snapshot files must find every
// frame byte for byte, in order, across block ends and from one file into
// the next, with the index entries the frames name. The path manager is a
// fake that hands out files and writes down what it is told.
#include "platform/win/testhooks.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/store/support/blockio.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace snapshottest;

// Files of 2 MiB: five data blocks each.
const char* const kConfig =
    "<CorvaneConfig><AVPParamer><BlockSize>256</BlockSize><FileSectionLen>2</FileSectionLen>"
    "<MaxHDRemainderLen>64</MaxHDRemainderLen><MinHDLen>1024</MinHDLen><KeyframeDensity>16</KeyframeDensity>"
    "</AVPParamer><ReadOnly>%d</ReadOnly></CorvaneConfig>";

void Configure(bool readOnly) {
    char text[512];
    std::snprintf(text, sizeof text, kConfig, readOnly ? 1 : 0);
    storeconfig::Apply(text);
}

class FakeHost : public CAdditionalFileHost {
public:
    GUID path{};
    std::vector<uint32_t> free;
    std::vector<std::string> journal;

    bool GetRECFile(const GUID&, RECFileInfo* file) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (free.empty()) return false;
        *file = RECFileInfo{};
        file->PathGUID = path;
        file->dwIndex = free.front();
        free.erase(free.begin());
        return true;
    }
    bool UpdateRECFile(const GUID&, const RECFileInfo& file, uint32_t value) override {
        std::lock_guard<std::mutex> lock(m_lock);
        journal.push_back(std::to_string(file.dwIndex) + " status " + std::to_string(file.byStatus) + " type " +
                          std::to_string(file.StreamType) + " value " + std::to_string(value));
        return true;
    }

private:
    std::mutex m_lock;
};

// Frames with one to four faces and vehicles and images from 50 bytes to
// 600 KiB, written to args[0] as u32 length + bytes. Snap times a second
// apart, but frames 5 and 6 share theirs.
const char* const kFrames = R"PY(
rng = random.Random(int(args[2]))
T = int(args[1])
out = open(args[0], "wb")
for n in range(int(args[3])):
    parts = []
    for k in range(rng.randint(1, 4)):
        size = rng.choice([50, 2000, 90000, 300000, 600000]) if k == 0 else rng.randint(50, 3000)
        image = bytes(rng.getrandbits(8) for _ in range(64)) * (size // 64 + 1)
        rid = n * 10 + k + 1
        parts.append(face(rid, image[:size]) if rng.random() < 0.6 else vehicle(rid, image[:size]))
    t = T + (5 if n == 6 else n) * 1000000
    data = frame(t, parts, extension=bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 20))))
    out.write(len(data).to_bytes(4, "little") + data)
)PY";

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

std::vector<Bytes> ReadFrames(const std::string& file) {
    const Bytes raw = testsupport::ReadFileBytes(file);
    std::vector<Bytes> frames;
    for (size_t p = 0; p + 4 <= raw.size();) {
        uint32_t n;
        std::memcpy(&n, raw.data() + p, 4);
        frames.emplace_back(raw.begin() + p + 4, raw.begin() + p + 4 + n);
        p += 4 + n;
    }
    return frames;
}

std::atomic<int> g_finished{0};
void CountFinished(uint32_t, uint32_t, void*) { ++g_finished; }

class SnapshotStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Configure(false);
        platform::testhooks::SetClock([this] { return (uint64_t(now) + 11644473600ull) * 10000000ull; });
        region = blockio::BuildRegion(dir.file("rec.img"), 256, "--file-section-len 2M");
        ASSERT_FALSE(IsNullGUID(region.path));
        ASSERT_TRUE(region.Register());
        host.path = region.path;
        store.SetHost(&host);
        store.SetFinishWritingCallback(CountFinished, nullptr);
        g_finished = 0;
    }
    void TearDown() override {
        region.Unregister();
        platform::testhooks::SetClock({});
        Configure(false);
    }
    std::vector<Bytes> MakeFrames(int count, int seed) {
        const std::string file = dir.file("frames.bin");
        SnapshotProgram(kFrames, {file, std::to_string(US0), std::to_string(seed), std::to_string(count)});
        frameFile = file;
        return ReadFrames(file);
    }
    bool Input(const Bytes& frame) {
        Block block(frame, 7000);
        return store.InputData(block.get(), static_cast<uint32_t>(frame.size()));
    }
    std::vector<std::string> Check(const std::string& files) {
        return testsupport::Lines(
            SnapshotProgram(kCheck, {region.image, "region:1G:2M:" + files, frameFile}));
    }

    testsupport::TempDir dir;
    blockio::Region region;
    FakeHost host;
    CAdditionalFaceInfoStore store{8, 1, ADDITIONAL_BLOCK_SIZE, 30};
    std::atomic<uint32_t> now{T0 + 100};
    std::string frameFile;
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

}  // namespace
