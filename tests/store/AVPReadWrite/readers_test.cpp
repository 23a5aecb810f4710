// The frame readers' locates over files written by the frame writer with
// key frames at known times, read back through a test-side frame cutter.
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVReadKeyFrame.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using blockio::Frame;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t T0 = 1709287200;  // a multiple of 10
const GUID kX = {0x0000000Au, 0xAAAA, 0x4AAA, {0x8A, 1, 1, 1, 1, 1, 1, 1}};
const GUID kY = {0x0000000Bu, 0xBBBB, 0x4BBB, {0x8B, 2, 2, 2, 2, 2, 2, 2}};

// One video frame of X for each second 0..40, key frames at `keys`; Y
// frames in between in their own blocks, keys at 0 and 15.
struct Recording {
    std::vector<Frame> x;
    std::vector<Frame> all;
};

Recording makeRecording(const std::set<uint32_t>& keys) {
    Recording r;
    for (uint32_t s = 0; s <= 40; ++s) {
        Frame fx = blockio::MakeFrame(kX, blockio::FileTimeOf(T0 + s), keys.count(s) > 0, 1500 + 37 * s, 0, 0,
                                      static_cast<uint8_t>(s));
        Frame fy = blockio::MakeFrame(kY, blockio::FileTimeOf(T0 + s), s == 0 || s == 15, 900, 0, 0, 0xC0);
        r.x.push_back(fx);
        r.all.push_back(fx);
        r.all.push_back(fy);
    }
    return r;
}

std::vector<Frame> xFrom(const Recording& r, uint32_t first, uint32_t last) {
    return std::vector<Frame>(r.x.begin() + first, r.x.begin() + last + 1);
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        blockio::Configure(4);
        region = blockio::BuildRegion(dir.file("rec.img"), 4);
        ASSERT_TRUE(region.Register());
        tens = makeRecording({10, 20, 30});
        points = makeRecording({3, 5, 14, 38});
        write(0, tens);
        write(1, points);
    }
    void TearDown() override { region.Unregister(); }

    void write(uint32_t file, const Recording& r) {
        CAVWriteFrame writer;
        ASSERT_TRUE(writer.Open(&region.path, file, 1));
        blockio::WriteTask task(&writer, kBlock);
        for (const Frame& f : r.all) ASSERT_TRUE(task.Append(f));
        ASSERT_TRUE(task.Finish());
        EXPECT_TRUE(writer.Close(nullptr));
    }
    uint64_t fileBase(uint32_t n) {
        return std::stoull(cardtools::Run("cardcheck.py", "layout " + region.args + " --get disk.first_file_offset")) +
               n * (128ull << 20);
    }
    // The key-frame index of file `n` as it lies on the card, and where.
    std::vector<KeyframeIndexEntry> keyframes(uint32_t n, uint64_t* position) {
        CAVReadWrite file;
        EXPECT_TRUE(file.Open(&region.path, n, AVP_MODE_READ));
        BlockFileHead head{};
        EXPECT_TRUE(file.ReadFileHead(&head));
        std::vector<KeyframeIndexEntry> entries;
        EXPECT_TRUE(file.ReadKeyframeIndex(head, &entries));
        *position = fileBase(n) + uint64_t(head.byKeyframeIndexStart) * head.dwBlockSize;
        return entries;
    }
    // X's key-frame entry at second `s` of file `n`, and where it lies.
    KeyframeIndexEntry keyAt(uint32_t n, uint32_t s, uint64_t* position) {
        const std::vector<KeyframeIndexEntry> entries = keyframes(n, position);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].ChannelGUID == kX && entries[i].dwTime == T0 + s) {
                *position += i * sizeof(KeyframeIndexEntry);
                return entries[i];
            }
        }
        ADD_FAILURE() << "no key frame at " << s;
        return KeyframeIndexEntry{};
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    blockio::Region region;
    Recording tens, points;
};

TEST_F(ReaderTest, WrittenFilesPassTheChecker) {
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
    EXPECT_EQ(blockio::Trim(region.Check("--get block_files.0.keyframes.#")), "5");
}

TEST_F(ReaderTest, AllFramesFromTheStartOfTheFile) {
    CAVReadAllFrame reader(&kX);
    ASSERT_TRUE(reader.Open(&region.path, 0));
    ASSERT_TRUE(reader.Locate(0, T0 + 40));
    ASSERT_FALSE(reader.GetQueue().empty());
    EXPECT_EQ(reader.GetQueue().front().wSpan, READ_BLOCK_NO_SPAN);
    EXPECT_EQ(reader.GetQueue().front().dwOffset, 0u);
    EXPECT_FALSE(reader.IsEndFound());
    int32_t end = 0;
    EXPECT_EQ(blockio::ReadFrames(reader, kX, false, &end), tens.x);
    EXPECT_EQ(end, AVREAD_QUEUE_EMPTY);
}

