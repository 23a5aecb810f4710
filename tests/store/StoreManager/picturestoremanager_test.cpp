// The picture store manager: its queue and the writer thread
// "PicAsyncWriter" (limit, flush policy with a tick source of the test's,
// the last pass at stop, no accepted picture lost to a stop), the picture
// state it tells the hub, searches over several groups, the read-only
// setting, and what a damaged picture-file head does.
#include "platform/win/testhooks.h"
#include "store/Common/RoundUp.h"
#include "store/StoreManager/PictureControl.h"
#include "store/StoreManager/PictureStoreManager.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/StoreManager/picturetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

// The manager's locks and queue, for tests that hold the writer up.
class PictureStoreManagerTestAccess {
public:
    static CLock* Lock(CPictureStoreManager& m) { return &m.m_lock; }
    static size_t Queued(CPictureStoreManager& m) {
        CScopeLock lock(&m.m_queueLock);
        return m.m_queue.size();
    }
    static bool Running(CPictureStoreManager& m) { return m.m_bRunning; }
};

namespace {

using namespace picturetest;
using Access = PictureStoreManagerTestAccess;

constexpr uint32_t kRoom = PICTURE_BLOCK_ROOM;
const GUID kGroup = pathtest::Guid(0x0000006Au);
const GUID kGroup2 = pathtest::Guid(0x0000006Bu);
const GUID kChannel = pathtest::Guid(0x0000000Cu);

// Waits (a bounded time) for the condition; false when it never came.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// The card takes a write beside the picture area (a recording's), through a
// handle of the store's that counts it for the card.
void CardTakesAWrite(const Area& area) {
    CAVPReadWrite card;
    ASSERT_TRUE(card.OpenFile(area.image.c_str(), AVP_MODE_READ_WRITE, false));
    CBlockBuffer block(4096);
    ASSERT_TRUE(card.Seek(area.capacity));
    ASSERT_TRUE(card.Write(block));
}

class PictureStoreManagerTest : public ::testing::Test {
protected:
    void SetUp() override { hub.AddObserver(&observer); }
    void TearDown() override {
        platform::testhooks::SetClock(nullptr);
        platform::testhooks::ClearFileFaults();
        storeconfig::Reset();
        for (const Area& a : areas) a.Unregister();
    }
    Area& add(uint8_t n, const GUID& group = kGroup, uint64_t capacity = kSmall) {
        areas.push_back(MakeArea(dir.file("pic" + std::to_string(n) + ".img"), n, capacity, group));
        areas.back().Register();
        return areas.back();
    }
    // Hands in a picture of the group (waiting while the queue is full when
    // `wait`); the result.
    static bool input(CPictureStoreManager& m, uint64_t time, const Bytes& bytes, const GUID& group = kGroup) {
        Block block(bytes);
        return m.PictureInput(&group, &kChannel, &time, 1, 0, block.address(), 0);
    }
    static void inputWaiting(CPictureStoreManager& m, uint64_t time, const Bytes& bytes) {
        ASSERT_TRUE(eventually([&] { return input(m, time, bytes); }));
    }
    static size_t found(CPictureStoreManager& m) {
        std::list<PictureLogEntry> list;
        m.QueryInfo(0, 0xFFFFFFFFu, &list);
        return list.size();
    }
    static size_t lines(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // The store's clock reads `ms`, which the test steps.
    void useSteppedClock() {
        platform::testhooks::SetClock([this] { return (ms.load() + 11644473600000ull) * 10000ull; });
    }
    // Hands in the batch, times from `first` a second apart, with the
    // writer held up until all are queued.
    static void handIn(CPictureStoreManager& m, const std::vector<Bytes>& batch, uint32_t first,
                       std::vector<Picture>* handed) {
        CScopeLock held(Access::Lock(m));
        for (size_t p = 0; p < batch.size(); ++p) {
            handed->push_back({FileTime(first + static_cast<uint32_t>(p)), batch[p]});
            ASSERT_TRUE(input(m, handed->back().filetime, batch[p]));
        }
    }
    // The card out: the writer's first try, then one a pace of the store's
    // clock `ms` later, twice (`tries` counts them); then the card is back
    // (`out` cleared, the drop-out ended) and a pace passes.
    static void threeTriesThenBack(CPictureStoreManager& m, const std::atomic<uint32_t>& tries,
                                   std::atomic<uint64_t>& ms, std::atomic<bool>& out) {
        // The writer holds the manager's lock for a try: once the test has
        // it, the refusal was judged at the clock's time.
        auto tried = [&](uint32_t k) {
            const bool seen = eventually([&] { return tries == k; });
            CScopeLock held(Access::Lock(m));
            return seen;
        };
        ASSERT_TRUE(tried(1));
        for (uint32_t k = 2; k <= 3; ++k) {
            ms += CRefusedWrite::kPaceMs;
            ASSERT_TRUE(tried(k)) << k;
        }
        out = false;
        platform::testhooks::EndDropOut();
        ms += CRefusedWrite::kPaceMs;
    }

    // What a store that only reads lists of the area once the writing one
    // stopped: the old pictures less the `deleted` oldest, and of the new
    // ones those `stored`, each read back as handed in; the area unchanged
    // by that. The times the checker is to list whole.
    std::vector<uint64_t> listedAfterStop(const Area& area, const std::vector<Picture>& old, size_t deleted,
                                          const std::vector<Picture>& handed, const std::vector<bool>& stored) {
        std::vector<uint64_t> want;
        const uint64_t before = area.Fingerprint();
        storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", true));
        {
            CPictureStoreManager manager(&hub);
            EXPECT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
            EXPECT_EQ(found(manager),
                      old.size() - deleted + static_cast<size_t>(std::count(stored.begin(), stored.end(), true)));
            auto expectRead = [&](const Picture& picture, bool listed, const std::string& what) {
                std::vector<uint8_t> back;
                const int length = manager.GetPicture(&kChannel, &picture.filetime, &back);
                EXPECT_EQ(length, listed ? static_cast<int>(picture.data.size()) : 0) << what;
                if (!listed) return;
                EXPECT_TRUE(back == picture.data) << what;
                want.push_back(picture.filetime);
            };
            for (size_t p = 0; p < old.size(); ++p) expectRead(old[p], p >= deleted, "old " + std::to_string(p));
            for (size_t p = 0; p < handed.size(); ++p) expectRead(handed[p], stored[p], "new " + std::to_string(p));
        }
        storeconfig::Reset();
        EXPECT_EQ(area.Fingerprint(), before) << "read-only";
        return want;
    }
    // The checker over the areas lists what each is to list, whole, with
    // no orphan block, no error and the problems given.
    static void expectChecked(const std::vector<std::string>& images, const std::vector<std::vector<uint64_t>>& wanted,
                              const std::vector<size_t>& problems) {
        const std::vector<Checked> checked = CheckAreas(images);
        ASSERT_EQ(checked.size(), images.size());
        for (size_t k = 0; k < checked.size(); ++k) {
            SCOPED_TRACE(images[k]);
            ExpectListsWhole(checked[k], wanted[k]);
            EXPECT_EQ(checked[k].orphans, 0u);
            EXPECT_EQ(checked[k].errors, 0u);
            EXPECT_EQ(checked[k].problems, problems[k]);
        }
    }

    // The stepped clock's milliseconds (useSteppedClock).
    std::atomic<uint64_t> ms{uint64_t(T0) * 1000};
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    std::deque<Area> areas;
    pathtest::Journal journal;
    pathtest::RecordingObserver observer{&journal};
    CAVPStateNotify hub;
};

TEST(PictureFlushPolicy, FlushesAfterFiftyOrAfterThreeMinutesWithSomethingStored) {
    struct Step {
        uint32_t stored;
        uint32_t now;
        bool flush;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"fifty in one pass", {{50, 1000, true}}},
        {"fifty over passes", {{20, 1000, false}, {29, 2000, false}, {1, 3000, true}, {49, 4000, false}}},
        {"three, then a wake after three minutes",
         {{3, 1000, false}, {0, 150000, false}, {0, 180000, false}, {0, 180001, true}, {0, 999999, false}}},
        {"nothing stored never flushes", {{0, 200000, false}, {0, 900000, false}}},
        {"right after a long uptime the first pictures go at once", {{1, 180001, true}, {1, 180002, false}}},
        {"ticks wrap", {{1, 0xFFFFF000u, true}, {1, 0x00001000u, false}, {0, 180000u - 0x1000u, false}, {0, 180001u - 0x1000u, true}}},
    };
    for (const Case& c : cases) {
        CPictureFlushPolicy policy;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(policy.AfterPass(c.steps[i].stored, c.steps[i].now), c.steps[i].flush) << c.name << ", step " << i;
    }
    CPictureFlushPolicy stop;
    EXPECT_FALSE(stop.AtStop(0));
    EXPECT_TRUE(stop.AtStop(2));
    CPictureFlushPolicy flushed;
    EXPECT_TRUE(flushed.AfterPass(50, 10));
    EXPECT_FALSE(flushed.AtStop(0)) << "nothing since the last flush";
}

TEST_F(PictureStoreManagerTest, TheQueueTakesSixWhileTheWriterWaitsAndRefusesTheSeventh) {
    Area& area = add(1);
    blockio::OutputCapture output(dir.file("out.log"));
    CPictureStoreManager manager(&hub);
    ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
    EXPECT_FALSE(input(manager, FileTime(T0), Noise(10, 1)));
    EXPECT_EQ(lines(output.Text(), "Picture async writer is stopped."), 1u);

    ASSERT_TRUE(manager.Start());
    {
        // The writer takes the first picture and waits for the manager's lock.
        CScopeLock held(Access::Lock(manager));
        ASSERT_TRUE(input(manager, FileTime(T0), Noise(10, 1)));
        ASSERT_TRUE(eventually([&] { return Access::Queued(manager) == 0; }));
        for (uint32_t i = 1; i <= 6; ++i) EXPECT_TRUE(input(manager, FileTime(T0 + i), Noise(10, i))) << i;
        EXPECT_FALSE(input(manager, FileTime(T0 + 7), Noise(10, 7)));
        EXPECT_EQ(lines(output.Text(), "Too many picture caches, size = 6"), 1u);
    }
    manager.Stop();
    EXPECT_EQ(area.Check("--get index.# --get problems.#"), "7\n0");
    EXPECT_FALSE(input(manager, FileTime(T0 + 8), Noise(10, 8))) << "stopped again";
}

TEST_F(PictureStoreManagerTest, TheWriterFlushesAfterFiftyPicturesOrAfterThreeMinutes) {
    Area& area = add(1);
    blockio::OutputCapture output(dir.file("out.log"));
    std::atomic<uint32_t> tick{1000};
    CPictureStoreManager manager(&hub);
    manager.SetTickSource([&tick] { return tick.load(); });
    ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
    ASSERT_TRUE(manager.Start());

    // Three pictures a second after start: findable at once, on the card
    // only when three minutes have passed.
    for (uint32_t i = 0; i < 3; ++i) inputWaiting(manager, FileTime(T0 + i), Noise(10, i));
    ASSERT_TRUE(eventually([&] { return found(manager) == 3; }));
    EXPECT_EQ(ReadHead(area).dwNumber, 0u);
    tick = 181001;
    inputWaiting(manager, FileTime(T0 + 3), Noise(10, 3));
    // The writer reads the tick after each pass: the pass that stored the
    // third picture may read the new tick and flush three, or the pass of
    // the fourth flushes four.
    ASSERT_TRUE(eventually([&] { return ReadHead(area).dwNumber != 0; }));
    const uint32_t flushed = ReadHead(area).dwNumber;
    ASSERT_TRUE(flushed == 3 || flushed == 4) << flushed;

    // Fifty more written at the same tick: the fiftieth flushes.
    const uint32_t next = flushed + 50;
    for (uint32_t i = 4; i < next - 1; ++i) inputWaiting(manager, FileTime(T0 + i), Noise(10, i));
    ASSERT_TRUE(eventually([&] { return found(manager) == next - 1; }));
    EXPECT_EQ(ReadHead(area).dwNumber, flushed);
    inputWaiting(manager, FileTime(T0 + next - 1), Noise(10, next - 1));
    EXPECT_TRUE(eventually([&] { return ReadHead(area).dwNumber == next; }));
    manager.Stop();
    EXPECT_EQ(lines(output.Text(), "FlushPictureFiles."), 2u) << "nothing left for a flush at stop";
    EXPECT_EQ(lines(output.Text(), "Picture write thread stopped."), 1u);
    EXPECT_EQ(area.Check("--get index.# --get head.status --get problems.#"),
              std::to_string(next) + "\n1\n0");
}

TEST_F(PictureStoreManagerTest, StopWritesWhatIsQueuedAndFlushesOnce) {
    Area& area = add(1);
    blockio::OutputCapture output(dir.file("out.log"));
    CPictureStoreManager manager(&hub);
    // A second after start: no flush for the time that has passed.
    manager.SetTickSource([] { return 1000u; });
    ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
    ASSERT_TRUE(manager.Start());
    std::thread stopper;
    {
        CScopeLock held(Access::Lock(manager));
        for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(input(manager, FileTime(T0 + i), Noise(2 * kRoom, i)));
        stopper = std::thread([&manager] { manager.Stop(); });
        ASSERT_TRUE(eventually([&] { return !Access::Running(manager); }));
        EXPECT_FALSE(input(manager, FileTime(T0 + 9), Noise(10, 9))) << "refused once stopping";
    }
    stopper.join();
    EXPECT_EQ(lines(output.Text(), "FlushPictureFiles."), 1u);
    EXPECT_EQ(area.Check("--get index.# --get pictures.*.length"),
              "4\n" + std::to_string(2 * kRoom) + "\n" + std::to_string(2 * kRoom) + "\n" +
                  std::to_string(2 * kRoom) + "\n" + std::to_string(2 * kRoom));
}

// One write of the picture file refused while the writer runs (a sector
// that cannot be written, in some rows with the flush after each refusal
// refused too, as Linux reports a write's error again at the next flush):
// what the host heard, what a read-only store lists of the card after the
// stop, each listed picture read back as handed in, the independent
// checker, and the card unchanged by that read. Three pictures of 1, 3 and
// 2 blocks take data blocks 0, 1-3, 4-5, or, in a full area, the blocks of
// the oldest pictures. A first refusal tells nothing yet (it may be the
// card out for a moment): the picture waits, and its next try (at once at
// the stop) shows the sector's own once the card took a write since:
// another of the picture's blocks, a flush it took, or a write elsewhere
// on the card.
TEST_F(PictureStoreManagerTest, EachPictureFileWriteFailingOnce) {
    struct Case {
        const char* name;
        uint64_t refused;            // the offset whose writes fail
        std::vector<bool> stored;    // per picture
        std::vector<const char*> told;
        // When not 0, only this write of the file from the start is refused
        // (once), not every write at `refused`.
        uint32_t once = 0;
        // The area is full before the start (older one-block pictures in
        // every data block): each picture has the oldest deleted and the
        // card's tables flushed before its blocks are written. `deleted` of
        // the old ones are no longer listed.
        bool full = false;
        uint32_t deleted = 0;
        // The pictures not stored were given up at their writes, and the log
        // names each.
        bool givenUp = false;
        // Of the checker: the old entries of pictures deleted from the card's
        // owner table, and the head's times that still count them.
        size_t warnings = 0;
        // Each refused write makes the next flush fail too.
        bool flushToo = false;
        // Each time the first picture waits for the card, the card takes a
        // write elsewhere (a recording beside the pictures), this many times.
        uint32_t otherWrites = 0;
    };
    // 64 blocks: head, owner table, index, then the data blocks.
    const uint64_t data = 3 * PICTURE_BLOCK_SIZE;
    const uint64_t index = 2 * PICTURE_BLOCK_SIZE;
    const std::vector<Case> cases = {
        {"the block of a one-block picture", data, {true, true, true}, {"OnBadTrack"}},
        {"the second block of a three-block picture", data + 2 * PICTURE_BLOCK_SIZE, {true, true, true},
         {"OnBadTrack"}},
        // The card takes the writer's own write elsewhere right after each
        // refusal (the refused flush proves nothing): the sector is its own
        // at its second refusal of its own.
        {"the block of a one-block picture, its flush refused too", data, {true, true, true}, {"OnBadTrack"}, 0,
         false, 0, false, 0, true},
        // The picture's first block, written again at its next tries, shows
        // the second block's sector its own.
        {"the second block of a three-block picture, its flush refused too", data + 2 * PICTURE_BLOCK_SIZE,
         {true, true, true}, {"OnBadTrack"}, 0, false, 0, false, 0, true},
        // The card took nothing between the two flushes: one notice.
        {"the owner table at the stop's flush and the close's", PICTURE_BLOCK_SIZE, {false, false, false},
         {"OnWriteFail"}},
        // The writes: the head when the file is opened, then the owner
        // table that makes the first picture's room (its index and head wait
        // for the stop's flush). Refused once, it goes in at the next try:
        // nothing to tell.
        {"the owner table that makes room, once", PICTURE_BLOCK_SIZE, {true, true, true}, {}, 2, true, 6},
        // Each picture: the owner table that makes its room refused three
        // times of its own after the first (the card takes a write
        // elsewhere after each refusal), and its give-up told; the close's
        // flush, refused right after the last give-up, is that same
        // refusal. The card keeps every old picture.
        {"the owner table of every write that makes room", PICTURE_BLOCK_SIZE, {false, false, false},
         std::vector<const char*>(3, "OnWriteFail"), 0, true, 0, true, 0, false, 9},
    };
    const std::vector<Picture> handed = {
        {FileTime(T0), Noise(100, 1)},
        {FileTime(T0 + 1), Noise(3 * kRoom - 5, 2)},
        {FileTime(T0 + 2), Noise(kRoom + 1, 3)}};
    std::vector<std::string> images;
    std::vector<std::vector<uint64_t>> wanted;  // what was stored, per case
    std::vector<size_t> warnings;
    uint8_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Area& area = add(++n);
        std::vector<Picture> old;  // laid before the start, oldest first
        for (uint32_t i = 0; c.full && i < kSmallDataBlocks; ++i)
            old.push_back({FileTime(T0 - 1000 + i), Noise(50 + i, 100 + i)});
        if (c.full) Build(area, old, dir);
        blockio::OutputCapture output(dir.file("out" + std::to_string(n) + ".log"));
        {
            CPictureStoreManager manager(&hub);
            // No flush for the time passed: only the stop's.
            manager.SetTickSource([] { return 1000u; });
            ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
            if (c.once)
                platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, c.once, ERROR_CRC,
                                                     area.image);
            else
                platform::testhooks::InjectWriteFaultAt(c.refused, ERROR_CRC, area.image, c.flushToo);
            ASSERT_TRUE(manager.Start());
            for (const Picture& picture : handed) EXPECT_TRUE(input(manager, picture.filetime, picture.data));
            for (uint32_t k = 1; k <= c.otherWrites; ++k) {
                ASSERT_TRUE(eventually([&] { return lines(output.Text(), "the picture waits") >= k; })) << k;
                CardTakesAWrite(area);
            }
            manager.Stop();
            platform::testhooks::ClearFileFaults();
        }
        std::vector<std::string> told;
        for (const char* what : c.told) told.push_back(std::string(what) + " " + GuidText(area.path) + " 0");
        EXPECT_EQ(journal.Take(), told);
        const std::string log = output.Text();
        for (size_t p = 0; p < handed.size(); ++p)
            EXPECT_EQ(lines(log, "picture given up (" + std::to_string(handed[p].data.size()) + " bytes, time " +
                                     std::to_string(T0 + p) + ","),
                      c.givenUp && !c.stored[p] ? 1u : 0u)
                << p;

