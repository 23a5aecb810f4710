// Preparing, stepping and binding; the checks the other operations share.
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteError.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

namespace Sqlw {

// The database pointer is stored unchecked; a null one is noticed when PrepareText calls
// RequireDatabase.
SQLiteStatement::SQLiteStatement(SQLiteDatabase* database)
    : mStmtHandle(nullptr), mDatabase(database), mTransactionCounter(0), mColumnNamesMapped(false) {}

SQLiteStatement::~SQLiteStatement() {
    // Touches only the statement handle: the database object may already be
    // gone, its connection waiting for this finalize to close.
    Finalize();
    ClearTransactionStatements();
}

// Execute and FetchRow do not call this: sqlite3_step itself answers a null statement with
// SQLITE_MISUSE, which they throw.
void SQLiteStatement::RequireStatement() const {
    if (mStmtHandle == nullptr) {
        SQLW_THROW("empty statement pointer");
    }
}

// A closed database counts as none: SQLite must never be handed a null
// connection.
void SQLiteStatement::RequireDatabase() const {
    if (mDatabase == nullptr || mDatabase->GetHandle() == nullptr) {
        SQLW_THROW("database pointer invalid");
    }
}

// Valid numbers run from 0 to count - 1: with three columns, 2 passes while 3 and -1 throw. The
// operation text starts the message, so the error names the public method that was called.
void SQLiteStatement::RequireColumnNumber(int column, const char* operation) const {
    if (column < 0 || column >= sqlite3_column_count(mStmtHandle)) {
        SQLW_THROW(std::string(operation) + " column number does not exists");
    }
}

void SQLiteStatement::RequireColumn(int column, const char* operation) const {
    RequireStatement();
    RequireColumnNumber(column, operation);
}

// Without a database the null handle makes ErrorText fall back to the text of rc.
void SQLiteStatement::ThrowError(int rc) const {
    SQLW_THROW(ErrorText(mDatabase != nullptr ? mDatabase->GetHandle() : nullptr, rc));
}

void SQLiteStatement::CheckResult(int rc) const {
    if (rc != SQLITE_OK) {
        ThrowError(rc);
    }
}

// All Prepare overloads meet here; SqlText records which encoding the caller passed, and that
// picks the SQLite call.
void SQLiteStatement::PrepareText(SqlText sql) {
    // A statement left over from an operation that failed half-way would
    // otherwise leak and keep the connection from closing.
    Finalize();
    // The name map describes the previous statement's columns. Left valid, a by-name read on the
    // new statement could return an old column number.
    mColumnNamesMapped = false;
    RequireDatabase();
    sqlite3* db = mDatabase->GetHandle();
    // The length -1 makes SQLite read up to the terminating zero.
    const int rc = sql.IsUtf16() ? sqlite3_prepare16_v2(db, sql.Utf16(), -1, &mStmtHandle, nullptr)
                                 : sqlite3_prepare_v2(db, sql.Utf8(), -1, &mStmtHandle, nullptr);
    if (rc != SQLITE_OK) {
        mStmtHandle = nullptr;
        ThrowError(rc);
    }
    // SQLite reports success but hands back no statement when the text is empty or holds only a
    // comment; that is treated as a failure here.
    if (mStmtHandle == nullptr) {
        SQLW_THROW("Prepare() SQL statement failed");
    }
}

void SQLiteStatement::Prepare(const char* sql) { PrepareText(sql); }
void SQLiteStatement::Prepare(const std::string& sql) { PrepareText(sql); }
void SQLiteStatement::Prepare(const char16_t* sql) { PrepareText(sql); }

// The statement stays held after the step, so a caller can read the row's columns or step again.
bool SQLiteStatement::Execute() {
    const int rc = sqlite3_step(mStmtHandle);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // ThrowError is declared noreturn, which is why no return value follows.
    ThrowError(rc);
}

bool SQLiteStatement::ExecuteStep() { return Execute(); }

// Only SQLITE_DONE ends the rows: a constraint, I/O, corruption or any other
// error is thrown, never taken for "no more rows".
bool SQLiteStatement::FetchRow() {
    const int rc = sqlite3_step(mStmtHandle);
    switch (rc) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    // These two cases throw a fixed text naming FetchRow instead of the connection's message.
    case SQLITE_BUSY:
        SQLW_THROW("FetchRow() SQLITE_BUSY");
    case SQLITE_MISUSE:
        SQLW_THROW("FetchRow() SQLITE_MISUSE");
    default:
        ThrowError(rc);
    }
}

