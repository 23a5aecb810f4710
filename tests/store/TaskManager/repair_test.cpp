// Repair of record files left open by their writer: files cut off by
// dropping a writer without closing it, and files laid out block by block
// to reach the repair's corners. The card-image checker and the readers
// look at the result.
#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVReadKeyFrame.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/PathManager/PlaybackList.h"
#include "store/TaskManager/AVRecordFile.h"
#include "store/TaskManager/AVRepairTask.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using blockio::Frame;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kRoom = kBlock - 36;
constexpr uint32_t T0 = 1709287200;
const GUID kX = {0x0000000Au, 0xAAAA, 0x4AAA, {0x8A, 1, 1, 1, 1, 1, 1, 1}};
const GUID kY = {0x0000000Bu, 0xBBBB, 0x4BBB, {0x8B, 2, 2, 2, 2, 2, 2, 2}};
const GUID kOtherUse = {0xD1D1D1D1u, 1, 1, {1, 1, 1, 1}};

Frame frameOf(const GUID& channel, uint32_t second, bool key, uint32_t payload, uint8_t kind = 0) {
    return blockio::MakeFrame(channel, blockio::FileTimeOf(T0 + second), key, payload, 0, kind,
                              static_cast<uint8_t>(second * 3 + 1));
}

std::vector<uint8_t> join(const std::vector<Frame>& frames) {
    std::vector<uint8_t> bytes;
    for (const Frame& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    return bytes;
}

// A record file laid out block by block: a head in status 1 and data blocks
// with whatever data and tails a test wants.
class RawFile {
public:
    RawFile(const GUID& path, uint32_t index) {
        EXPECT_TRUE(m_file.Open(&path, index, AVP_MODE_READ_WRITE));
        InitBlockFileHead(&m_head);
        BlockFileLayout layout{};
        EXPECT_TRUE(LayoutBlockFile(&m_head, m_file.GetFileLen(), kBlock, 16 << 10, 1, &layout));
        m_dataBlocks = layout.dwDataBlocks;
        m_head.FileGUID = {0xF11EF11Eu, 2, 3, {4, 5, 6, 7}};
        // What the last flush left: nothing counted yet.
        EXPECT_TRUE(m_file.WriteFileHead(m_head));
    }
    const BlockFileHead& head() const { return m_head; }
    uint32_t dataBlocks() const { return m_dataBlocks; }
    // Data block n owned by `channel` holding `data`.
    void block(uint32_t n, const GUID& channel, const std::vector<uint8_t>& data, const GUID* fileGuid = nullptr) {
        ASSERT_LE(data.size(), kRoom);
        CReadBlock block(kBlock);
        std::memcpy(block.GetBuffer(), data.data(), data.size());
        AVBlockTail* tail = block.GetTail();
        tail->ChannelGUID = channel;
        tail->dwDataLen = static_cast<uint32_t>(data.size());
        tail->FileGUID = fileGuid ? *fileGuid : m_head.FileGUID;
        ASSERT_TRUE(m_file.WriteDataBlock(m_head, block, n));
    }
    // The head as its writer's last flush left it: `blocks` data blocks
    // counted, with their seconds.
    void flushed(uint16_t blocks, uint32_t start, uint32_t end) {
        m_head.wDataBlocksUsed = blocks;
        m_head.dwStartTime = start;
        m_head.dwEndTime = end;
        ASSERT_TRUE(m_file.WriteFileHead(m_head));
    }
    // The bytes of a channel's frames cut into full blocks from block `n`
    // on (every `step`-th block); returns the next block number.
    uint32_t blocks(uint32_t n, const GUID& channel, const std::vector<uint8_t>& bytes, uint32_t step = 1) {
        for (size_t at = 0; at < bytes.size(); at += kRoom, n += step)
            block(n, channel,
                  std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min<size_t>(at + kRoom, bytes.size())));
        return n;
    }

private:
    CAVReadWrite m_file;
    BlockFileHead m_head{};
    uint32_t m_dataBlocks = 0;
};

class RepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        blockio::Configure(4);
        region = blockio::BuildRegion(dir.file("rec.img"), 4);
        ASSERT_TRUE(region.Register());
    }
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        blockio::SetReadOnly(false);
        region.Unregister();
    }

    // Writes the frames through the writer, flushing after `flushAfter`
    // blocks, and drops the writer without closing the file.
    void cutOff(uint32_t index, const std::vector<Frame>& frames, uint32_t flushAfter) {
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, index, 1));
        blockio::WriteTask task(&writer, kBlock);
        for (const Frame& f : frames) {
            ASSERT_TRUE(task.Append(f));
            if (task.Written() == flushAfter) {
                EXPECT_TRUE(writer.Flush());
                flushAfter = 0;
            }
        }
        ASSERT_TRUE(task.Finish());
    }
    // `kept`: each channel's seconds that hold a frame the repair keeps.
    // `after`: the closed file the table lists last (RepairFile).
    bool repair(uint32_t index, std::map<GUID, uint32_t, GUIDLess>* latest = nullptr, RECFileInfo* info = nullptr,
                bool* readError = nullptr, std::map<GUID, std::vector<uint32_t>, GUIDLess>* kept = nullptr,
                const RECFileInfo* after = nullptr) {
        CAVRepairTask task;
        if (!task.Open(&region.path, index)) return false;
        std::map<GUID, uint32_t, GUIDLess> times;
        const bool repaired = task.RepairFile(&times, after);
        if (latest) *latest = times;
        if (kept)
            for (const auto& channel : times) (*kept)[channel.first] = task.GetKeptSeconds(channel.first);
        if (info) task.GetFileInfo(info);
        if (readError) *readError = task.StoppedAtReadError();
        task.Close();
        return repaired;
    }
    std::vector<Frame> readAll(uint32_t index, const GUID& channel) {
        CAVReadAllFrame reader(&channel);
        if (!reader.Open(&region.path, index) || !reader.Locate(0, 0xFFFFFFFFu)) return {};
        return blockio::ReadFrames(reader, channel, false);
    }
    std::string check(const std::string& get) { return blockio::Trim(region.Check("--get " + get)); }
    // The seconds the frames lie in, each once, ascending.
    static std::vector<uint32_t> secondsOf(const std::vector<Frame>& frames) {
        std::set<uint32_t> seconds;
        for (const Frame& f : frames) seconds.insert(FrameSeconds(blockio::HeadOf(f).ullFrameTime));
        return std::vector<uint32_t>(seconds.begin(), seconds.end());
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    blockio::Region region;
};

