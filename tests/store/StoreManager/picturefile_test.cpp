// The picture file's head, format, block buffer and area check, against
// the Python picture-file tool's reading of the same layout.
#include "platform/win/testhooks.h"
#include "platform/win/windows.h"
#include "store/StoreManager/PictureFile.h"
#include "tests/store/StoreManager/picturetest.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace picturetest;

constexpr uint64_t GiB = 1ull << 30;
// The head of a 1 GiB file below counts 4 blocks before the data and 8188 data blocks, 8192 in
// all, which makes a block 131072 bytes.
constexpr uint64_t kBlock = PICTURE_BLOCK_SIZE;

// InitPicFileHeadInfo takes no entry size: it follows this setting, where version 1 gives index
// entries of 28 bytes and version 2 entries of 44. TearDown resets it.
void setIndexVersion(uint32_t version) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><PictureIndexVersion>" + std::to_string(version) +
                       "</PictureIndexVersion></AVPParamer></CorvaneConfig>");
}

// Two lower-case digits a byte, as Python's bytes.hex() prints them, so heads from both sides
// compare as text. The third char of the buffer is the terminating zero.
std::string hexOf(const void* data, size_t size) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<const uint8_t*>(data)[i]);
        text += two;
    }
    return text;
}

class PictureFileTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so no injected fault or setting reaches the next
    // test. It also meets an area that was never made, or one that the test has already
    // unregistered, so Unregister has to bear both.
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        storeconfig::Reset();
        area.Unregister();
    }
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    Area area;
};

// The capacities at the limits follow from one index entry per block of the file and a block count
// of at most 255. 255 blocks are 33423360 bytes: 1193691 entries of 28 bytes take 33423348 and
// fit, one more does not; with 44 bytes the last that fits is 759621. At the low end, 4 blocks are
// one each for head, owner table, index and data.
TEST_F(PictureFileTest, HeadsForCapacitiesAreTheLayoutOfTheIndependentReading) {
    struct Case {
        uint64_t capacity;
        int entrySize;
    };
    // Worked examples, the two card areas of the player's examples, a
    // remainder below one block, and both sides of every byte-field limit.
    const std::vector<Case> cases = {
        {GiB, 28},           {GiB, 44},           {8 * GiB, 28},         {8 * GiB, 44},
        {GiB + 102400, 28},  {1593153536, 28},    {3186298880, 44},      {kSmall, 28},
        {1193691 * kBlock, 28}, {1193692 * kBlock, 28}, {759621 * kBlock + 5, 44}, {759622 * kBlock, 44},
        {1193691 * kBlock, 44}, {4 * kBlock, 28},   {3 * kBlock, 28},      {kBlock - 1, 28},
    };
    // Prints one line per argument, the word none where the tool refuses the capacity, so that
    // line i answers case i. All cases go through a single Python run.
    std::string program =
        "import sys; sys.path.insert(0, sys.argv[1])\n"
        "from picturefile import new_head\nfrom cardformat import PICTURE_FILE_HEAD\n"
        "for arg in sys.argv[2:]:\n"
        "    cap, size = (int(x) for x in arg.split(':'))\n"
        "    try:\n        print(PICTURE_FILE_HEAD.pack(new_head(cap, size)).hex())\n"
        "    except ValueError:\n        print('none')\n";
    std::vector<std::string> args{VELARO_TEST_TOOLS};
    for (const Case& c : cases) args.push_back(std::to_string(c.capacity) + ":" + std::to_string(c.entrySize));
    const std::vector<std::string> expected = testsupport::Lines(testsupport::PythonOutput(program, args));
    // Without this stop, a failed or short Python run would have the loop below index past the end
    // of the expected lines.
    ASSERT_EQ(expected.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        setIndexVersion(cases[i].entrySize == 44 ? 2 : 1);
        PictureFileHead head;
        // When no layout is possible the head may hold nothing of use, so it is read only if this
        // returned true. PictureLayoutFits must reach the same verdict from the two numbers alone.
        const bool laid = InitPicFileHeadInfo(&head, &cases[i].capacity);
        EXPECT_EQ(laid ? hexOf(&head, sizeof head) : "none", expected[i]) << cases[i].capacity;
        EXPECT_EQ(PictureLayoutFits(cases[i].capacity, static_cast<uint8_t>(cases[i].entrySize)), laid);
    }

    // The worked example, spelled out.
    setIndexVersion(1);
    PictureFileHead head;
    ASSERT_TRUE(InitPicFileHeadInfo(&head, &GiB));
    // An owner entry is 16 bytes, one per data block: 8188 * 16 = 131008 bytes, just inside one
    // block.
    EXPECT_EQ(head.byOwnerBlocks, 1);
    EXPECT_EQ(head.byIndexFirstBlock, 2);
    // One block holds 4681 entries of 28 bytes, too few for the 8192 blocks of the file; two
    // blocks hold 9362.
    EXPECT_EQ(head.byIndexBlocks, 2);
    EXPECT_EQ(head.wFirstDataBlock, 4);
    EXPECT_EQ(head.dwDataBlocks, 8188u);
    // One entry per block of the file fits its index: 9362 for 1 GiB.
    head.dwNumber = 9361;
    EXPECT_TRUE(IndexHasRoom(head));
    head.dwNumber = 9362;
    EXPECT_FALSE(IndexHasRoom(head));
}