TEST_F(ReaderTest, AllFramesStartAtTheKeyFrameForTheStart) {
    const struct {
        uint32_t start;
        uint32_t end;
        int first;
        int last;
        bool endFound;
        // Frames 0 to 9 come before the first key frame: where no key frame
        // lies before the start they may go on from the file before.
        bool goesOnFromBefore;
    } cases[] = {
        {15, 40, 10, 40, false, false},  // between key frames: the earlier one
        // On a key frame: the one before, as frames of the second may come
        // before the key frame in it (the index tells seconds only).
        {20, 40, 10, 40, false, false},
        {5, 40, 10, 40, false, true},   // before the first: the first
        {10, 40, 10, 40, false, true},  // on the first: that one
        // After the last: the last, whose frames run on to the file's end.
        {31, 40, 30, 40, false, false},
        {10, 15, 10, 20, true, true},   // up to the block of the first key frame after the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        CAVReadAllFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(T0 + c.start, T0 + c.end));
        EXPECT_EQ(reader.GoesOnFromBefore(), c.goesOnFromBefore);
        EXPECT_EQ(reader.GetQueue().front().wSpan, 0);
        EXPECT_EQ(reader.IsEndFound(), c.endFound);
        std::vector<Frame> frames = blockio::ReadFrames(reader, kX, false);
        // The last block queued may hold frames past the end; the cutter
        // keeps whatever is whole.
        ASSERT_GE(frames.size(), size_t(c.last - c.first + 1));
        frames.resize(c.last - c.first + 1);
        EXPECT_EQ(frames, xFrom(tens, c.first, c.last));
        if (c.endFound) {
            EXPECT_FALSE(reader.Refresh());
        }
    }
}

TEST_F(ReaderTest, KeyFramesForwardsFromTheKeyFrameBeforeAndBackwards) {
    {
        CAVReadKeyFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(T0 + 15, T0 + 40));
        EXPECT_EQ(blockio::ReadFrames(reader, kX, true), std::vector<Frame>({tens.x[20], tens.x[30]}));
    }
    {
        CAVReadKeyFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        EXPECT_FALSE(reader.Locate(T0 + 31, T0 + 40));
    }
    {
        CAVReadPreviousKeyFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(T0 + 20, T0 + 20));
        EXPECT_EQ(blockio::ReadFrames(reader, kX, true), std::vector<Frame>({tens.x[10], tens.x[20]}));
    }
    {
        CAVReadBackFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(T0 + 25, T0 + 40));
        EXPECT_EQ(reader.GetQueue().front().wSpan, 0);
        EXPECT_EQ(blockio::ReadFrames(reader, kX, true), std::vector<Frame>({tens.x[30], tens.x[20]}));
    }
    {
        CAVReadPreviousFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(T0 + 20, T0 + 20));
        const std::vector<Frame> frames = blockio::ReadFrames(reader, kX, false);
        // Up to the block where the key frame after the time begins.
        ASSERT_GE(frames.size(), 20u);
        EXPECT_EQ(std::vector<Frame>(frames.begin(), frames.begin() + 20), xFrom(tens, 10, 29));
    }
}

TEST_F(ReaderTest, KeyFrameSequencesCoverEveryBlockTheFrameSpans) {
    // Key frames of three blocks and more.
    Recording big;
    for (uint32_t s = 0; s <= 6; ++s) {
        Frame f = blockio::MakeFrame(kX, blockio::FileTimeOf(T0 + s), s % 2 == 0, 3 * kBlock + 100 * s, 0, 0,
                                     static_cast<uint8_t>(s + 1));
        big.x.push_back(f);
        big.all.push_back(f);
        big.all.push_back(blockio::MakeFrame(kY, blockio::FileTimeOf(T0 + s), true, 2000));
    }
    write(2, big);
    CAVReadKeyFrame reader(&kX);
    ASSERT_TRUE(reader.Open(&region.path, 2));
    ASSERT_TRUE(reader.Locate(T0, T0 + 6));
    uint32_t spans = 0;
    for (const AVReadQueueEntry& e : reader.GetQueue()) spans = std::max<uint32_t>(spans, e.wSpan);
    EXPECT_GE(spans, 3u);
    EXPECT_EQ(blockio::ReadFrames(reader, kX, true), std::vector<Frame>({big.x[0], big.x[2], big.x[4], big.x[6]}));
}

