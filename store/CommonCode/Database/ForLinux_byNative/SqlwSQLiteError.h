// The message of a failed SQLite call on a connection.
#pragma once

#include <sqlite3.h>

#include <string>

namespace Sqlw {

// sqlite3_errmsg of the connection; when the call left no error on the
// connection (a misuse, a backup step), the text of its result code instead.
std::string ErrorText(sqlite3* db, int rc);

}  // namespace Sqlw
