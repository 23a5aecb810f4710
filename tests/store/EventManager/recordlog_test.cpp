// The record log and the detail log on real index files: searches, updates,
// merges, trims, repairs and the overwriting of the oldest item in a full
// file. After every case the card-image checker's reading of the file must
// equal the store's index slot for slot, and so must the index a reopen
// loads.
#include "store/Common/CardWrites.h"
#include "store/EventManager/RecordInfoManagerHD.h"

#include "tests/store/EventManager/indextest.h"
#include "tests/support/imagefiles.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

using namespace indextest;
using platform::testhooks::FileOp;

namespace {

struct Item {
    uint32_t ch, start, end;
    bool operator<(const Item& o) const { return std::tie(ch, start, end) < std::tie(o.ch, o.start, o.end); }
    bool operator==(const Item& o) const { return std::tie(ch, start, end) == std::tie(o.ch, o.start, o.end); }
};

std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << "ch" << i.ch << " [" << i.start << ", " << i.end << ")";
}

RecordLogItem logItem(const Item& i) { return RecordLogItem{Channel(i.ch), i.start, i.end}; }

uint32_t channelNumber(const GUID& g) { return g.Data1 - 0xC0000000u; }

DetailLogItem detail(uint32_t ch, uint32_t type, uint32_t start, uint32_t end) {
    return DetailLogItem{Channel(ch), type, start, end};
}

class RecordLogTest : public RegionTest {
protected:

    // Builder options that place the items unmerged, in slots 0, 1, ...
    static std::string onCard(const std::vector<Item>& items, const char* file = "record_log") {
        std::string args;
        uint32_t slot = 0;
        for (const Item& i : items)
            args += std::string(" --item ") + file + ":" + std::to_string(slot++) + ":channel=" + GuidText(Channel(i.ch)) +
                    ",start=" + std::to_string(i.start) + ",end=" + std::to_string(i.end);
        return args;
    }

