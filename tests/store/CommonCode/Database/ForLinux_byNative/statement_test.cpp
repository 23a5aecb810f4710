// SQLiteStatement: preparing, stepping, reading, binding and single-value
// queries, with the file read back by the sqlite3 shell where it matters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"
#include "tests/support/tempdir.h"

using Sqlw::SQLiteDatabase;
using Sqlw::SQLiteException;
using Sqlw::SQLiteStatement;
using sqltest::kReadWriteCreate;
using sqltest::Shell;
using sqltest::ThrownMessage;

namespace {

// Counts the statements of the connection that are not finalized yet, whether they are fresh, half
// read or finished. Passing nullptr to sqlite3_next_stmt starts the walk.
int LiveStatements(sqlite3* db) {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
        ++count;
    }
    return count;
}

// Each test gets its own database file with three rows in t. The order of the members matters: s
// points to db and db uses a file in dir, so destruction in reverse order ends the statement
// first, then the connection, then the folder.
class StatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(file, kReadWriteCreate, nullptr);
        s.RunStatement("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT)");
        // Only row 1 has a NULL note. The tests insert id 1 again to violate the primary key and
        // ask for id 9 to get no row.
        s.RunStatement("INSERT INTO t VALUES(1, 'one', 1.5, NULL), (2, 'two', 2.5, 'x'), (3, 'three', 3.5, 'y')");
    }

    testsupport::TempDir dir;
    std::string file = dir.file("statement.db3");
    SQLiteDatabase db;
    SQLiteStatement s{&db};
};

// SQLite compiles blank or comment-only text without an error but yields no statement, so the
// message here is the class's own. Text with a real mistake gives SQLite's message instead, for
// UTF-8 and UTF-16 alike.
TEST_F(StatementTest, PrepareRefusesTextWithoutAStatement) {
    for (const char* sql : {"", "   ", "-- only a comment", "/* block */"}) {
        EXPECT_EQ(ThrownMessage([&] { s.Prepare(sql); }), "Prepare() SQL statement failed") << sql;
    }
    EXPECT_EQ(ThrownMessage([&] { s.Prepare("SELEC 1"); }), "near \"SELEC\": syntax error");
    EXPECT_EQ(ThrownMessage([&] { s.Prepare(u"SELECT * FROM missing"); }), "no such table: missing");
    // A null database is accepted by the constructor and refused at Prepare.
    SQLiteStatement detached(nullptr);
    EXPECT_EQ(ThrownMessage([&] { detached.Prepare("SELECT 1"); }), "database pointer invalid");
}

// A statement abandoned half-way is finalized by the next Prepare, so the
// connection can still close.
TEST_F(StatementTest, PrepareFinalizesTheUnfinishedStatement) {
    s.Prepare("SELECT id FROM t");
    ASSERT_TRUE(s.FetchRow());
    s.Prepare("SELECT name FROM t");
    // The count would be 2 if the half-read SELECT on id were still there.
    EXPECT_EQ(LiveStatements(db.GetHandle()), 1);
    ASSERT_TRUE(s.FetchRow());
    EXPECT_EQ(s.GetColumnString(0), "one");
    s.Prepare("INSERT INTO t VALUES(1, 'dup', 0, NULL)");
    EXPECT_THROW(s.Execute(), SQLiteException);  // stays prepared after the failure
    s.Prepare("SELECT 1");
    EXPECT_EQ(LiveStatements(db.GetHandle()), 1);
    s.Finalize();
    EXPECT_NO_THROW(db.Close());
}

// Execute answers false for an INSERT that yields no row. ExecuteStep answers true while it has a
// row and false at the end.
TEST_F(StatementTest, StepResults) {
    s.Prepare("INSERT INTO t VALUES(4, 'four', 4, NULL)");
    EXPECT_FALSE(s.Execute());
    s.Prepare("SELECT id FROM t WHERE id = 4");
    EXPECT_TRUE(s.ExecuteStep());
    EXPECT_FALSE(s.ExecuteStep());
    // A constraint violation is an error for both kinds of step, never
    // "no more rows".
    s.Prepare("INSERT INTO t VALUES(1, 'dup', 0, NULL)");
    EXPECT_EQ(ThrownMessage([&] { s.Execute(); }), "UNIQUE constraint failed: t.id");
    // RETURNING lets the INSERT produce rows, so a failure could be mistaken for an empty result
    // if FetchRow answered false instead of throwing.
    s.Prepare("INSERT INTO t VALUES(1, 'dup', 0, NULL) RETURNING id");
    EXPECT_EQ(ThrownMessage([&] { s.FetchRow(); }), "UNIQUE constraint failed: t.id");
    s.Finalize();
    // With no statement left, FetchRow and Reset both throw, each with its own message.
    EXPECT_EQ(ThrownMessage([&] { s.FetchRow(); }), "FetchRow() SQLITE_MISUSE");
    EXPECT_EQ(ThrownMessage([&] { s.Reset(); }), "empty statement pointer");
}