// Frames of X and Y, one per second, some of them several blocks long.
std::vector<Frame> twoChannels(uint32_t seconds, std::vector<Frame>* x, std::vector<Frame>* y) {
    std::vector<Frame> all;
    for (uint32_t s = 0; s < seconds; ++s) {
        all.push_back(frameOf(kX, s, s % 5 == 0, 700 + (s * 977) % 6000));
        all.push_back(frameOf(kY, s, s % 7 == 0, 300 + (s * 211) % 900));
        x->push_back(all[all.size() - 2]);
        y->push_back(all.back());
    }
    return all;
}

// Rows: the file as its last flush left it, and the same with its head's
// key-frame count damaged past the key-frame index (the walk rebuilds the
// index and the count, so the count costs nothing).
TEST_F(RepairTest, CutOffFileIsClosedWithEachChannelsLastFrameRemoved) {
    for (const uint32_t index : {0u, 1u}) {
        const bool damaged = index == 1;
        SCOPED_TRACE(damaged ? "key-frame count all ones" : "as the last flush left it");
        const std::string file = "block_files." + std::to_string(index) + ".";
        std::vector<Frame> x, y;
        const std::vector<Frame> all = twoChannels(40, &x, &y);
        cutOff(index, all, 5);
        EXPECT_EQ(check(file + "head.status"), "1");
        EXPECT_EQ(check(file + "head.data_blocks_used"), "5");
        if (damaged) {
            CAVReadWrite access;
            BlockFileHead head{};
            ASSERT_TRUE(access.Open(&region.path, index, AVP_MODE_READ_WRITE));
            ASSERT_TRUE(access.ReadFileHead(&head));
            head.dwKeyframesUsed = 0xFFFFFFFFu;
            ASSERT_TRUE(access.WriteFileHead(head));
        }

        std::map<GUID, uint32_t, GUIDLess> latest;
        RECFileInfo info{};
        std::map<GUID, std::vector<uint32_t>, GUIDLess> kept;
        ASSERT_TRUE(repair(index, &latest, &info, nullptr, &kept));
        EXPECT_EQ(info.byStatus, 2);
        EXPECT_EQ(info.wUseCount, 1);
        EXPECT_EQ(info.byBadFlag, 0);
        EXPECT_EQ(info.dwStartTime, T0);
        EXPECT_EQ(info.dwEndTime, T0 + 39);
        // The channels' times, up to which their open items are closed,
        // are their newest frames kept: each one's last second held only
        // the frame cut off.
        ASSERT_EQ(latest.size(), 2u);
        EXPECT_EQ(latest[kX], T0 + 38);
        EXPECT_EQ(latest[kY], T0 + 38);

        std::string problems;
        EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
        EXPECT_EQ(check(file + "head.status"), "2");
        EXPECT_EQ(check(file + "scan.unindexed.#"), "0");
        x.pop_back();
        y.pop_back();
        EXPECT_EQ(readAll(index, kX), x);
        EXPECT_EQ(readAll(index, kY), y);
        // The second of the last frame, cut off, holds none of the kept.
        EXPECT_EQ(kept[kX], secondsOf(x));
        EXPECT_EQ(kept[kY], secondsOf(y));
        EXPECT_EQ(check(file + "head.keyframes_used"), std::to_string((x.size() + 4) / 5 + (y.size() + 6) / 7));
        EXPECT_EQ(check(file + "channels." + blockio::GuidText(kX) + ".frames.#"), std::to_string(x.size()));
    }
}