    static std::vector<Item> items(CRecordLogHD& log) {
        std::vector<Item> out;
        for (const auto& channel : log.GetChannels())
            for (const auto& e : channel.second) out.push_back({channelNumber(channel.first), e.first, e.second.dwEndTime});
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<Item> found(const std::list<RecordLogItem>& list) {
        std::vector<Item> out;
        for (const RecordLogItem& i : list) out.push_back({channelNumber(i.ChannelGUID), i.dwStartTime, i.dwEndTime});
        return out;
    }

    // The card holds what the index says, slot for slot, and a reopen loads
    // the same index.
    void expectOnCard(CRecordInfoManagerHD& m) {
        std::vector<std::string> dump = Dump();
        EXPECT_EQ(IndexLines(m.GetRecordLog()), Select(dump, "record_log "));
        EXPECT_EQ(IndexLines(m.GetDetailLog()), Select(dump, "detail_log "));
        CRecordInfoManagerHD again;
        ASSERT_TRUE(Open(again));
        EXPECT_EQ(IndexLines(again.GetRecordLog()), IndexLines(m.GetRecordLog()));
        EXPECT_EQ(IndexLines(again.GetDetailLog()), IndexLines(m.GetDetailLog()));
    }
};

TEST_F(RecordLogTest, OperationsChangeTheIndexAndTheCardAlike) {
    using Act = std::function<void(CRecordLogHD&)>;
    struct Case {
        const char* name;
        std::vector<Item> card;   // loaded as they are, unmerged
        std::vector<Item> added;  // then added in order
        Act act;
        std::vector<Item> expected;
    } cases[] = {
        {"an update with end 0 or before the start removes the item", {}, {{1, 100, 0}, {2, 100, 0}},
         [](CRecordLogHD& log) {
             EXPECT_TRUE(log.Update(logItem({1, 100, 0})));
             EXPECT_TRUE(log.Update(logItem({2, 100, 90})));
             EXPECT_EQ(log.FindFreeSlot(), 0);
         },
         {}},
        // Frames of one second s: the item is [s, s] and holds that second;
        // one that begins in the second after it goes on from it.
        {"an update in the second the item began, or an item added so, holds that second", {},
         {{1, 100, 0}, {2, 300, 300}, {2, 301, 305}, {3, 400, 400}, {3, 402, 405}},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.Update(logItem({1, 100, 100}))); },
         {{1, 100, 100}, {2, 300, 305}, {3, 400, 400}, {3, 402, 405}}},
        {"an update of an item not held changes nothing", {}, {{1, 100, 0}},
         [](CRecordLogHD& log) {
             EXPECT_FALSE(log.Update(logItem({2, 100, 200})));
             EXPECT_FALSE(log.Update(logItem({1, 101, 200})));
         },
         {{1, 100, 0}}},
        {"an update closes the open item among equal starts", {{1, 100, 150}, {1, 100, 0}}, {},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.Update(logItem({1, 100, 180}))); },
         {{1, 100, 180}}},
        {"items that meet, or follow each other with no second between, are merged", {},
         {{1, 50, 100}, {1, 100, 200}, {1, 201, 210}},
         [](CRecordLogHD& log) { EXPECT_EQ(log.FindFreeSlot(), 1); },
         {{1, 50, 210}}},
        {"an added item inside an older one of the same start leaves it whole", {}, {{1, 100, 300}, {1, 100, 200}},
         nullptr, {{1, 100, 300}}},
        {"an added item joins every item it reaches", {}, {{1, 10, 20}, {1, 30, 40}, {1, 50, 60}, {1, 15, 55}},
         nullptr, {{1, 10, 60}}},
        {"open items absorb nothing and are passed over", {}, {{1, 10, 20}, {1, 30, 0}, {1, 40, 50}, {1, 15, 45}},
         nullptr, {{1, 10, 45}, {1, 30, 0}, {1, 40, 50}}},
        {"closing an open item merges what it reaches", {}, {{1, 10, 0}, {1, 20, 30}},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.Update(logItem({1, 10, 25}))); },
         {{1, 10, 30}}},
        {"DeleteBefore cuts, removes and keeps open items", {}, {{1, 10, 50}, {1, 20, 0}, {1, 100, 200}},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.DeleteBefore(150)); },
         {{1, 20, 0}, {1, 150, 200}}},
        // A bound nobody is known to play from: an item that ends in it
        // goes, one of that second alone that begins there stays.
        {"DeleteBefore keeps an item that begins in the bound", {{1, 10, 150}, {2, 150, 150}, {3, 149, 149}}, {},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.DeleteBefore(150)); },
         {{2, 150, 150}}},
        {"DeleteBefore with a bound per channel cuts each at its own, the others at the rest's",
         {}, {{1, 10, 50}, {1, 100, 200}, {2, 10, 50}, {2, 100, 200}, {3, 10, 0}, {3, 100, 200}},
         [](CRecordLogHD& log) {
             EXPECT_TRUE(log.DeleteBefore(TrimBounds({{Channel(2), 150}, {Channel(3), 300}}, 40)));
         },
         {{1, 40, 50}, {1, 100, 200}, {2, 150, 200}, {3, 10, 0}}},
        // An item holds its end's second: where a channel plays from its
        // bound, an item ending there keeps that second, joined to what
        // reaches it; elsewhere it goes.
        {"DeleteBefore keeps the second an item ends in where its channel plays from it",
         {{1, 10, 150}, {2, 10, 150}, {2, 151, 200}, {3, 10, 150}, {3, 100, 150}, {3, 150, 160}, {4, 10, 150}}, {},
         [](CRecordLogHD& log) {
             TrimBounds bounds({{Channel(2), 150}, {Channel(3), 150}, {Channel(4), 150}}, 150);
             bounds.playing = {Channel(2), Channel(3), Channel(4)};
             EXPECT_TRUE(log.DeleteBefore(bounds));
         },
         {{2, 150, 200}, {3, 150, 160}, {4, 150, 150}}},
        // The trim by the clock takes no data: every channel keeps the
        // second its item ends in, as [t, t].
        {"DeleteBefore by the clock keeps the second an item ends in",
         {{1, 10, 150}, {2, 10, 149}, {3, 100, 150}, {3, 150, 160}, {4, 150, 150}}, {},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.DeleteBefore(TrimBounds::ByClock(150))); },
         {{1, 150, 150}, {3, 150, 160}, {4, 150, 150}}},
        // What lies after the second 150 goes: an item that begins in it
        // keeps it, as [150, 150].
        {"DeleteAfter cuts only the item just before the time",
         {{1, 100, 200}, {1, 160, 180}, {2, 120, 0}, {3, 100, 200}, {3, 120, 0}, {3, 160, 180}, {4, 150, 0},
          {5, 151, 0}}, {},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.DeleteAfter(150)); },
         {{1, 100, 150}, {2, 120, 150}, {3, 100, 200}, {3, 120, 150}, {4, 150, 150}}},
        {"a repair closes open items before its time and drops the later ones",
         {{1, 400, 0}, {1, 600, 0}, {2, 300, 0}, {3, 100, 0}, {3, 150, 200}}, {},
         [](CRecordLogHD& log) {
             std::map<GUID, uint32_t, GUIDLess> times{{Channel(1), 500}, {Channel(3), 180}, {Channel(9), 1}};
             EXPECT_TRUE(log.Repair(times));
         },
         {{1, 400, 500}, {2, 300, 0}, {3, 100, 200}}},
        {"a repair keeps an open item that began in the second of its channel's time, for that second",
         {{1, 500, 0}, {1, 501, 0}}, {},
         [](CRecordLogHD& log) {
             EXPECT_TRUE(log.Repair(std::map<GUID, uint32_t, GUIDLess>{{Channel(1), 500}}));
         },
         {{1, 500, 500}}},
        {"DeleteOpen drops every open item", {}, {{1, 10, 0}, {2, 5, 8}, {2, 20, 0}},
         [](CRecordLogHD& log) { EXPECT_TRUE(log.DeleteOpen()); },
         {{2, 5, 8}}},
        {"DeleteCovering removes the items that cover the whole range", {},
         {{1, 100, 200}, {2, 100, 200}, {2, 300, 400}, {3, 100, 150}, {4, 500, 500}},
         [](CRecordLogHD& log) {
             EXPECT_TRUE(log.DeleteCovering(Channel(1), 100, 200));
             EXPECT_TRUE(log.DeleteCovering(GUID{}, 300, 400));
             EXPECT_TRUE(log.DeleteCovering(Channel(3), 100, 200));
             EXPECT_TRUE(log.DeleteCovering(Channel(4), 500, 500));
         },
         {{2, 100, 200}, {3, 100, 150}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(onCard(c.card));
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        CRecordLogHD& log = m.GetRecordLog();
        for (const Item& i : c.added) EXPECT_TRUE(log.Add(logItem(i)));
        if (c.act) c.act(log);
        EXPECT_EQ(items(log), c.expected);
        expectOnCard(m);
    }
}

