// The statement's list of statements run as one transaction.
#include <gtest/gtest.h>

#include <string>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"
#include "tests/support/tempdir.h"

using Sqlw::SQLiteDatabase;
using Sqlw::SQLiteException;
using Sqlw::SQLiteStatement;
using sqltest::Shell;

namespace {

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        s.RunStatement("CREATE TABLE t(v TEXT UNIQUE)");
        s.RunStatement("INSERT INTO t VALUES('kept')");
        s.RunStatement("COMMIT");  // the open-time transaction ends here
        s.RunStatement("BEGIN");
    }

    std::string Values() {
        db.Close();
        return Shell(file, "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid);");
    }

    testsupport::TempDir dir;
    std::string file = dir.file("transaction.db3");
    SQLiteDatabase db;
    SQLiteStatement s{&db};
};

TEST_F(TransactionTest, RunsTheListInOrderAndCommits) {
    s.AddTransactionStatement("INSERT INTO t VALUES('a')");
    s.AddTransactionStatement(u"INSERT INTO t VALUES('\u00e9')");
    s.AddTransactionStatement(std::string("INSERT INTO t VALUES('c')"));
    EXPECT_TRUE(s.CommitTransaction());
    EXPECT_NE(sqlite3_get_autocommit(db.GetHandle()), 0);
    EXPECT_EQ(Values(), "kept,a,\xc3\xa9,c\n");
}

// A batch cleared and refilled still runs: its numbers start again at 0.
TEST_F(TransactionTest, MixedListAfterAClearRuns) {
    s.AddTransactionStatement("INSERT INTO t VALUES('dropped')");
    s.AddTransactionStatement(u"INSERT INTO t VALUES('dropped too')");
    s.ClearTransactionStatements();
    s.AddTransactionStatement(u"INSERT INTO t VALUES('x')");
    s.AddTransactionStatement("INSERT INTO t VALUES('y')");
    s.AddTransactionStatement(u"INSERT INTO t VALUES('z')");
    EXPECT_TRUE(s.CommitTransaction());
    EXPECT_EQ(Values(), "kept,x,y,z\n");
}

// The second of three fails: everything since the last commit is rolled
// back, the failure is reported and the call says so.
TEST_F(TransactionTest, FailureRollsBackReportsAndReturnsFalse) {
    s.RunStatement("INSERT INTO t VALUES('before')");
    s.AddTransactionStatement("INSERT INTO t VALUES('a')");
    s.AddTransactionStatement("INSERT INTO t VALUES('kept')");  // UNIQUE violation
    s.AddTransactionStatement("INSERT INTO t VALUES('c')");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.CommitTransaction());
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.rfind("Exception Occured!\nfile: ", 0), 0u) << report;
    EXPECT_NE(report.find("\nerror: UNIQUE constraint failed: t.v\nRollback was executed!\n"), std::string::npos)
        << report;
    EXPECT_NE(sqlite3_get_autocommit(db.GetHandle()), 0);

    // The lists are empty: the next commit has nothing to run.
    s.RunStatement("BEGIN");
    s.RunStatement("INSERT INTO t VALUES('after')");
    EXPECT_TRUE(s.CommitTransaction());
    EXPECT_EQ(Values(), "kept,after\n");
}

TEST_F(TransactionTest, BeginInsideARunningTransactionThrows) {
    EXPECT_THROW(s.BeginTransaction(), SQLiteException);
    EXPECT_TRUE(s.CommitTransaction());  // nothing added: only commits
    s.AddTransactionStatement("INSERT INTO t VALUES('dropped')");
    s.BeginTransaction();  // clears the list
    s.AddTransactionStatement("INSERT INTO t VALUES('b')");
    EXPECT_TRUE(s.CommitTransaction());
    EXPECT_EQ(Values(), "kept,b\n");
}

}  // namespace
