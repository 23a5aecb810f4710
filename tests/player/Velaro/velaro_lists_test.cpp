// The calendar and the lists of the running window on store cards built by
// the card builder: day replies and their colours, the record, picture and
// vehicle searches with their ranges, filters and rows, summer time, and
// cards that hold no store or a broken one. Every card image is unchanged
// afterwards.
#include "tests/player/Velaro/velarolists.h"

#include "player/widgets/calendar.h"
#include "tests/support/command.h"
#include "common/qt/languagemanager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

using velarotest::Harness;
using velarotest::Member;
using namespace velarolists;

namespace {

QDateTime At(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

std::string Reply(const std::string& status, const std::vector<std::string>& items, bool content = true) {
    std::string text = "<?xml version=\"1.0\"?><response version=\"1.0\">";
    if (!status.empty()) text += "<status>" + status + "</status>";
    if (content) {
        text += "<content type=\"list\">";
        for (const std::string& i : items) text += "<item>" + i + "</item>";
        text += "</content>";
    }
    return text + "</response>";
}

size_t BoxesWith(const Harness& h, const char* key) {
    const QString text = kyr::LanguageManager::instance().text(key);
    size_t n = 0;
    for (const velarotest::Box& b : h.Boxes())
        if (b.text == text) ++n;
    return n;
}

// The replies of the day lists and what the calendar shows for them, one
// step after another on the same calendar: a step's reply goes to its kind
// while the calendar shows that kind.
TEST(VelaroCalendar, RepliesAndColours) {
    Harness h;
    const std::string card = ListCard(h);
    const uint64_t before = h.Fingerprint(card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  // The card's own replies first: its recording days are red.
                  ASSERT_TRUE(Until([&] { return Red(w, QDate(2024, 3, 1)) && Red(w, QDate(2024, 7, 1)); }));
                  ASSERT_TRUE(Until([&] { return !VelaroMainProbe::DayText(w, 1).empty(); }));
                  auto* calendar = w.findChild<MyQCalendarWidget*>(QStringLiteral("m_calendar"));
                  // A day with a format of its own, which no step may lose.
                  QTextCharFormat blue;
                  blue.setForeground(QColor(0, 0, 255));
                  calendar->setDateTextFormat(QDate(2019, 3, 20), blue);

                  struct Step {
                      const char* what;
                      int tab;  // caption pressed first (-1 none)
                      int kind;
                      std::string reply;
                      std::vector<int> red;  // days of March 2019 red afterwards
                  } steps[] = {
                      {"two days", -1, 0, Reply("success", {"2019-03-01", "2019-03-15"}), {1, 15}},
                      {"unreadable and impossible items skipped", -1, 0,
                       Reply("success", {"2019-02-30", "garbage", "", "2019-03-07"}), {7}},
                      {"a day repeated", -1, 0, Reply("success", {"2019-03-07", "2019-03-07", "2019-03-07"}), {7}},
                      {"failed record reply keeps the record days", -1, 0, Reply("failure", {"2019-03-02"}), {7}},
                      {"picture tab: record days restored", 1, 1, Reply("success", {"2019-03-09"}), {9}},
                      {"failed picture reply: no picture days", -1, 1, Reply("failure", {"2019-03-09"}), {}},
                      {"no status, content read", -1, 1, Reply("", {"2019-03-11"}), {11}},
                      {"not XML", -1, 1, "not a reply", {}},
                  };
                  for (const Step& s : steps) {
                      SCOPED_TRACE(s.what);
                      if (s.tab >= 0) Tab(w, s.tab);
                      VelaroMainProbe::TakeDayList(w, s.kind, s.reply);
                      QTest::qWait(30);
                      EXPECT_EQ(VelaroMainProbe::CalendarKind(w), s.kind);
                      for (int day = 1; day <= 31; ++day) {
                          const bool want = std::find(s.red.begin(), s.red.end(), day) != s.red.end();
                          EXPECT_EQ(Red(w, QDate(2019, 3, day)), want) << "day " << day;
                      }
                      EXPECT_EQ(calendar->dateTextFormat(QDate(2019, 3, 20)).foreground().color(), QColor(0, 0, 255));
                  }
                  EXPECT_TRUE(VelaroMainProbe::Parse(w, 1, Reply("", {"2019-03-11"}).c_str()));
                  EXPECT_FALSE(VelaroMainProbe::Parse(w, 1, Reply("failure", {}).c_str()));

                  // Back on the recordings: the kept (failed) record reply keeps
                  // the record days found before it.
                  Tab(w, 0);
                  EXPECT_TRUE(Until([&] { return Red(w, QDate(2019, 3, 7)); }));
                  EXPECT_FALSE(Red(w, QDate(2019, 3, 11)));

                  // Turning to May 2020 selects its first day for both edits, times kept.
                  auto* start = Member<QDateTimeEdit>(w, "m_dateTimeStart");
                  auto* end = Member<QDateTimeEdit>(w, "m_dateTimeEnd");
                  start->setTime(QTime(6, 30, 0));
                  end->setTime(QTime(22, 0, 5));
                  VelaroMainProbe::PageChanged(w, 2020, 5);
                  EXPECT_EQ(start->dateTime(), At(2020, 5, 1, 6, 30, 0));
                  EXPECT_EQ(end->dateTime(), At(2020, 5, 1, 22, 0, 5));
                  EXPECT_EQ(calendar->selectedDate(), QDate(2020, 5, 1));
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

QString Rec(int type, const char* start, const char* end) {
    return QStringLiteral("%1|%2|%3").arg(VelaroMain::GetRecEventTypeText(type, false), QString::fromLatin1(start),
                                            QString::fromLatin1(end));
}

// Drops the row number column.
QStringList Texts(QTreeWidget* list) {
    QStringList rows = Rows(list);
    for (QString& r : rows) r = r.section('|', 1);
    return rows;
}

TEST(VelaroLists, RecordsPicturesVehicles) {
    Harness h;
    const std::string card = ListCard(h);
    const uint64_t before = h.Fingerprint(card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  QTreeWidget* videos = List(w, "m_treeVideo");
                  // One day: newest first, numbered from 1; the recording that
                  // starts in the day's last second is found (the end plus one
                  // second). Each is a recording of one second s, [s, s].
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
                  EXPECT_EQ(Texts(videos), (QStringList{Rec(8, "20240301235959", "20240301235959"),
                                                        Rec(4, "20240301100000", "20240301100000"),
                                                        Rec(0x400, "20240301090000", "20240301090000"),
                                                        Rec(1, "20240301080000", "20240301080000")}));
                  EXPECT_EQ(Rows(videos).first().section('|', 0, 0), "1");
                  EXPECT_EQ(videos->topLevelItem(3)->data(0, Qt::UserRole + 1).toInt(), 3);
                  EXPECT_TRUE(videos->isEnabled());
                  // Each row points at its own record.
                  for (int i = 0; i < videos->topLevelItemCount(); ++i) {
                      const auto* r = reinterpret_cast<const RecordLogEntry*>(
                          videos->topLevelItem(i)->data(0, Qt::UserRole).value<quintptr>());
                      const auto& all = VelaroMainProbe::Records(w);
                      ASSERT_TRUE(r >= all.data() && r < all.data() + all.size());
                  }

                  // Exactly five years is searched; a second more is refused.
                  const size_t limits = BoxesWith(h, "IDS_SEARCH_TIME_RANGE_LIMIT");
                  ASSERT_TRUE(Search(w, At(2019, 3, 2, 12, 0, 0), At(2024, 3, 2, 12, 0, 0)));
                  ASSERT_EQ(videos->topLevelItemCount(), 5);
                  EXPECT_EQ(Texts(videos).first(), Rec(2, "20240302120000", "20240302120000"));
                  EXPECT_EQ(BoxesWith(h, "IDS_SEARCH_TIME_RANGE_LIMIT"), limits);
                  ASSERT_TRUE(Search(w, At(2019, 3, 2, 12, 0, 0), At(2024, 3, 2, 12, 0, 1)));
                  EXPECT_EQ(BoxesWith(h, "IDS_SEARCH_TIME_RANGE_LIMIT"), limits + 1);
                  // Start not before end: a box, nothing searched.
                  const size_t order = BoxesWith(h, "IDCS_START_TIME_GREATER_THAN_END_TIME");
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 8, 0, 0), At(2024, 3, 1, 8, 0, 0)));
                  EXPECT_EQ(BoxesWith(h, "IDCS_START_TIME_GREATER_THAN_END_TIME"), order + 1);
                  // Before 1970 the store is asked from its start, not from a wrapped time.
                  ASSERT_TRUE(Search(w, At(1969, 12, 31, 0, 0, 0), At(1974, 12, 30, 0, 0, 0)));
                  EXPECT_EQ(videos->topLevelItemCount(), 0);

                  // Pictures: the edits' times of day apply to every day.
                  Tab(w, 1);
                  EXPECT_TRUE(Until([&] { return Red(w, QDate(2024, 3, 2)) && !Red(w, QDate(2024, 7, 1)); }));
                  QTreeWidget* pictures = List(w, "m_treePic");
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 8, 0, 0), At(2024, 3, 2, 17, 0, 0)));
                  const QString word = VelaroMain::GetPicEventTypeText(4);
                  EXPECT_EQ(Texts(pictures), (QStringList{word + "|20240302083000000", word + "|20240301083000000"}));
                  // Every picture of the range counts, listed or not: 08:30 and
                  // 17:10 of the first day, 07:59 and 08:30 of the second.
                  EXPECT_EQ(VelaroMainProbe::PicCount(w), 4);
                  // From 22:00 to 06:00 the next day: the end's time of day is before the start's.
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 22, 0, 0), At(2024, 3, 2, 6, 0, 0)));
                  EXPECT_EQ(pictures->topLevelItemCount(), 0);
                  // The recordings caption frees the picture records with their rows.
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 2, 23, 59, 59)));
                  EXPECT_EQ(pictures->topLevelItemCount(), 6);
                  Tab(w, 0);
                  EXPECT_EQ(VelaroMainProbe::PicList(w), 0u);
                  EXPECT_EQ(pictures->topLevelItemCount(), 0);

                  // Vehicles: the list-type and plate filters.
                  Tab(w, 3);
                  QTreeWidget* vehicles = List(w, "m_treeSnapVehicle");
                  auto* typeCheck = Member<QCheckBox>(w, "m_checkVehicleType");
                  auto* typeCombo = Member<QComboBox>(w, "m_comboVehicleType");
                  auto* plateCheck = Member<QCheckBox>(w, "m_checkPlateNum");
                  auto* plateEdit = Member<QLineEdit>(w, "m_editPlateNum");
                  // id|plate|time; the 32-byte plate keeps the 31 bytes the
                  // card reader hands on.
                  const QString kXab = QStringLiteral("1|XAB12|2024-03-01 12:00:00");
                  const QString kA1b2 = QStringLiteral("2|A1B2|2024-03-01 12:00:01");
                  const QString kNonAscii = QString::fromUtf8("3|\xe4\xba\xac" "A12345|2024-03-01 12:00:02");
                  const QString kLong = QStringLiteral("4|ABCDEFGHIJKLMNOPQRSTUVWXYZ01234|2024-03-01 12:00:03");
                  struct Filter {
                      int list;  // combo index, -1: filter off
                      const char* plate;  // nullptr: filter off
                      QStringList rows;  // id|plate|time, top first
                  } filters[] = {
                      // The card reader lists the last snapshot first; rows go
                      // in at the top, so the first one is at the top.
                      {-1, nullptr, {kXab, kA1b2, kNonAscii, kLong}},
                      {-1, "AB", {kXab, kLong}},
                      {-1, "\xe4\xba\xac" "A", {kNonAscii}},
                      {3, nullptr, {kXab}},
                      {0, nullptr, {kA1b2}},
                      {1, "A1", {kNonAscii}},
                      {2, "XYZ", {kLong}},
                      {1, "B2", {}},
                  };
                  for (const Filter& f : filters) {
                      SCOPED_TRACE(f.plate ? f.plate : "no plate filter");
                      typeCheck->setChecked(f.list >= 0);
                      EXPECT_EQ(typeCombo->isEnabled(), f.list >= 0);
                      if (f.list >= 0) typeCombo->setCurrentIndex(f.list);
                      plateCheck->setChecked(f.plate != nullptr);
                      plateEdit->setText(QString::fromUtf8(f.plate ? f.plate : ""));
                      ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
                      EXPECT_EQ(Texts(vehicles), f.rows);
                      for (int c = 1; c <= 3 && vehicles->topLevelItemCount(); ++c)
                          EXPECT_EQ(vehicles->topLevelItem(0)->textAlignment(c), int(Qt::AlignHCenter | Qt::AlignVCenter));
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

// In a zone with summer time a day's search covers the hours the list shows
// for it: 00:30 on 2 July in Berlin is 22:30 UTC on 1 July.
TEST(VelaroLists, SummerTime) {
    Harness h;
    const std::string card = ListCard(h);
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ASSERT_TRUE(Search(w, At(2024, 7, 2, 0, 0, 0), At(2024, 7, 2, 23, 59, 59)));
                  EXPECT_EQ(Texts(List(w, "m_treeVideo")), QStringList{Rec(4, "20240702003000", "20240702003000")});
                  ASSERT_TRUE(Search(w, At(2024, 7, 1, 0, 0, 0), At(2024, 7, 1, 23, 59, 59)));
                  EXPECT_EQ(List(w, "m_treeVideo")->topLevelItemCount(), 0);
              }),
              0);
    setenv("TZ", "UTC", 1);
    tzset();
}

