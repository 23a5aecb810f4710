// Single-value queries: prepare, read column 0 of the first row (or take the
// default), finalize.
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"

#include "store/CommonCode/Database/ForLinux_byNative/SqlwTextCopy.h"

namespace Sqlw {

template <class T, class Getter>
T SQLiteStatement::QueryFirst(SqlText sql, T defaultValue, Getter getter) {
    PrepareText(sql);
    T value = FetchRow() ? getter() : defaultValue;
    Finalize();
    return value;
}

std::string SQLiteStatement::QueryString(SqlText sql, const std::string& defaultValue) {
    return QueryFirst(sql, defaultValue, [this] { return GetColumnString(0); });
}

int SQLiteStatement::QueryInt(SqlText sql, int defaultValue) {
    return QueryFirst(sql, defaultValue, [this] { return GetColumnInt(0); });
}

int64_t SQLiteStatement::QueryInt64(SqlText sql, int64_t defaultValue) {
    return QueryFirst(sql, defaultValue, [this] { return GetColumnInt64(0); });
}

double SQLiteStatement::QueryDouble(SqlText sql, double defaultValue) {
    return QueryFirst(sql, defaultValue, [this] { return GetColumnDouble(0); });
}

// The copies are taken before the statement is finalized, while SQLite's
// pointers are still valid.
char* SQLiteStatement::QueryCString(SqlText sql, const char* defaultValue) {
    PrepareText(sql);
    char* copy = NewTextCopy(FetchRow() ? reinterpret_cast<const char*>(GetColumnCString(0)) : defaultValue);
    Finalize();
    return copy;
}

char16_t* SQLiteStatement::QueryString16(SqlText sql, const char16_t* defaultValue) {
    PrepareText(sql);
    char16_t* copy = NewTextCopy(FetchRow() ? GetColumnString16(0) : defaultValue);
    Finalize();
    return copy;
}

// Unlike the text queries, a BLOB keeps every byte: its length comes from
// SQLite, not from the first zero byte.
char* SQLiteStatement::QueryBlob(SqlText sql, const char* defaultValue, int& numberOfBytes) {
    PrepareText(sql);
    char* copy;
    if (FetchRow()) {
        const char* blob = static_cast<const char*>(GetColumnBlob(0));
        numberOfBytes = blob != nullptr ? GetColumnBytes(0) : 0;
        copy = NewTerminatedCopy(blob, static_cast<size_t>(numberOfBytes));
    } else {
        numberOfBytes = static_cast<int>(TextLength(defaultValue));
        copy = NewTextCopy(defaultValue);
    }
    Finalize();
    return copy;
}

// Held as a double, exact for integers up to 2^53.
double SQLiteStatement::QueryAggregate(SqlText sql) {
    PrepareText(sql);
    double value = 0;
    while (FetchRow()) {
        value = GetColumnDouble(0);
    }
    Finalize();
    return value;
}

}  // namespace Sqlw
