// The index files' heads, bitmaps and slots: a head that plainly is no head
// of its kind is created anew (never under the read-only setting), a head
// that cannot be read or does not fit its area is an error that writes
// nothing, and slots are found, marked and freed as the bitmap says. The
// card-image checker reads the heads and slots back independently.
#include "store/EventManager/RecordInfoManagerHD.h"
#include "store/TaskManager/SearchLogTask.h"

#include "tests/store/EventManager/indextest.h"
#include "tests/store/HDReadWrite/imagefile.h"

#include <functional>
#include <memory>
#include <set>
#include <utility>

using namespace indextest;
using platform::testhooks::FileOp;

namespace {

class ItemInfoTest : public RegionTest {
protected:
    static std::string item(const char* file, uint32_t slot, const std::string& fields) {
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
    static CItemInfoHD& fileOf(CRecordInfoManagerHD& m, const std::string& file) {
        if (file == "detail_log") return m.GetDetailLog();
        if (file == "record_log") return m.GetRecordLog();
        return m.GetTagFile();
    }
    // The card takes a write of the tag file (whose bitmap no row refuses):
    // a bitmap sector refused after it refused on its own, not as part of
    // a card that takes nothing.
    static void takeAWrite(CRecordInfoManagerHD& m, uint32_t time) {
        RecordTagItem tag{};
        tag.ChannelGUID = Channel(9);
        tag.dwTime = time;
        ASSERT_TRUE(m.GetTagFile().AddTag(tag));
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

// Which heads are created anew and which are kept as damaged, for each of
// the three index files: only an all-zero head or the whole head of an
// index file with another slot size, and only above a bitmap region that is
// all zero (as a format leaves it), is created anew; above the file's own
// item such a head is damage like the head of the other log (whose item
// size differs from this one's in one bit) or fields that do not fit the
// area: the file is left as it is, never written, with its items still
// listed. The read-only setting writes nothing in any case, and the
// card-image checker judges each head the same way.
TEST_F(ItemInfoTest, OnlyPlainlyForeignHeadsAboveAnEmptyBitmapAreCreatedAnew) {
    const std::string tagHead = "item_size=148,slot_size=256,word_count=63,bitmap_len=512";
    const std::string logHead = "item_size=24,slot_size=32,word_count=511,bitmap_len=4096";
    struct Case {
        const char* file;
        const char* name;
        std::string head;  // --head fields, or "zero" for the head sector zeroed
        bool foreign;      // plainly no head of this file
    };
    const std::vector<Case> cases = {
        {"detail_log", "all-zero head", "zero", true},
        {"detail_log", "a tag file's whole head", tagHead, true},
        {"detail_log", "the record log's head", "item_size=24", false},
        {"record_log", "all-zero head", "zero", true},
        {"record_log", "a tag file's whole head", tagHead, true},
        {"record_log", "the detail log's head", "item_size=28", false},
        {"record_log", "bitmap shorter than its words", "bitmap_len=0", false},
        {"record_log", "item area off its sector", "item_area_offset=1049100", false},
        {"tags", "all-zero head", "zero", true},
        {"tags", "a log's whole head", logHead, true},
        {"tags", "a tag head with a log's slot size", "slot_size=32", false},
    };
    Make(threeItems());
    const std::vector<std::string> all = itemLines(Dump());
    ASSERT_EQ(all.size(), 3u);
    for (const Case& c : cases) {
        for (bool ownItem : {true, false}) {
            // Without its own item the file's bitmap is all zero (which
            // makes no other head one to create).
            if (!ownItem && !c.foreign) continue;
            std::string items;
            std::vector<std::string> listed;
            for (const std::string& l : all) {
                if (!ownItem && l.find(c.file) == 0) continue;
                listed.push_back(l);
            }
            const std::string ch = "channel=" + GuidText(Channel(1));
            for (const auto& it : {std::make_pair("detail_log", item("detail_log", 1, ch + ",record_type=2,start=10,end=20")),
                                   std::make_pair("record_log", item("record_log", 2, ch + ",start=10,end=20")),
                                   std::make_pair("tags", item("tags", 3, ch + ",time=15,name=door"))})
                if (ownItem || std::string(it.first) != c.file) items += it.second;
            const bool recreated = c.foreign && !ownItem;
            SCOPED_TRACE(std::string(c.file) + ": " + c.name + (ownItem ? ", over its item" : ", bitmap empty"));
            SetReadOnly(false);
            Make(items + (c.head == "zero" ? std::string() : " --head " + std::string(c.file) + ":" + c.head));
            if (c.head == "zero") {
                std::string damage = std::string(c.file) + "-head-zeroed";
                std::replace(damage.begin(), damage.end(), '_', '-');
                Damage(damage);
            }
            // The checker's judgement of the head.
            const std::vector<std::string> dump = Dump();
            EXPECT_EQ(std::count(dump.begin(), dump.end(), "problem error item-head-invalid"), recreated ? 0 : 1);
            EXPECT_EQ(itemLines(dump), listed);
            // The read-only opening first: it leaves the image as it was.
            for (bool readOnly : {true, false}) {
                SCOPED_TRACE(readOnly ? "read-only" : "recording");
                SetReadOnly(readOnly);
                const uint64_t before = testsupport::ImageFingerprint(m_image);
                {
                    CRecordInfoManagerHD m;
                    ASSERT_TRUE(Open(m));
                    CItemInfoHD& file = fileOf(m, c.file);
                    EXPECT_EQ(loaded(m), listed);
                    if (recreated) {
                        EXPECT_FALSE(m.HasDamagedIndex());
                    } else {
                        EXPECT_TRUE(file.IsDamaged());
                        EXPECT_TRUE(m.HasDamagedIndex());
                        // Nothing is written into it.
                        EXPECT_FALSE(file.SetSlotUsed(40, true));
                        EXPECT_FALSE(file.IsSlotUsed(40));
                    }
                }
                const bool written = recreated && !readOnly;
                EXPECT_EQ(testsupport::ImageFingerprint(m_image) != before, written);
                if (written) {
                    const std::vector<std::string> dump = Dump();
                    EXPECT_EQ(Select(dump, std::string("head ") + c.file),
                              std::vector<std::string>{std::string("head ") + c.file + " 1"});
                    EXPECT_TRUE(Select(dump, std::string(c.file) + " ").empty());
                }
            }
        }
    }
}

// Two index heads damaged at once. All three heads are judged before any
// is written: a never-created file on a path whose other index is damaged
// is only empty in memory (a recording host writes nothing of the path),
// two zeroed heads over their items are both kept and listed, and two
// never-created files are both created.
TEST_F(ItemInfoTest, TwoHeadsAtOnceAreJudgedBeforeAnyIsWritten) {
    const std::string ch = "channel=" + GuidText(Channel(1));
    const std::string record = item("record_log", 2, ch + ",start=10,end=20");
    const std::string tag = item("tags", 3, ch + ",time=15,name=door");
    const struct {
        const char* name;
        std::string make;
        std::vector<std::string> damages;
        std::vector<const char*> damaged;  // files kept as damaged
        bool written;
    } cases[] = {
        {"an empty detail log zeroed, the record log's head of the other log", record + " --head record_log:item_size=28",
         {"detail-log-head-zeroed"}, {"record_log"}, false},
        {"the record log and the tags zeroed over their items", record + tag,
         {"record-log-head-zeroed", "tags-head-zeroed"}, {"record_log", "tags"}, false},
        {"an empty detail log and empty tags zeroed", record, {"detail-log-head-zeroed", "tags-head-zeroed"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.make);
        const std::vector<std::string> all = itemLines(Dump());
        for (const std::string& d : c.damages) Damage(d);
        const uint64_t before = testsupport::ImageFingerprint(m_image);
        {
            CRecordInfoManagerHD m;
            ASSERT_TRUE(Open(m));
            EXPECT_EQ(loaded(m), all);
            for (const char* f : {"detail_log", "record_log", "tags"})
                EXPECT_EQ(fileOf(m, f).IsDamaged(),
                          std::find_if(c.damaged.begin(), c.damaged.end(),
                                       [&](const char* d) { return std::string(d) == f; }) != c.damaged.end())
                    << f;
            EXPECT_EQ(m.AddTag(RecordTagItem{Channel(2), 150, {'t'}}), c.written);
        }
        EXPECT_EQ(testsupport::ImageFingerprint(m_image) != before, c.written);
        const std::vector<std::string> dump = Dump();
        EXPECT_EQ(std::count(dump.begin(), dump.end(), "problem error item-head-invalid"),
                  static_cast<long>(c.damaged.size()));
    }
}

// Every single bit of each index file's head, flipped in turn: whatever the
// bit, the file is damaged, its item is listed with the format's layout by
// a read-only open and by a writable one alike, and the writable one writes
// nothing at all: new items are refused in all three files, so no slot or
// bitmap bit of the closed recordings changes, and not even the file
// table's backup is aligned. (Only the file under test holds an item, so
// that an open reads one chunk of slots.)
TEST_F(ItemInfoTest, EveryBitOfAHeadKeepsItsItemsAndTheWholePathUnwritten) {
    const std::string ch = "channel=" + GuidText(Channel(1));
    const struct {
        const char* file;
        uint32_t area;
        std::string item;
    } files[] = {
        {"detail_log", AREA_DETAIL_LOG, item("detail_log", 1, ch + ",record_type=2,start=10,end=20")},
        {"record_log", AREA_RECORD_LOG, item("record_log", 2, ch + ",start=10,end=20")},
        {"tags", AREA_TAG_INFO, item("tags", 3, ch + ",time=15,name=door")},
    };
    const GUID channel = Channel(4);
    for (const auto& f : files) {
        SetReadOnly(false);
        Make(f.item);
        const std::vector<std::string> all = itemLines(Dump());
        ASSERT_EQ(all.size(), 1u);
        const uint64_t original = testsupport::ImageFingerprint(m_image);
        uint64_t headAt;
        {
            CRecordInfoManagerHD m;
            ASSERT_TRUE(Open(m));
            headAt = m_offset + m.GetBlockRW().GetHead().Areas[f.area].ullOffset;
        }
        const std::vector<uint8_t> head = imagefile::ReadAt(m_image, headAt, ITEM_FILE_HEAD_SIZE);
        for (uint32_t bit = 0; bit < ITEM_FILE_HEAD_SIZE * 8; ++bit) {
            const uint8_t flipped = head[bit / 8] ^ uint8_t(1u << (bit % 8));
            imagefile::WriteAt(m_image, headAt + bit / 8, &flipped, 1);
            for (bool readOnly : {true, false}) {
                SCOPED_TRACE(std::string(f.file) + " bit " + std::to_string(bit) + (readOnly ? " (read-only)" : ""));
                SetReadOnly(readOnly);
                const uint64_t writes = platform::testhooks::FileCallCount(FileOp::Write);
                CRecordInfoManagerHD m;
                ASSERT_TRUE(Open(m));
                EXPECT_TRUE(fileOf(m, f.file).IsDamaged());
                EXPECT_EQ(loaded(m), all);
                EXPECT_FALSE(m.AddRecordLog(RecordLogItem{channel, 100, 200}));
                EXPECT_FALSE(m.AddDetailLog(DetailLogItem{channel, 2, 100, 200}));
                EXPECT_FALSE(m.AddTag(RecordTagItem{channel, 150, {'t'}}));
                EXPECT_EQ(platform::testhooks::FileCallCount(FileOp::Write), writes);
            }
            imagefile::WriteAt(m_image, headAt + bit / 8, &head[bit / 8], 1);
        }
        EXPECT_EQ(testsupport::ImageFingerprint(m_image), original);
    }
}

// Every single read of an open fails in turn: a read refused once is no
// damage. Each is read again once the card took a look at another place
// right after it (for the disk head's main copy, its backup): a head, a
// bitmap, a chunk of items, a copy of the file table. Every open lists all
// items, and nothing is ever written. (A card that refuses every read
// fails the open.)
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
        EXPECT_EQ(whole, int(reads));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(failed, 0);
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
    Make();
    std::set<uint32_t> stored;
    {
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        CRecordLogHD& log = m.GetRecordLog();
        ASSERT_EQ(log.GetSlotCount(), 32704u);
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(1), 100 + i, 0}), int(i));
        EXPECT_TRUE(log.FreeSlot(5));
        EXPECT_EQ(log.FindFreeSlot(), 5);
        EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(2), 7, 8}), 5);
        // Word 0 full, word 1 with only bit 63 clear: slot 127.
        for (uint32_t s = 10; s < 127; ++s) EXPECT_TRUE(log.SetSlotUsed(s, true));
        EXPECT_EQ(log.FindFreeSlot(), 127);
        EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(3), 9, 10}), 127);
        EXPECT_EQ(log.FindFreeSlot(), 128);
        // Slots outside the file are refused without a write.
        const uint64_t before = testsupport::ImageFingerprint(m_image);
        EXPECT_FALSE(log.SetSlotUsed(32704, true));
        EXPECT_FALSE(log.WriteItem(RecordLogItem{Channel(3), 1, 2}, 32704));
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

