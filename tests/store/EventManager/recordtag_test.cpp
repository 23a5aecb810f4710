// Record tags on a real tag file: inclusive searches, deletion by channel
// and time, trims, the overwriting of the oldest tag in a full file, and
// names that fill their whole field. The card-image checker's reading of
// the file must equal the store's tags, and so must a reopen.
#include "store/EventManager/RecordInfoManagerHD.h"

#include "tests/store/EventManager/indextest.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace indextest;

namespace {

RecordTagItem tag(uint32_t ch, uint32_t time, const std::string& name = "door") {
    RecordTagItem t{};
    t.ChannelGUID = Channel(ch);
    t.dwTime = time;
    std::strncpy(t.szName, name.c_str(), RECORD_TAG_NAME_LEN - 1);
    return t;
}

class RecordTagTest : public RegionTest {
protected:

    static std::vector<std::pair<uint32_t, uint32_t>> search(CRecordInfoManagerHD& m, uint32_t a, uint32_t b) {
        std::list<RecordTagItem> list;
        EXPECT_TRUE(m.SearchTag(a, b, &list));
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const RecordTagItem& t : list) out.emplace_back(t.ChannelGUID.Data1 - 0xC0000000u, t.dwTime);
        return out;
    }
    void expectOnCard(CRecordInfoManagerHD& m) {
        EXPECT_EQ(IndexLines(m.GetTagFile()), Select(Dump(), "tags "));
        CRecordInfoManagerHD again;
        ASSERT_TRUE(Open(again));
        EXPECT_EQ(IndexLines(again.GetTagFile()), IndexLines(m.GetTagFile()));
    }
};

TEST_F(RecordTagTest, SearchesIncludeBothEnds) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    EXPECT_TRUE(m.AddTag(tag(1, 100)));
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(search(m, 100, 100), (V{{1, 100}}));
    EXPECT_EQ(search(m, 50, 100), (V{{1, 100}}));
    EXPECT_EQ(search(m, 100, 150), (V{{1, 100}}));
    EXPECT_EQ(search(m, 101, 200), V{});
    // Channel by channel in their order, each in slot order.
    EXPECT_TRUE(m.AddTag(tag(2, 50)));
    EXPECT_TRUE(m.AddTag(tag(1, 40)));
    EXPECT_EQ(search(m, 0, 1000), (V{{1, 100}, {1, 40}, {2, 50}}));
    expectOnCard(m);
}

TEST_F(RecordTagTest, DeletionByChannelAndTimeAndTrims) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    for (const RecordTagItem& t : {tag(1, 100, "a"), tag(1, 100, "b"), tag(1, 99), tag(2, 100), tag(2, 101), tag(3, 7)})
        EXPECT_TRUE(m.AddTag(t));
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_TRUE(m.DeleteTag(tag(1, 100, "not looked at")));
    EXPECT_EQ(search(m, 0, 1000), (V{{1, 99}, {2, 100}, {2, 101}, {3, 7}}));
    EXPECT_TRUE(m.DeleteTag(tag(1, 5)));   // the channel has tags, none at 5
    EXPECT_FALSE(m.DeleteTag(tag(4, 7)));  // the channel has none
    EXPECT_TRUE(m.DeleteTag(tag(3, 7)));
    EXPECT_FALSE(m.DeleteTag(tag(3, 7)));  // emptied channels go
    expectOnCard(m);

    EXPECT_TRUE(m.GetTagFile().DeleteBefore(100));
    EXPECT_EQ(search(m, 0, 1000), (V{{2, 100}, {2, 101}}));
    EXPECT_TRUE(m.GetTagFile().DeleteAfter(100));
    EXPECT_EQ(search(m, 0, 1000), (V{{2, 100}}));
    expectOnCard(m);
}

// A full tag file gives the slot of the tag with the smallest time of any
// channel to the new tag, which is then found under its own channel.
TEST_F(RecordTagTest, AFullFileOverwritesTheEarliestTag) {
    Make(" --item tags:37:channel=" + GuidText(Channel(2)) + ",time=3,name=t37 --fill tags:channel=" +
         GuidText(Channel(1)) + ",start=1000");
    {
        // When that tag's slot cannot be written (a bad sector) the tag
        // stays, on the card as in the file's tags, and the new one is not
        // stored (told).
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        RefuseSectorOfNextWrite(m_sector, std::make_shared<uint64_t>());
        EXPECT_FALSE(m.AddTag(tag(5, 2000, "new")));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(m.TakeLogWriteFailures(), 1u);
        EXPECT_EQ(search(m, 0, 999), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}}));
        const auto all = search(m, 0, UINT32_MAX);
        EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::pair<uint32_t, uint32_t>& t) { return t.first == 5; }));
        expectOnCard(m);
    }
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    EXPECT_TRUE(m.AddTag(tag(5, 2000, "new")));
    const std::vector<std::string> lines = IndexLines(m.GetTagFile());
    EXPECT_EQ(lines.size(), 4032u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tags 37 " + GuidText(Channel(5)) + " 2000 " + Hex("new")),
              lines.end());
    EXPECT_TRUE(search(m, 0, 999).empty());
    expectOnCard(m);
    EXPECT_TRUE(m.DeleteTag(tag(5, 2000)));
    EXPECT_EQ(m.GetTagFile().FindFreeSlot(), 37);
}

TEST_F(RecordTagTest, NamesAreReadWithinTheirField) {
    const std::string full(128, 'N');
    Make(" --item tags:9:channel=" + GuidText(Channel(1)) + ",time=5,name=" + full);
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    std::list<RecordTagItem> list;
    m.SearchTag(0, 10, &list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(RecordTagName(list.front()), full);

    // The longest name a caller hands in (127 characters and a zero) goes
    // to the card and back whole.
    EXPECT_TRUE(m.AddTag(tag(2, 6, std::string(200, 'x'))));
    list.clear();
    m.SearchTag(6, 6, &list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(RecordTagName(list.front()), std::string(127, 'x'));
    expectOnCard(m);
}

}  // namespace
