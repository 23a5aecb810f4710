// The main window's downloads: the names of exported files (Python's
// zoneinfo as the oracle), the folder check that keeps every write off the
// card, the progress of a recording's export, the overwrite questions, the
// refusals that leave nothing behind, failures of the disk (a child process
// whose files may not grow), and pictures and snapshots saved byte for byte.
// The card image is unchanged after each case.
#include "tests/player/Velaro/downloadtest.h"
#include "tests/player/Velaro/velarotest.h"

#include "common/qt/languagemanager.h"
#include "platform/drives/drivetable.h"
#include "platform/log/ILog.h"
#include "platform/win/testhooks.h"
#include "platform/win/widetext.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Velaro/downloadfiles.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QDir>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using downloadtest::BoxScript;
using downloadtest::DialogDriver;
using downloadtest::FileNames;
using downloadtest::Sha256;
using downloadtest::Text;
using testsupport::Quote;
using velarotest::Harness;
using velarotest::Member;

constexpr uint64_t kFileTimeEpoch = 116444736000000000ull;

// The time zone of the process for one scope.
class Zone {
public:
    explicit Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// "YYYYmmddHHMMSS" and, with `ms`, the milliseconds, of a time in
// microseconds in the zone, by Python's zoneinfo.
std::string PythonLocal(const std::string& tz, uint64_t us, bool ms) {
    std::string out = testsupport::PythonOutput(
        "import sys, datetime, zoneinfo\n"
        "us = int(sys.argv[2])\n"
        "t = datetime.datetime.fromtimestamp(us // 1000000, zoneinfo.ZoneInfo(sys.argv[1]))\n"
        "s = t.strftime('%Y%m%d%H%M%S')\n"
        "print(s + ('%03d' % (us // 1000 % 1000) if sys.argv[3] == '1' else ''))\n",
        {tz, std::to_string(us), ms ? "1" : "0"});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Exported names: the row, the word of the type, the local start; pictures
// with milliseconds and the file-name words (which tell target events
// apart from the list's words).
TEST(VelaroDownloads, FileNames) {
    // The words as the window's language gives them here (none loaded: the keys).
    auto word = [](const char* key) { return kyr::LanguageManager::instance().text(key).toStdString(); };
    struct Video {
        const char* tz;
        int row;
        uint32_t type;
        int64_t seconds;
        const char* key;
    } videos[] = {
        {"UTC", 3, 0x8, 1709287200, "IDCS_SENSOR"},
        {"Asia/Shanghai", 2, 0x4, 1709287200, "IDCS_MONTION"},
        {"Asia/Shanghai", 1, 0x1, 1709287200, "IDCS_GENERAL"},  // manual: no word of its own in this table
        // The hour that repeats when summer time ends: two starts an hour
        // apart carry the same local clock.
        {"Europe/Berlin", 2, 0x100000, 1729989000, "IDCS_TARGET_VEHICLE_SUCCESS"},
        {"Europe/Berlin", 1, 0x100000, 1729992600, "IDCS_TARGET_VEHICLE_SUCCESS"},
    };
    for (const Video& v : videos) {
        SCOPED_TRACE(std::string(v.tz) + " " + std::to_string(v.seconds));
        const std::string expected = std::to_string(v.row) + "." + word(v.key) + "." +
                                     PythonLocal(v.tz, uint64_t(v.seconds) * 1000000, false);
        Zone zone(v.tz);
        EXPECT_EQ(VelaroExportAccess::VideoBaseName(v.row, v.type, v.seconds).toStdString(), expected);
    }

    struct Picture {
        const char* tz;
        int tab;
        int row;
        int type;       // pictures
        bool v3;        // an older-layout picture (its time in microseconds)
        uint64_t us;
        const char* key;
    } pictures[] = {
        {"UTC", 1, 3, 3, false, 1709287200123456ull, "IDCS_MONTION"},
        {"Asia/Shanghai", 1, 1, 18, false, 1709287200999000ull, "IDCS_TRIPWIRE_TARGET"},
        {"Asia/Shanghai", 1, 4, 35, false, 1709287200000000ull, "IDCS_TARGET_VEHICLE_SUCCESS"},
        {"UTC", 1, 10, 99, false, 1709287200001000ull, "IDCS_GENERAL"},
        {"Europe/Berlin", 1, 2, 4, true, 1729989000250000ull, "IDCS_SENSOR"},
        {"Asia/Shanghai", 2, 2, 0, false, 1577905445678000ull, "IDCS_TARGET_FACE"},
        {"Europe/Berlin", 3, 7, 0, false, 1729992600004000ull, "IDCS_TARGET_VEHICLE_SUCCESS"},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(std::string(p.tz) + " " + std::to_string(p.us));
        _sd_dat_info pic;
        pic.eventType = p.type;
        if (p.v3) {
            pic.payloadLength = 500;
            pic.index.time = p.us;
        } else {
            pic.payloadLength = -1;
            pic.pictureTime = p.us * 10 + kFileTimeEpoch;
        }
        const FaceMatchKey face{p.us, 11};
        VehicleLogEntry vehicle{};
        vehicle.snapTime = p.us;
        const std::string expected = std::to_string(p.row) + "." + word(p.key) + "." +
                                     PythonLocal(p.tz, p.us, true) + ".jpg";
        Zone zone(p.tz);
        EXPECT_EQ(VelaroExportAccess::PicFileName(p.tab, p.row, pic, face, vehicle).toStdString(), expected);
    }
    // The face snapshot of 2020-01-02 03:04:05.678 in the second row.
    Zone zone("Asia/Shanghai");
    EXPECT_EQ(VelaroExportAccess::PicFileName(2, 2, _sd_dat_info{}, FaceMatchKey{1577905445678000ull, 1},
                                              VehicleLogEntry{}),
              QString::fromStdString("2." + word("IDCS_TARGET_FACE") + ".20200102030405678.jpg"));
    EXPECT_EQ(FileNameWord(QStringLiteral("in/out")), QStringLiteral("in_out"));
}

// The folder check: inside an older-layout card's folder (links resolved,
// missing levels judged by what exists) and on the store card's device are
// refused; a sibling sharing the folder's prefix, or a path that leaves the
// folder again, is not.
TEST(VelaroDownloads, FolderRefusals) {
    testsupport::TempDir dir("velaro-folders");
    const std::string root = dir.file("card");
    fs::create_directories(root + "/DCIM");
    fs::create_directories(dir.file("card2"));
    fs::create_symlink(root + "/DCIM", dir.file("link"));
    struct Case {
        std::string folder;
        std::string v3Root;
        bool refused;
    } cases[] = {
        {root, root, true},
        {root + "/", root + "/", true},
        {root + "/new/deeper", root, true},
        {dir.file("link"), root, true},
        {dir.file("link") + "/new", root, true},
        {dir.file("card2") + "/x", root, false},
        {root + "/../card2", root, false},
        {dir.file("other"), root, false},
        {root + "/DCIM", "", false},
        {"", root, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " in " + c.v3Root);
        EXPECT_EQ(FolderRefusedForWriting(QString::fromStdString(c.folder), "", QString::fromStdString(c.v3Root)),
                  c.refused);
    }

    // A store card: the test's folder lies on a loop device that the card
    // image backs (a /sys tree of the test's own says so).
    const std::string image = testsupport::WriteFileText(dir.file("card.img"), std::string(4096, '\0'));
    testsupport::WriteFileText(dir.file("drives"), "E image " + image + "\n");
    setenv("VELARO_DRIVES", dir.file("drives").c_str(), 1);
    const std::string sys = dir.file("sys/block");
    fs::create_directories(sys + "/loop7/loop");
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    testsupport::WriteFileText(sys + "/loop7/dev", std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "\n");
    testsupport::WriteFileText(sys + "/loop7/loop/backing_file", fs::canonical(image).string() + "\n");
    platform::drives::SetSysBlockRoot(sys);
    EXPECT_TRUE(FolderRefusedForWriting(QString::fromStdString(dir.file("out/new")), "\\\\.\\E:", ""));
    EXPECT_FALSE(FolderRefusedForWriting(QString::fromStdString(dir.file("out/new")), "\\\\.\\F:", ""));
    platform::drives::SetSysBlockRoot("/sys/block");
    unsetenv("VELARO_DRIVES");
}

// The frames of a store recording as a playback hands them out.
int PlaybackFrames(VelaroMain&, const RecordLogEntry& r) {
    CSdcard* card = CSdcard::GetInstance();
    const GUID before = card->DataGuid();
    GUID channel;
    channel = r.ChannelGUID;
    card->SetDataGuid(channel);
    int task = 0, frames = 0;
    PlaybackFrame f{};
    if (card->CreatePlayback(&task, r.dwStartTime, r.dwEndTime))
        while (card->GetPlaybackFrame(task, &f) == 0) ++frames;
    card->DestroyTask(task);
    card->SetDataGuid(before);
    return frames;
}

// Progress of one recording: every frame counts (25 pictures and 25 sounds
// a second against an expected 30), so it passes 100; a recording whose
// start and end are the same second reports 100.
TEST(VelaroDownloads, Progress) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    testsupport::TempDir out("velaro-progress");
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  a.ListRecordsV4();
                  ASSERT_EQ(a.RecordsV4().size(), 1u);
                  const RecordLogEntry record = a.RecordsV4()[0];
                  const int frames = PlaybackFrames(w, record);
                  ASSERT_GT(frames, 0);
                  const uint64_t total = uint64_t(record.dwEndTime - record.dwStartTime) * 30;
                  ASSERT_GT(total, 0u);
                  std::vector<int> expected;
                  for (int k = 1; k <= frames; ++k) {
                      const int p = int(uint64_t(k) * 100 / total);
                      if (p != (expected.empty() ? 0 : expected.back())) expected.push_back(p);
                  }
                  EXPECT_GT(expected.back(), 100);
                  EXPECT_EQ(a.ExportWithProgress(record, QString::fromStdString(out.file("a"))), expected);

                  RecordLogEntry instant = record;
                  instant.dwEndTime = instant.dwStartTime;
                  EXPECT_EQ(a.ExportWithProgress(instant, QString::fromStdString(out.file("b"))), std::vector<int>{100});
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

// Overwrite questions over existing files of an export of all recordings
// (three rows), and of a single export.
TEST(VelaroDownloads, Questions) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    enum { Yes = 0, No = 1, YesToAll = 2, NoToAll = 3 };
    struct Case {
        const char* name;
        std::vector<int> answers;
        std::vector<bool> replaced;  // rows 3, 2, 1 (export order)
        int questions;
    } cases[] = {
        {"yes no yes", {Yes, No, Yes}, {true, false, true}, 3},
        {"no to all", {NoToAll}, {false, false, false}, 1},
        {"yes to all", {YesToAll}, {true, true, true}, 1},
        {"no then yes to all", {No, YesToAll}, {false, true, true}, 2},
    };
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  a.ListRecordsV4(3);
                  ASSERT_EQ(a.RecordsV4().size(), 3u);
                  const RecordLogEntry& r = a.RecordsV4()[0];
                  std::vector<std::string> names;
                  for (int row : {3, 2, 1})
                      names.push_back(VelaroExportAccess::VideoBaseName(row, r.dwRecordType, r.dwStartTime).toStdString() + ".avi");
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.name);
                      testsupport::TempDir out("velaro-questions");
                      const std::string video = out.file("video");
                      fs::create_directories(video);
                      for (const std::string& n : names) testsupport::WriteFileText(video + "/" + n, "old");
                      BoxScript boxes;
                      boxes.Answer(c.answers);
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadAllVideo();
                      ASSERT_TRUE(a.WaitIdle());
                      EXPECT_EQ(driver.Dialogs(), 1);
                      EXPECT_EQ(boxes.Count("IDCS_REPEAT"), c.questions);
                      for (size_t i = 0; i < names.size(); ++i) {
                          const bool isNew = testsupport::ReadFileText(video + "/" + names[i]) != "old";
                          EXPECT_EQ(isNew, c.replaced[i]) << names[i];
                      }
                      EXPECT_EQ(boxes.Count("IDCS_DISK_FULL"), 0);
                      // The next run asks again.
                      if (c.answers == std::vector<int>{YesToAll}) {
                          BoxScript again;
                          again.Answer({NoToAll});
                          a.DownloadAllVideo();
                          ASSERT_TRUE(a.WaitIdle());
                          EXPECT_EQ(again.Count("IDCS_REPEAT"), 1);
                      }
                  }
                  // A single export asks Yes or No.
                  for (int answer : {Yes, No}) {
                      SCOPED_TRACE(answer == Yes ? "single yes" : "single no");
                      testsupport::TempDir out("velaro-question");
                      const std::string video = out.file("video");
                      fs::create_directories(video);
                      a.SetCurrentRow(a.VideoList(), 0);
                      const std::string top = names[2];  // the top row: number 1
                      testsupport::WriteFileText(video + "/" + top, "old");
                      BoxScript boxes;
                      boxes.Answer({answer});
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadVideo();
                      ASSERT_TRUE(a.WaitIdle());
                      ASSERT_EQ(boxes.Count("IDCS_REPEAT"), 1);
                      EXPECT_EQ(boxes.Shown()[0].buttons, 2);
                      EXPECT_EQ(testsupport::ReadFileText(video + "/" + top) != "old", answer == Yes);
                      EXPECT_EQ(FileNames(video), std::vector<std::string>{top});
                      EXPECT_EQ(boxes.Count("IDCS_DOWNLOAD_SUCCESS") + boxes.Count("IDCS_DISK_FULL"), 0);
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

// Refused downloads leave nothing behind: no folder, no file, no worker,
// no strip.
TEST(VelaroDownloads, Refusals) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  a.ListRecordsV4();
                  testsupport::TempDir out("velaro-refusals");
                  const std::string v3 = out.file("v3card");
                  fs::create_directories(v3 + "/sub");
                  fs::create_symlink(v3 + "/sub", out.file("into"));
                  fs::create_directories(out.file("v3card2"));
                  a.SetV3Root(QString::fromStdString(v3));
                  QWidget* strip = w.findChild<QWidget*>(QStringLiteral("m_dlgProgress"));
                  struct Case {
                      const char* name;
                      std::string folder;
                      bool cancel;
                      bool refused;  // by the folder check: the path error shown
                  } cases[] = {
                      {"cancel", out.file("chosen"), true, false},
                      {"in the card's folder", v3 + "/sub/new", false, true},
                      {"a link into it", out.file("into") + "/new", false, true},
                  };
                  // The four download slots: a recording, all recordings,
                  // a picture, all pictures (listed rows the card need not
                  // hold: nothing gets as far as reading them).
                  a.ListMissingPictures(3);
                  const char* kinds[] = {"one recording", "all recordings", "one picture", "all pictures"};
                  for (const Case& c : cases) {
                      for (int kind = 0; kind < 4; ++kind) {
                          SCOPED_TRACE(std::string(c.name) + ", " + kinds[kind]);
                          BoxScript boxes;
                          DialogDriver driver(QString::fromStdString(c.folder), c.cancel);
                          a.SetTab(kind < 2 ? 0 : 1);
                          if (kind < 2) {
                              kind ? a.DownloadAllVideo() : a.DownloadVideo();
                          } else {
                              kind == 3 ? a.DownloadAll() : a.DownloadOne();
                          }
                          EXPECT_FALSE(a.Running());
                          EXPECT_EQ(driver.Dialogs(), 1);
                          EXPECT_FALSE(fs::exists(c.folder));
                          EXPECT_FALSE(strip->isVisible());
                          EXPECT_EQ(driver.RawBoxes().size(), c.refused ? 1 : 0);
                          if (c.refused) {
                              EXPECT_EQ(driver.RawBoxes()[0], Text("IDCS_PATH_ERROR"));
                          }
                          EXPECT_EQ(boxes.Shown().size(), 0u);
                      }
                  }
                  a.SetTab(0);
                  EXPECT_EQ(FileNames(v3), std::vector<std::string>{"sub"});
                  EXPECT_EQ(FileNames(v3 + "/sub"), std::vector<std::string>{});

                  // Free space for the user at the chosen folder: an export
                  // needs more than 800 MiB; at the floor both are refused
                  // with the disk-full box before anything is made in it.
                  {
                      const std::string low = out.file("low");
                      constexpr uint64_t kFloor = 800ull << 20;
                      uint64_t reported = kFloor;
                      platform::testhooks::SetFreeSpaceSource([&](const std::string& folder, uint64_t* bytes) {
                          if (folder.rfind(low, 0) != 0) return false;
                          *bytes = reported;
                          return true;
                      });
                      for (int kind = 0; kind < 2; ++kind) {
                          SCOPED_TRACE(kind ? "at the floor, all" : "at the floor, one");
                          BoxScript boxes;
                          DialogDriver driver(QString::fromStdString(low));
                          kind ? a.DownloadAllVideo() : a.DownloadVideo();
                          EXPECT_FALSE(a.Running());
                          EXPECT_FALSE(strip->isVisible());
                          EXPECT_EQ(boxes.Count("IDCS_DISK_FULL"), 1);
                          EXPECT_EQ(boxes.Shown().size(), 1u);
                          EXPECT_EQ(FileNames(low), std::vector<std::string>{});
                      }
                      // A byte above it is enough.
                      reported = kFloor + 1;
                      BoxScript boxes;
                      DialogDriver driver(QString::fromStdString(low));
                      a.DownloadVideo();
                      ASSERT_TRUE(a.WaitIdle());
                      platform::testhooks::SetFreeSpaceSource(nullptr);
                      EXPECT_EQ(boxes.Count("IDCS_DISK_FULL"), 0);
                      EXPECT_EQ(FileNames(low + "/video").size(), 1u);
                  }

                  // A sibling whose name starts like the card's folder is fine.
                  {
                      DialogDriver driver(QString::fromStdString(out.file("v3card2")));
                      a.DownloadVideo();
                      ASSERT_TRUE(a.WaitIdle());
                      EXPECT_EQ(FileNames(out.file("v3card2/video")).size(), 1u);
                  }
                  // No record selected: the dialog gives no request.
                  {
                      a.ListRecordsV4(std::vector<RecordLogEntry>{});
                      BoxScript boxes;
                      DialogDriver driver(QString::fromStdString(out.file("none")));
                      a.DownloadVideo();
                      EXPECT_FALSE(a.Running());
                      EXPECT_FALSE(fs::exists(out.file("none/video")));
                      a.DownloadAllVideo();  // an empty list: not even the dialog
                      EXPECT_EQ(driver.Dialogs(), 1);
                      // The buttons with no row: a word instead of a dialog.
                      a.FreeLists();
                      for (int tab : {0, 1}) {
                          a.SetTab(tab);
                          a.DownloadOne();
                          a.DownloadAll();
                      }
                      EXPECT_EQ(driver.Dialogs(), 1);
                      EXPECT_EQ(boxes.Count("IDCS_NO_VIDEO_SELECT"), 1);
                      EXPECT_EQ(boxes.Count("IDCS_NO_PICTURE_SELECT"), 1);
                      EXPECT_EQ(boxes.Shown().size(), 2u);
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

// Counts the times a widget was shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* watched) { watched->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) ++shown;
        return false;
    }
};