// Each change is cut off at each of its writes (from that write on every
// write fails, as when the card goes): it reports the failure, and what the
// card then holds for each channel covers at least what was recorded both
// before and after the change, and nothing that was not recorded before or
// after it. (An item that grows is written before the one it absorbs is
// freed; an item's bit only after the item.)
TEST_F(RecordLogTest, AChangeCutOffAtAnyWriteListsOnlyWhatWasRecorded) {
    using Act = std::function<bool(CRecordLogHD&)>;
    struct Case {
        const char* name;
        std::vector<Item> card;
        Act act;
    } cases[] = {
        {"closing an open item that reaches the one before", {{1, 100, 200}, {1, 200, 0}},
         [](CRecordLogHD& log) { return log.Update(logItem({1, 200, 300})); }},
        {"adding an item that joins two", {{1, 10, 20}, {1, 30, 40}, {2, 10, 40}},
         [](CRecordLogHD& log) { return log.Add(logItem({1, 15, 35})); }},
        {"a repair that closes an open item and merges", {{1, 400, 0}, {1, 500, 600}, {2, 450, 0}},
         [](CRecordLogHD& log) {
             return log.Repair({{Channel(1), 550}, {Channel(2), 420}});
         }},
        {"DeleteBefore", {{1, 10, 50}, {1, 100, 200}, {2, 20, 160}},
         [](CRecordLogHD& log) { return log.DeleteBefore(150); }},
    };
    // Seconds covered per channel; an open item runs to 1000.
    auto cover = [](const std::vector<Item>& list) {
        std::map<uint32_t, std::set<uint32_t>> out;
        for (const Item& i : list)
            for (uint32_t t = i.start; t < (i.end ? i.end : 1000); ++t) out[i.ch].insert(t);
        return out;
    };
    auto onReopen = [&] {
        CRecordInfoManagerHD again;
        EXPECT_TRUE(Open(again));
        return items(again.GetRecordLog());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(onCard(c.card));
        const std::string made = m_dir.file("made.img");
        ASSERT_TRUE(testsupport::CopyImage(m_image, made));
        const auto before = cover(c.card);
        uint64_t writes = platform::testhooks::FileCallCount(FileOp::Write);
        {
            CRecordInfoManagerHD m;
            ASSERT_TRUE(Open(m));
            ASSERT_TRUE(c.act(m.GetRecordLog()));
            expectOnCard(m);
        }
        writes = platform::testhooks::FileCallCount(FileOp::Write) - writes;
        ASSERT_GE(writes, 2u);
        const auto after = cover(onReopen());
        for (uint32_t n = 1; n <= writes; ++n) {
            SCOPED_TRACE("from write " + std::to_string(n));
            ASSERT_TRUE(testsupport::CopyImage(made, m_image));
            {
                CRecordInfoManagerHD m;
                ASSERT_TRUE(Open(m));
                platform::testhooks::InjectFileFault(FileOp::Write, n, ERROR_DEV_NOT_EXIST, "card.img", true);
                EXPECT_FALSE(c.act(m.GetRecordLog()));
                platform::testhooks::ClearFileFaults();
            }
            const auto listed = cover(onReopen());
            for (uint32_t ch : {1u, 2u}) {
                const std::set<uint32_t>& b = before.count(ch) ? before.at(ch) : std::set<uint32_t>();
                const std::set<uint32_t>& a = after.count(ch) ? after.at(ch) : std::set<uint32_t>();
                const std::set<uint32_t>& l = listed.count(ch) ? listed.at(ch) : std::set<uint32_t>();
                for (uint32_t t : l) EXPECT_TRUE(b.count(t) || a.count(t)) << "ch" << ch << " lists " << t;
                for (uint32_t t : b) EXPECT_TRUE(!a.count(t) || l.count(t)) << "ch" << ch << " lost " << t;
            }
        }
    }
}

