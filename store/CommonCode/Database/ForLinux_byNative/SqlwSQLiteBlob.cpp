/*
 * Reads and writes one BLOB value in place through SQLite's incremental I/O. An object holds at
 * most one open handle; a null handle means closed, and the size query and transfers then throw.
 * Transfers pass a range check first, and their result code is then turned into an exception where
 * it reports a failure. The database is only borrowed and must outlive the open handle, because
 * error texts are read from its connection.
 */
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteBlob.h"

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteError.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

namespace Sqlw {

SQLiteBlob::SQLiteBlob() : mBlobHandle(nullptr), mDatabase(nullptr) {}

SQLiteBlob::SQLiteBlob(SQLiteDatabase* database, const std::string& databaseName, const std::string& tableName,
                       const std::string& columnName, int64_t rowId, int flags)
    : SQLiteBlob() {
    // The delegated constructor has already completed, so if this throws, the destructor still
    // runs and finds a null handle.
    OpenBlob(database, databaseName, tableName, columnName, rowId, flags);
}

SQLiteBlob::~SQLiteBlob() {
    // A destructor that lets an exception out ends the process.
    try {
        CloseBlob();
    } catch (const SQLiteException&) {
        // The handle is released whatever the close reports; nothing to add.
    }
}

void SQLiteBlob::OpenBlob(SQLiteDatabase* database, const std::string& databaseName, const std::string& tableName,
                          const std::string& columnName, int64_t rowId, int flags) {
    // Closes the previous BLOB while mDatabase still names its connection, so a close error is
    // read from the right one. If it throws, the new BLOB is not opened and the object stays
    // closed.
    CloseBlob();
    mDatabase = database;
    const int rc = sqlite3_blob_open(mDatabase->GetHandle(), databaseName.c_str(), tableName.c_str(),
                                     columnName.c_str(), rowId, flags, &mBlobHandle);
    if (rc != SQLITE_OK) {
        // Keeps the rule that a non-null handle is an open one, which CloseBlob and CheckRange
        // rely on.
        mBlobHandle = nullptr;
        SQLW_THROW(ErrorText(mDatabase->GetHandle(), rc));
    }
}

void SQLiteBlob::CloseBlob() {
    if (mBlobHandle == nullptr) {
        return;
    }
    // sqlite3_blob_close frees the handle even when it reports an error, so
    // it is forgotten before the error is thrown: it must never be closed twice.
    sqlite3_blob* handle = mBlobHandle;
    mBlobHandle = nullptr;
    const int rc = sqlite3_blob_close(handle);
    if (rc != SQLITE_OK) {
        SQLW_THROW(ErrorText(mDatabase->GetHandle(), rc));
    }
}

int SQLiteBlob::GetBlobSize() const {
    if (mBlobHandle == nullptr) {
        SQLW_THROW("GetBlobSize() no open BLOB handle");
    }
    return sqlite3_blob_bytes(mBlobHandle);
}

void SQLiteBlob::CheckRange(const char* noHandleText, const char* rangeText, int numberOfBytes, int offset) const {
    if (mBlobHandle == nullptr) {
        SQLW_THROW(noHandleText);
    }
    // Added in 64 bits, since 2147483647 + 1 would overflow an int. A range may end exactly at the
    // size: 4 bytes at offset 6 fit a 10-byte BLOB, at offset 7 they throw.
    if (static_cast<int64_t>(numberOfBytes) + offset > GetBlobSize()) {
        SQLW_THROW(rangeText);
    }
}

void SQLiteBlob::CheckTransfer(int rc, const char* expiredText) const {
    if (rc == SQLITE_OK) {
        return;
    }
    // SQLite answers SQLITE_ABORT once the row behind the handle was changed or deleted; the
    // handle stays expired, so the BLOB must be opened again.
    if (rc == SQLITE_ABORT) {
        SQLW_THROW(expiredText);
    }
    SQLW_THROW(ErrorText(mDatabase->GetHandle(), rc));
}

void SQLiteBlob::ReadBlob(void* buffer, int numberOfBytes, int offset) {
    CheckRange("ReadBlob() no open BLOB handle", "ReadBlob() offset and numberOfBytes exceed the BLOB size",
               numberOfBytes, offset);
    CheckTransfer(sqlite3_blob_read(mBlobHandle, buffer, numberOfBytes, offset),
                  "ReadBlob() BLOB handle expired - can not read BLOB");
}

void SQLiteBlob::WriteBlob(const void* buffer, int numberOfBytes, int offset) {
    CheckRange("WriteBlob() no open BLOB handle", "WriteBlob() offset and numberOfBytes exceed the BLOB size",
               numberOfBytes, offset);
    // SQLite's incremental write overwrites bytes but cannot make the BLOB longer, so a larger
    // value needs an SQL UPDATE first.
    CheckTransfer(sqlite3_blob_write(mBlobHandle, buffer, numberOfBytes, offset),
                  "WriteBlob() BLOB handle expired - can not write BLOB");
}

}  // namespace Sqlw
