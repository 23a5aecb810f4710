// A record group's read/write control over a real path manager and record
// regions: when it writes and when readers go first, files filled one after
// another with every frame found again by the card-image checker, blocks
// dropped without storage (and the log starting after them), failed writes
// and bad tracks (bounded, the file left for the repair, the block kept),
// the double-stream switch, a path removed while blocks wait, frames too
// large for the pool, the file recorded over when one channel's frames lag
// behind another's, the rest of a frame left unfinished at a file's end,
// the file order the next opening and the next store keep, and a full
// card's file whose close a burst of flapping or a worn head hit, taken
// over in its turn. The thread's runs are made by the test.
#include "store/HDReadWrite/DiskHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/PathManager/PathManager.h"
#include "store/Common/StoreClock.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/TaskManager/ReadTask.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/StoreManager/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace pathtest;
using blockio::Frame;
using platform::testhooks::FileOp;

namespace {

const GUID kGroup = Guid(0x7100u);
constexpr uint32_t N = T0 + 86400;  // the fixture's clock
constexpr uint32_t kRoom = 4096 - 36;

// A read task that counts its calls and runs `onRead` on each.
class ProbeReader : public CReadTask {
public:
    ProbeReader(const GUID& path, uint32_t priority, std::function<int32_t(uint32_t call)> onRead)
        : CReadTask(kGroup, path, 0), m_onRead(std::move(onRead)) {
        SetReadPriority(priority);
    }
    int32_t ReadBlock(CReadWriteControl*) override { return m_onRead(++calls); }
    void CloseReader() override { closed = true; }
    uint32_t calls = 0;
    bool closed = false;

private:
    std::function<int32_t(uint32_t)> m_onRead;
};

// The registry, the hub, the path manager (and a live-stream input the
// tests leave alone).
using recording::Store;

class ControlTest : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        newStore();
    }
    void newStore() {
        store.reset(new Store);
        registry = &store->registry;
        pm = &store->pm;
        store->hub.AddObserver(&observer);
    }
    void TearDown() override {
        // A test that failed half-way may leave hooks that point into it.
        platform::testhooks::SetFileTrace(nullptr);
        platform::testhooks::ClearFileFaults();
        if (control) {
            control->Stop();
            control->Release();
        }
        store.reset();
        PathTest::TearDown();
    }
    Region addPath(const std::string& name, uint32_t seed = 1, const GUID& group = kGroup) {
        Region r = Make(name, Plan("", seed), group);
        EXPECT_GE(pm->AddStoragePath(group, r.path), 1u);
        return r;
    }
    void makeControl(uint32_t blocks = 8, bool doubleStream = false, const GUID& group = kGroup) {
        control = new CReadWriteControl(group, registry, pm, &store->hub, nullptr);
        control->SetDoubleStream(doubleStream);
        control->ReserveChannelBlocks(kChannelX, blocks);
    }
    // A video frame of the channel at the FILETIME, `length` bytes in
    // all, stamped as the live-stream input stamps it.
    static Frame videoAt(uint64_t fileTime, uint32_t length, bool key, const GUID& channel = kChannelX) {
        Frame f = recording::LiveFrame(length, key, STREAM_FRAME_VIDEO, fileTime);
        FrameHead head = blockio::HeadOf(f);
        head.ChannelGUID = channel;
        head.dwPayloadLen = length - FRAME_HEAD_LEN;
        head.ullFrameTime = fileTime;
        std::memcpy(f.data(), &head, sizeof head);
        return f;
    }
    static Frame frameAt(uint32_t second, uint32_t length, bool key = false) {
        return videoAt(blockio::FileTimeOf(second), length, key);
    }
    int32_t append(const Frame& f, uint32_t kind = REC_STREAM_SINGLE) {
        CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
        const int32_t r =
            control->AppendFrame(blockio::HeadOf(f).ChannelGUID, kind, mem, static_cast<uint32_t>(f.size()));
        MemBlockRelease(mem);
        return r;
    }
    // As the block maker does: a frame without room waits for a run of
    // the control's thread.
    void feed(const std::vector<Frame>& frames) {
        for (const Frame& f : frames) {
            int32_t r;
            for (int tries = 0; (r = append(f)) == APPEND_FRAME_NO_ROOM && tries < 100; ++tries) control->ThreadProc();
            ASSERT_EQ(r, APPEND_FRAME_TAKEN);
        }
    }
    // Whole-block frames, one a second from `second`.
    static std::vector<Frame> blocksFrom(uint32_t second, uint32_t count) {
        std::vector<Frame> frames;
        for (uint32_t i = 0; i < count; ++i) frames.push_back(frameAt(second + i, kRoom, i == 0));
        return frames;
    }
    // "START END STREAM STATUS" of the file table's used entries.
    static std::vector<std::string> files(const Region& r) {
        std::vector<std::string> out;
        for (const std::string& line : Dump(r, "file ")) {
            std::istringstream in(line);
            std::string word, pos, index, start, end, stream, status;
            in >> word >> pos >> index >> start >> end >> stream >> status;
            if (stream != "0") out.push_back(start + " " + end + " " + stream + " " + status);
        }
        return out;
    }
    // The checker's problems; *frames gets the number of the channel's
    // frames it found. True when it found no error.
    static bool check(const Region& r, std::string* problems, size_t* frames) {
        const std::string region = "region " + testsupport::Quote(r.image) + " " + r.args;
        int code = -1;
        *problems = blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems", &code));
        *frames = std::stoul(
            "0" + blockio::Trim(cardtools::Run("cardcheck.py", region + " --get channels." + GuidText(kChannelX) +
                                                                ".frames.#")));
        return code == 0;
    }

    // The store's clock on by a pace of a writer whose card refused
    // (CCardOut), then a run of the control's thread: a refused data write
    // is tried again.
    void paceOn(uint32_t paces = 1) {
        for (uint32_t i = 0; i < paces; ++i) {
            SetNowMs(StoreNowMilliseconds() + CCardOut::kPaceMs);
            control->ThreadProc();
        }
    }

    // See the definitions at the tests that use them.
    Region smallArea(const std::string& name);
    int32_t appendY(Frame f);
    void reopen(const Region& a);
    void cardGone(const Region& a);
    static std::vector<Frame> keyFramesFrom(uint64_t first, uint32_t count);

    std::unique_ptr<Store> store;
    CRecordGroupRegistry* registry = nullptr;
    CPathManager* pm = nullptr;
    RecordingObserver observer{&m_journal};
    CReadWriteControl* control = nullptr;
};

TEST_F(ControlTest, ReadersGoFirstWhileThePoolIsLessThanHalfUsed) {
    addPath("a.img");
    struct Case {
        uint32_t queued;    // of 8 blocks: level 1, 2, 3, 4
        uint32_t priority;  // of the reader served in the run
        bool writes;
    };
    const Case cases[] = {{1, 1, false}, {1, 4, false}, {2, 2, false}, {2, 1, true},
                          {4, 4, true},  {6, 4, true}};
    uint32_t second = N;
    for (const Case& c : cases) {
        SCOPED_TRACE("queued " + std::to_string(c.queued) + ", priority " + std::to_string(c.priority));
        makeControl(8);
        for (const Frame& f : blocksFrom(second, c.queued)) ASSERT_EQ(append(f), APPEND_FRAME_TAKEN);
        second += c.queued;
        // The reader notes the writes before its first block and finishes
        // at its second call, which comes with the next run.
        uint64_t before = 0, after = 0;
        ProbeReader reader(Guid(0x99u), c.priority, [&](uint32_t call) {
            if (call == 1) {
                before = platform::testhooks::FileCallCount(FileOp::Write);
                return int32_t(READ_BLOCK_DONE);
            }
            after = platform::testhooks::FileCallCount(FileOp::Write);
            return int32_t(READ_BLOCK_FINISHED);
        });
        control->AddReadTask(&reader);
        control->ThreadProc();
        EXPECT_EQ(reader.calls, 2u);
        EXPECT_EQ(after > before, c.writes);
        // Finished readers leave the set.
        EXPECT_FALSE(control->RemoveReadTask(&reader));
        control->Stop();
        control->Release();
        control = nullptr;
    }
}

TEST_F(ControlTest, FilesFillOneAfterAnotherAndEveryFrameIsOnTheCard) {
    const Region a = addPath("a.img");
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    makeControl(8);
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
    // 25 frames a second of 1500 to 2500 bytes for 22 s: more than the
    // 253 data blocks of a 1 MiB file.
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < 25 * 22; ++i)
        frames.push_back(videoAt(blockio::FileTimeOf(N) + uint64_t(i) * 400000, 1500 + (i * 311) % 1000, i % 25 == 0));
    feed(frames);
    control->Stop();
    ASSERT_TRUE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, N + 21));

    const std::vector<std::string> table = files(a);
    ASSERT_EQ(table.size(), 2u);
    for (const std::string& f : table) EXPECT_EQ(f.substr(f.size() - 4), " 3 2") << f;
    std::string problems;
    size_t found = 0;
    EXPECT_TRUE(check(a, &problems, &found)) << problems;
    EXPECT_EQ(problems, "[]");
    EXPECT_EQ(found, frames.size());
    EXPECT_EQ(Dump(a, "record_log").size(), 1u);
    EXPECT_NE(Dump(a, "record_log")[0].find(std::to_string(N) + " " + std::to_string(N + 21)), std::string::npos);
}

