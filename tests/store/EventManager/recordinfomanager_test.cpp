// The record-info manager: the file table as RECFileInfo records, the
// forwarding of each operation to the file that holds its data (and only
// to it), failed opens, and the read-only setting, under which no
// operation changes a byte of the card, also on corrupt or unreadable
// index areas.
#include "store/EventManager/RecordInfoManagerHD.h"

#include "tests/store/EventManager/indextest.h"

#include <cstring>

using namespace indextest;
using platform::testhooks::FileOp;

namespace {

class RecordInfoManagerTest : public RegionTest {
protected:

    static RECFileInfo fileInfo(uint32_t index, uint8_t status, uint32_t start) {
        RECFileInfo info{};
        info.PathGUID = Channel(99);  // not stored: the record path fills it in
        info.dwIndex = index;
        info.dwStartTime = start;
        info.dwEndTime = status == 2 ? start + 60 : 0;
        info.StreamType = 2;
        info.byStatus = status;
        info.byBadFlag = 1;
        info.wUseCount = 3;
        return info;
    }
    static RecordTagItem tag(uint32_t ch, uint32_t time) {
        RecordTagItem t{};
        t.ChannelGUID = Channel(ch);
        t.dwTime = time;
        std::strcpy(t.szName, "mark");
        return t;
    }
    // Every writing operation of the manager once.
    // Every operation that writes; how many of them reported success.
    static int writeEverything(CRecordInfoManagerHD& m) {
        return m.SetFileInfo(fileInfo(1, 2, 100)) + m.AddRecordLog(RecordLogItem{Channel(1), 100, 0}) +
               m.AddRecordLog(RecordLogItem{Channel(2), 100, 200}) +
               m.UpdateRecordLog(RecordLogItem{Channel(1), 100, 150}) +
               m.AddDetailLog(DetailLogItem{Channel(1), 1, 100, 0}) +
               m.UpdateDetailLog(DetailLogItem{Channel(1), 1, 100, 120}) + m.AddTag(tag(1, 110)) +
               m.DeleteTag(tag(1, 110));
    }
};

TEST_F(RecordInfoManagerTest, FileTableAsRecordFileInfos) {
    Make();
    {
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        std::list<RECFileInfo> files;
        ASSERT_TRUE(m.GetAllFileInfo(&files));
        ASSERT_EQ(files.size(), 8u);
        uint32_t i = 0;
        for (const RECFileInfo& f : files) {
            EXPECT_EQ(f.dwIndex, i++);
            EXPECT_TRUE(IsNullGUID(f.PathGUID));
            EXPECT_EQ(f.byStatus, 0);
        }
        EXPECT_TRUE(m.SetFileInfo(fileInfo(2, 2, 1000)));
        EXPECT_TRUE(m.SetFileInfo(fileInfo(5, 1, 2000)));
        EXPECT_TRUE(m.SetFileInfo(fileInfo(6, 2, 3000)));
        const uint64_t before = testsupport::ImageFingerprint(m_image);
        EXPECT_FALSE(m.SetFileInfo(fileInfo(8, 2, 4000)));
        EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
    }
    std::vector<std::string> files = Select(Dump(), "file ");
    EXPECT_EQ(files[2], "file 2 2 1000 1060 2 2 1 3");
    EXPECT_EQ(files[5], "file 5 5 2000 0 2 1 1 3");

    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    std::list<RECFileInfo> closed;
    ASSERT_TRUE(m.GetFileInfoByStatus(2, &closed));
    ASSERT_EQ(closed.size(), 2u);
    RECFileInfo expected = fileInfo(6, 2, 3000);
    expected.PathGUID = GUID{};
    EXPECT_EQ(std::memcmp(&closed.back(), &expected, sizeof expected), 0);
    std::list<RECFileInfo> free;
    ASSERT_TRUE(m.GetFileInfoByStatus(0, &free));
    EXPECT_EQ(free.size(), 5u);

    platform::testhooks::InjectFileFault(FileOp::Read, 1, ERROR_CRC, "card.img", true);
    std::list<RECFileInfo> none;
    EXPECT_FALSE(m.GetAllFileInfo(&none));
    EXPECT_TRUE(none.empty());
}

TEST_F(RecordInfoManagerTest, OperationsReachTheFilesThatHoldTheirData) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    for (uint32_t ch : {1u, 2u}) {
        EXPECT_TRUE(m.AddRecordLog(RecordLogItem{Channel(ch), 100, 200}));
        EXPECT_TRUE(m.AddDetailLog(DetailLogItem{Channel(ch), 2, 100, 200}));
        EXPECT_TRUE(m.AddRecordLog(RecordLogItem{Channel(ch), 300, 0}));
        EXPECT_TRUE(m.AddDetailLog(DetailLogItem{Channel(ch), 2, 300, 0}));
        EXPECT_TRUE(m.AddTag(tag(ch, 50)));
        EXPECT_TRUE(m.AddTag(tag(ch, 150)));
        EXPECT_TRUE(m.AddTag(tag(ch, 250)));
    }
    // Channel 1 is repaired at 350, then the open items of both go.
    EXPECT_TRUE(m.RepairLogs({{Channel(1), 350}}));
    EXPECT_TRUE(m.DeleteEmptyLogs());
    EXPECT_TRUE(m.DeleteBefore(120));
    EXPECT_TRUE(m.DeleteAfter(320));
    // The record log only.
    EXPECT_TRUE(m.DeleteRecordLog(Channel(2), 120, 200));

