// The connection and table classes on real .db3 files: tables made, filled,
// counted and emptied through the classes and read back with the shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/CommonCode/Database/ForLinux_byNative/SQLiteConnect.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/TableBase.h"
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"
#include "tests/support/tempdir.h"

using sqltest::Dump;
using sqltest::IntegrityCheck;
using sqltest::Shell;

namespace {

// Supplies just a path: no database exists until a test creates one. The path already ends in
// .db3, so the connection keeps it as it is and the shell can read the same file.
class TableTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string file = dir.file("store.db3");
};

// The ending .db3 is added unless the name already has exactly that ending. Case counts, so
// data.DB3 becomes data.DB3.db3, and so does the dot, so db3 becomes db3.db3.
TEST_F(TableTest, ConnectionNamesEndInDb3) {
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"data", "data.db3"},
        {"data.db3", "data.db3"},
        {"data.DB3", "data.DB3.db3"},
        {"db3", "db3.db3"},
        {"d\xc3\xa9j\xc3\xa0", "d\xc3\xa9j\xc3\xa0.db3"},  // UTF-8 stays as it is
    };
    int folder = 0;
    for (const auto& c : cases) {
        // Each case has a folder of its own, so the listing below shows the files of that case
        // alone.
        const std::filesystem::path base = std::filesystem::path(dir.path()) / std::to_string(++folder);
        std::filesystem::create_directory(base);
        CDataBaseConnect connect((base / c.given).string(), "", "");
        EXPECT_FALSE(connect.QueryState());
        {
            CTableBase table(&connect);
            EXPECT_TRUE(table.ExecuteSql("CREATE TABLE t(a)")) << c.given;
        }
        // The database and its (truncated) journal, nothing else.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            names.push_back(entry.path().filename().string());
        }
        // The directory iterator gives no fixed order. Sorted, the database name comes before the
        // same name with "-journal" at its end.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{c.stored, std::string(c.stored) + "-journal"})) << c.given;
        EXPECT_EQ(IntegrityCheck((base / c.stored).string()), "ok");
    }
}

// Each operation opens the database, works and closes it, so its work is
// in the file at once.
TEST_F(TableTest, MakeFillCountAndEmpty) {
    CDataBaseConnect connect(file, "", "");
    CTableBase table(&connect);
    // ExecuteList returns how many of its statements succeeded. The table names are chosen to
    // break SQL that puts them in unquoted: a keyword, a blank with double quotes, and a whole
    // DROP statement.
    EXPECT_EQ(table.ExecuteList({"CREATE TABLE T_VERSION_INFO(version INTEGER)",
                                 "INSERT INTO T_VERSION_INFO VALUES(4)",
                                 "CREATE TABLE A(id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)",
                                 "CREATE TABLE \"order\"(v)",
                                 "CREATE TABLE \"my \"\"t\"\"\"(v)",
                                 "CREATE TABLE \"x; DROP TABLE A; --\"(v)"}),
              6);
    EXPECT_TRUE(table.ExecuteSql("INSERT INTO A(v) VALUES('a1'), ('a2'), ('a3')"));
    // The statement in the middle fails, yet the one after it still runs, so the answer is 2 of 3.
    EXPECT_EQ(table.ExecuteList({"INSERT INTO \"order\" VALUES(1)", "INSERT INTO nowhere VALUES(1)",
                                 "INSERT INTO \"my \"\"t\"\"\" VALUES(1), (2)"}),
              2);
    EXPECT_TRUE(table.ExecuteSql("INSERT INTO \"x; DROP TABLE A; --\" VALUES(1)"));
    EXPECT_EQ(IntegrityCheck(file), "ok") << "closed after every operation";

    EXPECT_EQ(table.GetRecordCount("A"), 3);
    EXPECT_EQ(table.GetRecordCount("order"), 1);
    // The caller passes the plain name, with its quotes not doubled; quoting it as an identifier
    // is the job of GetRecordCount.
    EXPECT_EQ(table.GetRecordCount("my \"t\""), 2);
    EXPECT_EQ(table.GetRecordCount("x; DROP TABLE A; --"), 1);
    // A missing table counts as 0. The next two texts are also looked up as names, since the whole
    // argument is quoted: no such tables exist, and the DROP does not run.
    EXPECT_EQ(table.GetRecordCount("nowhere"), 0);
    EXPECT_EQ(table.GetRecordCount("A; DROP TABLE T_VERSION_INFO"), 0);
    EXPECT_EQ(table.GetRecordCount("A WHERE 0"), 0);

    connect.ClearTables();
    // The rows are gone but the tables stay: the five made above and sqlite_sequence, which SQLite
    // adds for AUTOINCREMENT, make 6. T_VERSION_INFO keeps its row. With sqlite_sequence emptied,
    // new ids in A start from 1 again.
    EXPECT_EQ(Shell(file,
                    "SELECT (SELECT count(*) FROM T_VERSION_INFO), (SELECT count(*) FROM A),"
                    " (SELECT count(*) FROM \"order\"), (SELECT count(*) FROM \"my \"\"t\"\"\"),"
                    " (SELECT count(*) FROM \"x; DROP TABLE A; --\"), (SELECT count(*) FROM sqlite_sequence),"
                    " (SELECT count(*) FROM sqlite_master WHERE type = 'table');"),
              "1|0|0|0|0|0|6\n");
    EXPECT_EQ(IntegrityCheck(file), "ok");
}