// A frame cut at the end of a file goes on in the next file its writer
// filled, and readers find that one by the file table's order (by end, then
// start). The frames in the files need not follow it: a channel whose frames
// wait longer for the card than another's (on a slow card the block maker
// keeps the pool full with the other's) leaves older frames in the next
// file than the newer ones of the other in the file before; a block of
// older frames (a pre-record buffer) may begin the next file when both end
// in one second. Each row writes two channels over two files that way:
// every frame plays back byte for byte, and the card checker finds no error.
TEST_F(ControlTest, FilesAreListedInTheOrderTheyWereFilledWhateverTheirFramesTimes) {
    constexpr uint64_t kSecond = 10000000;
    const uint64_t t0 = blockio::FileTimeOf(N);
    struct Case {
        const char* name;
        // X's frames, then Y's, then X's again: count, first time, step, length.
        struct Run {
            const GUID* channel;
            uint32_t count;
            uint64_t first, step;
            uint32_t length;
        } runs[4];
    };
    const Case cases[] = {
        // 3000-byte frames of X, 25 a second, fill most of the first file;
        // five one-block frames of Y twenty seconds later fill its last
        // blocks but the last of X's, whose frame goes on in the second
        // file with X's older frames.
        {"a channel behind another",
         {{&kChannelX, 320, t0, kSecond / 25, 3000},
          {&kChannelY, 5, t0 + 20 * kSecond, kSecond / 25, kRoom},
          {&kChannelX, 100, t0 + 320 * (kSecond / 25), kSecond / 25, 3000},
          {nullptr, 0, 0, 0, 0}}},
        // X's one-block frames fill the first file up to its last block, a
        // frame of a block and a half ends it; a block of Y's frame from a
        // second before X's first begins the second file, X's rest follows.
        {"an older block begins the next file in the second the file before ended",
         {{&kChannelX, 252, t0, kSecond / 20, kRoom},
          {&kChannelX, 1, t0 + 252 * (kSecond / 20), 0, kRoom * 3 / 2},
          {&kChannelY, 1, t0 - kSecond, 0, kRoom},
          {&kChannelX, 3, t0 + 253 * (kSecond / 20), kSecond / 20, kRoom / 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset(new Store);
        registry = &store->registry;
        pm = &store->pm;
        const Region a = addPath(std::string("order") + std::to_string(&c - cases) + ".img", 11 + uint32_t(&c - cases));
        ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
        ASSERT_TRUE(registry->Bind(kGroup, kChannelY));
        makeControl(8);
        std::map<GUID, std::vector<Frame>, GUIDLess> fed;
        std::vector<Frame> frames;
        for (const Case::Run& run : c.runs) {
            for (uint32_t i = 0; run.channel && i < run.count; ++i) {
                frames.push_back(videoAt(run.first + i * run.step, run.length, fed[*run.channel].empty(), *run.channel));
                fed[*run.channel].push_back(frames.back());
            }
        }
        std::map<GUID, std::pair<uint32_t, uint32_t>, GUIDLess> seconds;  // first and last
        for (const auto& f : fed) {
            seconds[f.first] = {FrameSeconds(blockio::HeadOf(f.second.front()).ullFrameTime),
                                FrameSeconds(blockio::HeadOf(f.second.back()).ullFrameTime)};
            ASSERT_TRUE(registry->StreamStarted(f.first, REC_STREAM_SINGLE, seconds[f.first].first));
        }
        feed(frames);
        control->Stop();
        control->Release();
        control = nullptr;
        for (const auto& f : fed)
            ASSERT_TRUE(registry->StreamStopped(f.first, REC_STREAM_SINGLE, seconds[f.first].second));

        ASSERT_EQ(files(a).size(), 2u) << testing::PrintToString(files(a));
        for (const auto& f : fed) {
            const std::vector<Frame> played = PlayItem(*pm, f.first, seconds[f.first].first, seconds[f.first].second);
            size_t same = 0;
            while (same < played.size() && same < f.second.size() && played[same] == f.second[same]) ++same;
            EXPECT_TRUE(played == f.second) << GuidText(f.first) << ": " << played.size() << " frames played of "
                                            << f.second.size() << ", the first " << same << " as fed; files "
                                            << testing::PrintToString(files(a));
        }
        std::string problems;
        size_t found = 0;
        EXPECT_TRUE(check(a, &problems, &found)) << problems;
        EXPECT_EQ(problems, "[]");
        EXPECT_EQ(found, fed[kChannelX].size());
    }
}

// The block maker waits for room only until a written block is back in
// the pool: each one is reported.
TEST_F(ControlTest, EveryBlockWrittenIsReportedAsRoom) {
    const Region a = addPath("a.img");
    makeControl(8);
    uint32_t freed = 0;
    control->SetRoomListener([](void* count) { ++*static_cast<uint32_t*>(count); }, &freed);
    // 20 blocks through a pool of 8: frames wait for the runs' room.
    feed(blocksFrom(N, 20));
    control->ThreadProc();
    EXPECT_EQ(freed, 20u);
    control->Stop();
    control->Release();
    control = nullptr;
    std::string problems;
    size_t found = 0;
    EXPECT_TRUE(check(a, &problems, &found)) << problems;
    EXPECT_EQ(found, 20u);
}

TEST_F(ControlTest, WithoutStorageBlocksAreDroppedAndTheLogStartsAfterThem) {
    const GUID group = Guid(0x7200u);
    ASSERT_TRUE(registry->Bind(group, kChannelX));
    makeControl(8, false, group);
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
    feed(blocksFrom(N, 11));
    control->ThreadProc();
    EXPECT_EQ(m_journal.Count("OnGroupNoStorage " + GuidText(group) + " 1"), 1u);

    const Region b = addPath("b.img", 2, group);
    feed(blocksFrom(N + 20, 5));
    control->Stop();
    ASSERT_TRUE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, N + 30));
    const std::vector<std::string> log = Dump(b, "record_log");
    ASSERT_EQ(log.size(), 1u);
    // From the end of the last dropped block to the end of the file, which
    // the stop closed.
    EXPECT_NE(log[0].find(std::to_string(N + 10) + " " + std::to_string(N + 24)), std::string::npos) << log[0];
}

TEST_F(ControlTest, AFailedWriteLeavesTheFileForTheRepairAndKeepsTheBlock) {
    const Region a = addPath("a.img");
    makeControl(8);
    feed(blocksFrom(N, 3));
    control->ThreadProc();
    // A block queued alone is written alone: the write that fails is its.
    // Its place refuses on while the card takes the writes after it (the
    // head and indexes of the file, the flush): the first refusal tells
    // nothing yet, nor the next one alone (a write in flight as the card
    // went would look the same); the third is the place's own.
    WornSectorAtNextWrite(a.image, ERROR_NOT_READY);
    feed(blocksFrom(N + 3, 1));
    control->ThreadProc();
    paceOn();
    EXPECT_EQ(m_journal.Count("OnWriteFail"), 0u) << "a worn sector told as a card out";
    paceOn();
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(m_journal.Count("OnWriteFail"), 1u);
    feed(blocksFrom(N + 4, 2));
    control->Stop();
    EXPECT_EQ(files(a), (std::vector<std::string>{std::to_string(N) + " " + std::to_string(N + 2) + " 3 1",
                                                  std::to_string(N + 3) + " " + std::to_string(N + 5) + " 3 2"}));
    // The next opening repairs the first file. Its head says closed: the
    // writer closed it after the write failed, counting the blocks it wrote
    // whole, so the repair keeps its last frame too (a file cut off loses
    // it: there the repair cannot tell a whole last frame from a cut one).
    // The checker finds every frame and no error.
    pm->Stop();
    SetNow(N + 100);
    CPathManager reopened(nullptr, nullptr);
    ASSERT_EQ(reopened.AddStoragePath(kGroup, a.path), 1u);
    std::string problems;
    size_t found = 0;
    EXPECT_TRUE(check(a, &problems, &found)) << problems;
    EXPECT_EQ(found, 6u);
}

// Queued blocks go into the file in runs, one write each. A run that
// fails, or is cut short with some of its blocks on the card, is made good
// block by block: the file is closed whole and every frame is on the card
// once. A device not ready, made good so, failed nothing and is not told:
// the block after what landed goes alone, the rest in a run again. A write
// refused with an error of the medium does not say which block the card
// cannot hold: each of its blocks not on the card goes alone, and runs go
// on only after them. A sector that refuses its block alone is the fault,
// told once as OnBadTrack, that block marked bad and its data in the next
// one, wherever in the run it lies; when every block goes in alone, the
// refused run is what is told, once. Then 4 more blocks go in one run.
TEST_F(ControlTest, AFailedOrShortRunIsWrittenAgainBlockByBlock) {
    constexpr uint32_t B = 4096;
    struct Case {
        const char* name;
        uint32_t landed;  // bytes of the run on the card when it fails
        DWORD error;
        const char* told;  // what the host hears (nullptr: nothing)
        std::vector<uint32_t> writes;  // bytes each write put on the card
        int badBlock = -1;  // the run's block over which every write fails
        bool runsOnly = false;  // only writes of several blocks fail there
    };
    // After each refusal the writer puts the file's block index, key-frame
    // index and head on the card (E, a block each): evidence that the card
    // is there, should it be.
    constexpr uint32_t E = B;
    const std::vector<uint32_t> evidence{E, E, E};
    auto then = [&evidence](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint32_t> twice = then(evidence, evidence);
    const std::vector<uint32_t> thrice = then(twice, evidence);
    const std::vector<uint32_t> alone = then(thrice, {B, B, B, B, B, B, 4 * B});
    const Case cases[] = {
        {"nothing landed", 0, ERROR_NOT_READY, nullptr, then(evidence, {6 * B, 4 * B})},
        {"one block landed", B, ERROR_NOT_READY, nullptr, then(then({B}, evidence), {5 * B, 4 * B})},
        {"two and a half landed", 10240, ERROR_NOT_READY, nullptr, then(then({10240}, evidence), {4 * B, 4 * B})},
        {"a medium error once, nothing landed", 0, ERROR_IO_DEVICE, nullptr, then(evidence, {6 * B, 4 * B})},
        {"a medium error once, one block landed", B, ERROR_IO_DEVICE, nullptr,
         then(then({B}, evidence), {5 * B, 4 * B})},
        {"a medium error on every run over a place, its blocks taken alone", 0, ERROR_IO_DEVICE, "OnBadTrack",
         alone, -1, true},
        // The run judged bad, its bad block is found at its second refusal
        // alone: the run's refusals say only that one of its blocks is bad.
        {"a bad sector in the run's first block", 0, ERROR_CRC, "OnBadTrack",
         then(thrice, then(twice, {B, B, B, B, B, B, 4 * B})), 0},
        {"a bad sector in its second block", 0, ERROR_CRC, "OnBadTrack",
         then(thrice, then({B}, then(twice, {B, B, B, B, B, 4 * B}))), 1},
        {"a bad sector in its third block", 0, ERROR_CRC, "OnBadTrack",
         then(thrice, then({B, B}, then(twice, {B, B, B, B, 4 * B}))), 2},
        {"a bad sector in its fifth block", 0, ERROR_CRC, "OnBadTrack",
         then(thrice, then({B, B, B, B}, then(twice, {B, B, 4 * B}))), 4},
    };
    uint32_t group = 0x7300u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newStore();
        const GUID g = Guid(++group);
        const Region a = addPath(std::string("run") + std::to_string(group) + ".img", 1, g);
        ASSERT_TRUE(registry->Bind(g, kChannelX));
        makeControl(8, false, g);
        ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
        std::vector<Frame> fed = blocksFrom(N, 1);
        feed(fed);
        control->ThreadProc();  // the file is open
        std::vector<uint32_t> writes;
        platform::testhooks::SetFileTrace([&writes](FileOp op, const std::string&, uint64_t, uint32_t size) {
            if (op == FileOp::Write) writes.push_back(size);
        });
        m_journal.Take();
        if (c.runsOnly) {
            const std::string image = a.image;
            auto place = std::make_shared<uint64_t>(UINT64_MAX);
            platform::testhooks::InjectWriteFaultWhere(
                [image, place](const std::string& path, uint64_t offset, uint64_t size) {
                    if (path.find(image) == std::string::npos || size <= B) return false;
                    if (*place == UINT64_MAX) *place = offset;
                    return offset <= *place && *place < offset + size;
                },
                c.error);
        } else if (c.badBlock >= 0)
            WornSectorAtNextWrite(a.image, c.error, uint64_t(c.badBlock) * B);
        else
            platform::testhooks::InjectFileFault(FileOp::Write, 1, c.error, a.image, false, c.landed);
        for (const std::vector<Frame>& blocks : {blocksFrom(N + 1, 6), blocksFrom(N + 7, 4)}) {
            for (const Frame& f : blocks) {
                ASSERT_EQ(append(f), APPEND_FRAME_TAKEN);
                fed.push_back(f);
            }
            control->ThreadProc();
            // A refused write is tried again a pace later, three times (a
            // run judged bad, the block alone at its second refusal alone).
            paceOn(3);
        }
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetFileTrace(nullptr);
        control->Stop();
        control->Release();
        control = nullptr;
        ASSERT_TRUE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, N + 10));
        std::vector<std::string> told;
        if (c.told) told.push_back(std::string(c.told) + " " + GuidText(a.path) + " 0");
        EXPECT_EQ(m_journal.Take(), told);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(files(a), std::vector<std::string>{std::to_string(N) + " " + std::to_string(N + 10) + " 3 2"});
        std::string problems;
        size_t found = 0;
        EXPECT_TRUE(check(a, &problems, &found)) << problems;
        EXPECT_EQ(found, 11u);
        const std::vector<Frame> played = PlayItem(*pm, kChannelX, N, N + 10);
        EXPECT_TRUE(played == fed) << played.size() << " frames played of 11";
        const std::string bad = blockio::Trim(cardtools::Run(
            "cardcheck.py", "region " + testsupport::Quote(a.image) + " " + a.args + " --get block_files.0.head.bad_blocks"));
        EXPECT_EQ(bad, c.badBlock >= 0 ? "1" : "0");
    }
}

