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
#include <sstream>
#include <string>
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
        cardwrites::Refused(&counter, cardwrites::Issue(&counter));  // the write refused
        (void)tries.Refused(cardwrites::Read(&counter), 1000, &counter);
        for (int i = 0; i < 20; ++i) cardwrites::Refused(&counter, cardwrites::Issue(&counter));  // refused as well
        cardwrites::Took(&counter, onItsWay);
        EXPECT_FALSE(tries.CardTookSince(cardwrites::Read(&counter))) << first;
        cardwrites::Refused(&counter, cardwrites::Issue(&counter));  // the next try
        EXPECT_FALSE(tries.Refused(cardwrites::Read(&counter), 2000, &counter)) << first;
        EXPECT_TRUE(tries.SeenOut()) << first;
        // A write issued after the refusal and taken is.
        const uint32_t after = cardwrites::Issue(&counter);
        cardwrites::Took(&counter, after);
        cardwrites::Took(&counter, onItsWay);  // an older number taken later changes nothing
        EXPECT_TRUE(tries.CardTookSince(cardwrites::Read(&counter))) << first;
        // The try refused now, between two writes the card took, is the
        // write's own once its next try is refused too.
        cardwrites::Refused(&counter, cardwrites::Issue(&counter));
        EXPECT_FALSE(tries.Refused(cardwrites::Read(&counter), 3000, &counter)) << first;
        cardwrites::Took(&counter, cardwrites::Issue(&counter));
        cardwrites::Refused(&counter, cardwrites::Issue(&counter));
        EXPECT_TRUE(tries.Refused(cardwrites::Read(&counter), 4000, &counter)) << first;
    }
}

// A card driven by a script of what happens to its writes, one word a
// step: "t" another write taken, "x" another write refused, "F" a flush
// taken, "f" a flush refused (it proves nothing), "n<count>" that many
// other writes taken;
// for the write judged, "R" refused (of a range: "R<from>-<until>") and
// "W<from>-<until>" written. A refusal the script expects to be judged
// true ends in "!".
struct ScriptedCard {
    cardwrites::Counter counter;
    uint64_t nowMs = 10000;

    void other(bool taken) {
        const uint32_t number = cardwrites::Issue(&counter);
        if (taken) {
            cardwrites::Took(&counter, number);
        } else {
            cardwrites::Refused(&counter, number);
        }
    }
    // Runs `script`; `refused` judges a refusal ("R" with its range, 0-0
    // for none), `written` notes a write that went in. Each mismatch of a
    // refusal's "!" is a failure named by `row`.
    template <class Refuse, class Write>
    void run(const char* row, const std::string& script, Refuse refused, Write written) {
        std::istringstream words(script);
        for (std::string word; words >> word;) {
            nowMs += CRefusedWrite::kPaceMs;
            if (word == "t" || word == "x") {
                other(word == "t");
            } else if (word == "f") {
                (void)cardwrites::Issue(&counter);
            } else if (word == "F") {
                cardwrites::TookFlush(&counter, cardwrites::Issue(&counter));
            } else if (word[0] == 'n') {
                for (int i = std::stoi(word.substr(1)); i > 0; --i) other(true);
            } else {
                const bool own = word.back() == '!';
                uint64_t from = 0, until = 0;
                if (word.size() > 1 && word[1] != '!') {
                    from = std::stoull(word.substr(1));
                    until = std::stoull(word.substr(word.find('-') + 1));
                }
                if (word[0] == 'W') {
                    cardwrites::Took(&counter, cardwrites::Issue(&counter));
                    written(from, until);
                    continue;
                }
                cardwrites::Refused(&counter, cardwrites::Issue(&counter));
                EXPECT_EQ(refused(from, until, cardwrites::Read(&counter), nowMs), own) << row << ": " << word;
            }
        }
    }
};

