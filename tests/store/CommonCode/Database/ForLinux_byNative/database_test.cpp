// SQLiteDatabase against real files, read back with the sqlite3 shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"
#include "tests/support/tempdir.h"

using Sqlw::SQLiteDatabase;
using Sqlw::SQLiteException;
using Sqlw::SQLiteStatement;
using sqltest::Dump;
using sqltest::IntegrityCheck;
using sqltest::kReadWriteCreate;
using sqltest::Shell;
using sqltest::ThrownMessage;

namespace {

// Runs sessions on a database file in each test's own directory and looks at the outcome from
// outside, through a separate shell process that sees only committed data. Opening starts a
// transaction and closing commits it, so most of the checks turn on when Close runs, what it
// reports and whether the handle is gone afterwards. A statement still prepared on the connection
// blocks that close, which is why statements are finalized or go out of scope first, except where
// the blocking itself is tested. The last two tests need no database and check only printed text.
class DatabaseTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string file = dir.file("data.db3");
};

TEST_F(DatabaseTest, SessionIsOneLockedTransactionCommittedAtClose) {
    SQLiteDatabase db;
    db.Open(file, kReadWriteCreate, nullptr);
    SQLiteStatement s(&db);
    s.RunStatement("CREATE TABLE t(a INTEGER, b TEXT)");
    s.RunStatement("INSERT INTO t VALUES(1, 'one')");
    // SQLite reports 0 here while a transaction is open; no BEGIN was run by this test.
    EXPECT_EQ(sqlite3_get_autocommit(db.GetHandle()), 0) << "the open-time transaction is running";
    // Nothing reaches the file before the commit at close.
    EXPECT_NE(Shell(file, "SELECT count(*) FROM t;").find("no such table: t"), std::string::npos);

    db.Close();
    EXPECT_EQ(db.GetHandle(), nullptr);
    // The same connection-external view that lacked the table before Close now has both the table
    // and its row.
    EXPECT_NE(Dump(file).find("INSERT INTO t VALUES(1,'one');"), std::string::npos);
    EXPECT_EQ(Shell(file, "PRAGMA journal_mode;"), "delete\n") << "TRUNCATE is a per-connection setting";
    EXPECT_EQ(IntegrityCheck(file), "ok");

    EXPECT_NO_THROW(db.Close()) << "closing a closed object changes nothing";
}

