// An older-layout (V3) card folder in the window: the calendar's days, the
// video and picture lists' rows and texts, the picture view, the slide show
// and the saved pictures, against the card tool's manifest (or its check
// report of a damaged folder) read with Python's own time zones
// (v3lists_oracle.py). A time zone east of UTC puts a late recording on
// another day than UTC does; Berlin's autumn change repeats an hour. After
// each group every card file keeps its bytes, modification and access
// times, and no file is added.
#include "tests/player/Velaro/downloadtest.h"
#include "tests/player/Velaro/velarolists.h"

#include "common/qt/languagemanager.h"
#include "player/widgets/calendar.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <QAbstractButton>
#include <QDateTimeEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

using downloadtest::BoxScript;
using downloadtest::DialogDriver;
using downloadtest::FileNames;
using downloadtest::Sha256;
using velarotest::Harness;
using velarotest::Member;
using namespace velarolists;

namespace {

const std::string kTools = VELARO_TEST_TOOLS;
const std::string kOracle = std::string(VELARO_SOURCE_DIR) + "/tests/player/Velaro/v3lists_oracle.py";

// Pairs the two sides of each comparison: the window lists what is in dir, the oracle works out
// from json what it should list.
struct CardFolder {
    std::string dir;
    std::string json;  // the manifest, or the check report of a damaged card
};

// Builds a card folder once per process; its files' access times are put
// an hour before their modification times, so that a read that sets them
// shows.
CardFolder Build(const Harness& h, const std::string& name, const std::vector<std::string>& args, bool report) {
    // Both paths derive from the name alone, so two cards under one harness folder need different
    // names: "v3main" gives the folder v3main and, beside it, v3main.json. The JSON stays outside
    // the card folder, where it can't count as an added file.
    CardFolder card{h.Folder() + "/" + name, h.Folder() + "/" + name + ".json"};
    struct stat st;
    // A folder that is already there is taken as it stands, arguments and all; changed arguments
    // take effect only once the old folder is gone.
    if (::stat(card.dir.c_str(), &st) == 0) return card;
    std::vector<std::string> build{kTools + "/v3card.py", "build", card.dir};
    build.insert(build.end(), args.begin(), args.end());
    // An undamaged card is described by the manifest written while it is built. With report set,
    // that step is left out and the JSON comes from the check below, which looks at the folder
    // after the damage.
    if (!report) build.insert(build.end(), {"--manifest", card.json});
    // Starts at -1 so that a run that never sets the code can't pass for a success.
    int code = -1;
    testsupport::RunPython(build, &code);
    EXPECT_EQ(code, 0) << name;
    if (report) {
        testsupport::RunPython({kTools + "/v3card.py", "check", card.dir, "--output", card.json}, &code);
        EXPECT_EQ(code, 0) << name;
    }
    // Has to be the last step: the check before it reads the card's files, and a read may move the
    // access times this step sets.
    testsupport::RunPython({kOracle, "age", card.dir}, &code);
    EXPECT_EQ(code, 0);
    return card;
}

// Recordings and pictures around two day changes: 23:50 and 00:10 in
// Shanghai (the same UTC day), 02:30 twice on Berlin's autumn night; one
// picture on a day without recordings.
const CardFolder& MainCard(const Harness& h) {
    // The static is built on the first call and shared by both tests; the harness passed on later
    // calls is not used. The entries are deliberately not in time order: the third recording,
    // 08:15:30, is earlier than the first, 23:50. In Shanghai the two Berlin recordings fall at
    // 08:30 and 09:30 on 25 October, an hour apart, while in Berlin both read 02:30.
    static const CardFolder card = Build(
        h, "v3main",
        {"--recording", "type=1,codec=MJPG,seconds=1,fps=2,size=32x24,start=2019-12-31T23:50:00+08:00",
         "--recording", "type=4,codec=MJPG,seconds=1,fps=2,size=32x24,start=2020-01-01T00:10:00.250+08:00",
         "--recording", "type=1,codec=MJPG,seconds=1,fps=2,size=32x24,start=2019-12-31T08:15:30+08:00",
         "--recording", "type=8,codec=MJPG,seconds=1,fps=2,size=32x24,start=2020-10-25T02:30:00+02:00",
         "--recording", "type=8,codec=MJPG,seconds=1,fps=2,size=32x24,start=2020-10-25T02:30:00.500+01:00",
         "--picture", "alarm=4,time=2019-12-31T23:55:00.123+08:00,size=64x48,file=1",
         "--picture", "alarm=8,time=2020-01-01T00:05:00+08:00,size=64x48,file=2",
         "--picture", "alarm=2,time=2019-12-31T12:00:00+08:00,size=48x64,file=2",
         "--picture", "alarm=8,time=2019-12-31T23:58:00+08:00,size=80x40,progressive=1,file=3",
         "--picture", "alarm=4,time=2020-10-25T02:40:00+01:00,size=64x48,file=3",
         "--picture", "alarm=8,time=2020-01-03T12:00:00+08:00,size=64x48,file=1"},
        false);
    return card;
}

// Upper-case names; Event4 and Pic00002.dat missing (counted empty); the
// last recording and the last picture of the card's order carry a time with
// no calendar date.
const CardFolder& DamagedCard(const Harness& h) {
    // Passes report as true, since a manifest would describe the card before its damage. The type
    // 4 recording is the only one dated 30 December, the day that the case "a missing file's day"
    // searches.
    static const CardFolder card = Build(
        h, "v3damaged",
        {"--upper", "--recording", "type=8,codec=MJPG,seconds=1,fps=2,size=32x24,start=2019-12-31T10:00:00+08:00",
         "--recording", "type=1,codec=MJPG,seconds=1,fps=2,size=32x24,start=2019-12-31T09:00:00+08:00",
         "--recording", "type=4,codec=MJPG,seconds=1,fps=2,size=32x24,start=2019-12-30T09:30:00+08:00",
         "--picture", "alarm=4,time=2019-12-31T10:30:00+08:00,size=64x48,file=3",
         "--picture", "alarm=8,time=2019-12-31T11:00:00+08:00,size=64x48,file=1",
         "--picture", "alarm=8,time=2019-12-29T11:30:00+08:00,size=64x48,file=2",
         "--damage", "event-missing", "--damage", "event-time-max", "--damage", "picture-time-max",
         "--damage", "picture-file-missing"},
        true);
    return card;
}

// Tests take this once before their first window and once after their last, and compare the two
// strings whole. The exit code matters here: two failed runs could both return an empty string and
// would then compare equal.
std::string Fingerprint(const CardFolder& card) {
    int code = -1;
    const std::string out = testsupport::RunPython({kOracle, "fingerprint", card.dir}, &code);
    EXPECT_EQ(code, 0);
    return out;
}

// Asks the oracle for one search. The object returned holds the rows of that search ("video",
// "pictures") and the card's days ("rec_days", "pic_days"). Output that is not JSON gives an empty
// object, so its lists come out empty and the callers' own checks have to notice.
QJsonObject Expected(const CardFolder& card, const char* zone, const QDate& day, const QTime& from, const QTime& to) {
    int code = -1;
    const std::string out = testsupport::RunPython({kOracle, "lists", card.json, zone, day.toString(Qt::ISODate).toStdString(),
                                                    from.toString("HH:mm:ss").toStdString(),
                                                    to.toString("HH:mm:ss").toStdString()},
                                                   &code);
    EXPECT_EQ(code, 0) << out;
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

// The zone belongs to the whole process, and tzset makes the C library read the changed variable.
// Call it before h.Run, so that the window works in the new zone from its start, and set UTC again
// at the end of a test for the tests that follow.
void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Call before h.Run: the layout switch and the drive that stands for the card folder are both set
// up ahead of the window.
void ShowCard(Harness& h, const CardFolder& card) {
    h.Config({{"checkV3SDCard", "true"}});
    Drives(h, {"F folder " + card.dir});
}

// An empty key stays an empty text and is never looked up, so a row without an event word keeps an
// empty column.
QString Text(const QString& key) { return key.isEmpty() ? QString() : kyr::LanguageManager::instance().text(key.toLatin1()); }

// The video rows the oracle gives, with the event words' texts.
QStringList VideoRows(const QJsonObject& expected) {
    // A row is one string with its columns joined by '|'. The oracle does not know the display
    // texts and gives a language key in column 1, which is replaced here. split keeps empty parts,
    // so an empty key does not shift the times after it.
    QStringList rows;
    for (const QJsonValue& v : expected["video"].toArray()) {
        QStringList columns = v.toString().split('|');
        columns[1] = Text(columns[1]);
        rows << columns.join('|');
    }
    return rows;
}

// Here column 1 is the event type as a number, turned into words by the window's own function. The
// comparison therefore shows that a row has the right type, not that the wording for that type is
// right.
QStringList PictureRows(const QJsonObject& expected) {
    QStringList rows;
    for (const QJsonValue& v : expected["pictures"].toArray()) {
        QStringList columns = v.toObject()["row"].toString().split('|');
        columns[1] = VelaroMain::GetPicEventTypeText(columns[1].toUInt());
        rows << columns.join('|');
    }
    return rows;
}

// The days the calendar shows red, from a week before the first expected
// day to a week after the last, against the expected ones.
void ExpectRedDays(VelaroMain& w, const QJsonArray& days) {
    // The oracle's days must come in ascending order without repeats, because got is collected day
    // by day and the lists are compared in order. For the main card's recordings in Shanghai they
    // are 2019-12-31, 2020-01-01 and 2020-10-25, so the scan runs from 2019-12-24 to 2020-11-01
    // and also catches days wrongly marked between or around them.
    QStringList want, got;
    for (const QJsonValue& d : days) want << d.toString();
    // first() and last() below need at least one day. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    ASSERT_FALSE(want.isEmpty());
    const QDate first = QDate::fromString(want.first(), Qt::ISODate).addDays(-7);
    const QDate last = QDate::fromString(want.last(), Qt::ISODate).addDays(7);
    // The marks may appear only after events have been handled, so wait for the first expected day
    // before reading the others.
    ASSERT_TRUE(Until([&] { return Red(w, QDate::fromString(want.first(), Qt::ISODate)); }));
    for (QDate d = first; d <= last; d = d.addDays(1))
        if (Red(w, d)) got << d.toString(Qt::ISODate);
    EXPECT_EQ(got, want);
}

// Selects the day in the calendar and searches it between the two times.
void SearchDay(VelaroMain& w, const QDate& day, const QTime& from, const QTime& to) {
    // Start and end always lie on the same day here; a search across midnight has to set the end
    // edit itself.
    auto* calendar = w.findChild<MyQCalendarWidget*>(QStringLiteral("m_calendar"));
    // Turning to another month selects its first day: the month first.
    calendar->setCurrentPage(day.year(), day.month());
    calendar->setSelectedDate(day);
    ASSERT_TRUE(Search(w, QDateTime(day, from), QDateTime(day, to)));
}

// One search: what names it in failure messages, and from and to are times of day on the same day.
// The expected rows are not stored but come from the oracle for each case.
struct ListCase {
    const char* what;
    QDate day;
    QTime from, to;
};

// The calendar of both kinds and the rows of both lists for each case, in
// the time zone the process runs in.
void CheckLists(VelaroMain& w, const CardFolder& card, const char* zone, const std::vector<ListCase>& cases) {
    // Only the two day lists of this answer are used. They cover the whole card, so the day and
    // the times passed are mere fillers.
    const QJsonObject days = Expected(card, zone, QDate(2000, 1, 1), QTime(0, 0), QTime(0, 0));
    {
        SCOPED_TRACE("recording days");
        ExpectRedDays(w, days["rec_days"].toArray());
    }
    // The expected rows are worked out from the same day, times and zone that the window is given,
    // so a new case needs no rows written by hand.
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonObject expected = Expected(card, zone, c.day, c.from, c.to);
        SearchDay(w, c.day, c.from, c.to);
        EXPECT_EQ(Rows(List(w, "m_treeVideo")), VideoRows(expected));
    }
    // Tab 1 shows the pictures and tab 0 the recordings; the calendar has to change its red days
    // with the tab.
    Tab(w, 1);
    {
        SCOPED_TRACE("picture days");
        ExpectRedDays(w, days["pic_days"].toArray());
    }
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string("pictures: ") + c.what);
        const QJsonObject expected = Expected(card, zone, c.day, c.from, c.to);
        SearchDay(w, c.day, c.from, c.to);
        EXPECT_EQ(Rows(List(w, "m_treePic")), PictureRows(expected));
    }
    // Going back must also take marks away: on the main card 3 January 2020 has a picture but no
    // recording, so it is red on tab 1 and must not be here.
    Tab(w, 0);
    {
        SCOPED_TRACE("recording days again");
        ExpectRedDays(w, days["rec_days"].toArray());
    }
}