// Cards the builder makes in other shapes: without head mark (found; its
// event types numbered the older way), with a recording still open (listed
// to now), with a broken main disk head (read through its backup), with
// both copies of it broken (taken for its pictures alone: no recording
// listed), and with the picture head broken as well (no card).
TEST(VelaroLists, OtherCards) {
    Harness h;
    struct Case {
        const char* what;
        std::vector<std::string> build;
        const char* damage;  // a damage after building, or null
        const char* pictureDamage;  // a damage of the picture file, or null
        bool found;
        int rows;            // rows of the day (-1: whatever the store lists)
        int type;            // the first row's event type
        bool oldTable;       // read with the older layout's table
        bool openEnd;
    } cases[] = {
        {"no head mark", {"--mark", "none", "--record-type", "2"}, nullptr, nullptr, true, 1, 2, true, false},
        {"open recording", {"--crash", "flushed=2,partial=1000"}, nullptr, nullptr, true, -1, 1, false, true},
        {"broken main disk head", {}, "head-magic", nullptr, true, 1, 1, false, false},
        {"broken disk heads", {}, "heads-magic", nullptr, true, 0, 0, false, false},
        {"broken disk heads and picture head", {}, "heads-magic", "head-flag", false, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = h.Folder() + "/other-" + std::to_string(&c - cases) + ".img";
        std::vector<std::string> args{testsupport::TestTool("cardbuild.py"), "card", image, "--disk-size", "2G",
                                      "--channel", "codec=H264,seconds=3,size=160x120,audio=0", "--start",
                                      "2024-03-01T10:00:00", "--get", "card.record_offset", "--get",
                                      "card.record_size", "--get", "card.picture_offset", "--get",
                                      "card.areas.picture_size"};
        args.insert(args.end(), c.build.begin(), c.build.end());
        int code = -1;
        const std::vector<std::string> got = testsupport::Lines(testsupport::RunPython(args, &code));
        ASSERT_EQ(code, 0);
        ASSERT_EQ(got.size(), 4u);
        if (c.damage) {
            testsupport::RunPython({testsupport::TestTool("cardbuild.py"), "damage", image, "--what", c.damage,
                                    "--offset", got[0], "--capacity", got[1]},
                                   &code);
            ASSERT_EQ(code, 0);
        }
        if (c.pictureDamage) {
            testsupport::RunPython({testsupport::TestTool("picturefile.py"), "damage", image, "--what",
                                    c.pictureDamage, "--offset", got[2], "--capacity", got[3]},
                                   &code);
            ASSERT_EQ(code, 0);
        }
        ::chmod(image.c_str(), 0444);
        h.ShowAsE(image);
        const uint64_t before = h.Fingerprint(image);
        const size_t noCard = BoxesWith(h, "IDCS_NOSDCARD");
        bool ran = false;
        h.Run([&](VelaroMain& w) {
            ran = true;
            ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
            QTreeWidget* videos = List(w, "m_treeVideo");
            if (c.rows >= 0) EXPECT_EQ(videos->topLevelItemCount(), c.rows);
            if (videos->topLevelItemCount() == 0) return;
            EXPECT_EQ(videos->topLevelItem(0)->text(1), VelaroMain::GetRecEventTypeText(c.type, c.oldTable));
            // An open recording ends now.
            const QString today = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd"));
            EXPECT_EQ(videos->topLevelItem(0)->text(3).startsWith(today), c.openEnd);
        });
        EXPECT_EQ(ran, c.found);
        EXPECT_EQ(BoxesWith(h, "IDCS_NOSDCARD"), noCard + (c.found ? 0 : 1));
        EXPECT_EQ(h.Fingerprint(image), before);
    }
}

}  // namespace
