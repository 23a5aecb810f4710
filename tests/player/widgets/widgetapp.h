// What the widget tests share: the application they run in (Qt's offscreen
// platform, KYRStyle as the style), grabs, and a watcher that answers the
// modal boxes and dialogs a call opens.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <ostream>
#include <vector>

// Texts in test messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace widgettest {

// Window pictures in one format, so that two can be compared pixel for pixel.
QImage Grab(QWidget* widget);

// Shows the widget as an active window, ready for keyboard input.
void ShowActive(QWidget* widget);

// One modal window that came up while a call ran.
struct ModalSeen {
    QString className;  // "QMessageBox", "QFileDialog", ...
    QString title;
    QString text;  // a box's message
};

// Runs the call; every modal window that comes up meanwhile is recorded and
// then handed to `answer` (which must close it); without an answer it is
// rejected. The windows are looked for by a timer, as a user would find them.
std::vector<ModalSeen> WithModals(const std::function<void()>& call,
                                  const std::function<void(QWidget*)>& answer = nullptr);

}  // namespace widgettest
