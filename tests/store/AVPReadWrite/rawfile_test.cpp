// Raw access to the record files, snapshot files and picture file of a
// storage path, on record regions made by the card-image builder.
#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/AVReadWrite.h"
#include "store/AVPReadWrite/AdditionalReadWrite.h"
#include "store/AVPReadWrite/PReadWrite.h"
#include "store/HDReadWrite/DiskHead.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using imagefile::ReadAt;
using imagefile::WriteAt;

// Counts this process's open descriptors through /proc. The directory being read adds one itself,
// but does so on each call, so two counts can still be compared.
size_t openDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// A laid-out head for a record file of `fileLen` bytes.
BlockFileHead layoutHead(uint64_t fileLen, uint32_t blockSize) {
    BlockFileHead head;
    InitBlockFileHead(&head);
    BlockFileLayout layout{};
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. A
    // failed layout is recorded, but the head is still returned to the caller.
    EXPECT_TRUE(LayoutBlockFile(&head, fileLen, blockSize, 16 << 10, 1, &layout));
    return head;
}

// Gives each test a fresh image with a registered region of record files. The expected positions
// come from the checker's layout, not from the store's own code, so the two are tested against
// each other.
class RawFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        blockio::Configure(256);
        region = blockio::BuildRegion(dir.file("rec.img"), 256);
        // A failed ASSERT in SetUp keeps the test body from running on a region that was not built
        // or registered.
        ASSERT_FALSE(IsNullGUID(region.path));
        ASSERT_TRUE(region.Register());
        layout("disk.first_file_offset", &firstFileOffset);
        layout("disk.file_len", &fileLen);
        layout("disk.last_file_len", &lastFileLen);
        layout("disk.file_count", &fileCount);
    }
    // Runs after a failed test too. The injected faults and the read-only setting are not part of
    // the fixture object, so left in place they would reach the tests that follow.
    void TearDown() override {
        region.Unregister();
        platform::testhooks::ClearFileFaults();
        blockio::SetReadOnly(false);
    }
    // A value of the checker's own layout math for the region.
    void layout(const std::string& path, uint64_t* out) {
        *out = std::stoull(cardtools::Run("cardcheck.py", "layout " + region.args + " --get " + path));
    }
    // Only the last file differs in length, so this start holds for it as well: nothing before it
    // has another size.
    uint64_t fileBase(uint64_t n) const { return firstFileOffset + n * fileLen; }

    // Declared before the region, so the directory is destroyed after it.
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    blockio::Region region;
    uint64_t firstFileOffset = 0, fileLen = 0, lastFileLen = 0, fileCount = 0;
};

// Writes a head into each file through the store, then finds it at the computed place in the
// image, through the store again and through the checker.
TEST_F(RawFileTest, RecordFilesLieWhereTheDiskHeadPutsThem) {
    ASSERT_EQ(fileCount, 8u);
    for (uint32_t n = 0; n < fileCount; ++n) {
        CAVReadWrite file;
        ASSERT_TRUE(file.Open(&region.path, n, AVP_MODE_READ_WRITE)) << n;
        const uint64_t expected = n + 1 == fileCount ? lastFileLen : fileLen;
        EXPECT_EQ(file.GetFileLen(), expected) << n;
        BlockFileHead head = layoutHead(file.GetFileLen(), 256 << 10);
        // A different count for each file, 100 to 107, shows up a head that landed in another
        // file.
        head.wUseCount = static_cast<uint16_t>(100 + n);
        ASSERT_TRUE(file.WriteFileHead(head));
        // Writing the head moves the position on by a whole 256 KiB block, not by the size of the
        // structure.
        EXPECT_EQ(file.GetPosition(), 256u << 10);
        const std::vector<uint8_t> raw = ReadAt(region.image, fileBase(n), sizeof head);
        ASSERT_EQ(raw.size(), sizeof head);
        EXPECT_EQ(std::memcmp(raw.data(), &head, sizeof head), 0) << n;
        BlockFileHead back{};
        ASSERT_TRUE(file.ReadFileHead(&back));
        EXPECT_EQ(back.wUseCount, 100 + n);
    }
    // The checker reads the heads where the store wrote them.
    EXPECT_EQ(region.Check("--get block_files.*.head.use_count"), "100\n101\n102\n103\n104\n105\n106\n107\n");

    // Files count from 0, so with eight of them number 8 is the first that does not exist.
    CAVReadWrite beyond;
    EXPECT_FALSE(beyond.Open(&region.path, static_cast<uint32_t>(fileCount), AVP_MODE_READ));
    EXPECT_FALSE(beyond.IsOpen());
    const GUID unknown = {1, 2, 3, {4}};
    EXPECT_FALSE(beyond.Open(&unknown, 0, AVP_MODE_READ));
}

