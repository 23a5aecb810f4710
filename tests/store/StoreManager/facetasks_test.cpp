// The background tasks of the snapshot store and the snapshot searches,
// on record files of a card image that the store itself wrote: a fake
// feature callback gets the faces in spare time and its results land in
// the index; match results handed in through the task manager are written
// back into the index of their stored frames; key and information searches
// run through task handles over ranges that cross files. The Python
// snapshot tool reads the card independently and checks every byte.
#include "platform/win/testhooks.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/TaskManager/FaceMatchResultInputTask.h"
#include "store/TaskManager/TaskManager.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace snapshottest;

// What the fake callback saw: key, the 40 record bytes, the image.
struct Call {
    FaceMatchKey key;
    Bytes record;
    Bytes image;
};

struct Recorder {
    std::mutex lock;
    std::vector<Call> calls;
};

// The result the fake callback makes for a face.
FaceMatchResult ResultFor(const FaceMatchKey& key) {
    FaceMatchResult result{};
    result.dwResult0 = key.dwID * 3 + 1;
    result.byFlag = key.dwID & 1;
    result.dwResult2 = static_cast<uint32_t>(key.ullSnapTime / 1000);
    return result;
}

int FakeFeature(const FaceMatchKey* key, const void* record, const void* image, FaceMatchResult* result,
                uint32_t zero0, uint32_t zero1, uint32_t* out, void* user) {
    auto* recorder = static_cast<Recorder*>(user);
    const auto* r = static_cast<const uint8_t*>(record);
    uint32_t length;
    std::memcpy(&length, r + 12, sizeof length);
    const auto* i = static_cast<const uint8_t*>(image);
    // The library zeroes what the callback fills.
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(result), sizeof *result), std::string(56, '0'));
    EXPECT_EQ(zero0 + zero1 + *out, 0u);
    *result = ResultFor(*key);
    *out = 5;
    std::lock_guard<std::mutex> guard(recorder->lock);
    recorder->calls.push_back({*key, Bytes(r, r + 40), Bytes(i, i + length)});
    return 0;
}

// Every face of the frames (args[2]) that lies in one file and its result
// state in the index of the files (args[1]) of the image (args[0]); the
// callback's calls in args[3] (u64 time, u32 id, 40 record bytes, u32
// length, image). Prints "faces N" (faces of frames inside one file),
// "calls 1" when the calls are exactly those faces with their bytes,
// "results 1" when every entry has a result exactly when the callback made
// one, with its values, and "private" with each file's block number.
const char* const kSpareCheck = R"PY(
raw = open(args[2], "rb").read()
frames, p = {}, 0
while p < len(raw):
    n = int.from_bytes(raw[p:p + 4], "little")
    f = raw[p + 4:p + 4 + n]
    frames[hashlib.sha256(f).hexdigest()] = f
    p += 4 + n
rep = check_files(args[0], parse_places(args[1]))
want = {}
for fr in rep["frames"]:
    if fr["file"] != fr["end_file"]:
        continue
    parsed = parse_frame(frames[fr["sha256"]])
    items = parsed["items"]
    for k, it in enumerate(items):
        if it["type"] == 3 and k + 1 < len(items) and items[k + 1]["type"] == 1:
            want[(parsed["snap_time"], u32(it["data"], 0))] = (it["data"][8:48], items[k + 1]["data"])
calls = {}
raw, p = open(args[3], "rb").read(), 0
while p < len(raw):
    t, i = int.from_bytes(raw[p:p + 8], "little"), u32(raw, p + 8)
    rec = raw[p + 12:p + 52]
    n = u32(raw, p + 52)
    calls[(t, i)] = (rec, raw[p + 56:p + 56 + n])
    p += 56 + n
