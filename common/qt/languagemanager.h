// The language texts: every text the player shows comes from a language file
// by key (IDS_ and IDCS_ keys).
//
// The language is picked once at start-up (load) and its file found through
// a list of search folders. Language files are Qt INI files read with the
// UTF-8 codec; the texts are the group "text". What the INI format makes of
// a file, and so how texts are written:
//   - a value holding ',' or ';', or starting or ending with blanks, or
//     holding '"', is written in double quotes ("Hello, world"), with '"'
//     and '\' escaped as \" and \\ inside - the form QSettings itself writes;
//     an unquoted value with commas is read as a list, which text() gives
//     back joined by ", ";
//   - keys at the top of a file are written under [General]; a group really
//     named General is written [%General];
//   - key names match without regard to letter case when no key matches
//     exactly, as on Windows.
//
// The texts are read once, by load, into a table that is not written again
// until the next load or unload; so text() may be called from any thread
// between them (export threads name their files with it), which a shared
// QSettings would not allow.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace kyr {

class LanguageManager {
public:
    // The program's one manager, built before main.
    static LanguageManager& instance();

    LanguageManager();

    // Adds `folder` (when not empty) and the application's folder to the
    // search folders, picks the language id (the argument unless -1 or 0,
    // else the index's LanguageId, else the system locale) and the file (the
    // argument, else the index's entry for the id), and opens it; a file that
    // is not found is replaced by "language/English (United States).ini".
    // True when a language file object exists afterwards - also when no file
    // was found at all (every text is then empty, and a warning is logged).
    bool load(int languageId, const QString& folder, const QString& fileName);
    // Drops the language file: texts then come back as their keys.
    void unload();

    // The text of the key: "" for a null or empty key and for a key the file
    // lacks; the key itself while no language file is loaded.
    QString text(const char* key) const;

    int languageId() const { return m_languageId; }
    const QStringList& searchPaths() const { return m_searchPaths; }

    // Appends the absolute form of the folder unless it is listed already;
    // returns true.
    bool addSearchPath(const QString& folder);
    void removeSearchPath(const QString& folder);

    // The first existing file of that relative name in the search folders,
    // the current folder or the application's folder, as an absolute path;
    // an absolute name as it is; "" for ""; ":" + name (a Qt resource) when
    // none exists.
    QString findFile(const QString& name) const;
    // The same for a folder, except that after the current folder the
    // application's folder joined with the name is returned untested.
    QString findFolder(const QString& name) const;

    // A relative folder resolved against the application's folder.
    static QString absolutePath(const QString& folder);

private:
    QStringList m_searchPaths;
    int m_languageId = 1033;
    bool m_loaded = false;
    QHash<QString, QString> m_texts;       // the group "text", by key
    QHash<QString, QString> m_foldedKeys;  // lower-case key -> the first key of that spelling
};

}  // namespace kyr
