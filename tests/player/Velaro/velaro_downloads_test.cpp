// The main window's downloads: the names of exported files (Python's
// zoneinfo as the oracle), the folder check that keeps every write off the
// card, the progress of a recording's export, the overwrite questions, the
// refusals that leave nothing behind, failures of the disk (a child process
// whose files may not grow), and pictures and snapshots saved byte for byte.
// The card image is unchanged after each case.
#include "tests/player/Velaro/downloadtest.h"
#include "tests/player/Velaro/velarotest.h"

#include "platform/drives/drivetable.h"
#include "platform/log/ILog.h"
#include "platform/win/widetext.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Velaro/downloadfiles.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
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
        const std::string expected = std::to_string(v.row) + "." + Text(v.key).toStdString() + "." +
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
        pic.nEventType = p.type;
        if (p.v3) {
            pic.nLength = 500;
            pic.index.ullTime = p.us;
        } else {
            pic.nLength = -1;
            pic.ullPicTime = p.us * 10 + kFileTimeEpoch;
        }
        const FaceMatchKey face{p.us, 11};
        VehicleLogEntry vehicle{};
        vehicle.snapTime = p.us;
        const std::string expected = std::to_string(p.row) + "." + Text(p.key).toStdString() + "." +
                                     PythonLocal(p.tz, p.us, true) + ".jpg";
        Zone zone(p.tz);
        EXPECT_EQ(VelaroExportAccess::PicFileName(p.tab, p.row, pic, face, vehicle).toStdString(), expected);
    }
    // The face snapshot of 2020-01-02 03:04:05.678 in the second row.
    Zone zone("Asia/Shanghai");
    EXPECT_EQ(VelaroExportAccess::PicFileName(2, 2, _sd_dat_info{}, FaceMatchKey{1577905445678000ull, 1},
                                              VehicleLogEntry{}),
              "2." + Text("IDCS_TARGET_FACE") + ".20200102030405678.jpg");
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
    std::memcpy(&channel, r.head, sizeof channel);
    card->SetDataGuid(channel);
    int task = 0, frames = 0;
    PlaybackFrame f{};
    if (card->CreatePlayback(&task, r.startTime, r.endTime))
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
                  const uint64_t total = uint64_t(record.endTime - record.startTime) * 30;
                  ASSERT_GT(total, 0u);
                  std::vector<int> expected;
                  for (int k = 1; k <= frames; ++k) {
                      const int p = int(uint64_t(k) * 100 / total);
                      if (p != (expected.empty() ? 0 : expected.back())) expected.push_back(p);
                  }
                  EXPECT_GT(expected.back(), 100);
                  EXPECT_EQ(a.ExportWithProgress(record, QString::fromStdString(out.file("a"))), expected);

                  RecordLogEntry instant = record;
                  instant.endTime = instant.startTime;
                  EXPECT_EQ(a.ExportWithProgress(instant, QString::fromStdString(out.file("b"))), std::vector<int>{100});
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

// The files of the video folder that hold an export (not the "old" text a
// case put there).
std::vector<std::string> Exported(const std::string& videoFolder) {
    std::vector<std::string> names;
    for (const std::string& name : FileNames(videoFolder))
        if (testsupport::ReadFileText(videoFolder + "/" + name).compare(0, 4, "RIFF") == 0) names.push_back(name);
    return names;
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
                      names.push_back(VelaroExportAccess::VideoBaseName(row, r.recordType, r.startTime).toStdString() + ".avi");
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
                  for (const Case& c : cases) {
                      for (int kind = 0; kind < 2; ++kind) {
                          SCOPED_TRACE(std::string(c.name) + (kind ? ", all" : ", one"));
                          BoxScript boxes;
                          DialogDriver driver(QString::fromStdString(c.folder), c.cancel);
                          kind ? a.DownloadAllVideo() : a.DownloadVideo();
                          EXPECT_FALSE(a.Running());
                          EXPECT_EQ(driver.Dialogs(), 1);
                          EXPECT_FALSE(fs::exists(c.folder));
                          EXPECT_FALSE(strip->isVisible());
                          EXPECT_EQ(driver.RawBoxes().size(), c.refused ? 1 : 0);
                          if (c.refused) EXPECT_EQ(driver.RawBoxes()[0], Text("IDCS_PATH_ERROR"));
                      }
                  }
                  EXPECT_EQ(FileNames(v3), std::vector<std::string>{"sub"});
                  EXPECT_EQ(FileNames(v3 + "/sub"), std::vector<std::string>{});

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
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
