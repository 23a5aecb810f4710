/*
 * Chooses a language, reads the texts of its INI file into hash tables and answers lookups from
 * them. load depends on its order: the search folders come first because the index file is itself
 * found through them, then the language id, then the file name the index gives for that id, and
 * last the tables. text reads only those tables and m_loaded, so no settings object outlives load.
 */
#include "common/qt/languagemanager.h"

#include "common/log/logcall.h"
#include "common/qt/settingtext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QSharedPointer>

namespace kyr {
namespace {

const char kIndexFile[] = "language/LanguageIndex.ini";
const char kLastResort[] = "language/English (United States).ini";

// The constructor only sets members and needs no QCoreApplication; the application's folder is
// asked for later, inside the calls.
LanguageManager g_manager;

QSharedPointer<QSettings> openIni(const QString& path) {
    QSharedPointer<QSettings> s(new QSettings(path, QSettings::IniFormat));
    // The codec has to be set before the first value is read; without it Qt 5 takes the bytes of
    // an INI file as Latin-1.
    s->setIniCodec("UTF-8");
    return s;
}

QString appFolder() { return QCoreApplication::applicationDirPath(); }

// "0x419" in base 16, "1049" in base 10; 0 when it does not convert.
int toLanguageId(const QString& text) {
    bool ok = false;
    int id = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok);
    return ok ? id : 0;
}

// The ids are those the index is keyed by: 2052 is 0x0804 there, 1028 is 0x0404, 1049 is 0x0419
// and 1033 is 0x0409.
int idFromLocale(const QString& name) {
    if (name == QLatin1String("zh_CN")) return 2052;
    if (name == QLatin1String("zh_TW") || name == QLatin1String("zh_HK") || name == QLatin1String("zh_SG"))
        return 1028;
    // A match on the language part alone, so ru_UA gives 1049 just as ru_RU does.
    if (name.contains(QLatin1String("ru_"))) return 1049;
    return 1033;
}

// The order of the folders decides which of several matches wins. The result is a null string when
// no folder has one, which the callers see through isEmpty.
template <class Accept>
QString search(const QStringList& folders, const QString& name, Accept accept) {
    for (const QString& folder : folders) {
        QFileInfo fi(QDir(folder), name);
        if (accept(fi)) return fi.absoluteFilePath();
    }
    return QString();
}

}  // namespace

LanguageManager& LanguageManager::instance() { return g_manager; }

LanguageManager::LanguageManager() = default;

QString LanguageManager::absolutePath(const QString& folder) {
    // An absolute folder is kept as spelled, only a relative one is cleaned. removeSearchPath
    // compares the strings, so it needs the spelling the folder was added with.
    if (QDir::isAbsolutePath(folder)) return folder;
    return QDir::cleanPath(QDir(appFolder()).absoluteFilePath(folder));
}

bool LanguageManager::addSearchPath(const QString& folder) {
    QString path = absolutePath(folder);
    if (!m_searchPaths.contains(path)) m_searchPaths.append(path);
    return true;
}

void LanguageManager::removeSearchPath(const QString& folder) { m_searchPaths.removeAll(absolutePath(folder)); }

QString LanguageManager::findFile(const QString& name) const {
    if (name.isEmpty()) return QString("");
    if (QDir::isAbsolutePath(name)) return QFileInfo(name).absoluteFilePath();
    // A copy, so that the folders appended for this one search do not stay in m_searchPaths.
    QStringList folders = m_searchPaths;
    folders << QDir::currentPath() << appFolder();
    QString found = search(folders, name, [](const QFileInfo& fi) { return fi.exists() && fi.isFile(); });
    return found.isEmpty() ? QStringLiteral(":") + name : found;
}

QString LanguageManager::findFolder(const QString& name) const {
    if (name.isEmpty()) return QString("");
    if (QDir::isAbsolutePath(name)) return QFileInfo(name).absoluteFilePath();
    QStringList folders = m_searchPaths;
    folders << QDir::currentPath();
    QString found = search(folders, name, [](const QFileInfo& fi) { return fi.exists() && fi.isDir(); });
    return found.isEmpty() ? QDir(appFolder()).filePath(name) : found;
}