// The calendar cell of a day of the page shown (days 15 and 16 appear once
// on any page).
QModelIndex CalendarDay(QTableView* view, int day) {
    QAbstractItemModel* model = view->model();
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->index(r, c).data().toString() == QString::number(day)) return model->index(r, c);
    return QModelIndex();
}

// After an export that showed the progress strip the window is the user's
// again: a click on the calendar selects the day, the window manager's
// close closes the window, and a playback the export stopped leaves the
// buttons as a stop does. The clicks and the close come in as the window
// system hands them over, where a window that a modal one blocks drops them.
TEST(VelaroDownloads, WindowAnswersAfterTheStrip) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    const char* kinds[] = {"one recording", "all recordings", "all pictures"};
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kinds[kind]);
        testsupport::TempDir out("velaro-strip");
        bool closed = false;
        EXPECT_EQ(h.Run([&](VelaroMain& w) {
                      VelaroExportAccess a(w);
                      a.ListRecordsV4();
                      if (kind < 2) {
                          // A playback from the row, paused so that it cannot
                          // end by itself before the export stops it.
                          QTreeWidget* list = a.VideoList();
                          velarotest::UserClick(list->viewport(), list->visualItemRect(list->topLevelItem(0)).center());
                          ASSERT_TRUE(w.IsPlaying());
                          velarotest::UserClick(Member<QWidget>(w, "m_btnPause"));
                          ASSERT_TRUE(Member<QWidget>(w, "m_btnStop")->isEnabled());
                      } else {
                          a.ListMissingPictures(3);
                          a.SetTab(1);
                      }
                      ShowCounter strip(Member<QWidget>(w, "m_dlgProgress"));
                      {
                          BoxScript boxes;
                          DialogDriver driver(QString::fromStdString(out.path()));
                          kind == 0 ? a.DownloadVideo() : kind == 1 ? a.DownloadAllVideo() : a.DownloadPicAll();
                          ASSERT_TRUE(a.WaitIdle());
                      }
                      ASSERT_EQ(strip.shown, 1);
                      EXPECT_FALSE(Member<QWidget>(w, "m_dlgProgress")->isVisible());
                      if (kind < 2) {
                          EXPECT_EQ(FileNames(out.file("video")).size(), 1u);
                      }
                      if (kind < 2) {
                          EXPECT_FALSE(w.IsPlaying());
                          EXPECT_TRUE(Member<QWidget>(w, "m_btnPlay")->isEnabled());
                          for (const char* name : {"m_btnPause", "m_btnStop", "m_btnMute", "m_btnMark", "m_sliderVideo"})
                              EXPECT_FALSE(Member<QWidget>(w, name)->isEnabled()) << name;
                      }
                      QCalendarWidget* calendar = Member<QCalendarWidget>(w, "m_calendar");
                      auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
                      ASSERT_NE(view, nullptr);
                      const int day = calendar->selectedDate().day() == 15 ? 16 : 15;
                      const QModelIndex cell = CalendarDay(view, day);
                      ASSERT_TRUE(cell.isValid());
                      velarotest::UserClick(view->viewport(), view->visualRect(cell).center());
                      EXPECT_EQ(calendar->selectedDate().day(), day) << "the click did not reach the calendar";
                      velarotest::UserClose(&w);
                      closed = !w.isVisible();
                  }),
                  0);
        EXPECT_TRUE(closed) << "the window manager's close was dropped";
    }
    EXPECT_EQ(h.Fingerprint(card), before);
}