        wanted.push_back(listedAfterStop(area, old, c.deleted, handed, c.stored));
        warnings.push_back(c.warnings);
        images.push_back(area.CheckerArg());
    }
    expectChecked(images, wanted, warnings);
}

// The card goes away for a moment, three times in a row (a loose contact:
// every write and flush refused, EIO or the medium gone), each time just
// after pictures were handed in: the writer, held up (a slow card), meets
// the drop-out at its first try of the first one, at a data block, or, in
// a full area, at the owner table that makes its room (the wrap) or the
// data block after it. On the store's clock: the picture waits first in the queue,
// the others behind it, and is tried again a pace later, twice, while the
// card is out; then the card is back and, a pace later, every picture goes
// in. Every picture handed in is listed by a read-only store after the
// stop and reads back whole, the wrap deleted as many old pictures as the
// new ones needed blocks and no more, the host heard one failed write per
// drop-out and no bad track, and the checker agrees.
TEST_F(PictureStoreManagerTest, PicturesQueuedAsTheCardGoesAreAllKept) {
    struct Row {
        const char* name;
        DWORD error;
        bool full;        // one-block old pictures in every data block, cover on
        uint64_t offset;  // the drop-out begins at the first write there
        bool dataBlock;   // or at the first write of a data block
    };
    constexpr uint64_t B = PICTURE_BLOCK_SIZE;
    const Row rows[] = {
        {"a data block, EIO", ERROR_IO_DEVICE, false, 0, true},
        {"the wrap's owner table, the medium gone", ERROR_NOT_READY, true, B, false},
        {"the wrap's first data block, EIO", ERROR_IO_DEVICE, true, 0, true},
    };
    constexpr uint32_t kDropOuts = 3;
    // Handed in before each drop-out: 1, 2 and 1 blocks.
    const std::vector<Bytes> batch = {Noise(100, 1), Noise(kRoom + 7, 2), Noise(kRoom - 9, 3)};
    useSteppedClock();
    std::vector<std::string> images;
    std::vector<std::vector<uint64_t>> wanted;
    uint8_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Area& area = add(++n);
        std::vector<Picture> old;
        for (uint32_t i = 0; row.full && i < kSmallDataBlocks; ++i)
            old.push_back({FileTime(T0 - 1000 + i), Noise(50 + i, 100 + i)});
        if (row.full) Build(area, old, dir);
        std::vector<Picture> handed;
        uint32_t blocks = 0;
        {
            CPictureStoreManager manager(&hub);
            manager.SetTickSource([] { return 1000u; });
            ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
            ASSERT_TRUE(manager.Start());
            for (uint32_t d = 0; d < kDropOuts; ++d) {
                // The writer's tries while the card is out: each meets a
                // refusal at its first write.
                std::atomic<uint32_t> triesOut{0};
                std::atomic<bool> began{false}, out{false};
                platform::testhooks::InjectWriteFaultWhere(
                    [&](const std::string& path, uint64_t offset, uint64_t) {
                        if (path.find(area.image) == std::string::npos) return false;
                        if (began) {
                            // Not the write of the head block's spare
                            // sector that looks at the card after a
                            // refusal: a try is a write of the picture's.
                            if (out && (offset == 0 || offset >= B)) ++triesOut;
                            return false;
                        }
                        if (row.dataBlock ? offset < 3 * B : offset != row.offset) return false;
                        platform::testhooks::BeginDropOut(row.error, area.image);
                        began = out = true;
                        ++triesOut;
                        return true;
                    },
                    row.error);
                ASSERT_NO_FATAL_FAILURE(handIn(manager, batch, T0 + 10 * d, &handed));
                for (const Bytes& picture : batch) blocks += CeilDiv(static_cast<uint32_t>(picture.size()), kRoom);
                ASSERT_NO_FATAL_FAILURE(threeTriesThenBack(manager, triesOut, ms, out));
                ASSERT_TRUE(eventually([&] { return Access::Queued(manager) == 0 && found(manager) == old.size() -
                                                        (row.full ? blocks : 0) + handed.size(); }));
                platform::testhooks::ClearFileFaults();
                EXPECT_EQ(triesOut.load(), 3u) << "no try while the card was out but at the pace";
                std::vector<std::string> told{"OnWriteFail " + GuidText(area.path) + " 0"};
                EXPECT_EQ(journal.Take(), told) << d;
            }
            manager.Stop();
        }
        EXPECT_TRUE(journal.Take().empty());
        wanted.push_back(listedAfterStop(area, old, row.full ? blocks : 0, handed,
                                         std::vector<bool>(handed.size(), true)));
        images.push_back(area.CheckerArg());
    }
    expectChecked(images, wanted, std::vector<size_t>(images.size(), 0));
}