TEST_F(RawFileTest, DiskHeadsThatDoNotPlaceFilesAreRefused) {
    // The same damage in both copies: the backup cannot stand in.
    const std::vector<uint8_t> original = ReadAt(region.image, 0, sizeof(DiskHead));
    // The backup copy of the disk head fills the last DiskHeadLength(512) bytes of the region.
    const uint64_t backup = region.capacity - DiskHeadLength(512);
    const struct {
        const char* what;
        uint32_t offset;
        uint32_t value;
    } cases[] = {
        {"version 2", offsetof(DiskHead, dwVersion), 2},
        {"head size", offsetof(DiskHead, dwHeadSize), 221},
        {"file count past the region", offsetof(DiskHead, dwFileNum), 1000},
        {"file count 0", offsetof(DiskHead, dwFileNum), 0},
    };
    // Both copies are put back from the original before one field is changed, so each case has a
    // single fault and none carries over to the next.
    for (const auto& c : cases) {
        for (const uint64_t copy : {uint64_t(0), backup}) {
            WriteAt(region.image, copy, original.data(), original.size());
            WriteAt(region.image, copy + c.offset, &c.value, sizeof c.value);
        }
        // Counted again while the file object is still alive, so a failed Open has to close the
        // device itself and can't leave that to the destructor.
        const size_t before = openDescriptors();
        CAVReadWrite file;
        EXPECT_FALSE(file.Open(&region.path, 0, AVP_MODE_READ)) << c.what;
        EXPECT_FALSE(file.IsOpen()) << c.what;
        EXPECT_EQ(openDescriptors(), before) << c.what << ": the device stays open";
    }
}

TEST_F(RawFileTest, TablesAreWholeBuffersWithTheLastOneZeroPadded) {
    CAVReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 1, AVP_MODE_READ_WRITE));
    BlockFileHead head = layoutHead(file.GetFileLen(), 256 << 10);
    const uint64_t base = fileBase(1);
    // The head gives the table's start in blocks, counted from the start of the file.
    const uint64_t keyframeAt = base + uint64_t(head.byKeyframeIndexStart) * head.dwBlockSize;
    // Junk is laid over the table's first block, so zeros found there later must have been written
    // and can't be what a fresh image held.
    const std::vector<uint8_t> junk(head.dwBlockSize, 0xEE);
    WriteAt(region.image, keyframeAt, junk.data(), junk.size());

    // No entries: nothing written, reported as written; read back: a failure.
    const uint64_t before = testsupport::ImageFingerprint(region.image);
    // With a count of zero in the head the entry pointer is not needed, so null is accepted here.
    EXPECT_TRUE(file.WriteKeyframeIndex(head, nullptr));
    EXPECT_TRUE(file.WriteBlockIndex(head, nullptr));
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
    std::vector<KeyframeIndexEntry> entries;
    EXPECT_FALSE(file.ReadKeyframeIndex(head, &entries));
    std::vector<GUID> index;
    EXPECT_FALSE(file.ReadBlockIndex(head, &index));

    // Ten entries in a 256 KiB buffer: 280 bytes, then zeros.
    std::vector<KeyframeIndexEntry> ten(10);
    for (uint32_t i = 0; i < 10; ++i) {
        ten[i].ChannelGUID = {i + 1, 0, 0, {}};
        ten[i].wDataBlock = static_cast<uint16_t>(i);
        ten[i].wBlockSpan = 1;
        ten[i].dwOffset = 44 * i;
        ten[i].dwTime = 1000 + i;
    }
    // The head's count decides how much is written: 10 entries of 28 bytes make 280, and the other
    // 261864 bytes of the block must be zero.
    head.dwKeyframesUsed = 10;
    ASSERT_TRUE(file.WriteKeyframeIndex(head, ten.data()));
    const std::vector<uint8_t> raw = ReadAt(region.image, keyframeAt, head.dwBlockSize);
    EXPECT_EQ(std::memcmp(raw.data(), ten.data(), 280), 0);
    EXPECT_EQ(std::count(raw.begin() + 280, raw.end(), 0), static_cast<std::ptrdiff_t>(raw.size() - 280));
    ASSERT_TRUE(file.ReadKeyframeIndex(head, &entries));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[9].dwTime, 1009u);

    // A block index of more entries than one buffer holds.
    std::vector<GUID> many(20000);
    for (uint32_t i = 0; i < many.size(); ++i) many[i] = {i, 7, 7, {}};
    // Again the head's count rules, not the vector's length: 500 of the 20000 entries go out, or
    // 8000 bytes, and 500 come back.
    head.wDataBlocksUsed = 500;
    ASSERT_TRUE(file.WriteBlockIndex(head, many.data()));
    ASSERT_TRUE(file.ReadBlockIndex(head, &index));
    ASSERT_EQ(index.size(), 500u);
    EXPECT_TRUE(index[499] == many[499]);

    // Counts that would run past the blocks the head gives a table.
    head.dwKeyframesUsed = head.byKeyframeBlocks * head.dwBlockSize / 28 + 1;
    // A block of 262144 bytes holds 9362 whole entries of 28 bytes, so for a table of one block a
    // count of 9363 is refused.
    EXPECT_FALSE(file.ReadKeyframeIndex(head, &entries));
    // The vector still held the ten entries read before, so a refused read must also empty it.
    EXPECT_TRUE(entries.empty());
    // The count passed here takes the place of the head's 500. At 16 bytes each, 20000 entries
    // need 320000 bytes, more than a 262144-byte block.
    EXPECT_FALSE(file.ReadBlockIndex(head, &index, 20000));
}