// A card with a short recording, ten real JPEG pictures (one a second and
// a bit, with milliseconds; types in turn 3, 18, 4), three vehicle
// snapshots and three face snapshots (real JPEGs, snapped at milliseconds
// 678, 789 and 900); made once per process. Gives the image and, per
// picture, the SHA-256 of its bytes in time order, per vehicle that of its
// image, and per snapshot its snap time with the SHA-256 of its image.
struct Snapshot {
    uint64_t snapTime;
    std::string sha256;
};

struct PictureCard {
    std::string image;
    std::vector<std::string> pictures;
    std::vector<std::string> vehicles;
    std::vector<Snapshot> vehicleSnapshots;
    std::vector<Snapshot> faceSnapshots;
};

const PictureCard& BuildPictureCard(Harness& h) {
    static PictureCard card;
    if (!card.image.empty()) return card;
    card.image = h.Folder() + "/pictures.img";
    int status = -1;
    const std::string out = testsupport::RunPythonProgram(
        "import sys, subprocess, hashlib\nsys.path.insert(0, sys.argv[1])\n"
        "import cardbuild as cb, cardformat as cf\nfrom sparseimage import SparseImage\n"
        "from picturefile import build_picture_file\n"
        "stream = subprocess.run(['ffmpeg', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=64x48:rate=5',\n"
        "    '-frames:v', '10', '-c:v', 'mjpeg', '-q:v', '5', '-f', 'image2pipe', '-'],\n"
        "    capture_output=True, check=True).stdout\n"
        "jpegs = [b'\\xff\\xd8\\xff' + p for p in stream.split(b'\\xff\\xd8\\xff')[1:]]\n"
        "assert len(jpegs) == 10\n"
        "size = 2 << 30\n"
        "start = cb.DEFAULT_START\n"
        "with SparseImage(sys.argv[2], size, create=True) as image:\n"
        "    card = cb.build_card(image, size, settings=cf.PLAYER_SETTINGS)\n"
        "    cb.record(card.record_area, [cb.parse_channel('codec=H264,seconds=1,size=64x48')], start)\n"
        "    pictures = [{'filetime': cb.filetime_from_unix(start + k) + k * 1234560, 'type': (3, 18, 4)[k % 3],\n"
        "                 'data': jpegs[k]} for k in range(10)]\n"
        "    build_picture_file(image, card.picture_offset, card.areas.picture_size, pictures)\n"
        "    plans = [cb.parse_vehicle('after=%d,id=%d,list=0,image=3000,plate=AB%d' % (k + 1, k + 5, k)) for k in range(3)]\n"
        "    made = cb.add_vehicles(card.record_area, plans, start)\n"
        "    import snapshotfile as sf\n"
        "    area = card.record_area\n"
        "    faces = [((start + 2 + k) * 1000000 + 678000 + 111000 * k, k + 1, jpegs[k]) for k in range(3)]\n"
        "    index = area.next_free_file()\n"
        "    place = (area.file_base(index), area.layout.file_length(index))\n"
        "    head = sf.write_files(area.image, [place], [sf.frame(t, [sf.face(i, d)]) for t, i, d in faces],\n"
        "                          file_type=8)[0]['head']\n"
        "    area.set_file_info(index, start_time=head['start_time'], end_time=head['end_time'], stream_type=8,\n"
        "                       status=head['status'], use_count=1)\n"
        "for p in pictures: print('p', hashlib.sha256(p['data']).hexdigest())\n"
        "for v in made['vehicles']: print('v', v['snap_time'], v['image_sha256'])\n"
        "for t, i, d in faces: print('f', t, hashlib.sha256(d).hexdigest())\n",
        {VELARO_TEST_TOOLS, card.image}, &status);
    EXPECT_EQ(status, 0) << out;
    for (const std::string& line : testsupport::Lines(out)) {
        if (line.rfind("p ", 0) == 0) card.pictures.push_back(line.substr(2));
        if (line.rfind("v ", 0) == 0 || line.rfind("f ", 0) == 0) {
            const size_t space = line.find(' ', 2);
            const Snapshot snap{std::stoull(line.substr(2, space - 2)), line.substr(space + 1)};
            (line[0] == 'v' ? card.vehicleSnapshots : card.faceSnapshots).push_back(snap);
            if (line[0] == 'v') card.vehicles.push_back(snap.sha256);
        }
    }
    ::chmod(card.image.c_str(), 0444);
    return card;
}

