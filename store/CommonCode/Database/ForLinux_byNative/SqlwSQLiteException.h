// The one error type of the SQLite wrapper: every failure inside the wrapper
// is thrown as this, by value, with the raising source file and line.
#pragma once

#include <string>

namespace Sqlw {

class SQLiteException {
public:
    SQLiteException(const char* fileName, int line, const char* message);
    SQLiteException(const char* fileName, int line, const std::string& message);
    SQLiteException(const SQLiteException& other) = default;

    // Writes ToText() to the standard error stream and flushes it.
    void Print() const;
    // "file: <file>\nline: <line>\nerror: <message>\n"
    std::string ToText() const;

    const std::string& Message() const { return mMessage; }

private:
    std::string mMessage;
    std::string mFileName;
    int mLine;
};

}  // namespace Sqlw

// Throws a Sqlw::SQLiteException that names the throwing source line.
#define SQLW_THROW(message) throw ::Sqlw::SQLiteException(__FILE__, __LINE__, (message))
