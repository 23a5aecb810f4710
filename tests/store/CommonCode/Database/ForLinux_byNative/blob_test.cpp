// Incremental BLOB access on values with zero bytes, checked with the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteBlob.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"
#include "tests/support/tempdir.h"

using Sqlw::SQLiteBlob;
using Sqlw::SQLiteDatabase;
using Sqlw::SQLiteException;
using Sqlw::SQLiteStatement;
using sqltest::kReadWriteCreate;
using sqltest::Shell;
using sqltest::ThrownMessage;

namespace {

// Each test begins with a new database file whose only row, id 7, holds these six bytes, and opens
// BLOB handles on that row through the connection that inserted it. The write test reads its
// result back with a separate shell, after closing first the handle and then the database. Errors
// are checked by their exact message. The zeros at the start and in the middle would cut the value
// short wherever it was handled as a C string.
const std::vector<unsigned char> kBytes = {0x00, 0x01, 0x00, 0xff, 0x00, 0x7f};

class BlobTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(file, kReadWriteCreate, nullptr);
        SQLiteStatement s(&db);
        s.RunStatement("CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)");
        s.Prepare("INSERT INTO t VALUES(7, ?1)");
        // The length is passed explicitly, since the value starts with a zero byte.
        s.BindBlob(1, kBytes.data(), static_cast<int>(kBytes.size()));
        s.ExecuteAndFinalize();
    }

    // Declaration order matters: file is built from dir, and db, declared last, is destroyed
    // before both.
    testsupport::TempDir dir;
    std::string file = dir.file("blob.db3");
    SQLiteDatabase db;
};

TEST_F(BlobTest, ReadsAndWritesWithinTheValue) {
    SQLiteBlob blob(&db, "main", "t", "b", 7, 1);
    ASSERT_EQ(blob.GetBlobSize(), static_cast<int>(kBytes.size()));
    std::vector<unsigned char> read(kBytes.size());
    blob.ReadBlob(read.data(), static_cast<int>(read.size()), 0);  // exactly the size
    EXPECT_EQ(read, kBytes);
    // Offset 4 plus 2 bytes ends exactly at 6, the last range allowed.
    blob.ReadBlob(read.data(), 2, 4);
    EXPECT_EQ(read[0], 0x00);
    EXPECT_EQ(read[1], 0x7f);

    // Six bytes from offset 1 would end at 7, one past the value.
    EXPECT_EQ(ThrownMessage([&] { blob.ReadBlob(read.data(), static_cast<int>(read.size()), 1); }),
              "ReadBlob() offset and numberOfBytes exceed the BLOB size");
    const unsigned char patch[] = {0xab, 0x00};
    // Offset 5 is inside the value, but 5 + 2 = 7 is not: the sum is checked, not the offset
    // alone.
    EXPECT_EQ(ThrownMessage([&] { blob.WriteBlob(patch, 2, 5); }),
              "WriteBlob() offset and numberOfBytes exceed the BLOB size");
    // Replaces 01 00 at offsets 1 and 2 with AB 00; the length stays six.
    blob.WriteBlob(patch, 2, 1);
    blob.CloseBlob();
    blob.CloseBlob();  // closed once; a second close does nothing
    db.Close();
    EXPECT_EQ(Shell(file, "SELECT hex(b) FROM t;"), "00AB00FF007F\n");
}

TEST_F(BlobTest, ChangedRowExpiresTheHandle) {
    SQLiteBlob blob(&db, "main", "t", "b", 7, 0);
    SQLiteStatement s(&db);
    // SQLite expires an open BLOB handle when its row is modified, even from the same connection.
    s.RunStatement("UPDATE t SET b = x'0000' WHERE id = 7");
    unsigned char byte = 0;
    EXPECT_EQ(ThrownMessage([&] { blob.ReadBlob(&byte, 1, 0); }),
              "ReadBlob() BLOB handle expired - can not read BLOB");
}

TEST_F(BlobTest, WithoutAnOpenBlob) {
    SQLiteBlob blob;
    unsigned char byte = 0;
    EXPECT_EQ(ThrownMessage([&] { blob.GetBlobSize(); }), "GetBlobSize() no open BLOB handle");
    EXPECT_EQ(ThrownMessage([&] { blob.ReadBlob(&byte, 1, 0); }), "ReadBlob() no open BLOB handle");
    EXPECT_EQ(ThrownMessage([&] { blob.WriteBlob(&byte, 1, 0); }), "WriteBlob() no open BLOB handle");
    // There is no row 8; the failed open must leave the object without a handle, as the next check
    // shows.
    EXPECT_EQ(ThrownMessage([&] { blob.OpenBlob(&db, "main", "t", "b", 8, 0); }), "no such rowid: 8");
    EXPECT_EQ(ThrownMessage([&] { blob.GetBlobSize(); }), "GetBlobSize() no open BLOB handle");
    // Reopening over an open BLOB closes the first one (the leak check sees it).
    blob.OpenBlob(&db, "main", "t", "b", 7, 0);
    blob.OpenBlob(&db, "main", "t", "b", 7, 1);
    EXPECT_EQ(blob.GetBlobSize(), static_cast<int>(kBytes.size()));
}

}  // namespace
