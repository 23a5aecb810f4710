// Block-file records: the fresh head, the validity check, the layout of a
// file (the worked examples, the limits of the head's fields) and the
// consistency check of a head read from a card.
#include "store/AVPReadWrite/BlockFileFormat.h"

#include "platform/win/testhooks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// 64-bit, so that products such as 8 * GiB do not overflow 32 bits; the block sizes and densities
// made from them are narrowed to uint32_t in the tables.
constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;

// A head from here has no layout yet: validity tests set dwBlockSize by hand, the others call
// LayoutBlockFile to fill in the index positions.
BlockFileHead freshHead() {
    BlockFileHead h;
    InitBlockFileHead(&h);
    return h;
}

// Checks the head by byte offset rather than by field, so that a reordered or padded struct fails
// here even when the fields still read back correctly.
TEST(BlockFileFormat, FreshHeadBytes) {
    BlockFileHead h = freshHead();
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
    EXPECT_EQ(std::memcmp(b, "BKFL", 4), 0);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[6], 56);
    EXPECT_EQ(b[7], BLOCK_FILE_WRITING);
    EXPECT_EQ(b[11], 36);
    EXPECT_EQ(b[16], 1);
    EXPECT_EQ(b[17], 16);
    EXPECT_EQ(b[18], 28);
    for (int i : {8, 9, 10, 12, 13, 14, 15, 19, 24, 28, 32, 36, 40, 55}) EXPECT_EQ(b[i], 0) << i;
    const uint8_t badBlock[16] = {0xDA, 0x29, 0x63, 0x39, 0x68, 0x43, 0xFE, 0x48,
                                  0x84, 0x0E, 0xAB, 0xED, 0xE0, 0x13, 0xBB, 0xE9};
    // Compared as raw bytes because the first three GUID fields are stored little-endian, and it
    // is the order in memory that ends up in a file.
    EXPECT_EQ(std::memcmp(&BAD_BLOCK_GUID, badBlock, 16), 0);
}

TEST(BlockFileFormat, ValidityLooksAtConstantsAndBlockSizeOnly) {
    BlockFileHead h = freshHead();
    h.dwBlockSize = 256 * KiB;
    // Neither an odd status nor a large used count makes a head invalid; bounding the counts is
    // left to IsConsistentBlockFileHead, which also knows the file length.
    h.byStatus = 9;
    h.wDataBlocksUsed = 60000;
    EXPECT_TRUE(IsValidBlockFileHead(&h, 256 * KiB));
    EXPECT_FALSE(IsValidBlockFileHead(&h, 512 * KiB));
    // The configured size by default (512 KiB before any text).
    EXPECT_FALSE(IsValidBlockFileHead(&h));
    h.dwBlockSize = 512 * KiB;
    EXPECT_TRUE(IsValidBlockFileHead(&h));
    struct Change {
        size_t offset;
        uint8_t value;
    } changes[] = {{0, 'X'}, {4, 2}, {6, 55}, {11, 35}, {16, 2}, {17, 15}, {18, 27}};
    // Each change is made to a fresh copy of a valid head, so every refusal comes from that one
    // byte alone. Offset 4, for example, holds 1 in a fresh head and is set to 2.
    for (const Change& c : changes) {
        BlockFileHead broken = h;
        reinterpret_cast<uint8_t*>(&broken)[c.offset] = c.value;
        EXPECT_FALSE(IsValidBlockFileHead(&broken)) << c.offset;
    }
    EXPECT_FALSE(IsValidBlockFileHead(nullptr));
}

