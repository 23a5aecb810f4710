// Column reads, by number and by name. A by-name read looks the number up
// and reads as the by-number form does.
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

namespace Sqlw {

// The map is built on the first lookup after a Prepare and reused for every row, so by-name reads
// in a loop do not rescan the columns. Names are known once the statement is prepared, so no row
// is needed. If two result columns are both called id, at 0 and 1, the lookup gives 1; the first
// is then reachable only by number.
int SQLiteStatement::GetAssignedColumnNumber(const std::string& name) {
    RequireStatement();
    if (!mColumnNamesMapped) {
        // PrepareText only lowers the flag, so names of the previous statement may still be in the
        // map.
        mColumnNumbers.clear();
        const int count = sqlite3_column_count(mStmtHandle);
        // A later column of the same name replaces an earlier one.
        for (int column = 0; column < count; ++column) {
            mColumnNumbers[sqlite3_column_name(mStmtHandle, column)] = column;
        }
        mColumnNamesMapped = true;
    }
    const auto found = mColumnNumbers.find(name);
    if (found == mColumnNumbers.end()) {
        SQLW_THROW("GetAssignedColumnNumber() column name '" + name + "' does not exists");
    }
    return found->second;
}

// Gives the result column's name, which is the AS alias where the query has one. Works before the
// first step.
const char* SQLiteStatement::GetColumnName(int column) {
    RequireColumn(column, "GetColumnName()");
    return sqlite3_column_name(mStmtHandle, column);
}

// An unknown name throws from the lookup, so the message names GetAssignedColumnNumber() and not
// this method. The other by-name reads behave the same.
const char* SQLiteStatement::GetColumnName(const std::string& name) {
    return GetColumnName(GetAssignedColumnNumber(name));
}

// SQLite returns UTF-16 as const void*, hence the cast. Asking for the same column's name in the
// other encoding may invalidate a pointer obtained earlier.
const char16_t* SQLiteStatement::GetColumnName16(int column) {
    RequireColumn(column, "GetColumnName16()");
    return static_cast<const char16_t*>(sqlite3_column_name16(mStmtHandle, column));
}

const char16_t* SQLiteStatement::GetColumnName16(const std::string& name) {
    return GetColumnName16(GetAssignedColumnNumber(name));
}

// A NULL value gives a null pointer here, whereas GetColumnString turns it into an empty string.
const unsigned char* SQLiteStatement::GetColumnCString(int column) {
    RequireColumn(column, "GetColumnCString()");
    return sqlite3_column_text(mStmtHandle, column);
}

const unsigned char* SQLiteStatement::GetColumnCString(const std::string& name) {
    return GetColumnCString(GetAssignedColumnNumber(name));
}

std::string SQLiteStatement::GetColumnString(int column) {
    RequireColumn(column, "GetColumnString()");
    const unsigned char* text = sqlite3_column_text(mStmtHandle, column);
    if (text == nullptr) {
        return std::string();
    }
    // The order matters: sqlite3_column_text first converts the value to UTF-8, and the byte count
    // then belongs to that form. Using the count keeps zero bytes inside the text, so a three-byte
    // value with a zero in the middle gives a string of length 3.
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(mStmtHandle, column));
}

std::string SQLiteStatement::GetColumnString(const std::string& name) {
    return GetColumnString(GetAssignedColumnNumber(name));
}

// Null for a NULL value. The value may be converted in place to UTF-16, which ends the life of a
// pointer taken earlier with GetColumnCString.
const char16_t* SQLiteStatement::GetColumnString16(int column) {
    RequireColumn(column, "GetColumnString16()");
    return static_cast<const char16_t*>(sqlite3_column_text16(mStmtHandle, column));
}

const char16_t* SQLiteStatement::GetColumnString16(const std::string& name) {
    return GetColumnString16(GetAssignedColumnNumber(name));
}

// SQLite converts other types: NULL reads as 0.0 and the text '1.5abc' as 1.5, without an error.
double SQLiteStatement::GetColumnDouble(int column) {
    RequireColumn(column, "GetColumnDouble()");
    return sqlite3_column_double(mStmtHandle, column);
}

double SQLiteStatement::GetColumnDouble(const std::string& name) {
    return GetColumnDouble(GetAssignedColumnNumber(name));
}

// Only the low 32 bits of the stored integer arrive: 4294967297 reads as 1. Use GetColumnInt64
// where values can exceed an int.
int SQLiteStatement::GetColumnInt(int column) {
    RequireColumn(column, "GetColumnInt()");
    return sqlite3_column_int(mStmtHandle, column);
}

int SQLiteStatement::GetColumnInt(const std::string& name) {
    return GetColumnInt(GetAssignedColumnNumber(name));
}

// The value is converted to an integer first, so NULL and text without leading digits, such as
// 'true', read as false.
bool SQLiteStatement::GetColumnBool(int column) {
    RequireColumn(column, "GetColumnBool()");
    return sqlite3_column_int(mStmtHandle, column) != 0;
}

bool SQLiteStatement::GetColumnBool(const std::string& name) {
    return GetColumnBool(GetAssignedColumnNumber(name));
}

// NULL also reads as 0; only GetColumnType tells the two apart.
int64_t SQLiteStatement::GetColumnInt64(int column) {
    RequireColumn(column, "GetColumnInt64()");
    return sqlite3_column_int64(mStmtHandle, column);
}

int64_t SQLiteStatement::GetColumnInt64(const std::string& name) {
    return GetColumnInt64(GetAssignedColumnNumber(name));
}

