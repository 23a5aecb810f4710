// Several threads on one connection: the connection's lock serialises them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store/CommonCode/Database/ForLinux_byNative/SQLiteConnect.h"
#include "store/CommonCode/Database/ForLinux_byNative/TableBase.h"
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"
#include "tests/support/tempdir.h"

namespace {

// Four threads each insert 50 rows through their own table object over one shared connection,
// while worker 0 also adds and deletes a marker row inside a held-open section. After the joins,
// the row total is checked through the connection and the distinct rows through the database file
// itself.
TEST(TableThreads, InterleavedOperationsOnOneConnection) {
    testsupport::TempDir dir;
    CDataBaseConnect connect(dir.file("threads"), "", "");
    {
        CTableBase setup(&connect);
        ASSERT_TRUE(setup.ExecuteSql("CREATE TABLE t(worker INTEGER, n INTEGER)"));
    }
    constexpr int kWorkers = 4;
    constexpr int kRows = 50;
    std::vector<std::thread> workers;
    // Each worker touches only its own element, so the counters need no lock; they are read after
    // the joins.
    std::vector<int> failures(kWorkers, 0);
    for (int w = 0; w < kWorkers; ++w) {
        // w is copied because the loop changes it while earlier threads run.
        workers.emplace_back([&, w] {
            CTableBase table(&connect);
            for (int n = 0; n < kRows; ++n) {
                if (!table.ExecuteSql("INSERT INTO t VALUES(" + std::to_string(w) + ", " + std::to_string(n) + ")")) {
                    ++failures[w];
                }
                // One worker holds the database open across two operations.
                if (w == 0 && connect.LockAndOpen()) {
                    table.ExecuteSql("INSERT INTO t VALUES(0, -1)");
                    // Removes the marker before the unlock; one left behind would make the final
                    // count 201.
                    table.ExecuteSql("DELETE FROM t WHERE n = -1");
                    connect.CloseAndUnlock();
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kWorkers, 0));
    CTableBase table(&connect);
    EXPECT_EQ(table.GetRecordCount("t"), kWorkers * kRows);
    // n stays below 1000, so each pair gives its own number (worker 2, row 7 is 2007) and a
    // duplicated row cannot hide a lost one.
    EXPECT_EQ(sqltest::Shell(dir.file("threads.db3"), "SELECT count(DISTINCT worker * 1000 + n) FROM t;"),
              std::to_string(kWorkers * kRows) + "\n");
}

}  // namespace