// Data blocks are numbered from the first data block, not from the start of the file. The test
// tries the numbers on both sides of the file's end.
TEST_F(RawFileTest, NothingIsReadOrWrittenPastTheFile) {
    CAVReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 2, AVP_MODE_READ_WRITE));
    const BlockFileHead head = layoutHead(file.GetFileLen(), 256 << 10);
    // The blocks in the file less those ahead of the data, so valid numbers run from 0 to
    // dataBlocks - 1.
    const uint32_t dataBlocks = static_cast<uint32_t>(file.GetFileLen() / head.dwBlockSize) - head.byFirstDataBlock;
    CReadBlock block(256 << 10);
    std::memset(block.GetBuffer(), 0xAB, block.GetSize());
    const uint64_t before = testsupport::ImageFingerprint(region.image);
    // The first number past the end would fall on the start of file 3, which is why the
    // fingerprint of the whole image is compared afterwards.
    EXPECT_FALSE(file.WriteDataBlock(head, block, dataBlocks));
    EXPECT_FALSE(file.WriteDataBlock(head, block, 0xFFFF));
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before) << "a write reached the next file";
    EXPECT_FALSE(file.ReadDataBlock(head, block, dataBlocks));
    // The last block of the file is still a data block.
    EXPECT_TRUE(file.WriteDataBlock(head, block, dataBlocks - 1));
    EXPECT_TRUE(file.ReadDataBlock(head, block, dataBlocks - 1));
    EXPECT_EQ(block.GetBuffer()[0], 0xAB);
    // A buffer of another size than the head's blocks is not written.
    CReadBlock small(4096);
    EXPECT_FALSE(file.WriteDataBlock(head, small, 0));
}

// Under the read-only setting an Open for reading and writing still succeeds; it is the write that
// fails, and the image stays as it was.
TEST_F(RawFileTest, ReadOnlySettingOpensForReadingOnly) {
    blockio::SetReadOnly(true);
    const uint64_t before = testsupport::ImageFingerprint(region.image);
    CAVReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 0, AVP_MODE_READ_WRITE));
    EXPECT_FALSE(file.WriteFileHead(layoutHead(file.GetFileLen(), 256 << 10)));
    BlockFileHead head{};
    // This test wrote no head, so the read returns what the region already held.
    EXPECT_TRUE(file.ReadFileHead(&head));
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
}

// A table read that fails must leave the caller's vector empty, and the same file object must be
// able to read again afterwards.
TEST_F(RawFileTest, FailedTableReadLeavesNothing) {
    CAVReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 3, AVP_MODE_READ_WRITE));
    BlockFileHead head = layoutHead(file.GetFileLen(), 256 << 10);
    std::vector<GUID> entries(100, GUID{9, 9, 9, {}});
    head.wDataBlocksUsed = 100;
    ASSERT_TRUE(file.WriteBlockIndex(head, entries.data()));
    // Set only after the index is written, so that just the reading is hit. One read of the image
    // fails: the first ReadBlockIndex returns false and the second gets through.
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, ERROR_IO_DEVICE, region.image);
    std::vector<GUID> back;
    EXPECT_FALSE(file.ReadBlockIndex(head, &back));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(file.ReadBlockIndex(head, &back));
    EXPECT_EQ(back.size(), 100u);
}