// The picture file's opening for writing, at the session's first pictures,
// as the card goes with its opens and reads refused too (EIO, or the
// medium gone), from the file's open or from its head's read: the writer
// waits with the pictures queued and tries the opening again a pace later,
// twice, while the card is out (tries counted by the opens of the area);
// then the card is back and, a pace later, every picture goes in. Every
// picture handed in is listed by a read-only store after the stop and
// reads back whole, the host heard one failed write and no bad track, and
// the checker agrees.
TEST_F(PictureStoreManagerTest, APictureFileOpeningRefusedWithItsReadsCostsOnlyAWait) {
    using platform::testhooks::FileOp;
    struct Row {
        const char* name;
        DWORD error;
        FileOp op;  // the drop-out begins at the opening's first call of this kind
    };
    const Row rows[] = {
        {"the file's open, EIO", ERROR_IO_DEVICE, FileOp::Open},
        {"the head's read, the medium gone", ERROR_NOT_READY, FileOp::Read},
    };
    const std::vector<Bytes> batch = {Noise(100, 1), Noise(kRoom + 7, 2), Noise(kRoom - 9, 3)};
    useSteppedClock();
    std::vector<std::string> images;
    std::vector<std::vector<uint64_t>> wanted;
    uint8_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Area& area = add(++n);
        std::vector<Picture> old;
        for (uint32_t i = 0; i < 3; ++i) old.push_back({FileTime(T0 - 1000 + i), Noise(50 + i, 100 + i)});
        Build(area, old, dir);
        std::vector<Picture> handed;
        {
            CPictureStoreManager manager(&hub);
            manager.SetTickSource([] { return 1000u; });
            ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
            ASSERT_TRUE(manager.Start());
            std::atomic<uint32_t> triesOut{0};
            std::atomic<bool> armed{true}, began{false}, out{false};
            const std::string image = area.image;
            platform::testhooks::SetFileWatch([&, image](FileOp op, const std::string& path, uint64_t, uint64_t) {
                if (!armed || path.find(image) == std::string::npos) return;
                if (began) {
                    if (out && op == FileOp::Open) ++triesOut;
                    return;
                }
                if (op != row.op) return;
                platform::testhooks::BeginDropOut(row.error, image, true);
                began = out = true;
                ++triesOut;
            });
            ASSERT_NO_FATAL_FAILURE(handIn(manager, batch, T0, &handed));
            ASSERT_NO_FATAL_FAILURE(threeTriesThenBack(manager, triesOut, ms, out));
            ASSERT_TRUE(eventually(
                [&] { return Access::Queued(manager) == 0 && found(manager) == old.size() + handed.size(); }));
            armed = false;
            platform::testhooks::SetFileWatch(nullptr);
            platform::testhooks::ClearFileFaults();
            EXPECT_EQ(triesOut.load(), 3u) << "no try while the card was out but at the pace";
            const std::vector<std::string> told{"OnWriteFail " + GuidText(area.path) + " 0"};
            EXPECT_EQ(journal.Take(), told);
            manager.Stop();
        }
        EXPECT_TRUE(journal.Take().empty());
        wanted.push_back(listedAfterStop(area, old, 0, handed, std::vector<bool>(handed.size(), true)));
        images.push_back(area.CheckerArg());
    }
    expectChecked(images, wanted, std::vector<size_t>(images.size(), 0));
}