print("faces", len(want))
print("calls", int(calls == want))
ok = True
for fi in rep["files"]:
    for e in fi["index"]:
        key = (e["snap_time"], e["id"])
        if key in calls:
            ok &= e["has_result"] == 1 and e["result0"] == e["id"] * 3 + 1 and e["flag"] == e["id"] & 1 \
                and e["result2"] == (e["snap_time"] // 1000) & 0xFFFFFFFF
        else:
            ok &= e["has_result"] == 0
print("results", int(ok))
print("private", *[fi["private"]["block_no"] for fi in rep["files"]])
)PY";

// The index entries of the files, in file and index order: "time id
// has_result result0 flag result2 block".
const char* const kEntries = R"PY(
rep = check_files(args[0], parse_places(args[1]))
for fi in rep["files"]:
    for e in fi["index"]:
        print(e["snap_time"], e["id"], e["has_result"], e["result0"], e["flag"], e["result2"], e["block"])
)PY";

// Checks information replies (args[3]: u64 time, u32 id, u32 length, bytes)
// against the frames (args[2]) and the index: "ok N" and each mismatch.
const char* const kInfoCheck = R"PY(
raw = open(args[2], "rb").read()
frames, p = [], 0
while p < len(raw):
    n = int.from_bytes(raw[p:p + 4], "little")
    frames.append(raw[p + 4:p + 4 + n])
    p += 4 + n
rep = check_files(args[0], parse_places(args[1]))
index = {(e["snap_time"], e["id"]): e for fi in rep["files"] for e in fi["index"]}
raw, p, good = open(args[3], "rb").read(), 0, 0
while p < len(raw):
    t, i, n = int.from_bytes(raw[p:p + 8], "little"), u32(raw, p + 8), u32(raw, p + 12)
    r = raw[p + 16:p + 16 + n]
    p += 16 + n
    e = index[(t, i)]
    src = [f for f in frames if match_frame(f, t, i)]
    ext, items = match_frame(src[0], t, i)
    res = u32(r, 0) == e["result0"] and r[4] == e["flag"] and u32(r, 8) == e["result2"] \
        and r[5:8] == bytes(3) and r[12:28] == bytes(16)
    body = r[28:48] == src[0][:20] and r[48:64] == src[0][20:36] and r[64:64 + len(ext)] == ext \
        and r[64 + len(ext):] == items
    if res and body:
        good += 1
    else:
        print("bad", t, i, int(res), int(body))
print("ok", good)
)PY";

std::string Param(uint64_t time, uint32_t id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><param><snapTime>" + std::to_string(time) +
           "</snapTime><snapFaceID>" + std::to_string(id) + "</snapFaceID></param>";
}

// Reads the replies of a task until -1.
std::vector<Bytes> Replies(CTaskManager* tasks, TaskHandle handle) {
    std::vector<Bytes> replies;
    for (;;) {
        void* data = nullptr;
        const int n = tasks->GetTaskNext(handle, &data);
        if (n < 0) break;
        const auto* p = static_cast<const uint8_t*>(data);
        replies.emplace_back(p, p + n);
    }
    EXPECT_TRUE(tasks->DestroyTask(handle));
    return replies;
}

class FaceTasksTest : public SnapshotRegionTest {
protected:
    void SetUp() override {
        SnapshotRegionTest::SetUp();
        manager.Initial();
        for (uint32_t type : {ADDITIONAL_DATA_FACE, ADDITIONAL_DATA_VEHICLE}) manager.GetStore(type)->SetHost(&host);
    }
    void TearDown() override {
        manager.Stop();
        manager.Quit();
        SnapshotRegionTest::TearDown();
    }
    // Into the store of the data type, each frame followed by a writer pass.
    void Store(const std::vector<Bytes>& frames, uint32_t dataType = ADDITIONAL_DATA_FACE) {
        for (const Bytes& frame : frames) {
            ASSERT_EQ(manager.AdditionalStreamInput(dataType, Block(frame).get(), frame.size()), 1);
            manager.WriteBlocks();
        }
        Flush();
    }
    void Flush() {
        manager.PrepareWriteBlocks(0xFFFFFFFFu);
        manager.WriteBlocks();
    }
    std::string Places(const std::string& files) const { return "region:1G:2M:" + files; }
    // The entries on the card; the writing files' index is written first
    // (as listing them for a search does).
    std::vector<std::string> Entries(const std::string& files) {
        std::list<PlaybackSegment> listed;
        for (uint32_t type : {ADDITIONAL_DATA_FACE, ADDITIONAL_DATA_VEHICLE})
            manager.GetPlayFileList(type, 0, 0xFFFFFFFFu, &listed);
        return testsupport::Lines(SnapshotProgram(kEntries, {region.image, Places(files)}));
    }