// A table whose rows refuse to go stays as it was; the others are emptied.
TEST_F(TableTest, ClearTablesGoesOnAfterAFailure) {
    // The trigger aborts each DELETE on A, which makes emptying that one table fail. B must still
    // end up empty, so the failure may neither stop the run nor undo the work on the others.
    ASSERT_EQ(Shell(file,
                    "CREATE TABLE T_VERSION_INFO(v); INSERT INTO T_VERSION_INFO VALUES(1);"
                    "CREATE TABLE A(v); INSERT INTO A VALUES(1);"
                    "CREATE TRIGGER keep_a BEFORE DELETE ON A BEGIN SELECT RAISE(ABORT, 'A is kept'); END;"
                    "CREATE TABLE B(v); INSERT INTO B VALUES(1), (2);"),
              "");
    // Given without its ending, the name leads to store.db3, the file the shell has just filled.
    CDataBaseConnect connect(dir.file("store"), "", "");
    testing::internal::CaptureStderr();
    connect.ClearTables();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("SQLite Error, Error = file: "), std::string::npos) << report;
    // The report joins the text from RAISE with the statement that failed, its table name in
    // double quotes.
    EXPECT_NE(report.find("error: A is kept\n, DBString = DELETE FROM \"A\""), std::string::npos) << report;
    EXPECT_EQ(Shell(file, "SELECT (SELECT count(*) FROM T_VERSION_INFO), (SELECT count(*) FROM A),"
                          " (SELECT count(*) FROM B);"),
              "1|1|0\n");
}

