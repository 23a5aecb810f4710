// The layout a format gives a region: the worked examples, the remainder
// rules for the last file, the area caps, the head length per sector size,
// the refusal of regions whose file table has no room, and the consistency
// check that every head read from a card must pass.
#include "store/HDReadWrite/DiskHead.h"
#include "store/HDReadWrite/InitialHD.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;
// These are a file length of 128 MiB and a granularity of 64 MiB for the last file. Space left
// after the whole files becomes one more file only in steps of that granularity; what is below a
// step stays leftover.
constexpr uint64_t kPlayerFile = 128 * MiB, kPlayerRemainder = 64 * MiB;

// The head is read from cards by copying its bytes straight into the struct, so the tests pin byte
// positions and not just field values. A field that moves would make existing cards unreadable
// even if code using the names still compiled. The single-byte checks and the copies below assume
// a little-endian host.
TEST(DiskHeadLayout, HeadBytesInFileOrder) {
    DiskHead h{};
    ASSERT_TRUE(CInitialHD::InitHead(&h, 32 * GiB, 512, kPlayerFile, kPlayerRemainder));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
    const uint8_t magic[16] = {0x15, 0x2B, 0x04, 0x10, 0xBA, 0xD1, 0x32, 0x42,
                               0x9D, 0xC1, 0xA6, 0x6F, 0xD2, 0x8A, 0x8D, 0xCC};
    // 220 is the size of the record itself, bytes 0-219, not dwHeadLen, which is 4096 for this
    // sector size.
    EXPECT_EQ(b[0], 220);
    EXPECT_EQ(std::memcmp(b + 4, magic, 16), 0);
    EXPECT_EQ(b[20], 1);
    uint64_t capacity;
    // Byte 44 is not a multiple of eight, so the value is copied out rather than read through a
    // uint64_t pointer.
    std::memcpy(&capacity, b + 44, 8);
    EXPECT_EQ(capacity, 32 * GiB);
    uint32_t fileNum;
    std::memcpy(&fileNum, b + 208, 4);
    EXPECT_EQ(fileNum, 256u);
}

TEST(DiskHeadLayout, PlayerSettingsOn32GiB) {
    DiskHead h{};
    ASSERT_TRUE(CInitialHD::InitHead(&h, 32 * GiB, 512, kPlayerFile, kPlayerRemainder));
    EXPECT_EQ(h.dwHeadLen, 4096u);
    // The unary plus hands over a copy of the value. EXPECT_EQ binds its arguments to references,
    // and the 64-bit fields of this head need not lie on 8-byte boundaries. The 32-bit fields do
    // without it.
    EXPECT_EQ(+h.ullRemainLen, 32 * GiB - 4096);
    for (uint32_t k = 0; k < DISK_AREA_COUNT; ++k) {
        EXPECT_EQ(h.Areas[k].dwLength, 2 * MiB) << k;
        EXPECT_EQ(+h.Areas[k].ullOffset, 4096 + k * 2 * MiB) << k;
        // Backups mirror the main areas: area 0 ends where the backup head begins, at capacity -
        // 4096, and each later area lies below the one before. Area 5 is therefore the lowest and
        // bounds the files from above.
        EXPECT_EQ(+h.Areas[k].ullBackupOffset, 32 * GiB - 4096 - (k + 1) * 2 * MiB) << k;
    }
    EXPECT_EQ(+h.ullFirstFileOffset, 12 * MiB + 4096);
    EXPECT_EQ(+h.ullFileLen, 128 * MiB);
    EXPECT_EQ(h.dwFileNum, 256u);
    EXPECT_EQ(+h.ullLastFileLen, 64 * MiB);
    // The data region is 32768 - 24 = 32744 MiB less 8 KiB. After 255 files of 128 MiB, 104 MiB
    // less 8 KiB remain: 64 MiB form file 256 and 40 MiB less 8 KiB are left over.
    EXPECT_EQ(+h.ullLeftoverLen, 40 * MiB - 8192);
    EXPECT_EQ(+h.ullFileLen * (h.dwFileNum - 1) + h.ullLastFileLen, 32704 * MiB);
    EXPECT_TRUE(IsConsistentDiskHead(h));
}

TEST(DiskHeadLayout, PlayerSmallestRegion) {
    DiskHead h{};
    ASSERT_TRUE(CInitialHD::InitHead(&h, 1 * GiB, 512, kPlayerFile, kPlayerRemainder));
    // Offsets are written out as plain numbers, so a mistake in a formula shared with the code
    // cannot hide here.
    const uint64_t mains[] = {4096, 2101248, 4198400, 6295552, 8392704, 10489856};
    const uint64_t backups[] = {1071640576, 1069543424, 1067446272, 1065349120, 1063251968, 1061154816};
    for (uint32_t k = 0; k < DISK_AREA_COUNT; ++k) {
        EXPECT_EQ(+h.Areas[k].ullOffset, mains[k]);
        EXPECT_EQ(+h.Areas[k].ullBackupOffset, backups[k]);
    }
    EXPECT_EQ(+h.ullFirstFileOffset, 12587008u);
    EXPECT_EQ(h.dwFileNum, 8u);
    EXPECT_EQ(+h.ullLastFileLen, 64 * MiB);
    EXPECT_EQ(+h.ullLeftoverLen, 41934848u);
    EXPECT_EQ(+h.ullRemainLen, 1073737728u);
}