TEST_F(DatabaseTest, OpeningAgainCommitsTheFirstDatabase) {
    const std::string second = dir.file("second.db3");
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    SQLiteStatement s(&db);
    s.RunStatement("CREATE TABLE t(a)");
    s.RunStatement("INSERT INTO t VALUES(42)");
    // Opening over an open object ends the first session, so the shell can read the first file
    // while db is still open on the second.
    db.Open(second, kReadWriteCreate, nullptr);
    EXPECT_EQ(Shell(file, "SELECT a FROM t;"), "42\n");
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(DatabaseTest, ExplicitCommitLeavesNothingForClose) {
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    SQLiteStatement s(&db);
    s.RunStatement("CREATE TABLE t(a)");
    // Ends the transaction begun at open, so Close later finds none to commit and must not treat
    // that as an error.
    s.RunStatement("COMMIT");
    s.RunStatement("INSERT INTO t VALUES(7)");  // autocommit from here on
    // Exclusive locking: once written, the file stays locked until closed.
    EXPECT_NE(Shell(file, "SELECT a FROM t;").find("database is locked"), std::string::npos);
    EXPECT_NO_THROW(db.Close());
    EXPECT_EQ(Shell(file, "SELECT a FROM t;"), "7\n");
}

TEST_F(DatabaseTest, FailedOpenThrowsAndStaysClosed) {
    // A directory under the database's name makes the open fail whatever the flags.
    std::filesystem::create_directory(dir.file("folder.db3"));
    SQLiteDatabase db;
    EXPECT_EQ(ThrownMessage([&] { db.Open(dir.file("folder.db3"), kReadWriteCreate, nullptr); }),
              "unable to open database file");
    // SQLite usually hands back a handle even when opening fails; null here shows that the object
    // does not keep it.
    EXPECT_EQ(db.GetHandle(), nullptr);
    EXPECT_NO_THROW(db.Close());
}

// A commit that fails (here a deferred foreign key) loses the session's
// work: Close says so, but only after it has closed the connection.
TEST_F(DatabaseTest, FailedCommitIsReportedAfterTheClose) {
    {
        // This inner scope is a complete session: its end destroys the statement, then the
        // database, which commits the tables and the valid pair 1/1.
        SQLiteDatabase db(file, kReadWriteCreate, nullptr);
        SQLiteStatement s(&db);
        s.RunStatement("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
        // Being deferred, the constraint is checked at commit and not at the INSERT, so the
        // violation surfaces in Close.
        s.RunStatement(
            "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
        s.RunStatement("INSERT INTO parent VALUES(1)");
        s.RunStatement("INSERT INTO child VALUES(1)");
    }
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    int enabled = 0;
    ASSERT_EQ(sqlite3_db_config(db.GetHandle(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled), SQLITE_OK);
    ASSERT_EQ(enabled, 1);
    {
        // The scope destroys the statement before Close, leaving the failed commit as the only
        // cause of the exception.
        SQLiteStatement s(&db);
        s.RunStatement("INSERT INTO child VALUES(2)");  // no parent 2: refused at commit
    }
    EXPECT_EQ(ThrownMessage([&] { db.Close(); }), "FOREIGN KEY constraint failed");
    EXPECT_EQ(db.GetHandle(), nullptr);
    EXPECT_NO_THROW(db.Close());
    // Child 1 from the first session remains; child 2 was lost with the refused commit.
    EXPECT_EQ(Shell(file, "SELECT p FROM child;"), "1\n");
}

// A prepared statement keeps SQLite from closing: Close throws and keeps the
// handle, and succeeds once the statement is finalized.
TEST_F(DatabaseTest, CloseWithALiveStatementThrowsAndCanBeRetried) {
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    SQLiteStatement s(&db);
    s.RunStatement("CREATE TABLE t(a)");
    s.RunStatement("INSERT INTO t VALUES(1)");
    s.Prepare("SELECT a FROM t");
    // Only that some message is thrown is checked, not its wording.
    EXPECT_NE(ThrownMessage([&] { db.Close(); }), "");
    EXPECT_NE(db.GetHandle(), nullptr);
    s.Finalize();
    EXPECT_NO_THROW(db.Close());
    EXPECT_EQ(Shell(file, "SELECT a FROM t;"), "1\n");
}

// The database dies first while a statement is prepared on it: no exception
// may leave the destructor, and the connection is freed (the leak check
// would see it) and unlocked once the statement is finalized.
TEST_F(DatabaseTest, DestroyingTheDatabaseBeforeItsStatementIsSafe) {
    // Allocated on the heap so that it can be deleted while the statement, a local, is still
    // alive.
    auto* db = new SQLiteDatabase(file, kReadWriteCreate, nullptr);
    SQLiteStatement s(db);
    s.RunStatement("CREATE TABLE t(a)");
    s.RunStatement("INSERT INTO t VALUES(5)");
    s.Prepare("SELECT a FROM t");
    // Stepping to a row leaves the SELECT in the middle of its read when the database is
    // destroyed.
    ASSERT_TRUE(s.FetchRow());
    delete db;
    // Runs after the SQLiteDatabase object is gone, so finalizing may not depend on it.
    s.Finalize();
    EXPECT_EQ(Shell(file, "SELECT a FROM t;"), "5\n");
}

TEST_F(DatabaseTest, Utf16OpenWorksButCannotMoveToMemory) {
    const std::string ascii = dir.file("wide");
    // Widening byte by byte is right only for an ASCII path; the one other character, U+00E9, is
    // added as UTF-16.
    const std::u16string name = std::u16string(ascii.begin(), ascii.end()) + u"-\u00e9.db3";
    SQLiteDatabase db(name.c_str());
    SQLiteStatement s(&db);
    s.RunStatement("CREATE TABLE t(a)");
    EXPECT_EQ(ThrownMessage([&] { db.CopyIntoMemory(); }),
              "Can't move a database with a UTF16 filename to memory!");
    s.RunStatement("INSERT INTO t VALUES(3)");  // still the file connection
    db.Close();
    // SQLite stores the file under the UTF-8 form of the name, where U+00E9 becomes the two bytes
    // C3 A9.
    EXPECT_EQ(Shell(dir.file("wide-\xc3\xa9.db3"), "SELECT a FROM t;"), "3\n");
}

TEST_F(DatabaseTest, IsReadOnlyFollowsTheOpenFlags) {
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    EXPECT_FALSE(db.IsReadOnly());
    // A read-only open does not create a file, so this relies on the one left by the session
    // above, which this call closes first.
    db.Open(file, SQLITE_OPEN_READONLY, nullptr);
    EXPECT_TRUE(db.IsReadOnly());
    db.Close();
    // With no connection left to ask, the call throws instead of answering true or false.
    EXPECT_EQ(ThrownMessage([&] { db.IsReadOnly(); }),
              "'main' is not the name of a database on connection mDatabaseHandle");
}

TEST(SQLiteDatabaseOutput, TraceAndProfileCallbacks) {
    testing::internal::CaptureStdout();
    SQLiteDatabase::PrintTrace(nullptr, "SELECT 1");
    // The time is the largest 64-bit unsigned value, 2^64 - 1; formatted as signed it would print
    // as -1.
    SQLiteDatabase::PrintProfile(nullptr, "SELECT 2", 18446744073709551615ull);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "trace: SELECT 1\nprofile: SELECT 2\nprofile time: 18446744073709551615\n");
}

TEST(SQLiteExceptionText, ToTextAndPrint) {
    const SQLiteException e("some/file.cpp", 42, std::string("it broke"));
    // The text is read from a copy, so file, line and message must all survive copying.
    const SQLiteException copy(e);
    EXPECT_EQ(copy.ToText(), "file: some/file.cpp\nline: 42\nerror: it broke\n");
    testing::internal::CaptureStderr();
    copy.Print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), copy.ToText());
}

}  // namespace
