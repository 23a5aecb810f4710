// The card as it comes and goes while the player runs: older-layout cards
// found by their marker files (or not), one coming that runs the restart
// script, a store card pulled, put back and swapped while searches, day
// lists and caption presses go on. Every card image is unchanged afterwards.
#include "tests/player/Velaro/velarolists.h"

#include "common/qt/languagemanager.h"
#include "platform/win/testhooks.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

#include <QAbstractButton>
#include <QDateTimeEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using velarotest::Harness;
using velarotest::Member;
using namespace velarolists;

namespace {

QDateTime At(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

size_t BoxesWith(const Harness& h, const char* key) {
    const QString text = kyr::LanguageManager::instance().text(key);
    size_t n = 0;
    for (const velarotest::Box& b : h.Boxes())
        if (b.text == text) ++n;
    return n;
}

size_t LogCount(const Harness& h, const std::string& text) {
    size_t n = 0;
    for (const std::string& l : h.LogLines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An older-layout card's root: the marker files only (the lists are read
// by the older layout's readers).
std::string V3Folder(const Harness& h, const std::string& name, const std::string& recTime, const char* picTime) {
    const std::string dir = h.Folder() + "/" + name;
    ::mkdir(dir.c_str(), 0700);
    WriteBytes(dir + "/RecTime", recTime);
    if (picTime) WriteBytes(dir + "/PicTime", picTime);
    else std::remove((dir + "/PicTime").c_str());
    return dir;
}

TEST(VelaroDetect, OlderLayoutMarkers) {
    Harness h;
    const std::string f = V3Folder(h, "v3f", std::string("\x04\x03\x02\x01", 4), "\x05\x06");
    const std::string g = V3Folder(h, "v3g", std::string("\x07\x00\x00\x00", 4), "\x08");
    const std::string half = V3Folder(h, "v3half", std::string("\x01\x00\x00\x00", 4), nullptr);
    struct Case {
        const char* what;
        bool allowed;
        std::vector<std::string> drives;
        const char* root;  // null: no card
        uint32_t recTime, picTime;
    } cases[] = {
        {"not allowed", false, {"F folder " + f}, nullptr, 0, 0},
        {"allowed", true, {"F folder " + f}, "F:\\", 0x01020304, 0x0605},
        {"RecTime without PicTime", true, {"F folder " + half}, nullptr, 0, 0},
        {"two roots: the lower letter", true, {"G folder " + g, "F folder " + f}, "F:\\", 0x01020304, 0x0605},
        {"the other one alone", true, {"G folder " + g}, "G:\\", 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.Config({{"checkV3SDCard", c.allowed ? "true" : "false"}});
        Drives(h, c.drives);
        const size_t noCard = BoxesWith(h, "IDCS_NOSDCARD");
        bool ran = false;
        h.Run([&](VelaroMain& w) {
            ran = true;
            EXPECT_TRUE(VelaroMainProbe::V3Card(w));
            EXPECT_EQ(VelaroMainProbe::V3Root(w), QString::fromLatin1(c.root ? c.root : ""));
            EXPECT_EQ(VelaroMainProbe::RecTime(w), c.recTime);
            EXPECT_EQ(VelaroMainProbe::PicTime(w), c.picTime);
        });
        EXPECT_EQ(ran, c.root != nullptr);
        EXPECT_EQ(BoxesWith(h, "IDCS_NOSDCARD"), noCard + (c.root ? 0 : 1));
    }
}

// An older-layout card that goes away is forgotten; one that comes runs the
// script beside the program, and the watch ends: a store card put in later
// is not opened in this run.
TEST(VelaroDetect, OlderLayoutCardComesAndGoes) {
    Harness h;
    const std::string card = ListCard(h);
    const std::string f = V3Folder(h, "v3come", std::string("\x01\x00\x00\x00", 4), "\x02\x00\x00\x00");
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string script = exe;
    script = script.substr(0, script.rfind('/')) + "/restart.sh";
    const std::string mark = h.Folder() + "/restart-ran";
    std::remove(mark.c_str());
    testsupport::WriteFileText(script, "echo \"$PWD\" > \"$VELARO_TEST_RESTART_MARK\"\n");
    setenv("VELARO_TEST_RESTART_MARK", mark.c_str(), 1);
    h.Config({{"checkV3SDCard", "true"}});
    Drives(h, {"F folder " + f});
    const uint64_t before = h.Fingerprint(card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ASSERT_TRUE(VelaroMainProbe::V3Card(w));
                  Drives(h, {});
                  ASSERT_TRUE(Until([&] { return !VelaroMainProbe::V3Card(w); }, 10));
                  Drives(h, {"F folder " + f});
                  ASSERT_TRUE(Until([&] { struct stat st;
                      return ::stat(mark.c_str(), &st) == 0 && st.st_size > 0; }, 10));
                  const size_t opened = LogCount(h, "card opened");
                  Drives(h, {"E image " + card});
                  QTest::qWait(3500);
                  EXPECT_EQ(LogCount(h, "card opened"), opened);
              }),
              0);
    const std::string ranIn = testsupport::ReadFileText(mark);
    EXPECT_EQ(ranIn.substr(0, ranIn.find('\n')), script.substr(0, script.rfind('/')));
    std::remove(script.c_str());
    EXPECT_EQ(h.Fingerprint(card), before);
}

// A store card pulled (gone from the drive table, its reads failing as a
// vanished device's do) while searches, day lists and caption presses go on:
// the window empties its lists and gives the calendar back, searches say
// there is no card; put back, it is read afresh; swapped for another, the
// other card's days and rows replace the first one's.
TEST(VelaroCardWatch, PullPutBackSwapWhileBusy) {
    Harness h;
    const std::string other = h.Card();
    const std::string card = ListCard(h);
    const uint64_t beforeCard = h.Fingerprint(card), beforeOther = h.Fingerprint(other);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  auto* search = Member<QAbstractButton>(w, "m_btnSearch");
                  ASSERT_TRUE(Until([&] { return Red(w, QDate(2024, 7, 1)); }));
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
                  ASSERT_EQ(List(w, "m_treeVideo")->topLevelItemCount(), 4);
                  // Presses and searches on every tab while the card goes.
                  int round = 0;
                  auto busy = [&] {
                      Tab(w, round % 4);
                      if (search->isEnabled()) search->click();
                      ++round;
                  };
                  h.ShowAsE("");
                  platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, 55, "", true);
                  ASSERT_TRUE(Until([&] {
                      busy();
                      return LogCount(h, "card gone") >= 1;
                  }));
                  Tab(w, 0);
                  ASSERT_TRUE(Until([&] { return search->isEnabled() && !Red(w, QDate(2024, 7, 1)); }));
                  EXPECT_EQ(List(w, "m_treeVideo")->topLevelItemCount(), 0);
                  EXPECT_TRUE(VelaroMainProbe::Records(w).empty());
                  EXPECT_EQ(VelaroMainProbe::PicList(w), 0u);
                  EXPECT_EQ(VelaroMainProbe::VehicleList(w), 0u);
                  const size_t noCard = BoxesWith(h, "IDCS_NOSDCARD");
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
                  Tab(w, 2);
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
                  EXPECT_EQ(BoxesWith(h, "IDCS_NOSDCARD"), noCard + 2);

                  // Put back: opened again and its days read afresh.
                  Tab(w, 0);
                  platform::testhooks::ClearFileFaults();
                  h.ShowAsE(card);
                  ASSERT_TRUE(Until([&] { return LogCount(h, "card opened") >= 2; }));
                  ASSERT_TRUE(Until([&] { return Red(w, QDate(2024, 7, 1)); }));
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
                  EXPECT_EQ(List(w, "m_treeVideo")->topLevelItemCount(), 4);

                  // Swapped between two passes: the first card's rows and days go.
                  h.ShowAsE(other);
                  ASSERT_TRUE(Until([&] {
                      busy();
                      return LogCount(h, "card opened") >= 3;
                  }));
                  Tab(w, 0);
                  ASSERT_TRUE(Until([&] { return !Red(w, QDate(2024, 7, 1)) && Red(w, QDate(2024, 3, 1)); }))
                      << Red(w, QDate(2024, 7, 1)) << Red(w, QDate(2024, 3, 1)) << VelaroMainProbe::CalendarKind(w)
                      << VelaroMainProbe::DayText(w, 0);
                  ASSERT_TRUE(Search(w, At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 59, 59)));
                  EXPECT_EQ(List(w, "m_treeVideo")->topLevelItemCount(), 1);
              }),
              0);
    platform::testhooks::ClearFileFaults();
    EXPECT_EQ(h.Fingerprint(card), beforeCard);
    EXPECT_EQ(h.Fingerprint(other), beforeOther);
}

}  // namespace