// A refusal counts as the write's own only on evidence taken after it:
// judged when the write's next try is refused too, the card took the
// nearest write answered before it and the first one answered after it,
// issued before that try. A card that refuses the writes around a refusal
// is out, however briefly it came back in between (a contact that
// chatters), a write it took in an earlier contact says nothing of a later
// refusal, a flush stands for no write (nor tells the host anything new),
// and only two refusals of its own make the write its sector's.
TEST(CardWrites, ARefusalIsTheWritesOwnOnlyOnTheWritesTakenAroundIt) {
    struct Row {
        const char* name;
        const char* script;
        bool sectors;  // the write is its sector's at the end
        uint32_t news; // refusals the host hears of
    } rows[] = {
        // The first refusal tells nothing: it never counts.
        {"the card out for all four tries", "R x R x x R R", false, 1},
        {"a sector of its own while the card takes others", "R t R! t R! t t R!", true, 4},
        // One alone may be a moment the card was out.
        {"the card back right after the second only", "R x R t R x t R", false, 3},
        {"the card back for a while after the second", "R x R t R t t R! t R!", true, 4},
        {"a card that flaps, taking writes for a moment between drop-outs", "R x t t R x t R x x t n5 R x t R", false,
         5},
        // The try falls late in each drop-out, another writer's write lands
        // in each contact, and the card refuses that writer's writes in the
        // drop-outs: the refusals before are no evidence for the next.
        {"six drop-outs, another writer's write in each contact", "x R t x R t x R t x R t x R t x R t", false, 6},
        {"the same, the try the last write of each drop-out", "t x R t x R t x R t x R", false, 4},
        // Two worn sectors tried in turn: the other one's refusals are not
        // the card's, where the card took the writes around each.
        {"two worn sectors in turn, the card taking the rest", "R t x t R! t x t R!", true, 3},
        {"the writer's own flush refused with the sector's, others taken", "R f t R! f t R!", true, 3},
        {"nothing answered since a refusal: out", "R f R f R", false, 1},
        // A flush is no evidence: a card turned read-only takes flushes. A
        // lone writer looks at the card (a flush, then a write of a place
        // nothing relies on): the card taking that write is.
        {"a lone writer whose flushes alone the card takes", "R F R F R", false, 1},
        {"a lone writer whose write elsewhere the card takes", "R F t R! F t R!", true, 3},
        {"a card that takes flushes and refuses every write", "R F x R F x t R F x R", false, 2},
        // What became of writes long past is no longer kept: that the card
        // took writes since is the answer.
        {"more writes since than are kept", "R x n5000 R!", false, 2},
    };
    for (const Row& row : rows) {
        ScriptedCard card;
        CRefusedWrite tries;
        uint32_t news = 0;
        card.run(
            row.name, row.script,
            [&](uint64_t, uint64_t, uint64_t taken, uint64_t nowMs) {
                news += tries.News(taken) ? 1 : 0;
                return tries.Refused(taken, nowMs, &card.counter);
            },
            [](uint64_t, uint64_t) {});
        EXPECT_EQ(tries.Sectors(), row.sectors) << row.name;
        EXPECT_EQ(news, row.news) << row.name;
        EXPECT_TRUE(tries.Refusing()) << row.name;
        tries.Reset();
        EXPECT_FALSE(tries.Refusing()) << row.name;
        EXPECT_EQ(tries.OwnRefusals(), 0u) << row.name;
    }
    // The pace of the tries while the card refuses.
    CRefusedWrite tries;
    EXPECT_TRUE(tries.Due(5000));
    (void)tries.Refused(0, 5000, nullptr);
    EXPECT_FALSE(tries.Due(5000 + CRefusedWrite::kPaceMs - 1));
    EXPECT_TRUE(tries.Due(5000 + CRefusedWrite::kPaceMs));
}

