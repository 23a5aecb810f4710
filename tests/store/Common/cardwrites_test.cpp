// The count of writes a card took, and the tries of a write it refused: a
// card out for a moment costs a write no try of its own, a sector of its
// own that refuses while the card takes other writes does.
#include "platform/win/testhooks.h"
#include "platform/win/windows.h"
#include "store/AVPReadWrite/AVPReadWrite.h"
#include "store/Common/CardWrites.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

using platform::testhooks::BeginDropOut;
using platform::testhooks::EndDropOut;

TEST(CardWrites, CountsWhatTheCardTookAndNothingWhileItIsOut) {
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    const std::string image = dir.file("card.img");
    std::ofstream(image).put('\0');
    GUID group{}, path{};
    group.Data1 = 0x71;
    path.Data1 = 0x72;
    const uint64_t start = 0, capacity = 1 << 20;
    ASSERT_TRUE(AddStoragePathInfo(&group, &path, image.c_str(), &start, &capacity, 512, 0));

    CAVPReadWrite file;
    ASSERT_TRUE(file.OpenFile(image.c_str(), AVP_MODE_READ_WRITE, false));
    CBlockBuffer buffer(4096);
    const uint64_t before = cardwrites::TakenOnPath(path);
    ASSERT_TRUE(file.Seek(0) && file.Write(buffer) && file.Flush());
    uint64_t last = cardwrites::TakenOnPath(path);
    EXPECT_TRUE(cardwrites::TookSince(last, before));

    for (const DWORD error : {DWORD(ERROR_IO_DEVICE), DWORD(ERROR_NOT_READY)}) {
        BeginDropOut(error, "card.img");
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(file.Seek(0) && file.Write(buffer));
        EXPECT_EQ(GetLastError(), error);
        EXPECT_FALSE(file.Flush());
        const uint64_t now = cardwrites::TakenOnPath(path);
        EXPECT_FALSE(cardwrites::TookSince(now, last));
        last = now;
        EndDropOut();
    }
    ASSERT_TRUE(file.Seek(4096) && file.Write(buffer));
    EXPECT_TRUE(cardwrites::TookSince(cardwrites::TakenOnPath(path), last));
    file.Close();
    EXPECT_TRUE(DelStoragePathInfo(&path));
}

// Another writer's write issued before a refusal and taken just after it
// (its thread left waiting, a slow disk under the card) was on its way as
// the card went: no evidence that the card is back. Numbers may wrap.
TEST(CardWrites, AWriteOnItsWayAsTheCardWentIsNoEvidence) {
    for (const uint32_t first : {0u, 0xFFFFFFF0u}) {
        cardwrites::Counter counter;
        counter.issued = first;
        counter.taken = first;
        CRefusedWrite tries;
        const uint32_t onItsWay = cardwrites::Issue(&counter);
        (void)cardwrites::Issue(&counter);  // the write refused
        (void)tries.Refused(cardwrites::Read(&counter), 1000);
        for (int i = 0; i < 20; ++i) (void)cardwrites::Issue(&counter);  // refused as well
        cardwrites::Took(&counter, onItsWay);
        EXPECT_FALSE(tries.CardTookSince(cardwrites::Read(&counter))) << first;
        EXPECT_FALSE(tries.Refused(cardwrites::Read(&counter), 2000)) << first;
        EXPECT_TRUE(tries.SeenOut()) << first;
        // A write issued after the refusal and taken is.
        const uint32_t after = cardwrites::Issue(&counter);
        cardwrites::Took(&counter, after);
        cardwrites::Took(&counter, onItsWay);  // an older number taken later changes nothing
        EXPECT_TRUE(tries.CardTookSince(cardwrites::Read(&counter))) << first;
        EXPECT_TRUE(tries.Refused(cardwrites::Read(&counter), 3000)) << first;
    }
}

// Readings of a card that took every write it was given, `n` in all.
uint64_t AllTaken(uint64_t n) { return n << 32 | n; }