TEST_F(ReaderTest, OneKeyFramePerInterval) {
    for (uint32_t start : {0u, T0}) {
        CAVReadTimePointKeyFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 1));
        EXPECT_EQ(reader.GetHead().dwEndTime, T0 + 40);
        EXPECT_FALSE(reader.Locate(start, 0, 0));
        ASSERT_TRUE(reader.Locate(start, 0, 10));
        EXPECT_EQ(blockio::ReadFrames(reader, kX, true), std::vector<Frame>({points.x[3], points.x[14], points.x[38]}));
    }
}

TEST_F(ReaderTest, DataLengthOfARange) {
    CAVReadDataLen reader(&kX);
    ASSERT_TRUE(reader.Open(&region.path, 0));
    ASSERT_TRUE(reader.Locate(T0 + 10, T0 + 40));
    const std::deque<AVReadQueueEntry> queue = reader.GetQueue();
    EXPECT_EQ(reader.GetQueuedDataLen(), queue.size() * uint64_t(kBlock - 36) - queue.front().dwOffset);
    // A second locate starts afresh on the indexes read at open, from the
    // key frame before its second; after the last key frame, from that one.
    ASSERT_TRUE(reader.Locate(T0 + 30, T0 + 40));
    const size_t fromTwenty = reader.GetQueue().size();
    EXPECT_LT(fromTwenty, queue.size());
    ASSERT_TRUE(reader.Locate(T0 + 31, T0 + 40));
    EXPECT_LT(reader.GetQueue().size(), fromTwenty);
    EXPECT_FALSE(reader.GetQueue().empty());
}

// A block whose tail names another use costs that block while the file's
// head still names the reader's use (the tail is damaged): the block after
// it starts anew at its first frame head. Once the head names another use
// too, the file was used again, and the read ends.
TEST_F(ReaderTest, BlockOfAnotherUseIsSkippedUntilTheFileIsUsedAgain) {
    CAVReadAllFrame reader(&kX);
    ASSERT_TRUE(reader.Open(&region.path, 0));
    ASSERT_TRUE(reader.Locate(0, T0 + 40));
    const std::deque<AVReadQueueEntry> queue = reader.GetQueue();
    auto tailOf = [&](uint32_t n) {
        return fileBase(0) + (uint64_t(reader.GetHead().byFirstDataBlock) + n + 1) * kBlock - 36;
    };
    const GUID other = {0xDEAD, 1, 1, {1}};
    imagefile::WriteAt(region.image, tailOf(queue[1].wBlock) + 20, &other, sizeof other);
    CReadBlock block(kBlock);
    EXPECT_EQ(reader.ReadNextBlock(block), AVREAD_BLOCK);
    EXPECT_FALSE(block.StartsRun());
    ASSERT_EQ(reader.ReadNextBlock(block), AVREAD_BLOCK);
    EXPECT_TRUE(block.StartsRun());
    FrameHead head;
    std::memcpy(&head, block.GetDataPtr(), sizeof head);
    EXPECT_EQ(head.dwMagic, streamHEADERFLAG);
    EXPECT_TRUE(head.ChannelGUID == kX);

    imagefile::WriteAt(region.image, fileBase(0) + offsetof(BlockFileHead, FileGUID), &other, sizeof other);
    for (const AVReadQueueEntry& e : reader.GetQueue()) imagefile::WriteAt(region.image, tailOf(e.wBlock) + 20, &other, sizeof other);
    EXPECT_EQ(reader.ReadNextBlock(block), AVREAD_OTHER_USE);
}

