// The frame writer on record regions made by the card-image builder; the
// checker reads back what it wrote. Write errors come from the file layer's
// fault injection.
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "platform/win/testhooks.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::testhooks::FileOp;

constexpr uint32_t kBlock = 256u << 10;
constexpr uint32_t kStart = 1709287200;
const GUID kChannel = {0x1A2B3C4Du, 0x5E6F, 0x4A1B, {0x81, 2, 3, 4, 5, 6, 7, 8}};

// One frame that fills one data block exactly.
blockio::Frame blockFrame(uint32_t second, bool key = true) {
    return blockio::MakeFrame(kChannel, blockio::FileTimeOf(kStart + second), key, kBlock - 36 - 44);
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        blockio::Configure(256);
        region = blockio::BuildRegion(dir.file("rec.img"), 256);
        ASSERT_TRUE(region.Register());
    }
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        region.Unregister();
    }
    // Writes one block-filling frame; the writer's result.
    int32_t writeBlock(CAVWriteFrame& writer, uint32_t second, bool key = true) {
        CWriteBlock block(kBlock);
        block.GetTail()->ChannelGUID = kChannel;
        const blockio::Frame frame = blockFrame(second, key);
        CMemBlock* mem = MemBlockCreate(frame.data(), static_cast<uint32_t>(frame.size()));
        EXPECT_EQ(block.AppendFrame(mem, static_cast<uint32_t>(frame.size()), 0), frame.size());
        MemBlockRelease(mem);
        return writer.WriteData(block);
    }
    std::string check(const std::string& get) { return blockio::Trim(region.Check("--get " + get)); }
    // A first use of file 0 whose writes of its blocks 1 and 3 (of 5) meet
    // a bad track: data blocks 1 and 4 are marked, 7 used.
    void markTwoBlocks() {
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, 0, 1));
        for (uint32_t n = 0; n < 5; ++n) {
            if (n == 1 || n == 3) blockio::WornSectorAtNextWrite(region.image, ERROR_CRC);
            int32_t result;
            while ((result = writeBlock(writer, n)) == AVWRITE_BAD_TRACK || result == AVWRITE_CARD_OUT) {
            }
            ASSERT_EQ(result, AVWRITE_DONE);
        }
        EXPECT_TRUE(writer.Close(nullptr));
    }
    // Bare 44-byte key frames, as many as fit (5957).
    static void fillWithKeyFrames(CWriteBlock& block) {
        const blockio::Frame frame = blockio::MakeFrame(kChannel, blockio::FileTimeOf(kStart), true, 0);
        CMemBlock* mem = MemBlockCreate(frame.data(), 44);
        while (block.AppendFrame(mem, 44, 0) == 44) {
        }
        MemBlockRelease(mem);
    }
    // Block-filling frames from `second` in blocks of their own.
    static std::vector<std::unique_ptr<CWriteBlock>> blocksFrom(uint32_t second, uint32_t count) {
        std::vector<std::unique_ptr<CWriteBlock>> blocks;
        for (uint32_t n = 0; n < count; ++n) {
            blocks.emplace_back(new CWriteBlock(kBlock));
            blocks.back()->GetTail()->ChannelGUID = kChannel;
            const blockio::Frame frame = blockFrame(second + n);
            CMemBlock* mem = MemBlockCreate(frame.data(), static_cast<uint32_t>(frame.size()));
            EXPECT_EQ(blocks.back()->AppendFrame(mem, static_cast<uint32_t>(frame.size()), 0), frame.size());
            MemBlockRelease(mem);
        }
        return blocks;
    }
    // As the read/write control writes queued blocks: runs while two or
    // more are left, what a run leaves alone. The runs' results, and the
    // first result of a block alone that is not done (AVWRITE_DONE: none).
    static int32_t writeAll(CAVWriteFrame& writer, const std::vector<std::unique_ptr<CWriteBlock>>& owned,
                            std::vector<uint32_t>* runs) {
        std::vector<CWriteBlock*> blocks;
        for (const auto& b : owned) blocks.push_back(b.get());
        for (size_t i = 0; i < blocks.size();) {
            if (blocks.size() - i >= 2) {
                runs->push_back(writer.WriteDataRun(blocks.data() + i, static_cast<uint32_t>(blocks.size() - i)));
                i += runs->back();
                if (i == blocks.size()) break;
            }
            int32_t result;
            while ((result = writer.WriteData(*blocks[i])) == AVWRITE_BAD_TRACK || result == AVWRITE_CARD_OUT) {
            }
            if (result != AVWRITE_DONE) return result;
            ++i;
        }
        return AVWRITE_DONE;
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    blockio::Region region;
};