// A channel whose only frame in the file is the one cut off takes no time
// from it (an item it began there would otherwise be closed over a second
// that plays nothing); one whose newest second held only that frame takes
// the second before.
TEST_F(RepairTest, AFrameCutOffGivesItsChannelNoTime) {
    std::vector<Frame> all;
    for (uint32_t s = 0; s < 6; ++s) all.push_back(frameOf(kX, s, s % 5 == 0, 700));
    all.push_back(frameOf(kY, 5, true, 300));
    cutOff(0, all, 0);
    std::map<GUID, uint32_t, GUIDLess> latest;
    RECFileInfo info{};
    std::map<GUID, std::vector<uint32_t>, GUIDLess> kept;
    ASSERT_TRUE(repair(0, &latest, &info, nullptr, &kept));
    EXPECT_EQ(latest.count(kY), 0u);
    EXPECT_EQ(latest[kX], T0 + 4);
    EXPECT_EQ(kept[kX], (std::vector<uint32_t>{T0, T0 + 1, T0 + 2, T0 + 3, T0 + 4}));
    all.pop_back();
    all.pop_back();
    EXPECT_EQ(readAll(0, kX), all);
    EXPECT_TRUE(readAll(0, kY).empty());
}

TEST_F(RepairTest, BlockOfAnEarlierUseEndsTheWalk) {
    std::vector<Frame> x, y;
    cutOff(0, twoChannels(30, &x, &y), 0);
    // Data block 6 carries the GUID of an earlier use of the file.
    CAVReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 0, AVP_MODE_READ_WRITE));
    BlockFileHead head{};
    ASSERT_TRUE(file.ReadFileHead(&head));
    CReadBlock block(kBlock);
    ASSERT_TRUE(file.ReadDataBlock(head, block, 6));
    block.GetTail()->FileGUID = kOtherUse;
    ASSERT_TRUE(file.WriteDataBlock(head, block, 6));
    file.Close();
    ASSERT_TRUE(repair(0));
    EXPECT_EQ(check("block_files.0.head.data_blocks_used"), "6");
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

TEST_F(RepairTest, FileWithoutAnyFrameTimeIsFreedInItsHead) {
    RawFile file(region.path, 2);
    file.block(0, kX, join({frameOf(kX, 1, true, 500)}), &kOtherUse);
    // Under the read-only setting nothing is written.
    blockio::SetReadOnly(true);
    const uint64_t before = testsupport::ImageFingerprint(region.image);
    EXPECT_FALSE(repair(2));
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
    blockio::SetReadOnly(false);
    // The head goes free, so that it agrees with the table entry the caller
    // frees after it; a head write that fails leaves it at 1.
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 1, ERROR_CRC, region.image);
    CAVRepairTask task;
    ASSERT_TRUE(task.Open(&region.path, 2));
    EXPECT_FALSE(task.RepairFile(nullptr));
    EXPECT_EQ(task.GetRefusal(), RepairRefusal::WriteError);
    task.Close();
    EXPECT_EQ(check("block_files.0.head.status"), "1");
    platform::testhooks::ClearFileFaults();
    ASSERT_TRUE(task.Open(&region.path, 2));
    EXPECT_FALSE(task.RepairFile(nullptr));
    EXPECT_EQ(task.GetRefusal(), RepairRefusal::NoContent);
    task.Close();
    EXPECT_EQ(check("block_files.0.head.status"), "0");
    EXPECT_EQ(check("block_files.0.head.use_count"), std::to_string(file.head().wUseCount));
}

TEST_F(RepairTest, ReadErrorEndsTheRepairWithoutAWrite) {
    std::vector<Frame> x, y;
    cutOff(0, twoChannels(30, &x, &y), 3);
    const uint64_t before = testsupport::ImageFingerprint(region.image);
    // Reads: disk head, file head, then data blocks 0, 1, 2 ...
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 6, ERROR_CRC, region.image);
    bool readError = false;
    EXPECT_FALSE(repair(0, nullptr, nullptr, &readError));
    EXPECT_TRUE(readError);
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
    EXPECT_EQ(check("block_files.0.head.status"), "1");
    // Once the card reads again, the file is repaired.
    readError = true;
    EXPECT_TRUE(repair(0, nullptr, nullptr, &readError));
    EXPECT_FALSE(readError);
}

TEST_F(RepairTest, ChannelStartingInsideAFrameIsFollowedFromItsFirstHead) {
    const std::vector<Frame> x = {frameOf(kX, 1, true, 300), frameOf(kX, 2, false, 400), frameOf(kX, 3, false, 200)};
    std::vector<uint8_t> bytes(250, 0x77);  // the end of a frame of the file's last use
    const std::vector<uint8_t> frames = join(x);
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    RawFile file(region.path, 1);
    file.block(0, kX, bytes);
    ASSERT_TRUE(repair(1));
    EXPECT_EQ(readAll(1, kX), std::vector<Frame>(x.begin(), x.end() - 1));
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
    // The key frame is indexed where it begins.
    EXPECT_EQ(check("block_files.0.keyframes.0.offset"), "250");
}