TEST_F(PictureStoreManagerTest, NoAcceptedPictureIsLostToAStop) {
    Area& area = add(1, kGroup, 1ull << 30);
    // The refusals of a full queue are many.
    blockio::OutputCapture output(dir.file("out.log"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CPictureStoreManager manager(&hub);
        ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
        ASSERT_TRUE(manager.Start());
        std::atomic<uint32_t> accepted{0}, next{0};
        std::atomic<bool> stopped{false};
        const uint32_t base = T0 + round * 100000;
        std::vector<std::thread> feeders;
        for (int t = 0; t < 4; ++t)
            feeders.emplace_back([&] {
                const Bytes bytes = Noise(100, 1);
                while (!stopped) {
                    if (input(manager, FileTime(base + next++), bytes))
                        ++accepted;
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        ASSERT_TRUE(eventually([&] { return accepted >= 150; }));
        manager.Stop();
        stopped = true;
        for (std::thread& t : feeders) t.join();

        CPictureStoreManager reader(nullptr);
        ASSERT_TRUE(reader.AddPicturePath(&kGroup, &area.path));
        std::list<PictureLogEntry> list;
        reader.QueryInfo(base, base + 100000 - 1, &list);
        EXPECT_EQ(list.size(), accepted.load());
    }
}

TEST_F(PictureStoreManagerTest, TheHubHearsOfAFullGroupOnlyWhenItChanges) {
    Area& area = add(1);
    CPictureStoreManager manager(&hub);
    ASSERT_TRUE(manager.SetPictureCover(false));
    ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
    ASSERT_TRUE(manager.Start());
    // Six pictures of ten blocks fill the file.
    for (uint32_t i = 0; i < 6; ++i) inputWaiting(manager, FileTime(T0 + i), Noise(10 * kRoom, i));
    ASSERT_TRUE(eventually([&] { return found(manager) == 6; }));
    const std::string full = "OnPictureState " + GuidText(kGroup) + " 1";
    inputWaiting(manager, FileTime(T0 + 6), Noise(10 * kRoom, 6));
    ASSERT_TRUE(eventually([&] { return journal.Count("OnPictureState") == 1; }));
    inputWaiting(manager, FileTime(T0 + 7), Noise(10 * kRoom, 7));
    // Cover on for the controls there are: the next picture makes room and
    // the group is no longer full.
    ASSERT_TRUE(manager.SetPictureCover(true));
    inputWaiting(manager, FileTime(T0 + 8), Noise(10 * kRoom, 8));
    ASSERT_TRUE(eventually([&] { return journal.Count("OnPictureState") == 2; }));
    manager.Stop();
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{full, "OnPictureState " + GuidText(kGroup) + " 0"}));
    EXPECT_EQ(area.Check("--get index.#"), "6");
}

TEST_F(PictureStoreManagerTest, GroupsAreSearchedAsOneSortedListAndLeaveWithTheirLastPath) {
    const uint64_t t = FileTime(T0);
    Area& a = add(1, kGroup);
    Area& b = add(2, kGroup2);
    Area& c = add(3, kGroup2);
    Build(a, {{t + 20000000, Noise(5, 1), 1}, {t, Noise(5, 2), 1}}, dir);
    Build(b, {{t + 20000000, Noise(5, 3), 2}, {t + 10000000, Noise(kRoom + 5, 4), 2}}, dir);
    Build(c, {{t + 5, Noise(5, 5), 3}}, dir);
    blockio::OutputCapture output(dir.file("out.log"));
    CPictureStoreManager manager(&hub);
    for (const Area* area : {&a, &b, &c}) ASSERT_TRUE(manager.AddPicturePath(&area->group, &area->path));

    std::list<PictureLogEntry> list;
    ASSERT_TRUE(manager.QueryInfo(0, 0xFFFFFFFFu, &list));
    std::vector<std::string> got;
    for (const PictureLogEntry& e : list) got.push_back(std::to_string(e.ullTime - t) + "/" + std::to_string(e.byType));
    // Equal times: the group that comes first by its bytes first.
    EXPECT_EQ(got, (std::vector<std::string>{"0/1", "5/3", "10000000/2", "20000000/1", "20000000/2"}));
    EXPECT_EQ(lines(output.Text(), "QueryInfo: pictures=5"), 1u);

    Bytes data;
    const uint64_t second = t + 10000000, missing = t + 1;
    EXPECT_EQ(manager.GetPicture(&kChannel, &second, &data), static_cast<int>(kRoom + 5));
    EXPECT_TRUE(data == Noise(kRoom + 5, 4));
    EXPECT_EQ(manager.GetPicture(&kChannel, &missing, &data), 0);
    std::set<uint32_t> days;
    EXPECT_TRUE(manager.QueryPRECDate(&kChannel, &days));

    uint64_t total = 0;
    EXPECT_TRUE(manager.GetPTotalSpace(&b.path, &total));
    EXPECT_EQ(total, kSmall);
    EXPECT_TRUE(manager.DeletePicture(0, &second));
    EXPECT_EQ(b.Check("--get index.# --get free_blocks"), "1\n" + std::to_string(kSmallDataBlocks - 1));
    EXPECT_FALSE(manager.DeletePicture(0, &second));

    // The second group goes with its last path.
    EXPECT_TRUE(manager.DelPicturePath(&b.path));
    EXPECT_TRUE(manager.DelPicturePath(&c.path));
    EXPECT_FALSE(manager.DelPicturePath(&c.path));
    EXPECT_FALSE(manager.GetPTotalSpace(&c.path, &total));
    EXPECT_EQ(lines(output.Text(), "PathGUID=" + GuidText(c.path) + ", m_PictureRWCtrlMap.size=1, failed !"), 1u);
    uint64_t free = 0;
    EXPECT_FALSE(manager.GetPFreeSpace(&c.path, &free));
    EXPECT_TRUE(manager.GetPFreeSpace(&a.path, &free));
    EXPECT_EQ(free, uint64_t(kSmallDataBlocks - 2) * PICTURE_BLOCK_SIZE);
}

// Damage to the picture file's 48-byte head as a card meets it, over a file
// of three pictures: a file that still holds them is never laid out anew by
// itself. A read-only store lists and reads them through the layout the
// capacity gives and writes nothing; a recording host keeps the file as it
// is, stores nothing in it, and is told (the group's picture state, a log
// line). Only an area holding no picture, or a head complete for another
// size, is laid out anew by a recording host. The independent checker
// reads the same pictures behind the damaged head.
TEST_F(PictureStoreManagerTest, ADamagedPictureHeadKeepsItsPicturesAndOnlyAnEmptyAreaIsFormatted) {
    struct Case {
        const char* name;
        const char* damage;  // what the Python program below does to the area
        int entrySize;
        bool kept;           // else a recording host formats it
    };
    const std::vector<Case> cases = {
        {"a zeroed run", "zero:8:24", 28, true},
        {"a garbage run", "random:0:16", 28, true},
        {"a garbage first sector", "random:0:512", 28, true},
        {"the whole head zeroed", "zero:0:48", 28, true},
        {"the whole head zeroed, 44-byte entries", "zero:0:48", 44, true},
        {"the capacity's lowest bit", "flip:40:0", 28, true},
        {"a capacity bit that changes the block count", "flip:42:4", 28, true},
        {"the version byte", "set:4:6", 28, true},
        {"the flag", "tool:head-flag", 28, true},
        {"a count beyond the index", "tool:head-number", 44, true},
        {"data blocks beyond the area", "tool:head-data-blocks", 28, true},
        {"a head for another capacity", "other:16777216", 28, false},
        {"a blank area", "blank", 28, false},
        {"garbage over head, owner table and index", "garbage", 28, false},
    };
    const uint64_t t = FileTime(T0);
    const std::vector<Bytes> pictures = {Noise(2 * kRoom + 5, 1), Noise(100, 2), Noise(kRoom, 3)};
    std::string files;
    for (size_t p = 0; p < pictures.size(); ++p)
        files += (p ? ";" : "") + std::to_string(t + p * 10000000ull) + "=" +
                 testsupport::WriteFileText(dir.file(std::to_string(p) + ".bin"),
                                            std::string(pictures[p].begin(), pictures[p].end()));
    std::vector<std::string> lay, images;
    for (size_t k = 0; k < cases.size(); ++k) {
        Area& area = add(static_cast<uint8_t>(k + 1), pathtest::Guid(0x100u + static_cast<uint32_t>(k)));
        lay.push_back(area.CheckerArg() + "|" + std::to_string(cases[k].entrySize) +
                      "|" + cases[k].damage + "|" + files);
        images.push_back(area.CheckerArg());
    }
    PictureProgram(
        "rng = random.Random(7)\n"
        "for a in args:\n"
        "    img, cap, size, damage_, files = a.split('|')\n"
        "    cap, size = int(cap), int(size)\n"
        "    kind, *at = damage_.split(':')\n"
        "    with SparseImage(img, cap, create=True) as im:\n"
        "        if kind == 'garbage':\n"
        "            im.write(0, rng.randbytes(3 * PICTURE_BLOCK_SIZE))\n"
        "        if kind in ('blank', 'garbage'):\n"
        "            continue\n"
        "        pics = [dict(filetime=int(t), data=open(n, 'rb').read())\n"
        "                for t, n in (f.split('=') for f in files.split(';'))]\n"
        "        build_picture_file(im, 0, cap, pics, size)\n"
        "        if kind == 'zero':\n"
        "            im.write(int(at[0]), bytes(int(at[1])))\n"
        "        elif kind == 'random':\n"
        "            im.write(int(at[0]), rng.randbytes(int(at[1])))\n"
        "        elif kind == 'flip':\n"
        "            b = im.read(int(at[0]), 1)[0] ^ (1 << int(at[1]))\n"
        "            im.write(int(at[0]), bytes([b]))\n"
        "        elif kind == 'set':\n"
        "            im.write(int(at[0]), bytes([int(at[1])]))\n"
        "        elif kind == 'other':\n"
        "            im.write(0, PICTURE_FILE_HEAD.pack(new_head(int(at[0]), size)))\n"
        "    if kind == 'tool':\n"
        "        damage(img, 0, cap, at[0])\n",
        lay);

    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const Area& area = areas[k];
        SCOPED_TRACE(c.name);
        const uint64_t damaged = area.Fingerprint();
        journal.Take();

        // Read-only: the pictures are listed and read whole, nothing is
        // written; an area that would be formatted is refused.
        storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", true));
        {
            CPictureStoreManager manager(&hub);
            EXPECT_EQ(manager.AddPicturePath(&area.group, &area.path), c.kept);
            EXPECT_EQ(found(manager), c.kept ? 3u : 0u);
            if (c.kept)
                for (size_t p = 0; p < pictures.size(); ++p) {
                    Bytes data;
                    const uint64_t time = t + p * 10000000ull;
                    EXPECT_EQ(manager.GetPicture(&kChannel, &time, &data), static_cast<int>(pictures[p].size()));
                    EXPECT_TRUE(data == pictures[p]) << p;
                }
        }
        EXPECT_EQ(area.Fingerprint(), damaged);
        EXPECT_EQ(journal.Count("OnPictureState"), 0u);

        // A recording host, handed one picture.
        storeconfig::Reset();
        {
            blockio::OutputCapture output(dir.file("out" + std::to_string(k) + ".log"));
            CPictureStoreManager manager(&hub);
            ASSERT_TRUE(manager.AddPicturePath(&area.group, &area.path));
            EXPECT_EQ(lines(output.Text(), "the picture file head is damaged"), c.kept ? 1u : 0u);
            EXPECT_EQ(found(manager), c.kept ? 3u : 0u);
            ASSERT_TRUE(manager.Start());
            EXPECT_TRUE(input(manager, t + 99, Noise(10, 9), area.group));
            manager.Stop();
        }
        if (c.kept) {
            EXPECT_EQ(area.Fingerprint(), damaged) << "kept as it was";
            EXPECT_EQ(journal.Take(), std::vector<std::string>{"OnPictureState " + GuidText(area.group) + " 1"});
        } else {
            EXPECT_NE(area.Fingerprint(), damaged) << "laid out anew";
            EXPECT_EQ(journal.Count("OnPictureState"), 0u);
        }
    }
    // The independent checker: the entry size it read the pictures with
    // (None: the head) and the pictures it found whole.
    const std::vector<std::string> after = testsupport::Lines(PictureProgram(
        "for a in args:\n"
        "    img, cap = a.split('|')\n"
        "    r = check_picture_file(img, 0, int(cap))\n"
        "    print(r['layout_from_capacity'], sum(p['whole'] for p in r.get('pictures', [])))\n",
        images));
    ASSERT_EQ(after.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(after[k], cases[k].kept ? std::to_string(cases[k].entrySize) + " 3" : "None 1") << cases[k].name;
}

// Damage to picture index entries, over a file of 40 pictures (three of
// two blocks), with the head damaged (the file is kept and read through
// the layout the capacity gives) and with it sound: an entry the damage
// hit is skipped, every other picture is listed and read whole, whatever
// stands before it. An entry or an owner entry given another picture's
// id or time costs at most the pictures it names, and no read hands out
// another picture's bytes. A read-only store writes nothing; a recording host
// keeps a damaged-head file as it is, and stores into a sound-head file
// without losing a listed picture (the blocks of a skipped one stay
// taken). The independent checker lists the same pictures.
class PictureIndexDamageTest : public PictureStoreManagerTest {
protected:
    struct Damage {
        const char* name;
        int entrySize;
        bool headDamaged;
        // "zero" or "random": `length` such bytes from byte `at` of the
        // index; "repeat": entry `at` written again as entry `length`
        // behind the others, and counted (an index that shrank leaves
        // older entries behind it); "owner": the owner entry of data block
        // `at` given the id of picture `length`; "time", "id": entry `at`
        // given the time, the id of entry `length`.
        
        const char* kind;
        uint32_t at, length;
    };
    static constexpr size_t kCount = 40;
    const uint64_t t = FileTime(T0);

    void SetUp() override {
        PictureStoreManagerTest::SetUp();
        for (size_t p = 0; p < kCount; ++p) {
            const size_t length = p % 19 == 0 ? kRoom + 7 + p : 100 + 13 * p;
            pictures.push_back(Noise(length, static_cast<uint32_t>(p + 1)));
        }
    }
    uint64_t timeOf(size_t p) const { return t + p * 10000000ull; }
    // One area per damage, holding the pictures with the damage done; the
    // times of the pictures whose entries it left whole, per area.
    std::vector<std::vector<uint64_t>> lay(const std::vector<Damage>& damages) {
        std::string files;
        for (size_t p = 0; p < kCount; ++p)
            files += (p ? ";" : "") + std::to_string(timeOf(p)) + "=" +
                     testsupport::WriteFileText(dir.file(std::to_string(p) + ".bin"),
                                                std::string(pictures[p].begin(), pictures[p].end()));
        std::vector<std::string> args;
        std::vector<std::vector<uint64_t>> whole(damages.size());
        for (size_t k = 0; k < damages.size(); ++k) {
            const Damage& d = damages[k];
            const uint8_t n = static_cast<uint8_t>(areas.size() + 1);
            Area& area = add(n, pathtest::Guid(0x200u + n));
            args.push_back(area.CheckerArg() + "|" + std::to_string(d.entrySize) +
                           "|" + (d.headDamaged ? "1" : "0") + "|" + d.kind + "|" + std::to_string(d.at) + "|" +
                           std::to_string(d.length) + "|" + files);
            for (size_t p = 0; p < kCount; ++p)
                if (!lost(d, p)) whole[k].push_back(timeOf(p));
        }
        PictureProgram(
            "rng = random.Random(11)\n"
            "for a in args:\n"
            "    img, cap, size, head, kind, at, length, files = a.split('|')\n"
            "    cap, size, at, length = int(cap), int(size), int(at), int(length)\n"
            "    with SparseImage(img, cap, create=True) as im:\n"
            "        pics = [dict(filetime=int(t), data=open(n, 'rb').read())\n"
            "                for t, n in (f.split('=') for f in files.split(';'))]\n"
            "        build_picture_file(im, 0, cap, pics, size)\n"
            "        index = expected_layout(cap, size)['index_first_block'] * PICTURE_BLOCK_SIZE\n"
            "        owner = expected_layout(cap, size)['owner_first_block'] * PICTURE_BLOCK_SIZE\n"
            "        if kind == 'owner':\n"
            "            im.write(owner + at * 16, im.read(index + length * size, 16))\n"
            "        elif kind == 'time':\n"
            "            im.write(index + (at + 1) * size - 8, im.read(index + (length + 1) * size - 8, 8))\n"
            "        elif kind == 'id':\n"
            "            im.write(index + at * size, im.read(index + length * size, 16))\n"
            "        elif kind == 'repeat':\n"
            "            im.write(index + length * size, im.read(index + at * size, size))\n"
            "            h = PICTURE_FILE_HEAD.unpack(im.read(0, 48))\n"
            "            h['number'] = length + 1\n"
            "            im.write(0, PICTURE_FILE_HEAD.pack(h))\n"
            "        else:\n"
            "            im.write(index + at, bytes(length) if kind == 'zero' else rng.randbytes(length))\n"
            "        if head == '1':\n"
            "            im.write(0, bytes(48))\n",
            args);
        return whole;
    }
    uint32_t blocksOf(size_t p) const { return CeilDiv(static_cast<uint32_t>(pictures[p].size()), kRoom); }
    // Whether the damage costs picture `p`: an entry it touched; of an owner
    // entry given another id, the picture that owned the block, which can
    // no longer be read whole (the one given the block still is: the
    // block's tail names its real owner); an entry given another's time
    // (not the picture of that time); both pictures of one id.
    bool lost(const Damage& d, size_t p) const {
        const std::string kind = d.kind;
        if (kind == "repeat") return false;
        if (kind == "time") return p == d.at;
        if (kind == "id") return p == d.at || p == d.length;
        if (kind == "owner") {
            uint32_t first = 0;
            for (size_t q = 0; q < p; ++q) first += blocksOf(q);
            return d.at >= first && d.at < first + blocksOf(p);
        }
        return p * d.entrySize < d.at + d.length && d.at < (p + 1) * d.entrySize;
    }
    static std::vector<uint64_t> listed(CPictureStoreManager& m) {
        std::list<PictureLogEntry> list;
        m.QueryInfo(0, 0xFFFFFFFFu, &list);
        std::vector<uint64_t> times;
        for (const PictureLogEntry& e : list) times.push_back(e.ullTime);
        return times;
    }
    // The times of those pictures that do not read back as stored (`extra`
    // is the picture of time `extraTime`).
    std::vector<uint64_t> misread(CPictureStoreManager& m, const std::vector<uint64_t>& times,
                                  uint64_t extraTime = 0, const Bytes& extra = {}) const {
        std::vector<uint64_t> wrong;
        for (uint64_t time : times) {
            const Bytes& want = time == extraTime ? extra : pictures[(time - t) / 10000000ull];
            Bytes data;
            if (m.GetPicture(&kChannel, &time, &data) != static_cast<int>(want.size()) || data != want)
                wrong.push_back(time);
        }
        return wrong;
    }
    // What a read-only store lists of the area, with the pictures that do
    // not read back whole; the area is left as it was.
    void expectReadOnly(const Area& area, const std::vector<uint64_t>& want, uint64_t extraTime = 0,
                        const Bytes& extra = {}) {
        const uint64_t before = area.Fingerprint();
        storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", true));
        {
            CPictureStoreManager manager(&hub);
            ASSERT_TRUE(manager.AddPicturePath(&area.group, &area.path));
            EXPECT_EQ(listed(manager), want);
            EXPECT_EQ(misread(manager, want, extraTime, extra), std::vector<uint64_t>{});
        }
        storeconfig::Reset();
        EXPECT_EQ(area.Fingerprint(), before) << "read-only";
    }

    std::vector<Bytes> pictures;
};

TEST_F(PictureIndexDamageTest, ADamagedIndexEntryCostsOnlyItsOwnPicture) {
    // Every damage reaches into the id of each entry it touches, so no
    // entry it touched can still name its own blocks, or zeroes its block
    // count while its id still owns blocks.
    const std::vector<Damage> cases = {
        {"entry 0 zeroed", 28, true, "zero", 0, 28},
        {"entry 0 zeroed, sound head", 28, false, "zero", 0, 28},
        {"four zero bytes in an id", 44, true, "zero", 3 * 44 + 4, 4},
        {"four zero bytes in an id, sound head", 44, false, "zero", 3 * 44 + 4, 4},
        {"a middle entry garbage", 44, true, "random", 20 * 44, 44},
        {"a middle entry garbage, sound head", 44, false, "random", 20 * 44, 44},
        {"a zero run over entries 5 to 9", 28, true, "zero", 5 * 28 + 2, 4 * 28 + 8},
        {"a zero run over entries 5 to 9, sound head", 28, false, "zero", 5 * 28 + 2, 4 * 28 + 8},
        {"the first index sector garbage", 44, true, "random", 0, 512},
        {"the first index sector garbage, sound head", 44, false, "random", 0, 512},
        {"the second index sector garbage", 28, true, "random", 512, 512},
        {"the second index sector garbage, sound head", 28, false, "random", 512, 512},
        {"an entry repeated behind the others", 44, true, "repeat", 7, 45},
        {"an entry repeated behind the others, sound head", 44, false, "repeat", 7, 45},
        // Block 24 is picture 22's; picture 38 owns blocks 40 and 41.
        {"an owner entry naming another picture", 28, true, "owner", 24, 38},
        {"an owner entry naming another picture, sound head", 28, false, "owner", 24, 38},
        {"an entry carrying another picture's time", 44, true, "time", 10, 30},
        {"an entry carrying another picture's time, sound head", 44, false, "time", 10, 30},
        {"an entry carrying another picture's id", 28, true, "id", 5, 25},
        {"an entry carrying another picture's id, sound head", 28, false, "id", 5, 25},
        // Picture 19 owns two blocks; its entry's block count lies at byte
        // 32 of a 44-byte entry, at byte 16 of a 28-byte one.
        {"an entry's block count zeroed", 44, true, "zero", 19 * 44 + 32, 2},
        {"an entry's block count zeroed, sound head", 28, false, "zero", 19 * 28 + 16, 2},
    };
    std::vector<std::vector<uint64_t>> expected = lay(cases);
    std::vector<size_t> hiddenBlocks(cases.size(), 0);
    for (size_t k = 0; k < cases.size(); ++k)
        for (size_t p = 0; p < kCount; ++p)
            if (!std::binary_search(expected[k].begin(), expected[k].end(), timeOf(p)))
                // The hit owner entry gives its block to a listed picture.
                hiddenBlocks[k] += blocksOf(p) - (std::string(cases[k].kind) == "owner" ? 1 : 0);

    const uint64_t newTime = t + 99;
    const Bytes newPicture = Noise(kRoom + 3, 99);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Damage& c = cases[k];
        const Area& area = areas[k];
        SCOPED_TRACE(c.name);
        const uint64_t damaged = area.Fingerprint();
        expectReadOnly(area, expected[k]);

        // A recording host, handed one picture.
        {
            CPictureStoreManager manager(&hub);
            ASSERT_TRUE(manager.AddPicturePath(&area.group, &area.path));
            EXPECT_EQ(listed(manager), expected[k]);
            ASSERT_TRUE(manager.Start());
            EXPECT_TRUE(input(manager, newTime, newPicture, area.group));
            manager.Stop();
        }
        if (c.headDamaged) {
            EXPECT_EQ(area.Fingerprint(), damaged) << "kept as it was";
        } else {
            expected[k].insert(std::upper_bound(expected[k].begin(), expected[k].end(), newTime), newTime);
        }
        expectReadOnly(area, expected[k], newTime, newPicture);
        journal.Take();
    }
    // The independent checker after the recording host: the whole pictures
    // it lists, how many it lists, and the blocks no listed picture owns.
    std::vector<std::string> images;
    for (const Area& area : areas) images.push_back(area.CheckerArg());
    const std::vector<Checked> checked = CheckAreas(images);
    ASSERT_EQ(checked.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        ExpectListsWhole(checked[k], expected[k]);
        EXPECT_EQ(checked[k].orphans, hiddenBlocks[k]);
    }
}

// A recording host that takes a sound-head file with damaged entries
// writes its index without them before the head's smaller count: cut at
// the index or at the head (a sector that cannot be written), the card
// still lists every picture it listed, each whole, and takes no new one.
TEST_F(PictureIndexDamageTest, ACutRewriteOfADamagedIndexLosesNoPicture) {
    const std::vector<Damage> damages = {
        {"entry 0 zeroed", 28, false, "zero", 0, 28},
        {"the second index sector garbage", 28, false, "random", 512, 512},
        {"an entry's block count zeroed", 28, false, "zero", 19 * 28 + 16, 2},
    };
    struct Cut {
        const char* name;
        uint64_t offset;
    };
    const std::vector<Cut> cuts = {{"the index", 2 * PICTURE_BLOCK_SIZE}, {"the head", 0}};
    std::vector<Damage> all;
    for (size_t c = 0; c < cuts.size(); ++c) all.insert(all.end(), damages.begin(), damages.end());
    const std::vector<std::vector<uint64_t>> expected = lay(all);
    for (size_t k = 0; k < all.size(); ++k) {
        const Area& area = areas[k];
        const Cut& cut = cuts[k / damages.size()];
        SCOPED_TRACE(std::string(all[k].name) + ", cut at " + cut.name);
        ASSERT_EQ(ReadHead(area).byIndexFirstBlock, 2u);
        platform::testhooks::InjectWriteFaultAt(cut.offset, ERROR_CRC, area.image);
        {
            CPictureStoreManager manager(&hub);
            ASSERT_TRUE(manager.AddPicturePath(&area.group, &area.path));
            ASSERT_TRUE(manager.Start());
            EXPECT_TRUE(input(manager, t + 99, Noise(10, 99), area.group));
            manager.Stop();
        }
        platform::testhooks::ClearFileFaults();
        expectReadOnly(area, expected[k]);
        journal.Take();
    }
}

// A sector of the picture file that refuses every read while the card
// answers every other read and write (a worn sector), in the head, the
// owner table or the index of a file of 40 pictures, met by the openings
// of a host that only reads and of a recording host; alone, and with the
// card out (reads and opens refused too) from the first read of that
// sector to the opening's third try. Right after a refused read another
// place of the card is read: refused too, the card is out, and the opening
// waits and reads the area again whole; taken twice in a row, the sector
// refuses reads of its own and costs at once only what it holds: the file
// is kept as a damaged head keeps it (its pictures listed and read, nothing
// written, no new picture, the recording host told that the group's
// pictures have nowhere to go), told once in the log. Both openings list
// the same pictures, each reads back as stored, and the independent
// checker, reading the image with what the worn sector holds (the head,
// owner entries, index entries touching it) taken as unknown, lists the
// same. An index sector that wears only once the area was added keeps the
// file from the next read of its tables on, the same way. Tries are
// counted by the opens of the area.
TEST_F(PictureIndexDamageTest, AWornSectorCostsTheOpeningOnlyWhatItHoldsAndADropOutOnlyAWait) {
    constexpr uint64_t B = PICTURE_BLOCK_SIZE;
    struct Row {
        const char* name;
        uint64_t worn;   // the sector that refuses reads
        DWORD dropOut;   // the card out from that sector's first read (0: not)
        bool afterOpening = false;  // worn only once the area was added
    };
    const Row rows[] = {
        {"the head's sector", 0, 0},
        {"the head's sector, after a drop-out, the medium gone", 0, ERROR_NOT_READY},
        {"an owner-table sector", B + 512, 0},
        {"an owner-table sector, after a drop-out, EIO", B + 512, ERROR_IO_DEVICE},
        {"an index sector", 2 * B + 512, 0},
        {"an index sector, after a drop-out, EIO", 2 * B + 512, ERROR_IO_DEVICE},
        {"an index sector worn after the opening", 2 * B + 512, 0, true},
    };
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    lay(std::vector<Damage>(kRows, Damage{"none", 28, false, "zero", 0, 0}));
    std::vector<std::string> args;
    for (size_t k = 0; k < kRows; ++k)
        args.push_back(areas[k].CheckerArg() + "|" + std::to_string(rows[k].worn) + "|" +
                       dir.file("unknown" + std::to_string(k) + ".img"));
    const std::vector<std::string> oracle = testsupport::Lines(PictureProgram(
        "import shutil\n"
        "bs = PICTURE_BLOCK_SIZE\n"
        "for a in args:\n"
        "    img, cap, worn, copy = a.split('|')\n"
        "    cap, worn = int(cap), int(worn)\n"
        "    shutil.copyfile(img, copy)\n"
        "    def hit(at, n):\n"
        "        return at < worn + 512 and worn < at + n\n"
        "    with SparseImage(copy) as im:\n"
        "        h = PICTURE_FILE_HEAD.unpack(im.read(0, 48))\n"
        "        for n in range(h['data_blocks']):\n"
        "            at = h['owner_first_block'] * bs + 16 * n\n"
        "            if hit(at, 16):\n"
        "                im.write(at, b'\\xff' * 16)\n"
        "        size = h['index_entry_size']\n"
        "        for i in range(h['number']):\n"
        "            at = h['index_first_block'] * bs + i * size\n"
        "            if hit(at, size):\n"
        "                im.write(at, bytes(size))\n"
        "        if hit(0, 48):\n"
        "            im.write(0, bytes(48))\n"
        "    r = check_picture_file(copy, 0, cap)\n"
        "    print(','.join(str(p['filetime']) for p in r.get('pictures', []) if p['whole']) or '-')\n",
        args));
    ASSERT_EQ(oracle.size(), kRows);

    const uint64_t newTime = t + 99;
    for (size_t k = 0; k < kRows; ++k) {
        const Row& row = rows[k];
        const Area& area = areas[k];
        SCOPED_TRACE(row.name);
        std::vector<uint64_t> want;
        std::istringstream whole(oracle[k] == "-" ? "" : oracle[k]);
        for (std::string time; std::getline(whole, time, ',');) want.push_back(std::stoull(time));
        ASSERT_FALSE(want.empty());
        if (row.worn != 0) {
            ASSERT_LT(want.size(), kCount) << "the sector holds pictures' entries";
        }
        const uint64_t before = area.Fingerprint();
        for (const bool readOnly : {true, false}) {
            if (!row.afterOpening) platform::testhooks::InjectReadFaultAt(row.worn, ERROR_IO_DEVICE, area.image);
            SCOPED_TRACE(readOnly ? "read-only" : "recording host");
            if (readOnly) storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", true));
            // The opening's tries (the opens of the area while it is
            // added); the drop-out ends as the third one opens.
            std::atomic<uint32_t> opens{0};
            std::atomic<bool> adding{true}, began{false};
            const std::string image = area.image;
            const uint64_t worn = row.worn;
            const DWORD dropOut = row.dropOut;
            platform::testhooks::SetFileWatch([&, image, worn, dropOut](platform::testhooks::FileOp op,
                                                                       const std::string& path, uint64_t offset,
                                                                       uint64_t size) {
                using platform::testhooks::FileOp;
                if (!adding || path.find(image) == std::string::npos) return;
                if (op == FileOp::Open && ++opens == 3 && began) platform::testhooks::EndDropOut();
                if (op == FileOp::Read && dropOut != 0 && !began && offset <= worn && worn < offset + size) {
                    began = true;
                    platform::testhooks::BeginDropOut(dropOut, image, true);
                }
            });
            blockio::OutputCapture output(dir.file("worn" + std::to_string(k) + (readOnly ? "r" : "w") + ".log"));
            {
                CPictureStoreManager manager(&hub);
                EXPECT_TRUE(manager.AddPicturePath(&area.group, &area.path));
                adding = false;
                if (row.afterOpening) platform::testhooks::InjectReadFaultAt(row.worn, ERROR_IO_DEVICE, area.image);
                EXPECT_EQ(opens.load(), row.dropOut ? 3u : 1u) << "tries";
                EXPECT_EQ(began.load(), row.dropOut != 0);
                EXPECT_EQ(listed(manager), want);
                EXPECT_EQ(misread(manager, want), std::vector<uint64_t>{});
                if (!readOnly) {
                    ASSERT_TRUE(manager.Start());
                    EXPECT_TRUE(input(manager, newTime, Noise(kRoom + 3, 99), area.group));
                    manager.Stop();
                }
            }
            platform::testhooks::SetFileWatch(nullptr);
            storeconfig::Reset();
            EXPECT_EQ(lines(output.Text(), "refuse reads of their own"), 1u) << "told once";
            EXPECT_EQ(area.Fingerprint(), before) << "nothing written, no new picture";
            EXPECT_EQ(journal.Take(), readOnly ? std::vector<std::string>{}
                                               : std::vector<std::string>{"OnPictureState " +
                                                                          GuidText(area.group) + " 1"});
            platform::testhooks::ClearFileFaults();
        }
    }
}

TEST_F(PictureStoreManagerTest, UnderReadOnlyPicturesAreRefusedAndTheCardStaysAsItWas) {
    Area& area = add(1);
    const uint64_t t = FileTime(T0);
    Build(area, {{t, Noise(5, 1)}}, dir);
    Area& blank = add(2);
    const uint64_t before = area.Fingerprint(), blankBefore = blank.Fingerprint();
    storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", true));
    blockio::OutputCapture output(dir.file("out.log"));
    {
        CPictureStoreManager manager(&hub);
        ASSERT_TRUE(manager.AddPicturePath(&kGroup, &area.path));
        EXPECT_FALSE(manager.AddPicturePath(&kGroup, &blank.path));
        ASSERT_TRUE(manager.Start());
        EXPECT_FALSE(input(manager, t + 1, Noise(5, 2)));
        EXPECT_EQ(lines(output.Text(), "Picture input refused"), 1u);
        EXPECT_FALSE(manager.DeletePicture(0, &t));
        EXPECT_EQ(found(manager), 1u);
        EXPECT_TRUE(manager.FlushPictureFiles());
        manager.Stop();
    }
    EXPECT_EQ(area.Fingerprint(), before);
    EXPECT_EQ(blank.Fingerprint(), blankBefore);
}

}  // namespace
