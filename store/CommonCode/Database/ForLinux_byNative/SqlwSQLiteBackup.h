// Whole-database copy between two connections through SQLite's backup API.
#pragma once

#include <sqlite3.h>

namespace Sqlw {

// Copies every page of source's "main" over destination's "main" in one
// step. The backup is always finished; any failure, including a backup that
// cannot start, throws with the destination connection's message.
void CopyDatabasePages(sqlite3* destination, sqlite3* source);

}  // namespace Sqlw