// A card out for a moment is not a bad card. Blocks queued while every
// write and flush of the card is refused (a run of them, or one alone; EIO
// or the medium gone, with its reads refused too) wait for the card: while
// it is out the thread tries again at its short pace only, the host hears
// of the drop-out once, nothing is marked bad and the file stays open; once
// the card is back the first write lands where the refused one was aimed,
// and the recording goes on in that one file. A write refused while the
// card takes the flush after it is the sector's: that block is marked bad
// and told, as before. A card whose contact flaps (sixty drop-outs of
// 0.3 s with 50 ms contacts, or 0.1 s with 20 ms, a frame handed in at
// each drop-out; each drop-out ends right after a try of the waiting
// blocks, whose flush and head the card then takes, and another writer's
// write lands at the end of each contact and is refused at the start of
// each drop-out) is out as well: nothing is marked bad, the file is not
// given up, the host hears at most one failed write per drop-out, and
// every frame is on the card.
TEST_F(ControlTest, ARunRefusedWithTheCardOutWaitsForItWhereABadSectorIsMarked) {
    constexpr uint64_t kOutMs = 300;
    constexpr uint32_t B = 4096;
    enum class Fault {
        Out,           // the card out for kOutMs
        Worn,          // a sector that refuses every write, the card taking the rest
        WornFlushToo,  // the same, with the flush after each refusal refused too
        Once,          // one write refused, then taken when tried again
        Flaps,         // drop-outs with short contacts between (Case::flapping)
        // Every write refused for kReadOnlyMs while every flush and read is
        // taken (a card turned read-only at the end of its life), this
        // writer the card's only one.
        ReadOnly,
    };
    constexpr uint64_t kReadOnlyMs = 5000;
    // What the wall clock does meanwhile: the store paces its tries by its
    // monotonic time, which goes on in every row.
    enum class Wall { Moves, Stands, RunsBack };
    struct Case {
        const char* name;
        DWORD error;
        Fault fault;
        uint32_t blocks;   // queued while it lasts
        const char* told;  // what the host hears (nullptr: nothing)
        const char* bad;   // the file's bad blocks
        uint64_t into = 0;  // where the worn sector lies in the write it is found by
        Wall wall = Wall::Moves;
        blockio::Flapping flapping{0, 0, 0};
        // Frames written before it, so that the file fills while the card
        // flaps: its close is owed and tried again meanwhile.
        uint32_t before = 0;
    };
    const Case cases[] = {
        {"EIO, a run, the card out", ERROR_IO_DEVICE, Fault::Out, 6, "OnWriteFail", "0"},
        {"the medium gone, a run", ERROR_NOT_READY, Fault::Out, 6, "OnWriteFail", "0"},
        {"EIO, a block alone, the card out", ERROR_IO_DEVICE, Fault::Out, 1, "OnWriteFail", "0"},
        {"the medium gone, a block alone", ERROR_NOT_READY, Fault::Out, 1, "OnWriteFail", "0"},
        {"EIO on a block alone over a worn sector", ERROR_IO_DEVICE, Fault::Worn, 1, "OnBadTrack", "1"},
        {"EIO on a block alone over a worn sector, its flush refused too", ERROR_IO_DEVICE, Fault::WornFlushToo, 1,
         "OnBadTrack", "1"},
        {"EIO on a run over a worn sector in its third block, its flush refused too", ERROR_IO_DEVICE,
         Fault::WornFlushToo, 6, "OnBadTrack", "1", 2 * B},
        {"EIO on a block alone, refused once", ERROR_IO_DEVICE, Fault::Once, 1, nullptr, "0"},
        {"EIO, a run, the card out, the wall clock standing", ERROR_IO_DEVICE, Fault::Out, 6, "OnWriteFail", "0", 0,
         Wall::Stands},
        {"EIO, a run, the card out, the wall clock running back", ERROR_IO_DEVICE, Fault::Out, 6, "OnWriteFail", "0",
         0, Wall::RunsBack},
        {"EIO, sixty drop-outs of 0.3 s, 50 ms contacts", ERROR_IO_DEVICE, Fault::Flaps, 6, "OnWriteFail", "0", 0,
         Wall::Moves, {300, 50, 60}},
        {"the medium gone, sixty drop-outs of 0.1 s, 20 ms contacts", ERROR_NOT_READY, Fault::Flaps, 6, "OnWriteFail",
         "0", 0, Wall::Moves, {100, 20, 60}},
        {"EIO, sixty drop-outs of 0.3 s, the file filled and closed meanwhile", ERROR_IO_DEVICE, Fault::Flaps, 6,
         "OnWriteFail", "0", 0, Wall::Moves, {300, 50, 60}, 252},
        {"EIO on every write for 5 s, flushes taken, a run", ERROR_IO_DEVICE, Fault::ReadOnly, 6, "OnWriteFail", "0"},
        {"write-protected for 5 s, flushes taken, a block alone", ERROR_WRITE_PROTECT, Fault::ReadOnly, 1,
         "OnWriteFail", "0"},
        {"EIO on every write for 5 s, flushes taken, the file filled meanwhile", ERROR_IO_DEVICE, Fault::ReadOnly, 6,
         "OnWriteFail", "0", 0, Wall::Moves, {0, 0, 0}, 252},
    };
    // The store's monotonic time (the fixture clears the source).
    static uint64_t ms;
    platform::testhooks::SetMonotonicSource([] { return ms; });
    uint32_t group = 0x7400u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newStore();
        const GUID g = Guid(++group);
        const Region a = addPath(std::string("out") + std::to_string(group) + ".img", 1, g);
        ASSERT_TRUE(registry->Bind(g, kChannelX));
        // Room for a frame at each drop-out.
        makeControl(8 + c.flapping.count, false, g);
        ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
        const uint64_t start = uint64_t(N) * 1000;
        ms = start;
        auto tick = [&] {
            if (c.wall == Wall::Moves) SetNowMs(ms);
            if (c.wall == Wall::RunsBack) SetNowMs(start - (ms - start));
            control->ThreadProc();
        };
        SetNowMs(ms);
        std::vector<Frame> fed = blocksFrom(N, 1 + c.before);
        feed(fed);
        control->ThreadProc();  // the file is open
        m_journal.Take();
        const uint32_t first = N + 1 + c.before;
        // Each write refused (the place it was aimed at), and each that landed.
        std::vector<uint64_t> refused, landed;
        const std::string image = a.image;
        platform::testhooks::InjectWriteFaultWhere(
            [&refused, image](const std::string& path, uint64_t offset, uint64_t) {
                if (path.find(image) != std::string::npos) refused.push_back(offset);
                return false;
            },
            c.error);
        // Another writer writes past the region.
        blockio::FlappingCard flapping(a.image, c.error, c.flapping, a.capacity);
        platform::testhooks::SetFileTrace([&landed, image](FileOp op, const std::string& path, uint64_t offset,
                                                           uint32_t) {
            if (op == FileOp::Write && path.find(image) != std::string::npos) landed.push_back(offset);
        });
        const bool cardOut = c.fault == Fault::Out || c.fault == Fault::ReadOnly;
        if (c.fault == Fault::ReadOnly)
            blockio::WritesRefusedFromNow(a.image, c.error, &refused);
        else if (c.fault == Fault::Flaps)
            flapping.Begin(ms);
        else if (cardOut)
            platform::testhooks::BeginDropOut(c.error, a.image, true);
        else if (c.fault == Fault::Once)
            platform::testhooks::InjectFileFault(FileOp::Write, 1, c.error, a.image);
        else
            WornSectorAtNextWrite(a.image, c.error, c.into, c.fault == Fault::WornFlushToo);
        for (const Frame& f : blocksFrom(first, c.blocks)) {
            ASSERT_EQ(append(f), APPEND_FRAME_TAKEN);
            fed.push_back(f);
        }
        // The thread every 8 ms while the card is out.
        const uint64_t outMs = c.fault == Fault::ReadOnly ? kReadOnlyMs : kOutMs;
        for (uint64_t end = ms + (c.fault == Fault::Flaps ? 0 : outMs); ms < end; ms += 8) tick();
        // A frame at each drop-out while the card flaps.
        uint32_t next = first + c.blocks;
        for (uint32_t dropOuts = 1; flapping.Began() && !flapping.Over(); ms += 4) {
            flapping.At(ms);
            if (flapping.DropOuts() != dropOuts) {
                dropOuts = flapping.DropOuts();
                const Frame f = frameAt(next++, kRoom, false);
                ASSERT_EQ(append(f), APPEND_FRAME_TAKEN);
                fed.push_back(f);
            }
            if (ms % 8 == 0) tick();
        }
        if (c.fault == Fault::Flaps) {
            EXPECT_EQ(flapping.Landed(), c.flapping.count - 1) << "a write taken in each contact";
        }
        const size_t tries = refused.size();
        platform::testhooks::EndDropOut();
        if (c.fault == Fault::ReadOnly) platform::testhooks::ClearFileFaults();
        const size_t before = landed.size();
        for (int runs = 0; runs < 20; ++runs, ms += 8) tick();
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetFileTrace(nullptr);
        if (cardOut) {
            // One try a pace: the data (a run, or a block alone) and the
            // block index written as evidence, both refused.
            EXPECT_LE(tries, 2 * (outMs / CCardOut::kPaceMs + 1));
            EXPECT_TRUE(!refused.empty() && landed.size() > before && landed[before] == refused.front())
                << "the waiting blocks went elsewhere, or nowhere";
        }
        for (const Frame& f : blocksFrom(next, 4)) {
            ASSERT_EQ(append(f), APPEND_FRAME_TAKEN);
            fed.push_back(f);
        }
        control->ThreadProc();
        control->Stop();
        control->Release();
        control = nullptr;
        const uint32_t last = next + 3;
        ASSERT_TRUE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, last));
        std::vector<std::string> told;
        if (c.told) told.push_back(std::string(c.told) + " " + GuidText(a.path) + " 0");
        if (c.fault == Fault::Flaps) {
            // Failed writes and openings (of the file filled, of the
            // next), at most one per drop-out, never a bad track.
            const std::vector<std::string> heard = m_journal.Take();
            EXPECT_LE(heard.size(), c.flapping.count);
            for (const std::string& line : heard) EXPECT_NE(line.rfind("OnBadTrack ", 0), 0u) << line;
        } else if (c.fault == Fault::ReadOnly && c.before != 0) {
            // The data's refusal, and the openings of the files offered
            // next, each told once; never a bad track.
            const std::vector<std::string> heard = m_journal.Take();
            EXPECT_EQ(std::set<std::string>(heard.begin(), heard.end()).size(), heard.size())
                << testing::PrintToString(heard);
            EXPECT_TRUE(!heard.empty() && heard.front() == told.front()) << testing::PrintToString(heard);
            for (const std::string& line : heard) EXPECT_NE(line.rfind("OnBadTrack ", 0), 0u) << line;
        } else {
            EXPECT_EQ(m_journal.Take(), told);
        }
        const std::vector<std::string> table = files(a);
        if (c.before == 0) {
            EXPECT_EQ(table, std::vector<std::string>{std::to_string(N) + " " + std::to_string(last) + " 3 2"});
        } else {
            // Both files closed: the full one's close was not given up.
            EXPECT_EQ(table.size(), 2u) << testing::PrintToString(table);
            for (const std::string& file : table) EXPECT_EQ(file.substr(file.size() - 4), " 3 2") << file;
        }
        std::string problems;
        size_t found = 0;
        EXPECT_TRUE(check(a, &problems, &found)) << problems;
        EXPECT_EQ(found, fed.size());
        const std::vector<Frame> played = PlayItem(*pm, kChannelX, N, last);
        EXPECT_TRUE(played == fed) << played.size() << " frames played of " << fed.size();
        for (size_t file = 0; file < table.size(); ++file)
            EXPECT_EQ(blockio::Trim(cardtools::Run("cardcheck.py", "region " + testsupport::Quote(a.image) + " " +
                                                                       a.args + " --get block_files." +
                                                                       std::to_string(file) + ".head.bad_blocks")),
                      c.bad)
                << file;
    }
}

