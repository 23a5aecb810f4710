// The device access to a record path's areas: which heads it accepts, the
// file table in its two copies (index bounds, failed writes and reads of
// either copy), sector read-modify-write of slots, and item reads that skip
// chunks of free slots. The card-image checker reads the same bytes back.
#include "store/EventManager/InfoBlockRW.h"

#include "store/EventManager/RecordInfoManagerHD.h"
#include "tests/store/EventManager/indextest.h"
#include "tests/store/HDReadWrite/imagefile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

using namespace indextest;

namespace {

class InfoBlockTest : public RegionTest {
protected:
    bool open(CInfoBlockRW& rw, uint32_t sector = 0) { return rw.Open(m_image.c_str(), m_offset, m_capacity, sector ? sector : m_sector); }

    static FileInfoEntry entry(uint32_t index, uint32_t start, uint32_t end, uint8_t status) {
        FileInfoEntry e{};
        e.dwIndex = index;
        e.dwStartTime = start;
        e.dwEndTime = end;
        e.dwStreamType = 1;
        e.byStatus = status;
        e.byFlag = 52;
        e.wUseCount = 7;
        return e;
    }
    static std::string fileLine(uint32_t i, const FileInfoEntry& e) {
        return "file " + std::to_string(i) + " " + std::to_string(e.dwIndex) + " " + std::to_string(e.dwStartTime) + " " +
               std::to_string(e.dwEndTime) + " " + std::to_string(e.dwStreamType) + " " + std::to_string(e.byStatus) +
               " " + std::to_string(e.byFlag) + " " + std::to_string(e.wUseCount);
    }
    static bool hasProblem(const std::vector<std::string>& dump, const std::string& code) {
        for (const std::string& l : dump)
            if (l.find("problem") == 0 && l.find(" " + code) != std::string::npos) return true;
        return false;
    }
};

TEST_F(InfoBlockTest, AcceptsOnlyHeadsThatHoldTogether) {
    // Each damage of the main copy, with the backup copy as formatted (it
    // stands in) and with the same damage in the backup copy too.
    struct Case {
        const char* damage;  // nullptr: the head as formatted
        uint32_t sector;     // opened with; 0 = the image's
        bool opens;          // with the backup as formatted
    } cases[] = {
        {nullptr, 0, true},
        {nullptr, 4096, false},          // stored sector size differs
        {"head-magic", 0, true},
        {"head-version", 0, true},
        {"head-file-count", 0, true},    // valid fields, layout does not hold
        {"head-area-outside", 0, true},
        {"head-file-len-zero", 0, true},
        {"head-sector", 0, true},
        {"head-capacity", 0, true},
    };
    const uint64_t backup = m_offset + m_capacity - DiskHeadLength(m_sector);
    for (const Case& c : cases)
        for (const bool backupToo : {false, true}) {
            if (backupToo && !c.damage) continue;
            SCOPED_TRACE(std::string(c.damage ? c.damage : "formatted") + (backupToo ? " in both copies" : ""));
            Make();
            if (c.damage) Damage(c.damage);
            if (backupToo) {
                std::fstream f(m_image, std::ios::binary | std::ios::in | std::ios::out);
                std::string head(DISK_HEAD_SIZE, '\0');
                f.seekg(static_cast<std::streamoff>(m_offset));
                f.read(&head[0], DISK_HEAD_SIZE);
                f.seekp(static_cast<std::streamoff>(backup));
                f.write(head.data(), DISK_HEAD_SIZE);
            }
            const bool opens = c.opens && !backupToo;
            const uint64_t before = testsupport::ImageFingerprint(m_image);
            CInfoBlockRW rw;
            EXPECT_EQ(open(rw, c.sector), opens);
            EXPECT_EQ(rw.IsOpen(), opens);
            rw.Close();
            EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
        }
    CInfoBlockRW rw;
    EXPECT_FALSE(rw.Open(m_dir.file("missing.img").c_str(), 0, m_capacity, 512));
    EXPECT_FALSE(rw.Open(nullptr, 0, m_capacity, 512));
}

TEST_F(InfoBlockTest, FileTableEntriesReachBothCopiesInsideArea0Only) {
    Make();
    CInfoBlockRW rw;
    ASSERT_TRUE(open(rw));
    ASSERT_EQ(rw.GetHead().dwFileNum, 8u);
    const FileInfoEntry e3 = entry(3, 100, 200, 2), e7 = entry(7, 300, 0, 1);
    EXPECT_TRUE(rw.WriteFileInfo(3, e3));
    EXPECT_TRUE(rw.WriteFileInfo(7, e7));

    // An index past the file count would land behind the table: in the
    // detail log (main copy) and the head backup or past the region (backup).
    const uint64_t before = testsupport::ImageFingerprint(m_image);
    EXPECT_FALSE(rw.WriteFileInfo(8, e3));
    EXPECT_FALSE(rw.WriteFileInfo(65536, e3));
    EXPECT_FALSE(rw.WriteFileInfo(UINT32_MAX, e3));
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
    rw.Close();

    std::vector<std::string> dump = Dump();
    std::vector<std::string> files = Select(dump, "file ");
    ASSERT_EQ(files.size(), 8u);
    EXPECT_EQ(files[3], fileLine(3, e3));
    EXPECT_EQ(files[7], fileLine(7, e7));
    EXPECT_FALSE(hasProblem(dump, "file-info-backup-differs"));

    CInfoBlockRW again;
    ASSERT_TRUE(open(again));
    std::list<FileInfoEntry> entries;
    ASSERT_TRUE(again.ReadFileInfo(&entries));
    ASSERT_EQ(entries.size(), 8u);
    uint32_t i = 0;
    for (const FileInfoEntry& e : entries) {
        if (i == 3) {
            EXPECT_EQ(std::memcmp(&e, &e3, sizeof e), 0);
        } else if (i == 7) {
            EXPECT_EQ(std::memcmp(&e, &e7, sizeof e), 0);
        } else {
            EXPECT_EQ(e.dwIndex, i);
        }
        ++i;
    }
}

TEST_F(InfoBlockTest, FailedWritesOfEitherCopyAreReportedAndReadsFallBack) {
    Make();
    CInfoBlockRW rw;
    ASSERT_TRUE(open(rw));
    // The main copy's sector of entries 2 and 4 refuses its writes (also
    // the write tried again after the flush the card took), then the
    // backup copy's.
    const DiskArea& table = rw.GetHead().Areas[AREA_FILE_INFO];
    platform::testhooks::InjectWriteFaultAt(m_offset + table.ullOffset, ERROR_CRC, "card.img");
    const FileInfoEntry backupOnly = entry(2, 500, 600, 2);
    EXPECT_FALSE(rw.WriteFileInfo(2, backupOnly));
    platform::testhooks::ClearFileFaults();
    platform::testhooks::InjectWriteFaultAt(m_offset + table.ullBackupOffset, ERROR_CRC, "card.img");
    EXPECT_FALSE(rw.WriteFileInfo(4, entry(4, 1, 2, 2)));
    platform::testhooks::ClearFileFaults();

    // The checker sees the two copies differ in entries 2 and 4.
    EXPECT_TRUE(hasProblem(Dump(), "file-info-backup-differs"));

    // The main copy is read first. A read of it refused once, the card
    // taking the read of another place right after it, is tried again:
    // still the main copy (a moment's refusal is no damage). When its
    // sector refuses its reads while the card takes others, the backup.
    std::list<FileInfoEntry> main, again, backup, none;
    ASSERT_TRUE(rw.ReadFileInfo(&main));
    EXPECT_EQ(std::next(main.begin(), 2)->dwStartTime, 0u);
    EXPECT_EQ(std::next(main.begin(), 4)->dwStartTime, 1u);
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, ERROR_CRC, "card.img");
    ASSERT_TRUE(rw.ReadFileInfo(&again));
    EXPECT_EQ(std::next(again.begin(), 2)->dwStartTime, 0u);
    EXPECT_EQ(std::next(again.begin(), 4)->dwStartTime, 1u);
    platform::testhooks::ClearFileFaults();
    platform::testhooks::InjectReadFaultAt(m_offset + table.ullOffset, ERROR_CRC, "card.img");
    ASSERT_TRUE(rw.ReadFileInfo(&backup));
    EXPECT_EQ(std::memcmp(&*std::next(backup.begin(), 2), &backupOnly, sizeof backupOnly), 0);
    EXPECT_EQ(std::next(backup.begin(), 4)->dwStartTime, 0u);
    platform::testhooks::ClearFileFaults();
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, ERROR_CRC, "card.img", true);
    EXPECT_FALSE(rw.ReadFileInfo(&none));
    EXPECT_TRUE(none.empty());
    platform::testhooks::ClearFileFaults();
    rw.Close();

    // An opening under the read-only setting leaves the copies apart; a
    // writable opening brings the backup in line with the main copy.
    const std::vector<std::string> apart = Dump();
    SetReadOnly(true);
    {
        CRecordInfoManagerHD manager;
        EXPECT_TRUE(manager.Open(m_image.c_str(), m_offset, m_capacity, m_sector));
    }
    EXPECT_EQ(Dump(), apart);
    SetReadOnly(false);
    {
        CRecordInfoManagerHD manager;
        EXPECT_TRUE(manager.Open(m_image.c_str(), m_offset, m_capacity, m_sector));
    }
    EXPECT_FALSE(hasProblem(Dump(), "file-info-backup-differs"));
    ASSERT_TRUE(open(rw));
    platform::testhooks::InjectReadFaultAt(m_offset + table.ullOffset, ERROR_CRC, "card.img");
    std::list<FileInfoEntry> aligned;
    ASSERT_TRUE(rw.ReadFileInfo(&aligned));  // from the backup copy
    EXPECT_EQ(std::next(aligned.begin(), 4)->dwStartTime, 1u);
}