// CountRows steps through the rows that are left and then rewinds. After one FetchRow, rows two
// and three remain, so the second count is 2 and not 3.
TEST_F(StatementTest, CountRowsRewindsToTheFirstRow) {
    s.Prepare("SELECT name FROM t ORDER BY id");
    EXPECT_EQ(s.CountRows(), 3);
    ASSERT_TRUE(s.FetchRow());
    EXPECT_EQ(s.GetColumnString(0), "one");
    EXPECT_EQ(s.CountRows(), 2) << "counted from the current position";
    s.Prepare("SELECT name FROM t WHERE id > 3");
    EXPECT_EQ(s.CountRows(), 0);
}

// Columns 1 and 4 share the name label. Number 1 reads the text 'one', while the name leads to
// column 4, the id. Had the first one won, GetColumnInt("label") would convert 'one' to 0 instead
// of giving 1.
TEST_F(StatementTest, ColumnsByNumberAndByName) {
    s.Prepare("SELECT id, name AS label, score, note, id AS label FROM t WHERE id = 1");
    ASSERT_TRUE(s.FetchRow());
    EXPECT_EQ(s.GetColumnCount(), 5);
    EXPECT_EQ(s.GetColumnInt(0), 1);
    EXPECT_EQ(s.GetColumnInt64("id"), 1);
    EXPECT_TRUE(s.GetColumnBool(0));
    EXPECT_DOUBLE_EQ(s.GetColumnDouble("score"), 1.5);
    EXPECT_EQ(s.GetColumnType("score"), SQLITE_FLOAT);
    EXPECT_EQ(s.GetColumnType(3), SQLITE_NULL);
    EXPECT_EQ(s.GetColumnString(1), "one");
    EXPECT_EQ(s.GetColumnInt("label"), 1) << "a later column of the same name wins";
    EXPECT_EQ(std::u16string(s.GetColumnString16(1)), u"one");
    // The length is in bytes without the terminator: three UTF-16 units of two bytes each.
    EXPECT_EQ(s.GetColumnBytes16(1), 6);
    EXPECT_STREQ(s.GetColumnName(1), "label");
    EXPECT_EQ(std::u16string(s.GetColumnName16(2)), u"score");
    // Where each result column comes from.
    EXPECT_STREQ(s.GetColumnDatabaseName(1), "main");
    EXPECT_STREQ(s.GetColumnTableName("score"), "t");
    // The origin looks through the alias: the result calls this column label, the table calls it
    // name.
    EXPECT_STREQ(s.GetColumnOriginName(1), "name");
    EXPECT_STREQ(s.GetColumnDeclaredDatatype(2), "REAL");
    EXPECT_EQ(std::u16string(s.GetColumnDatabaseName16(0)), u"main");
    EXPECT_EQ(std::u16string(s.GetColumnTableName16(0)), u"t");
    EXPECT_EQ(std::u16string(s.GetColumnOriginName16(1)), u"name");
    EXPECT_EQ(std::u16string(s.GetColumnDeclaredDatatype16(0)), u"INTEGER");
    // A NULL value.
    EXPECT_EQ(s.GetColumnString("note"), "");
    // The string getter turns NULL into an empty string, but the pointer getters hand out a null
    // pointer, so a caller must check it before use.
    EXPECT_EQ(s.GetColumnCString(3), nullptr);
    EXPECT_EQ(s.GetColumnBlob(3), nullptr);
    EXPECT_EQ(s.GetColumnBytes(3), 0);

    // Valid numbers run from 0 to 4 here; -1 and 5 lie just outside on either side. The message
    // carries the name of the getter that was called.
    EXPECT_EQ(ThrownMessage([&] { s.GetColumnInt(-1); }), "GetColumnInt() column number does not exists");
    EXPECT_EQ(ThrownMessage([&] { s.GetColumnInt(5); }), "GetColumnInt() column number does not exists");
    EXPECT_EQ(ThrownMessage([&] { s.GetColumnDouble(9); }), "GetColumnDouble() column number does not exists");
    // Names are compared with case, so "Label" does not find label.
    EXPECT_EQ(ThrownMessage([&] { s.GetColumnInt("Label"); }),
              "GetAssignedColumnNumber() column name 'Label' does not exists");
    s.Prepare("SELECT name FROM t");  // a new statement forgets the old names
    EXPECT_EQ(ThrownMessage([&] { s.GetColumnInt("label"); }),
              "GetAssignedColumnNumber() column name 'label' does not exists");
    s.Finalize();
    EXPECT_EQ(ThrownMessage([&] { s.GetColumnInt(0); }), "empty statement pointer");
}

