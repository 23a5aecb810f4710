/*
 * Reads single settings values as text, joining the lists that the INI format makes of unquoted
 * commas. A null result means a missing key and an empty one a key without text; callers choose
 * their fallbacks by that difference.
 */
#include "common/qt/settingtext.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace kyr {

QString settingText(const QVariant& value) {
    if (value.userType() == QMetaType::QStringList) return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QString settingValue(QSettings& settings, const QString& key) {
    if (settings.contains(key)) {
        QString text = settingText(settings.value(key));
        return text.isNull() ? QString("") : text;
    }
    int slash = key.lastIndexOf('/');
    QString group = slash < 0 ? QString() : key.left(slash);
    QString name = key.mid(slash + 1);
    QSettings& s = settings;
    // The group must be closed again before returning, so the loop leaves by break and not by
    // return.
    if (!group.isEmpty()) s.beginGroup(group);
    QString found;
    for (const QString& k : s.childKeys()) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            found = settingText(s.value(k));
            if (found.isNull()) found = QString("");
            break;
        }
    }
    if (!group.isEmpty()) s.endGroup();
    return found;
}

}  // namespace kyr
