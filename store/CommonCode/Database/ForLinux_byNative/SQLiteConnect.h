// A database connection that owns one SQLite database, guards it with a
// re-entrant lock and opens it on demand; and its form for a ".db3" file.
#pragma once

#include <memory>
#include <string>

#include "common/os/oslock.h"

namespace Sqlw {
class SQLiteDatabase;
}

class CADOConnect {
public:
    CADOConnect();
    virtual ~CADOConnect();
    CADOConnect(const CADOConnect&) = delete;
    CADOConnect& operator=(const CADOConnect&) = delete;

    virtual bool SetConnection(const std::string& path, const std::string& text2, const std::string& text3) = 0;
    virtual bool QueryState() = 0;
    virtual void ClearTables() = 0;

    // Takes the lock and opens the database unless it is open already;
    // opened tells whether this call opened it. On false the lock is free.
    bool LockAndOpenIfClosed(bool& opened);
    // Closes when opened is set, then releases the lock.
    void CloseIfOpenedAndUnlock(bool opened);
    // Takes the lock and (re)opens the database; the caller keeps it open,
    // and other threads out, until CloseAndUnlock. On false the lock is free.
    bool LockAndOpen();
    void CloseAndUnlock();
    bool TryOpen();
    void TryClose();
    Sqlw::SQLiteDatabase* GetDatabase() { return m_pDatabase.get(); }

protected:
    std::unique_ptr<Sqlw::SQLiteDatabase> m_pDatabase;
    CLock m_lock;
    std::string m_strText2;  // kept for other kinds of connection; unused here
    std::string m_strText3;
    std::string m_strDbPath;  // UTF-8
};

class CDataBaseConnect : public CADOConnect {
public:
    CDataBaseConnect(const std::string& path, const std::string& text2, const std::string& text3);

    // Stores the path with ".db3" appended unless it already ends so.
    bool SetConnection(const std::string& path, const std::string& text2, const std::string& text3) override;
    bool QueryState() override;
    // Empties every table but "T_VERSION_INFO"; a table that refuses goes
    // unemptied and the others are still emptied.
    void ClearTables() override;
};
