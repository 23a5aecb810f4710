/*
 * Runs the player inside the test process on its own home folder, configuration and drive table,
 * and keeps its message boxes and log for the tests to read. Creating a Harness prepares the
 * process once, writes a default configuration and sends the boxes to a file, which also lets a
 * forked child report to its parent. A test then calls Config and ShowAsE as needed and Run, whose
 * callback gets the window with the event loop running. The free functions act on widgets within
 * that callback.
 */
#include "tests/player/Velaro/velarotest.h"

#include "common/env/inifile.h"
#include "player/Velaro/startup.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velarotest {
namespace {

// One folder for the whole process: the main configuration's file is fixed
// at its first use and stays for the process. Removed when the test process
// ends (its children end with _exit and leave it alone).
testsupport::TempDir& ProcessFolder() {
    static testsupport::TempDir dir("velaro-main");
    return dir;
}

std::string IniPath() { return ProcessFolder().file("Velaro.ini"); }

// Works once per process and before the application exists, since Qt reads these variables when it
// starts. The drive table is cleared only here, so one set by an earlier test stays until the next
// ShowAsE.
void PrepareProcess() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string root = ProcessFolder().path();
    // Mode 0700 matters for "run": Qt warns about a runtime folder that others can enter, and the
    // window tests expect no warnings.
    for (const char* sub : {"home", "data", "run"}) ::mkdir((root + "/" + sub).c_str(), 0700);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("TZ", "UTC", 1);
    if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELARO_LOG_LEVEL", "1", 1);
    unsetenv("VELARO_DRIVES");
    testsupport::WriteFileText(IniPath(), "");
    const std::string ini = IniPath();
    kyr::IniFile::mainIni(std::wstring(ini.begin(), ini.end()).c_str());
}

}  // namespace

Harness::Harness() {
    PrepareProcess();
    m_boxesFile = ProcessFolder().file("boxes.txt");
    std::remove(m_boxesFile.c_str());
    Config({});
    const std::string boxes = m_boxesFile;
    // The path is copied into the hook, so the hook does not depend on this object. The stream is
    // opened and closed for each box, so its line is in the file even when a child ends with
    // _exit, which flushes nothing.
    velaro::SetBoxHook([boxes](const velaro::BoxRequest& box) {
        std::ofstream out(boxes, std::ios::app);
        out << box.title.toStdString() << '\t' << box.text.toStdString() << '\t' << int(box.icon) << '\n';
        return 0;
    });
}

Harness::~Harness() { velaro::SetBoxHook(nullptr); }

std::string Harness::Folder() const { return ProcessFolder().path(); }

void Harness::Config(const std::map<std::string, std::string>& keys, const std::string& version,
                     const std::string& betaCode) {
    std::map<std::string, std::string> all{
        {"AppId", "VelaroTest-" + std::to_string(::getpid())},
        {"SafeExit", "true"},
        {"ResourceFolder", std::string(VELARO_SOURCE_DIR) + "/player"},
        {"LanguageId", "0x409"},
    };
    // The caller's keys win over the defaults, and an empty value removes a key: {"LanguageId",
    // ""} leaves that line out of the file.
    for (const auto& k : keys) all[k.first] = k.second;
    std::string text = "[CONFIG]\n";
    for (const auto& k : all)
        if (!k.second.empty()) text += k.first + "=" + k.second + "\n";
    if (!version.empty() || !betaCode.empty()) {
        text += "[App]\n";
        if (!version.empty()) text += "Version=" + version + "\n";
        if (!betaCode.empty()) text += "BetaCode=" + betaCode + "\n";
    }
    testsupport::WriteFileText(IniPath(), text);
}

std::string Harness::Card() {
    const std::string image = ProcessFolder().file("card.img");
    struct stat st;
    if (::stat(image.c_str(), &st) != 0) {
        int code = -1;
        testsupport::RunPython({testsupport::TestTool("cardbuild.py"), "card", image, "--disk-size", "2G",
                                "--settings", "player", "--channel", "codec=H264,seconds=2,size=160x120",
                                "--start", "2024-03-01T10:00:00"},
                               &code);
        EXPECT_EQ(code, 0);
        // The player opens cards for reading only: a write would fail here.
        ::chmod(image.c_str(), 0444);
    }
    ShowAsE(image);
    return image;
}