TEST(VelaroV3Lists, DaysRowsAndTexts) {
    Harness h;
    const CardFolder& main = MainCard(h);
    const CardFolder& damaged = DamagedCard(h);
    // Taken before the first window opens, so that the comparison at the end covers all three
    // runs.
    const std::string mainBefore = Fingerprint(main), damagedBefore = Fingerprint(damaged);
    {
        SCOPED_TRACE("Asia/Shanghai");
        UseZone("Asia/Shanghai");
        ShowCard(h, main);
        const QDate eve(2019, 12, 31), newYear(2020, 1, 1);
        EXPECT_EQ(h.Run([&](VelaroMain& w) {
                      // The cases step one second to either side of the recording that starts at
                      // 23:50:00. The one at 00:10:00.250 belongs to new year's day here, although
                      // in UTC both start on 31 December, at 15:50 and 16:10.
                      CheckLists(w, main, "Asia/Shanghai",
                                 {{"the whole last day of 2019", eve, QTime(0, 0), QTime(23, 59, 59)},
                                  {"from 23:50:00", eve, QTime(23, 50, 0), QTime(23, 59, 59)},
                                  {"from 23:50:01", eve, QTime(23, 50, 1), QTime(23, 59, 59)},
                                  {"to 23:49:59", eve, QTime(0, 0), QTime(23, 49, 59)},
                                  {"new year's day", newYear, QTime(0, 0), QTime(23, 59, 59)}});
                      // An end time of day before the start's lists nothing.
                      SearchDay(w, eve, QTime(22, 0), QTime(23, 0));
                      // The start edit keeps 22:00 on 31 December from SearchDay. As moments the
                      // range is in order and the 23:50 recording lies inside it, but 06:00 is the
                      // earlier time of day, so the list has to be empty.
                      velarotest::Member<QDateTimeEdit>(w, "m_dateTimeEnd")->setDateTime(QDateTime(newYear, QTime(6, 0)));
                      Member<QAbstractButton>(w, "m_btnSearch")->click();
                      EXPECT_EQ(List(w, "m_treeVideo")->topLevelItemCount(), 0);
                      // The snapshot tabs show the card's picture days; their
                      // searches find nothing on this layout.
                      const QJsonArray picDays =
                          Expected(main, "Asia/Shanghai", eve, QTime(0, 0), QTime(0, 0))["pic_days"].toArray();
                      // Tab 2 is the face list and tab 3 the vehicle list. The day searched does
                      // have pictures, so the empty lists don't come from an empty day.
                      for (int tab : {2, 3}) {
                          SCOPED_TRACE(tab);
                          Tab(w, tab);
                          ExpectRedDays(w, picDays);
                          SearchDay(w, eve, QTime(0, 0), QTime(23, 59, 59));
                          EXPECT_EQ(List(w, tab == 2 ? "m_treeSnapFace" : "m_treeSnapVehicle")->topLevelItemCount(), 0);
                      }
                  }),
                  0);
    }
    {
        SCOPED_TRACE("Europe/Berlin");
        UseZone("Europe/Berlin");
        ShowCard(h, main);
        const QDate night(2020, 10, 25);
        EXPECT_EQ(h.Run([&](VelaroMain& w) {
                      // The two recordings start at 00:30:00 and 01:30:00.500 UTC, both 02:30 on
                      // the local clock, so the range from 02:00 to 02:59:59 names two different
                      // hours. 03:00 local is 02:00 UTC, after both starts.
                      CheckLists(w, main, "Europe/Berlin",
                                 {{"the autumn night", night, QTime(0, 0), QTime(23, 59, 59)},
                                  {"the repeated hour", night, QTime(2, 0), QTime(2, 59, 59)},
                                  {"after it", night, QTime(3, 0), QTime(23, 59, 59)}});
                  }),
                  0);
    }
    {
        SCOPED_TRACE("damaged, upper-case names");
        UseZone("Asia/Shanghai");
        ShowCard(h, damaged);
        // The log already holds the lines of the earlier windows, so the count before this run is
        // kept and only the increase is checked.
        const size_t empty = [&] {
            size_t n = 0;
            for (const std::string& l : h.LogLines()) n += l.find("counts as empty") != std::string::npos;
            return n;
        }();
        EXPECT_EQ(h.Run([&](VelaroMain& w) {
                      CheckLists(w, damaged, "Asia/Shanghai",
                                 {{"the day", QDate(2019, 12, 31), QTime(0, 0), QTime(23, 59, 59)},
                                  {"a missing file's day", QDate(2019, 12, 30), QTime(0, 0), QTime(23, 59, 59)}});
                  }),
                  0);
        size_t n = 0;
        for (const std::string& l : h.LogLines()) n += l.find("counts as empty") != std::string::npos;
        // One line each for Event4 and Pic00002.dat. CheckLists searches each list twice, so the
        // exact count also shows that a missing file is not logged again with every search.
        EXPECT_EQ(n, empty + 2);
    }
    UseZone("UTC");
    EXPECT_EQ(Fingerprint(main), mainBefore);
    EXPECT_EQ(Fingerprint(damaged), damagedBefore);
}