TEST(CardWrites, ARefusalCountsAsTheWritesOwnOnlyWhenTheCardTookOthersSince) {
    struct Row {
        const char* name;
        uint64_t taken[4];  // the writes the card took by each refused try
        uint32_t own;       // refusals that count as the write's own
        bool sectors;       // the write is its sector's
    } rows[] = {
        // The first refusal tells nothing: it never counts.
        {"the card out for all four tries", {9, 9, 9, 9}, 0, false},
        // One alone may be a write in flight as the card went, counted
        // just after the refusal before.
        {"the card back between the second and third", {9, 9, 12, 12}, 1, false},
        {"a sector of its own while the card takes others", {9, 10, 11, 12}, 3, true},
    };
    for (const Row& row : rows) {
        CRefusedWrite tries;
        EXPECT_TRUE(tries.Due(5000)) << row.name;
        uint64_t now = 5000;
        uint32_t news = 0;
        for (uint64_t taken : row.taken) {
            news += tries.News(AllTaken(taken)) ? 1 : 0;
            (void)tries.Refused(AllTaken(taken), now);
            EXPECT_FALSE(tries.Due(now + CRefusedWrite::kPaceMs - 1)) << row.name;
            now += CRefusedWrite::kPaceMs;
            EXPECT_TRUE(tries.Due(now)) << row.name;
        }
        EXPECT_EQ(tries.OwnRefusals(), row.own) << row.name;
        EXPECT_EQ(tries.Sectors(), row.sectors) << row.name;
        // The host hears of the first refusal and of each after the card
        // took writes.
        EXPECT_EQ(news, row.own + 1) << row.name;
        EXPECT_TRUE(tries.Refusing()) << row.name;
        tries.Reset();
        EXPECT_FALSE(tries.Refusing()) << row.name;
        EXPECT_EQ(tries.OwnRefusals(), 0u) << row.name;
    }
}

// A writer whose refused write stays in its place (data blocks, slots):
// refusals inside the range refused before go on its tries, so that the
// blocks of a refused run written alone meanwhile are evidence that the
// card is there; a refusal elsewhere, or the range made good, starts anew.
TEST(CardWrites, ARefusedRangeKeepsItsTriesUntilItsEndIsWritten) {
    struct Step {
        char what;  // 'r' refused, 'w' written
        uint64_t from, until, taken;
        bool own;   // for 'r': the sector's own
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"the card out: nothing counts", {{'r', 4, 8, 9, false}, {'r', 4, 8, 9, false}, {'r', 4, 5, 9, false}}},
        {"blocks of the run go alone, the bad one counts",
         {{'r', 4, 8, 9, false}, {'r', 4, 8, 10, false}, {'w', 4, 5, 11, false}, {'r', 5, 6, 11, true}}},
        {"one refusal of its own is not yet the sector's (a write in flight as the card went)",
         {{'r', 4, 5, 9, false}, {'r', 4, 5, 10, false}, {'r', 4, 5, 10, false}, {'r', 4, 5, 11, true}}},
        {"a flush taken after each refusal is evidence",
         {{'r', 4, 5, 9, false}, {'r', 4, 5, 10, false}, {'r', 4, 5, 11, true}}},
        {"the range written to its end: a new refusal starts afresh",
         {{'r', 4, 6, 9, false}, {'r', 4, 6, 10, false}, {'w', 4, 6, 10, false}, {'r', 6, 7, 11, false},
          {'r', 6, 7, 12, false}, {'r', 6, 7, 13, true}}},
        {"a refusal outside the range starts afresh",
         {{'r', 4, 6, 9, false}, {'r', 4, 6, 10, false}, {'r', 9, 10, 11, false}}},
        {"a refusal just past it goes on", {{'r', 4, 6, 9, false}, {'r', 4, 6, 10, false}, {'r', 6, 7, 11, true}}},
    };
    for (const Row& row : rows) {
        CRefusedRange range;
        for (const Step& step : row.steps) {
            if (step.what == 'w') {
                range.Written(step.from, step.until);
                continue;
            }
            EXPECT_EQ(range.Refused(step.from, step.until, AllTaken(step.taken), 1000), step.own)
                << row.name << " at " << step.from;
            EXPECT_TRUE(range.Refusing()) << row.name;
        }
    }
}

}  // namespace