// An item is declared by its bit only after it is on the card. An item
// whose slot's sector refuses it (also when tried again after the flush the
// card took: a bad sector) goes to a slot of another sector (512-byte
// sectors hold 16 slots), a rewrite that fails moves the item the same way,
// and a failed sector is not tried again in this opening. A bit whose word
// the card refuses at every try (kBitmapTries) keeps the device read-only.
TEST_F(ItemInfoTest, AFailedSlotIsSkippedAndALostBitKeepsTheDeviceReadOnly) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    CRecordLogHD& log = m.GetRecordLog();
    const std::string channel = GuidText(Channel(1));
    const uint64_t slots = m.GetBlockRW().SelectRecordLogArea() + MiB + m_sector;
    platform::testhooks::InjectWriteFaultAt(slots, ERROR_CRC, "card.img");
    EXPECT_EQ(log.StoreNewItem(RecordLogItem{Channel(1), 1, 2}), 16);
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(log.TakeWriteFailures(), 1u);
    EXPECT_EQ(log.FindFreeSlot(), 17);
    EXPECT_EQ(Select(Dump(), "record_log "), std::vector<std::string>{"record_log 16 " + channel + " 1 2"});

    // In place first: its failure moves the item to slot 32, declared
    // there before slot 16 is freed.
    log.LoadItems();
    platform::testhooks::InjectWriteFaultAt(slots + m_sector, ERROR_CRC, "card.img");
    EXPECT_TRUE(log.Update(RecordLogItem{Channel(1), 1, 3}));
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(log.TakeWriteFailures(), 1u);
    EXPECT_EQ(Select(Dump(), "record_log "), std::vector<std::string>{"record_log 32 " + channel + " 1 3"});

    // The bitmap's sector refused for good: the item's bit is tried at its
    // add, then at the start of each change (a second apart: tries of one
    // second count as one).
    const uint64_t bitmap = m.GetBlockRW().SelectRecordLogArea() + m_sector;
    platform::testhooks::InjectWriteFaultAt(bitmap, ERROR_CRC, "card.img");
    EXPECT_FALSE(log.Add(RecordLogItem{Channel(2), 5, 6}));
    for (uint32_t tries = 1; tries < CItemInfoHD::kBitmapTries; ++tries) {
        EXPECT_FALSE(log.HasLostBitmap());
        SetNow(kNow + tries);
        EXPECT_FALSE(log.Update(RecordLogItem{Channel(2), 5, 6 + tries}));
    }
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(log.TakeWriteFailures(), CItemInfoHD::kBitmapTries);
    EXPECT_TRUE(log.HasLostBitmap());
    EXPECT_TRUE(m.GetBlockRW().IsReadOnly());
    const uint64_t before = testsupport::ImageFingerprint(m_image);
    EXPECT_FALSE(log.Add(RecordLogItem{Channel(2), 7, 8}));
    EXPECT_EQ(log.TakeWriteFailures(), 0u) << "a refused write counted as a failed one";
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
    // The item written before its bit was lost is not on the card.
    EXPECT_EQ(Select(Dump(), "record_log "), std::vector<std::string>{"record_log 32 " + channel + " 1 3"});
}

