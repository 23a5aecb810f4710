// GoogleTest's main with a QApplication around the tests. Widget tests run
// on the offscreen platform unless the caller chose one (also when ctest
// lists the tests, before the test's own environment applies).
#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

QtMessageHandler g_standard = nullptr;

// Qt 5.15's offscreen platform never frees its screen (nor the cursor and
// the QScreen hanging off it). Its address kept here keeps them reachable,
// so LeakSanitizer does not count them among the tests' leaks.
void* volatile g_platformScreen = nullptr;

// The offscreen platform warns on every window whose size limits change.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    g_standard(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    g_standard = qInstallMessageHandler(QuietMessages);
    QApplication app(argc, argv);
    if (QScreen* screen = QGuiApplication::primaryScreen()) g_platformScreen = screen->handle();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
