#include "platform/qtsingleapp/qtsingleapplication.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLockFile>

#include <unistd.h>

QString QtSingleApplication::channelName(const QString& appId) {
    // The id is the user's text: hashed, so any id gives a valid file name.
    QByteArray key = appId.toUtf8() + '\0' + QByteArray::number(static_cast<qulonglong>(::getuid()));
    return QStringLiteral("qtsingleapp-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

QString QtSingleApplication::lockFilePath(const QString& appId) {
    QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::tempPath();
    return QDir(folder).filePath(channelName(appId) + QStringLiteral(".lock"));
}

QtSingleApplication::QtSingleApplication(const QString& appId, int& argc, char** argv)
    : QApplication(argc, argv), m_id(appId) {
    m_lock = new QLockFile(lockFilePath(appId));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_running = true;
        return;
    }
    // A socket file left by a holder that died is ours to replace.
    const QString name = channelName(appId);
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(name);
}

QtSingleApplication::~QtSingleApplication() {
    if (m_server) m_server->close();
    delete m_lock;  // unlocks when held
}
