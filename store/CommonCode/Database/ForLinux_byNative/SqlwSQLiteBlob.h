// Incremental access to one BLOB value of a row. The BLOB is closed (or the
// object destroyed) before its database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace Sqlw {

class SQLiteDatabase;

class SQLiteBlob {
public:
    SQLiteBlob();
    // Flags as sqlite3_blob_open takes them: 0 read-only, 1 read/write.
    SQLiteBlob(SQLiteDatabase* database, const std::string& databaseName, const std::string& tableName,
               const std::string& columnName, int64_t rowId, int flags);
    virtual ~SQLiteBlob();
    SQLiteBlob(const SQLiteBlob&) = delete;
    SQLiteBlob& operator=(const SQLiteBlob&) = delete;

    // Closes a BLOB that is open before opening the new one.
    void OpenBlob(SQLiteDatabase* database, const std::string& databaseName, const std::string& tableName,
                  const std::string& columnName, int64_t rowId, int flags);
    void CloseBlob();
    int GetBlobSize() const;
    void ReadBlob(void* buffer, int numberOfBytes, int offset);
    void WriteBlob(const void* buffer, int numberOfBytes, int offset);

private:
    void CheckRange(const char* noHandleText, const char* rangeText, int numberOfBytes, int offset) const;
    void CheckTransfer(int rc, const char* expiredText) const;

    sqlite3_blob* mBlobHandle;
    SQLiteDatabase* mDatabase;  // not owned
};

}  // namespace Sqlw