TEST_F(WriterTest, WriteErrorsAreSortedByTheirSystemCode) {
    const std::string g = blockio::GuidText(kChannel);
    const struct {
        DWORD error;
        int32_t result;
        const char* index;  // the block index after the failed write and one good one
    } cases[] = {
        {ERROR_DISK_FULL, AVWRITE_FULL, nullptr},
        {ERROR_FILE_NOT_FOUND, AVWRITE_FAILED, nullptr},
        {ERROR_NOT_READY, AVWRITE_FAILED, nullptr},
        {ERROR_DEV_NOT_EXIST, AVWRITE_FAILED, nullptr},
        // Refusals that say nothing about the medium mark nothing.
        {ERROR_INVALID_PARAMETER, AVWRITE_FAILED, nullptr},  // a misaligned buffer
        {ERROR_WRITE_PROTECT, AVWRITE_FAILED, nullptr},
        {ERROR_ACCESS_DENIED, AVWRITE_FAILED, nullptr},
        {ERROR_GEN_FAILURE, AVWRITE_FAILED, nullptr},
        // Errors of the medium: the block is marked and passed.
        {ERROR_CRC, AVWRITE_BAD_TRACK, "bad"},
        {ERROR_IO_DEVICE, AVWRITE_BAD_TRACK, "bad"},
        {ERROR_WRITE_FAULT, AVWRITE_BAD_TRACK, "bad"},
    };
    uint32_t file = 0;
    // Files are reused once all 8 have been written: each use starts afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        CAVWriteFrame writer;
        const uint32_t index = file++ % 8;
        ASSERT_TRUE(writer.Open(&region.path, index, 1));
        ASSERT_EQ(writeBlock(writer, 0), AVWRITE_DONE);
        const int32_t free = writer.GetFreeBlocks();
        // A place that refuses every write while the card takes the others:
        // its first refusal tells nothing yet (the card may be out), nor one
        // refusal after the card took others (a write in flight as the card
        // went); the next is its own. A full disk says so at once.
        blockio::WornSectorAtNextWrite(region.image, c.error);
        if (c.result != AVWRITE_FULL)
            for (int i = 0; i < 2; ++i) EXPECT_EQ(writeBlock(writer, 1), AVWRITE_CARD_OUT);
        EXPECT_EQ(writeBlock(writer, 1), c.result);
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(writer.GetFreeBlocks(), free - (c.result == AVWRITE_BAD_TRACK ? 1 : 0));
        ASSERT_EQ(writeBlock(writer, 2), AVWRITE_DONE);
        RECFileInfo info{};
        EXPECT_TRUE(writer.Close(&info));
        EXPECT_EQ(info.byBadFlag, c.result == AVWRITE_BAD_TRACK ? 52 : 0);
        const std::string expected =
            c.index ? "[\"" + g + "\",\"bad\",\"" + g + "\"]" : "[\"" + g + "\",\"" + g + "\"]";
        EXPECT_EQ(check("block_files." + std::to_string(index) + ".block_index"), expected);
    }
}