TEST_F(RepairTest, ResyncRestartsExactlyAtTheHeadFound) {
    // Channel X's first blocks hold no head of X; the head that ends the
    // search lies in the kept block (split over its end), or in the next
    // block when the kept block's data is short.
    const struct {
        const char* what;
        uint32_t keptLen;  // data of the block held in resync
        uint32_t lead;     // junk in the next block before any head
        uint32_t inKept;   // bytes of the first head at the kept block's end
    } cases[] = {
        {"head split over the kept block's end", kRoom, 0, 20},
        {"head whole at the kept block's end", kRoom, 0, 44},
        {"head and payload start in the kept block", kRoom, 0, 300},
        {"kept block short, head in the next block", 2000, 100, 0},
        {"kept block short, head at the next block's start", 1000, 0, 0},
    };
    uint32_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Frame> x = {frameOf(kX, 1, true, 5000), frameOf(kX, 2, false, 600), frameOf(kX, 3, false, 50),
                                      frameOf(kX, 4, false, 70)};
        const std::vector<uint8_t> frames = join(x);
        std::vector<uint8_t> kept(c.keptLen - c.inKept, 0x11), next(c.lead, 0x22);
        kept.insert(kept.end(), frames.begin(), frames.begin() + c.inKept);
        next.insert(next.end(), frames.begin() + c.inKept, frames.end());
        RawFile file(region.path, index);
        file.block(0, kX, std::vector<uint8_t>(kRoom, 0x33));  // nothing of X in it
        file.block(1, kY, join({frameOf(kY, 1, true, 100)}));
        file.block(2, kX, kept);
        file.blocks(3, kX, next);
        ASSERT_TRUE(repair(index));
        EXPECT_EQ(readAll(index, kX), std::vector<Frame>(x.begin(), x.end() - 1));
        // The key frame's entry: where its head begins, spanning its blocks.
        const uint32_t keyBlock = c.inKept ? 2 : 3;
        const uint32_t keyOffset = c.inKept ? c.keptLen - c.inKept : c.lead;
        CAVReadKeyFrame keys(&kX);
        ASSERT_TRUE(keys.Open(&region.path, index));
        ASSERT_TRUE(keys.Locate(T0, T0 + 10));
        ASSERT_FALSE(keys.GetQueue().empty());
        EXPECT_EQ(keys.GetQueue().front().wBlock, keyBlock);
        EXPECT_EQ(keys.GetQueue().front().dwOffset, keyOffset);
        EXPECT_EQ(blockio::ReadFrames(keys, kX, true), std::vector<Frame>({x[0]}));
        const std::string at = "block_files." + std::to_string(index) + ".";
        EXPECT_EQ(check(at + "head.data_blocks_used"), c.lead + frames.size() - c.inKept > kRoom ? "5" : "4");
        ++index;
    }
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

TEST_F(RepairTest, ChannelThatNeverFindsAHeadCutsNothing) {
    // Y's only block holds no frame head of Y; X's block 0 must keep all
    // its data but X's own last frame.
    const std::vector<Frame> x = {frameOf(kX, 1, true, 1000), frameOf(kX, 2, false, 900)};
    RawFile file(region.path, 0);
    file.block(0, kX, join(x));
    file.block(1, kY, std::vector<uint8_t>(500, 0x44));
    ASSERT_TRUE(repair(0));
    EXPECT_EQ(readAll(0, kX), std::vector<Frame>({x[0]}));
    EXPECT_EQ(check("block_files.0.blocks.0.data_len"), std::to_string(x[0].size()));
    EXPECT_EQ(check("block_files.0.blocks.1.data_len"), "500");
}

