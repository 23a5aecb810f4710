// The index files' heads, bitmaps and slots: a head that plainly is no head
// of its kind is created anew (never under the read-only setting), a head
// that cannot be read or does not fit its area is an error that writes
// nothing, and slots are found, marked and freed as the bitmap says. The
// card-image checker reads the heads and slots back independently.
#include "store/EventManager/RecordInfoManagerHD.h"

#include "tests/store/EventManager/indextest.h"

#include <set>

using namespace indextest;
using platform::testhooks::FileOp;

namespace {

class ItemInfoTest : public RegionTest {
protected:
    std::string item(const char* file, uint32_t slot, const std::string& fields) {
        return std::string(" --item ") + file + ":" + std::to_string(slot) + ":" + fields;
    }
    // One item in each file.
    std::string threeItems() {
        const std::string ch = "channel=" + GuidText(Channel(1));
        return item("detail_log", 1, ch + ",record_type=2,start=10,end=20") +
               item("record_log", 2, ch + ",start=10,end=20") + item("tags", 3, ch + ",time=15,name=door");
    }
    // The index lines of all three files of an opened manager.
    static std::vector<std::string> loaded(CRecordInfoManagerHD& m) {
        std::vector<std::string> all = IndexLines(m.GetDetailLog());
        for (const std::string& l : IndexLines(m.GetRecordLog())) all.push_back(l);
        for (const std::string& l : IndexLines(m.GetTagFile())) all.push_back(l);
        std::sort(all.begin(), all.end());
        return all;
    }
    static std::vector<std::string> itemLines(const std::vector<std::string>& dump) {
        std::vector<std::string> all;
        for (const char* p : {"detail_log", "record_log", "tags"})
            for (const std::string& l : Select(dump, p)) all.push_back(l);
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(ItemInfoTest, FreshAreasGetTheFormatsLayout) {
    Make("--no-item-heads");
    {
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        EXPECT_EQ(m.GetDetailLog().GetSlotCount(), 32704u);  // 511 words
        EXPECT_EQ(m.GetRecordLog().GetSlotCount(), 32704u);
        EXPECT_EQ(m.GetTagFile().GetSlotCount(), 4032u);     // 63 words
        EXPECT_EQ(m.GetRecordLog().FindFreeSlot(), 0);
    }
    std::vector<std::string> dump = Dump();
    EXPECT_EQ(Select(dump, "head"),
              (std::vector<std::string>{"head detail_log 1", "head record_log 1", "head tags 1"}));
    EXPECT_TRUE(Select(dump, "problem").empty());

    // The heads are taken as they are at the next open: nothing is written.
    const uint64_t before = testsupport::ImageFingerprint(m_image);
    CRecordInfoManagerHD again;
    ASSERT_TRUE(Open(again));
    EXPECT_EQ(again.GetRecordLog().GetSlotCount(), 32704u);
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
}

TEST_F(ItemInfoTest, FourThousandSectorsGiveTheirOwnLayout) {
    m_sector = 4096;
    Make("--no-item-heads");
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    EXPECT_EQ(m.GetRecordLog().GetSlotCount(), 510u * 64);
    EXPECT_TRUE(Select(Dump(), "problem").empty());
}

// Which heads are created anew and which are errors; in every case the
// read-only setting writes nothing.
TEST_F(ItemInfoTest, OnlyPlainlyForeignHeadsAreCreatedAnew) {
    struct Case {
        const char* name;
        std::string make;    // indexcard.py make options
        const char* damage;  // cardbuild.py damage, or nullptr
        bool opens;          // recording host
        bool recreated;      // the record log is created anew (recording host)
    } cases[] = {
        {"all-zero head", "--no-item-heads", nullptr, true, true},
        {"broken magic", "", "item-head-magic", true, true},
        {"tag head in the record-log area", "", "item-head-slot-size", true, true},
        {"wrong item size", "--head record_log:item_size=28", nullptr, true, true},
        {"wrong type", "--head record_log:type=4", nullptr, true, true},
        {"2^31 words", "", "item-head-words", false, false},
        {"bitmap shorter than its words", "--head record_log:bitmap_len=512", nullptr, false, false},
        {"bitmap longer than its region", "--head record_log:bitmap_len=1049088,item_area_offset=1049600", nullptr,
         false, false},
        {"slots past the area", "--head record_log:word_count=1000,bitmap_len=8192", nullptr, false, false},
        {"item area inside the bitmap", "--head record_log:item_area_offset=2048", nullptr, false, false},
        {"item area off its sector", "--head record_log:item_area_offset=1049100", nullptr, false, false},
        {"head area off its sector", "--head record_log:head_area_len=100", nullptr, false, false},
        {"fewer words than the area holds", "--head record_log:word_count=2,bitmap_len=512", nullptr, true, false},
    };
    for (const Case& c : cases) {
        for (bool readOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (readOnly ? " (read-only)" : ""));
            SetReadOnly(false);
            Make(c.make + item("record_log", 0, "channel=" + GuidText(Channel(2)) + ",start=5,end=6"));
            if (c.damage) Damage(c.damage);
            SetReadOnly(readOnly);
            const uint64_t before = testsupport::ImageFingerprint(m_image);
            bool opened;
            {
                CRecordInfoManagerHD m;
                opened = Open(m);
                // A file created anew, or empty in memory only, holds nothing.
                if (opened && (c.recreated || readOnly) && c.make.find("word_count=2") == std::string::npos) {
                    EXPECT_TRUE(IndexLines(m.GetRecordLog()).empty());
                }
            }
            EXPECT_EQ(opened, c.opens);
            const bool written = c.recreated && !readOnly;
            EXPECT_EQ(testsupport::ImageFingerprint(m_image) != before, written);
            if (written) {
                std::vector<std::string> dump = Dump();
                EXPECT_EQ(Select(dump, "head record_log"), std::vector<std::string>{"head record_log 1"});
                EXPECT_TRUE(Select(dump, "record_log ").empty());
                EXPECT_TRUE(Select(dump, "problem").empty());
            }
        }
    }
}

// Every single read of an open fails in turn: a head or a bitmap that
// cannot be read fails the open, a chunk of items that cannot be read
// leaves its items out, a copy of the file table that cannot be read
// leaves the table as it is, and nothing is ever written.
TEST_F(ItemInfoTest, ReadErrorsNeverLeadToWrites) {
    Make(threeItems());
    std::vector<std::string> all;
    const auto countReads = [&] {
        CRecordInfoManagerHD m;
        const uint64_t start = platform::testhooks::FileCallCount(FileOp::Read);
        EXPECT_TRUE(Open(m));
        all = loaded(m);
        return platform::testhooks::FileCallCount(FileOp::Read) - start;
    };
    SetReadOnly(true);
    // The disk head, then per file its head, its bitmap and one chunk.
    ASSERT_EQ(countReads(), 10u);
    ASSERT_EQ(all, itemLines(Dump()));
    ASSERT_EQ(all.size(), 3u);
    // A writable opening also reads both copies of the file table.
    SetReadOnly(false);
    ASSERT_EQ(countReads(), 12u);
    const uint64_t before = testsupport::ImageFingerprint(m_image);
    for (bool readOnly : {false, true}) {
        SetReadOnly(readOnly);
        const uint64_t reads = readOnly ? 10 : 12;
        int failed = 0, whole = 0;
        for (uint32_t n = 1; n <= reads; ++n) {
            SCOPED_TRACE("read " + std::to_string(n) + (readOnly ? " (read-only)" : ""));
            platform::testhooks::ClearFileFaults();
            platform::testhooks::InjectFileFault(FileOp::Read, n, ERROR_CRC, "card.img");
            CRecordInfoManagerHD m;
            if (!Open(m)) {
                ++failed;
                continue;
            }
            std::vector<std::string> got = loaded(m);
            if (got.size() == 3u) ++whole;
            EXPECT_TRUE(got.size() == 2u || got.size() == 3u);
            EXPECT_TRUE(std::includes(all.begin(), all.end(), got.begin(), got.end()));
        }
        EXPECT_EQ(whole, readOnly ? 0 : 2);  // the file table's two reads
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(failed, 7);
        platform::testhooks::InjectFileFault(FileOp::Read, 1, ERROR_CRC, "card.img", true);
        CRecordInfoManagerHD m;
        EXPECT_FALSE(Open(m));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
    }
}

TEST_F(ItemInfoTest, AFileThatCannotBeCreatedWholeIsAnError) {
    Make("--no-item-heads");
    for (uint32_t n : {1u, 2u}) {  // the head, then the bitmap region
        platform::testhooks::ClearFileFaults();
        platform::testhooks::InjectFileFault(FileOp::Write, n, ERROR_CRC, "card.img");
        CRecordInfoManagerHD m;
        EXPECT_FALSE(Open(m)) << n;
    }
}

TEST_F(ItemInfoTest, SlotsAreFoundLowestFirstAndPersist) {
    Make("--head record_log:word_count=2,bitmap_len=512");
    std::set<uint32_t> stored;
    {
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        CRecordLogHD& log = m.GetRecordLog();
        ASSERT_EQ(log.GetSlotCount(), 128u);
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(1), 100 + i, 0}), int(i));
        EXPECT_TRUE(log.FreeSlot(5));
        EXPECT_EQ(log.FindFreeSlot(), 5);
        EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(2), 7, 8}), 5);
        // Word 0 full, word 1 with only bit 63 clear: slot 127.
        for (uint32_t s = 10; s < 127; ++s) EXPECT_TRUE(log.SetSlotUsed(s, true));
        EXPECT_EQ(log.FindFreeSlot(), 127);
        EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(3), 9, 10}), 127);
        EXPECT_EQ(log.FindFreeSlot(), -1);
        EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(3), 11, 12}), -1);
        // Slots outside the file are refused without a write.
        const uint64_t before = testsupport::ImageFingerprint(m_image);
        EXPECT_FALSE(log.SetSlotUsed(128, true));
        EXPECT_FALSE(log.WriteItem(RecordLogItem{Channel(3), 1, 2}, 128));
        EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
        for (uint32_t s = 10; s < 127; ++s) EXPECT_TRUE(log.FreeSlot(s));
    }
    std::vector<std::string> lines = Select(Dump(), "record_log ");
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "record_log 5 " + GuidText(Channel(2)) + " 7 8"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "record_log 127 " + GuidText(Channel(3)) + " 9 10"), lines.end());
    CRecordInfoManagerHD again;
    ASSERT_TRUE(Open(again));
    EXPECT_EQ(IndexLines(again.GetRecordLog()), lines);
    EXPECT_EQ(again.GetRecordLog().FindFreeSlot(), 10);
}