// A sector of the file table that refuses a write is judged as every write
// of the store is: its first refusal tells nothing (the card may be out for
// a moment), nor do refusals while the card takes nothing else (a drop-out:
// every write and flush refused); a write refused twice again after the
// card took others is the sector's own, whatever the flush after it said
// (a worn sector: the flush after each refusal refused too), and the
// sector is given up as bad for the opening: none of its entries' files is
// offered. Once is not enough: a write in flight as the card went may land
// just after the refusal. A refusal is tried again at once once the card
// took a write of another place right after it, written whatever became of
// the flush (a flush alone is no evidence: a card that refuses every write
// takes it too, and a worn sector's card refuses it): a bad or worn sector
// is given up at the first write, one that refuses once takes the entry at
// its second try, and a card that refuses every write and takes the
// flushes gives up nothing.
TEST_F(InfoBlockTest, ATableSectorIsGivenUpOnlyWhenItRefusesWhileTheCardTakesOthers) {
    Make();
    using Fault = std::function<void(uint64_t sector)>;
    struct Row {
        const char* name;
        Fault fault;
        bool written;     // entry 1 by one of two writes
        int givenUpAt;    // the write after which its sector is given up (0: never)
    } rows[] = {
        {"worn", [](uint64_t at) { platform::testhooks::InjectWriteFaultAt(at, ERROR_CRC, "card.img", true); }, false,
         1},
        {"bad", [](uint64_t at) { platform::testhooks::InjectWriteFaultAt(at, ERROR_CRC, "card.img"); }, false, 1},
        {"card-out", [](uint64_t) { platform::testhooks::BeginDropOut(ERROR_NOT_READY, "card.img"); }, false, 0},
        // Every write refused, every flush taken: a card turned read-only.
        {"read-only-card",
         [](uint64_t) {
             platform::testhooks::InjectWriteFaultWhere(
                 [](const std::string& path, uint64_t, uint64_t) { return path.find("card.img") != std::string::npos; },
                 ERROR_IO_DEVICE);
         },
         false, 0},
        {"once",
         [](uint64_t at) {
             auto refused = std::make_shared<bool>(false);
             platform::testhooks::InjectWriteFaultWhere(
                 [at, refused](const std::string&, uint64_t offset, uint64_t) {
                     if (offset != at || *refused) return false;
                     return *refused = true;
                 },
                 ERROR_CRC);
         },
         true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CInfoBlockRW rw;
        ASSERT_TRUE(open(rw));
        const uint32_t last = std::min(m_sector / FILE_INFO_ENTRY_SIZE, rw.GetHead().dwFileNum) - 1;
        ASSERT_GT(last, 1u);
        // The main copy's sector of entries 0 to `last`; between the two
        // writes of entry 1 the card takes the backup copy's, unless it is
        // out.
        row.fault(m_offset + rw.GetHead().Areas[AREA_FILE_INFO].ullOffset);
        bool written = false;
        for (int write = 1; write <= 3; ++write) {
            written = rw.WriteFileInfo(1, entry(1, 10, 19 + write, 2)) || written;
            EXPECT_EQ(rw.TakesFileEntry(1), row.givenUpAt == 0 || write < row.givenUpAt) << "after write " << write;
        }
        EXPECT_EQ(written, row.written);
        EXPECT_EQ(rw.TakesFileEntry(last), row.givenUpAt == 0) << "the whole sector";
        platform::testhooks::ClearFileFaults();
        // Opened anew, the sector is tried again.
        rw.Close();
        ASSERT_TRUE(open(rw));
        EXPECT_TRUE(rw.TakesFileEntry(1));
        EXPECT_TRUE(rw.WriteFileInfo(1, entry(1, 10, 22, 2)));
    }
}

TEST_F(InfoBlockTest, ReadOnlySettingRefusesEveryWrite) {
    Make();
    SetReadOnly(true);
    const uint64_t before = testsupport::ImageFingerprint(m_image);
    CInfoBlockRW rw;
    ASSERT_TRUE(open(rw));
    EXPECT_TRUE(rw.IsReadOnly());
    EXPECT_FALSE(rw.WriteFileInfo(1, entry(1, 5, 6, 2)));
    const uint64_t area = rw.SelectRecordLogArea();
    EXPECT_FALSE(rw.WriteRecordItem(area, RecordLogItem{Channel(1), 5, 6}, 0, 1049088));
    const uint64_t word = 1;
    EXPECT_FALSE(rw.WriteBitmapWord(area, 512, &word, 1, 0));
    std::list<FileInfoEntry> entries;
    EXPECT_TRUE(rw.ReadFileInfo(&entries));
    rw.Close();
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
}

// Slots are written by a read-modify-write of their sector: neighbours in
// the same sector survive, and the slot lands at its place in the sector
// also with 4096-byte sectors. A bitmap word goes with its whole sector as
// the bitmap given has it: what the card's sector held (a write refused
// before may have left it torn) never goes back, and the sector's words
// past the word count are zero.
TEST_F(InfoBlockTest, SlotWritesKeepTheirSectorNeighbours) {
    for (uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        m_sector = sector;
        Make();
        CInfoBlockRW rw;
        ASSERT_TRUE(open(rw));
        const uint32_t headArea = sector;
        const uint32_t itemArea = (1u << 20) + headArea;
        const uint64_t area = rw.SelectRecordLogArea();
        EXPECT_TRUE(rw.WriteRecordItem(area, RecordLogItem{Channel(1), 10, 20}, 0, itemArea));
        EXPECT_TRUE(rw.WriteRecordItem(area, RecordLogItem{Channel(2), 30, 40}, 1, itemArea));
        EXPECT_TRUE(rw.WriteRecordItem(area, RecordLogItem{Channel(3), 50, 60}, 200, itemArea));
        // A torn sector: every bit set, past the word count too.
        const std::vector<uint8_t> torn(sector, 0xFF);
        imagefile::WriteAt(m_image, area + headArea, torn.data(), torn.size());
        const uint32_t count = sector == 512 ? 511 : 510;
        std::vector<uint64_t> words(count, 0);
        words[0] = 3;
        EXPECT_TRUE(rw.WriteBitmapWord(area, headArea, words.data(), count, 0));
        words[3] = 1ull << 8;
        EXPECT_TRUE(rw.WriteBitmapWord(area, headArea, words.data(), count, 3));
        EXPECT_FALSE(rw.WriteBitmapWord(area, headArea, words.data(), count, count)) << "past the word count";
        rw.Close();
        std::vector<uint8_t> expected(sector, 0);
        std::memcpy(expected.data(), words.data(), std::min<size_t>(sector, count * 8));
        EXPECT_EQ(imagefile::ReadAt(m_image, area + headArea, sector), expected);

        EXPECT_EQ(Select(Dump(), "record_log"),
                  (std::vector<std::string>{"record_log 0 " + GuidText(Channel(1)) + " 10 20",
                                            "record_log 1 " + GuidText(Channel(2)) + " 30 40",
                                            "record_log 200 " + GuidText(Channel(3)) + " 50 60"}));
        // Slot 200 of 32-byte slots is byte 6400 of the item area: with
        // 4096-byte sectors byte 2304 of its second sector.
        const uint64_t areaBase = m_offset + 4096 + 2 * 2 * MiB;
        EXPECT_EQ(area, areaBase);
        std::ifstream f(m_image, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(areaBase + itemArea + (sector == 4096 ? 4096 + 2304 : 6400)));
        RecordLogItem item{};
        f.read(reinterpret_cast<char*>(&item), sizeof item);
        EXPECT_EQ(item.ChannelGUID, Channel(3));
        EXPECT_EQ(item.dwStartTime, 50u);
    }
}

// With 4 MiB log areas (a region of 641 GiB, sparse), slot 40000 lies in the
// second chunk of 32768 slots: the free first chunk costs no read and only
// that slot is loaded, with its own data.
TEST_F(InfoBlockTest, ItemReadsSkipChunksWithoutUsedSlots) {
    m_capacity = 641 * GiB;
    Make("--item record_log:40000:channel=" + GuidText(Channel(4)) + ",start=7,end=9");
    CInfoBlockRW rw;
    ASSERT_TRUE(open(rw));
    uint32_t length = 0, slotSize = 0;
    rw.GetRecordLogArea(&length, &slotSize);
    ASSERT_EQ(length, 4 * MiB);
    ASSERT_EQ(slotSize, 32u);
    const uint32_t words = 1535;  // (4 MiB - 1 MiB - 512) / 32 / 64
    std::vector<uint64_t> bitmap(words, 0);
    bitmap[40000 / 64] = 1ull << (40000 % 64);

    const uint64_t area = rw.SelectRecordLogArea();
    std::map<uint32_t, RecordLogItem> items;
    const uint64_t reads = platform::testhooks::FileCallCount(platform::testhooks::FileOp::Read);
    EXPECT_TRUE(rw.ReadRecordItems(area, &items, (1u << 20) + 512, bitmap.data(), words));
    EXPECT_EQ(platform::testhooks::FileCallCount(platform::testhooks::FileOp::Read) - reads, 1u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, 40000u);
    EXPECT_EQ(items.begin()->second.ChannelGUID, Channel(4));
    EXPECT_EQ(items.begin()->second.dwStartTime, 7u);
    EXPECT_EQ(items.begin()->second.dwEndTime, 9u);

    // Slots 0 and 16, in the first two sectors of the first chunk.
    bitmap[0] = 1 | 1ull << 16;
    const auto slotsRead = [&] {
        std::set<uint32_t> slots;
        for (const auto& item : items) slots.insert(item.first);
        return slots;
    };
    // A chunk's read refused once, the card taking the look at another
    // place right after it: read again, everything loads.
    items.clear();
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, ERROR_CRC, "card.img");
    EXPECT_TRUE(rw.ReadRecordItems(area, &items, (1u << 20) + 512, bitmap.data(), words));
    EXPECT_EQ(slotsRead(), (std::set<uint32_t>{0, 16, 40000}));
    EXPECT_FALSE(rw.SlotsLeftOut());
    // A sector that refuses its reads while the card takes the others:
    // only its items stay out.
    items.clear();
    platform::testhooks::InjectReadFaultAt(area + (1u << 20) + 512, ERROR_CRC, "card.img");
    EXPECT_FALSE(rw.ReadRecordItems(area, &items, (1u << 20) + 512, bitmap.data(), words));
    EXPECT_EQ(slotsRead(), (std::set<uint32_t>{16, 40000}));
    EXPECT_FALSE(rw.SlotsLeftOut()) << "a sector's own refusal taken for the card's";
    platform::testhooks::ClearFileFaults();
    // A card that refuses every read: what it did not give is left out,
    // as the card's.
    items.clear();
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, ERROR_CRC, "card.img", true);
    EXPECT_FALSE(rw.ReadRecordItems(area, &items, (1u << 20) + 512, bitmap.data(), words));
    platform::testhooks::ClearFileFaults();
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(rw.SlotsLeftOut());
}