TEST_F(RepairTest, FrameHeadSplitOverTwoBlocksOfTheChannel) {
    // X's block 0 ends with the first 30 bytes of a head; Y's block lies
    // between X's blocks.
    const Frame a = frameOf(kX, 1, true, kRoom - 30 - 44);
    const std::vector<Frame> x = {a, frameOf(kX, 2, true, 2000), frameOf(kX, 3, false, 100)};
    const std::vector<uint8_t> bytes = join(x);
    RawFile file(region.path, 0);
    file.block(0, kX, std::vector<uint8_t>(bytes.begin(), bytes.begin() + kRoom));
    file.block(1, kY, join({frameOf(kY, 1, true, 100), frameOf(kY, 2, false, 100)}));
    file.block(2, kX, std::vector<uint8_t>(bytes.begin() + kRoom, bytes.end()));
    ASSERT_TRUE(repair(0));
    EXPECT_EQ(readAll(0, kX), std::vector<Frame>({x[0], x[1]}));
    // Entries in the order the frames end: X's first, Y's, X's split one.
    EXPECT_EQ(check("block_files.0.keyframes.#"), "3");
    EXPECT_EQ(check("block_files.0.keyframes.2.span"), "2");
    EXPECT_EQ(check("block_files.0.keyframes.2.offset"), std::to_string(kRoom - 30));
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

TEST_F(RepairTest, FramesOfKindSixStayOutOfTimesAndKeyFrames) {
    const std::vector<Frame> x = {frameOf(kX, 5, true, 100), frameOf(kX, 1, true, 100, 6), frameOf(kX, 9, true, 100, 6),
                                  frameOf(kX, 6, false, 100), frameOf(kX, 7, false, 100)};
    RawFile file(region.path, 0);
    file.block(0, kX, join(x));
    std::map<GUID, uint32_t, GUIDLess> latest;
    RECFileInfo info{};
    ASSERT_TRUE(repair(0, &latest, &info));
    EXPECT_EQ(info.dwStartTime, T0 + 5);
    EXPECT_EQ(info.dwEndTime, T0 + 7);
    // The frame of second 7, the last, is cut off.
    EXPECT_EQ(latest[kX], T0 + 6);
    EXPECT_EQ(check("block_files.0.keyframes.#"), "1");
}

TEST_F(RepairTest, KeyFrameIndexCannotOverflow) {
    // More key frames than the index has room for (8192 with 4 KiB blocks):
    // 92 bare key frames per block, 100 blocks.
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 92; ++i) {
        const Frame f = frameOf(kX, 1, true, 0);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    RawFile file(region.path, 0);
    for (uint32_t n = 0; n < 100; ++n) file.block(n, kX, bytes);
    ASSERT_TRUE(repair(0));
    EXPECT_EQ(check("block_files.0.head.keyframes_used"), "8192");
    EXPECT_EQ(check("block_files.0.head.data_blocks_used"), "100");
}

TEST_F(RepairTest, PayloadLengthFromTheCardCannotWrap) {
    Frame huge = frameOf(kX, 2, false, 100);
    FrameHead head = blockio::HeadOf(huge);
    head.dwPayloadLen = 0xFFFFFFFFu;
    std::memcpy(huge.data(), &head, sizeof head);
    RawFile file(region.path, 0);
    file.block(0, kX, join({frameOf(kX, 1, true, 200), huge}));
    file.block(1, kX, std::vector<uint8_t>(kRoom, 0x55));
    file.block(2, kX, join({frameOf(kX, 3, true, 200)}));
    RECFileInfo info{};
    ASSERT_TRUE(repair(0, nullptr, &info));
    // The long frame runs through the rest of the file; it is the last
    // frame and is cut.
    EXPECT_EQ(info.dwEndTime, T0 + 1);
    EXPECT_EQ(check("block_files.0.head.data_blocks_used"), "3");
    EXPECT_EQ(check("block_files.0.blocks.0.data_len"), std::to_string(44 + 200));
}

TEST_F(RepairTest, BrokenFrameChainEndsTheWalkThere) {
    std::vector<uint8_t> bytes = join({frameOf(kX, 1, true, 100), frameOf(kX, 2, false, 100)});
    bytes[144] = 'X';  // the second head loses its magic
    RawFile file(region.path, 0);
    file.block(0, kY, join({frameOf(kY, 1, true, 100), frameOf(kY, 2, false, 100)}));
    file.block(1, kX, bytes);
    file.block(2, kY, join({frameOf(kY, 3, false, 100)}));
    ASSERT_TRUE(repair(0));
    EXPECT_EQ(check("block_files.0.head.data_blocks_used"), "1");
}

TEST_F(RepairTest, ReadOnlyRepairsInMemoryAndReadersUseIt) {
    std::vector<Frame> x, y;
    cutOff(0, twoChannels(40, &x, &y), 4);
    cutOff(1, twoChannels(40, &x, &y), 4);
    ASSERT_TRUE(repair(1));  // the written repair, for comparison
    const uint64_t before = testsupport::ImageFingerprint(region.image);

    blockio::SetReadOnly(true);
    RECFileInfo info{};
    ASSERT_TRUE(repair(0, nullptr, &info));
    EXPECT_EQ(info.byStatus, 2);
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before) << "the read-only repair wrote";
    EXPECT_EQ(check("block_files.0.head.status"), "1");
    for (const GUID& g : {kX, kY}) {
        const std::vector<Frame> held = readAll(0, g);
        EXPECT_EQ(held, readAll(1, g));
        EXPECT_GT(held.size(), 30u);
        CAVReadKeyFrame keys(&g);
        ASSERT_TRUE(keys.Open(&region.path, 0));
        ASSERT_TRUE(keys.Locate(T0, T0 + 100));
        EXPECT_EQ(keys.GetHead().byStatus, 2);
        EXPECT_FALSE(blockio::ReadFrames(keys, g, true).empty());
    }
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
    // Without the held repair the readers see what the card holds.
    CHeldRepairs::Drop(region.path, 0);
    CAVReadAllFrame reader(&kX);
    ASSERT_TRUE(reader.Open(&region.path, 0));
    EXPECT_EQ(reader.GetHead().byStatus, 1);
}

