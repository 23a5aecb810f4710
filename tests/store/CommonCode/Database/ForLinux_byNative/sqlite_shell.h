// Test helpers: the sqlite3 shell as an independent reader of the files the
// classes under test write.
#pragma once

#include <sqlite3.h>

#include <string>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

namespace sqltest {

constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// The message of the SQLiteException that running f throws; "" when none.
template <class F>
std::string ThrownMessage(F f) {
    try {
        f();
    } catch (const Sqlw::SQLiteException& e) {
        return e.Message();
    }
    return "";
}

// Runs the sqlite3 shell on the file with the script on its standard input
// (HOME pointed away from any ~/.sqliterc); returns what it printed, error
// messages included.
std::string Shell(const std::string& file, const std::string& script);

// The shell's ".dump" of the file.
std::string Dump(const std::string& file);

// The shell's answer to "PRAGMA integrity_check;", without the line break.
std::string IntegrityCheck(const std::string& file);

// Copies a file byte for byte.
void CopyFile(const std::string& from, const std::string& to);

}  // namespace sqltest
