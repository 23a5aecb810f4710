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

namespace {

using platform::testhooks::BeginDropOut;
using platform::testhooks::EndDropOut;

TEST(CardWrites, CountsWhatTheCardTookAndNothingWhileItIsOut) {
    testsupport::TempDir dir;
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
    EXPECT_EQ(cardwrites::TakenOnPath(path), before + 2);

    for (const DWORD error : {DWORD(ERROR_IO_DEVICE), DWORD(ERROR_NOT_READY)}) {
        BeginDropOut(error, "card.img");
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(file.Seek(0) && file.Write(buffer));
        EXPECT_EQ(GetLastError(), error);
        EXPECT_FALSE(file.Flush());
        EXPECT_EQ(cardwrites::TakenOnPath(path), before + 2);
        EndDropOut();
    }
    ASSERT_TRUE(file.Seek(4096) && file.Write(buffer));
    EXPECT_EQ(cardwrites::TakenOnPath(path), before + 3);
    file.Close();
    EXPECT_TRUE(DelStoragePathInfo(&path));
}

TEST(CardWrites, ARefusalCountsAsTheWritesOwnOnlyWhenTheCardTookOthersSince) {
    struct Row {
        const char* name;
        uint64_t taken[4];  // the card's count at each refused try
        uint32_t own;       // refusals that count as the write's own
    } rows[] = {
        {"the card out for all four tries", {9, 9, 9, 9}, 1},
        {"the card back between the second and third", {9, 9, 12, 12}, 2},
        {"a sector of its own while the card takes others", {9, 10, 11, 12}, 4},
    };
    for (const Row& row : rows) {
        CRefusedWrite tries;
        EXPECT_TRUE(tries.Due(5000)) << row.name;
        uint64_t now = 5000;
        for (uint64_t taken : row.taken) {
            (void)tries.Refused(taken, now);
            EXPECT_FALSE(tries.Due(now + CRefusedWrite::kPaceMs - 1)) << row.name;
            now += CRefusedWrite::kPaceMs;
            EXPECT_TRUE(tries.Due(now)) << row.name;
        }
        EXPECT_EQ(tries.OwnRefusals(), row.own) << row.name;
        EXPECT_TRUE(tries.Refusing()) << row.name;
        tries.Reset();
        EXPECT_FALSE(tries.Refusing()) << row.name;
        EXPECT_EQ(tries.OwnRefusals(), 0u) << row.name;
    }
}

}  // namespace