// A file its writer filled (a close whose head did not reach the card
// leaves it so): every data block holds a block of the current use, X's last
// frame ends exactly at the end of X's last block, and Y's last frame is
// unfinished there, to go on in the next file. Nothing is cut: X plays
// whole, Y up to that frame, whose bytes stay for the next file to finish;
// it is not in the key-frame index, but its second is Y's time and the
// file's end, as the writer's close gives them (its log item ends there:
// after a crash before the next file lists it, the frame is listed still).
// The same in memory under the read-only setting, with the image
// unchanged.
TEST_F(RepairTest, FullFileIsClosedWithNothingCut) {
    // Files of 1 MiB, so that filling one takes little.
    region.Unregister();
    region = blockio::BuildRegion(dir.file("small.img"), 4, "--file-section-len 1M");
    region.args += " --file-section-len 1M";
    ASSERT_TRUE(region.Register());
    RawFile file(region.path, 3);
    const uint32_t blocks = file.dataBlocks();
    ASSERT_GT(blocks, 4u);
    // X in the even blocks, Y in the odd ones.
    const uint64_t roomX = uint64_t(kRoom) * ((blocks + 1) / 2), roomY = uint64_t(kRoom) * (blocks / 2);
    std::vector<Frame> x, y;
    uint64_t used = 0;
    for (uint32_t s = 0; used < roomX; ++s) {
        uint64_t payload = 900 + (s * 977) % 6000;
        // The last frame fills X's last block to its end.
        if (used + FRAME_HEAD_LEN + payload + FRAME_HEAD_LEN + 900 > roomX) payload = roomX - used - FRAME_HEAD_LEN;
        x.push_back(frameOf(kX, s, s % 5 == 0, static_cast<uint32_t>(payload)));
        used += x.back().size();
    }
    std::vector<uint8_t> bytesY;
    uint32_t s = 0;
    for (; bytesY.size() + FRAME_HEAD_LEN + 1200 <= roomY; ++s) {
        y.push_back(frameOf(kY, s, s % 7 == 0, 300 + (s * 211) % 900));
        bytesY.insert(bytesY.end(), y.back().begin(), y.back().end());
    }
    const Frame unfinished = frameOf(kY, s, true, 5000);
    bytesY.insert(bytesY.end(), unfinished.begin(), unfinished.begin() + static_cast<ptrdiff_t>(roomY - bytesY.size()));
    ASSERT_EQ(file.blocks(0, kX, join(x), 2), blocks + blocks % 2);
    ASSERT_EQ(file.blocks(1, kY, bytesY, 2), blocks + 1 - blocks % 2);

    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read only" : "written");
        blockio::SetReadOnly(readOnly);
        const uint64_t before = testsupport::ImageFingerprint(region.image);
        std::map<GUID, uint32_t, GUIDLess> latest;
        RECFileInfo info{};
        std::map<GUID, std::vector<uint32_t>, GUIDLess> kept;
        ASSERT_TRUE(repair(3, &latest, &info, nullptr, &kept));
        if (readOnly) {
            EXPECT_EQ(testsupport::ImageFingerprint(region.image), before) << "the read-only repair wrote";
        }
        EXPECT_EQ(info.byStatus, 2);
        EXPECT_EQ(latest[kX], T0 + x.size() - 1);
        // The unfinished frame's second (its frames are one a second).
        EXPECT_EQ(latest[kY], T0 + y.size());
        EXPECT_EQ(info.dwEndTime, std::max<uint32_t>(T0 + x.size() - 1, T0 + y.size()));
        for (const auto& channel : {std::make_pair(kX, &x), std::make_pair(kY, &y)}) {
            const std::vector<Frame> got = readAll(3, channel.first);
            EXPECT_TRUE(got == *channel.second) << got.size() << " of " << channel.second->size() << " frames";
            EXPECT_EQ(kept[channel.first], secondsOf(got));
        }
        CAVReadAllFrame reader(&kY);
        ASSERT_TRUE(reader.Open(&region.path, 3));
        EXPECT_EQ(reader.GetHead().wDataBlocksUsed, blocks);
        EXPECT_EQ(reader.GetHead().dwKeyframesUsed, (x.size() + 4) / 5 + (y.size() + 6) / 7);
    }
    EXPECT_EQ(check("block_files.0.index"), "3");
    EXPECT_EQ(check("block_files.0.head.status"), "2");
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

