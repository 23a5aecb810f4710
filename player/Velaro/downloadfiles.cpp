/*
 * Decides whether a download may write to a folder, and supplies small helpers for file names and
 * list rows. The refusal test first compares devices, then compares resolved paths, so a link or
 * ".." leading into the older card's root is still recognised. Either card argument may be empty,
 * which skips its test.
 */
#include "player/Velaro/downloadfiles.h"

#include "common/log/logcall.h"
#include "common/text/calendarfields.h"
#include "platform/drives/drivetable.h"

#include <QDir>
#include <QFileInfo>
#include <QTreeWidgetItem>

QString ResolvedFolder(const QString& folder) {
    if (folder.isEmpty()) return QString();
    QString existing = QDir::cleanPath(QDir(folder).absolutePath());
    QString rest;
    // Climb to the nearest part that exists; what lies below it cannot be a
    // link yet.
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        // Only a top-level name is left. For "/new/a" with neither part existing, the first pass
        // gives rest "a" and existing "/new"; here rest becomes "new/a" and existing "/".
        if (slash <= 0) {
            rest = existing.mid(1) + (rest.isEmpty() ? QString() : QStringLiteral("/") + rest);
            existing = QStringLiteral("/");
            break;
        }
        rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QStringLiteral("/") + rest);
        existing = existing.left(slash);
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath is empty when the path does not exist, for instance if it vanished after
    // the loop, so the cleaned path stands in.
    if (canonical.isEmpty()) canonical = existing;
    if (rest.isEmpty()) return canonical;
    return canonical.endsWith(QLatin1Char('/')) ? canonical + rest : canonical + QStringLiteral("/") + rest;
}

bool FolderRefusedForWriting(const QString& folder, const std::string& cardDevicePath, const QString& v3Root) {
    if (folder.isEmpty()) return false;
    if (!cardDevicePath.empty() &&
        platform::drives::FolderOnDrive(folder.toUtf8().toStdString(), cardDevicePath)) {
        KYR_LOG_ERROR("the folder %s lies on the card %s: refused", folder.toUtf8().constData(),
                      cardDevicePath.c_str());
        return true;
    }
    if (!v3Root.isEmpty()) {
        const QString root = ResolvedFolder(
            QString::fromUtf8(platform::drives::TranslateFilePath(v3Root.toUtf8().toStdString()).c_str()));
        const QString target = ResolvedFolder(folder);
        // The closing slash keeps a sibling out: "/card2" does not start with "/card/", while
        // "/card/x" does. The root itself is matched by the equality test.
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QStringLiteral("/");
        if (target == root || target.startsWith(prefix)) {
            KYR_LOG_ERROR("the folder %s lies inside the card's folder %s: refused", folder.toUtf8().constData(),
                          root.toUtf8().constData());
            return true;
        }
    }
    return false;
}

QString FileNameWord(QString word) {
    word.replace(QLatin1Char('/'), QLatin1Char('_'));
    // A NUL would end the name early wherever it is handled as a C string.
    word.remove(QChar(0));
    return word;
}

void* RowRecord(const QTreeWidgetItem* row) {
    if (!row) return nullptr;
    const QVariant v = row->data(0, Qt::UserRole);
    if (v.userType() == QMetaType::VoidStar) return v.value<void*>();
    // Rows may keep the pointer as a number.
    return reinterpret_cast<void*>(static_cast<quintptr>(v.toULongLong()));
}