TEST_F(WriterTest, FailuresAreLoggedWithPathIndexAndCode) {
    blockio::OutputCapture output(dir.file("output.txt"));
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 3, 1));
    blockio::WornSectorAtNextWrite(region.image, ERROR_NOT_READY);
    EXPECT_EQ(writeBlock(writer, 0), AVWRITE_CARD_OUT);
    EXPECT_EQ(writeBlock(writer, 0), AVWRITE_CARD_OUT);
    EXPECT_EQ(writeBlock(writer, 0), AVWRITE_FAILED);
    // The same place refusing on goes on with its tries: its own at once.
    blockio::WornSectorAtNextWrite(region.image, ERROR_CRC);
    EXPECT_EQ(writeBlock(writer, 0), AVWRITE_BAD_TRACK);
    platform::testhooks::ClearFileFaults();
    EXPECT_TRUE(writer.Close(nullptr));
    const std::string text = output.Text();
    EXPECT_NE(text.find("AVPReadWrite\\AVWriteFrame:312 CAVWriteFrame::WriteData Write fail! szPath = " + region.image +
                        ", dwIndex = 3, dwError = 21"),
              std::string::npos)
        << text;
    // Data block 0 of file 3 lies at its first data block (3) x 256 KiB.
    EXPECT_NE(text.find("AVPReadWrite\\AVWriteFrame:318 CAVWriteFrame::WriteData Bad Track! szPath = " + region.image +
                        ", dwIndex = 3, llPosition = 786432, dwBlockNumber = 0, dwError = 23"),
              std::string::npos)
        << text;
}

TEST_F(WriterTest, BadBlocksOfTheLastUseStayMarkedAndArePassedOver) {
    ASSERT_NO_FATAL_FAILURE(markTwoBlocks());
    // Marked: data blocks 1 and 4.
    EXPECT_EQ(check("block_files.0.head.bad_blocks"), "2");
    EXPECT_EQ(check("block_files.0.head.data_blocks_used"), "7");
    const std::string g = blockio::GuidText(kChannel);
    const std::string bad = "\"bad\"", ch = "\"" + g + "\"";
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 0, 2));
    for (uint32_t n = 0; n < 4; ++n) ASSERT_EQ(writeBlock(writer, 100 + n), AVWRITE_DONE);
    RECFileInfo info{};
    EXPECT_TRUE(writer.Close(&info));
    EXPECT_EQ(info.byBadFlag, 52);
    EXPECT_EQ(info.wUseCount, 2);
    EXPECT_EQ(info.StreamType, 2u);
    EXPECT_EQ(check("block_files.0.block_index"),
              "[" + ch + "," + bad + "," + ch + "," + ch + "," + bad + "," + ch + "]");
    EXPECT_EQ(check("block_files.0.head.bad_blocks"), "2");
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

// A run goes on only while the file takes each block as it comes: it stops
// before a block marked bad by the last use, before the file's end and
// before the block whose key frames the index has no room for; the block
// alone then passes the mark over, or finds the file full.
TEST_F(WriterTest, RunsStopBeforeWhatTheFileCannotTakeAsItComes) {
    const std::string ch = "\"" + blockio::GuidText(kChannel) + "\"", bad = "\"bad\"";
    {
        SCOPED_TRACE("marked blocks");
        ASSERT_NO_FATAL_FAILURE(markTwoBlocks());
        EXPECT_EQ(check("block_files.0.head.bad_blocks"), "2");
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, 0, 1));
        const auto blocks = blocksFrom(100, 8);
        std::vector<uint32_t> runs;
        EXPECT_EQ(writeAll(writer, blocks, &runs), AVWRITE_DONE);
        EXPECT_TRUE(writer.Close(nullptr));
        // The marks at 1 and 4 leave no room for a run before 5, where
        // the four blocks left go in one.
        EXPECT_EQ(runs, (std::vector<uint32_t>{0, 0, 0, 0, 4}));
        EXPECT_EQ(check("block_files.0.block_index"),
                  "[" + ch + "," + bad + "," + ch + "," + ch + "," + bad + "," + ch + "," + ch + "," + ch + "," + ch +
                      "," + ch + "]");
    }
    {
        SCOPED_TRACE("the file's end");
        // The last file of the region: 64 MiB, 253 data blocks.
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, 7, 1));
        for (uint32_t n = 0; n < 250; ++n) ASSERT_EQ(writeBlock(writer, n / 25, n % 25 == 0), AVWRITE_DONE) << n;
        const auto blocks = blocksFrom(20, 5);
        std::vector<uint32_t> runs;
        EXPECT_EQ(writeAll(writer, blocks, &runs), AVWRITE_FULL);
        EXPECT_EQ(runs, std::vector<uint32_t>{3});
        EXPECT_TRUE(writer.Close(nullptr));
        EXPECT_EQ(check("block_files.1.head.data_blocks_used"), "253");  // files 0 and 7 are used
    }
    {
        SCOPED_TRACE("key frames");
        // Bare 44-byte key frames: 5957 fit a block; the index holds 9362.
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, 1, 1));
        auto blocks = blocksFrom(30, 2);
        for (int k = 0; k < 2; ++k) {
            blocks.emplace_back(new CWriteBlock(kBlock));
            blocks.back()->GetTail()->ChannelGUID = kChannel;
            fillWithKeyFrames(*blocks.back());
        }
        std::vector<uint32_t> runs;
        EXPECT_EQ(writeAll(writer, blocks, &runs), AVWRITE_FULL);
        EXPECT_EQ(runs, std::vector<uint32_t>{3});
        EXPECT_TRUE(writer.Close(nullptr));
        EXPECT_EQ(check("block_files.1.head.keyframes_used"), "5959");
    }
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

