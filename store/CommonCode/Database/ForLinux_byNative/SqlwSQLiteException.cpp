/*
 * Keeps copies of an error's message and source position and renders them as one text block for
 * callers or the error stream.
 */
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

#include <iostream>

namespace Sqlw {

// A null pointer becomes an empty string here, because building a std::string from null is
// undefined.
SQLiteException::SQLiteException(const char* fileName, int line, const char* message)
    : mMessage(message ? message : ""), mFileName(fileName ? fileName : ""), mLine(line) {}

SQLiteException::SQLiteException(const char* fileName, int line, const std::string& message)
    : mMessage(message), mFileName(fileName ? fileName : ""), mLine(line) {}

void SQLiteException::Print() const {
    std::cerr << ToText();
    std::cerr.flush();
}

std::string SQLiteException::ToText() const {
    return "file: " + mFileName + "\nline: " + std::to_string(mLine) + "\nerror: " + mMessage + "\n";
}

}  // namespace Sqlw
