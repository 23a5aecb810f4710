#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"

#include <iostream>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteBackup.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteError.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

namespace Sqlw {

namespace {

// Opens a connection or throws with its message; a failed open still hands
// back a handle that has to be closed.
sqlite3* OpenConnection(const char* fileName, int flags, const char* vfsName) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(fileName, &handle, flags, vfsName);
    if (rc != SQLITE_OK) {
        const std::string message = ErrorText(handle, rc);
        sqlite3_close(handle);
        SQLW_THROW(message);
    }
    return handle;
}

}  // namespace

SQLiteDatabase::SQLiteDatabase() : mDatabaseHandle(nullptr), mInMemory(false) {}

SQLiteDatabase::SQLiteDatabase(const char* fileName, int flags, const char* vfsName)
    : SQLiteDatabase() {
    Open(fileName, flags, vfsName);
}

SQLiteDatabase::SQLiteDatabase(const std::string& fileName, int flags, const char* vfsName)
    : SQLiteDatabase() {
    Open(fileName, flags, vfsName);
}

SQLiteDatabase::SQLiteDatabase(const char16_t* fileName) : SQLiteDatabase() {
    Open(fileName);
}

SQLiteDatabase::~SQLiteDatabase() {
    try {
        Close();
    } catch (const SQLiteException&) {
        // A destructor must not throw. A close refused because statements or
        // blobs are still open leaves the handle here: close it as soon as
        // they are finalized, so neither the memory nor the file lock leaks.
        if (mDatabaseHandle != nullptr) {
            sqlite3_close_v2(mDatabaseHandle);
            mDatabaseHandle = nullptr;
        }
    }
}

void SQLiteDatabase::Open(const char* fileName, int flags, const char* vfsName) {
    Close();
    mDatabaseHandle = OpenConnection(fileName, flags, vfsName);
    StartSession();
    mFileName = fileName != nullptr ? fileName : "";
}

void SQLiteDatabase::Open(const std::string& fileName, int flags, const char* vfsName) {
    Open(fileName.c_str(), flags, vfsName);
}

void SQLiteDatabase::Open(const char16_t* fileName) {
    Close();
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open16(fileName, &handle);
    if (rc != SQLITE_OK) {
        const std::string message = ErrorText(handle, rc);
        sqlite3_close(handle);
        SQLW_THROW(message);
    }
    mDatabaseHandle = handle;
    StartSession();
}

