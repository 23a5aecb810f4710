// The date and channel searches through the task manager, over record
// regions made by the card-image builder and opened by the path manager:
// their result texts byte for byte against golden files (checked by
// xmllint too), handed out once; the record-date search's last error after
// that; searches that find nothing taking no handle; recordings across
// midnight, up to midnight, still open, and detail sections that only touch
// a recording. (The picture-date search has its own tests, over picture
// areas: picturetask_test.cpp.)
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/PictureStoreManager.h"
#include "store/TaskManager/SearchDateTask.h"
#include "store/TaskManager/TaskManager.h"

#include "platform/win/lasterror.h"
#include "tests/common/text/time_zones.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/TaskManager/tasktest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>

using namespace pathtest;

namespace {

// Local midnights of 2019-05-01 to 2019-05-04 in Europe/Berlin (summer
// time, two hours east of UTC).
const uint32_t D1 = 1556661600u, D2 = D1 + 86400, D3 = D2 + 86400, D4 = D3 + 86400;
const uint32_t H = 3600, M = 60;
// Channel 0x100 comes before 0x2 in the order of their bytes, after it in
// the order of their texts.
const GUID kA = Guid(0x00000100u);
const GUID kB = Guid(0x00000002u);
const GUID kC = Guid(0x00000003u);

std::string golden(const std::string& name) {
    return testsupport::ReadFileText(std::string(VELARO_SOURCE_DIR) + "/tests/store/TaskManager/golden/" + name);
}

std::string item(const char* file, const GUID& channel, uint32_t start, uint32_t end, uint32_t type = 0) {
    return std::string("{\"file\":\"") + file + "\",\"channel\":\"" + GuidText(channel) + "\",\"start\":" +
           std::to_string(start) + ",\"end\":" + std::to_string(end) +
           (type ? ",\"record_type\":" + std::to_string(type) : std::string()) + "}";
}
std::string record(const GUID& channel, uint32_t start, uint32_t end) {
    return item("record_log", channel, start, end);
}
std::string detail(const GUID& channel, uint32_t type, uint32_t start, uint32_t end) {
    return item("detail_log", channel, start, end, type);
}

class DateSearchTest : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        SetNow(D4 + 12 * H);
    }
    void TearDown() override {
        tm.reset();
        pm.reset();
        PathTest::TearDown();
    }

    // A region holding these log items, opened by a fresh path manager.
    void Open(const std::vector<std::string>& items) {
        std::string list;
        for (const std::string& i : items) list += (list.empty() ? "" : ",") + i;
        const Region region = Make("r.img", Plan(",\"items\":[" + list + "]"));
        pm.reset(new CPathManager(nullptr, &hub));
        ASSERT_EQ(pm->AddStoragePath(GUID{}, region.path), 1u);
        tm.reset(new CTaskManager(pm.get(), &pictures));
        ASSERT_TRUE(tm->Initial());
    }

    std::string Take(TaskHandle handle) { return tasktest::TakeText(tm.get(), handle); }

    // xmllint reads the text as well-formed XML; the number of "item"
    // elements in its list.
    std::string Lint(const std::string& text) {
        const std::string file = m_dir.file("result.xml");
        testsupport::WriteFileText(file, text);
        int code = -1;
        testsupport::RunCommand("xmllint --noout " + testsupport::Quote(file), &code);
        EXPECT_EQ(code, 0) << text;
        std::string count =
            testsupport::RunCommand("xmllint --xpath 'count(/response/content/item)' " + testsupport::Quote(file));
        while (!count.empty() && std::isspace(static_cast<unsigned char>(count.back()))) count.pop_back();
        return count;
    }

    ScopedTimeZone zone{"Europe/Berlin"};
    CAVPStateNotify hub;
    CPictureStoreManager pictures;
    std::unique_ptr<CPathManager> pm;
    std::unique_ptr<CTaskManager> tm;
};