TEST_F(PictureFileTest, TheHeadCheckComparesOnlyTheFormatFields) {
    PictureFileHead good;
    ASSERT_TRUE(InitPicFileHeadInfo(&good, &GiB));
    struct Case {
        const char* change;
        // A plain function pointer, so the edits below must be lambdas without captures. Each one
        // gets its own copy of the good head.
        void (*edit)(PictureFileHead*);
        bool passes;
    };
    const std::vector<Case> cases = {
        {"nothing", [](PictureFileHead*) {}, true},
        {"index entries of 44 bytes", [](PictureFileHead* h) { h->byIndexEntrySize = 44; }, true},
        {"status, counts and times", [](PictureFileHead* h) {
             h->byStatus = 2;
             h->dwNumber = 7;
             h->dwEarliestTime = 1;
             h->wUseCount = 9;
         }, true},
        {"layout fields", [](PictureFileHead* h) { h->wFirstDataBlock = 99; }, true},
        {"capacity one byte more", [](PictureFileHead* h) { ++h->ullCapacity; }, false},
        {"capacity one byte less", [](PictureFileHead* h) { --h->ullCapacity; }, false},
        {"flag", [](PictureFileHead* h) { h->dwFlag = 0x4C464B43; }, false},
        {"version", [](PictureFileHead* h) { h->byVersion = 4; }, false},
        {"head size", [](PictureFileHead* h) { h->bySize = 47; }, false},
        {"tail size", [](PictureFileHead* h) { h->byTailSize = 21; }, false},
        {"block size", [](PictureFileHead* h) { h->dwBlockSize = 0x10000; }, false},
        {"owner entry size", [](PictureFileHead* h) { h->byOwnerEntrySize = 32; }, false},
        {"index entry size 32", [](PictureFileHead* h) { h->byIndexEntrySize = 32; }, false},
    };
    for (const Case& c : cases) {
        PictureFileHead head = good;
        c.edit(&head);
        EXPECT_EQ(CheckPicFileHeadInfo(&head, &GiB), c.passes) << c.change;
    }
    // A layout that does not hold together is left to the reader, which
    // refuses it.
    PictureFileHead head = good;
    EXPECT_TRUE(IsConsistentPictureHead(head, GiB));
    // One entry more than the 9362 that two index blocks hold.
    head.dwNumber = 9363;
    EXPECT_FALSE(IsConsistentPictureHead(head, GiB));
    head = good;
    // With the 4 blocks before them, 8189 data blocks would end at block 8193 of a file of 8192.
    head.dwDataBlocks = 8189;
    EXPECT_FALSE(IsConsistentPictureHead(head, GiB));
    head = good;
    // Block 1 is the owner table's, so the two tables would overlap.
    head.byIndexFirstBlock = 1;
    EXPECT_FALSE(IsConsistentPictureHead(head, GiB));
}