TEST_F(ItemInfoTest, AFullFreshFileRefusesNewSlots) {
    Make("--used record_log=32703");
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    CRecordLogHD& log = m.GetRecordLog();
    EXPECT_EQ(log.FindFreeSlot(), 32703);
    EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(1), 1, 2}), 32703);
    EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(1), 3, 4}), -1);
}

// A new item is stored only when the item and then its bit reached the
// card: when either write fails, the store says so and the slot is free
// again, on the card as in memory (a bit without its item would load the
// slot's old bytes at the next open; a stored item without its bit would be
// lost then), and the next item takes the slot.
TEST_F(ItemInfoTest, AnItemIsStoredOnlyWithItsBit) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    CRecordLogHD& log = m.GetRecordLog();
    for (uint32_t write : {1u, 2u}) {  // the item, then its bit
        SCOPED_TRACE(write == 1 ? "item" : "bit");
        platform::testhooks::InjectFileFault(FileOp::Write, write, ERROR_CRC, "card.img");
        EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(1), 1, 2}), ITEM_NOT_STORED);
        platform::testhooks::ClearFileFaults();
        EXPECT_FALSE(log.IsSlotUsed(0));
        EXPECT_TRUE(Select(Dump(), "record_log ").empty());
    }
    EXPECT_TRUE(log.Add(RecordLogItem{Channel(1), 1, 2}));
    const std::string slot0 = "record_log 0 " + GuidText(Channel(1)) + " 1 2";
    EXPECT_EQ(Select(Dump(), "record_log "), std::vector<std::string>{slot0});
    // A slot freed in memory whose bit could not be cleared says so.
    platform::testhooks::InjectFileFault(FileOp::Write, 1, ERROR_CRC, "card.img");
    EXPECT_FALSE(log.FreeSlot(0));
    platform::testhooks::ClearFileFaults();
    EXPECT_FALSE(log.IsSlotUsed(0));
    EXPECT_EQ(Select(Dump(), "record_log "), std::vector<std::string>{slot0});
}

}  // namespace
