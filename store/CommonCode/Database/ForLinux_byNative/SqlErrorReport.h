// What the connection and table classes do with an SQL error they catch:
// nothing of the exception leaves them, so the report is the only trace.
#pragma once

#include <string>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

// "SQLite Error, Error = <exception text>, DBString = <context>"
std::string FormatSqlErrorReport(const Sqlw::SQLiteException& exception, const std::string& context);

// Writes the report to the standard error stream.
void ReportSqlError(const Sqlw::SQLiteException& exception, const std::string& context);