TEST_F(PictureFileTest, FormatEmptiesTheTablesAndWritesTheHeadLast) {
    area = MakeArea(dir.file("pic.img"), 1, GiB);
    area.Register();
    // Whatever an earlier use left in the head and tables, and a data block
    // that the format must leave alone.
    const Bytes junk(5 * kBlock, 0xA5);
    // Five blocks of junk cover the head, the owner table, both index blocks and block 4, the
    // first data block.
    imagefile::WriteAt(area.image, 0, junk.data(), junk.size());

    ASSERT_TRUE(FormatPictureFile(&area.path, &area.capacity));
    EXPECT_EQ(area.Check("--get valid --get index.# --get free_blocks --get problems.#"), "true\n0\n8188\n0");
    PictureFileHead expected;
    ASSERT_TRUE(InitPicFileHeadInfo(&expected, &area.capacity));
    const PictureFileHead onCard = ReadHead(area);
    EXPECT_EQ(hexOf(&onCard, sizeof onCard), hexOf(&expected, sizeof expected));
    EXPECT_EQ(imagefile::ReadAt(area.image, sizeof expected, 4 * kBlock - sizeof expected),
              Bytes(4 * kBlock - sizeof expected, 0));
    EXPECT_EQ(imagefile::ReadAt(area.image, 4 * kBlock, kBlock), Bytes(kBlock, 0xA5)) << "data block 0";

    // Refused without writing: read-only, an unregistered path, a capacity
    // the head cannot describe.
    imagefile::WriteAt(area.image, 0, junk.data(), kBlock);
    // The fingerprint is taken with junk in block 0: over a freshly formatted area, a format that
    // wrongly went ahead could write the same bytes again and go unnoticed.
    const uint64_t before = area.Fingerprint();
    storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", true));
    EXPECT_FALSE(FormatPictureFile(&area.path, &area.capacity));
    // Read-only has to be off again here, or the next two calls would be refused for that reason
    // and prove nothing about theirs.
    storeconfig::Reset();
    const GUID unknown = PathGuid(99);
    EXPECT_FALSE(FormatPictureFile(&unknown, &area.capacity));
    const uint64_t huge = 1193692 * kBlock;
    EXPECT_FALSE(FormatPictureFile(&area.path, &huge));
    EXPECT_EQ(area.Fingerprint(), before);
}

TEST_F(PictureFileTest, AFormatCutShortLeavesNoHeadThatChecks) {
    area = MakeArea(dir.file("pic.img"), 1, GiB);
    area.Register();
    ASSERT_TRUE(FormatPictureFile(&area.path, &area.capacity));
    // The third write of the next format fails: block 0 is already zero, so
    // the old head no longer vouches for tables that are half emptied.
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 3, ERROR_WRITE_FAULT, "pic.img");
    EXPECT_FALSE(FormatPictureFile(&area.path, &area.capacity));
    // Cleared first, so that the two checks below judge the bytes on the card and not the injected
    // fault.
    platform::testhooks::ClearFileFaults();
    const int64_t offset = 0;
    const int64_t capacity = static_cast<int64_t>(area.capacity);
    EXPECT_FALSE(CheckPictureArea(area.image.c_str(), &offset, &capacity));
    EXPECT_EQ(area.Check("--get valid"), "false");
}