bool LanguageManager::load(int languageId, const QString& folder, const QString& fileName) {
    // New folders go to the end of the list, so the caller's folder is searched before the
    // application's unless that one was listed already.
    if (!folder.isEmpty()) addSearchPath(folder);
    addSearchPath(appFolder());

    QSharedPointer<QSettings> index = openIni(findFile(QString::fromLatin1(kIndexFile)));
    if (languageId != -1 && languageId != 0) {
        m_languageId = languageId;
    } else {
        // Written in the group General ([%General]); an index written with
        // its keys at the top ([General]) means the same.
        QString text = settingValue(*index, QStringLiteral("General/LanguageId"));
        // Null means that the key is missing. A key that is present but empty does not lead here
        // and falls through to the system locale below.
        if (text.isNull()) text = settingValue(*index, QStringLiteral("LanguageId"));
        text = text.trimmed();
        // A text that is not a number gives id 0, not the system's language.
        m_languageId = text.isEmpty() ? idFromLocale(QLocale::system().name()) : toLanguageId(text);
    }

    QString name = fileName;
    if (name.isEmpty()) {
        // Id 1049 gives the key "languages/0x0419": four hexadecimal digits, filled up with zeros.
        QString key = QStringLiteral("languages/0x%1").arg(m_languageId & 0xFFFF, 4, 16, QChar('0'));
        name = settingValue(*index, key);
    }
    // The index or the caller may give the name with or without its ending. When the index has no
    // entry, the name is empty and the pattern gives "language/.ini"; if no such file exists, the
    // English file takes over.
    QString pattern = name.endsWith(QStringLiteral(".ini"), Qt::CaseInsensitive) ? QStringLiteral("language/%1")
                                                                                 : QStringLiteral("language/%1.ini");
    QString path = findFile(pattern.arg(name));
    // findFile does not test the resource name it falls back to, so the path has to be tested
    // here.
    if (!QFileInfo::exists(path)) {
        QString english = findFile(QString::fromLatin1(kLastResort));
        KYR_LOG_INFO("language file %s not found, using %s", path.toUtf8().constData(),
                     english.toUtf8().constData());
        path = english;
        if (!QFileInfo::exists(path))
            KYR_LOG_ERROR("no language file found (%s): every text is empty", path.toUtf8().constData());
    }

    QSharedPointer<QSettings> file = openIni(path);
    // Inside the group childKeys gives the names without "text/", which is the form text looks
    // them up in.
    file->beginGroup(QStringLiteral("text"));
    m_texts.clear();
    m_foldedKeys.clear();
    // childKeys comes sorted, so "the first key of a spelling" is the same on
    // every load of one file.
    for (const QString& key : file->childKeys()) {
        QString value = settingText(file->value(key));
        m_texts.insert(key, value.isNull() ? QString("") : value);
        // Should the file give both IDS_OK and IDS_Ok, each keeps its own entry in m_texts and
        // "ids_ok" points to the one that came first.
        const QString folded = key.toLower();
        if (!m_foldedKeys.contains(folded)) m_foldedKeys.insert(folded, key);
    }
    m_loaded = true;
    return true;
}

void LanguageManager::unload() {
    m_loaded = false;
    m_texts.clear();
    m_foldedKeys.clear();
}

QString LanguageManager::text(const char* key) const {
    if (!key || !*key) return QString("");
    const QString name = QString::fromUtf8(key);
    if (!m_loaded) return name;
    auto exact = m_texts.constFind(name);
    if (exact != m_texts.constEnd()) return *exact;
    // Two steps: the folded key gives the file's spelling, and that spelling gives the text.
    auto folded = m_foldedKeys.constFind(name.toLower());
    if (folded != m_foldedKeys.constEnd()) return m_texts.value(*folded);
    return QString("");
}

}  // namespace kyr