    // The information search for every key the files list (its data type
    // from its time): one reply each, and the replies checked by the
    // snapshot tool against the frames and the index.
    void SearchEveryKey(CTaskManager* tasks, const std::string& files, const std::function<uint32_t(uint64_t)>& typeOf) {
        std::ofstream out(dir.file("replies.bin"), std::ios::binary);
        size_t replies = 0;
        const std::vector<std::string> entries = Entries(files);
        ASSERT_FALSE(entries.empty());
        for (const std::string& line : entries) {
            const std::vector<std::string> w = Words(line);
            const uint64_t t = std::stoull(w[0]);
            const uint32_t id = std::stoul(w[1]);
            const std::string param = Param(t, id);
            const TaskHandle h = tasks->CreateSearchAdditionalInfo(T0, T0 + 100, typeOf(t), param.c_str(), param.size());
            ASSERT_GT(h, 0);
            const std::vector<Bytes> got = Replies(tasks, h);
            ASSERT_EQ(got.size(), 1u) << t << " " << id;
            const uint32_t n = got[0].size();
            out.write(reinterpret_cast<const char*>(&t), 8);
            out.write(reinterpret_cast<const char*>(&id), 4);
            out.write(reinterpret_cast<const char*>(&n), 4);
            out.write(reinterpret_cast<const char*>(got[0].data()), n);
            ++replies;
        }
        out.close();
        EXPECT_EQ(SnapshotProgram(kInfoCheck, {region.image, Places(files), frameFile, dir.file("replies.bin")}),
                  "ok " + std::to_string(replies) + "\n");
    }

    CAdditionalStoreManager manager;
};

void WriteCalls(const std::string& path, const std::vector<Call>& calls) {
    std::ofstream out(path, std::ios::binary);
    for (const Call& call : calls) {
        out.write(reinterpret_cast<const char*>(&call.key.ullSnapTime), 8);
        out.write(reinterpret_cast<const char*>(&call.key.dwID), 4);
        out.write(reinterpret_cast<const char*>(call.record.data()), call.record.size());
        const uint32_t n = static_cast<uint32_t>(call.image.size());
        out.write(reinterpret_cast<const char*>(&n), 4);
        out.write(reinterpret_cast<const char*>(call.image.data()), n);
    }
}