TEST_F(ControlTest, BadTracksInARowGiveTheFileUpWithoutHoldingTheThread) {
    const Region a = addPath("a.img");
    makeControl(8);
    feed(blocksFrom(N, 1));
    control->ThreadProc();
    // A worn stretch of the card from the next data block on: it refuses
    // every write there while it takes the file's head and indexes. The
    // refused run, and then each block alone, is judged on its own
    // refusals: the first tells nothing, nor the next alone; the third is
    // the sector's.
    blockio::WornStretchAtNextWrite(a.image, ERROR_CRC, 16 * 4096);
    feed(blocksFrom(N + 1, 7));  // the pool three quarters used and more
    control->ThreadProc();
    paceOn(3 + 3 * 8);
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(m_journal.Count("OnBadTrack"), 8u);
    // The block was kept: it goes into the next file.
    control->ThreadProc();
    control->Stop();
    const std::vector<std::string> table = files(a);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1], std::to_string(N + 1) + " " + std::to_string(N + 7) + " 3 2");
}

// Readers flush the file being written for what it holds (a reader
// following it refreshes, a search or a playback asks): its indexes and
// head go to the card only when they declare something new, at most once a
// reader pace (each flush writes three whole table blocks: a reader keeping
// up with the writer block by block had them written for every block), and
// not at all while the card is out (the file's data waiting for it, or the
// flush refused within its pace); the host hears of a drop-out once,
// whatever the readers do.
TEST_F(ControlTest, ReadersFlushingTheFileBeingWrittenCostTheCardLittle) {
    const Region a = addPath("a.img");
    makeControl(8);
    feed(blocksFrom(N, 2));
    control->ThreadProc();
    const auto writes = [] { return platform::testhooks::FileCallCount(FileOp::Write); };
    (void)control->FlushWriterOf(a.path, 0);
    uint64_t before = writes();
    for (int i = 0; i < 100; ++i) {
        SetNowMs(StoreNowMilliseconds() + 100);
        (void)control->FlushWriterOf(a.path, 0);
    }
    EXPECT_EQ(writes(), before) << "nothing new was written again";
    // A reader following the file: a block every 100 ms for two seconds, a
    // flush asked after each.
    uint32_t second = N + 2;
    uint64_t flushWrites = 0;
    for (int b = 0; b < 20; ++b) {
        SetNowMs(StoreNowMilliseconds() + 100);
        feed(blocksFrom(second++, 1));
        control->ThreadProc();
        before = writes();
        (void)control->FlushWriterOf(a.path, 0);
        flushWrites += writes() - before;
    }
    EXPECT_LE(flushWrites, 3u * 3u) << "the block index, the key-frame index and the head, at most once a second";
    // One more block and a reader pace on: it is declared, in one flush.
    feed(blocksFrom(second++, 1));
    control->ThreadProc();
    SetNowMs(StoreNowMilliseconds() + CReadWriteControl::kReaderFlushMs);
    before = writes();
    for (int i = 0; i < 100; ++i) (void)control->FlushWriterOf(a.path, 0);
    EXPECT_EQ(writes(), before + 3) << "the newest block: the block index, the key-frame index and the head, once";

    // Drop-outs: with a block waiting for the card, and with none; a
    // reader asks all the time, and paces pass.
    m_journal.Take();
    for (const bool dataWaits : {true, false, true}) {
        SCOPED_TRACE(dataWaits ? "a block waits" : "no block waits");
        if (!dataWaits) {
            feed(blocksFrom(second++, 1));
            control->ThreadProc();
        }
        platform::testhooks::BeginDropOut(ERROR_IO_DEVICE, a.image);
        if (dataWaits) {
            feed(blocksFrom(second++, 1));
            control->ThreadProc();
        }
        before = writes();
        for (int pace = 0; pace < 3; ++pace) {
            for (int i = 0; i < 500; ++i) (void)control->FlushWriterOf(a.path, 0);
            SetNowMs(StoreNowMilliseconds() + CRefusedWrite::kPaceMs);
            control->ThreadProc();
        }
        EXPECT_LE(writes() - before, 12u) << "writes tried while the card was out";
        platform::testhooks::EndDropOut();
        paceOn();
        EXPECT_TRUE(control->FlushWriterOf(a.path, 0));
        EXPECT_EQ(m_journal.Count("OnWriteFail"), 1u) << "notices of one drop-out";
        m_journal.Take();
    }
    control->Stop();
    std::string problems;
    size_t found = 0;
    EXPECT_TRUE(check(a, &problems, &found)) << problems;
    EXPECT_EQ(found, second - N);
}