// The size the picture view fitted the shown picture to has the picture's
// own ratio.
void ExpectShown(VelaroMain& w, const QJsonObject& picture) {
    // Compares the ratios by cross multiplication, without division. One pixel more or less in the
    // fitted width changes the difference by the picture's height, one in the fitted height by its
    // width, so the limit allows for rounding of one side. For an 80x40 picture, 601x300 gives
    // 24040 - 24000 = 40 and passes; 601x299 gives 120, above 80, and fails.
    const QSize fit = w.PicFitSize();
    const int width = picture["width"].toInt(), height = picture["height"].toInt();
    EXPECT_FALSE(Member<QLabel>(w, "m_labelPic")->pixmap(Qt::ReturnByValue).isNull());
    // An empty fit of 0x0 would satisfy the ratio check below.
    ASSERT_GT(fit.width(), 0);
    EXPECT_LE(std::abs(fit.width() * height - fit.height() * width), std::max(width, height))
        << fit.width() << "x" << fit.height() << " for " << width << "x" << height;
}

TEST(VelaroV3Lists, PictureViewSlideShowAndSaves) {
    Harness h;
    const CardFolder& card = MainCard(h);
    const std::string before = Fingerprint(card);
    UseZone("Asia/Shanghai");
    ShowCard(h, card);
    const QDate eve(2019, 12, 31);
    const QJsonObject expected = Expected(card, "Asia/Shanghai", eve, QTime(0, 0), QTime(23, 59, 59));
    const QJsonArray pictures = expected["pictures"].toArray();
    // The day's three pictures are 64x48, 48x64 and 80x40. Their ratios all differ, so a fit left
    // over from the picture shown before does not pass ExpectShown.
    ASSERT_EQ(pictures.size(), 3);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ASSERT_TRUE(Until([&] { return Red(w, eve); }));
                  Tab(w, 1);
                  SearchDay(w, eve, QTime(0, 0), QTime(23, 59, 59));
                  QTreeWidget* list = List(w, "m_treePic");
                  ASSERT_EQ(list->topLevelItemCount(), 3);
                  {
                      SCOPED_TRACE("view");
                      // Out of list order, with a step back to the first row, so the view has to
                      // follow the row it is given and not just move on to the next.
                      for (int i : {1, 2, 0}) {
                          SCOPED_TRACE(i);
                          w.slot_itemPicDoubleClicked(list->topLevelItem(i), 0);
                          ExpectShown(w, pictures[i].toObject());
                      }
                  }
                  {
                      SCOPED_TRACE("slide show");
                      auto* play = Member<QAbstractButton>(w, "m_btnPicPlay");
                      auto* pause = Member<QAbstractButton>(w, "m_btnPicPause");
                      // The show goes on from the current row, so start it from the first one.
                      list->setCurrentItem(list->topLevelItem(0));
                      w.slot_btnPicPlayClicked();
                      EXPECT_TRUE(pause->isEnabled());
                      for (int i = 1; i < 3; ++i) {
                          // The test calls the timer's slot itself, so each step happens at once
                          // and the row can be checked directly after it.
                          w.slot_timeout();
                          EXPECT_EQ(list->currentItem(), list->topLevelItem(i));
                          ExpectShown(w, pictures[i].toObject());
                          EXPECT_TRUE(pause->isEnabled());
                      }
                      // At the last row the show pauses there.
                      w.slot_timeout();
                      EXPECT_EQ(list->currentItem(), list->topLevelItem(2));
                      EXPECT_TRUE(play->isEnabled());
                      EXPECT_FALSE(pause->isEnabled());
                      // One more tick after the pause must neither move the selection nor start
                      // again from the first row.
                      w.slot_timeout();
                      EXPECT_EQ(list->currentItem(), list->topLevelItem(2));
                  }
                  VelaroExportAccess a(w);
                  {
                      SCOPED_TRACE("save all");
                      testsupport::TempDir out("velaro-v3-pictures");
                      // The driver and the box script have to exist before the download starts,
                      // because they deal with the dialogs it opens.
                      DialogDriver driver(QString::fromStdString(out.path()));
                      BoxScript boxes;
                      a.DownloadPicAll();
                      // The download may still be running when the call returns; the files are
                      // complete only once the window is idle.
                      ASSERT_TRUE(a.WaitIdle());
                      const std::vector<std::string> files = FileNames(out.file("picture"));
                      ASSERT_EQ(files.size(), 3u);
                      for (size_t i = 0; i < files.size(); ++i) {
                          const QJsonObject p = pictures[static_cast<int>(i)].toObject();
                          const std::string tail = "." + p["time"].toString().toStdString() + ".jpg";
                          // A name starts with the row's number, counted from 1, and a dot, and
                          // ends with the picture's time and ".jpg". Comparing two characters is
                          // enough only while the list has fewer than ten rows.
                          EXPECT_EQ(files[i].substr(0, 2), std::to_string(i + 1) + ".");
                          EXPECT_EQ(files[i].substr(files[i].size() - tail.size()), tail);
                          // Equal hashes mean that the picture's bytes were saved unchanged, not
                          // encoded again.
                          EXPECT_EQ(Sha256(out.file("picture/" + files[i])), p["sha256"].toString().toStdString());
                      }
                  }
                  {
                      SCOPED_TRACE("save one");
                      testsupport::TempDir out("velaro-v3-picture");
                      DialogDriver driver(QString::fromStdString(out.path()));
                      BoxScript boxes;
                      a.SetCurrentRow(list, 1);
                      a.DownloadOne();
                      ASSERT_TRUE(a.WaitIdle());
                      const std::vector<std::string> files = FileNames(out.file("picture"));
                      ASSERT_EQ(files.size(), 1u);
                      // The number is that of the row in the list, not a count of saved files: row
                      // index 1 gives "2." even though it is the only file.
                      EXPECT_EQ(files[0].substr(0, 2), "2.");
                      EXPECT_EQ(Sha256(out.file("picture/" + files[0])), pictures[1].toObject()["sha256"].toString().toStdString());
                  }
              }),
              0);
    UseZone("UTC");
    EXPECT_EQ(Fingerprint(card), before);
}

}  // namespace
