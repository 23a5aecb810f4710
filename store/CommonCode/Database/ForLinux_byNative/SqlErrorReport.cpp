/*
 * Joins a caught SQL exception with its context, such as the failing statement, and writes the
 * report to standard error.
 */
#include "store/CommonCode/Database/ForLinux_byNative/SqlErrorReport.h"

#include <iostream>

std::string FormatSqlErrorReport(const Sqlw::SQLiteException& exception, const std::string& context) {
    return "SQLite Error, Error = " + exception.ToText() + ", DBString = " + context;
}

void ReportSqlError(const Sqlw::SQLiteException& exception, const std::string& context) {
    std::cerr << FormatSqlErrorReport(exception, context) << std::endl;
}