// Every binder, read back by the shell with typeof() and quote().
TEST_F(StatementTest, BindingsReachTheFileAsTheirTypes) {
    // The columns have no declared type, so SQLite applies no conversion on the way in and
    // typeof() shows what the binder really passed.
    s.RunStatement("CREATE TABLE b(i, f, tx, w, big, n, bl, z, yes)");
    // Parameters are numbered from 1, unlike result columns, which start at 0.
    s.Prepare("INSERT INTO b VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // The zero byte in the middle shows that the given length of 3 counts: a copy that stopped at
    // the zero would store X'61', not X'610062'.
    const char bytes[] = {'a', '\0', 'b'};
    std::string text = "semi; 'quoted'";
    s.BindInt(1, -7);
    s.BindDouble(2, 0.25);
    s.BindString(3, text);
    text = "changed";  // bound values are copies
    s.BindString16(4, u"\u00e9t\u00e9");
    // This is -(2^53 + 1), which a double cannot hold; a detour through double would end in 992.
    s.BindInt64(5, INT64_C(-9007199254740993));
    s.BindNull(6);
    s.BindBlob(7, bytes, 3);
    s.BindZeroBlob(8, 4);
    s.BindBool(9, true);
    EXPECT_FALSE(s.Execute());
    // Reset makes the statement ready to run again but keeps its values; ClearBindings is what
    // sets them to NULL. Without it the second row would repeat the first.
    s.Reset();
    s.ClearBindings();
    EXPECT_FALSE(s.Execute()) << "a second row, all NULL";
    EXPECT_EQ(ThrownMessage([&] { s.BindInt(1, 1); }), "bad parameter or other API misuse") << "not reset";
    s.Reset();
    // The statement has nine parameters, so 10 is the first number out of range.
    EXPECT_EQ(ThrownMessage([&] { s.BindInt(10, 1); }), "column index out of range");
    s.Finalize();
    // The rows are still in the transaction begun at opening. Close commits it, so the shell has
    // to read afterwards.
    db.Close();

    // The quote() query leaves out n, whose type is already shown as null. For row 2, coalesce()
    // is NULL only if all nine columns are.
    EXPECT_EQ(Shell(file,
                    ".mode list\n"
                    "SELECT typeof(i), typeof(f), typeof(tx), typeof(w), typeof(big), typeof(n), typeof(bl),"
                    " typeof(z), typeof(yes) FROM b WHERE rowid = 1;\n"
                    "SELECT quote(i), quote(f), quote(tx), quote(w), quote(big), quote(bl), quote(z), quote(yes)"
                    " FROM b WHERE rowid = 1;\n"
                    "SELECT count(*) FROM b WHERE rowid = 2 AND coalesce(i, f, tx, w, big, n, bl, z, yes) IS NULL;"),
              "integer|real|text|text|integer|null|blob|blob|integer\n"
              "-7|0.25|'semi; ''quoted'''|'\xc3\xa9t\xc3\xa9'|-9007199254740993|X'610062'|X'00000000'|1\n"
              "1\n");
}

// The second argument is the answer when no row comes back. A row that holds NULL is a different
// case and gives an empty value instead.
TEST_F(StatementTest, SingleValueQueries) {
    EXPECT_EQ(s.QueryString("SELECT name FROM t WHERE id = 2", "none"), "two");
    EXPECT_EQ(s.QueryString("SELECT name FROM t WHERE id = 9", "none"), "none");
    EXPECT_EQ(s.QueryInt("SELECT id FROM t WHERE name = 'three'", -1), 3);
    EXPECT_EQ(s.QueryInt("SELECT id FROM t WHERE id = 9", -1), -1);
    // 2^53 + 1 again, to show that the 64-bit query does not pass through a double.
    EXPECT_EQ(s.QueryInt64(std::string("SELECT 9007199254740993"), 0), INT64_C(9007199254740993));
    EXPECT_DOUBLE_EQ(s.QueryDouble(u"SELECT score FROM t WHERE id = 3", 0), 3.5);
    EXPECT_EQ(LiveStatements(db.GetHandle()), 0) << "each query finalizes its statement";

    // The C string queries return an array the caller owns and must free with delete[], also when
    // it holds the default or is empty.
    char* text = s.QueryCString("SELECT name FROM t WHERE id = 1", "none");
    EXPECT_STREQ(text, "one");
    delete[] text;
    text = s.QueryCString("SELECT note FROM t WHERE id = 1", "none");  // NULL value
    EXPECT_STREQ(text, "");
    delete[] text;
    // A null default still gives an empty string to free, not a null pointer.
    text = s.QueryCString("SELECT name FROM t WHERE id = 9", nullptr);
    EXPECT_STREQ(text, "");
    delete[] text;

    // The accented letter is in the SQL text and in the result, so both directions of the UTF-16
    // path are checked.
    char16_t* wide = s.QueryString16(u"SELECT '\u00e9' || name FROM t WHERE id = 2", u"none");
    EXPECT_EQ(std::u16string(wide), u"\u00e9two");
    delete[] wide;
    wide = s.QueryString16("SELECT name FROM t WHERE id = 9", u"none");
    EXPECT_EQ(std::u16string(wide), u"none");
    delete[] wide;
}

// A BLOB comes back whole, with its zero bytes and its length.
TEST_F(StatementTest, QueryBlobKeepsZeroBytes) {
    // Starts at -1, a length no query returns, so a forgotten assignment would show.
    int bytes = -1;
    char* blob = s.QueryBlob("SELECT x'00410042000000'", "none", bytes);
    ASSERT_EQ(bytes, 7);
    EXPECT_EQ(std::string(blob, 7), std::string("\0A\0B\0\0\0", 7));
    // One zero byte follows the data and is not included in the length of 7.
    EXPECT_EQ(blob[7], '\0');
    delete[] blob;

    // A NULL gives length 0 and ignores the default; a query without rows gives the default and
    // its length, 4 for "none".
    blob = s.QueryBlob("SELECT NULL", "none", bytes);
    EXPECT_EQ(bytes, 0);
    delete[] blob;
    blob = s.QueryBlob("SELECT 1 WHERE 0", "none", bytes);
    EXPECT_EQ(bytes, 4);
    EXPECT_STREQ(blob, "none");
    delete[] blob;
}

// 16777217 is 2^24 + 1, which a float would round to 16777216. Of the scores 1.5, 2.5 and 3.5 the
// last one stays, and without a row the result is 0.
TEST_F(StatementTest, QueryAggregateIsExactAndTakesTheLastRow) {
    EXPECT_EQ(s.QueryAggregate("SELECT 16777217"), 16777217.0);
    EXPECT_EQ(s.QueryAggregate("SELECT 9007199254740992"), 9007199254740992.0);
    EXPECT_DOUBLE_EQ(s.QueryAggregate("SELECT score FROM t ORDER BY id"), 3.5);
    EXPECT_EQ(s.QueryAggregate("SELECT score FROM t WHERE id = 9"), 0.0);
}

// %q doubles single quotes, %Q also adds the outer quotes and writes NULL for a null pointer, and
// %w doubles double quotes for identifiers. No database is needed.
TEST(StatementFormat, SqlitePrintfQuoting) {
    EXPECT_EQ(SQLiteStatement::Format("%d-%s", 5, "x"), "5-x");
    EXPECT_EQ(SQLiteStatement::Format("'%q'", "it's"), "'it''s'");
    EXPECT_EQ(SQLiteStatement::Format("%Q", "it's"), "'it''s'");
    EXPECT_EQ(SQLiteStatement::Format("%Q", static_cast<const char*>(nullptr)), "NULL");
    EXPECT_EQ(SQLiteStatement::Format("\"%w\"", "a\"b"), "\"a\"\"b\"");
}

TEST_F(StatementTest, PrintTableAndColumnMetadata) {
    testing::internal::CaptureStdout();
    // With width 8 a value is padded to 5 characters and followed by " | ", except in the last
    // column, which ends the line. Two columns give 16 dashes.
    s.PrintTable("SELECT id, note FROM t WHERE id < 3 ORDER BY id", 8);
    s.PrintTableColumnMetadata("t", "id");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "id    | note \n"
              "----------------\n"
              "1     | NULL \n"
              "2     | x    \n"
              "TableColumnMetadata:\n"
              "data type: INTEGER\n"
              "collation sequence: BINARY\n"
              "not null: 0\n"
              "primary key: 1\n"
              "auto increment: 0\n");
    // The capture has ended by now; these two calls only check that SQLite's message gets through.
    EXPECT_EQ(ThrownMessage([&] { s.PrintTable("SELECT * FROM missing", 8); }), "no such table: missing");
    EXPECT_EQ(ThrownMessage([&] { s.PrintTableColumnMetadata("t", "missing"); }), "no such table column: t.missing");
}

}  // namespace