// Channel A on 2019-05-01; B from 23:30 that day to 00:30 the next, with a
// detail section on both days; C recorded on 2019-05-03 without a detail
// section.
const std::vector<std::string> kTwoDays = {
    record(kA, D1 + 10 * H, D1 + 11 * H),         detail(kA, 1, D1 + 10 * H, D1 + 10 * H + 30 * M),
    record(kB, D1 + 23 * H + 30 * M, D2 + 30 * M), detail(kB, 4, D1 + 23 * H + 45 * M, D2 + 15 * M),
    record(kC, D3 + 10 * H, D3 + 11 * H),
};

TEST_F(DateSearchTest, RecordDatesAreTheGoldenTextsHandedOutOnce) {
    Open(kTwoDays);
    // Nothing found: no handle, and no number used up.
    EXPECT_EQ(tm->CreateSearchRecordDate(&kC), 0);
    EXPECT_EQ(tm->CreateSearchRecordDate(nullptr), 0);

    const GUID every{};
    const TaskHandle all = tm->CreateSearchRecordDate(&every);
    ASSERT_EQ(all, 1);
    const std::string text = Take(all);
    EXPECT_EQ(text, golden("record_dates_two_days.xml"));
    EXPECT_EQ(Lint(text), "2");
    // Asked again: -1, and the last error says the text was handed out.
    for (int again = 0; again < 2; ++again) {
        SetLastError(0);
        void* data = nullptr;
        EXPECT_EQ(tm->GetTaskNext(all, &data), -1);
        EXPECT_EQ(GetLastError(), RECORD_DATE_TAKEN);
    }
    EXPECT_EQ(RECORD_DATE_TAKEN, 0x2000001Eu);

    const TaskHandle one = tm->CreateSearchRecordDate(&kA);
    ASSERT_EQ(one, 2);
    const std::string oneDay = Take(one);
    EXPECT_EQ(oneDay, golden("record_dates_one_day.xml"));
    EXPECT_EQ(Lint(oneDay), "1");
    EXPECT_TRUE(tm->DestroyTask(all));
    EXPECT_TRUE(tm->DestroyTask(one));
}

TEST_F(DateSearchTest, RecordChannelsAreTheGoldenTextInTheOrderOfTheirBytes) {
    Open(kTwoDays);
    // The last second of 2019-05-01: that day from its midnight; and every
    // time. C has no detail section, so neither lists it.
    for (const uint32_t day : {D1 + 24 * H - 1, 0u}) {
        SCOPED_TRACE(day);
        const TaskHandle handle = tm->CreateSearchRecordChannel(day);
        ASSERT_NE(handle, 0);
        const std::string text = Take(handle);
        EXPECT_EQ(text, golden("record_channels.xml"));
        Lint(text);
        // Asked again: -1, the last error left alone.
        SetLastError(5);
        EXPECT_EQ(Take(handle), "GetNext -1");
        EXPECT_EQ(GetLastError(), 5u);
    }
    EXPECT_EQ(tm->CreateSearchRecordChannel(D3 + 12 * H), 0);
    EXPECT_EQ(tm->CreateSearchRecordChannel(D4), 0);
}

TEST_F(DateSearchTest, MidnightOpenRecordingsAndTouchingSections) {
    // A: 22:00 to exactly 00:00:00 lists the day that begins there too,
    // also after an earlier recording of the same day.
    // B: recording and detail section still open count up to now (D4 noon).
    // C: a detail section that begins where the recording ends.
    Open({record(kA, D1 + 8 * H, D1 + 9 * H), record(kA, D1 + 22 * H, D2), detail(kA, 2, D1 + 8 * H, D2),
          record(kB, D2 + 20 * H, 0),
          detail(kB, 1, D3 + 1 * H, 0), record(kC, D1 + 10 * H, D1 + 11 * H), detail(kC, 4, D1 + 11 * H, D1 + 12 * H)});
    EXPECT_EQ(Take(tm->CreateSearchRecordDate(&kA)), tasktest::DatesText({"2019-05-01", "2019-05-02"}));
    EXPECT_EQ(Take(tm->CreateSearchRecordDate(&kB)), tasktest::DatesText({"2019-05-03", "2019-05-04"}));
    EXPECT_EQ(Take(tm->CreateSearchRecordDate(&kC)), tasktest::DatesText({"2019-05-01"}));

    const std::string listed = Take(tm->CreateSearchRecordChannel(D1 + 5 * H));
    EXPECT_NE(listed.find(GuidText(kA)), std::string::npos) << listed;
    EXPECT_NE(listed.find(GuidText(kC)), std::string::npos) << "touching counts: " << listed;
    EXPECT_EQ(listed.find(GuidText(kB)), std::string::npos) << listed;
    // The open recording reaches today.
    EXPECT_NE(Take(tm->CreateSearchRecordChannel(D4 + 1 * H)).find(GuidText(kB)), std::string::npos);
}

