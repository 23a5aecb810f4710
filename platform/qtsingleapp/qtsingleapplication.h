// The single-instance application: a QApplication that knows whether another
// process of the same user runs under the same application id.
//
// The first process of an id holds a lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the temporary folder), named from a hash of the id
// and the user id, and listens on a local socket of that name. A process
// that finds the lock held reports isRunning() true. The lock is a QLockFile
// without an age limit: only a lock whose holder process is gone (killed,
// or ended by _exit without unlocking) is taken over, by its process-id
// check, never one that is merely old.
#pragma once

#include <QApplication>
#include <QString>

class QLocalServer;
class QLockFile;

class QtSingleApplication : public QApplication {
    Q_OBJECT

public:
    QtSingleApplication(const QString& appId, int& argc, char** argv);
    ~QtSingleApplication() override;

    // True when another process holds this id's lock.
    bool isRunning() const { return m_running; }
    QString id() const { return m_id; }

    // The name of the lock file and of the local socket for an id.
    static QString channelName(const QString& appId);
    static QString lockFilePath(const QString& appId);

private:
    QString m_id;
    bool m_running = false;
    QLockFile* m_lock = nullptr;
    QLocalServer* m_server = nullptr;
};