// One cycle hands every face of the stored frames to the callback once,
// with its record and image; the results reach the index at the next
// writer pass; full files are marked done and drop out, and a second cycle
// finds nothing new. A frame cut by a file end is not joined with the next
// file.
TEST_F(FaceTasksTest, SpareTimeFacesGetTheCallbacksResultsInTheirIndex) {
    host.free = {3, 4, 5};
    Store(MakeFrames(14, 1));
    const std::string files = TakenFiles();
    ASSERT_EQ(files, "3,4,5");
    Recorder recorder;
    manager.SetExtractFeatureAndCompareCBFun(&FakeFeature, &recorder);
    CSpareTimeExtractFeatureTask* spare = manager.GetSpareTimeTask();
    spare->RunCycle(&manager);
    manager.WriteBlocks();
    WriteCalls(dir.file("calls.bin"), recorder.calls);
    const std::vector<std::string> report = testsupport::Lines(
        SnapshotProgram(kSpareCheck, {region.image, Places(files), frameFile, dir.file("calls.bin")}));
    ASSERT_EQ(report.size(), 4u);
    EXPECT_NE(report[0], "faces 0");
    EXPECT_EQ(report[0], "faces " + std::to_string(recorder.calls.size()));
    EXPECT_EQ(report[1], "calls 1");
    EXPECT_EQ(report[2], "results 1");
    // The full files are done; the open one waits at a block of its own.
    const std::vector<std::string> priv = Words(report[3]);
    EXPECT_EQ(priv[1], "4294967295");
    EXPECT_EQ(priv[2], "4294967295");
    EXPECT_LT(std::stoul(priv[3]), 5u);

    uint32_t earliest = 0;
    std::list<PlaybackSegment> left;
    ASSERT_TRUE(manager.GetExtractFeatureFileList(ADDITIONAL_DATA_FACE, &earliest, &left));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().dwIndex, 5u);
    recorder.calls.clear();
    spare->RunCycle(&manager);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(spare->CycleCount(), 2u);
}

// Without a callback the files are walked all the same: no results, and
// the full files are marked done.
TEST_F(FaceTasksTest, WithoutACallbackTheFilesAreStillWalkedAndMarked) {
    host.free = {3, 4, 5};
    Store(MakeFrames(14, 1));
    manager.GetSpareTimeTask()->RunCycle(&manager);
    manager.WriteBlocks();
    const std::string out = SnapshotProgram(
        "rep = check_files(args[0], parse_places(args[1]))\n"
        "print(sum(e['has_result'] for f in rep['files'] for e in f['index']), "
        "*[f['private']['block_no'] for f in rep['files'][:2]])\n",
        {region.image, Places(TakenFiles())});
    EXPECT_EQ(out, "0 4294967295 4294967295\n");
}