TEST_F(ControlTest, SwitchingTheDoubleStreamModeClosesTheFiles) {
    const Region a = addPath("a.img");
    makeControl(8);
    feed(blocksFrom(N, 2));
    control->ThreadProc();
    ASSERT_EQ(files(a).size(), 1u);
    EXPECT_EQ(files(a)[0].substr(files(a)[0].size() - 2), " 1");
    control->SetDoubleStream(true);
    EXPECT_EQ(files(a)[0], std::to_string(N) + " " + std::to_string(N + 1) + " 3 2");
    // No write task of kind 3 any more: its frames are dropped.
    const uint64_t writes = platform::testhooks::FileCallCount(FileOp::Write);
    EXPECT_EQ(append(frameAt(N + 5, kRoom)), APPEND_FRAME_TAKEN);
    control->ThreadProc();
    EXPECT_EQ(platform::testhooks::FileCallCount(FileOp::Write), writes);
    EXPECT_EQ(append(frameAt(N + 6, kRoom), REC_STREAM_MAIN), APPEND_FRAME_TAKEN);
    control->ThreadProc();
    EXPECT_EQ(files(a).size(), 2u);
}

TEST_F(ControlTest, ARemovedPathsWaitingBlocksGoToAnotherPath) {
    const Region a = addPath("a.img", 1), b = addPath("b.img", 2);
    makeControl(8);
    feed(blocksFrom(N, 2));
    control->ThreadProc();
    const bool onA = files(a).size() == 1;
    const Region& first = onA ? a : b;
    const Region& second = onA ? b : a;
    ASSERT_EQ(files(first).size(), 1u);
    ProbeReader reader(first.path, 4, [](uint32_t) { return int32_t(0); });
    control->AddReadTask(&reader);
    feed(blocksFrom(N + 2, 2));  // queued, not yet written

    EXPECT_EQ(control->DelPath(first.path), 1);
    EXPECT_EQ(files(first), std::vector<std::string>{std::to_string(N) + " " + std::to_string(N + 1) + " 3 2"});
    EXPECT_TRUE(reader.closed);
    EXPECT_FALSE(control->RemoveReadTask(&reader));
    control->ThreadProc();
    EXPECT_EQ(files(second), std::vector<std::string>{std::to_string(N + 2) + " 0 3 1"});
    control->Stop();
    EXPECT_EQ(files(second), std::vector<std::string>{std::to_string(N + 2) + " " + std::to_string(N + 3) + " 3 2"});
    EXPECT_EQ(pm->AddStoragePath(kGroup, first.path), 2u);
    EXPECT_EQ(control->DelPath(second.path), 1);
    EXPECT_EQ(control->DelPath(first.path), 0);
}

TEST_F(ControlTest, AFrameLargerThanTheWholePoolIsRefused) {
    addPath("a.img");
    makeControl(2);
    EXPECT_EQ(append(frameAt(N, 2 * kRoom + 1)), APPEND_FRAME_TOO_LARGE);
    EXPECT_EQ(append(frameAt(N, 2 * kRoom)), APPEND_FRAME_TAKEN);
    EXPECT_EQ(append(frameAt(N, 100)), APPEND_FRAME_NO_ROOM);
    control->ThreadProc();
    EXPECT_EQ(append(frameAt(N, 100)), APPEND_FRAME_TAKEN);
}

// A channel whose frames waited long in the input (the camera's backlog
// after the machine stalled) fills the files after the one where another
// channel's frame, handed in later, already went: their frames are older
// than that file's end. Those files end no earlier than it, so that the
// writer, once the area is full, records over the file it filled first
// (here the one with the other channel's frame), and each channel loses
// only its oldest frames: the lagging channel's frames on the card are its
// newest ones, with none missing between them. An area of 8 files of 146
// key frames each (the key-frame index is one block); one whole-block key
// frame of Y at N + 10, then X's backlog, all stamped within second N,
// over 10 files.
// An area of 8 files of 16 MiB whose key-frame index is one block: a file
// is full after 146 key frames. The control writes X and Y into it.
Region ControlTest::smallArea(const std::string& name) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16384</KeyframeDensity>"
                       "</AVPParamer><ReadOnly>0</ReadOnly></CorvaneConfig>");
    Region a = Build(m_dir.file(name), "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":"
                                      "\"16M\",\"keyframe_density\":\"16M\",\"seed\":5}");
    a.args = "--capacity 160M --block-size 4K --file-section-len 16M --keyframe-density 16M";
    a.capacity = 160ull << 20;
    EXPECT_TRUE(a.Register(kGroup));
    m_regions.push_back(a);
    EXPECT_EQ(pm->AddStoragePath(kGroup, a.path), 1u);
    makeControl(8);
    control->ReserveChannelBlocks(kChannelY, 8);
    return a;
}

int32_t ControlTest::appendY(Frame f) {
    FrameHead head = blockio::HeadOf(f);
    head.ChannelGUID = kChannelY;
    std::memcpy(f.data(), &head, sizeof head);
    CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
    const int32_t r = control->AppendFrame(kChannelY, REC_STREAM_SINGLE, mem, static_cast<uint32_t>(f.size()));
    MemBlockRelease(mem);
    return r;
}

TEST_F(ControlTest, FilesFilledWithALaggingChannelsFramesAreRecordedOverInTheirOrder) {
    const Region a = smallArea("lag.img");
    ASSERT_EQ(appendY(frameAt(N + 10, kRoom, true)), APPEND_FRAME_TAKEN);
    const uint32_t count = 146 * 10;
    std::vector<Frame> backlog;
    for (uint32_t i = 0; i < count; ++i) backlog.push_back(videoAt(blockio::FileTimeOf(N) + i, kRoom, true));
    feed(backlog);
    control->Stop();

    // X's frames on the card, by their stamps: the newest ones, none missing.
    const std::string region = "region " + testsupport::Quote(a.image) + " " + a.args;
    int code = -1;
    const std::vector<std::string> stamps = testsupport::Lines(
        cardtools::Run("cardcheck.py", region + " --get channels." + GuidText(kChannelX) + ".frames.*.filetime"));
    std::set<uint32_t> found;
    for (const std::string& line : stamps)
        if (!line.empty()) found.insert(static_cast<uint32_t>(std::stoull(line) - blockio::FileTimeOf(N)));
    ASSERT_FALSE(found.empty());
    EXPECT_GE(found.size(), 7u * 140) << "of " << count;
    EXPECT_EQ(*found.rbegin(), count - 1);
    EXPECT_EQ(*found.begin(), count - found.size()) << found.size() << " frames found";
    std::string problems = blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems", &code));
    EXPECT_EQ(code, 0) << problems;
}