// A bitmap word the card refuses once is owed: the bitmap in memory keeps
// the change, and the word's sector is written again, whole, at the file's
// next change; each failure is counted, and every change reports false
// while the word is owed. A set bit that is owed lists its item (which is
// on the card) at once. A cleared bit that is owed is a drop the card does
// not have yet: a trim reports false until the word is written, also when
// it finds nothing more to drop, and the slot is not taken meanwhile. A
// card out for the whole of one change costs one try: a trim that drops
// three items of a sector writes the sector once.
TEST_F(ItemInfoTest, ARefusedBitmapWordIsOwedUntilTheCardTakesIt) {
    // The operations of one file, on two items of channel 1 that begin at
    // 10 and 20 (the second one's slot is the first one's plus one).
    struct File {
        const char* name;
        std::function<CItemInfoHD&(CRecordInfoManagerHD&)> file;
        std::function<uint64_t(CRecordInfoManagerHD&)> area;
        std::function<bool(CRecordInfoManagerHD&, uint32_t start)> add;
        std::function<bool(CRecordInfoManagerHD&, uint32_t bound)> trim;
        std::function<std::vector<std::string>(CRecordInfoManagerHD&)> index;
    };
    const auto tag = [](uint32_t time) {
        RecordTagItem t{};
        t.ChannelGUID = Channel(1);
        t.dwTime = time;
        return t;
    };
    const File files[] = {
        {"record_log", [](CRecordInfoManagerHD& m) -> CItemInfoHD& { return m.GetRecordLog(); },
         [](CRecordInfoManagerHD& m) { return m.GetBlockRW().SelectRecordLogArea(); },
         [](CRecordInfoManagerHD& m, uint32_t s) { return m.GetRecordLog().Add(RecordLogItem{Channel(1), s, s + 5}); },
         [](CRecordInfoManagerHD& m, uint32_t b) { return m.GetRecordLog().DeleteBefore(TrimBounds(b)); },
         [](CRecordInfoManagerHD& m) { return IndexLines(m.GetRecordLog()); }},
        {"detail_log", [](CRecordInfoManagerHD& m) -> CItemInfoHD& { return m.GetDetailLog(); },
         [](CRecordInfoManagerHD& m) { return m.GetBlockRW().SelectDetailLogArea(); },
         [](CRecordInfoManagerHD& m, uint32_t s) {
             return m.GetDetailLog().Add(DetailLogItem{Channel(1), 2, s, s + 5});
         },
         [](CRecordInfoManagerHD& m, uint32_t b) { return m.GetDetailLog().DeleteBefore(TrimBounds(b)); },
         [](CRecordInfoManagerHD& m) { return IndexLines(m.GetDetailLog()); }},
        {"tags", [](CRecordInfoManagerHD& m) -> CItemInfoHD& { return m.GetTagFile(); },
         [](CRecordInfoManagerHD& m) { return m.GetBlockRW().SelectTagArea(); },
         [&tag](CRecordInfoManagerHD& m, uint32_t s) { return m.GetTagFile().AddTag(tag(s)); },
         [](CRecordInfoManagerHD& m, uint32_t b) { return m.GetTagFile().DeleteBefore(TrimBounds(b)); },
         [](CRecordInfoManagerHD& m) { return IndexLines(m.GetTagFile()); }},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        Make();
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        CItemInfoHD& file = f.file(m);
        const std::string prefix = std::string(f.name) + " ";
        // The next `times` writes of the file's bitmap are refused, each
        // with the flush and the write right after it (the card out for a
        // moment: the look at another place refused too, so the word is
        // not tried again at once).
        const uint64_t bitmap = f.area(m) + m_sector;
        const auto refuse = [&](int times) {
            auto left = std::make_shared<int>(times);
            auto look = std::make_shared<bool>(false);
            platform::testhooks::InjectWriteFaultWhere(
                [bitmap, left, look](const std::string&, uint64_t offset, uint64_t) {
                    const bool word = offset >= bitmap && offset < bitmap + (1u << 20);
                    // (The tags' file has no free sector of slots to look
                    // at: its word is the next write.)
                    if (std::exchange(*look, false) && !word) return true;
                    return word && (*left)-- > 0 && (*look = true);
                },
                ERROR_CRC, true);
        };
        const auto onCard = [&] { return Select(Dump(), prefix); };

        // An owed set: listed at once, declared on the card at the next
        // change.
        refuse(1);
        EXPECT_FALSE(f.add(m, 10)) << "the bit did not reach the card";
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(file.TakeWriteFailures(), 1u);
        EXPECT_FALSE(file.HasLostBitmap());
        EXPECT_FALSE(m.GetBlockRW().IsReadOnly());
        const std::vector<std::string> first = f.index(m);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_TRUE(onCard().empty()) << "declared before the word reached the card";
        EXPECT_TRUE(f.add(m, 20));
        const std::vector<std::string> both = f.index(m);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(onCard(), both);

        // An owed clear: the trim fails, and fails again when it finds
        // nothing more to drop, until the word reaches the card; the slot
        // is not taken meanwhile.
        const int freed = file.FindFreeSlot() - 2;
        refuse(2);
        EXPECT_FALSE(f.trim(m, 15));
        EXPECT_EQ(f.index(m).size(), 1u);
        EXPECT_EQ(onCard(), both) << "the drop reached the card";
        EXPECT_NE(file.FindFreeSlot(), freed) << "a slot the card may still declare is taken";
        EXPECT_FALSE(f.trim(m, 15)) << "a second trim reports the drop made";
        EXPECT_EQ(file.TakeWriteFailures(), 2u);
        EXPECT_TRUE(f.trim(m, 15));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(onCard(), f.index(m));
        EXPECT_EQ(file.FindFreeSlot(), freed);
        EXPECT_EQ(file.TakeWriteFailures(), 0u);
        EXPECT_FALSE(file.HasLostBitmap());

        // The card out (not ready) for one trim that drops three items of
        // the sector: one refused write, one try; the next change writes
        // the drops.
        for (uint32_t start : {30u, 40u, 50u}) EXPECT_TRUE(f.add(m, start));
        const std::vector<std::string> kept = onCard();
        platform::testhooks::InjectWriteFaultWhere(
            [bitmap](const std::string&, uint64_t offset, uint64_t) {
                return offset >= bitmap && offset < bitmap + (1u << 20);
            },
            ERROR_NOT_READY, true);
        EXPECT_FALSE(f.trim(m, 47));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(f.index(m).size(), 1u);
        EXPECT_EQ(onCard(), kept);
        EXPECT_EQ(file.TakeWriteFailures(), 1u);
        EXPECT_FALSE(file.HasLostBitmap()) << "one change spent every try";
        EXPECT_FALSE(m.GetBlockRW().IsReadOnly());
        EXPECT_TRUE(f.trim(m, 47));
        EXPECT_EQ(onCard(), f.index(m));
    }
}