// The file table damaged as flash damage comes, by runs and sectors, with
// three closed files (0 to 2) and the rest free. A main copy with an
// unsound entry in a sector is read through the backup's sector, and a
// writable opening writes that sector back; a sector damaged in both
// copies lists only its entries that read as files with data, offers none
// of its files (here: every file, so the path takes no recording) and is
// never written. The checker reads the same.
TEST_F(InfoBlockTest, DamagedFileTableSectorsAreTakenFromTheSoundCopy) {
    const struct {
        const char* damage;
        bool mended;                   // the backup stands in, and is written back
        std::vector<uint32_t> listed;  // (all eight when mended)
    } cases[] = {
        {"file-info-entry-zeroed", true, {}},
        {"file-info-run-garbage", true, {}},
        {"file-info-sector-zeroed", true, {}},
        {"file-info-sector-garbage", true, {}},
        {"file-infos-entry-zeroed", false, {0, 1, 2}},
        {"file-infos-sector-zeroed", false, {}},
        {"file-infos-sector-garbage", false, {}},
    };
    Make();
    {
        CInfoBlockRW rw;
        ASSERT_TRUE(open(rw));
        for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(rw.WriteFileInfo(i, entry(i, 100 * i + 10, 100 * i + 90, 2)));
    }
    const std::vector<std::string> files = Select(Dump(), "file ");
    ASSERT_EQ(files.size(), 8u);
    const std::string pristine = m_dir.file("pristine.img");
    ASSERT_TRUE(testsupport::CopyImage(m_image, pristine));
    const auto lines = [](const std::list<FileInfoEntry>& entries) {
        std::vector<std::string> out;
        for (const FileInfoEntry& e : entries) out.push_back(fileLine(e.dwIndex, e));
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        ASSERT_TRUE(testsupport::CopyImage(pristine, m_image));
        Damage(c.damage);
        const std::vector<std::string> dump = Dump();
        EXPECT_TRUE(hasProblem(dump, c.mended ? "file-info-main-damaged" : "file-info-sector-damaged"));
        std::vector<std::string> want = files;
        if (!c.mended) {
            want.clear();
            for (uint32_t i : c.listed) want.push_back(files[i]);
        }
        const uint64_t damaged = testsupport::ImageFingerprint(m_image);
        for (bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly ? "read-only" : "recording");
            SetReadOnly(readOnly);
            CRecordInfoManagerHD m;
            ASSERT_TRUE(m.Open(m_image.c_str(), m_offset, m_capacity, m_sector));
            std::list<FileInfoEntry> entries;
            std::set<uint32_t> held;
            ASSERT_TRUE(m.GetBlockRW().ReadFileInfo(&entries, &held));
            EXPECT_EQ(lines(entries), want);
            EXPECT_EQ(held.size(), c.mended ? 0u : 8u);
            EXPECT_EQ(m.HasNoFileToRecord(), !c.mended && !readOnly);
            // No entry goes into a sector that cannot be trusted.
            EXPECT_EQ(m.GetBlockRW().WriteFileInfo(5, entry(5, 1000, 0, 1)), c.mended && !readOnly);
            if (!c.mended || readOnly) EXPECT_EQ(testsupport::ImageFingerprint(m_image), damaged);
        }
        const std::vector<std::string> after = Dump();
        if (c.mended) {
            // Both copies as they were, with the new entry 5.
            std::vector<std::string> mended = files;
            mended[5] = fileLine(5, entry(5, 1000, 0, 1));
            EXPECT_EQ(Select(after, "file "), mended);
            EXPECT_TRUE(Select(after, "problem").empty()) << Select(after, "problem")[0];
        } else {
            EXPECT_TRUE(hasProblem(after, "file-info-sector-damaged"));
        }
    }
}