// The thread waits its start delay, runs a cycle, and a Stop during the
// pause ends it; under the read-only setting neither thread starts.
TEST_F(FaceTasksTest, TheBackgroundThreadsRunAndStopAndStayOffForAReader) {
    host.free = {3};
    Store(MakeFrames(3, 2, 50000));
    CSpareTimeExtractFeatureTask* spare = manager.GetSpareTimeTask();
    spare->SetWaitSteps(1, 1000);
    manager.Start();
    EXPECT_TRUE(spare->IsRunning());
    EXPECT_TRUE(manager.GetWriteBackTask()->IsRunning());
    // A result queued while the threads run reaches the index at Stop.
    const std::vector<std::string> w = Words(Entries("3").front());
    const FaceMatchKey stored{std::stoull(w[0]), uint32_t(std::stoul(w[1]))};
    const uint32_t storedKey[4] = {uint32_t(stored.ullSnapTime), uint32_t(stored.ullSnapTime >> 32), stored.dwID, 0};
    const FaceMatchResult want = ResultFor(stored);
    ASSERT_TRUE(manager.GetWriteBackTask()->InputFaceMatchResult(storedKey, &want));
    for (int n = 0; n < 12000 && spare->CycleCount() == 0; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(spare->CycleCount(), 1u);
    manager.Stop();
    EXPECT_FALSE(spare->IsRunning());
    EXPECT_FALSE(manager.GetWriteBackTask()->IsRunning());
    const std::vector<std::string> after = Words(Entries("3").front());
    EXPECT_EQ(after[2] + " " + after[3], "1 " + std::to_string(want.dwResult0));

    Configure(true);
    manager.Start();
    EXPECT_FALSE(spare->IsRunning());
    EXPECT_FALSE(manager.GetWriteBackTask()->IsRunning());
    CTaskManager tasks(nullptr, nullptr, &manager);
    const uint32_t key[4] = {uint32_t(US0), uint32_t(US0 >> 32), 1, 0};
    const FaceMatchResult result{};
    EXPECT_EQ(tasks.CreateFaceMatchResultInput(key, &result, sizeof result), 0);
    EXPECT_EQ(manager.GetWriteBackTask()->QueueSize(), 0u);
}

// Results handed in through the task manager wait in the queue; a pass
// writes them into the index of the face and of the vehicle files, drops a
// key that no file knows, and keeps one whose frame is not on the card
// yet until it is.
TEST_F(FaceTasksTest, MatchResultsAreWrittenBackIntoTheIndexOfTheirFrames) {
    host.free = {3, 4};
    const std::vector<Bytes> frames = MakeFrames(8, 3, 50000);
    Store({frames.begin(), frames.begin() + 4}, ADDITIONAL_DATA_FACE);
    Store({frames.begin() + 4, frames.begin() + 7}, ADDITIONAL_DATA_VEHICLE);
    ASSERT_EQ(TakenFiles(), "3,4");
    // The last frame waits in a block of the face store.
    ASSERT_EQ(manager.AdditionalStreamInput(ADDITIONAL_DATA_FACE, Block(frames[7]).get(), frames[7].size()), 1);
    const std::vector<std::string> faces = Entries("3"), vehicles = Entries("4");
    ASSERT_FALSE(faces.empty());
    ASSERT_FALSE(vehicles.empty());

    CTaskManager tasks(nullptr, nullptr, &manager);
    auto input = [&](uint64_t time, uint32_t id) {
        const uint32_t key[4] = {uint32_t(time), uint32_t(time >> 32), id, 0};
        const FaceMatchResult result = ResultFor({time, id});
        return tasks.CreateFaceMatchResultInput(key, &result, sizeof result);
    };
    std::vector<FaceMatchKey> keys;
    for (const std::string* line : {&faces.front(), &faces.back(), &vehicles.front()}) {
        const std::vector<std::string> w = Words(*line);
        keys.push_back({std::stoull(w[0]), uint32_t(std::stoul(w[1]))});
        EXPECT_GT(input(keys.back().ullSnapTime, keys.back().dwID), 0);
    }
    EXPECT_GT(input(US0 + 7 * 1000000ull, 71), 0);   // the waiting frame's first record
    EXPECT_GT(input(US0 + 999, 5), 0);                // no such face
    EXPECT_EQ(input(US0, 0), 0);
    EXPECT_EQ(input(0, 5), 0);
    CWriteBackFaceMatchResultTask* writeBack = manager.GetWriteBackTask();
    EXPECT_EQ(writeBack->QueueSize(), 5u);

    // The first pass only starts the clock; 15 s on, the queue is written.
    writeBack->Pass(T0 + 200);
    EXPECT_EQ(writeBack->QueueSize(), 5u);
    writeBack->Pass(T0 + 216);
    EXPECT_EQ(writeBack->QueueSize(), 1u);
    manager.WriteBlocks();
    auto hasResult = [&](const std::string& files, const FaceMatchKey& key) {
        for (const std::string& line : Entries(files)) {
            const std::vector<std::string> w = Words(line);
            if (std::stoull(w[0]) != key.ullSnapTime || std::stoul(w[1]) != key.dwID) continue;
            const FaceMatchResult want = ResultFor(key);
            return w[2] == "1" && std::stoul(w[3]) == want.dwResult0 && std::stoul(w[4]) == want.byFlag &&
                   std::stoul(w[5]) == want.dwResult2;
        }
        return false;
    };
    EXPECT_TRUE(hasResult("3", keys[0]));
    EXPECT_TRUE(hasResult("3", keys[1]));
    EXPECT_TRUE(hasResult("4", keys[2]));

    // Once the waiting frame is written and its entries announced, the
    // next pass writes its result too.
    Flush();
    now = T0 + 300;
    manager.WriteBlocks();
    writeBack->Pass(T0 + 232);
    EXPECT_EQ(writeBack->QueueSize(), 0u);
    manager.WriteBlocks();
    EXPECT_TRUE(hasResult("3", {US0 + 7 * 1000000ull, 71}));
}

TEST(FaceMatchResultInput, AZeroTimeOrIdOpensNothing) {
    CWriteBackFaceMatchResultTask writeBack(nullptr);
    const FaceMatchResult result{};
    const struct {
        uint64_t time;
        uint32_t id;
        bool opens;
    } cases[] = {{US0, 7, true}, {0, 7, false}, {US0, 0, false}};
    for (const auto& c : cases) {
        uint32_t key[4] = {uint32_t(c.time), uint32_t(c.time >> 32), c.id, 0};
        CFaceMatchResultInputTask task(&writeBack, key, &result, sizeof result);
        EXPECT_EQ(task.Open(), c.opens) << c.time << " " << c.id;
        void* data = nullptr;
        EXPECT_EQ(task.GetNext(&data), -1);
    }
    EXPECT_EQ(writeBack.QueueSize(), 1u);
}

// The key search lists every entry of the range over all files, in time
// order (keys of one time in file order), with the count first; a limit
// from the parameter text bounds the keys of all files together.
TEST_F(FaceTasksTest, TheKeySearchListsTheKeysOfARangeAcrossFiles) {
    host.free = {3, 4, 5};
    Store(MakeFrames(14, 1));
    const std::string files = TakenFiles();
    std::vector<std::pair<uint64_t, uint32_t>> want;
    for (const std::string& line : Entries(files)) {
        const std::vector<std::string> w = Words(line);
        const uint64_t t = std::stoull(w[0]);
        if (t / 1000000 >= T0 + 2 && t / 1000000 <= T0 + 12) want.emplace_back(t, std::stoul(w[1]));
    }
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_GT(want.size(), 5u);

    CTaskManager tasks(nullptr, nullptr, &manager);
    auto search = [&](const char* param) {
        const TaskHandle h = tasks.CreateSearchAdditionalLog(T0 + 2, T0 + 12, ADDITIONAL_DATA_FACE, param,
                                                             param ? uint32_t(std::strlen(param)) : 0);
        EXPECT_GT(h, 0);
        return Replies(&tasks, h);
    };
    auto keysOf = [](const Bytes& reply, size_t from) {
        std::vector<std::pair<uint64_t, uint32_t>> keys;
        for (size_t at = from; at + 12 <= reply.size(); at += 12) {
            FaceMatchKey key;
            std::memcpy(&key, reply.data() + at, sizeof key);
            keys.emplace_back(key.ullSnapTime, key.dwID);
        }
        return keys;
    };
    const std::vector<Bytes> all = search(nullptr);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].size(), 4 + 12 * want.size());
    uint32_t count;
    std::memcpy(&count, all[0].data(), 4);
    EXPECT_EQ(count, want.size());
    EXPECT_EQ(keysOf(all[0], 4), want);

    const std::vector<Bytes> three = search("<param><maxSnapCount>3</maxSnapCount></param>");
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(keysOf(three[0], 4), (std::vector<std::pair<uint64_t, uint32_t>>(want.begin(), want.begin() + 3)));
    // Out of range, or not a number: the default limit.
    for (const char* param : {"<param><maxSnapCount>300000</maxSnapCount></param>",
                              "<param><maxSnapCount>x</maxSnapCount></param>", "<other/>", "not xml"})
        EXPECT_EQ(search(param)[0].size(), all[0].size()) << param;

    // Second 6 lies inside a file's range but holds no snapshot.
    const TaskHandle empty = tasks.CreateSearchAdditionalLog(T0 + 6, T0 + 6, ADDITIONAL_DATA_FACE, nullptr, 0);
    ASSERT_GT(empty, 0);
    EXPECT_TRUE(Replies(&tasks, empty).empty());
    EXPECT_EQ(tasks.CreateSearchAdditionalLog(T0 + 1000, T0 + 2000, ADDITIONAL_DATA_FACE, nullptr, 0), 0);
    EXPECT_EQ(tasks.CreateSearchAdditionalLog(T0, T0 + 100, ADDITIONAL_DATA_VEHICLE, nullptr, 0), 0);
    EXPECT_EQ(tasks.CreateSearchAdditionalLog(T0, T0 + 100, 3, nullptr, 0), 0);
}