void Harness::ShowAsE(const std::string& image) {
    const std::string drives = ProcessFolder().file("drives");
    // An empty path writes an empty table, which the player sees as a pulled card.
    testsupport::WriteFileText(drives, image.empty() ? std::string() : "E image " + image + "\n");
    setenv("VELARO_DRIVES", drives.c_str(), 1);
}

uint64_t Harness::Fingerprint(const std::string& image) const { return testsupport::ImageFingerprint(image); }

int Harness::Run(const std::function<void(VelaroMain&)>& onLoop) {
    char name[] = "Velaro";
    char* argv[] = {name, nullptr};
    // The callback may close the window itself. Otherwise it is closed here, so that the loop can
    // end and Run can return the player's exit code.
    return VelaroRun(1, argv, [onLoop](VelaroMain& window) {
        if (onLoop) onLoop(window);
        if (window.isVisible()) window.close();
    });
}

int Harness::RunInChild(const std::function<void(VelaroMain&)>& onLoop) { return WaitChild(StartChild(onLoop)); }

int Harness::StartChild(const std::function<void(VelaroMain&)>& onLoop) {
    // Text still in the stdio buffers would be copied by fork and printed by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A failed EXPECT in the child does not count in the parent, which learns only the exit
        // code and what the child left in files.
        const int code = Run(onLoop);
        std::fflush(nullptr);
        ::_exit(code & 0xFF);
    }
    return pid;
}

int Harness::WaitChild(int pid) {
    int status = 0;
    // waitpid takes 0 and negative numbers as groups of children, so a failed fork must not get
    // that far. A child ended by a signal also gives -1.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Box> Harness::Boxes() const {
    std::vector<Box> boxes;
    for (const std::string& line : testsupport::ReadLines(m_boxesFile)) {
        const QStringList parts = QString::fromStdString(line).split('\t');
        if (parts.size() == 3) boxes.push_back({parts[0], parts[1], parts[2].toInt()});
    }
    return boxes;
}

std::vector<std::string> Harness::LogLines() const {
    std::vector<std::string> lines;
    const std::string folder = ProcessFolder().path() + "/data/KYR/VelaroLog";
    for (const std::string& file : testsupport::FilesIn(folder, ".log")) {
        std::vector<std::string> more = testsupport::ReadLines(file);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

void ResizeTo(VelaroMain& w, int width, int height) {
    w.resize(width, height);
    // The display area begins at 510 and leaves 15 at the right, hence 525. Waiting for its width
    // as well ensures that the layout has followed the resize.
    Until([&] { return w.size() == QSize(width, height) && Member<QWidget>(w, "m_widgetVideo")->width() == width - 525; });
}

QColor MeanColour(const QImage& image, const QRect& region) {
    // Parts outside the image are ignored. If nothing is left the result is an invalid colour,
    // which also avoids dividing by zero.
    const QRect r = region.intersected(image.rect());
    if (r.isEmpty()) return QColor();
    qint64 red = 0, green = 0, blue = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            red += qRed(p);
            green += qGreen(p);
            blue += qBlue(p);
        }
    const qint64 n = qint64(r.width()) * r.height();
    return QColor(int(red / n), int(green / n), int(blue / n));
}

void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

void UserClick(QWidget* widget, QPoint at, Qt::MouseButton button) {
    // A null point, which is also (0, 0), means the centre, so the top left pixel itself cannot be
    // asked for.
    if (at.isNull()) at = widget->rect().center();
    QWidget* top = widget->window();
    // Sent to the top window and not to the widget, so Qt finds the receiver by position and a
    // widget lying on top gets the click, unlike in Click.
    QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, widget->mapTo(top, at));
}

void UserClose(QWidget* window) {
    window->windowHandle()->close();
    QApplication::processEvents();
}

bool Until(const std::function<bool()>& condition, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition()) return true;
        QTest::qWait(10);
    }
    // One last look, since the condition may have come true during the final wait.
    return condition();
}

}  // namespace velarotest