// Block 0 is the head, then come the block index, the key-frame index and the data. For 8 GiB in
// 512 KiB blocks there are 16384 blocks; one key frame per 16 KiB gives 524288 entries of 28
// bytes, which fill 28 blocks. The first data block is 1 + 1 + 28 = 30, leaving 16384 - 30 =
// 16354. Capacity counts what the whole index blocks hold: at 128 MiB 8192 entries are wanted, but
// one 256 KiB block holds 262144 / 28 = 9362.
TEST(BlockFileFormat, LayoutExamples) {
    struct Case {
        uint64_t fileLen;
        uint32_t blockSize, density;
        uint8_t indexBlocks, keyframeBlocks, firstData;
        uint32_t dataBlocks, keyframeCapacity;
    } cases[] = {
        {8 * GiB, 512 * KiB, 16 * KiB, 1, 28, 30, 16354, 524288},
        {128 * MiB, 256 * KiB, 16 * KiB, 1, 1, 3, 509, 9362},
        {64 * MiB, 256 * KiB, 16 * KiB, 1, 1, 3, 253, 9362},
        {992 * MiB, 512 * KiB, 16 * KiB, 1, 4, 6, 1978, 74898},
    };
    for (const Case& c : cases) {
        BlockFileHead h = freshHead();
        // Stale values from an earlier use of the file: laying it out again must clear the counts
        // of used blocks and key frames and the times, but keep the use count and the bad-block
        // count.
        h.wUseCount = 7;
        h.wBadBlocks = 3;
        h.wDataBlocksUsed = 12;
        h.dwKeyframesUsed = 40;
        h.dwStartTime = h.dwEndTime = 99;
        GUID before = h.FileGUID;
        BlockFileLayout layout{};
        ASSERT_TRUE(LayoutBlockFile(&h, c.fileLen, c.blockSize, c.density, 2, &layout)) << c.fileLen;
        EXPECT_EQ(h.byBlockIndexStart, 1);
        EXPECT_EQ(h.byBlockIndexBlocks, c.indexBlocks);
        EXPECT_EQ(h.byKeyframeIndexStart, 1 + c.indexBlocks);
        EXPECT_EQ(h.byKeyframeBlocks, c.keyframeBlocks);
        EXPECT_EQ(h.byFirstDataBlock, c.firstData);
        EXPECT_EQ(layout.dwDataBlocks, c.dataBlocks);
        EXPECT_EQ(layout.dwKeyframeCapacity, c.keyframeCapacity);
        EXPECT_EQ(h.dwBlockSize, c.blockSize);
        EXPECT_EQ(h.byStreamType, 2);
        EXPECT_EQ(h.byStatus, BLOCK_FILE_WRITING);
        EXPECT_EQ(h.wUseCount, 7);  // kept
        EXPECT_EQ(h.wBadBlocks, 3);  // kept
        EXPECT_EQ(h.wDataBlocksUsed, 0);
        EXPECT_EQ(h.dwKeyframesUsed, 0u);
        EXPECT_EQ(h.dwStartTime, 0u);
        EXPECT_EQ(h.dwEndTime, 0u);
        EXPECT_NE(h.FileGUID, before);
        // Ties the two functions together: whatever LayoutBlockFile accepts must also pass the
        // consistency check for the same length and block size.
        EXPECT_TRUE(IsConsistentBlockFileHead(&h, c.fileLen, c.blockSize));
    }
}

TEST(BlockFileFormat, EachLayoutGetsANewFileGuid) {
    int n = 0;
    // The hook numbers the GUIDs 1, 2 and so on, which shows that each layout asks for exactly
    // one. The lambda refers to the local n, so the hook has to be reset before the test returns.
    platform::testhooks::SetGuidSource([&](GUID* g) { *g = GUID{static_cast<uint32_t>(++n), 0, 0, {}}; });
    BlockFileHead h = freshHead();
    // The layout output is optional; a null pointer still fills in the head.
    ASSERT_TRUE(LayoutBlockFile(&h, 128 * MiB, 256 * KiB, 16 * KiB, 1, nullptr));
    EXPECT_EQ(h.FileGUID.Data1, 1u);
    ASSERT_TRUE(LayoutBlockFile(&h, 128 * MiB, 256 * KiB, 16 * KiB, 1, nullptr));
    EXPECT_EQ(h.FileGUID.Data1, 2u);
    platform::testhooks::SetGuidSource(nullptr);
}