// On a slow card one channel's frames can wait seconds longer for the card
// than another's: Y's frames of N + 1 and N + 2 are handed on only after X
// has filled the whole area (8 files) and taken its first file again, each
// file ending later than them. Y's record-log and record-type items must
// not end over files that hold none of Y's frames: the reuse trim takes
// such an item out (nothing of Y plays there), and Y's frames, landing
// later in the file being written, were outside every item and section.
// Rows: Y wrote a key frame into the first file before it fell behind, or
// nothing; or Y's stream only buffered (a pre-record buffer) when its
// record type came on at N, and the switch to recording came late, after
// the reuse: its item opens only with the first frame it hands on, so each
// file's close found no stretch of Y, and its type's item must still go on
// from N rather than from that file's end. Every frame of Y lies in an item
// of its stream and in a section of its record type and plays byte for
// byte, also from a second inside its stretch; the checker finds no error.
TEST_F(ControlTest, ALaggingChannelsFramesWrittenAfterAReuseStayListed) {
    enum class Y { WroteBefore, NothingBefore, OnlyBuffered };
    for (const Y row : {Y::WroteBefore, Y::NothingBefore, Y::OnlyBuffered}) {
        SCOPED_TRACE(row == Y::WroteBefore     ? "a key frame of Y in the first file"
                     : row == Y::NothingBefore ? "nothing of Y before"
                                               : "Y only buffered");
        store.reset(new Store);
        registry = &store->registry;
        pm = &store->pm;
        const Region a = smallArea(row == Y::WroteBefore     ? "lagwrote.img"
                                   : row == Y::NothingBefore ? "lagnone.img"
                                                             : "lagbuffered.img");
        ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
        ASSERT_TRUE(registry->Bind(kGroup, kChannelY));
        SetNow(N);
        ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
        ASSERT_TRUE(registry->StreamStarted(kChannelY, REC_STREAM_SINGLE, N, row != Y::OnlyBuffered));
        ASSERT_TRUE(registry->StartRecord(kChannelY, 2, 0, N));
        const auto feedY = [&](const Frame& f) {
            int32_t r;
            for (int tries = 0; (r = appendY(f)) == APPEND_FRAME_NO_ROOM && tries < 100; ++tries) control->ThreadProc();
            ASSERT_EQ(r, APPEND_FRAME_TAKEN);
        };
        if (row == Y::WroteBefore) feedY(frameAt(N, kRoom, true));
        // X: one-block key frames, 20 a second, over the 8 files and into
        // the first one again.
        std::vector<Frame> xs;
        for (uint32_t i = 0; i < 146 * 8 + 40; ++i)
            xs.push_back(videoAt(blockio::FileTimeOf(N) + uint64_t(i) * 500000, kRoom, true));
        feed(xs);
        control->ThreadProc();
        // The buffered stream records now: the first frame it hands on opens
        // its item.
        if (row == Y::OnlyBuffered) ASSERT_TRUE(registry->StreamWriting(kChannelY, REC_STREAM_SINGLE, N + 1));
        std::vector<Frame> ys;
        for (uint32_t i = 0; i < 20; ++i) {
            ys.push_back(videoAt(blockio::FileTimeOf(N + 1) + uint64_t(i) * 1000000, kRoom, true, kChannelY));
            feedY(ys.back());
        }
        SetNow(N + 100);
        control->Stop();
        control->Release();
        control = nullptr;
        ASSERT_TRUE(registry->StopRecord(kChannelY, 2));
        ASSERT_TRUE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, N + 100, true,
                                            FrameSeconds(blockio::HeadOf(xs.back()).ullFrameTime)));
        ASSERT_TRUE(registry->StreamStopped(kChannelY, REC_STREAM_SINGLE, N + 100, true, N + 2));
        ASSERT_EQ(files(a).size(), 8u);

        const std::vector<Frame> played = PlayItem(*pm, kChannelY, N + 1, N + 2);
        EXPECT_TRUE(played == ys) << played.size() << " frames of Y's " << ys.size() << " play; record log "
                                  << testing::PrintToString(Dump(a, "record_log"));
        // From a second inside the stretch: its frames of N + 2.
        const std::vector<Frame> inside = PlayItem(*pm, kChannelY, N + 2, N + 2);
        EXPECT_TRUE(inside == std::vector<Frame>(ys.begin() + 10, ys.end())) << inside.size() << " frames play";
        const std::set<Frame> listed = SearchedFrames(*pm, kChannelY, 0, N + 101, 2);
        size_t inSections = 0;
        for (const Frame& f : ys) inSections += listed.count(f);
        EXPECT_EQ(inSections, ys.size()) << "of Y's frames in a section of its record type; detail log "
                                         << testing::PrintToString(Dump(a, "detail_log"));
        std::string problems;
        size_t found = 0;
        EXPECT_TRUE(check(a, &problems, &found)) << problems;
        EXPECT_EQ(problems, "[]");
    }
}

// A frame of Y that its block cannot hold whole is the last thing Y puts
// into a file, and X's key frames fill that file and the whole next one
// before Y hands in anything more: the rest of Y's frame (in Y's filling
// block) must still be Y's first block in the next file, where readers and
// the checker look for it, not in a file after it (there it is another
// frame's bytes and the frame is dropped). Y's frames on the card: every
// one, whole; the checker finds no error.
TEST_F(ControlTest, TheRestOfAFrameLeftUnfinishedAtAFilesEndIsTheChannelsFirstBlockInTheNext) {
    const Region a = smallArea("rest.img");
    std::vector<Frame> xs;
    for (uint32_t i = 0; i < 146 * 3; ++i) xs.push_back(videoAt(blockio::FileTimeOf(N) + i, kRoom, true));
    // 145 of X, then Y's key frame, which runs 100 bytes into Y's next
    // block: the first file's 146 key frames.
    feed(std::vector<Frame>(xs.begin(), xs.begin() + 145));
    ASSERT_EQ(appendY(frameAt(N, kRoom + 100, true)), APPEND_FRAME_TAKEN);
    feed(std::vector<Frame>(xs.begin() + 145, xs.end()));
    ASSERT_EQ(appendY(frameAt(N + 1, 500, false)), APPEND_FRAME_TAKEN);
    control->Stop();

    const std::string region = "region " + testsupport::Quote(a.image) + " " + a.args;
    int code = -1;
    const std::string problems =
        blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems", &code));
    EXPECT_EQ(code, 0) << problems;
    EXPECT_EQ(blockio::Trim(cardtools::Run("cardcheck.py", region + " --get channels." + GuidText(kChannelY) +
                                                               ".frames.*.payload_len")),
              std::to_string(kRoom + 100 - FRAME_HEAD_LEN) + "\n" + std::to_string(500 - FRAME_HEAD_LEN));
}


// The next store on the card of smallArea: the control of a new store
// over it, once its opening (repair, delete-ahead) has run.
void ControlTest::reopen(const Region& a) {
    if (control) {
        control->Stop();
        control->Release();
        control = nullptr;
    }
    newStore();
    ASSERT_EQ(pm->AddStoragePath(kGroup, a.path), 1u);
    makeControl(8);
    control->ReserveChannelBlocks(kChannelY, 8);
}

// The card goes while the control has blocks queued and a file open: no
// write or flush reaches it from here on, and the store is dropped.
void ControlTest::cardGone(const Region& a) {
    platform::testhooks::InjectFileFault(FileOp::Write, 1, ERROR_DEV_NOT_EXIST, a.image, true);
    platform::testhooks::InjectFileFault(FileOp::Flush, 1, ERROR_DEV_NOT_EXIST, a.image, true);
    control->Stop();
    control->Release();
    control = nullptr;
    store.reset();
    platform::testhooks::ClearFileFaults();
}

// Key frames of X of 5000 bytes (frames run from one file into the next),
// `count` of them from `first` on, 100 ns apart.
std::vector<Frame> ControlTest::keyFramesFrom(uint64_t first, uint32_t count) {
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < count; ++i) frames.push_back(videoAt(first + i, 5000, true));
    return frames;
}

// Where `after` is `before` without its first n frames, then `added`: n;
// else -1.
long droppedFront(const std::vector<Frame>& before, const std::vector<Frame>& added, const std::vector<Frame>& after) {
    if (after.size() < added.size() || !std::equal(added.begin(), added.end(), after.end() - added.size())) return -1;
    const size_t kept = after.size() - added.size();
    if (kept > before.size() || !std::equal(before.end() - kept, before.end(), after.begin())) return -1;
    return static_cast<long>(before.size() - kept);
}

