#include "tests/player/widgets/widgetapp.h"

#include "player/widgets/kyrstyle.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace widgettest {
namespace {

class WidgetApp : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        s_app = new QApplication(s_argc, s_argv);
        QApplication::setStyle(new KYRStyle);
    }
    // The application lives until the process ends: the offscreen platform
    // leaves its screen behind when the application is destroyed.

private:
    static inline int s_argc = 1;
    static inline char s_name[16] = "widgets_test";
    static inline char* s_argv[2] = {s_name, nullptr};
    static inline QApplication* s_app = nullptr;
};

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new WidgetApp);

}  // namespace

QImage Grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

void ShowActive(QWidget* widget) {
    widget->show();
    QApplication::setActiveWindow(widget->window());
    widget->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(widget->window()));
}

std::vector<ModalSeen> WithModals(const std::function<void()>& call, const std::function<void(QWidget*)>& answer) {
    std::vector<ModalSeen> seen;
    std::vector<QPointer<QWidget>> handled;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        for (const QPointer<QWidget>& h : handled)
            if (h == modal) return;  // being answered
        handled.emplace_back(modal);
        ModalSeen s{QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(), QString()};
        if (auto* box = qobject_cast<QMessageBox*>(modal)) s.text = box->text();
        seen.push_back(s);
        // Answered from a call of its own, so that a window the answer opens
        // in turn is still found by this timer (which does not fire again
        // while its own call runs).
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, modal, [target, answer] {
            if (!target) return;
            if (answer) {
                answer(target);
            } else if (auto* dialog = qobject_cast<QDialog*>(target.data())) {
                dialog->reject();
            } else {
                target->close();
            }
        });
    });
    timer.start();
    call();
    timer.stop();
    return seen;
}

}  // namespace widgettest