// Ask for the type before reading the value: once a read has converted it, SQLite no longer
// defines the result.
int SQLiteStatement::GetColumnType(int column) {
    RequireColumn(column, "GetColumnType()");
    return sqlite3_column_type(mStmtHandle, column);
}

int SQLiteStatement::GetColumnType(const std::string& name) {
    return GetColumnType(GetAssignedColumnNumber(name));
}

// A zero-length BLOB gives a null pointer just as NULL does. Read the pointer first and then
// GetColumnBytes for its length.
const void* SQLiteStatement::GetColumnBlob(int column) {
    RequireColumn(column, "GetColumnBlob()");
    return sqlite3_column_blob(mStmtHandle, column);
}

const void* SQLiteStatement::GetColumnBlob(const std::string& name) {
    return GetColumnBlob(GetAssignedColumnNumber(name));
}

// Counts the bytes of a BLOB or of the UTF-8 text, without the terminator. A number is converted
// to text first, so 12345 gives 5.
int SQLiteStatement::GetColumnBytes(int column) {
    RequireColumn(column, "GetColumnBytes()");
    return sqlite3_column_bytes(mStmtHandle, column);
}

int SQLiteStatement::GetColumnBytes(const std::string& name) {
    return GetColumnBytes(GetAssignedColumnNumber(name));
}

// Counts bytes, not characters, of the UTF-16 form: 'abc' gives 6 where GetColumnBytes gives 3.
// Pair it with GetColumnString16, since the conversion may invalidate a UTF-8 pointer.
int SQLiteStatement::GetColumnBytes16(int column) {
    RequireColumn(column, "GetColumnBytes16()");
    return sqlite3_column_bytes16(mStmtHandle, column);
}

int SQLiteStatement::GetColumnBytes16(const std::string& name) {
    return GetColumnBytes16(GetAssignedColumnNumber(name));
}

// The database, table and origin name reads need an SQLite library built with
// SQLITE_ENABLE_COLUMN_METADATA. They describe where the column comes from, so an expression or
// subquery constant gives null.
const char* SQLiteStatement::GetColumnDatabaseName(int column) {
    RequireColumn(column, "GetColumnDatabaseName()");
    return sqlite3_column_database_name(mStmtHandle, column);
}

const char* SQLiteStatement::GetColumnDatabaseName(const std::string& name) {
    return GetColumnDatabaseName(GetAssignedColumnNumber(name));
}

const char16_t* SQLiteStatement::GetColumnDatabaseName16(int column) {
    RequireColumn(column, "GetColumnDatabaseName16()");
    return static_cast<const char16_t*>(sqlite3_column_database_name16(mStmtHandle, column));
}

const char16_t* SQLiteStatement::GetColumnDatabaseName16(const std::string& name) {
    return GetColumnDatabaseName16(GetAssignedColumnNumber(name));
}

// Names the real table, not its alias: for SELECT t.x FROM orders AS t it gives orders.
const char* SQLiteStatement::GetColumnTableName(int column) {
    RequireColumn(column, "GetColumnTableName()");
    return sqlite3_column_table_name(mStmtHandle, column);
}

const char* SQLiteStatement::GetColumnTableName(const std::string& name) {
    return GetColumnTableName(GetAssignedColumnNumber(name));
}

const char16_t* SQLiteStatement::GetColumnTableName16(int column) {
    RequireColumn(column, "GetColumnTableName16()");
    return static_cast<const char16_t*>(sqlite3_column_table_name16(mStmtHandle, column));
}

const char16_t* SQLiteStatement::GetColumnTableName16(const std::string& name) {
    return GetColumnTableName16(GetAssignedColumnNumber(name));
}

// Gives the column's name in its table: for SELECT price AS p this is price, while GetColumnName
// gives p.
const char* SQLiteStatement::GetColumnOriginName(int column) {
    RequireColumn(column, "GetColumnOriginName()");
    return sqlite3_column_origin_name(mStmtHandle, column);
}

const char* SQLiteStatement::GetColumnOriginName(const std::string& name) {
    return GetColumnOriginName(GetAssignedColumnNumber(name));
}

const char16_t* SQLiteStatement::GetColumnOriginName16(int column) {
    RequireColumn(column, "GetColumnOriginName16()");
    return static_cast<const char16_t*>(sqlite3_column_origin_name16(mStmtHandle, column));
}

const char16_t* SQLiteStatement::GetColumnOriginName16(const std::string& name) {
    return GetColumnOriginName16(GetAssignedColumnNumber(name));
}

// Returns the type as written in CREATE TABLE, which need not match what GetColumnType reports for
// the current value. An expression such as count(*) has no declared type and gives null.
const char* SQLiteStatement::GetColumnDeclaredDatatype(int column) {
    RequireColumn(column, "GetColumnDeclaredDatatype()");
    return sqlite3_column_decltype(mStmtHandle, column);
}

const char* SQLiteStatement::GetColumnDeclaredDatatype(const std::string& name) {
    return GetColumnDeclaredDatatype(GetAssignedColumnNumber(name));
}

// Null for an expression, as in the UTF-8 form, so test the pointer before using it as text.
const char16_t* SQLiteStatement::GetColumnDeclaredDatatype16(int column) {
    RequireColumn(column, "GetColumnDeclaredDatatype16()");
    return static_cast<const char16_t*>(sqlite3_column_decltype16(mStmtHandle, column));
}

const char16_t* SQLiteStatement::GetColumnDeclaredDatatype16(const std::string& name) {
    return GetColumnDeclaredDatatype16(GetAssignedColumnNumber(name));
}

}  // namespace Sqlw