// 25000 faces in four full files that the Python tool wrote: the default
// limit hands out 20000 keys in one reply; a limit of 25000 takes two
// replies, the first filling the buffer exactly.
TEST_F(FaceTasksTest, ManyKeysComeInRepliesOfAtMost21845) {
    SnapshotProgram(
        "T = int(args[2])\nn = 0\nwith SparseImage(args[0]) as image:\n"
        "    for k, place in enumerate(parse_places(args[1])):\n"
        "        frames = [frame(T + (n + j) * 1000, face(n + j + 1, b'i')) for j in range(6250)]\n"
        "        write_files(image, [place], frames, last_status=STATUS_FULL, seed=k)\n"
        "        n += 6250\n",
        {region.image, Places("3,4,5,6"), std::to_string(US0)});
    for (uint32_t index : {3u, 4u, 5u, 6u}) {
        RECFileInfo record{};
        record.PathGUID = region.path;
        record.dwIndex = index;
        record.StreamType = ADDITIONAL_FILE_FACE;
        record.byStatus = FILE_STATE_FULL;
        ASSERT_TRUE(manager.AddAdditionalStoreFile(&record)) << index;
    }
    CTaskManager tasks(nullptr, nullptr, &manager);
    auto sizes = [&](const char* param) {
        const TaskHandle h = tasks.CreateSearchAdditionalLog(T0, T0 + 100, ADDITIONAL_DATA_FACE, param,
                                                             param ? uint32_t(std::strlen(param)) : 0);
        EXPECT_GT(h, 0);
        std::vector<size_t> out;
        uint32_t count = 0;
        uint64_t last = 0;
        bool ordered = true;
        for (const Bytes& reply : Replies(&tasks, h)) {
            const size_t from = out.empty() ? 4 : 0;
            if (out.empty()) std::memcpy(&count, reply.data(), 4);
            for (size_t at = from; at + 12 <= reply.size(); at += 12) {
                FaceMatchKey key;
                std::memcpy(&key, reply.data() + at, sizeof key);
                ordered = ordered && key.ullSnapTime > last;
                last = key.ullSnapTime;
            }
            out.push_back(reply.size());
        }
        EXPECT_TRUE(ordered);
        out.push_back(count);
        return out;
    };
    EXPECT_EQ(sizes(nullptr), (std::vector<size_t>{4 + 20000 * 12, 20000}));
    EXPECT_EQ(sizes("<param><maxSnapCount>25000</maxSnapCount></param>"),
              (std::vector<size_t>{262144, 3155 * 12, 25000}));
}