// A card out for a while (every write and flush refused, the card
// taking none) while the logs change each second: the first refusal of
// the bitmap word is a try of its own, the later ones are the card's as a
// whole and cost none, so the word is never given up and the device never
// kept read-only. Once the card is back the next change writes the word,
// and the card lists what the index lists.
TEST_F(ItemInfoTest, ABitmapWordRefusedWhileTheCardTakesNothingIsNeverLost) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    CRecordLogHD& log = m.GetRecordLog();
    for (uint32_t start = 10; start < 10 + 10 * (2 * CItemInfoHD::kBitmapTries + 1); start += 10)
        ASSERT_TRUE(log.Add(RecordLogItem{Channel(1), start, start + 5}));
    platform::testhooks::BeginDropOut(ERROR_NOT_READY, "card.img");
    // A trim a second for twice as many seconds as the word has tries:
    // each drops an item (its clear refused, or waiting for the word).
    for (uint32_t s = 0; s < 2 * CItemInfoHD::kBitmapTries; ++s) {
        SetNow(kNow + s);
        EXPECT_FALSE(log.DeleteBefore(TrimBounds(20 + 10 * s)));
        EXPECT_FALSE(log.HasLostBitmap()) << "second " << s;
    }
    EXPECT_FALSE(m.GetBlockRW().IsReadOnly());
    EXPECT_EQ(log.TakeWriteFailures(), 2 * CItemInfoHD::kBitmapTries);
    platform::testhooks::EndDropOut();
    SetNow(kNow + 2 * CItemInfoHD::kBitmapTries);
    EXPECT_TRUE(log.DeleteBefore(TrimBounds(10 + 20 * CItemInfoHD::kBitmapTries)));
    EXPECT_EQ(IndexLines(log).size(), 1u);
    EXPECT_EQ(Select(Dump(), "record_log "), IndexLines(log));
}

