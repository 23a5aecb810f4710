// Start-up and exit of the player: each case runs the start-up in a child
// process of its own, since a normal exit ends the process (SafeExit false)
// and the single-instance lock belongs to a process. Boxes are answered by
// the harness; every card image must come out unchanged.
#include "tests/player/Velaro/velarotest.h"

#include "player/Common/sdcard/sdcard.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using velarotest::Harness;

namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Waits (in the running loop) until the file exists; false after 30 s.
bool AwaitFile(const std::string& path) {
    for (int i = 0; i < 3000; ++i) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) return true;
        QTest::qWait(10);
    }
    return false;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// The version in the start-up log line and in the window's label. The
// program reads its version once per process: the children must come from a
// process in which no start-up ran yet (ctest runs each case on its own; run together, this case comes first).
TEST(VelaroStartup, VersionTexts) {
    Harness h;
    h.Card();
    struct Case {
        const char* betaCode;
        const char* shown;
    } cases[] = {{"-1", "1.0"}, {"0", "1.0.beta"}, {"3", "1.0.beta3"}};
    const std::string label = h.Folder() + "/label";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.betaCode);
        h.Config({}, "1.0", c.betaCode);
        EXPECT_EQ(h.RunInChild([&](VelaroMain& w) {
                      std::ofstream(label) << velarotest::Member<QLabel>(w, "m_labelVersion")->text().toStdString();
                  }),
                  0);
        EXPECT_EQ(testsupport::ReadFileText(label), std::string("Version:") + c.shown);
        const std::vector<std::string> log = h.LogLines();
        ASSERT_FALSE(log.empty());
        bool found = false;
        for (const std::string& l : log)
            if (l.find("build time: ") != std::string::npos &&
                l.size() >= std::string(c.shown).size() + 9 &&
                l.compare(l.size() - std::string(c.shown).size() - 9, std::string::npos,
                          std::string("version: ") + c.shown) == 0)
                found = true;
        EXPECT_TRUE(found);
    }
}

TEST(VelaroStartup, ExitCodesWithAndWithoutCard) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    const std::string blank = h.Folder() + "/blank.img";
    { std::ofstream(blank).close(); }
    ::truncate(blank.c_str(), 64 << 20);  // no partition table, no store
    // A card whose head mark gives a picture share above 100%: it passes the
    // quick check, but no areas can be made of it.
    const std::string damaged = h.Folder() + "/damaged.img";
    {
        int code = -1;
        const std::string markOffset = testsupport::Lines(testsupport::RunPython(
            {testsupport::TestTool("cardbuild.py"), "card", damaged, "--disk-size", "2G", "--settings", "player",
             "--get", "card.mark_offset"},
            &code))[0];
        ASSERT_EQ(code, 0);
        testsupport::RunPythonProgram("import sys\nf=open(sys.argv[1],'r+b')\nf.seek(int(sys.argv[2])+88)\nf.write(bytes([150]))\n",
                                      {damaged, markOffset}, &code);
        ASSERT_EQ(code, 0);
    }
    const uint64_t beforeDamaged = h.Fingerprint(damaged);

    struct Case {
        const char* name;
        std::string image;  // shown as drive E ("": no drive at all)
        bool safeExit;
        int loopResult;     // what the loop is ended with
        int status;         // the process's exit status
        bool window;        // the window was shown
    } cases[] = {
        {"card, SafeExit false", card, false, 3, 0, true},
        {"card, SafeExit true", card, true, 3, 3, true},
        {"card, SafeExit true, loop 0", card, true, 0, 0, true},
        {"no drive, SafeExit false", "", false, 0, 0, false},
        {"no drive, SafeExit true", "", true, 0, 255, false},
        {"no store on the drive, SafeExit true", blank, true, 0, 255, false},
        {"damaged head mark, SafeExit false", damaged, false, 0, 0, false},
    };
    size_t boxes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.Config({{"SafeExit", c.safeExit ? "true" : "false"}});
        h.ShowAsE(c.image);
        const std::string shown = h.Folder() + "/shown";
        std::remove(shown.c_str());
        const int loopResult = c.loopResult;
        EXPECT_EQ(h.RunInChild([&](VelaroMain& w) {
                      Touch(shown);
                      w.hide();
                      qApp->exit(loopResult);
                  }),
                  c.status);
        struct stat st;
        EXPECT_EQ(::stat(shown.c_str(), &st) == 0, c.window);
        const std::vector<velarotest::Box> seen = h.Boxes();
        if (c.window) {
            EXPECT_EQ(seen.size(), boxes);
        } else {
            ASSERT_EQ(seen.size(), boxes + 1);
            EXPECT_EQ(seen.back().text.toStdString(), "No card was found. Insert the camera's card and start the player again.");
            EXPECT_EQ(seen.back().title.toStdString(), "Velaro Card Player");
        }
        boxes = seen.size();
    }
    const std::vector<std::string> log = h.LogLines();
    EXPECT_TRUE(HasLine(log, "init sd failed"));
    EXPECT_TRUE(HasLine(log, "exit 3"));
    EXPECT_TRUE(HasLine(log, "~VelaroMain: exit"));
    EXPECT_EQ(h.Fingerprint(card), before);
    EXPECT_EQ(h.Fingerprint(damaged), beforeDamaged);
}