TEST(DiskHeadLayout, DefaultsOn1GiBLeaveNoRoomForTheFileTable) {
    // With the default settings a 1 GiB region gets area 0 of length 0 while
    // the head counts one file: such a region is refused.
    DiskHead h{};
    // The fields are examined after the refusal, so InitHead has to fill them in before it returns
    // false.
    EXPECT_FALSE(CInitialHD::InitHead(&h, 1 * GiB, 512, 8 * GiB, 32 * MiB));
    EXPECT_EQ(h.Areas[AREA_FILE_INFO].dwLength, 0u);
    for (uint32_t k = 1; k < DISK_AREA_COUNT; ++k) EXPECT_EQ(h.Areas[k].dwLength, 2 * MiB);
    EXPECT_EQ(+h.ullFirstFileOffset, 10 * MiB + 4096);
    EXPECT_EQ(h.dwFileNum, 1u);
    // No whole 8 GiB file fits. The 1004 MiB less 8 KiB between the areas are cut down to 31 steps
    // of 32 MiB, which makes the only file also the last one.
    EXPECT_EQ(+h.ullLastFileLen, 992 * MiB);
    EXPECT_EQ(+h.ullLeftoverLen, 12 * MiB - 8192);
    EXPECT_FALSE(IsConsistentDiskHead(h));
}

TEST(DiskHeadLayout, RemainderDecidesTheLastFile) {
    // With the player's settings and up to a few GiB, the areas take 24 MiB
    // and the two heads 8 KiB, so the data region is capacity - that.
    const uint64_t fixed = 24 * MiB + 8192;
    // When no extra file is made, the last file is simply a whole one, so last is 128 MiB and not
    // 0 in the first two cases.
    struct Case {
        const char* what;
        uint64_t capacity;
        uint32_t files;
        uint64_t last, leftover;
    } cases[] = {
        {"remainder 0", 8 * 128 * MiB + fixed, 8, 128 * MiB, 0},
        {"remainder below the granularity", 8 * 128 * MiB + 10 * MiB + fixed, 8, 128 * MiB, 10 * MiB},
        {"remainder exactly the granularity", 8 * 128 * MiB + 64 * MiB + fixed, 9, 64 * MiB, 0},
        {"remainder above it", 8 * 128 * MiB + 100 * MiB + fixed, 9, 64 * MiB, 36 * MiB},
    };
    for (const Case& c : cases) {
        DiskHead h{};
        ASSERT_TRUE(CInitialHD::InitHead(&h, c.capacity, 512, kPlayerFile, kPlayerRemainder)) << c.what;
        EXPECT_EQ(h.dwFileNum, c.files) << c.what;
        EXPECT_EQ(+h.ullLastFileLen, c.last) << c.what;
        EXPECT_EQ(+h.ullLeftoverLen, c.leftover) << c.what;
        EXPECT_TRUE(IsConsistentDiskHead(h)) << c.what;
    }
}

// 4096 bytes is the least a head takes; a larger sector raises it to one full sector, and the
// areas start right behind it.
TEST(DiskHeadLayout, HeadLengthFollowsTheSectorSize) {
    struct Case {
        uint32_t sector, headLen;
    } cases[] = {{512, 4096}, {4096, 4096}, {8192, 8192}};
    for (const Case& c : cases) {
        EXPECT_EQ(DiskHeadLength(c.sector), c.headLen);
        DiskHead h{};
        ASSERT_TRUE(CInitialHD::InitHead(&h, 4 * GiB, c.sector, kPlayerFile, kPlayerRemainder));
        EXPECT_EQ(h.dwHeadLen, c.headLen);
        EXPECT_EQ(+h.Areas[0].ullOffset, c.headLen);
        EXPECT_EQ(+h.ullRemainLen, 4 * GiB - c.headLen);
        EXPECT_TRUE(IsConsistentDiskHead(h));
    }
    // A sector size of 0 has no head length, and InitHead refuses it too.
    EXPECT_EQ(DiskHeadLength(0), 0u);
}