// The channel rule on items as the path manager hands them out: the first
// record item of the same channel that a detail item meets or touches
// lists the channel; open ends run to now.
TEST(RecordChannelRuleTest, AChannelCountsWhenADetailItemMeetsOneOfItsRecordItems) {
    struct Case {
        const char* name;
        std::list<RecordLogItem> records;
        std::list<DetailLogItem> details;
        std::vector<GUID> expected;
    };
    const uint32_t now = 5000;
    const std::vector<Case> cases = {
        {"overlap", {{kA, 100, 200}}, {{kA, 1, 150, 300}}, {kA}},
        {"detail ends where the record begins", {{kA, 100, 200}}, {{kA, 1, 50, 100}}, {kA}},
        {"detail begins where the record ends", {{kA, 100, 200}}, {{kA, 1, 200, 300}}, {kA}},
        {"a second apart", {{kA, 100, 200}}, {{kA, 1, 201, 300}}, {}},
        {"a recording of one second, [s, s]", {{kA, 150, 150}}, {{kA, 1, 150, 150}}, {kA}},
        {"another channel's detail", {{kA, 100, 200}}, {{kB, 1, 100, 200}}, {}},
        {"open record reaches the detail", {{kA, 100, 0}}, {{kA, 1, 4000, 4100}}, {kA}},
        {"open detail reaches the record", {{kA, 4000, 4100}}, {{kA, 1, 100, 0}}, {kA}},
        {"record begins after now", {{kA, 6000, 0}}, {{kA, 1, 100, 0}}, {}},
        {"channels in the order of their bytes",
         {{kB, 100, 200}, {kA, 100, 200}, {kC, 100, 200}},
         {{kC, 1, 100, 200}, {kB, 2, 100, 200}, {kA, 4, 100, 200}},
         {kA, kB, kC}},
        {"no detail items", {{kA, 100, 200}}, {}, {}},
        {"no record items", {}, {{kA, 1, 100, 200}}, {}},
    };
    for (const Case& c : cases) {
        std::set<GUID, GUIDLess> channels;
        EXPECT_EQ(CSearchRecordChannelTask::CollectChannels(c.records, c.details, now, &channels),
                  !c.expected.empty())
            << c.name;
        EXPECT_EQ(std::vector<GUID>(channels.begin(), channels.end()), c.expected) << c.name;
    }
}

// Texts and attribute values that need escaping (a tag name may hold
// anything) read back unchanged by xmllint.
TEST(TaskResultXmlTest, TextsAndAttributesReadBackUnchanged) {
    const std::string odd = "a&b <c> \"d\" 'e' ]]> f";
    TaskResultXml xml;
    CXmlDocument& doc = xml.Document();
    CXmlDocument::Element* item = doc.AddChildNode(xml.Content(), "item", "");
    doc.SetAttribute(doc.AddChildNode(item, "chl", ""), "id", odd);
    doc.AddChildNode(item, "tagName", odd);
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    const std::string file = dir.file("odd.xml");
    testsupport::WriteFileText(file, xml.ToString());
    const std::string query = "xmllint --xpath 'concat(//chl/@id, \"|\", //tagName)' " + testsupport::Quote(file);
    int code = -1;
    EXPECT_EQ(testsupport::RunCommand(query, &code), odd + "|" + odd + "\n") << xml.ToString();
    EXPECT_EQ(code, 0);
}

}  // namespace