// With SafeExit true the run returns to its caller with the card closed.
TEST(VelaroStartup, SafeExitQuitsTheStore) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    bool opened = false;
    EXPECT_EQ(h.Run([&](VelaroMain&) { opened = !CSdcard::GetInstance()->AcceptedGuidList().empty(); }), 0);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(CSdcard::GetInstance()->AcceptedGuidList().empty());
    GUID zero{};
    GUID rec = CSdcard::GetInstance()->RecordPathGuid();
    EXPECT_EQ(std::memcmp(&rec, &zero, sizeof zero), 0);
    // The card opened becomes the one looked for first next time.
    EXPECT_EQ(CSdcard::GetInstance()->CardPath(), "\\\\.\\E:");
    EXPECT_EQ(h.Fingerprint(card), before);
}

// One instance per application id and user: a second start with the same id
// says so and ends with -1 without touching the card; another id starts; a
// holder that was killed leaves nothing in the way; of two started at once
// exactly one runs.
TEST(VelaroStartup, SingleInstance) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    const std::string ready = h.Folder() + "/ready", release = h.Folder() + "/release";
    auto holder = [&](VelaroMain& w) {
        Touch(ready);
        AwaitFile(release);
        w.close();
    };
    auto clear = [&] {
        std::remove(ready.c_str());
        std::remove(release.c_str());
    };
    h.Config({{"AppId", "VelaroSingle"}, {"SafeExit", "false"}});

    clear();
    const int first = h.StartChild(holder);
    ASSERT_GT(first, 0);
    struct stat st;
    for (int i = 0; i < 3000 && ::stat(ready.c_str(), &st) != 0; ++i) ::usleep(10000);
    const size_t linesBefore = h.LogLines().size();
    EXPECT_EQ(h.RunInChild(), 255);  // same id
    ASSERT_FALSE(h.Boxes().empty());
    EXPECT_EQ(h.Boxes().back().text.toStdString(), "The player is already running.");
    EXPECT_EQ(h.Boxes().back().icon, int(QMessageBox::Warning));
    {
        const std::vector<std::string> lines = h.LogLines();
        std::vector<std::string> added(lines.begin() + std::min(linesBefore, lines.size()), lines.end());
        EXPECT_TRUE(HasLine(added, "app is running"));
        EXPECT_FALSE(HasLine(added, "card opened"));
    }
    h.Config({{"AppId", "VelaroOther"}, {"SafeExit", "false"}});
    EXPECT_EQ(h.RunInChild(), 0);  // another id
    Touch(release);
    EXPECT_EQ(Harness::WaitChild(first), 0);

    // A holder killed outright leaves its lock file behind.
    h.Config({{"AppId", "VelaroSingle"}, {"SafeExit", "false"}});
    clear();
    const int killed = h.StartChild(holder);
    for (int i = 0; i < 3000 && ::stat(ready.c_str(), &st) != 0; ++i) ::usleep(10000);
    ::kill(killed, SIGKILL);
    Harness::WaitChild(killed);
    const size_t boxes = h.Boxes().size();
    EXPECT_EQ(h.RunInChild(), 0);
    EXPECT_EQ(h.Boxes().size(), boxes);

    // Two at once: one is told the other runs, then the other is let go.
    clear();
    const int a = h.StartChild(holder), b = h.StartChild(holder);
    int status = 0;
    const int done = ::waitpid(-1, &status, 0);
    EXPECT_TRUE(done == a || done == b);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 255);
    Touch(release);
    EXPECT_EQ(Harness::WaitChild(done == a ? b : a), 0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