TEST(DiskHeadLayout, AreaLengthsAreCapped) {
    DiskAreaLengths big = CInitialHD::InitLogLen(100 * TiB, kPlayerFile);
    EXPECT_EQ(big.dwLength[AREA_FILE_INFO], 16 * MiB);
    EXPECT_EQ(big.dwLength[AREA_DETAIL_LOG], 64 * MiB);
    EXPECT_EQ(big.dwLength[AREA_RECORD_LOG], 64 * MiB);
    EXPECT_EQ(big.dwLength[AREA_TAG_INFO], 32 * MiB);
    EXPECT_EQ(big.dwLength[AREA_RESERVE1], 32 * MiB);
    EXPECT_EQ(big.dwLength[AREA_RESERVE2], 32 * MiB);
    // Past the 16 MiB cap the file table cannot hold an entry per file.
    DiskHead h{};
    // 100 TiB makes about 819200 files of 128 MiB, which leaves some 20 bytes of the 16 MiB table
    // for each, less than an entry needs.
    EXPECT_FALSE(CInitialHD::InitHead(&h, 100 * TiB, 512, kPlayerFile, kPlayerRemainder));
    DiskAreaLengths mid = CInitialHD::InitLogLen(64 * GiB, kPlayerFile);
    EXPECT_EQ(mid.dwLength[AREA_DETAIL_LOG], 2 * MiB);
    EXPECT_EQ(mid.dwLength[AREA_TAG_INFO], 2 * MiB);
}

TEST(DiskHeadLayout, TinyRegionsAreRefused) {
    DiskHead h{};
    // One head alone fills these 4096 bytes.
    EXPECT_FALSE(CInitialHD::InitHead(&h, 4096, 512, kPlayerFile, kPlayerRemainder));
    EXPECT_FALSE(CInitialHD::InitHead(&h, 20 * MiB, 512, kPlayerFile, kPlayerRemainder));  // areas twice do not fit
    // Heads and areas leave just under 6 MiB, short of the 64 MiB step.
    EXPECT_FALSE(CInitialHD::InitHead(&h, 30 * MiB, 512, kPlayerFile, kPlayerRemainder));  // no file
    EXPECT_FALSE(CInitialHD::InitHead(&h, 1 * GiB, 0, kPlayerFile, kPlayerRemainder));
}

TEST(DiskHeadLayout, ConsistencyRejectsEveryBrokenRelation) {
    DiskHead good{};
    ASSERT_TRUE(CInitialHD::InitHead(&good, 2 * GiB, 512, kPlayerFile, kPlayerRemainder));
    // The unchanged head must pass, or the cases below would prove nothing about their own change.
    ASSERT_TRUE(IsConsistentDiskHead(good));
    struct Case {
        const char* what;
        void (*change)(DiskHead*);
    } cases[] = {
        {"head length", [](DiskHead* h) { h->dwHeadLen = 512; }},
        {"remaining length", [](DiskHead* h) { h->ullRemainLen -= 512; }},
        {"capacity off the sector grid", [](DiskHead* h) { h->ullCapacity += 100, h->ullRemainLen += 100; }},
        {"area main offset", [](DiskHead* h) { h->Areas[2].ullOffset += 512; }},
        {"area backup offset", [](DiskHead* h) { h->Areas[4].ullBackupOffset = 0; }},
        {"area length off the sector grid", [](DiskHead* h) { h->Areas[5].dwLength += 1; }},
        {"area length beyond the region", [](DiskHead* h) { h->Areas[1].dwLength = 0xFFFFFE00u; }},
        {"first-file offset", [](DiskHead* h) { h->ullFirstFileOffset += 512; }},
        {"file count 0", [](DiskHead* h) { h->dwFileNum = 0; }},
        {"file count too large", [](DiskHead* h) { h->dwFileNum += 1; }},
        {"file count huge", [](DiskHead* h) { h->dwFileNum = 0xFFFFFFFFu; }},
        {"file length 0", [](DiskHead* h) { h->ullFileLen = 0; }},
        {"file length beyond the region", [](DiskHead* h) { h->ullFileLen = 1ull << 62; }},
        {"last file longer than a file", [](DiskHead* h) { h->ullLastFileLen = h->ullFileLen * 2; }},
        {"last file 0", [](DiskHead* h) { h->ullLastFileLen = 0; }},
        {"leftover", [](DiskHead* h) { h->ullLeftoverLen += 512; }},
        {"sector size 0", [](DiskHead* h) { h->dwSectorSize = 0; }},
        {"file table too small", [](DiskHead* h) {
             // Shrink area 0 to nothing and hand its room to area 1.
             h->Areas[1].ullOffset = h->Areas[0].ullOffset;
             // The length is added before area 0 is cleared on the next line; the other order
             // would add 0.
             h->Areas[1].dwLength += h->Areas[0].dwLength;
             h->Areas[0].dwLength = 0;
             // Area 1 now runs over both old places, in the main and in the backup copy, and the
             // empty area 0 sits at the end of the backups. All offsets still join up, so only the
             // missing room for file entries can cause the refusal.
             h->Areas[0].ullBackupOffset = h->ullRemainLen;
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one change cannot mask the next.
        DiskHead h = good;
        c.change(&h);
        EXPECT_FALSE(IsConsistentDiskHead(h)) << c.what;
    }
}

}  // namespace