TEST_F(WriterTest, FileWithoutValidHeadStartsWithZeroedIndexes) {
    // Junk where the indexes lie, and no head.
    const std::vector<uint8_t> junk(2 * kBlock, 0xEE);
    const uint64_t base =
        std::stoull(cardtools::Run("cardcheck.py", "layout " + region.args + " --get disk.first_file_offset"));
    imagefile::WriteAt(region.image, base + kBlock, junk.data(), junk.size());
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 0, 1));
    const std::vector<uint8_t> indexes = imagefile::ReadAt(region.image, base + kBlock, 2 * kBlock);
    EXPECT_EQ(std::count(indexes.begin(), indexes.end(), 0), static_cast<std::ptrdiff_t>(indexes.size()));
    ASSERT_EQ(writeBlock(writer, 0), AVWRITE_DONE);
    RECFileInfo info{};
    EXPECT_TRUE(writer.Close(&info));
    EXPECT_EQ(info.byBadFlag, 0);
    EXPECT_EQ(info.byStatus, 2);
    EXPECT_EQ(info.wUseCount, 1);
    EXPECT_EQ(info.dwStartTime, kStart);
    EXPECT_EQ(check("block_files.0.head.bad_blocks"), "0");
}

TEST_F(WriterTest, LastBlockIsWrittenAndTheNextIsFull) {
    // The last file of the region: 64 MiB, 253 data blocks.
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 7, 1));
    ASSERT_EQ(writer.GetFreeBlocks(), 253);
    for (uint32_t n = 0; n < 253; ++n) ASSERT_EQ(writeBlock(writer, n / 25, n % 25 == 0), AVWRITE_DONE) << n;
    EXPECT_EQ(writer.GetFreeBlocks(), 0);
    EXPECT_EQ(writeBlock(writer, 20), AVWRITE_FULL);
    RECFileInfo info{};
    EXPECT_TRUE(writer.Close(&info));
    EXPECT_EQ(info.dwIndex, 7u);
    EXPECT_TRUE(info.PathGUID == region.path);
    EXPECT_EQ(info.dwStartTime, kStart);
    EXPECT_EQ(info.dwEndTime, kStart + 10);
    EXPECT_EQ(check("block_files.0.head.data_blocks_used"), "253");
    EXPECT_EQ(check("block_files.0.head.keyframes_used"), "11");
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