// A write of one entry takes its sector from the copy it trusts: with the
// main copy's entry 3 zeroed and no opening to mend it, writing entry 5
// puts the backup's sector (with the new entry) into both copies, so the
// zeroed neighbour reaches neither. An entry that does not stand at its
// position (entry 3 with index 0, as a zeroed entry reads) is refused.
TEST_F(InfoBlockTest, AnEntryWriteCarriesNoDamagedNeighbour) {
    Make();
    CInfoBlockRW rw;
    ASSERT_TRUE(open(rw));
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(rw.WriteFileInfo(i, entry(i, 100 * i + 10, 100 * i + 90, 2)));
    ASSERT_TRUE(rw.WriteFileInfo(3, entry(3, 400, 500, 2)));
    const std::vector<std::string> files = Select(Dump(), "file ");
    Damage("file-info-entry-zeroed");
    const uint64_t damaged = testsupport::ImageFingerprint(m_image);
    FileInfoEntry wrongIndex = entry(3, 600, 700, 2);
    wrongIndex.dwIndex = 0;
    EXPECT_FALSE(rw.WriteFileInfo(3, wrongIndex));
    FileInfoEntry unknownStatus = entry(3, 600, 700, 4);
    EXPECT_FALSE(rw.WriteFileInfo(3, unknownStatus));
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), damaged);

    ASSERT_TRUE(rw.WriteFileInfo(5, entry(5, 1000, 0, 1)));
    std::vector<std::string> want = files;
    want[5] = fileLine(5, entry(5, 1000, 0, 1));
    const std::vector<std::string> dump = Dump();
    EXPECT_EQ(Select(dump, "file "), want);
    EXPECT_TRUE(Select(dump, "problem").empty());
}

TEST(InfoBlockWords, AllZero) {
    const uint64_t words[] = {0, 0, 0, 1ull << 63};
    EXPECT_TRUE(CInfoBlockRW::IsAllZero(words, 3));
    EXPECT_FALSE(CInfoBlockRW::IsAllZero(words, 4));
    EXPECT_TRUE(CInfoBlockRW::IsAllZero(words, 0));
}

}  // namespace
