// The language keys ("IDCS_..." and "IDS_..." in double quotes) that the
// sources of a folder ask for.
#pragma once

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <set>
#include <string>

namespace testsupport {

// The keys of the folder's .cpp and .h files; an unreadable file adds none.
inline std::set<std::string> LanguageKeysIn(const QString& folder) {
    std::set<std::string> keys;
    QDir sources(folder);
    QRegularExpression key(R"re("((?:IDCS|IDS)_[A-Z0-9_]+)")re");
    for (const QString& name : sources.entryList({"*.cpp", "*.h"}, QDir::Files)) {
        QFile file(sources.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = key.globalMatch(text); m.hasNext();) keys.insert(m.next().captured(1).toStdString());
    }
    return keys;
}

}  // namespace testsupport
