/*
 * Turns a failed SQLite call into readable text, even without a connection handle.
 */
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteError.h"

namespace Sqlw {

std::string ErrorText(sqlite3* db, int rc) {
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
        return sqlite3_errmsg(db);
    }
    return sqlite3_errstr(rc);
}

}  // namespace Sqlw