// The connection keeps its file lock for its whole life and works inside one
// transaction from open to close. The results are deliberately not checked:
// a read-only or in-memory database refuses some of them harmlessly.
void SQLiteDatabase::StartSession() {
    sqlite3_exec(mDatabaseHandle, "PRAGMA synchronous = normal", nullptr, nullptr, nullptr);
    sqlite3_exec(mDatabaseHandle, "PRAGMA journal_mode = TRUNCATE", nullptr, nullptr, nullptr);
    sqlite3_exec(mDatabaseHandle, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_exec(mDatabaseHandle, "begin;", nullptr, nullptr, nullptr);
}

void SQLiteDatabase::Close() {
    if (mDatabaseHandle == nullptr) {
        mFileName.clear();
        mInMemory = false;
        return;
    }
    // Detach only while attached, so a Close retried after a refused close
    // gets as far as closing.
    if (mInMemory && sqlite3_db_filename(mDatabaseHandle, "origin") != nullptr) {
        const int rc = sqlite3_exec(mDatabaseHandle, "DETACH DATABASE origin", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            SQLW_THROW(ErrorText(mDatabaseHandle, rc));
        }
    }
    // Commit only what is still open: after an explicit COMMIT the
    // connection runs in autocommit mode and there is nothing to commit.
    std::string commitError;
    if (sqlite3_get_autocommit(mDatabaseHandle) == 0) {
        const int rc = sqlite3_exec(mDatabaseHandle, "commit;", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            commitError = ErrorText(mDatabaseHandle, rc);
        }
    }
    const int rc = sqlite3_close(mDatabaseHandle);
    if (rc != SQLITE_OK) {
        SQLW_THROW(ErrorText(mDatabaseHandle, rc));
    }
    mDatabaseHandle = nullptr;
    mFileName.clear();
    mInMemory = false;
    // The close itself went through (and rolled the failed work back); the
    // object is closed either way, and the caller learns the work was lost.
    if (!commitError.empty()) {
        SQLW_THROW(commitError);
    }
}

void SQLiteDatabase::CopyIntoMemory() {
    if (mInMemory) {
        return;
    }
    if (mFileName.empty()) {
        SQLW_THROW("Can't move a database with a UTF16 filename to memory!");
    }
    sqlite3* memory = nullptr;
    int rc = sqlite3_open(":memory:", &memory);
    if (rc != SQLITE_OK) {
        const std::string message = ErrorText(memory, rc);
        sqlite3_close(memory);
        SQLW_THROW(message);
    }
    sqlite3* file = mDatabaseHandle;
    // The copy is taken page by page with the backup API: an exact image, so
    // no trigger fires on the way and SQLite's own tables (sqlite_sequence,
    // sqlite_stat1) come along unchanged. The open-time transaction is
    // committed first so the copy holds all of its work.
    try {
        if (sqlite3_get_autocommit(file) == 0) {
            rc = sqlite3_exec(file, "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                SQLW_THROW(ErrorText(file, rc));
            }
        }
        CopyDatabasePages(memory, file);
        rc = sqlite3_close(file);
        if (rc != SQLITE_OK) {
            SQLW_THROW(ErrorText(file, rc));
        }
    } catch (const SQLiteException&) {
        // The file connection is still open: leave it as it was, inside its
        // long transaction.
        sqlite3_close(memory);
        if (sqlite3_get_autocommit(file) != 0) {
            sqlite3_exec(file, "begin;", nullptr, nullptr, nullptr);
        }
        throw;
    }
    mDatabaseHandle = memory;

    // The file is bound as a parameter, so no character of its name can
    // change the statement.
    sqlite3_stmt* attach = nullptr;
    rc = sqlite3_prepare_v2(memory, "ATTACH DATABASE ?1 AS origin", -1, &attach, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_bind_text(attach, 1, mFileName.c_str(), -1, SQLITE_TRANSIENT);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(attach);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(attach);
    if (rc != SQLITE_OK) {
        // The file connection is gone and holds everything committed; end
        // closed rather than half in memory.
        const std::string message = ErrorText(memory, rc);
        sqlite3_close(memory);
        mDatabaseHandle = nullptr;
        mFileName.clear();
        SQLW_THROW(message);
    }
    mInMemory = true;
}

void SQLiteDatabase::SaveMemoryCopy(const std::string& fileName) {
    if (!mInMemory) {
        return;
    }
    const std::string& target = fileName.empty() ? mFileName : fileName;
    sqlite3* file = OpenConnection(target.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    try {
        CopyDatabasePages(file, mDatabaseHandle);
    } catch (const SQLiteException&) {
        sqlite3_close(file);
        throw;
    }
    const int rc = sqlite3_close(file);
    if (rc != SQLITE_OK) {
        const std::string message = ErrorText(file, rc);
        sqlite3_close_v2(file);
        SQLW_THROW(message);
    }
}

bool SQLiteDatabase::IsReadOnly() const {
    // A closed object has no "main" either; asking SQLite with a null
    // connection would crash.
    const int rc = mDatabaseHandle != nullptr ? sqlite3_db_readonly(mDatabaseHandle, "main") : -1;
    if (rc == -1) {
        SQLW_THROW("'main' is not the name of a database on connection mDatabaseHandle");
    }
    return rc == 1;
}

void SQLiteDatabase::PrintTrace(void* userData, const char* sql) {
    std::cout << "trace: " << sql << std::endl;
}

void SQLiteDatabase::PrintProfile(void* userData, const char* sql, sqlite3_uint64 time) {
    std::cout << "profile: " << sql << std::endl;
    std::cout << "profile time: " << time << std::endl;
}

}  // namespace Sqlw