// A writer whose refused write stays in its place (data blocks, slots),
// judged its sector's ("!") at the second refusal of its own:
// refusals of places the range refused before covers go on its tries, so
// that the blocks of a refused run written alone meanwhile are evidence
// that the card is there; each other place is judged on its own evidence:
// a refusal elsewhere (the next block, past one judged bad), or the range
// made good, starts anew. A run judged bad says only that one of its
// blocks is: each block refused alone is judged on its own next try.
TEST(CardWrites, ARefusedRangeJudgesEachPlaceOnItsOwnEvidence) {
    struct Row {
        const char* name;
        const char* script;
    } rows[] = {
        {"the card out: nothing counts", "R4-8 x R4-8 R4-5 x R4-5"},
        {"blocks of the run go alone, the bad one counts", "R4-8 t R4-8 W4-5 R5-6 t R5-6!"},
        {"a refusal right after the card refused another write is not its own",
         "R4-5 x R4-5 t R4-5 t R4-5 t R4-5!"},
        {"the range written to its end: a new refusal starts afresh", "R4-6 t R4-6 W4-6 R6-7 t R6-7 t R6-7!"},
        {"a refusal outside the range starts afresh", "R4-6 t R4-6 t R9-10 t R9-10 t R9-10!"},
        {"the next block, just past it, starts afresh", "R4-6 t R4-6 t R6-7 t R6-7 t R6-7!"},
        // Once a block is judged its sector's, the next one refused in the
        // same drop-out is not judged by that block's evidence.
        {"past a block judged bad, the card out", "R4-5 t R4-5 t R4-5! R5-6 x R5-6 x R5-6 x R5-6"},
        // The place judged stays its sector's; the run's other blocks are
        // judged on their own.
        {"the rest of a run past the block judged bad",
         "R4-8 t R4-8 W4-5 R5-6 t R5-6! R5-6! R6-7 x R6-7 t R6-7 t R6-7 t R6-7!"},
        {"the blocks of a run judged bad, written alone", "R4-8 t R4-8 t R4-8! W4-5 R5-6 t R5-6! R6-7 t R6-7 t R6-7 t R6-7!"},
        // A healthy block of a run judged bad, refused alone in a drop-out,
        // is not marked; the worn one is, at its second refusal alone.
        {"a good block of a run judged bad, refused alone in a drop-out",
         "R120-136 t R120-136 t R120-136! x R120-121 x R120-121 W120-121 W121-125 R125-126 t R125-126!"},
        {"a card that flaps over a run and its blocks", "R4-8 x t R4-8 x t t R4-5 x n3 R4-5 x t R4-5"},
    };
    for (const Row& row : rows) {
        ScriptedCard card;
        CRefusedRange range;
        card.run(
            row.name, row.script,
            [&](uint64_t from, uint64_t until, uint64_t taken, uint64_t nowMs) {
                const bool own = range.Refused(from, until, taken, nowMs, &card.counter);
                EXPECT_TRUE(range.Refusing()) << row.name;
                return own;
            },
            [&](uint64_t from, uint64_t until) { range.Written(from, until); });
    }
}

// A file's writer alone on its card, one block refused at each try: right
// after each refusal the card is looked at (a flush, then zeros over the
// spare sector that ends the file's head block). A worn sector, the card
// taking that write, is the block's own at its second refusal of its own
// (its third try), as with another writer's writes around it; a card that
// refuses every write and takes every flush and read (one turned read-only
// at the end of its life; EIO, or write-protected) never makes it so, and
// the block goes in at its first try once the card takes writes again.
TEST(CardWrites, ALoneWritersRefusalIsJudgedByAWriteElsewhereNotByAFlush) {
    constexpr uint32_t kBlock = 4096, kHeadBlock = 4 * kBlock, kTries = 6;
    const struct Row {
        const char* name;
        DWORD error;
        bool worn;  // else every write of the image refused
    } rows[] = {
        {"a worn sector", ERROR_CRC, true},
        {"every write refused, flushes taken, EIO", ERROR_IO_DEVICE, false},
        {"every write refused, flushes taken, write-protected", ERROR_WRITE_PROTECT, false},
    };
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string image = dir.file(std::string(row.worn ? "worn" : "readonly") + std::to_string(row.error) +
                                           ".img");
        std::ofstream(image).seekp(1 << 20).put('\0');
        // The file classes set the sector size once their file is open.
        struct File : CAVPReadWrite {
            using CAVPReadWrite::SetSectorSize;
        } file;
        ASSERT_TRUE(file.OpenFile(image.c_str(), AVP_MODE_READ_WRITE, false));
        file.SetSectorSize(512);
        file.SetSpareBefore(kHeadBlock);
        // A block past the head block.
        const uint64_t block = 8;
        if (row.worn)
            platform::testhooks::InjectWriteFaultAt(block * kBlock, row.error, image);
        else
            platform::testhooks::InjectWriteFaultWhere(
                [image](const std::string& path, uint64_t, uint64_t) { return path == image; }, row.error);
        CRefusedRange tries;
        CBlockBuffer buffer(kBlock);
        uint32_t judged = 0;  // the try at which the block was its sector's own
        for (uint32_t t = 1; t <= kTries && judged == 0; ++t) {
            ASSERT_TRUE(file.Seek(block * kBlock));
            ASSERT_FALSE(file.Write(buffer)) << t;
            if (!file.CardRefuses(&tries, block, block + 1)) judged = t;
        }
        EXPECT_EQ(judged, row.worn ? 3u : 0u);
        platform::testhooks::ClearFileFaults();
        ASSERT_TRUE(file.Seek(block * kBlock) && file.Write(buffer));
    }
}

}  // namespace