TEST_F(RawFileTest, SnapshotFileSections) {
    CAdditionalReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 4, AVP_MODE_READ_WRITE));
    // File 4 is not the last of the eight, so it has the common length.
    EXPECT_EQ(file.GetFileLen(), fileLen);
    // The offsets count from the start of the file. This layout is handed to each call and is not
    // written to the card here, so the calls work from these values alone.
    AdditionalFileHead layout{};
    layout.dwIndexOffset = 0x40000;
    layout.dwIndexEntrySize = 32;
    layout.dwBlockInfoOffset = 0x80000;
    layout.dwBlockInfoEntrySize = 24;
    layout.dwDataOffset = 0xC0000;
    layout.dwBlockSize = 0x40000;
    const uint64_t base = fileBase(4);

    std::vector<uint8_t> index(100 * 32);
    // A varying pattern, so that bytes moved or repeated within an entry show up in the
    // comparison.
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(file.WriteIndexSection(layout, index.data(), 100));
    CBlockBuffer buffer(0x40000);
    std::vector<uint8_t> back;
    ASSERT_TRUE(file.ReadIndexSection(layout, &back, 100, buffer));
    EXPECT_EQ(back, index);
    // Reads the whole stretch up to the block infos at 0x80000. The 100 entries take 3200 bytes,
    // and the remaining 258944 must be zero.
    const std::vector<uint8_t> onCard = ReadAt(region.image, base + 0x40000, 0x40000);
    EXPECT_TRUE(std::equal(index.begin(), index.end(), onCard.begin()));
    EXPECT_EQ(std::count(onCard.begin() + index.size(), onCard.end(), 0),
              static_cast<std::ptrdiff_t>(onCard.size() - index.size()));

    std::vector<uint8_t> infos(50 * 24, 0x3C);
    ASSERT_TRUE(file.WriteBlockInfoSection(layout, infos.data(), 50));
    back.clear();
    ASSERT_TRUE(file.ReadBlockInfoSection(layout, &back, 50, buffer));
    EXPECT_EQ(back, infos);

    CBlockBuffer block(0x40000);
    std::memset(block.GetBuffer(), 0x77, block.GetSize());
    ASSERT_TRUE(file.WriteSectionBlock(layout, block, 2));
    // Section blocks count from the data offset: block 2 lies at 0xC0000 + 2 * 0x40000 = 0x140000
    // in the file.
    EXPECT_EQ(ReadAt(region.image, base + 0xC0000 + 2 * 0x40000, 1)[0], 0x77);
    // Cleared between write and read, so the 0x77 must come from the card. Checking the last byte,
    // 0x3FFFF, shows that the block was read to its end.
    block.Clear();
    ASSERT_TRUE(file.ReadSectionBlock(layout, block, 2));
    EXPECT_EQ(block.GetBuffer()[0x3FFFF], 0x77);
    // Position reads and writes need a private-header offset in the head.
    EXPECT_FALSE(file.ReadAtPosition(layout, block, 0));
    layout.byPrivateHeadOffset = 88;
    // The position is a byte offset in the file, here 0x140000, the same place as section block 2.
    EXPECT_TRUE(file.ReadAtPosition(layout, block, 0xC0000 + 2 * 0x40000));
}

TEST_F(RawFileTest, SnapshotSectionTooShortIsAssertedAndRefused) {
    // Capturing starts before the first call on the file, so that the assertion texts searched for
    // below are in the output.
    blockio::OutputCapture output(dir.file("output.txt"));
    CAdditionalReadWrite file;
    ASSERT_TRUE(file.Open(&region.path, 4, AVP_MODE_READ_WRITE));
    AdditionalFileHead layout{};
    layout.dwIndexOffset = 0x40000;
    layout.dwIndexEntrySize = 32;
    layout.dwBlockInfoOffset = 0x40000 + 64;  // room for two entries
    layout.dwDataOffset = 0x40000 + 64 + 48;  // room for two block infos
    layout.dwBlockSize = 0x40000;
    const uint64_t before = testsupport::ImageFingerprint(region.image);
    std::vector<uint8_t> entries(100 * 32, 1);
    // The 100 entries need 3200 bytes, but the block infos begin 64 bytes after the index. The
    // write is refused whole, with no part of it reaching the image.
    EXPECT_FALSE(file.WriteIndexSection(layout, entries.data(), 100));
    EXPECT_FALSE(file.WriteBlockInfoSection(layout, entries.data(), 100));
    EXPECT_EQ(testsupport::ImageFingerprint(region.image), before);
    CBlockBuffer buffer(0x40000);
    std::vector<uint8_t> back;
    EXPECT_FALSE(file.ReadBlockInfoSection(layout, &back, 100, buffer));
    // A read of no entries is refused as well, and does not count as an empty success.
    EXPECT_FALSE(file.ReadIndexSection(layout, &back, 0, buffer));
    const std::string text = output.Text();
    // The number in each text is part of the match, so a change to what the store prints for these
    // assertions must be made here too.
    EXPECT_NE(text.find("AVPReadWrite\\AdditionalReadWrite:94 ASSERT"), std::string::npos) << text;
    EXPECT_NE(text.find("AVPReadWrite\\AdditionalReadWrite:116 ASSERT"), std::string::npos) << text;
    EXPECT_NE(text.find("avpreadwrite\\AVPReadWrite:182 ASSERT"), std::string::npos) << text;
}