TEST_F(ReaderTest, KeyFrameEntriesThatPointAstrayArePassedOver) {
    uint64_t position = 0;
    const KeyframeIndexEntry original = keyAt(0, 20, &position);
    KeyframeIndexEntry bad = original;
    const struct {
        const char* what;
        void (*change)(KeyframeIndexEntry*);
    } cases[] = {
        {"offset past the block", [](KeyframeIndexEntry* e) { e->dwOffset = kBlock; }},
        {"block past the blocks used", [](KeyframeIndexEntry* e) { e->wDataBlock = 0xFFF0; }},
        {"block of another channel", [](KeyframeIndexEntry* e) { e->ChannelGUID = kY; }},
        {"span 0", [](KeyframeIndexEntry* e) { e->wBlockSpan = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bad = original;
        c.change(&bad);
        imagefile::WriteAt(region.image, position, &bad, sizeof bad);
        CAVReadKeyFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(T0 + 15, T0 + 40));
        EXPECT_EQ(blockio::ReadFrames(reader, kX, true), std::vector<Frame>({tens.x[30]}));
    }
    // An entry in a block of Y, with Y's channel left in place.
    bad = original;
    for (uint16_t b = 0; b < 100; ++b) {
        bad.wDataBlock = b;
        imagefile::WriteAt(region.image, position, &bad, sizeof bad);
        CAVReadKeyFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        reader.Locate(T0 + 15, T0 + 40);
        CReadBlock block(kBlock);
        int32_t r;
        while ((r = reader.ReadNextBlock(block)) != AVREAD_QUEUE_EMPTY) {
            ASSERT_TRUE(r == AVREAD_BLOCK || r == AVREAD_FAILED);
            if (r == AVREAD_BLOCK) {
                EXPECT_TRUE(block.GetTail()->ChannelGUID == kX) << b;
            }
        }
    }
}

// Such a block is skipped: nothing of it is handed out, and what follows
// of the channel begins at a frame head.
TEST_F(ReaderTest, BlocksWhoseDataDoesNotHoldTogetherAreNotHandedOut) {
    uint64_t position = 0;
    const KeyframeIndexEntry key = keyAt(0, 20, &position);
    ASSERT_GT(key.dwOffset, 0u);
    const uint64_t tail = fileBase(0) + (uint64_t(185) + key.wDataBlock + 1) * kBlock - 36;
    for (const uint32_t length : {kBlock - 35, 0xFFFFFFFFu, key.dwOffset - 1}) {
        SCOPED_TRACE(length);
        imagefile::WriteAt(region.image, tail + 16, &length, sizeof length);
        CAVReadKeyFrame reader(&kX);
        ASSERT_TRUE(reader.Open(&region.path, 0));
        ASSERT_TRUE(reader.Locate(T0 + 20, T0 + 30));
        ASSERT_EQ(reader.GetQueue().front().wBlock, key.wDataBlock);
        CReadBlock block(kBlock);
        int32_t r = reader.ReadNextBlock(block);
        ASSERT_NE(r, AVREAD_FAILED);
        if (r == AVREAD_BLOCK && block.GetSpanNumber() != 0) {
            EXPECT_TRUE(block.StartsRun());
            FrameHead head;
            std::memcpy(&head, block.GetDataPtr(), sizeof head);
            EXPECT_EQ(head.dwMagic, streamHEADERFLAG);
        }
    }
}

TEST_F(ReaderTest, RefreshQueuesWhatTheWriterAddedSince) {
    CAVWriteFrame writer;
    ASSERT_TRUE(writer.Open(&region.path, 3, 1));
    blockio::WriteTask task(&writer, kBlock);
    for (size_t i = 0; i < 40; ++i) ASSERT_TRUE(task.Append(tens.all[i]));  // X 0..19
    EXPECT_TRUE(writer.Flush());
    CAVReadAllFrame all(&kX);
    CAVReadKeyFrame keys(&kX);
    ASSERT_TRUE(all.Open(&region.path, 3));
    ASSERT_TRUE(keys.Open(&region.path, 3));
    ASSERT_TRUE(all.Locate(0, T0 + 100));
    ASSERT_TRUE(keys.Locate(T0, T0 + 100));
    std::vector<Frame> got = blockio::ReadFrames(all, kX, false);
    std::vector<Frame> gotKeys = blockio::ReadFrames(keys, kX, true);
    EXPECT_FALSE(all.Refresh()) << "nothing new yet";

    for (size_t i = 40; i < tens.all.size(); ++i) ASSERT_TRUE(task.Append(tens.all[i]));
    ASSERT_TRUE(task.Finish());
    EXPECT_TRUE(writer.Flush());
    ASSERT_TRUE(all.Refresh());
    ASSERT_TRUE(keys.Refresh());
    // The cutter starts afresh on the new blocks: the frame that ran over
    // the old last block is not whole there, so compare from the next head.
    const std::vector<Frame> more = blockio::ReadFrames(all, kX, false);
    ASSERT_FALSE(more.empty());
    const auto from = std::find(tens.x.begin(), tens.x.end(), more.front());
    ASSERT_NE(from, tens.x.end());
    EXPECT_EQ(more, std::vector<Frame>(from, tens.x.end()));
    EXPECT_LE(got.size() + more.size(), tens.x.size());
    EXPECT_GE(got.size() + more.size() + 1, tens.x.size());
    const std::vector<Frame> moreKeys = blockio::ReadFrames(keys, kX, true);
    gotKeys.insert(gotKeys.end(), moreKeys.begin(), moreKeys.end());
    EXPECT_EQ(gotKeys, std::vector<Frame>({tens.x[10], tens.x[20], tens.x[30]}));
    EXPECT_TRUE(writer.Close(nullptr));
    EXPECT_FALSE(all.Refresh());
}

}  // namespace