// The information search returns the frame part of every key, also of
// frames that cross blocks and files, with the result fields of the
// index; vehicles likewise.
TEST_F(FaceTasksTest, TheInformationSearchReturnsTheFramePartOfEveryKey) {
    host.free = {3, 4, 5, 6};
    const std::vector<Bytes> frames = MakeFrames(14, 1);
    Store({frames.begin(), frames.begin() + 12}, ADDITIONAL_DATA_FACE);
    Store({frames.begin() + 12, frames.end()}, ADDITIONAL_DATA_VEHICLE);
    const std::string files = TakenFiles();
    // A result in the index shows in the reply.
    const std::vector<std::string> entries = Entries(files);
    {
        const std::vector<std::string> w = Words(entries.front());
        const uint64_t t = std::stoull(w[0]);
        const uint32_t key[4] = {uint32_t(t), uint32_t(t >> 32), uint32_t(std::stoul(w[1])), 0};
        const FaceMatchResult result = ResultFor({t, key[2]});
        ASSERT_TRUE(manager.GetWriteBackTask()->InputFaceMatchResult(key, &result));
    }
    CTaskManager tasks(nullptr, nullptr, &manager);
    // Faces of the first 12 frames, vehicles of the last 2.
    SearchEveryKey(&tasks, files, [](uint64_t t) {
        return t >= US0 + 12 * 1000000ull ? ADDITIONAL_DATA_VEHICLE : ADDITIONAL_DATA_FACE;
    });

    // Keys that name nothing, or no key at all.
    const std::string missing = Param(US0 + 3, 1);
    const TaskHandle none = tasks.CreateSearchAdditionalInfo(T0, T0 + 100, 1, missing.c_str(), missing.size());
    ASSERT_GT(none, 0);
    EXPECT_TRUE(Replies(&tasks, none).empty());
    EXPECT_EQ(tasks.CreateSearchAdditionalInfo(T0, T0 + 100, 1, nullptr, 0), 0);
    EXPECT_EQ(tasks.CreateSearchAdditionalInfo(T0, T0 + 100, 4, missing.c_str(), missing.size()), 0);
    EXPECT_EQ(tasks.CreateSearchAdditionalInfo(T0 + 1000, T0 + 2000, 1, missing.c_str(), missing.size()), 0);
}