// A power loss while the writer filled the file after a full one: X's last
// frame in the full file (file 3, every data block of the current use, its
// close not on the card) runs on into file 4, left being written, whose
// own frames of X begin two seconds later. The repair of file 4 counts that
// frame as the writer's close does: its second is the file's start, X's
// earliest and a second it keeps, so readers join the frame across the two
// files; also when the frame's head itself is cut between the files, or
// file 4's head counts the block of the rest (a flush). It changes nothing
// when the file before does not hold the frame's beginning as file 4 goes
// on with it: recorded over since (the card wrapped while this repair was
// put off) with another frame there, of another length, or of the same
// remaining length but another recording's time (later than file 4's own
// frames of X, or, with the clock set back, earlier than the start file
// 4's flushed head gives it, or outside what the table lists for the file
// before); nor when the file before does not keep the frame (its last data
// block unused: not filled, so its repair cuts that frame). Readers join
// the two files (and a frame across them) exactly when it is counted. The
// same in memory under the read-only setting.
TEST_F(RepairTest, AFrameRunningOnFromTheFullFileBeforeCountsInTheFilesStart) {
    region.Unregister();
    region = blockio::BuildRegion(dir.file("small.img"), 4, "--file-section-len 1M");
    region.args += " --file-section-len 1M";
    ASSERT_TRUE(region.Register());
    const struct {
        const char* name;
        uint32_t begun;      // bytes of the frame in file 3 (its head is 44)
        uint32_t otherSize;  // file 3 holds a frame of this payload there instead (0: the same)
        int32_t shift;       // file 3 holds another recording, this many seconds later (0: none)
        bool filled;         // every data block of file 3 holds a block of its use
        bool flushed;        // file 4's head counts its first block (the rest), as a flush leaves it
        bool counted;
    } rows[] = {
        {"runs on", 1500, 0, 0, true, false, true},
        {"runs on, this file's head flushed", 1500, 0, 0, true, true, true},
        {"its head cut between the files", 20, 0, 0, true, false, true},
        {"file before recorded over", 1500, 2100, 0, true, false, false},
        {"file before recorded over later, same remaining length", 1500, 0, 600, true, false, false},
        {"file before recorded over earlier, same remaining length", 1500, 0, -600, true, true, false},
        {"its head cut, file before recorded over later", 20, 0, 600, true, false, false},
        {"its head cut, file before recorded over earlier", 20, 0, -600, true, false, false},
        {"file before not filled", 1500, 0, 0, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawFile before(region.path, 3);
        // Not filled: its last data block holds no block of the use.
        const uint32_t blocks = before.dataBlocks() - (row.filled ? 0 : 1);
        const uint64_t room = uint64_t(kRoom) * blocks;
        // File 3's frames, of this recording or of the one that recorded
        // it over (`shift` seconds apart: uint32_t arithmetic wraps).
        const uint32_t shift = static_cast<uint32_t>(row.shift);
        std::vector<uint8_t> bytes;
        uint32_t s = 0;
        for (;; ++s) {
            const Frame f = frameOf(kX, s + shift, s % 5 == 0, 900 + (s * 977) % 6000);
            if (bytes.size() + f.size() + FRAME_HEAD_LEN + row.begun > room) break;
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        // The frame before the run-on one fills the room up to it.
        Frame last =
            frameOf(kX, s + shift, false, static_cast<uint32_t>(room - bytes.size() - row.begun - FRAME_HEAD_LEN));
        bytes.insert(bytes.end(), last.begin(), last.end());
        const uint32_t runOn = s + 1;
        const Frame frame = frameOf(kX, runOn, false, 5000);
        const Frame there = frameOf(kX, runOn + shift, false, row.otherSize ? row.otherSize : 5000);
        bytes.insert(bytes.end(), there.begin(), there.begin() + row.begun);
        ASSERT_EQ(bytes.size(), room);
        ASSERT_EQ(before.blocks(0, kX, bytes), blocks);
        if (!row.filled) {
            CReadBlock empty(kBlock);
            std::memset(empty.GetBuffer(), 0, kBlock);
            CAVReadWrite file;
            ASSERT_TRUE(file.Open(&region.path, 3, AVP_MODE_READ_WRITE));
            ASSERT_TRUE(file.WriteDataBlock(before.head(), empty, blocks));
        }
        // File 4: the frame's rest, then X's own frames two seconds later.
        RawFile file(region.path, 4);
        std::vector<uint8_t> four(frame.begin() + row.begun, frame.end());
        const std::vector<Frame> own = {frameOf(kX, runOn + 2, true, 700), frameOf(kX, runOn + 2, false, 800),
                                        frameOf(kX, runOn + 3, false, 600)};
        const std::vector<uint8_t> ownBytes = join(own);
        four.insert(four.end(), ownBytes.begin(), ownBytes.end());
        file.blocks(0, kX, four);
        if (row.flushed) file.flushed(1, T0 + runOn, T0 + runOn + 2);
        // File 3 as the table lists it now.
        RECFileInfo after{};
        after.PathGUID = region.path;
        after.dwIndex = 3;
        after.dwStartTime = T0 + shift;
        after.dwEndTime = T0 + shift + runOn;
        after.StreamType = 1;
        after.byStatus = 2;
        after.wUseCount = 1;
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly ? "read only" : "written");
            blockio::SetReadOnly(readOnly);
            RECFileInfo info{};
            std::map<GUID, std::vector<uint32_t>, GUIDLess> kept;
            ASSERT_TRUE(repair(4, nullptr, &info, nullptr, &kept, &after));
            // The last whole frame is cut (the file was not filled).
            const std::vector<uint32_t> ownKept = {T0 + runOn + 2};
            std::vector<uint32_t> want = ownKept;
            if (row.counted) want.insert(want.begin(), T0 + runOn);
            EXPECT_EQ(info.dwStartTime, want.front());
            EXPECT_EQ(kept[kX], want);
            EXPECT_EQ(readAll(4, kX), std::vector<Frame>(own.begin(), own.end() - 1));
            // A reader goes on from file 3 into file 4, and hands out a
            // frame of bytes from both, only where the play-back list
            // joins the two files.
            info.PathGUID = region.path;
            info.dwIndex = 4;
            info.StreamType = 1;
            RECFileInfo next{};
            EXPECT_EQ(NextWritten(after, {after, info}, &next) && GoesOnFrom(after, next, info), row.counted);
            CHeldRepairs::Drop(region.path, 4);
        }
        std::string problems;
        EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
        CAVRecordFile clear;
        for (const uint32_t index : {3u, 4u}) {
            ASSERT_TRUE(clear.Open(&region.path, index));
            ASSERT_TRUE(clear.ClearFile());
            clear.Close();
        }
    }
}