    std::list<RecordLogItem> records;
    m.SearchRecordLog(GUID{}, 0, 1000, &records);
    std::list<DetailLogItem> details;
    m.SearchDetailLog(GUID{}, 0xFFFFFFFF, 0, 1000, &details);
    std::list<RecordTagItem> tags;
    m.SearchTag(0, 1000, &tags);
    std::vector<std::string> got;
    for (const RecordLogItem& i : records)
        got.push_back("R" + std::to_string(i.ChannelGUID.Data1 & 15) + " " + std::to_string(i.dwStartTime) + "-" +
                      std::to_string(i.dwEndTime));
    for (const DetailLogItem& i : details)
        got.push_back("D" + std::to_string(i.ChannelGUID.Data1 & 15) + " " + std::to_string(i.dwStartTime) + "-" +
                      std::to_string(i.dwEndTime));
    for (const RecordTagItem& t : tags)
        got.push_back("T" + std::to_string(t.ChannelGUID.Data1 & 15) + " " + std::to_string(t.dwTime));
    EXPECT_EQ(got, (std::vector<std::string>{"R1 120-200", "R1 300-320", "D1 120-200", "D1 300-320", "D2 120-200",
                                             "T1 150", "T1 250", "T2 150", "T2 250"}));
    std::vector<std::string> dump = Dump();
    EXPECT_EQ(Select(dump, "record_log "), IndexLines(m.GetRecordLog()));
    EXPECT_EQ(Select(dump, "detail_log "), IndexLines(m.GetDetailLog()));
    EXPECT_EQ(Select(dump, "tags "), IndexLines(m.GetTagFile()));
}

// The opening's repair found frames of a channel in the seconds [100, 120]
// and keeps those of three recordings, 100-103, 110-113 and 118-120. A search
// lists a channel's detail items cut by its record-log items: every second
// with a kept frame gets a detail item where none holds it (from the first
// to the last kept second of each stretch the detail items leave out), and
// a record-log item over each run of kept seconds (none over the seconds
// between two recordings); no stretch without a kept frame gets one. One
// case per channel.
TEST_F(RecordInfoManagerTest, CoverFramesListsEveryKeptSecondInADetailItem) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    std::vector<uint32_t> kept;
    for (const auto& run : {std::make_pair(100u, 103u), std::make_pair(110u, 113u), std::make_pair(118u, 120u)})
        for (uint32_t s = run.first; s <= run.second; ++s) kept.push_back(s);
    struct Case {
        std::vector<DetailLogItem> before;  // the channel's detail items (channel filled in)
        std::vector<std::string> after;     // "TYPE START-END", in type order, then by start
    } cases[] = {
        {{}, {"2 100-120"}},
        // An item of the first recording only: the later ones still count.
        {{{GUID{}, 1, 100, 104}}, {"1 100-104", "2 110-120"}},
        {{{GUID{}, 1, 100, 104}, {GUID{}, 1, 110, 114}}, {"1 100-104", "1 110-114", "2 118-120"}},
        {{{GUID{}, 1, 100, 104}, {GUID{}, 1, 110, 114}, {GUID{}, 1, 118, 120}},
         {"1 100-104", "1 110-114", "1 118-120"}},
        // An item over the stretch between two recordings only.
        {{{GUID{}, 1, 104, 109}}, {"1 104-109", "2 100-103", "2 110-120"}},
        // Items of any type count; an open one lasts on.
        {{{GUID{}, 4, 90, 130}}, {"4 90-130"}},
        {{{GUID{}, 1, 100, 104}, {GUID{}, 4, 111, 0}}, {"1 100-104", "2 110-110", "4 111-0"}},
    };
    uint32_t ch = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(ch);
        for (DetailLogItem item : c.before) {
            item.ChannelGUID = Channel(ch);
            ASSERT_TRUE(m.AddDetailLog(item));
        }
        EXPECT_TRUE(m.CoverFrames(Channel(ch), 100, 120, kept, 2));
        std::list<DetailLogItem> details;
        m.SearchDetailLog(Channel(ch), 0xFFFFFFFF, 0, 1000, &details);
        std::vector<std::string> got;
        for (const DetailLogItem& i : details)
            got.push_back(std::to_string(i.dwRecordType) + " " + std::to_string(i.dwStartTime) + "-" +
                          std::to_string(i.dwEndTime));
        EXPECT_EQ(got, c.after);
        std::list<RecordLogItem> records;
        m.SearchRecordLog(Channel(ch), 0, 1000, &records);
        got.clear();
        for (const RecordLogItem& i : records)
            got.push_back(std::to_string(i.dwStartTime) + "-" + std::to_string(i.dwEndTime));
        EXPECT_EQ(got, (std::vector<std::string>{"100-103", "110-113", "118-120"}));
        ++ch;
    }
    // The card holds what the logs list.
    std::vector<std::string> dump = Dump();
    EXPECT_EQ(Select(dump, "record_log "), IndexLines(m.GetRecordLog()));
    EXPECT_EQ(Select(dump, "detail_log "), IndexLines(m.GetDetailLog()));
}

