/*
 * Brings the player up in a fixed order and runs its event loop. Crash dumps and the log path come
 * first, then the settings, whose values feed the application object and the language texts. A
 * second instance shows a box and leaves with -1 before a window is built. Otherwise style and
 * meta types are set up, the card is initialised, and the loop's exit code is returned.
 */
#include "player/Velaro/startup.h"

#include "common/env/app.h"
#include "common/env/crashdump.h"
#include "common/env/inifile.h"
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "platform/log/ILog.h"
#include "platform/qtsingleapp/qtsingleapplication.h"
#include "player/Velaro/VelaroMain.h"
#include "player/Velaro/velarobox.h"
#include "player/widgets/kyrstyle.h"

#include <QFile>
#include <QFont>
#include <QMetaType>
#include <QTimer>

#include <clocale>
#include <string>

namespace {

QString iniText(const char* key, const char* defaultValue) {
    return QString::fromStdString(
        kyr::IniFile::mainIni().getString(std::string(key), std::string(defaultValue), std::string("CONFIG")));
}

}  // namespace

int VelaroRun(int argc, char** argv, const std::function<void(VelaroMain&)>& onLoopStart) {
    kyr::installCrashDump(L"", L"%LOCALAPPDATA%\\KYR\\VelaroDump\\");
    GetLogInstance()->SetLogPath(L"%LOCALAPPDATA%\\KYR\\VelaroLog\\");
    // The first request fixes the file (the executable's name); the second
    // one changes nothing.
    kyr::IniFile::mainIni();
    kyr::IniFile::mainIni(L"app.ini");

    // Read before the application object exists, because its constructor takes the id that tells
    // one instance from another.
    const QString appId = iniText("AppId", "Velaro");
    const QString resourceFolder = iniText("ResourceFolder", "");
    const int languageId = kyr::IniFile::mainIni().getInt(L"LanguageId", -1, L"CONFIG");
    const QString languageFile = iniText("LanguageFile", "");
    const QString appName = iniText("AppName", "Advance Velaro");
    QCoreApplication::setApplicationName(appName);

    QtSingleApplication app(appId, argc, argv);
    // Qt takes the environment's locale for everything; numbers in texts and
    // files stay in the C form.
    std::setlocale(LC_NUMERIC, "C");
    kyr::LanguageManager& language = kyr::LanguageManager::instance();
    // Loaded ahead of the instance check, whose box already needs translated texts.
    language.load(languageId, resourceFolder, languageFile);

    if (app.isRunning()) {
        KYR_LOG_ERROR("app is running");
        velaro::BoxRequest box;
        box.icon = QMessageBox::Warning;
        box.title = language.text("IDCS_TIPS");
        box.text = language.text("IDS_APP_RUNNING");
        velaro::ShowBox(box);
        return -1;
    }

    KYR_LOG_INFO("build time: %s %s, version: %s", __DATE__, __TIME__,
                 QString::fromStdWString(kyr::App::instance().fullVersion()).toUtf8().constData());

    QFile sheet(QStringLiteral(":/skin/qss/stylesheet.css"));
    if (sheet.open(QIODevice::ReadOnly)) {
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
        sheet.close();
    }
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(10);
    QApplication::setFont(font);
    app.setQuitOnLastWindowClosed(true);
    // The application takes ownership of the style, so it is not deleted here.
    app.setStyle(new KYRStyle());
    QCoreApplication::addLibraryPath(QStringLiteral("./plugins"));

    // Queued calls look up argument types by the name written in the signature, so these alias
    // names are registered before the window is built.
    qRegisterMetaType<quint16>("tuint16");
    qRegisterMetaType<qint16>("tint16");
    qRegisterMetaType<quint32>("tuint32");
    qRegisterMetaType<qint32>("tint32");
    qRegisterMetaType<quint64>("tuint64");
    qRegisterMetaType<qint64>("tint64");
    qRegisterMetaType<quintptr>("tuint_ptr");
    qRegisterMetaType<qintptr>("tint_ptr");

    // Stays -1 when the card setup fails, since the event loop is then never entered.
    int result = -1;
    {
        // The inner scope destroys the window before the function returns, while the application
        // object is still alive.
        VelaroMain window(nullptr, Qt::WindowFlags());
        if (!window.InitSdCard()) {
            KYR_LOG_ERROR("init sd failed");
        } else {
            window.show();
            // A zero timer fires only once the loop is running. Capturing onLoopStart by reference
            // holds because exec blocks inside this call, and the window as context drops the call
            // if it is destroyed first.
            if (onLoopStart) QTimer::singleShot(0, &window, [&window, &onLoopStart] { onLoopStart(window); });
            result = app.exec();
            KYR_LOG_INFO("exit %d", result);
        }
    }
    return result;
}