TEST_F(PictureFileTest, ABlockTakesWhatFitsFromMemoryBlocksOfSeveralNodes) {
    struct Case {
        uint32_t length;
        std::vector<uint32_t> usedLengths;
    };
    const std::vector<Case> cases = {
        {1, {1}},
        {PICTURE_BLOCK_ROOM, {PICTURE_BLOCK_ROOM}},
        {PICTURE_BLOCK_ROOM + 1, {PICTURE_BLOCK_ROOM, 1}},
        {3 * PICTURE_BLOCK_ROOM - 7, {PICTURE_BLOCK_ROOM, PICTURE_BLOCK_ROOM, PICTURE_BLOCK_ROOM - 7}},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Noise(c.length, c.length);
        // Nodes of 1000 bytes, so that block edges fall inside nodes.
        CMemBlock* block = MemBlockCreate(bytes.data(), std::min<uint32_t>(1000, c.length));
        // The first node already holds up to 1000 bytes, so pictures no longer than that skip this
        // loop.
        for (uint32_t at = 1000; at < c.length; at += 1000)
            ASSERT_TRUE(MemBlockAppend(block, bytes.data() + at, std::min<uint32_t>(1000, c.length - at)));
        Bytes back;
        std::vector<uint32_t> used;
        CPictureBlock picture;
        const GUID id = PathGuid(7);
        // Each Fill copies on from byte `stored` and returns how much it took, so a picture of one
        // byte more than the room leaves a single byte for its second block. The ASSERT on n also
        // keeps a Fill that returns 0 from looping for ever.
        for (uint32_t stored = 0; stored < c.length;) {
            picture.Clear();
            picture.SetID(id);
            const uint32_t n = picture.Fill(block, c.length, stored);
            ASSERT_GT(n, 0u);
            EXPECT_EQ(picture.GetUsedLen(), n);
            EXPECT_EQ(picture.GetID(), id);
            back.insert(back.end(), picture.GetBuffer(), picture.GetBuffer() + n);
            used.push_back(n);
            stored += n;
        }
        EXPECT_EQ(used, c.usedLengths) << c.length;
        EXPECT_TRUE(back == bytes) << c.length;
        // Full: nothing more goes in.
        if (c.usedLengths.back() == PICTURE_BLOCK_ROOM) {
            // No Clear came since the last Fill, so the block is still full and must refuse even
            // the picture's first bytes. Cases whose last block has room left are passed over.
            EXPECT_EQ(picture.Fill(block, c.length, 0), 0u);
        }
        MemBlockRelease(block);
    }
    CPictureBlock fresh;
    EXPECT_EQ(fresh.GetUsedLen(), 0u);
    EXPECT_EQ(fresh.GetID(), GUID{});
}

TEST_F(PictureFileTest, TheAreaCheckReadsOnlyAndWantsTheExactCapacity) {
    area = MakeArea(dir.file("pic.img"), 1, kSmall);
    area.Register();
    ASSERT_TRUE(FormatPictureFile(&area.path, &area.capacity));
    // The area check is given the image's name, offset and capacity, so it has to work without a
    // registered path.
    area.Unregister();
    const uint64_t before = area.Fingerprint();
    const int64_t offset = 0;
    for (int64_t delta : {-1, 0, 1}) {
        const int64_t capacity = static_cast<int64_t>(kSmall) + delta;
        EXPECT_EQ(CheckPictureArea(area.image.c_str(), &offset, &capacity), delta == 0) << delta;
    }
    const int64_t negative = -1;
    const int64_t capacity = static_cast<int64_t>(kSmall);
    EXPECT_FALSE(CheckPictureArea(area.image.c_str(), &negative, &capacity));
    EXPECT_FALSE(CheckPictureArea(dir.file("missing.img").c_str(), &offset, &capacity));

    // An immutable file refuses to be opened for writing even to root, as a
    // write-protected card does; the check still reads it.
    int status = -1;
    // Setting the flag needs root and a file system that knows it. Where that fails, the check
    // below still runs, on an ordinary writable file.
    testsupport::RunCommand("chattr +i " + testsupport::Quote(area.image) + " 2>/dev/null", &status);
    const bool immutable = status == 0;
    // The result is kept and judged later, so that the flag comes off first: an immutable image
    // could not be deleted with the temporary directory.
    const bool checked = CheckPictureArea(area.image.c_str(), &offset, &capacity);
    if (immutable) testsupport::RunCommand("chattr -i " + testsupport::Quote(area.image));
    EXPECT_TRUE(checked);
    EXPECT_EQ(area.Fingerprint(), before);
}

}  // namespace
