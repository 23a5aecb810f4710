/*
 * Runs an SQLite backup from start to finish in one call and turns its result codes into
 * exceptions.
 */
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteBackup.h"

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteError.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

namespace Sqlw {

void CopyDatabasePages(sqlite3* destination, sqlite3* source) {
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (backup == nullptr) {
        SQLW_THROW(ErrorText(destination, SQLITE_ERROR));
    }
    // -1 asks for all remaining pages at once, so only SQLITE_DONE means a complete copy; a busy
    // or locked database is not retried.
    const int stepRc = sqlite3_backup_step(backup, -1);
    // Finishing stores a failed step's error on the destination connection.
    const int finishRc = sqlite3_backup_finish(backup);
    // Checked after the finish, so that throwing leaks no backup object.
    if (stepRc != SQLITE_DONE) {
        SQLW_THROW(ErrorText(destination, stepRc));
    }
    if (finishRc != SQLITE_OK) {
        SQLW_THROW(ErrorText(destination, finishRc));
    }
}

}  // namespace Sqlw