// A bitmap word refused at every try while the card takes the other writes
// keeps the device read-only. Meanwhile the logs' changes are held (an
// item's new end, a trim's drops; a new item is not stored) and nothing is
// written. Each try again writes that one word (one failure while it is
// refused); once the card takes it the keep is lifted, what was held goes
// to the card, and the card lists what the index lists, before and after
// new items. An item held in memory only (not on the card) keeps the
// device read-only: the word would declare it.
TEST_F(ItemInfoTest, ALostBitmapWordIsTriedAgainAndTheDeviceTakesWritesOnceItLands) {
    for (const bool heldItem : {false, true}) {
        SCOPED_TRACE(heldItem ? "an item held in memory only" : "changes held owed");
        Make();
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        CRecordLogHD& log = m.GetRecordLog();
        CRecordDetailLogHD& details = m.GetDetailLog();
        ASSERT_TRUE(log.Add(RecordLogItem{Channel(1), 10, 0}));
        ASSERT_TRUE(log.Add(RecordLogItem{Channel(2), 20, 25}));
        ASSERT_TRUE(details.Add(DetailLogItem{Channel(2), 2, 20, 25}));
        const uint64_t bitmap = m.GetBlockRW().SelectRecordLogArea() + m_sector;
        platform::testhooks::InjectWriteFaultAt(bitmap, ERROR_CRC, "card.img");
        SetNow(kNow);
        EXPECT_FALSE(log.Add(RecordLogItem{Channel(3), 30, 35}));
        for (uint32_t s = 1; s < CItemInfoHD::kBitmapTries; ++s) {
            SetNow(kNow + s);
            takeAWrite(m, 1000 + s);
            EXPECT_FALSE(log.SettleOwed());
        }
        ASSERT_TRUE(log.HasLostBitmap());
        ASSERT_TRUE(m.GetBlockRW().IsReadOnly());
        EXPECT_EQ(log.TakeWriteFailures(), CItemInfoHD::kBitmapTries);

        const uint64_t kept = testsupport::ImageFingerprint(m_image);
        EXPECT_FALSE(log.Update(RecordLogItem{Channel(1), 10, 40}));
        EXPECT_FALSE(log.DeleteBefore(TrimBounds(28)));
        EXPECT_FALSE(details.DeleteBefore(TrimBounds(28)));
        EXPECT_FALSE(log.Add(RecordLogItem{Channel(4), 50, 55}));
        if (heldItem) EXPECT_FALSE(log.Add(RecordLogItem{Channel(5), 60, 65}, true));
        const std::vector<std::string> listed = IndexLines(log);
        EXPECT_EQ(listed.size(), heldItem ? 3u : 2u);
        EXPECT_TRUE(IndexLines(details).empty());
        EXPECT_EQ(testsupport::ImageFingerprint(m_image), kept) << "a held change was written";
        EXPECT_EQ(log.TakeWriteFailures() + details.TakeWriteFailures(), 0u) << "a held change counted as failed";

        // Tries while the sector refuses: one write and one failure each.
        for (uint32_t t = 0; t < 2; ++t) {
            SetNow(kNow + 10 + 5 * t);
            EXPECT_FALSE(m.RetryLostBitmaps());
            EXPECT_EQ(log.TakeWriteFailures(), heldItem ? 0u : 1u);
            EXPECT_TRUE(m.GetBlockRW().IsReadOnly());
        }
        platform::testhooks::ClearFileFaults();
        SetNow(kNow + 20);
        if (heldItem) {
            EXPECT_FALSE(m.RetryLostBitmaps());
            EXPECT_TRUE(m.GetBlockRW().IsReadOnly());
            EXPECT_EQ(testsupport::ImageFingerprint(m_image), kept);
            continue;
        }
        EXPECT_TRUE(m.RetryLostBitmaps());
        EXPECT_FALSE(m.GetBlockRW().IsReadOnly());
        EXPECT_FALSE(log.HasLostBitmap());
        EXPECT_EQ(log.TakeWriteFailures() + details.TakeWriteFailures(), 0u);
        EXPECT_EQ(IndexLines(log), listed);
        EXPECT_EQ(Select(Dump(), "record_log "), listed);
        EXPECT_TRUE(Select(Dump(), "detail_log ").empty());
        // The device records again.
        EXPECT_TRUE(log.Add(RecordLogItem{Channel(4), 50, 55}));
        EXPECT_TRUE(details.Add(DetailLogItem{Channel(4), 2, 50, 55}));
        EXPECT_EQ(Select(Dump(), "record_log "), IndexLines(log));
        EXPECT_EQ(Select(Dump(), "detail_log "), IndexLines(details));
        const std::vector<std::string> last = IndexLines(log);
        m.CloseLogs();
        CRecordInfoManagerHD again;
        ASSERT_TRUE(Open(again));
        EXPECT_EQ(IndexLines(again.GetRecordLog()), last);
    }
}