// A repair writes its cuts and indexes first and the head last, and stops
// at the first write that fails: whichever write fails (once, or from then
// on as when the card goes), the head still says 1 and the repair says so.
// The next repair finds the file again; where the first had already cut
// blocks, it passes over the blocks it emptied (X's big last frame left two
// of them before Y's last block) and keeps the same frames but for at most
// one more per channel.
TEST_F(RepairTest, AFailedWriteLeavesTheFileToTheNextRepair) {
    std::vector<Frame> x, y;
    std::vector<Frame> all = twoChannels(30, &x, &y);
    x.push_back(frameOf(kX, 30, false, 3 * kRoom));
    y.push_back(frameOf(kY, 30, false, 200));
    all.push_back(x.back());
    all.push_back(y.back());
    cutOff(0, all, 4);
    const std::string cut = dir.file("cut.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, cut));

    const uint64_t before = platform::testhooks::FileCallCount(platform::testhooks::FileOp::Write);
    ASSERT_TRUE(repair(0));
    const uint32_t writes = static_cast<uint32_t>(
        platform::testhooks::FileCallCount(platform::testhooks::FileOp::Write) - before);
    // X's last frame: its first block and the three after it; Y's; both
    // indexes; the head.
    EXPECT_EQ(writes, 8u);
    const std::vector<Frame> keptX = readAll(0, kX), keptY = readAll(0, kY);
    EXPECT_EQ(keptX, std::vector<Frame>(x.begin(), x.end() - 1));
    EXPECT_EQ(keptY, std::vector<Frame>(y.begin(), y.end() - 1));

    // Frames of the rerun: the first run's, or one fewer.
    auto sameOrOneLess = [](const std::vector<Frame>& got, const std::vector<Frame>& kept) {
        return got == kept || (!kept.empty() && got == std::vector<Frame>(kept.begin(), kept.end() - 1));
    };
    for (const bool sticky : {true, false}) {
        for (uint32_t n = 1; n <= writes; ++n) {
            SCOPED_TRACE((sticky ? "from write " : "only write ") + std::to_string(n));
            ASSERT_TRUE(testsupport::CopyImage(cut, region.image));
            platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, n, ERROR_DEV_NOT_EXIST,
                                                 region.image, sticky);
            CAVRepairTask task;
            ASSERT_TRUE(task.Open(&region.path, 0));
            std::map<GUID, uint32_t, GUIDLess> times;
            EXPECT_FALSE(task.RepairFile(&times));
            EXPECT_EQ(task.GetRefusal(), RepairRefusal::WriteError);
            // X's newest frame kept (the frame of second 30 is cut off).
            EXPECT_EQ(times[kX], T0 + 29);
            task.Close();
            platform::testhooks::ClearFileFaults();
            EXPECT_EQ(check("block_files.0.head.status"), "1");

            ASSERT_TRUE(repair(0));
            EXPECT_TRUE(sameOrOneLess(readAll(0, kX), keptX));
            EXPECT_TRUE(sameOrOneLess(readAll(0, kY), keptY));
            if (n == writes - 1) {
                std::string problems;
                EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
            }
        }
    }
}

TEST_F(RepairTest, ClearFileAndDropKeyFramesAfter) {
    std::vector<Frame> x, y;
    cutOff(0, twoChannels(40, &x, &y), 0);
    ASSERT_TRUE(repair(0));
    CAVRecordFile file;
    ASSERT_TRUE(file.Open(&region.path, 0));
    ASSERT_TRUE(file.DropKeyframesAfter(T0 + 20));
    // The entries kept and dropped (zeroed) in file n's key-frame index.
    auto entries = [&](uint32_t n, int* dropped) {
        std::istringstream times(region.Check("--get block_files." + std::to_string(n) + ".keyframes.*.time"));
        int kept = 0;
        *dropped = 0;
        for (std::string t; std::getline(times, t);) {
            if (t.empty()) continue;
            if (std::stoul(t) == 0) {
                ++*dropped;
            } else {
                ++kept;
                EXPECT_LE(std::stoul(t), T0 + 20);
            }
        }
        return kept;
    };
    // X's key frames at 0, 5 ... 35 and Y's at 0, 7 ... 35: eight stay.
    int dropped = 0;
    EXPECT_EQ(entries(0, &dropped), 8);
    EXPECT_EQ(dropped, 6);
    ASSERT_TRUE(file.ClearFile());
    file.Close();
    EXPECT_EQ(check("block_files.0.head.status"), "0");
    EXPECT_EQ(check("block_files.0.head.use_count"), "1");
    EXPECT_EQ(check("block_files.0.head.data_blocks_used"), "0");
    EXPECT_EQ(check("block_files.0.head.file_guid"), "{00000000-0000-0000-0000-000000000000}");
    // A head that does not hold together is not cleared.
    RawFile raw(region.path, 1);
    CAVReadWrite access;
    ASSERT_TRUE(access.Open(&region.path, 1, AVP_MODE_READ_WRITE));
    BlockFileHead head = raw.head();
    head.byFirstDataBlock = 250;
    ASSERT_TRUE(access.WriteFileHead(head));
    ASSERT_TRUE(file.Open(&region.path, 1));
    EXPECT_FALSE(file.ClearFile());
    file.Close();
    // A key-frame count past the index costs no entry the index holds: the
    // count is written back bounded to the index, after the entries.
    x.clear();
    y.clear();
    cutOff(2, twoChannels(40, &x, &y), 0);
    ASSERT_TRUE(repair(2));
    head = BlockFileHead{};
    ASSERT_TRUE(access.Open(&region.path, 2, AVP_MODE_READ_WRITE));
    ASSERT_TRUE(access.ReadFileHead(&head));
    head.dwKeyframesUsed = 0xFFFFFFFFu;
    ASSERT_TRUE(access.WriteFileHead(head));
    ASSERT_TRUE(file.Open(&region.path, 2));
    ASSERT_TRUE(file.DropKeyframesAfter(T0 + 20));
    file.Close();
    const uint32_t room = head.byKeyframeBlocks * kBlock / sizeof(KeyframeIndexEntry);
    EXPECT_EQ(check("block_files.2.head.keyframes_used"), std::to_string(room));
    EXPECT_EQ(entries(2, &dropped), 8);
    EXPECT_EQ(dropped, int(room) - 8);
    x.pop_back();
    EXPECT_EQ(readAll(2, kX), x);
}

}  // namespace