// A data block the card refused is marked bad and its data written again
// at the next block: the information search passes over the bad block and
// returns every key's frame part whole, also of the frames that ran into
// it.
TEST_F(FaceTasksTest, TheInformationSearchPassesOverABlockWhoseWriteFailed) {
    host.free = {3, 4, 5, 6};
    const std::string place = SnapshotProgram("print(parse_places(args[0])[0][0])\n", {Places("3")});
    platform::testhooks::InjectWriteFaultAt(std::stoull(place) + ADDITIONAL_DATA_OFFSET + ADDITIONAL_BLOCK_SIZE,
                                            ERROR_CRC, region.image);
    // Frames of up to 200 KB: several run from block 0 on into block 1.
    const std::vector<Bytes> frames = MakeFrames(8, 5, 200000);
    Store(frames);
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(std::count(host.heard.begin(), host.heard.end(), "OnBadTrack 3"), 1);

    const std::string files = TakenFiles();
    CTaskManager tasks(nullptr, nullptr, &manager);
    SearchEveryKey(&tasks, files, [](uint64_t) { return ADDITIONAL_DATA_FACE; });
}

// A key whose index entry names a block after its frame is walked to the
// end of the files without finding it.
TEST_F(FaceTasksTest, AnEntryPointingPastItsFrameFindsNothing) {
    host.free = {3};
    const std::vector<Bytes> frames = MakeFrames(4, 9, 50000);
    Store(frames);
    const std::vector<std::string> entries = Entries("3");
    ASSERT_FALSE(entries.empty());
    const std::vector<std::string> w = Words(entries.front());
    ASSERT_EQ(w[6], "0");
    // Entry 0's block (u16 at 22) becomes 1.
    const std::string place = SnapshotProgram("print(parse_places(args[0])[0][0])\n", {Places("3")});
    const uint16_t block = 1;
    imagefile::WriteAt(region.image, std::stoull(place) + ADDITIONAL_INDEX_OFFSET + 22, &block, sizeof block);
    CTaskManager tasks(nullptr, nullptr, &manager);
    const std::string param = Param(std::stoull(w[0]), std::stoul(w[1]));
    const TaskHandle h = tasks.CreateSearchAdditionalInfo(T0, T0 + 100, 1, param.c_str(), param.size());
    ASSERT_GT(h, 0);
    EXPECT_TRUE(Replies(&tasks, h).empty());
}

}  // namespace