// SQLite ignores a null statement, so a repeated call does nothing. The result is dropped because
// it only repeats the error of the last step, which was already thrown there.
void SQLiteStatement::Finalize() {
    sqlite3_finalize(mStmtHandle);
    mStmtHandle = nullptr;
}

// Takes a single step, which completes an INSERT, UPDATE or DDL statement; of a query, only the
// first row would be computed and then discarded.
void SQLiteStatement::ExecuteAndFinalize() {
    Execute();
    Finalize();
}

void SQLiteStatement::RunStatement(const char* sql) {
    Prepare(sql);
    ExecuteAndFinalize();
}

void SQLiteStatement::RunStatement(const std::string& sql) {
    Prepare(sql);
    ExecuteAndFinalize();
}

void SQLiteStatement::RunStatement(const char16_t* sql) {
    Prepare(sql);
    ExecuteAndFinalize();
}

// sqlite3_reset returns the error of the preceding step, so after a failed step this throws
// although the statement has been reset. Bound values survive a reset; ClearBindings sets them to
// NULL.
void SQLiteStatement::Reset() {
    RequireStatement();
    CheckResult(sqlite3_reset(mStmtHandle));
}

void SQLiteStatement::ClearBindings() {
    RequireStatement();
    CheckResult(sqlite3_clear_bindings(mStmtHandle));
}

// Rows already fetched are not counted: with five rows and two of them read, the result is 3.
int SQLiteStatement::CountRows() {
    int count = 0;
    while (FetchRow()) {
        ++count;
    }
    Reset();
    return count;
}

int SQLiteStatement::GetColumnCount() const {
    RequireStatement();
    return sqlite3_column_count(mStmtHandle);
}

// An index outside the statement's parameters throws, and so does binding after a step without a
// Reset in between. The other Bind methods follow the same rules.
void SQLiteStatement::BindInt(int index, int value) {
    RequireStatement();
    CheckResult(sqlite3_bind_int(mStmtHandle, index, value));
}

// Stored as integer 1 or 0, the form GetColumnBool reads back.
void SQLiteStatement::BindBool(int index, bool value) { BindInt(index, value ? 1 : 0); }

// The length comes from size(), not from a terminator, so zero bytes inside the string are bound
// too. SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be passed.
void SQLiteStatement::BindString(int index, const std::string& value) {
    RequireStatement();
    CheckResult(sqlite3_bind_text(mStmtHandle, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

// Reads up to the terminating zero, unlike BindString; a null pointer binds NULL.
void SQLiteStatement::BindString16(int index, const char16_t* value) {
    RequireStatement();
    CheckResult(sqlite3_bind_text16(mStmtHandle, index, value, -1, SQLITE_TRANSIENT));
}

void SQLiteStatement::BindDouble(int index, double value) {
    RequireStatement();
    CheckResult(sqlite3_bind_double(mStmtHandle, index, value));
}

void SQLiteStatement::BindInt64(int index, int64_t value) {
    RequireStatement();
    CheckResult(sqlite3_bind_int64(mStmtHandle, index, value));
}

void SQLiteStatement::BindNull(int index) {
    RequireStatement();
    CheckResult(sqlite3_bind_null(mStmtHandle, index));
}

// A null data pointer binds NULL whatever the length says, not an empty BLOB.
void SQLiteStatement::BindBlob(int index, const void* data, int numberOfBytes) {
    RequireStatement();
    CheckResult(sqlite3_bind_blob(mStmtHandle, index, data, numberOfBytes, SQLITE_TRANSIENT));
}

// Reserves a BLOB of zeros without the caller allocating it; the content can be written later
// through SQLiteBlob, which cannot change the size.
void SQLiteStatement::BindZeroBlob(int index, int numberOfBytes) {
    RequireStatement();
    CheckResult(sqlite3_bind_zeroblob(mStmtHandle, index, numberOfBytes));
}

namespace {

// Takes ownership of a string allocated by SQLite: it must go back through sqlite3_free, not free
// or delete. Null means the formatting ran out of memory.
std::string TakeSqliteText(char* text) {
    if (text == nullptr) {
        SQLW_THROW("unable to allocate enough memory to hold the resulting string");
    }
    std::string copy(text);
    sqlite3_free(text);
    return copy;
}

}  // namespace

std::string SQLiteStatement::Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char* text = sqlite3_vmprintf(format, arguments);
    // The argument list is ended before TakeSqliteText, which may throw.
    va_end(arguments);
    return TakeSqliteText(text);
}

// The caller starts and ends the argument list, and must not read further arguments from it after
// this call.
std::string SQLiteStatement::FormatV(const char* format, va_list arguments) {
    return TakeSqliteText(sqlite3_vmprintf(format, arguments));
}

}  // namespace Sqlw
