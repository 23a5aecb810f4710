// One prepared statement at a time on a SQLiteDatabase: stepping, column
// reads by number or name, parameter binding, single-value queries, a list of
// statements run as one transaction, and result printing for diagnosis.
// Every failure throws SQLiteException.
#pragma once

#include <sqlite3.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSqlText.h"

namespace Sqlw {

class SQLiteDatabase;

class SQLiteStatement {
public:
    explicit SQLiteStatement(SQLiteDatabase* database);
    virtual ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // --- preparing and running ---------------------------------------------
    // A statement still held is finalized first. Only the first statement of
    // the text is prepared.
    void Prepare(const char* sql);
    void Prepare(const std::string& sql);
    void Prepare(const char16_t* sql);
    // One step: true when a row is ready, false when the statement is done.
    bool Execute();
    bool ExecuteStep();
    // One step for reading rows: true for a row, false when done; every
    // failure throws.
    bool FetchRow();
    void Finalize();
    void ExecuteAndFinalize();
    void RunStatement(const char* sql);
    void RunStatement(const std::string& sql);
    void RunStatement(const char16_t* sql);
    void Reset();
    void ClearBindings();
    // Rows yielded from the current position; the statement is then reset,
    // so the next FetchRow starts at the first row again.
    int CountRows();
    int GetColumnCount() const;

    // --- reading columns (number from 0, or the column's name) --------------
    // Pointers point into SQLite's memory, valid until the next step, reset
    // or finalize.
    const char* GetColumnName(int column);
    const char* GetColumnName(const std::string& name);
    const char16_t* GetColumnName16(int column);
    const char16_t* GetColumnName16(const std::string& name);
    const unsigned char* GetColumnCString(int column);
    const unsigned char* GetColumnCString(const std::string& name);
    std::string GetColumnString(int column);  // NULL gives ""
    std::string GetColumnString(const std::string& name);
    const char16_t* GetColumnString16(int column);
    const char16_t* GetColumnString16(const std::string& name);
    double GetColumnDouble(int column);
    double GetColumnDouble(const std::string& name);
    int GetColumnInt(int column);
    int GetColumnInt(const std::string& name);
    bool GetColumnBool(int column);
    bool GetColumnBool(const std::string& name);
    int64_t GetColumnInt64(int column);
    int64_t GetColumnInt64(const std::string& name);
    // 1 integer, 2 float, 3 text, 4 blob, 5 null
    int GetColumnType(int column);
    int GetColumnType(const std::string& name);
    const void* GetColumnBlob(int column);
    const void* GetColumnBlob(const std::string& name);
    int GetColumnBytes(int column);
    int GetColumnBytes(const std::string& name);
    int GetColumnBytes16(int column);
    int GetColumnBytes16(const std::string& name);
    const char* GetColumnDatabaseName(int column);
    const char* GetColumnDatabaseName(const std::string& name);
    const char16_t* GetColumnDatabaseName16(int column);
    const char16_t* GetColumnDatabaseName16(const std::string& name);
    const char* GetColumnTableName(int column);
    const char* GetColumnTableName(const std::string& name);
    const char16_t* GetColumnTableName16(int column);
    const char16_t* GetColumnTableName16(const std::string& name);
    const char* GetColumnOriginName(int column);
    const char* GetColumnOriginName(const std::string& name);
    const char16_t* GetColumnOriginName16(int column);
    const char16_t* GetColumnOriginName16(const std::string& name);
    const char* GetColumnDeclaredDatatype(int column);
    const char* GetColumnDeclaredDatatype(const std::string& name);
    const char16_t* GetColumnDeclaredDatatype16(int column);
    const char16_t* GetColumnDeclaredDatatype16(const std::string& name);
    // The number of the named column (exact, case-sensitive).
    int GetAssignedColumnNumber(const std::string& name);

    // --- binding (index from 1); values are copied -------------------------
    void BindInt(int index, int value);
    void BindBool(int index, bool value);
    void BindString(int index, const std::string& value);
    void BindString16(int index, const char16_t* value);
    void BindDouble(int index, double value);
    void BindInt64(int index, int64_t value);
    void BindNull(int index);
    void BindBlob(int index, const void* data, int numberOfBytes);
    void BindZeroBlob(int index, int numberOfBytes);

    // --- single-value queries: column 0 of the first row, else the default --
    std::string QueryString(SqlText sql, const std::string& defaultValue);
    int QueryInt(SqlText sql, int defaultValue);
    int64_t QueryInt64(SqlText sql, int64_t defaultValue);
    double QueryDouble(SqlText sql, double defaultValue);
    // New arrays that the caller deletes with delete[]: the text up to its
    // first zero, terminated; a NULL value gives an empty text.
    char* QueryCString(SqlText sql, const char* defaultValue);
    char16_t* QueryString16(SqlText sql, const char16_t* defaultValue);
    // A new array (delete[]) holding all bytes of the value, zero bytes
    // included, plus a terminating zero; numberOfBytes receives the length
    // without the terminator. Without a row, the default text.
    char* QueryBlob(SqlText sql, const char* defaultValue, int& numberOfBytes);
    // Column 0 of the last row as a double; 0 when there is no row.
    double QueryAggregate(SqlText sql);

    // --- transactions -------------------------------------------------------
    void BeginTransaction();
    void AddTransactionStatement(const char* sql);
    void AddTransactionStatement(const std::string& sql);
    void AddTransactionStatement(const char16_t* sql);
    // Runs the added statements in the order they were added, then COMMIT.
    // On a failure: reports it on the standard error stream, rolls back and
    // returns false.
    bool CommitTransaction();
    void RollbackTransaction();
    void ClearTransactionStatements();

    // --- diagnosis output (standard output) --------------------------------
    void PrintTable(const std::string& sql, uint16_t columnWidth);
    void PrintTableColumnMetadata(const std::string& tableName, const std::string& columnName);

    // SQLite's printf, with its %q, %Q and %w quoting.
    static std::string Format(const char* format, ...);
    static std::string FormatV(const char* format, va_list arguments);

private:
    void RequireStatement() const;
    void RequireDatabase() const;
    void RequireColumnNumber(int column, const char* operation) const;
    // RequireStatement and RequireColumnNumber together.
    void RequireColumn(int column, const char* operation) const;
    void PrepareText(SqlText sql);
    [[noreturn]] void ThrowError(int rc) const;
    void CheckResult(int rc) const;
    uint16_t NextTransactionNumber();
    template <class T, class Getter>
    T QueryFirst(SqlText sql, T defaultValue, Getter getter);

    sqlite3_stmt* mStmtHandle;
    SQLiteDatabase* mDatabase;  // not owned
    std::map<uint16_t, std::pair<char*, bool>> mTransactionSql;
    std::map<uint16_t, std::pair<char16_t*, bool>> mTransactionSql16;
    uint16_t mTransactionCounter;
    std::map<std::string, int> mColumnNumbers;
    bool mColumnNamesMapped;
};

}  // namespace Sqlw