bool FfmpegDecodes(const std::string& file) {
    int status = -1;
    const std::string said = testsupport::RunCommand("ffmpeg -v error -nostdin -i " + Quote(file) + " -f null - 2>&1", &status);
    return status == 0 && said.empty();
}

constexpr uint32_t kCardStart = 1709287200;  // the card builder's start

// Pictures and vehicle snapshots saved from each tab, one and all: the
// card's bytes, numbered by the rows that list them; existing pictures are
// replaced only as the questions are answered.
TEST(VelaroDownloads, Pictures) {
    Harness h;
    const PictureCard& card = BuildPictureCard(h);
    ASSERT_EQ(card.pictures.size(), 10u);
    ASSERT_EQ(card.vehicles.size(), 3u);
    h.ShowAsE(card.image);
    const uint64_t before = h.Fingerprint(card.image);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  a.SetTab(1);
                  a.ListPicturesV4(kCardStart - 10, kCardStart + 100);
                  ASSERT_EQ(a.PicList()->topLevelItemCount(), 10);
                  // The rows show the latest first: row r holds picture 10 - r.
                  auto pictureOfRow = [&](int row) { return card.pictures[size_t(10 - row)]; };
                  {
                      SCOPED_TRACE("the third row alone");
                      testsupport::TempDir out("velaro-pictures");
                      BoxScript boxes;
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.SetCurrentRow(a.PicList(), 2);
                      a.DownloadOne();
                      const std::vector<std::string> files = FileNames(out.file("picture"));
                      ASSERT_EQ(files.size(), 1u);
                      EXPECT_EQ(files[0].substr(0, 2), "3.");
                      EXPECT_EQ(Sha256(out.file("picture/" + files[0])), pictureOfRow(3));
                      EXPECT_TRUE(FfmpegDecodes(out.file("picture/" + files[0])));
                      EXPECT_EQ(boxes.Count("IDCS_DOWNLOAD_SUCCESS"), 1);
                  }
                  {
                      SCOPED_TRACE("all pictures");
                      testsupport::TempDir out("velaro-pictures");
                      BoxScript boxes;
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadAll();
                      ASSERT_TRUE(a.WaitIdle());
                      const std::vector<std::string> files = FileNames(out.file("picture"));
                      ASSERT_EQ(files.size(), 10u);
                      for (const std::string& f : files) {
                          const int row = std::stoi(f.substr(0, f.find('.')));
                          EXPECT_EQ(Sha256(out.file("picture/" + f)), pictureOfRow(row)) << f;
                      }
                      // Type 18 (every third picture from the second) carries the file-name word.
                      const std::string word = Text("IDCS_TRIPWIRE_TARGET").toStdString();
                      int targets = 0;
                      for (const std::string& f : files) targets += f.find("." + word + ".") != std::string::npos;
                      EXPECT_EQ(targets, 3);
                      EXPECT_TRUE(FfmpegDecodes(out.file("picture/" + files[0])));
                      EXPECT_EQ(boxes.Count("IDCS_DOWNLOAD_SUCCESS") + boxes.Count("IDCS_DISK_FULL"), 0);
                  }
                  {
                      SCOPED_TRACE("over existing pictures: the questions");
                      enum { Yes = 0, No = 1, YesToAll = 2 };
                      testsupport::TempDir out("velaro-pictures");
                      const std::string folder = out.file("picture");
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadPicAll();
                      ASSERT_TRUE(a.WaitIdle());
                      std::map<int, std::string> byRow;  // the file of each row
                      for (const std::string& f : FileNames(folder)) byRow[std::stoi(f.substr(0, f.find('.')))] = f;
                      ASSERT_EQ(byRow.size(), 10u);
                      for (const auto& f : byRow) testsupport::WriteFileText(folder + "/" + f.second, "old");
                      {
                          // Saved from the top row down: No to row 1, Yes to
                          // All at row 2 replaces it and every later one.
                          BoxScript boxes;
                          boxes.Answer({No, YesToAll});
                          a.DownloadPicAll();
                          ASSERT_TRUE(a.WaitIdle());
                          ASSERT_EQ(boxes.Shown().size(), 2u);
                          EXPECT_EQ(boxes.Shown()[0].text,
                                    Text("IDCS_PIC") + "(" + QString::fromStdString(byRow[1]) + ")" + Text("IDCS_REPEAT"));
                          EXPECT_EQ(boxes.Shown()[0].buttons, 4);
                          EXPECT_EQ(testsupport::ReadFileText(folder + "/" + byRow[1]), "old");
                          for (int row = 2; row <= 10; ++row)
                              EXPECT_EQ(Sha256(folder + "/" + byRow[row]), pictureOfRow(row)) << byRow[row];
                      }
                      // The third row alone: No keeps the file, Yes replaces it.
                      testsupport::WriteFileText(folder + "/" + byRow[3], "old");
                      a.SetCurrentRow(a.PicList(), 2);
                      for (int answer : {No, Yes}) {
                          BoxScript boxes;
                          boxes.Answer({answer});
                          a.DownloadOne();
                          ASSERT_GE(boxes.Shown().size(), 1u);
                          EXPECT_EQ(boxes.Shown()[0].buttons, 2);
                          EXPECT_EQ(boxes.Count("IDCS_DOWNLOAD_SUCCESS"), answer == Yes ? 1 : 0);
                          if (answer == No) {
                              EXPECT_EQ(testsupport::ReadFileText(folder + "/" + byRow[3]), "old");
                          } else {
                              EXPECT_EQ(Sha256(folder + "/" + byRow[3]), pictureOfRow(3));
                          }
                      }
                      EXPECT_EQ(FileNames(folder).size(), 10u);
                  }
                  {
                      SCOPED_TRACE("six found, two listed");
                      a.ListPicturesV4(kCardStart - 10, kCardStart + 5, {1, 4});
                      ASSERT_EQ(a.PicList()->topLevelItemCount(), 2);
                      testsupport::TempDir out("velaro-pictures");
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadPicAll();
                      ASSERT_TRUE(a.WaitIdle());
                      const std::vector<std::string> files = FileNames(out.file("picture"));
                      ASSERT_EQ(files.size(), 2u);
                      EXPECT_EQ(files[0].substr(0, 2), "1.");
                      EXPECT_EQ(Sha256(out.file("picture/" + files[0])), card.pictures[4]);
                      EXPECT_EQ(files[1].substr(0, 2), "2.");
                      EXPECT_EQ(Sha256(out.file("picture/" + files[1])), card.pictures[1]);
                  }
                  {
                      SCOPED_TRACE("vehicles, all and one");
                      a.SetTab(3);
                      a.ListVehicles(kCardStart - 10, kCardStart + 100);
                      ASSERT_EQ(a.VehicleList()->topLevelItemCount(), 3);
                      testsupport::TempDir out("velaro-vehicles");
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadPicAll();
                      ASSERT_TRUE(a.WaitIdle());
                      std::vector<std::string> files = FileNames(out.file("VehicleLog"));
                      ASSERT_EQ(files.size(), 3u);
                      std::vector<std::string> got, want = card.vehicles;
                      for (const std::string& f : files) got.push_back(Sha256(out.file("VehicleLog/" + f)));
                      std::sort(got.begin(), got.end());
                      std::sort(want.begin(), want.end());
                      EXPECT_EQ(got, want);
                      const std::string word = Text("IDCS_TARGET_VEHICLE_SUCCESS").toStdString();
                      for (size_t i = 0; i < files.size(); ++i)
                          EXPECT_EQ(files[i].substr(0, 2 + word.size() + 1), std::to_string(i + 1) + "." + word + ".");
                      fs::remove_all(out.file("VehicleLog"));
                      a.SetCurrentRow(a.VehicleList(), 1);
                      BoxScript boxes;
                      a.DownloadOne();
                      files = FileNames(out.file("VehicleLog"));
                      ASSERT_EQ(files.size(), 1u);
                      EXPECT_EQ(files[0].substr(0, 2), "2.");
                      EXPECT_EQ(boxes.Count("IDCS_DOWNLOAD_SUCCESS"), 1);
                  }
                  {
                      SCOPED_TRACE("only vehicles listed: the picture tab saves nothing");
                      a.SetTab(1);
                      a.FreeLists();
                      testsupport::TempDir out("velaro-pictures");
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadPicAll();
                      ASSERT_TRUE(a.WaitIdle());
                      EXPECT_EQ(driver.Dialogs(), 1);
                      EXPECT_EQ(FileNames(out.file("picture")), std::vector<std::string>{});
                  }
                  a.FreeLists();
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card.image), before);
}