TEST_F(RecordInfoManagerTest, FailedOpensLeaveNothingOpen) {
    Make();
    CRecordInfoManagerHD m;
    // The card goes as the record-log head is read (the fourth read of an
    // opening under the read-only setting), refusing every read after it.
    SetReadOnly(true);
    platform::testhooks::InjectFileFault(FileOp::Read, 4, ERROR_CRC, "card.img", true);
    EXPECT_FALSE(Open(m));
    platform::testhooks::ClearFileFaults();
    SetReadOnly(false);
    // A later open of the same object on a good region works.
    m_image = m_dir.file("good.img");
    Make();
    EXPECT_TRUE(Open(m));
    EXPECT_TRUE(m.AddRecordLog(RecordLogItem{Channel(1), 1, 2}));

    CRecordInfoManagerHD missing;
    EXPECT_FALSE(missing.Open(m_dir.file("none.img").c_str(), 0, m_capacity, 512));
}

// With the read-only setting no operation writes, on a sound region and on
// regions whose index heads are corrupt or unreadable; the store still
// answers from memory.
TEST_F(RecordInfoManagerTest, ReadOnlyChangesNoByte) {
    struct Case {
        const char* name;
        const char* damage;
        uint32_t failRead;  // the nth read of the open fails; 0 none
        // That read's sector refuses every read (a worn sector, the card
        // taking every other read), else the card refuses every read from
        // it on (gone).
        bool worn;
        bool opens;
    } cases[] = {
        {"sound", nullptr, 0, false, true},
        // Damaged heads: the file is kept and listed, never written.
        {"corrupt record-log head", "item-head-magic", 0, false, true},
        {"record-log head with 256-byte slots", "item-head-slot-size", 0, false, true},
        {"record-log head that does not fit", "item-head-words", 0, false, true},
        {"every tag slot marked", "item-bitmap-garbage", 0, false, true},
        {"card gone at the record-log head", nullptr, 4, false, false},
        {"card gone at the tag head", nullptr, 7, false, false},
        {"card gone at the tag bitmap", nullptr, 8, false, false},
        // A sector that refuses its reads is damage: a damaged head, a
        // bitmap whose items are left out.
        {"unreadable record-log head", nullptr, 4, true, true},
        {"unreadable tag head", nullptr, 7, true, true},
        {"unreadable tag bitmap", nullptr, 8, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetReadOnly(false);
        Make(" --item record_log:0:channel=" + GuidText(Channel(3)) + ",start=10,end=20");
        if (c.damage) Damage(c.damage);
        SetReadOnly(true);
        const uint64_t before = testsupport::ImageFingerprint(m_image);
        {
            if (c.worn) {
                // The place of the nth read, from an open that reads it.
                uint64_t place = 0, reads = 0;
                platform::testhooks::SetFileWatch([&](FileOp op, const std::string&, uint64_t offset, uint64_t) {
                    if (op == FileOp::Read && ++reads == c.failRead) place = offset;
                });
                {
                    CRecordInfoManagerHD probe;
                    EXPECT_TRUE(Open(probe));
                }
                platform::testhooks::SetFileWatch(nullptr);
                ASSERT_GE(reads, c.failRead);
                platform::testhooks::InjectReadFaultAt(place, ERROR_CRC, "card.img");
            } else if (c.failRead) {
                platform::testhooks::InjectFileFault(FileOp::Read, c.failRead, ERROR_CRC, "card.img", true);
            }
            CRecordInfoManagerHD m;
            const bool opened = Open(m);
            platform::testhooks::ClearFileFaults();
            EXPECT_EQ(opened, c.opens);
            if (opened) {
                // Refused, and said so: nothing is stored, not even in memory.
                EXPECT_EQ(writeEverything(m), 0);
                // The record-log item is listed, also behind a damaged head.
                std::list<RecordLogItem> records;
                m.SearchRecordLog(GUID{}, 0, 1000, &records);
                EXPECT_EQ(records.size(), 1u);
                {
                    // A change of an item already there is held in memory.
                    EXPECT_FALSE(m.DeleteBefore(15));
                    records.clear();
                    m.SearchRecordLog(Channel(3), 0, 1000, &records);
                    ASSERT_EQ(records.size(), 1u);
                    EXPECT_EQ(records.front().dwStartTime, 15u);
                }
            }
        }
        EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
    }
    SetReadOnly(false);
}

}  // namespace