// A file's end in the file table puts it after the file its writer filled
// before it (readers go on with a frame cut at a file's end there, and the
// file taken again is the first one filled); a file that holds older
// frames than the one before it (a lagging channel's, a block begun in the
// second before) gets that file's end, or the second after it. The next
// opening must keep that order: its repair of a file the writer left open
// (the card went) or closed in its head only (given up after a failed
// write), and its delete of what lies after the clock, which meets such an
// end in the second after the clock's when the host stopped and opens the
// card again within that second; so must the next store's first file.
// Each row: a first store fills files with X's frames of second N and Y's
// one-block key frame (at N + 10 first, or at N - 1 after X's first file)
// and stops, or the card goes. After the opening X plays every frame on
// the card in the order it was handed in, and Y its frame; the next store
// fills the free files and takes files again, the oldest first: X plays as
// before without the first file's frames, then every frame handed in
// since, and the checker finds nothing but the rest of a frame of the
// file taken again at the start of the next one.
TEST_F(ControlTest, TheNextOpeningKeepsTheFilesInTheOrderTheyWereFilled) {
    struct Case {
        const char* name;
        uint32_t yAt;      // Y's frame's second, from N
        bool yFirst;       // Y's frame before X's, else after X's first file
        bool cardGoes;     // while the third file is filled
        bool failedWrite;  // of a block of the second file, alone
        uint32_t clock;    // both stores' clock, from N
    };
    const Case cases[] = {
        {"the file the card went from", 10, true, true, false, 10},
        {"a file given up after a failed write", 10, true, false, true, 10},
        {"a writable opening in the second the files were closed", uint32_t(-1), false, false, false, 0},
    };
    const uint32_t kind = REC_STREAM_SINGLE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNow(N + c.clock);
        newStore();
        const Region a = smallArea(std::string("reopen") + std::to_string(&c - cases) + ".img");
        for (const GUID& channel : {kChannelX, kChannelY}) ASSERT_TRUE(registry->Bind(kGroup, channel));
        ASSERT_TRUE(registry->StreamStarted(kChannelX, kind, N));
        ASSERT_TRUE(registry->StreamStarted(kChannelY, kind, N + c.yAt));
        const Frame y = videoAt(blockio::FileTimeOf(N + c.yAt), kRoom, true, kChannelY);
        if (c.yFirst) {
            ASSERT_EQ(append(y), APPEND_FRAME_TAKEN);
        }
        // 146 key frames fill a file.
        const std::vector<Frame> xs = keyFramesFrom(blockio::FileTimeOf(N), 146 * 2 + 100);
        feed(std::vector<Frame>(xs.begin(), xs.begin() + 146));
        if (!c.yFirst) {
            ASSERT_EQ(append(y), APPEND_FRAME_TAKEN);
        }
        size_t fed = 146 + 60;
        feed(std::vector<Frame>(xs.begin() + 146, xs.begin() + fed));
        if (c.failedWrite) {
            // A block queued alone is written alone: the write that fails is its.
            control->ThreadProc();
            m_journal.Take();
            WornSectorAtNextWrite(a.image, ERROR_NOT_READY);
            feed(std::vector<Frame>(xs.begin() + fed, xs.begin() + fed + 1));
            ++fed;
            control->ThreadProc();
            paceOn(2);
            platform::testhooks::ClearFileFaults();
            ASSERT_EQ(m_journal.Count("OnWriteFail"), 1u);
        }
        feed(std::vector<Frame>(xs.begin() + fed, xs.end()));
        if (c.cardGoes) {
            control->ThreadProc();
            cardGone(a);
        } else {
            control->Stop();
            for (const GUID& channel : {kChannelX, kChannelY})
                ASSERT_TRUE(registry->StreamStopped(channel, kind, channel == kChannelY ? N + c.yAt : N));
        }

        reopen(a);
        const std::vector<Frame> before = PlayItem(*pm, kChannelX, N, N + 10);
        EXPECT_GE(before.size(), 146u * 2);
        ASSERT_TRUE(before.size() <= xs.size() && std::equal(before.begin(), before.end(), xs.begin()))
            << "X plays " << before.size() << " frames, the first "
            << std::mismatch(before.begin(), before.end(), xs.begin()).first - before.begin() << " as handed in";
        EXPECT_EQ(PlayItem(*pm, kChannelY, N + c.yAt, N + c.yAt), std::vector<Frame>{y});

        std::list<uint32_t> free;
        ASSERT_TRUE(pm->GetFreeFileList(a.path, &free));
        for (const GUID& channel : {kChannelX, kChannelY}) ASSERT_TRUE(registry->Bind(kGroup, channel));
        ASSERT_TRUE(registry->StreamStarted(kChannelX, kind, N + c.clock));
        const std::vector<Frame> added =
            keyFramesFrom(blockio::FileTimeOf(N + c.clock), 146 * static_cast<uint32_t>(free.size()) + 60);
        feed(added);
        control->Stop();
        ASSERT_TRUE(registry->StreamStopped(kChannelX, kind, N + c.clock));
        const std::vector<Frame> after = PlayItem(*pm, kChannelX, N, N + 10);
        const long dropped = droppedFront(before, added, after);
        EXPECT_GT(dropped, 0) << "X plays " << after.size() << " frames of " << before.size() << " + " << added.size();
        EXPECT_LE(dropped, 146) << "more than the first file's frames";
        const std::string region = "region " + testsupport::Quote(a.image) + " " + a.args;
        int code = -1;
        const std::string problems =
            blockio::Trim(cardtools::Run("cardcheck.py", region + " --strict --brief --get problems", &code));
        EXPECT_EQ(code, 0) << problems;
        for (const std::string& problem :
             testsupport::Lines(cardtools::Run("cardcheck.py", region + " --brief --get problems.*.code")))
            EXPECT_TRUE(problem.empty() || problem == "channel-starts-mid-frame") << problems;
        control->Release();
        control = nullptr;
    }
}

// The close of a filled file refused while its writer closes the next file,
// which holds only a frame older than the full file's last (a lagging
// channel's): the next file ends after the one before as that one's owed
// close will declare it, so that the table lists them in the order they
// were filled (the full file to be recorded over first). The refused write
// is the close's head (and that head's every write until the card takes it
// again); or, after the head went in, its table entry, once, or the log
// items' ends and every item written after them until the card takes them
// again (the card out for them, the flush after them refused too, and the
// write right after the table entry's refusal). Once
// the card takes writes again the owed close lands: both files are closed
// on the card in that order, every frame plays, the host heard of the
// refused close once, and the checker finds no error.
TEST_F(ControlTest, AFileClosedWhileTheCloseBeforeItIsOwedEndsAfterIt) {
    enum class Refused { Head, ItemEnd, TableEntry };
    const struct Row {
        const char* name;
        Refused refused;
    } rows[] = {{"its head", Refused::Head}, {"an item's end", Refused::ItemEnd}, {"its table entry", Refused::TableEntry}};
    const uint32_t kind = REC_STREAM_SINGLE;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetNow(N + 200);
        newStore();
        const Region a = smallArea(std::string("owed-") + std::to_string(&row - rows) + ".img");
        for (const GUID& channel : {kChannelX, kChannelY}) ASSERT_TRUE(registry->Bind(kGroup, channel));
        ASSERT_TRUE(registry->StreamStarted(kChannelX, kind, N));
        ASSERT_TRUE(registry->StreamStarted(kChannelY, kind, N));
        // The writes of a record file's head after its first (the layout)
        // are its close's (of file *full): refused from then on while
        // `refusing` (the head); or after it the first write into the file
        // table's main copy refused once, or every write into the record
        // log's items refused while `refusing`.
        std::ifstream image(a.image, std::ios::binary);
        DiskHead disk{};
        ASSERT_TRUE(image.read(reinterpret_cast<char*>(&disk), sizeof disk));
        const LogPlaces places = LogPlacesOf(a.image, a.args);
        const uint64_t table = disk.Areas[AREA_FILE_INFO].ullOffset;
        auto refusing = std::make_shared<bool>(true);
        auto heads = std::make_shared<std::set<uint64_t>>();
        auto full = std::make_shared<int64_t>(-1);
        auto refused = std::make_shared<uint64_t>(0);
        // A card out just then refuses the flush after the write too: the
        // next flush, once, whatever number of writes it refused before.
        auto flushOwed = std::make_shared<bool>(false);
        platform::testhooks::SetFileTrace([flushOwed](FileOp op, const std::string&, uint64_t, uint32_t) {
            if (op == FileOp::Flush) *flushOwed = false;
        });
        const std::string card = a.image;
        const auto refuseFlush = [flushOwed, card] {
            if (!std::exchange(*flushOwed, true))
                platform::testhooks::InjectFileFault(FileOp::Flush, 1, ERROR_IO_DEVICE, card);
            return true;
        };
        // The write right after the table entry's refusal (the look at
        // another place) is refused with it: the card out for a moment.
        auto look = std::make_shared<bool>(false);
        platform::testhooks::InjectWriteFaultWhere(
            [=](const std::string& path, uint64_t offset, uint64_t) {
                if (!*refusing || path != a.image) return false;
                if (std::exchange(*look, false)) return refuseFlush();
                const bool item = places.IsItem(LogPlaces::Record, offset);
                if (*refused != 0)
                    return (row.refused == Refused::Head && offset == *refused) ||
                           (row.refused == Refused::ItemEnd && item && refuseFlush());
                const bool head = offset >= disk.ullFirstFileOffset &&
                                  (offset - disk.ullFirstFileOffset) % disk.ullFileLen == 0;
                if (head && *full < 0 && !heads->insert(offset).second) {
                    *full = static_cast<int64_t>((offset - disk.ullFirstFileOffset) / disk.ullFileLen);
                    if (row.refused != Refused::Head) return false;
                    *refused = offset;
                    return true;
                }
                const bool hit = row.refused == Refused::ItemEnd ? item : offset >= table && offset < table + (2u << 20);
                if (*full < 0 || !hit) return false;
                *refused = offset;
                *look = row.refused == Refused::TableEntry;
                return refuseFlush();
            },
            ERROR_IO_DEVICE);
        // 146 key frames of a block each, one a second, fill a file (its
        // key-frame index); Y's key frame from the first second goes into
        // the next one.
        std::vector<Frame> xs;
        for (uint32_t i = 0; i < 146; ++i) xs.push_back(frameAt(N + i, kRoom, true));
        feed(xs);
        const Frame y = videoAt(blockio::FileTimeOf(N), kRoom, true, kChannelY);
        ASSERT_EQ(appendY(y), APPEND_FRAME_TAKEN);
        control->ThreadProc();
        ASSERT_NE(*refused, 0u) << "no close was refused";
        ASSERT_EQ(*full, 0) << "the first file taken did not fill";
        // The next file closed while the close before it is owed (the file
        // table lists them by index). With the items refused, its own close
        // waits for them too.
        ASSERT_TRUE(control->SetDoubleStream(false));
        std::vector<std::string> listed = files(a);
        ASSERT_EQ(listed.size(), 2u) << testing::PrintToString(listed);
        EXPECT_EQ(listed[0].substr(listed[0].size() - 4), " 3 1") << testing::PrintToString(listed);
        if (row.refused != Refused::ItemEnd) {
            EXPECT_EQ(listed[1], std::to_string(N) + " " + std::to_string(N + 145) + " 3 2")
                << "the next file does not end after the one whose close is owed: " << testing::PrintToString(listed);
        }
        // The card takes the writes again; a second later the close lands.
        *refusing = false;
        SetNow(N + 201);
        control->ThreadProc();
        control->Stop();
        control->Release();
        control = nullptr;
        for (const GUID& channel : {kChannelX, kChannelY}) ASSERT_TRUE(registry->StreamStopped(channel, kind, N));
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetFileTrace(nullptr);

        listed = files(a);
        EXPECT_EQ(listed, (std::vector<std::string>{std::to_string(N) + " " + std::to_string(N + 145) + " 3 2",
                                                    std::to_string(N) + " " + std::to_string(N + 145) + " 3 2"}));
        const std::vector<std::string> told = m_journal.Take();
        EXPECT_EQ(std::count(told.begin(), told.end(), "OnWriteFail " + GuidText(a.path) + " 0"), 1)
            << testing::PrintToString(told);
        EXPECT_TRUE(PlayItem(*pm, kChannelX, N, N + 145) == xs);
        EXPECT_EQ(PlayItem(*pm, kChannelY, N, N), std::vector<Frame>{y});
        std::string problems;
        size_t found = 0;
        EXPECT_TRUE(check(a, &problems, &found)) << problems;
        EXPECT_EQ(found, xs.size());
    }
}