// Face and vehicle snapshots saved all together and alone, in a zone far
// from UTC: each file holds the card's image of the row's snapshot and is
// named with the row, the kind's word and the local snap time to the
// millisecond (Python's zoneinfo). A face the card holds no image of gives
// no file.
TEST(VelaroDownloads, Snapshots) {
    Harness h;
    const PictureCard& card = BuildPictureCard(h);
    ASSERT_EQ(card.faceSnapshots.size(), 3u);
    ASSERT_EQ(card.vehicleSnapshots.size(), 3u);
    h.ShowAsE(card.image);
    const uint64_t before = h.Fingerprint(card.image);
    const char* zone = "Asia/Shanghai";
    struct Kind {
        const char* name;
        int tab;
        const char* folder;
        const char* key;
        const std::vector<Snapshot>& made;
        bool realJpeg;  // the builder's vehicle images are only framed like JPEGs
    } kinds[] = {
        {"faces", 2, "FaceLog", "IDCS_TARGET_FACE", card.faceSnapshots, true},
        {"vehicles", 3, "VehicleLog", "IDCS_TARGET_VEHICLE_SUCCESS", card.vehicleSnapshots, false},
    };
    // The names and bytes each row must give, from the card's snapshots.
    struct Row {
        std::string name;
        std::string sha256;
    };
    auto expectedRows = [&](VelaroExportAccess& a, const Kind& k, QTreeWidget* view) {
        std::vector<Row> rows;
        for (int r = 0; r < view->topLevelItemCount(); ++r) {
            const uint64_t t = a.RowSnapTime(k.tab, r);
            auto made = std::find_if(k.made.begin(), k.made.end(), [&](const Snapshot& s) { return s.snapTime == t; });
            EXPECT_NE(made, k.made.end()) << "row " << r + 1 << " shows no snapshot of the card";
            if (made == k.made.end()) continue;
            rows.push_back({std::to_string(r + 1) + "." + Text(k.key).toStdString() + "." + PythonLocal(zone, t, true) +
                                ".jpg",
                            made->sha256});
        }
        return rows;
    };
    Zone local(zone);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  for (const Kind& k : kinds) {
                      SCOPED_TRACE(k.name);
                      a.SetTab(k.tab);
                      k.tab == 2 ? a.ListFaces(kCardStart - 10, kCardStart + 100)
                                 : a.ListVehicles(kCardStart - 10, kCardStart + 100);
                      QTreeWidget* view = k.tab == 2 ? a.FaceList() : a.VehicleList();
                      ASSERT_EQ(view->topLevelItemCount(), 3);
                      const std::vector<Row> rows = expectedRows(a, k, view);
                      ASSERT_EQ(rows.size(), 3u);
                      testsupport::TempDir out("velaro-snapshots");
                      {
                          BoxScript boxes;
                          DialogDriver driver(QString::fromStdString(out.file("all")));
                          a.DownloadPicAll();
                          ASSERT_TRUE(a.WaitIdle());
                          std::vector<std::string> want;
                          for (const Row& r : rows) want.push_back(r.name);
                          std::sort(want.begin(), want.end());
                          const std::string saved = out.file(std::string("all/") + k.folder);
                          ASSERT_EQ(FileNames(saved), want);
                          for (const Row& r : rows) EXPECT_EQ(Sha256(saved + "/" + r.name), r.sha256) << r.name;
                          EXPECT_EQ(boxes.Shown().size(), 0u);
                      }
                      {
                          BoxScript boxes;
                          DialogDriver driver(QString::fromStdString(out.file("one")));
                          a.SetCurrentRow(view, 1);
                          a.DownloadOne();
                          const std::string saved = out.file(std::string("one/") + k.folder);
                          ASSERT_EQ(FileNames(saved), std::vector<std::string>{rows[1].name});
                          EXPECT_EQ(Sha256(saved + "/" + rows[1].name), rows[1].sha256);
                          if (k.realJpeg) {
                              EXPECT_TRUE(FfmpegDecodes(saved + "/" + rows[1].name));
                          }
                          EXPECT_EQ(boxes.Count("IDCS_DOWNLOAD_SUCCESS"), 1);
                      }
                  }
                  {
                      SCOPED_TRACE("a face the card has no image of");
                      a.SetTab(2);
                      a.ListFaces(kCardStart - 10, kCardStart + 100);
                      ASSERT_FALSE(a.FaceKeys().empty());
                      FaceMatchKey missing = *a.FaceKeys().front();
                      missing.snapId = 99;
                      a.ListFaces(std::vector<FaceMatchKey>{missing});
                      testsupport::TempDir out("velaro-snapshots");
                      BoxScript boxes;
                      DialogDriver driver(QString::fromStdString(out.path()));
                      a.DownloadOne();
                      a.DownloadAll();
                      ASSERT_TRUE(a.WaitIdle());
                      EXPECT_EQ(driver.Dialogs(), 2);
                      EXPECT_EQ(FileNames(out.file("FaceLog")), std::vector<std::string>{});
                      EXPECT_EQ(boxes.Shown().size(), 0u) << "neither a success nor a failure to show";
                  }
                  a.FreeLists();
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card.image), before);
}

