// Moving a database into memory and saving it back, compared with the same
// changes made by the sqlite3 shell on a copy of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

using Sqlw::SQLiteDatabase;
using Sqlw::SQLiteException;
using Sqlw::SQLiteStatement;
using sqltest::CopyFile;
using sqltest::Dump;
using sqltest::IntegrityCheck;
using sqltest::kReadWriteCreate;
using sqltest::Shell;

namespace {

// A trigger that logs every insert, an AUTOINCREMENT table, tables whose
// names carry quotes, a semicolon and a blank, an index, a view and the
// statistics of ANALYZE.
const char* const kSchema = R"sql(
CREATE TABLE items(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
CREATE TABLE log(msg TEXT);
CREATE TRIGGER items_log AFTER INSERT ON items BEGIN INSERT INTO log VALUES('added ' || new.name); END;
CREATE TABLE "we""ird'; DROP TABLE log; --"(x);
CREATE TABLE "sp ace"(y);
CREATE INDEX items_name ON items(name);
CREATE VIEW item_names AS SELECT name FROM items;
INSERT INTO items(name) VALUES('a'), ('b');
INSERT INTO "we""ird'; DROP TABLE log; --" VALUES(1);
INSERT INTO "sp ace" VALUES('z');
ANALYZE;
)sql";

const char* const kChangesBeforeCopy = "INSERT INTO items(name) VALUES('pre');";
const char* const kChangesInMemory = "INSERT INTO items(name) VALUES('c'); DELETE FROM \"sp ace\";";

class MemoryCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Shell(file, kSchema), "");
        CopyFile(file, expected);
    }

    testsupport::TempDir dir;
    // A file name that would break SQL put together from text.
    std::string file = dir.file("it's; DETACH origin; --.db3");
    std::string expected = dir.file("expected.db3");
};

TEST_F(MemoryCopyTest, RoundTripMatchesTheSameChangesMadeByTheShell) {
    const std::string original = Dump(file);
    const int statistics = std::stoi(Shell(file, "SELECT count(*) FROM sqlite_stat1;"));
    ASSERT_GT(statistics, 0);
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    SQLiteStatement s(&db);
    s.RunStatement(kChangesBeforeCopy);  // inside the open-time transaction
    db.CopyIntoMemory();
    db.CopyIntoMemory();  // already in memory: nothing happens

    // The copy is exact: no trigger fired on the way, statistics came along.
    EXPECT_EQ(s.QueryInt("SELECT count(*) FROM log", -1), 3);
    EXPECT_EQ(s.QueryInt("SELECT count(*) FROM sqlite_stat1", -1), statistics);
    EXPECT_EQ(s.QueryInt("SELECT seq FROM sqlite_sequence WHERE name = 'items'", -1), 3);
    EXPECT_EQ(s.QueryString("SELECT file FROM pragma_database_list WHERE name = 'origin'", ""), file);
    EXPECT_EQ(s.QueryString("SELECT file FROM pragma_database_list WHERE name = 'main'", "?"), "");

    for (const char* sql : {"INSERT INTO items(name) VALUES('c')", "DELETE FROM \"sp ace\""}) {
        s.RunStatement(sql);
    }
    // The file has the work committed before the copy, nothing since.
    Shell(expected, kChangesBeforeCopy);
    EXPECT_EQ(Dump(file), Dump(expected));
    EXPECT_NE(Dump(file), original);

    db.SaveMemoryCopy("");
    EXPECT_NO_THROW(db.Close()) << "the file is detached as before";
    Shell(expected, kChangesInMemory);
    EXPECT_EQ(Dump(file), Dump(expected));
    EXPECT_EQ(IntegrityCheck(file), "ok");
    EXPECT_EQ(Shell(file, "SELECT count(*) FROM log;"), "4\n");
}

TEST_F(MemoryCopyTest, SaveToAnotherFileLeavesTheOriginAlone) {
    const std::string other = dir.file("other.db3");
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    db.SaveMemoryCopy(other);  // not in memory yet: nothing happens
    EXPECT_FALSE(std::filesystem::exists(other));

    db.CopyIntoMemory();
    SQLiteStatement s(&db);
    s.RunStatement("INSERT INTO items(name) VALUES('c')");
    db.SaveMemoryCopy(other);
    db.Close();

    Shell(expected, "INSERT INTO items(name) VALUES('c');");
    EXPECT_EQ(Dump(other), Dump(expected));
    EXPECT_EQ(IntegrityCheck(other), "ok");
    EXPECT_EQ(Shell(file, "SELECT count(*) FROM items;"), "2\n");
}

TEST_F(MemoryCopyTest, LargePagesCopyIntoMemory) {
    Shell(file, "PRAGMA page_size = 65536; VACUUM;");
    ASSERT_EQ(Shell(file, "PRAGMA page_size;"), "65536\n");
    CopyFile(file, expected);
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    db.CopyIntoMemory();
    db.SaveMemoryCopy(dir.file("copy.db3"));
    db.Close();
    EXPECT_EQ(Dump(dir.file("copy.db3")), Dump(expected));
    EXPECT_EQ(Shell(dir.file("copy.db3"), "PRAGMA page_size;"), "65536\n");
}

// A save that cannot be made throws, and the memory copy stays usable.
TEST_F(MemoryCopyTest, FailedSaveThrowsAndKeepsTheMemoryCopy) {
    const std::string garbageText(8192, 'x');
    const std::string garbage = testsupport::WriteFileText(dir.file("garbage.db3"), garbageText);

    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    db.CopyIntoMemory();
    EXPECT_THROW(db.SaveMemoryCopy(dir.file("missing/folder.db3")), SQLiteException);
    try {
        db.SaveMemoryCopy(garbage);
        ADD_FAILURE() << "saved over a file that is not a database";
    } catch (const SQLiteException& e) {
        EXPECT_EQ(e.Message(), "file is not a database");
    }
    EXPECT_EQ(testsupport::ReadFileText(garbage), garbageText);

    db.SaveMemoryCopy(dir.file("good.db3"));
    db.Close();
    EXPECT_EQ(Dump(dir.file("good.db3")), Dump(expected));
}

// The file connection cannot close while a statement reads it: the copy is
// refused and the object goes on as before, inside its transaction.
TEST_F(MemoryCopyTest, CopyRefusedWhileAStatementIsLive) {
    SQLiteDatabase db(file, kReadWriteCreate, nullptr);
    SQLiteStatement reader(&db);
    reader.Prepare("SELECT name FROM items");
    ASSERT_TRUE(reader.FetchRow());
    EXPECT_THROW(db.CopyIntoMemory(), SQLiteException);
    EXPECT_EQ(sqlite3_get_autocommit(db.GetHandle()), 0);
    reader.Finalize();

    SQLiteStatement s(&db);
    s.RunStatement("INSERT INTO items(name) VALUES('after')");
    EXPECT_EQ(s.QueryString("SELECT file FROM pragma_database_list WHERE name = 'main'", ""), file);
    db.Close();
    Shell(expected, "INSERT INTO items(name) VALUES('after');");
    EXPECT_EQ(Dump(file), Dump(expected));
}

}  // namespace