// A bitmap word still owed when the file closes is written then (a
// refusal there is counted too): the card declares the item the running
// store listed, or, refused, nothing of it. Every index file's owed word is
// tried at the area's close, also when another file's last try kept the
// area read-only (at that close, or before it); it writes the words owed
// when the area turned read-only, and no change held in memory since (a
// drop, an item held on the read-only device) reaches the card. (The card
// takes other writes before the close, as it does a record file's: a
// close's refusal after the card took nothing since would be the card's as
// a whole, and cost no try.)
TEST_F(ItemInfoTest, AnOwedBitmapWordIsWrittenAtTheClose) {
    struct Row {
        const char* name;
        int recordRefusals;    // the record log's next bitmap writes refused
        uint32_t detailAdds;   // detail-log adds, its bitmap refused throughout
        bool heldAfter;        // a drop and a held item once the area is read-only
    } rows[] = {
        {"written at the close", 1, 0, false},
        {"refused at the close", 2, 0, false},
        {"the detail log's last try at the close", 1, CItemInfoHD::kBitmapTries - 1, false},
        {"changes held after the detail log's last try", 1, CItemInfoHD::kBitmapTries, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Make();
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        CRecordLogHD& log = m.GetRecordLog();
        // Declared on the card before the faults.
        if (row.heldAfter) ASSERT_TRUE(log.Add(RecordLogItem{Channel(2), 1, 2}));
        const uint64_t record = m.GetBlockRW().SelectRecordLogArea() + m_sector;
        const uint64_t detail = m.GetBlockRW().SelectDetailLogArea() + m_sector;
        // The record log's refusals with the flush and the write right
        // after each (the card out for a moment: the look at another place
        // refused too, so the word is not tried again at once); the detail
        // log's bitmap sector refusing every write while the card takes
        // the flush.
        auto left = std::make_shared<int>(row.recordRefusals);
        auto look = std::make_shared<bool>(false);
        platform::testhooks::InjectWriteFaultWhere(
            [record, detail, left, look](const std::string&, uint64_t offset, uint64_t) {
                if (*look) return !(*look = false);
                if (offset >= detail && offset < detail + (1u << 20)) return true;
                if (offset < record || offset >= record + (1u << 20) || (*left)-- <= 0) return false;
                platform::testhooks::InjectFileFault(FileOp::Flush, 1, ERROR_CRC, "card.img");
                return *look = true;
            },
            ERROR_CRC);
        EXPECT_FALSE(log.Add(RecordLogItem{Channel(1), 10, 20}));
        // Each add a second after the one before, as the close.
        for (uint32_t i = 0; i < row.detailAdds; ++i) {
            SetNow(kNow + 1 + i);
            EXPECT_FALSE(m.GetDetailLog().Add(DetailLogItem{Channel(1), 2, 100 + 10 * i, 105 + 10 * i}));
        }
        const std::vector<std::string> listed = IndexLines(log);
        if (row.heldAfter) {
            ASSERT_TRUE(m.GetBlockRW().IsReadOnly());
            EXPECT_FALSE(log.DeleteBefore(TrimBounds(5)));
            EXPECT_FALSE(log.Add(RecordLogItem{Channel(3), 30, 40}, true));
            EXPECT_EQ(IndexLines(log).size(), 2u);
        }
        SetNow(kNow + 1 + row.detailAdds);
        if (!m.GetBlockRW().IsReadOnly()) takeAWrite(m, 1000);
        m.CloseLogs();
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(log.TakeWriteFailures(), uint32_t(row.recordRefusals));
        // The detail log's close is its last try, or one more.
        EXPECT_EQ(m.GetDetailLog().TakeWriteFailures(), row.detailAdds ? row.detailAdds + 1 : 0u);
        EXPECT_EQ(m.GetBlockRW().IsReadOnly(), row.detailAdds > 0);
        EXPECT_EQ(Select(Dump(), "record_log "), row.recordRefusals > 1 ? std::vector<std::string>{} : listed);
        EXPECT_TRUE(Select(Dump(), "detail_log ").empty());
    }
}

// An item in slot 5000 (bitmap sector 1: a 512-byte sector holds the bits
// of 4096 slots) goes to slot 0 while bitmap sector 0 refuses every write:
// a record-log or detail-log update that moves it (its own slot's sector
// refuses too), a trim that cuts and moves it, an add that absorbs it. The
// new slot's bit is owed, so the old slot's clear waits: the card declares
// the item in its old slot until the new bit is on it. When the card takes
// the sector again the next change writes the set, then the clear; when it
// refuses for good (the area is kept read-only) the next opening lists the
// item from its old slot.
TEST_F(ItemInfoTest, AMovedItemStaysDeclaredWhileItsNewBitIsOwed) {
    const std::string ch = GuidText(Channel(1));
    struct Row {
        const char* name;
        const char* file;
        bool slotRefused;  // the item's own slot's sector refuses writes too
        std::function<bool(CRecordInfoManagerHD&)> change;
        std::string listed;  // what the running store lists after the change
    } rows[] = {
        {"record-log update that moves", "record_log", true,
         [](CRecordInfoManagerHD& m) { return m.GetRecordLog().Update(RecordLogItem{Channel(1), 30, 45}); },
         "record_log 0 " + ch + " 30 45"},
        {"trim that cuts and moves", "record_log", true,
         [](CRecordInfoManagerHD& m) { return m.GetRecordLog().DeleteBefore(TrimBounds(35)); },
         "record_log 0 " + ch + " 35 40"},
        {"detail-log update that moves", "detail_log", true,
         [](CRecordInfoManagerHD& m) { return m.GetDetailLog().Update(DetailLogItem{Channel(1), 2, 30, 45}); },
         "detail_log 0 " + ch + " 2 30 45"},
        {"add that absorbs", "record_log", false,
         [](CRecordInfoManagerHD& m) { return m.GetRecordLog().Add(RecordLogItem{Channel(1), 10, 29}); },
         "record_log 0 " + ch + " 10 40"},
    };
    const uint32_t kSlot = 5000;
    for (const Row& row : rows) {
        for (const bool forGood : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (forGood ? ", refused for good" : ", taken again"));
            const bool detail = std::string(row.file) == "detail_log";
            Make(item(row.file, kSlot, "channel=" + ch + (detail ? ",record_type=2" : "") + ",start=30,end=40"));
            const std::string prefix = std::string(row.file) + " ";
            const std::vector<std::string> made = Select(Dump(), prefix);
            ASSERT_EQ(made.size(), 1u);
            const auto index = [&](CRecordInfoManagerHD& m) {
                return detail ? IndexLines(m.GetDetailLog()) : IndexLines(m.GetRecordLog());
            };
            {
                CRecordInfoManagerHD m;
                ASSERT_TRUE(Open(m));
                CItemInfoHD& file = fileOf(m, row.file);
                const uint64_t area =
                    detail ? m.GetBlockRW().SelectDetailLogArea() : m.GetBlockRW().SelectRecordLogArea();
                platform::testhooks::InjectWriteFaultAt(area + m_sector, ERROR_CRC, "card.img");
                if (row.slotRefused)
                    platform::testhooks::InjectWriteFaultAt(area + MiB + m_sector + kSlot * 32, ERROR_CRC, "card.img");
                EXPECT_FALSE(row.change(m)) << "the new slot's bit did not reach the card";
                EXPECT_EQ(index(m), std::vector<std::string>{row.listed});
                EXPECT_EQ(Select(Dump(), prefix), made) << "the item is declared in no slot, or moved undeclared";
                if (!forGood) {
                    platform::testhooks::ClearFileFaults();
                    EXPECT_TRUE(file.SettleOwed());
                    EXPECT_EQ(Select(Dump(), prefix), index(m));
                    continue;
                }
                // Tries a second apart, the card taking other writes between
                // them: the refusals of one second are one try, and a
                // refusal after the card took nothing since costs none.
                for (uint32_t tries = 0; tries < CItemInfoHD::kBitmapTries && !file.HasLostBitmap(); ++tries) {
                    SetNow(kNow + 1 + tries);
                    takeAWrite(m, 1000 + tries);
                    EXPECT_FALSE(file.SettleOwed());
                }
                EXPECT_TRUE(file.HasLostBitmap());
                EXPECT_EQ(Select(Dump(), prefix), made);
            }
            platform::testhooks::ClearFileFaults();
            CRecordInfoManagerHD again;
            ASSERT_TRUE(Open(again));
            EXPECT_EQ(index(again), made) << "the next opening lists otherwise";
        }
    }
}