// Picks an entry of the next menu that pops up, with the mouse as a user
// does, and keeps the entries' texts.
class MenuPick {
public:
    explicit MenuPick(int entry) : m_entry(entry) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            m_timer.stop();
            for (QAction* action : menu->actions()) texts << action->text();
            if (m_entry < menu->actions().size())
                velarotest::UserClick(menu, menu->actionGeometry(menu->actions()[m_entry]).center());
        });
        m_timer.start(10);
    }
    QStringList texts;

private:
    int m_entry;
    QTimer m_timer;
};

// The right-button menu of each list, its entries chosen with the mouse:
// the first saves the pressed row alone (its number and bytes in the file),
// the second every row of the list. The recordings are the harness card's,
// the pictures and snapshots the picture card's.
TEST(VelaroDownloads, ListMenus) {
    Harness h;
    const std::string recordings = h.Card();
    const PictureCard& card = BuildPictureCard(h);
    const uint64_t before = h.Fingerprint(card.image);
    const uint64_t recordingsBefore = h.Fingerprint(recordings);
    const struct {
        const char* name;
        const char* caption;
        const char* folder;
        const char* one;
        const char* all;
    } lists[] = {
        {"recordings", "m_labelTabVideo", "video", "IDCS_DOWNLOAD_VIDEO", "IDCS_DOWNLOAD_ALL_VIDEO"},
        {"pictures", "m_labelTabPicture", "picture", "IDCS_DOWNLOAD_PIC", "IDCS_DOWNLOAD_ALL"},
        {"faces", "m_labelTabSnapFace", "FaceLog", "IDCS_DOWNLOAD_PIC", "IDCS_DOWNLOAD_ALL"},
        {"vehicles", "m_labelTabSnapVehicle", "VehicleLog", "IDCS_DOWNLOAD_PIC", "IDCS_DOWNLOAD_ALL"},
    };
    auto snapshotOf = [](const std::vector<Snapshot>& made, uint64_t t) {
        for (const Snapshot& s : made)
            if (s.snapTime == t) return s.sha256;
        return std::string();
    };
    auto check = [&](VelaroMain& w, VelaroExportAccess& a, int tab) {
        SCOPED_TRACE(lists[tab].name);
        // Large enough for the four captions.
        velarotest::ResizeTo(w, 1163, 853);
        velarotest::UserClick(Member<QWidget>(w, lists[tab].caption));
        QTreeWidget* view = nullptr;
        // The bytes each row must give (none for recordings).
        std::vector<std::string> rowBytes;
        switch (tab) {
        case 0:
            a.ListRecordsV4(3);
            view = a.VideoList();
            break;
        case 1:
            a.ListPicturesV4(kCardStart - 10, kCardStart + 100, {1, 4, 7});
            view = a.PicList();
            rowBytes = {card.pictures[7], card.pictures[4], card.pictures[1]};
            break;
        default:
            tab == 2 ? a.ListFaces(kCardStart - 10, kCardStart + 100) : a.ListVehicles(kCardStart - 10, kCardStart + 100);
            view = tab == 2 ? a.FaceList() : a.VehicleList();
            for (int r = 0; r < view->topLevelItemCount(); ++r)
                rowBytes.push_back(
                    snapshotOf(tab == 2 ? card.faceSnapshots : card.vehicleSnapshots, a.RowSnapTime(tab, r)));
            break;
        }
        a.SetTab(tab);
        ASSERT_EQ(view->topLevelItemCount(), 3);
        ASSERT_TRUE(view->isVisible());
        for (int entry : {0, 1}) {
            SCOPED_TRACE(entry == 0 ? "one" : "all");
            testsupport::TempDir out("velaro-menus");
            BoxScript boxes;
            DialogDriver driver(QString::fromStdString(out.path()));
            MenuPick pick(entry);
            // The second row, pressed with the right button.
            velarotest::UserClick(view->viewport(), view->visualItemRect(view->topLevelItem(1)).center(), Qt::RightButton);
            ASSERT_TRUE(a.WaitIdle());
            EXPECT_EQ(pick.texts, (QStringList{Text(lists[tab].one), Text(lists[tab].all)}));
            EXPECT_EQ(driver.Dialogs(), 1);
            const std::string folder = out.file(lists[tab].folder);
            const std::vector<std::string> files = FileNames(folder);
            ASSERT_EQ(files.size(), entry == 0 ? 1u : 3u);
            for (size_t i = 0; i < files.size(); ++i) {
                const int row = entry == 0 ? 2 : int(i) + 1;
                EXPECT_EQ(files[i].substr(0, 2), std::to_string(row) + ".");
                if (!rowBytes.empty()) {
                    EXPECT_EQ(Sha256(folder + "/" + files[i]), rowBytes[size_t(row - 1)]) << files[i];
                }
            }
        }
    };
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  check(w, a, 0);
              }),
              0);
    h.ShowAsE(card.image);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  for (int tab = 1; tab < 4; ++tab) check(w, a, tab);
                  a.FreeLists();
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card.image), before);
    EXPECT_EQ(h.Fingerprint(recordings), recordingsBefore);
}