TEST(BlockFileFormat, LayoutsTheHeadCannotHoldAreRefused) {
    struct Case {
        uint64_t fileLen;
        uint32_t blockSize, density;
    } cases[] = {
        {8 * GiB, 64 * KiB, 1 * KiB},      // key-frame index of 3584 blocks: first data block > 255
        {8 * GiB, 64 * KiB, 16 * KiB},     // 131072 blocks: more than 65535 data blocks
        {512 * KiB, 256 * KiB, 16 * KiB},  // 2 blocks: no room behind the indexes
        {128 * MiB, 0, 16 * KiB},
        {128 * MiB, 256 * KiB, 0},
    };
    for (const Case& c : cases) {
        BlockFileHead h = freshHead();
        BlockFileHead before = h;
        EXPECT_FALSE(LayoutBlockFile(&h, c.fileLen, c.blockSize, c.density, 1, nullptr)) << c.fileLen;
        // A refused layout must leave the head byte for byte as it was, so a caller can go on
        // using the old one.
        EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
    }
    // Exactly at the limits of the fields, and one past them.
    struct Limit {
        uint64_t blocks;
        uint32_t density;
        bool ok;
        uint32_t firstData, dataBlocks;
    } limits[] = {
        {1000, 111, true, 255, 745},  // 1 + 253 key-frame blocks
        {1000, 110, false, 0, 0},     // 1 + 255: first data block 257
        {65561, 256 * KiB, true, 26, 65535},
        {65562, 256 * KiB, false, 0, 0},
    };
    // At density 111 a file of 1000 blocks of 64 KiB wants 590414 entries, 253 blocks, so data
    // starts at 255, the most a byte holds. With 65561 blocks the 26 in front of the data leave
    // 65535, the largest 16-bit count; one block more would make 65536.
    for (const Limit& l : limits) {
        BlockFileHead h = freshHead();
        BlockFileLayout layout{};
        ASSERT_EQ(LayoutBlockFile(&h, l.blocks * 64 * KiB, 64 * KiB, l.density, 1, &layout), l.ok) << l.blocks;
        if (!l.ok) continue;
        EXPECT_EQ(h.byFirstDataBlock, l.firstData);
        EXPECT_EQ(layout.dwDataBlocks, l.dataBlocks);
    }
}

TEST(BlockFileFormat, ConsistencyBoundsEveryCountByTheFile) {
    BlockFileHead good = freshHead();
    ASSERT_TRUE(LayoutBlockFile(&good, 128 * MiB, 256 * KiB, 16 * KiB, 1, nullptr));
    // Both counts sit exactly at their capacity, 512 - 3 = 509 data blocks and 262144 / 28 = 9362
    // key frames, so the first two cases fail by going just one over.
    good.wDataBlocksUsed = 509;
    good.dwKeyframesUsed = 9362;
    EXPECT_TRUE(IsConsistentBlockFileHead(&good, 128 * MiB, 256 * KiB));
    struct Case {
        const char* what;
        void (*change)(BlockFileHead*);
        uint64_t fileLen;
    } cases[] = {
        {"more data blocks than the file", [](BlockFileHead* h) { h->wDataBlocksUsed = 510; }, 128 * MiB},
        {"more key frames than the index", [](BlockFileHead* h) { h->dwKeyframesUsed = 9363; }, 128 * MiB},
        {"index start moved", [](BlockFileHead* h) { h->byKeyframeIndexStart = 3; }, 128 * MiB},
        {"first data block moved", [](BlockFileHead* h) { h->byFirstDataBlock = 2; }, 128 * MiB},
        {"indexes past the file", [](BlockFileHead* h) { h->byKeyframeBlocks = 200, h->byFirstDataBlock = 202; },
         128 * MiB},
        {"shorter file", [](BlockFileHead*) {}, 64 * MiB},
        {"not valid", [](BlockFileHead* h) { h->wVersion = 2; }, 128 * MiB},
    };
    // Two cases rest on the used count of 509. With 200 key-frame blocks the starts still add up
    // (1 + 1 + 200 = 202), but only 512 - 202 = 310 data blocks remain; a 64 MiB file has 256 - 3
    // = 253.
    for (const Case& c : cases) {
        BlockFileHead h = good;
        c.change(&h);
        EXPECT_FALSE(IsConsistentBlockFileHead(&h, c.fileLen, 256 * KiB)) << c.what;
    }
}

}  // namespace
