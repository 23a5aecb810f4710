// Random record-log operations, checked against a per-second model of what
// each channel has recorded (indexcard.py model). The store runs the
// operations and writes what it did, what its searches found and, after
// every step, all its items into a log; the model replays the log and
// checks each search and each state: the items hold exactly the model's
// seconds, never overlap, and after additions alone are its maximal runs.
// Finally the model compares the last state with the record log as the
// card-image checker reads it. The store is reopened every few steps and
// must load what it held.
#include "store/EventManager/RecordInfoManagerHD.h"

#include "tests/store/EventManager/indextest.h"

#include <fstream>
#include <memory>
#include <random>

using namespace indextest;

namespace {

constexpr uint32_t kChannels = 3;
constexpr uint32_t kModelNow = 2000;

class RecordLogModel {
public:
    RecordLogModel(uint32_t seed, std::ostream& log) : m_rng(seed), m_log(log) {}

    uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(m_rng); }

    void run(CRecordLogHD& log) {
        GUID ch = Channel(pick(1, kChannels));
        switch (pick(0, 9)) {
        case 0:
        case 1:
            if (openStart(log, ch) == 0) addClosed(log, ch);
            break;
        case 2:
            if (openStart(log, ch) == 0) {
                const uint32_t s = lastTime(log, ch) + pick(0, 5);
                m_log << "open " << GuidText(ch) << " " << s << "\n";
                EXPECT_TRUE(log.Add(RecordLogItem{ch, s, 0}));
            }
            break;
        case 3:
            if (uint32_t s = openStart(log, ch)) {
                const uint32_t e = s + pick(0, 33) - 3;
                m_log << "close " << GuidText(ch) << " " << s << " " << e << "\n";
                EXPECT_TRUE(log.Update(RecordLogItem{ch, s, e}));
            }
            break;
        case 4: {
            std::map<GUID, uint32_t, GUIDLess> times;
            m_log << "repair";
            for (uint32_t c = 1; c <= kChannels; ++c) {
                if (pick(0, 1)) continue;
                times[Channel(c)] = pick(1000, 1600);
                m_log << " " << GuidText(Channel(c)) << " " << times[Channel(c)];
            }
            m_log << "\n";
            EXPECT_TRUE(log.Repair(times));
            break;
        }
        case 5:
            if (pick(0, 3) == 0) {
                m_log << "deleteopen\n";
                EXPECT_TRUE(log.DeleteOpen());
            } else {
                const uint32_t t = pick(950, 1100);
                m_log << "before " << t << "\n";
                // A trim by the clock: each second from t on stays.
                EXPECT_TRUE(log.DeleteBefore(TrimBounds::ByClock(t)));
            }
            break;
        case 6: {
            const uint32_t t = pick(1350, 1650);
            m_log << "after " << t << "\n";
            EXPECT_TRUE(log.DeleteAfter(t));
            break;
        }
        case 7: {
            std::vector<std::pair<uint32_t, uint32_t>> closed;
            for (const auto& e : channelEntries(log, ch))
                if (e.second.dwEndTime) closed.emplace_back(e.first, e.second.dwEndTime);
            if (closed.empty()) break;
            const auto item = closed[pick(0, static_cast<uint32_t>(closed.size() - 1))];
            m_log << "cover " << GuidText(ch) << " " << item.first << " " << item.second << "\n";
            EXPECT_TRUE(log.DeleteCovering(ch, item.first, item.second));
            break;
        }
        default:
            search(log);
            break;
        }
    }

    void addClosed(CRecordLogHD& log, const GUID& ch) {
        // An item of one second s is [s, s].
        const uint32_t a = pick(1000, 1400), b = a + pick(0, 25);
        m_log << "add " << GuidText(ch) << " " << a << " " << b << "\n";
        EXPECT_TRUE(log.Add(RecordLogItem{ch, a, b}));
    }

    void search(CRecordLogHD& log) {
        const bool all = pick(0, 2) == 0;
        const GUID ch = all ? GUID{} : Channel(pick(1, kChannels));
        const uint32_t s = pick(950, 1700), e = s + pick(1, 300);
        std::list<RecordLogItem> found;
        EXPECT_TRUE(log.Search(ch, s, e, &found));
        m_log << "search " << (all ? std::string("*") : GuidText(ch)) << " " << s << " " << e << "\n";
        for (const RecordLogItem& i : found)
            m_log << "found " << GuidText(i.ChannelGUID) << " " << i.dwStartTime << " " << i.dwEndTime << "\n";
        m_log << "end\n";
    }

    void state(CRecordLogHD& log, const char* kind = "state") {
        m_log << kind << "\n";
        for (const auto& channel : log.GetChannels())
            for (const auto& e : channel.second)
                m_log << "item " << GuidText(channel.first) << " " << e.first << " " << e.second.dwEndTime << "\n";
        m_log << "end\n";
    }

private:
    static CItemTimeIndex::EntryList channelEntries(CRecordLogHD& log, const GUID& ch) {
        CItemTimeIndex::ChannelMap channels = log.GetChannels();
        auto it = channels.find(ch);
        return it == channels.end() ? CItemTimeIndex::EntryList{} : it->second;
    }
    // The start of the channel's open item, 0 when it has none.
    static uint32_t openStart(CRecordLogHD& log, const GUID& ch) {
        for (const auto& e : channelEntries(log, ch))
            if (e.second.dwEndTime == 0) return e.first;
        return 0;
    }
    // Where a new recording of the channel may begin: after all it holds.
    static uint32_t lastTime(CRecordLogHD& log, const GUID& ch) {
        uint32_t last = 1000;
        for (const auto& e : channelEntries(log, ch)) last = std::max({last, e.first, e.second.dwEndTime});
        return last;
    }

    std::mt19937 m_rng;
    std::ostream& m_log;
};

class RecordLogModelTest : public RegionTest {};

TEST_F(RecordLogModelTest, RandomOperationsMatchThePerSecondModel) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Make();
        SetNow(kModelNow);
        const std::string logPath = m_dir.file("ops.log");
        {
            std::ofstream out(logPath);
            out << "now " << kModelNow << "\n";
            RecordLogModel model(seed, out);
            auto m = std::make_unique<CRecordInfoManagerHD>();
            ASSERT_TRUE(m->Open(m_image.c_str(), m_offset, m_capacity, m_sector));
            for (int i = 0; i < 40; ++i) model.addClosed(m->GetRecordLog(), Channel(model.pick(1, kChannels)));
            model.state(m->GetRecordLog(), "maximal");
            for (int step = 1; step <= 200; ++step) {
                model.run(m->GetRecordLog());
                model.state(m->GetRecordLog());
                if (step % 40 == 0) {
                    const std::vector<std::string> held = IndexLines(m->GetRecordLog());
                    m = std::make_unique<CRecordInfoManagerHD>();
                    ASSERT_TRUE(m->Open(m_image.c_str(), m_offset, m_capacity, m_sector));
                    ASSERT_EQ(IndexLines(m->GetRecordLog()), held);
                }
            }
        }
        int code = 0;
        const std::string out = RunTool("model " + testsupport::Quote(logPath) + " " + regionArgs(), &code);
        EXPECT_EQ(code, 0) << out;
        EXPECT_NE(out.find("checks="), std::string::npos) << out;
    }
}

}  // namespace
