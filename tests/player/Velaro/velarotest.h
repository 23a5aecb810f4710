// The harness the main window's tests run the player in: the start-up
// function in the test's own process (or in a forked child, for the cases
// that end the process), on Qt's offscreen platform or an X server when
// DISPLAY is set, with its own folders, time zone, application id, main
// configuration, box answers and card images shown through a drive table.
#pragma once

#include "player/Velaro/VelaroMain.h"
#include "player/Velaro/velarobox.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velarotest {

// One box the player asked for.
struct Box {
    QString title;
    QString text;
    int icon;
};

class Harness {
public:
    // Sets up the process once (folders, environment, the main
    // configuration's file) and resets the configuration to the defaults of
    // a test: SafeExit true, its own AppId, the source's language folder.
    Harness();
    ~Harness();

    // Rewrites the configuration: [CONFIG] keys over the defaults, and the
    // [App] section's Version and BetaCode when given.
    void Config(const std::map<std::string, std::string>& keys, const std::string& version = "",
                const std::string& betaCode = "");

    // A card built by the card builder (recordings on two days), made once
    // per process and shown as drive E; its fingerprint before any case.
    std::string Card();
    // Shows the image as drive E (empty: no drives at all).
    void ShowAsE(const std::string& image);
    uint64_t Fingerprint(const std::string& image) const;

    // Runs the start-up here; `onLoop` runs once the loop runs (the window
    // is closed after it unless it quit the loop itself).
    int Run(const std::function<void(VelaroMain&)>& onLoop = nullptr);
    // Runs the start-up in a forked child; its exit status (-1 when it did
    // not exit normally). The child's boxes reach Boxes() all the same.
    int RunInChild(const std::function<void(VelaroMain&)>& onLoop = nullptr);
    // The same without waiting: the child's process id, then its status.
    int StartChild(const std::function<void(VelaroMain&)>& onLoop = nullptr);
    static int WaitChild(int pid);

    // The boxes shown since the harness was made (in-process and children).
    std::vector<Box> Boxes() const;
    // The lines of the program's log files.
    std::vector<std::string> LogLines() const;

    std::string Folder() const;

private:
    std::string m_boxesFile;
};

// A widget of the window by its member name.
template <class W>
W* Member(VelaroMain& window, const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
}

// Resizes the window and waits for its layout.
void ResizeTo(VelaroMain& window, int width, int height);

// The mean colour of a region of a picture.
QColor MeanColour(const QImage& image, const QRect& region);

// Presses and releases the mouse on a widget.
void Click(QWidget* widget);

// Presses and releases a mouse button at a point of a widget (its centre
// when none is given) the way the window system hands a click in: to the
// widget's top-level window, which passes it to the widget under the point,
// unless a modal window blocks it.
void UserClick(QWidget* widget, QPoint at = QPoint(), Qt::MouseButton button = Qt::LeftButton);
// The window manager's close request to a top-level window (dropped, as a
// click is, while a modal window blocks it).
void UserClose(QWidget* window);

// Runs the GUI's loop until the condition holds (at most `seconds`).
bool Until(const std::function<bool()>& condition, int seconds = 10);

}  // namespace velarotest