TEST_F(WriterTest, MoreKeyFramesThanTheIndexHoldsMakeTheFileFull) {
    blockio::OutputCapture output(dir.file("output.txt"));
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 0, 1));
    // Bare 44-byte key frames: 5957 fit a block; the index holds 9362.
    CWriteBlock first(kBlock), second(kBlock);
    first.GetTail()->ChannelGUID = second.GetTail()->ChannelGUID = kChannel;
    fillWithKeyFrames(first);
    fillWithKeyFrames(second);
    ASSERT_EQ(first.GetKeyframes().size(), 5957u);
    EXPECT_EQ(writer.WriteData(first), AVWRITE_DONE);
    EXPECT_EQ(writer.WriteData(second), AVWRITE_FULL);
    EXPECT_EQ(writer.GetFreeBlocks(), 508);
    EXPECT_TRUE(writer.Close(nullptr));
    EXPECT_NE(output.Text().find("AVPReadWrite\\AVWriteFrame:262 CAVWriteFrame::WriteData Keyframe 过多 5957"),
              std::string::npos);
}

TEST_F(WriterTest, CloseWithoutDataFreesTheFileAndKeepsItsUseCount) {
    {
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, 5, 1));
        ASSERT_EQ(writeBlock(writer, 0), AVWRITE_DONE);
        EXPECT_TRUE(writer.Close(nullptr));
    }
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 5, 3));
    RECFileInfo info{};
    EXPECT_TRUE(writer.Close(&info));
    EXPECT_EQ(info.byStatus, 0);
    EXPECT_EQ(info.dwStartTime, 0u);
    EXPECT_EQ(info.dwEndTime, 0u);
    EXPECT_EQ(info.wUseCount, 1);
    EXPECT_EQ(info.StreamType, 3u);
    EXPECT_EQ(check("block_files.0.head.status"), "0");
    EXPECT_EQ(check("block_files.0.head.use_count"), "1");
}

TEST_F(WriterTest, OpenFailsOnAHeadThatCannotBeRead) {
    platform::testhooks::InjectFileFault(FileOp::Read, 2, ERROR_IO_DEVICE, region.image);
    const uint64_t before = testsupport::ImageFingerprint(region.image);
    CAVWriteFrame writer;
    EXPECT_FALSE(writer.Open(&region.path, 0, 1));  // read 1: disk head, read 2: file head
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
    EXPECT_EQ(writeBlock(writer, 0), AVWRITE_FULL);
}

}  // namespace

namespace {

// A close writes the block index, the key-frame index, flushes them and
// then writes the head: whichever of them fails, the head on the card is
// never the closed one, the close says so, and the file is left for the
// repair.
TEST_F(WriterTest, ACloseWhoseWritesFailLeavesTheFileBeingWritten) {
    const struct {
        const char* name;
        FileOp op;
        uint32_t nth;
    } steps[] = {{"block index", FileOp::Write, 1},
                 {"key-frame index", FileOp::Write, 2},
                 {"flush", FileOp::Flush, 1},
                 {"head", FileOp::Write, 3}};
    for (uint32_t step = 0; step < 4; ++step) {
        SCOPED_TRACE(steps[step].name);
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, step, 1));
        for (uint32_t n = 0; n < 3; ++n) ASSERT_EQ(writeBlock(writer, n), AVWRITE_DONE);
        platform::testhooks::InjectFileFault(steps[step].op, steps[step].nth, ERROR_NOT_READY, region.image);
        RECFileInfo info{};
        EXPECT_FALSE(writer.Close(&info));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(info.byStatus, BLOCK_FILE_WRITING);
        EXPECT_EQ(info.dwStartTime, kStart);
        EXPECT_EQ(info.dwEndTime, 0u);
        EXPECT_EQ(info.wUseCount, 0);
        const std::string at = "block_files." + std::to_string(step) + ".head.";
        EXPECT_EQ(check(at + "status"), "1");
    }
    // Without a failure the same close is the commit.
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 4, 1));
    ASSERT_EQ(writeBlock(writer, 0), AVWRITE_DONE);
    const uint64_t writes = platform::testhooks::FileCallCount(FileOp::Write);
    RECFileInfo info{};
    EXPECT_TRUE(writer.Close(&info));
    EXPECT_EQ(platform::testhooks::FileCallCount(FileOp::Write) - writes, 3u);
    EXPECT_EQ(info.byStatus, BLOCK_FILE_CLOSED);
    EXPECT_EQ(info.wUseCount, 1);
    EXPECT_EQ(check("block_files.4.head.status"), "2");
}