// Only SQL errors of a statement's step are caught; the statement is
// finalized at once, so the connection still closes and unlocks the file.
TEST_F(TableTest, FailedStatementDoesNotKeepTheFileOpen) {
    CDataBaseConnect connect(file, "", "");
    CTableBase table(&connect);
    ASSERT_TRUE(table.ExecuteSql("CREATE TABLE t(id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(table.ExecuteSql("INSERT INTO t VALUES(1)"));
    EXPECT_FALSE(table.ExecuteSql("INSERT INTO t VALUES(1)"));
    // A null handle shows that the database was closed again after the failure.
    EXPECT_EQ(connect.GetDatabase()->GetHandle(), nullptr);
    EXPECT_EQ(Shell(file, "SELECT count(*) FROM t;"), "1\n");
    // The same duplicate key through the bound path, which must clean up in the same way. A
    // binding holds the parameter number, the type code, the value as text, and a pointer and
    // length for bytes.
    EXPECT_FALSE(table.ExecuteBound("INSERT INTO t VALUES(?1)", {{1, 3, "1", nullptr, 0}}));
    EXPECT_EQ(connect.GetDatabase()->GetHandle(), nullptr);
    EXPECT_EQ(Shell(file, "SELECT count(*) FROM t;"), "1\n");
}

// Each type code of the table, read back by the shell with typeof() and
// quote(); a code outside the table refuses the statement.
TEST_F(TableTest, ExecuteBoundTypes) {
    CDataBaseConnect connect(file, "", "");
    CTableBase table(&connect);
    // v has no declared type, so SQLite stores what was bound without converting it; n only keeps
    // the rows in order.
    ASSERT_TRUE(table.ExecuteSql("CREATE TABLE p(n INTEGER, v)"));
    // Zero bytes at both ends show that the length decides what is stored, not a terminator.
    const unsigned char bytes[] = {0x00, 0x10, 0x00};
    // Each value comes as text and is converted according to its code. For code 21,
    // 18446744073709551615 is 2^64 - 1; SQLite integers are signed 64-bit, so the same bits are
    // stored as -1. Code 128 ignores the text and takes the bytes.
    const struct {
        int type;
        const char* value;
        const char* stored;
    } cases[] = {
        {2, "-32768", "integer|-32768"},
        {3, "2147483647", "integer|2147483647"},
        {16, "-5", "integer|-5"},
        {17, "255", "integer|255"},
        {18, "65535", "integer|65535"},
        {19, "12", "integer|12"},
        {20, "9223372036854775807", "integer|9223372036854775807"},
        {21, "18446744073709551615", "integer|-1"},
        {128, "", "blob|X'001000'"},
        {200, "it's; DROP TABLE p", "text|'it''s; DROP TABLE p'"},
        {202, "abc", "text|'abc'"},
    };
    int row = 0;
    for (const auto& c : cases) {
        // The bytes go along with each case, so the other codes are also shown to ignore them.
        const SqlBinding value{2, c.type, c.value, bytes, sizeof bytes};
        EXPECT_TRUE(table.ExecuteBound("INSERT INTO p VALUES(?1, ?2)", {{1, 3, std::to_string(++row), nullptr, 0}, value}))
            << c.type;
    }
    // The values would be valid integers, so the code alone is the reason for the refusal. No row
    // with n = 99 may appear, which the count after the loop confirms.
    for (int type : {7, 5, 0}) {
        EXPECT_FALSE(table.ExecuteBound("INSERT INTO p VALUES(?1, ?2)", {{1, 3, "99", nullptr, 0}, {2, type, "1", nullptr, 0}}))
            << type;
    }
    EXPECT_EQ(table.GetRecordCount("p"), static_cast<int64_t>(std::size(cases)));

    std::string expected;
    for (const auto& c : cases) {
        expected += std::string(c.stored) + "\n";
    }
    EXPECT_EQ(Shell(file, "SELECT typeof(v), quote(v) FROM p ORDER BY n;"), expected);
    EXPECT_EQ(IntegrityCheck(file), "ok");
}

// The view yields 16777217 rows without storing them. That is 2^24 + 1, the first whole number a
// float cannot hold, so a count passed through one would come out as 16777216.
TEST_F(TableTest, CountBeyondSinglePrecision) {
    CDataBaseConnect connect(file, "", "");
    CTableBase table(&connect);
    ASSERT_TRUE(table.ExecuteSql(
        "CREATE VIEW many AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 16777217)"
        " SELECT x FROM c"));
    EXPECT_EQ(table.GetRecordCount("many"), 16777217);
    // A name longer than 255 characters is counted whole.
    const std::string longName(300, 'n');
    ASSERT_TRUE(table.ExecuteSql("CREATE TABLE " + longName + "(v)"));
    ASSERT_TRUE(table.ExecuteSql("INSERT INTO " + longName + " VALUES(1)"));
    EXPECT_EQ(table.GetRecordCount(longName), 1);
}

// A caller that holds the database open keeps it open across operations;
// CloseAndUnlock commits.
TEST_F(TableTest, HeldOpenAcrossOperations) {
    CDataBaseConnect connect(file, "", "");
    CTableBase table(&connect);
    // The operations below find the database already open and leave it so. They run on the thread
    // that holds the lock, so taking it again there must not block.
    ASSERT_TRUE(connect.LockAndOpen());
    EXPECT_TRUE(table.ExecuteSql("CREATE TABLE t(v)"));
    EXPECT_TRUE(table.ExecuteSql("INSERT INTO t VALUES(1)"));
    EXPECT_NE(connect.GetDatabase()->GetHandle(), nullptr);
    // The same connection sees its own uncommitted row.
    EXPECT_EQ(table.GetRecordCount("t"), 1);
    // The CREATE TABLE is uncommitted as well, so the shell has no table to count.
    EXPECT_NE(Shell(file, "SELECT count(*) FROM t;"), "1\n") << "not committed yet";
    connect.CloseAndUnlock();
    EXPECT_EQ(connect.GetDatabase()->GetHandle(), nullptr);
    EXPECT_EQ(Shell(file, "SELECT count(*) FROM t;"), "1\n");
}

// A database that cannot be opened: every operation answers its failure
// value and leaves the lock free for other threads.
TEST_F(TableTest, UnopenableDatabase) {
    // A folder in the place of the file makes opening fail.
    std::filesystem::create_directory(file);
    CDataBaseConnect connect(file, "", "");
    CTableBase table(&connect);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(table.ExecuteSql("CREATE TABLE t(v)"));
    EXPECT_EQ(table.ExecuteList({"CREATE TABLE t(v)"}), 0);
    EXPECT_EQ(table.GetRecordCount("t"), 0);
    EXPECT_FALSE(table.ExecuteBound("CREATE TABLE t(v)", {}));
    // ClearTables returns nothing, so here the test only asks that it comes back without throwing.
    connect.ClearTables();
    EXPECT_FALSE(connect.LockAndOpen());
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("error: unable to open database file\n, DBString = TryOpen " + file), std::string::npos)
        << report;

    // Another thread gets the lock (it would wait for ever if it were held).
    std::filesystem::remove(file);
    bool created = false;
    // A second thread is needed because the first could take a lock it still holds again and
    // notice nothing. The result is read after join, so the two threads do not touch it at the
    // same time.
    std::thread other([&] { created = table.ExecuteSql("CREATE TABLE t(v)"); });
    other.join();
    EXPECT_TRUE(created);
    EXPECT_EQ(Shell(file, "SELECT count(*) FROM sqlite_master;"), "1\n");
}

}  // namespace
