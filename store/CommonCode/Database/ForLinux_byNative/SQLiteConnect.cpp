#include "store/CommonCode/Database/ForLinux_byNative/SQLiteConnect.h"

#include "store/CommonCode/Database/ForLinux_byNative/SqlErrorReport.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"

CADOConnect::CADOConnect() : m_pDatabase(new Sqlw::SQLiteDatabase()) {}

// The database's destructor closes it and throws nothing.
CADOConnect::~CADOConnect() = default;

bool CADOConnect::LockAndOpenIfClosed(bool& opened) {
    m_lock.Lock();
    if (m_pDatabase->GetHandle() != nullptr) {
        opened = false;
        return true;
    }
    opened = true;
    if (!TryOpen()) {
        m_lock.Unlock();
        return false;
    }
    return true;
}

void CADOConnect::CloseIfOpenedAndUnlock(bool opened) {
    if (opened) {
        TryClose();
    }
    m_lock.Unlock();
}

bool CADOConnect::LockAndOpen() {
    m_lock.Lock();
    if (!TryOpen()) {
        m_lock.Unlock();
        return false;
    }
    return true;
}

void CADOConnect::CloseAndUnlock() {
    TryClose();
    m_lock.Unlock();
}

bool CADOConnect::TryOpen() {
    try {
        m_pDatabase->Open(m_strDbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        return true;
    } catch (const Sqlw::SQLiteException& exception) {
        ReportSqlError(exception, "TryOpen " + m_strDbPath);
        return false;
    }
}

void CADOConnect::TryClose() {
    try {
        m_pDatabase->Close();
    } catch (const Sqlw::SQLiteException& exception) {
        ReportSqlError(exception, "TryClose " + m_strDbPath);
    }
}

CDataBaseConnect::CDataBaseConnect(const std::string& path, const std::string& text2, const std::string& text3) {
    SetConnection(path, text2, text3);
}

bool CDataBaseConnect::SetConnection(const std::string& path, const std::string& text2, const std::string& text3) {
    static const std::string suffix = ".db3";
    // Exact and case-sensitive: "data.DB3" becomes "data.DB3.db3".
    const bool hasSuffix = path.size() >= suffix.size() &&
                           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    m_strDbPath = hasSuffix ? path : path + suffix;
    // The Windows build carried the path from the ANSI code page (CP_ACP) to
    // CP_UTF8 through MultiByteToWideChar and WideCharToMultiByte. Here the
    // system code page is UTF-8, so the path already is what SQLite takes.
    m_strText2 = text2;
    m_strText3 = text3;
    return true;
}

bool CDataBaseConnect::QueryState() { return false; }

void CDataBaseConnect::ClearTables() {
    Sqlw::SQLiteStatement reader(m_pDatabase.get());
    Sqlw::SQLiteStatement writer(m_pDatabase.get());
    bool opened = false;
    if (!LockAndOpenIfClosed(opened)) {
        return;
    }
    const std::string select = "SELECT name FROM sqlite_master where type='table' ";
    try {
        reader.Prepare(select);
        if (reader.CountRows() != 0) {
            while (reader.FetchRow()) {
                const std::string name = reader.GetColumnString(0);
                if (name == "T_VERSION_INFO") {
                    continue;
                }
                // Quoted as an identifier: a name is never read as SQL.
                const std::string remove = Sqlw::SQLiteStatement::Format("DELETE FROM \"%w\"", name.c_str());
                try {
                    writer.RunStatement(remove);
                } catch (const Sqlw::SQLiteException& exception) {
                    ReportSqlError(exception, remove);
                }
            }
        }
    } catch (const Sqlw::SQLiteException& exception) {
        ReportSqlError(exception, select);
    }
    // No statement may outlive the work: a prepared one keeps the close
    // below from going through.
    reader.Finalize();
    writer.Finalize();
    CloseIfOpenedAndUnlock(opened);
}