// Readers flush the file being written every second: a flush after one new
// data block puts on the card only the sector of each index that took the
// block's entries and the head's sector, in that order (the head last).
// A flush of which a write was refused or cut short, or whose barrier
// before the head was refused, leaves its place owed: the next try writes
// head and indexes whole, as a flush always did, and the flush after that
// one only what changed again. What the card holds reads back whole.
TEST_F(WriterTest, AFlushWritesOnlyTheSectorsThatChanged) {
    constexpr uint32_t kSector = 512;
    const struct {
        const char* name;
        FileOp op;
        uint32_t nth;     // the refused call of the flush before (0: none)
        uint32_t landed;  // bytes of it that reach the card all the same
    } rows[] = {
        {"nothing refused", FileOp::Write, 0, 0},
        {"block index refused", FileOp::Write, 1, 0},
        {"key-frame index refused", FileOp::Write, 2, 0},
        {"key-frame index cut half-way", FileOp::Write, 2, kSector / 2},
        {"barrier before the head refused", FileOp::Flush, 1, 0},
        {"head refused", FileOp::Write, 3, 0},
    };
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    platform::testhooks::SetFileTrace([&](FileOp op, const std::string&, uint64_t offset, uint32_t size) {
        if (op == FileOp::Write) writes.emplace_back(offset, size);
    });
    const auto flushed = [&](CAVWriteFrame& writer) {
        writes.clear();
        EXPECT_TRUE(writer.Flush());
        return writes;
    };
    for (uint32_t index = 0; index < sizeof rows / sizeof rows[0]; ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(row.name);
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, index, 1));
        const std::string at = "block_files." + std::to_string(index) + ".";
        const uint64_t file = std::stoull(check(at + "offset"));
        const uint64_t blockIndex = file + std::stoull(check(at + "head.block_index_start")) * kBlock;
        const uint64_t keyframes = file + std::stoull(check(at + "head.keyframe_start")) * kBlock;
        for (uint32_t n = 0; n < 3; ++n) ASSERT_EQ(writeBlock(writer, n), AVWRITE_DONE);
        // The first flush of the file's use: the indexes whole (the head
        // went whole when the file was laid out at its open).
        using Writes = std::vector<std::pair<uint64_t, uint32_t>>;
        const Writes whole{{blockIndex, kBlock}, {keyframes, kBlock}, {file, kBlock}};
        const Writes sectors{{blockIndex, kSector}, {keyframes, kSector}, {file, kSector}};
        EXPECT_EQ(flushed(writer), (Writes{{blockIndex, kBlock}, {keyframes, kBlock}, {file, kSector}}));
        ASSERT_EQ(writeBlock(writer, 3), AVWRITE_DONE);
        if (row.nth) {
            platform::testhooks::InjectFileFault(row.op, row.nth, ERROR_NOT_READY, region.image, false, row.landed);
            EXPECT_FALSE(writer.Flush());
            platform::testhooks::ClearFileFaults();
        } else {
            EXPECT_EQ(flushed(writer), sectors);
        }
        ASSERT_EQ(writeBlock(writer, 4), AVWRITE_DONE);
        EXPECT_EQ(flushed(writer), row.nth ? whole : sectors);
        ASSERT_EQ(writeBlock(writer, 5), AVWRITE_DONE);
        EXPECT_EQ(flushed(writer), sectors);
        // Nothing changed: nothing written.
        EXPECT_EQ(flushed(writer), Writes{});
        EXPECT_EQ(check(at + "head.data_blocks_used"), "6");
        EXPECT_EQ(check(at + "head.keyframes_used"), "6");
        EXPECT_TRUE(writer.Close(nullptr));
        const std::string g = "\"" + blockio::GuidText(kChannel) + "\"";
        EXPECT_EQ(check(at + "block_index"), "[" + g + "," + g + "," + g + "," + g + "," + g + "," + g + "]");
    }
    platform::testhooks::SetFileTrace({});
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
}

}  // namespace