TEST_F(RawFileTest, PictureFile) {
    // A picture path: the region of the image from 16 MiB, 8 MiB long.
    const GUID picture = {0xABCDEF01u, 1, 2, {3}};
    const GUID group{};
    // The picture region lies in the same image as the record files. Each test builds its own
    // image, so writing over it harms no other test.
    const uint64_t start = 16 << 20, capacity = 8 << 20;
    ASSERT_TRUE(AddStoragePathInfo(&group, &picture, region.image.c_str(), &start, &capacity, 512, 1));
    CPReadWrite file;
    ASSERT_TRUE(file.Open(&picture, AVP_MODE_READ_WRITE));
    EXPECT_EQ(file.GetFileLen(), capacity);
    PictureFileHead head{};
    head.dwFlag = 0x4C464B42u;
    head.bySize = 48;
    head.dwBlockSize = 0x20000;
    head.byOwnerFirstBlock = 1;
    head.byOwnerBlocks = 1;
    head.wFirstDataBlock = 4;
    // The head fills the region exactly: 8 MiB in blocks of 0x20000 bytes is 64 blocks, 4 ahead of
    // the data and 60 of data.
    head.dwDataBlocks = 60;
    head.ullCapacity = capacity;
    ASSERT_TRUE(file.WriteFileHead(head));
    const std::vector<uint8_t> onCard = ReadAt(region.image, start, sizeof head);
    EXPECT_EQ(std::memcmp(onCard.data(), &head, sizeof head), 0);
    PictureFileHead back{};
    ASSERT_TRUE(file.ReadFileHead(&back));
    EXPECT_EQ(std::memcmp(&back, &head, sizeof head), 0);

    // One owner of 16 bytes for each data block, 960 bytes in all, stored from block 1 of the
    // region.
    std::vector<uint8_t> owners(60 * 16);
    for (size_t i = 0; i < owners.size(); ++i) owners[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(file.WriteOwnerTable(head, owners.data()));
    std::vector<uint8_t> ownersBack;
    ASSERT_TRUE(file.ReadOwnerTable(head, &ownersBack));
    EXPECT_EQ(ownersBack, owners);
    const std::vector<uint8_t> raw = ReadAt(region.image, start + 0x20000, 60 * 16);
    EXPECT_EQ(raw, owners);

    CBlockBuffer block(0x20000);
    std::memset(block.GetBuffer(), 0x42, block.GetSize());
    ASSERT_TRUE(file.WriteBlock(head, block, 59));
    // Data block 59 is block 59 + 4 = 63 of the region, its last. Block 60 would start right at
    // the region's end, so that write is refused.
    EXPECT_EQ(ReadAt(region.image, start + (59 + 4) * 0x20000ull, 1)[0], 0x42);
    EXPECT_FALSE(file.WriteBlock(head, block, 60)) << "past the picture region";

    // An owner table that would run into the data blocks is refused.
    head.dwDataBlocks = 3 * 0x20000 / 16 + 1;
    // Blocks 1 to 3 lie between the head and the data and hold 3 * 131072 / 16 = 24576 owners, one
    // fewer than the head now claims. The array has only 960 bytes, so the refusal must come
    // before anything is copied from it.
    EXPECT_FALSE(file.WriteOwnerTable(head, owners.data()));
    file.Close();

    const int64_t offset = static_cast<int64_t>(start), length = static_cast<int64_t>(capacity);
    // Opens the same range by image path, start and length, without the registered path, and must
    // find the same head.
    ASSERT_TRUE(file.OpenRaw(region.image.c_str(), AVP_MODE_READ, &offset, &length));
    ASSERT_TRUE(file.ReadFileHead(&back));
    // The count raised above was changed only in memory, so the card still gives 60.
    EXPECT_EQ(back.dwDataBlocks, 60u);
    // The fixture unregisters only its own region, so the path added by this test is removed here.
    DelStoragePathInfo(&picture);
}

}  // namespace
