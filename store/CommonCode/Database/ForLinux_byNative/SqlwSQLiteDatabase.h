// One SQLite connection. Every open works inside one long transaction that
// Close commits, with the file locked exclusively while it is open; the whole
// database can be moved into memory and later written back to a file.
#pragma once

#include <sqlite3.h>

#include <string>

namespace Sqlw {

class SQLiteDatabase {
public:
    SQLiteDatabase();
    SQLiteDatabase(const char* fileName, int flags, const char* vfsName);
    SQLiteDatabase(const std::string& fileName, int flags, const char* vfsName);
    explicit SQLiteDatabase(const char16_t* fileName);
    // Closes; a close that fails is not thrown from here (see the .cpp).
    virtual ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Flags and VFS name as sqlite3_open_v2 takes them; an open object is
    // closed (and so committed) first.
    void Open(const char* fileName, int flags, const char* vfsName);
    void Open(const std::string& fileName, int flags, const char* vfsName);
    // Read/write and create. Such an object cannot be moved into memory.
    void Open(const char16_t* fileName);
    void Close();

    // Replaces the file connection by an in-memory copy of the database; the
    // file stays attached as "origin" until Close.
    void CopyIntoMemory();
    // Writes the memory copy to the named file, or back over its origin when
    // the name is empty. Does nothing unless the database is in memory.
    void SaveMemoryCopy(const std::string& fileName);

    bool IsReadOnly() const;
    sqlite3* GetHandle() const { return mDatabaseHandle; }

    // Output callbacks of the shapes sqlite3_trace and sqlite3_profile take;
    // installing them is up to the caller.
    static void PrintTrace(void* userData, const char* sql);
    static void PrintProfile(void* userData, const char* sql, sqlite3_uint64 time);

private:
    void StartSession();

    sqlite3* mDatabaseHandle;
    std::string mFileName;  // UTF-8; empty while closed or after a UTF-16 open
    bool mInMemory;
};

}  // namespace Sqlw