// A full card (files recorded over) whose writer closes a full file as a
// burst of flapping begins (the medium gone or EIO, reads refused too;
// another writer's write lands in each contact), or as the sector of that
// file's head wears out (every write to it refused while the card takes
// the rest). The writer goes on through the files after it, and once the
// card is back the close of a burst is made good (every file closed on
// the card); a close the worn head never takes is given up. Either way the
// file whose close was hit is taken over in its turn, after the newer files
// and before any of them is taken a second time (the worn one then refuses
// its layout and goes, its listing dropped with its reuse): what plays is
// the newest stretch of what was handed in, with nothing missing inside
// it, every item the search lists plays from its first second, and the
// card checker finds no section without frames, in the session and after
// the next opening.
// So is a file closed as still being written half-way through its filling,
// after a data write refused by its own sector (a failed write) or after
// bad tracks in a row (its close writes its head, with the times of the
// data it holds, and its table entry says "being written" for the next
// opening's repair): it was passed by the choice until the next opening,
// and the newer files recorded over before it while its older data stayed
// listed. The fault is lifted once the file is left: what its worn place
// does at the file's next use is not this test's. The files are taken over
// in the order they were filled (the table's starts say it), and every file
// is closed on the card at the end, the one left for the repair too.
TEST_F(ControlTest, AFullFileWhoseCloseWasHitIsRecordedOverInItsTurn) {
    enum class Fault { Flaps, WornHead, FailedData, BadTracks };
    const struct Row {
        const char* name;
        Fault fault;
        DWORD error;
        blockio::Flapping flapping;
        const char* told;  // what the host hears of the fault, with the file
    } rows[] = {
        {"0.1 s drop-outs with 20 ms contacts, the medium gone, reads refused", Fault::Flaps, ERROR_NOT_READY,
         {100, 20, 25, true}, "OnWriteFail"},
        {"0.3 s drop-outs with 50 ms contacts, EIO, reads refused", Fault::Flaps, ERROR_IO_DEVICE, {300, 50, 20, true},
         "OnWriteFail"},
        {"a worn sector at the close's head", Fault::WornHead, ERROR_IO_DEVICE, {0, 0, 0}, "OnWriteFail"},
        {"a data block refused by its own sector, the file half full", Fault::FailedData, ERROR_NOT_READY, {0, 0, 0},
         "OnWriteFail"},
        {"eight bad tracks in a row, the file half full", Fault::BadTracks, ERROR_CRC, {0, 0, 0}, "OnBadTrack"},
    };
    const uint32_t kind = REC_STREAM_SINGLE;
    // The store's monotonic time (the fixture clears the source).
    static uint64_t ms;
    platform::testhooks::SetMonotonicSource([] { return ms; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ms = uint64_t(N + 4000) * 1000;
        SetNowMs(ms);
        newStore();
        const Region a = smallArea(std::string("hitclose-") + std::to_string(&row - rows) + ".img");
        ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
        ASSERT_TRUE(registry->StreamStarted(kChannelX, kind, N));
        blockio::FlappingCard flapping(a.image, row.error, row.flapping, a.capacity);
        // The thread, the clocks a few milliseconds on (the card's contact
        // as they say).
        const auto tick = [&](uint64_t step) {
            ms += step;
            SetNowMs(ms);
            flapping.At(ms);
            control->ThreadProc();
        };
        // One-block key frames, one a second: 146 fill a file.
        std::vector<Frame> fed;
        const auto give = [&](uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                const Frame f = frameAt(N + static_cast<uint32_t>(fed.size()), kRoom, true);
                int32_t r;
                for (int tries = 0; (r = append(f)) == APPEND_FRAME_NO_ROOM && tries < 5000; ++tries) tick(8);
                ASSERT_EQ(r, APPEND_FRAME_TAKEN);
                fed.push_back(f);
            }
        };
        // Every file filled, and the first one again, up to its last block
        // (half of it for a fault in its data).
        const bool inData = row.fault == Fault::FailedData || row.fault == Fault::BadTracks;
        give(inData ? 146 * 8 + 70 : 146 * 9);
        tick(8);
        ASSERT_EQ(files(a).size(), 8u);
        m_journal.Take();
        // The next frame closes it, or is the data block refused (a block
        // queued alone is written alone).
        std::ifstream image(a.image, std::ios::binary);
        DiskHead disk{};
        ASSERT_TRUE(image.read(reinterpret_cast<char*>(&disk), sizeof disk));
        const uint64_t head = disk.ullFirstFileOffset;
        if (row.fault == Fault::WornHead) {
            const std::string path = a.image;
            platform::testhooks::InjectWriteFaultWhere(
                [path, head](const std::string& p, uint64_t offset, uint64_t) { return p == path && offset == head; },
                row.error);
        } else if (row.fault == Fault::FailedData) {
            WornSectorAtNextWrite(a.image, row.error);
        } else if (row.fault == Fault::BadTracks) {
            // As many worn blocks as close the file.
            blockio::WornStretchAtNextWrite(a.image, row.error, 8 * 4096);
        } else {
            flapping.Begin(ms);
        }
        give(1);
        tick(8);
        // A frame at each drop-out while the card flaps; the thread on for
        // a few seconds of a worn head, and until the file is left after a
        // fault in its data (each worn block judged on its own tries).
        for (uint32_t dropOuts = 1; flapping.Began() && !flapping.Over(); tick(4)) {
            if (flapping.DropOuts() == dropOuts) continue;
            dropOuts = flapping.DropOuts();
            give(1);
        }
        for (int i = 0; i < 50; ++i) tick(100);
        if (inData) {
            for (int i = 0; i < 600 && files(a)[0].substr(files(a)[0].size() - 4) != " 3 1"; ++i) tick(100);
            ASSERT_EQ(files(a)[0].substr(files(a)[0].size() - 4), " 3 1") << "the file was not left for the repair";
            platform::testhooks::ClearFileFaults();
        }
        const std::vector<std::string> told = m_journal.Take();
        ASSERT_NE(std::find(told.begin(), told.end(), std::string(row.told) + " " + GuidText(a.path) + " 0"), told.end())
            << "the fault was not told: " << testing::PrintToString(told);
        // The newer files recorded over, and the one whose close was hit.
        give(146 * 8 + 60);
        for (int i = 0; i < 20; ++i) tick(100);
        control->Stop();
        control->Release();
        control = nullptr;
        const uint32_t last = N + static_cast<uint32_t>(fed.size()) - 1;
        ASSERT_TRUE(registry->StreamStopped(kChannelX, kind, last));

        const auto plays = [&](const char* when) {
            SCOPED_TRACE(when);
            const std::vector<Frame> played = PlayItem(*pm, kChannelX, N, last);
            // Seven files' frames, or six once the worn file went out in
            // its turn (the last file taken holds 60).
            EXPECT_GE(played.size(), 146u * (row.fault == Fault::WornHead ? 6 : 7));
            const bool newest = played.size() <= fed.size() && std::equal(played.begin(), played.end(), fed.end() - played.size());
            EXPECT_TRUE(newest) << played.size() << " frames play of " << fed.size()
                                << ", not the newest ones in a row; file table " << testing::PrintToString(files(a));
            std::list<RecordLogItem> items;
            ASSERT_TRUE(pm->SearchRecordLog(kChannelX, N, last + 1, &items));
            ASSERT_FALSE(items.empty());
            for (const RecordLogItem& item : items) {
                const uint32_t end = item.dwEndTime ? item.dwEndTime : last;
                EXPECT_FALSE(PlayItem(*pm, kChannelX, item.dwStartTime, item.dwStartTime).empty())
                    << "the item listed from " << item.dwStartTime - N << " to " << end - N << " plays nothing at its start";
            }
            std::string problems;
            size_t found = 0;
            EXPECT_TRUE(check(a, &problems, &found)) << problems;
        };
        plays("in the session");
        if (row.fault != Fault::WornHead) {
            // Every file closed: no close was given up, and the file left
            // for the repair was taken over and closed.
            for (const std::string& file : files(a)) EXPECT_EQ(file.substr(file.size() - 4), " 3 2") << file;
            // Taken over in the order they were filled: after the fault
            // files 1 to 7, then file 0 in its turn, then file 1 again.
            std::vector<std::pair<uint32_t, uint32_t>> starts;
            for (const std::string& line : Dump(a, "file ")) {
                std::istringstream in(line);
                std::string word;
                uint32_t pos, index, start;
                in >> word >> pos >> index >> start;
                starts.push_back({start, index});
            }
            std::sort(starts.begin(), starts.end());
            std::vector<uint32_t> order;
            for (const auto& s : starts) order.push_back(s.second);
            EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 0, 1}));
        }
        // (The worn sector is still worn.)
        reopen(a);
        plays("after the next opening");
        // The next row's store replaces this one: its control goes first.
        control->Stop();
        control->Release();
        control = nullptr;
        platform::testhooks::ClearFileFaults();
    }
}

}  // namespace