// Runs `body` in a child whose files may not grow past `limit` bytes (0:
// no limit; SIGXFSZ ignored, so a write past it fails), the log written
// into `logFolder` from a fresh file on.
int InChildWithFileLimit(Harness& h, uint64_t limit, const std::string& logFolder,
                         const std::function<void(VelaroMain&, VelaroExportAccess&)>& body) {
    return h.RunInChild([&](VelaroMain& w) {
        GetLogInstance()->SetLogPath(platform::Utf8ToWide(logFolder).c_str());
        if (limit) {
            struct rlimit rl {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        VelaroExportAccess a(w);
        body(w, a);
        a.FreeLists();
    });
}

std::string LogText(const std::string& folder) {
    std::string all;
    for (const std::string& f : testsupport::FilesIn(folder)) all += testsupport::ReadFileText(f);
    return all;
}

// A disk that fills up: an export cut inside a frame or at its close, and a
// picture cut inside its bytes. The failure is shown once the strip has
// gone, logged, and nothing is written after it; no success is shown.
TEST(VelaroDownloads, Failures) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    testsupport::TempDir out("velaro-failures");

    // The size of a whole export, from a child without a limit.
    const std::string whole = out.file("whole");
    ASSERT_EQ(InChildWithFileLimit(h, 0, out.file("log0"), [&](VelaroMain&, VelaroExportAccess& a) {
                  a.ListRecordsV4();
                  DialogDriver driver(QString::fromStdString(whole));
                  a.DownloadVideo();
                  a.WaitIdle();
              }),
              0);
    const std::vector<std::string> made = FileNames(whole + "/video");
    ASSERT_EQ(made.size(), 1u);
    const uint64_t size = fs::file_size(whole + "/video/" + made[0]);
    ASSERT_GT(size, 4096u);

    struct Case {
        const char* name;
        uint64_t limit;
        bool all;
    } cases[] = {
        {"cut in a frame", size / 2, true},
        {"cut at the close", size - 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = out.file(c.name);
        const std::string log = out.file(std::string(c.name) + " log");
        const size_t boxesBefore = h.Boxes().size();
        EXPECT_EQ(InChildWithFileLimit(h, c.limit, log, [&](VelaroMain&, VelaroExportAccess& a) {
                      a.ListRecordsV4(3);
                      DialogDriver driver(QString::fromStdString(folder));
                      c.all ? a.DownloadAllVideo() : a.DownloadVideo();
                      a.WaitIdle();
                  }),
                  0);
        const std::vector<std::string> files = FileNames(folder + "/video");
        ASSERT_EQ(files.size(), 1u) << "no file after the one that failed";
        EXPECT_EQ(files[0].substr(0, 2), c.all ? "3." : "1.");
        const std::vector<velarotest::Box> boxes = h.Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().text, Text("IDCS_DISK_FULL"));
        const std::string base = files[0].substr(0, files[0].size() - 4);
        EXPECT_NE(LogText(log).find(base), std::string::npos);
        EXPECT_NE(LogText(log).find(c.all ? "the export stopped at" : "the export into"), std::string::npos);
    }

    // A snapshot cut inside its bytes: no partial file, none after it.
    const PictureCard& pictures = BuildPictureCard(h);
    h.ShowAsE(pictures.image);
    const uint64_t picturesBefore = h.Fingerprint(pictures.image);
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "all vehicles" : "one vehicle");
        const std::string folder = out.file(all ? "vehicles" : "vehicle");
        const size_t boxesBefore = h.Boxes().size();
        EXPECT_EQ(InChildWithFileLimit(h, 1500, out.file("vehicle log"), [&](VelaroMain&, VelaroExportAccess& a) {
                      a.SetTab(3);
                      a.ListVehicles(kCardStart - 10, kCardStart + 100);
                      DialogDriver driver(QString::fromStdString(folder));
                      all ? a.DownloadPicAll() : a.DownloadOne();
                      a.WaitIdle();
                  }),
                  0);
        EXPECT_EQ(FileNames(folder + "/VehicleLog"), std::vector<std::string>{});
        const std::vector<velarotest::Box> boxes = h.Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().text, Text("IDCS_DISK_FULL"));
    }
    EXPECT_NE(LogText(out.file("vehicle log")).find("failed"), std::string::npos);
    EXPECT_EQ(h.Fingerprint(pictures.image), picturesBefore);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