// The same moves cut off at each write (from that write on every write
// fails, as when the card goes), bitmap sector 0 refusing once with the
// flush after it refused too: in a moment the card was out (the look at
// another place right after it refused as well), the next change (a
// settle) writes the owed set and then the waiting clear; where the card
// takes that look, the set is tried again at once.
// Whatever write the cut hits, the next opening lists the item once: in
// its old slot, its new one, or both (cut between the set and the clear;
// the search joins the two into one section).
TEST_F(ItemInfoTest, AMoveCutOffAtAnyWriteListsTheItemOnce) {
    const std::string ch = GuidText(Channel(1));
    const auto update = [](CRecordLogHD& log) { return log.Update(RecordLogItem{Channel(1), 30, 45}); };
    const auto absorb = [](CRecordLogHD& log) { return log.Add(RecordLogItem{Channel(1), 10, 29}); };
    struct Row {
        const char* name;
        bool slotRefused;
        std::function<bool(CRecordLogHD&)> change;
        RecordLogItem after;  // the item as the change leaves it
        bool lookTaken = false;  // the card takes the write right after the refusal
    } rows[] = {
        {"update that moves", true, update, RecordLogItem{Channel(1), 30, 45}},
        {"add that absorbs", false, absorb, RecordLogItem{Channel(1), 10, 40}},
        {"update that moves, the look taken", true, update, RecordLogItem{Channel(1), 30, 45}, true},
        {"add that absorbs, the look taken", false, absorb, RecordLogItem{Channel(1), 10, 40}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Make(item("record_log", 5000, "channel=" + ch + ",start=30,end=40"));
        const std::string made = m_dir.file("made.img");
        ASSERT_TRUE(testsupport::CopyImage(m_image, made));
        // The writes that reach the card: the change's, then the settle's.
        std::vector<uint64_t> writes;
        // (The cut holds through the close, as a card that is gone.)
        const auto run = [&](const std::function<void()>& cut) {
            {
                CRecordInfoManagerHD m;
                ASSERT_TRUE(Open(m));
                CRecordLogHD& log = m.GetRecordLog();
                const uint64_t area = m.GetBlockRW().SelectRecordLogArea();
                if (row.slotRefused)
                    platform::testhooks::InjectWriteFaultAt(area + MiB + m_sector + 5000 * 32, ERROR_CRC, "card.img");
                // Refused once with the flush after it, and, with the card
                // out for a moment, the write right after them: owed, not
                // tried again at once.
                auto left = std::make_shared<int>(1);
                auto look = std::make_shared<bool>(false);
                platform::testhooks::InjectWriteFaultWhere(
                    [area, this, left, look, &row](const std::string&, uint64_t offset, uint64_t) {
                        if (*look) return !(*look = false);
                        return offset == area + m_sector && (*left)-- > 0 && (*look = !row.lookTaken, true);
                    },
                    ERROR_CRC, true);
                cut();
                // (Where the card took the look, the set tried again at once
                // may make the change whole.)
                const bool changed = row.change(log);
                if (!row.lookTaken) EXPECT_FALSE(changed);
                (void)log.SettleOwed();
            }
            platform::testhooks::ClearFileFaults();
        };
        platform::testhooks::SetFileTrace([&](FileOp op, const std::string&, uint64_t offset, uint32_t) {
            if (op == FileOp::Write) writes.push_back(offset);
        });
        run([] {});
        platform::testhooks::SetFileTrace(nullptr);
        ASSERT_GE(writes.size(), 3u);
        bool both = false;
        for (uint32_t n = 1; n <= writes.size() + 1; ++n) {
            SCOPED_TRACE("from write " + std::to_string(n));
            ASSERT_TRUE(testsupport::CopyImage(made, m_image));
            run([n] { platform::testhooks::InjectFileFault(FileOp::Write, n, ERROR_DEV_NOT_EXIST, "card.img", true); });
            CRecordInfoManagerHD again;
            ASSERT_TRUE(Open(again));
            std::list<RecordLogItem> listed;
            again.SearchRecordLog(GUID{}, 0, 100000, &listed);
            both = both || listed.size() == 2;
            MergeRecordSections(&listed);
            ASSERT_EQ(listed.size(), 1u) << "the item is listed in no section or in two";
            const uint32_t end = listed.front().dwEndTime;
            EXPECT_TRUE((listed.front().dwStartTime == 30 && end == 40) ||
                        (listed.front().dwStartTime == row.after.dwStartTime && end == row.after.dwEndTime))
                << listed.front().dwStartTime << " " << end;
        }
        EXPECT_TRUE(both) << "no cut fell between the set and the clear";
    }
}

}  // namespace