// A change whose write the card refuses, with the flush of the item's move
// to another sector refused once (the move is written again) or on every
// try (the change fails, told), and then the store's own answer to a
// failed close, adding the closed item, made while the card is back or
// still refuses its flushes (then a later change of the log comes after
// it). The index never lists more than the card once the card takes
// writes again: the closed item is on the card, once. The refused sector is
// not written again: its other item, closed later, moves out of it.
TEST_F(RecordLogTest, ARefusedWriteIsMadeGoodBeforeTheLogsNextChange) {
    struct Case {
        const char* name;
        bool detail;       // the detail log, else the record log
        bool everyFlush;   // every flush refused while the close runs
        bool addWhileOut;  // the add after a failed close is refused too
    } cases[] = {
        {"record log, one flush", false, false, false},
        {"record log, every flush", false, true, false},
        {"record log, every flush, add refused", false, true, true},
        {"detail log, one flush", true, false, false},
        {"detail log, every flush", true, true, false},
        {"detail log, every flush, add refused", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* file = c.detail ? "detail_log" : "record_log";
        std::string card;
        for (const auto& slot : {std::make_pair(0u, Item{1, 100, 0}), std::make_pair(1u, Item{2, 10, 0})})
            card += std::string(" --item ") + file + ":" + std::to_string(slot.first) + ":channel=" +
                    GuidText(Channel(slot.second.ch)) + (c.detail ? ",record_type=1" : "") +
                    ",start=" + std::to_string(slot.second.start) + ",end=" + std::to_string(slot.second.end);
        Make(card);
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        const auto update = [&](const Item& i) {
            return c.detail ? m.UpdateDetailLog(detail(i.ch, 1, i.start, i.end)) : m.UpdateRecordLog(logItem(i));
        };
        const auto add = [&](const Item& i) {
            return c.detail ? m.AddDetailLog(detail(i.ch, 1, i.start, i.end)) : m.AddRecordLog(logItem(i));
        };
        const auto listed = [&](uint32_t ch) {
            std::vector<Item> out;
            if (c.detail) {
                std::list<DetailLogItem> list;
                m.SearchDetailLog(Channel(ch), 1, 0, 100000, &list);
                for (const DetailLogItem& i : list) out.push_back({ch, i.dwStartTime, i.dwEndTime});
            } else {
                std::list<RecordLogItem> list;
                m.SearchRecordLog(Channel(ch), 0, 100000, &list);
                out = found(list);
            }
            return out;
        };

        // The first write's sector refuses; the writes that reach the card
        // after it.
        const auto refusedAt = std::make_shared<uint64_t>();
        RefuseSectorOfNextWrite(m_sector, refusedAt);
        std::vector<uint64_t> written;
        platform::testhooks::SetFileTrace([&](FileOp op, const std::string&, uint64_t offset, uint32_t) {
            if (op == FileOp::Write) written.push_back(offset);
        });
        // The flushes right after the refused write and after each of its
        // two refusals again go through (those are the sector's own, not a
        // card that is out); the move's flush is the fourth.
        platform::testhooks::InjectFileFault(FileOp::Flush, 1 + 1 + CRefusedWrite::kOwnRefusals, ERROR_CRC, "card.img",
                                             c.everyFlush);
        const bool closed = update({1, 100, 200});
        if (!c.addWhileOut) platform::testhooks::ClearFileFaults();
        EXPECT_EQ(closed, !c.everyFlush);
        // The write and each refused flush (the move's three tries).
        EXPECT_EQ(m.TakeLogWriteFailures(), c.everyFlush ? 4u : 2u);
        if (!closed) {
            EXPECT_EQ(add({1, 100, 200}), !c.addWhileOut);
        }
        platform::testhooks::ClearFileFaults();
        if (c.addWhileOut) {
            EXPECT_TRUE(add({3, 500, 600}));
        }
        EXPECT_TRUE(update({2, 10, 20}));
        platform::testhooks::SetFileTrace(nullptr);
        EXPECT_EQ(std::count_if(written.begin(), written.end(),
                                [&](uint64_t offset) { return offset / m_sector == *refusedAt / m_sector; }),
                  0);
        EXPECT_EQ(listed(1), (std::vector<Item>{{1, 100, 200}}));
        EXPECT_EQ(listed(2), (std::vector<Item>{{2, 10, 20}}));
        expectOnCard(m);
    }
}

TEST_F(RecordLogTest, SearchesLookOneItemBack) {
    SetNow(1000);
    Make(onCard({{1, 50, 150}, {2, 150, 0}, {3, 190, 300}, {4, 200, 250}, {5, 40, 60}, {6, 10, 120}, {6, 50, 130},
                 {7, 20, 100}, {8, 20, 99}, {9, 100, 100}}));
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    std::list<RecordLogItem> list;
    EXPECT_TRUE(m.SearchRecordLog(GUID{}, 100, 200, &list));
    // Of channel 6 only the last item that begins before 100 is looked at.
    // An item holds the second it ends in: channel 7's is found, 8's not,
    // and 9's of the second 100 alone.
    EXPECT_EQ(found(list), (std::vector<Item>{{1, 50, 150}, {2, 150, 0}, {3, 190, 300}, {6, 50, 130}, {7, 20, 100},
                                              {9, 100, 100}}));
    list.clear();
    EXPECT_TRUE(m.SearchRecordLog(Channel(3), 0, 1000, &list));
    EXPECT_EQ(found(list), (std::vector<Item>{{3, 190, 300}}));
    // An open item lasts until now, that second too: [150, now] holds a
    // second of [160, 200) only once now reaches 160.
    SetNow(159);
    list.clear();
    m.SearchRecordLog(Channel(2), 160, 200, &list);
    EXPECT_TRUE(list.empty());
    SetNow(160);
    m.SearchRecordLog(Channel(2), 160, 200, &list);
    EXPECT_EQ(found(list), (std::vector<Item>{{2, 150, 0}}));
}

// A full record log overwrites the item that begins earliest; the new item
// is found under its own channel. Only a full file without a loaded item
// refuses.
TEST_F(RecordLogTest, AFullLogOverwritesItsOldestItem) {
    // Slot 0 holds the oldest item; every other slot s is filled with
    // channel 2's [1000 + 10 s, 1005 + 10 s).
    Make(onCard({{1, 10, 20}}) + " --fill record_log:channel=" + GuidText(Channel(2)) + ",start=1000");
    {
        // When the oldest item's slot cannot be written (a bad sector) the
        // item stays, on the card as in the index, and the new one is not
        // stored (told).
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        RefuseSectorOfNextWrite(m_sector, std::make_shared<uint64_t>());
        EXPECT_FALSE(m.AddRecordLog(logItem({3, 5000, 5010})));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(m.TakeLogWriteFailures(), 1u);
        std::list<RecordLogItem> list;
        m.SearchRecordLog(GUID{}, 0, 999, &list);
        m.SearchRecordLog(Channel(3), 0, 100000, &list);
        EXPECT_EQ(found(list), (std::vector<Item>{{1, 10, 20}}));
        expectOnCard(m);
    }
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    EXPECT_TRUE(m.AddRecordLog(logItem({3, 5000, 5010})));
    EXPECT_TRUE(m.AddRecordLog(logItem({3, 6000, 0})));
    std::vector<std::string> lines = Select(Dump(), "record_log ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "record_log 0 " + GuidText(Channel(3)) + " 5000 5010"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "record_log 1 " + GuidText(Channel(3)) + " 6000 0"), lines.end());
    std::list<RecordLogItem> list;
    m.SearchRecordLog(Channel(1), 0, 100000, &list);
    EXPECT_TRUE(list.empty());
    m.SearchRecordLog(Channel(3), 0, 5500, &list);
    EXPECT_EQ(found(list), (std::vector<Item>{{3, 5000, 5010}}));
    expectOnCard(m);
}

TEST_F(RecordLogTest, AFullLogWithoutLoadedItemsRefuses) {
    Make("--used record_log=32704");
    // The disk head, the detail log's head and bitmap, the record log's
    // head and bitmap; the sixth read is the record log's only chunk. The
    // card refuses it and the look at the card right after it (out for a
    // moment: the disk head's main copy, then its backup), and takes the
    // reads after those.
    uint32_t reads = 0;
    platform::testhooks::SetFileWatch([&](FileOp op, const std::string& path, uint64_t, uint64_t) {
        if (op != FileOp::Read || path.find("card.img") == std::string::npos) return;
        ++reads;
        if (reads == 6) platform::testhooks::BeginDropOut(ERROR_CRC, "card.img", true);
        if (reads == 9) platform::testhooks::EndDropOut();
    });
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    platform::testhooks::SetFileWatch(nullptr);
    platform::testhooks::ClearFileFaults();
    EXPECT_TRUE(m.ItemsLeftOut());
    ASSERT_TRUE(IndexLines(m.GetRecordLog()).empty());
    const uint64_t before = testsupport::ImageFingerprint(m_image);
    EXPECT_FALSE(m.AddRecordLog(logItem({1, 1, 2})));
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);
}

TEST_F(RecordLogTest, DetailLogsKeepOneIndexPerRecordType) {
    Make();
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    EXPECT_TRUE(m.AddDetailLog(detail(1, 4, 100, 200)));
    EXPECT_TRUE(m.AddDetailLog(detail(2, 1, 150, 250)));
    EXPECT_TRUE(m.AddDetailLog(detail(1, 2, 120, 0)));
    EXPECT_TRUE(m.AddDetailLog(detail(1, 1, 110, 160)));
    EXPECT_TRUE(m.AddDetailLog(detail(1, 1, 160, 170)));  // merges with the one before
    std::list<DetailLogItem> list;
    EXPECT_TRUE(m.SearchDetailLog(GUID{}, 5, 0, 1000, &list));
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> got;
    for (const DetailLogItem& i : list) got.emplace_back(i.dwRecordType, channelNumber(i.ChannelGUID), i.dwStartTime, i.dwEndTime);
    // Ascending types, channels in their order within a type.
    EXPECT_EQ(got, (decltype(got){{1, 1, 110, 170}, {1, 2, 150, 250}, {4, 1, 100, 200}}));

    EXPECT_FALSE(m.UpdateDetailLog(detail(1, 8, 120, 130)));  // no index for type 8
    EXPECT_FALSE(m.UpdateDetailLog(detail(2, 2, 120, 130)));  // no item of channel 2
    EXPECT_TRUE(m.UpdateDetailLog(detail(1, 2, 120, 130)));
    list.clear();
    m.SearchDetailLog(Channel(1), 2, 0, 1000, &list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().dwEndTime, 130u);
    expectOnCard(m);
}

// In a full detail log the item that begins earliest in the whole file
// gives its slot; on equal starts the lower record type loses its item.
TEST_F(RecordLogTest, AFullDetailLogOverwritesTheOldestOfAnyType) {
    std::string card;
    for (uint32_t s : {10, 20})
        card += " --item detail_log:" + std::to_string(s) + ":channel=" + GuidText(Channel(s % 3)) +
                ",record_type=" + std::to_string(s == 10 ? 2 : 1) + ",start=5,end=10";
    Make(card + " --fill detail_log:channel=" + GuidText(Channel(0)) + ",record_type=4,start=1000");
    {
        // When the oldest item's slot cannot be written (a bad sector) the
        // item stays, on the card as in the index, and the new one is not
        // stored (told).
        CRecordInfoManagerHD m;
        ASSERT_TRUE(Open(m));
        RefuseSectorOfNextWrite(m_sector, std::make_shared<uint64_t>());
        EXPECT_FALSE(m.AddDetailLog(detail(7, 8, 9000, 9005)));
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(m.TakeLogWriteFailures(), 1u);
        std::list<DetailLogItem> list;
        m.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 999, &list);
        m.SearchDetailLog(Channel(7), 0xFFFFFFFFu, 0, 100000, &list);
        EXPECT_EQ(list.size(), 2u) << "the two oldest items are listed, the new one not";
        expectOnCard(m);
    }
    CRecordInfoManagerHD m;
    ASSERT_TRUE(Open(m));
    EXPECT_TRUE(m.AddDetailLog(detail(7, 8, 9000, 9005)));
    std::vector<std::string> lines = Select(Dump(), "detail_log ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "detail_log 20 " + GuidText(Channel(7)) + " 8 9000 9005"), lines.end());
    std::list<DetailLogItem> list;
    m.SearchDetailLog(GUID{}, 8, 0, 100000, &list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().ChannelGUID, Channel(7));
    expectOnCard(m);
}

}  // namespace
