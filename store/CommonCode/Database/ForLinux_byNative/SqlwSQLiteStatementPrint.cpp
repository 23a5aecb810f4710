// Query results and column metadata printed to the standard output, for
// diagnosis.
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"

#include <iomanip>
#include <iostream>
#include <sstream>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteDatabase.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteError.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"

namespace Sqlw {

// Each value left-aligned in a field of width - 3 characters, " | " between
// columns, and a rule of width dashes per column under the column names.
void SQLiteStatement::PrintTable(const std::string& sql, uint16_t columnWidth) {
    // The check comes first because the next line already goes through mDatabase.
    RequireDatabase();
    sqlite3* db = mDatabase->GetHandle();
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    const int rc = sqlite3_get_table(db, sql.c_str(), &table, &rows, &columns, nullptr);
    if (rc != SQLITE_OK) {
        // SQLW_THROW leaves the function, so the table is freed before it; sqlite3_free_table
        // accepts the null pointer of a failed call.
        sqlite3_free_table(table);
        SQLW_THROW(ErrorText(db, rc));
    }
    // With columnWidth 20 the field is 17, and the three characters of " | " make up the rest. A
    // width of 3 or less gives 0, which pads nothing. setw sets a minimum, so longer values are
    // printed whole.
    const int field = columnWidth > 3 ? columnWidth - 3 : 0;
    std::ostringstream out;
    out << std::left;
    // Row 0 holds the column names and is not counted in rows, hence the <=. For 2 rows of 3
    // columns there are 9 entries, and row 2, column 1 is table[7].
    for (int row = 0; row <= rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (column > 0) {
                out << " | ";
            }
            const char* value = table[row * columns + column];
            // An SQL NULL arrives as a null pointer, which must not be streamed. The width is set
            // again for each value because setw lasts for one insertion.
            out << std::setw(field) << (value != nullptr ? value : "NULL");
        }
        out << '\n';
        if (row == 0) {
            out << std::string(static_cast<size_t>(columnWidth) * columns, '-') << '\n';
        }
    }
    sqlite3_free_table(table);
    std::cout << out.str();
}

void SQLiteStatement::PrintTableColumnMetadata(const std::string& tableName, const std::string& columnName) {
    RequireDatabase();
    sqlite3* db = mDatabase->GetHandle();
    const char* dataType = nullptr;
    const char* collationSequence = nullptr;
    int notNull = 0;
    int primaryKey = 0;
    int autoIncrement = 0;
    // The null database name makes SQLite search the attached databases for the table; an unknown
    // table or column is an error and throws.
    const int rc = sqlite3_table_column_metadata(db, nullptr, tableName.c_str(), columnName.c_str(), &dataType,
                                                 &collationSequence, &notNull, &primaryKey, &autoIncrement);
    if (rc != SQLITE_OK) {
        SQLW_THROW(ErrorText(db, rc));
    }
    std::cout << "TableColumnMetadata:" << '\n'
              << "data type: " << dataType << '\n'
              << "collation sequence: " << collationSequence << '\n'
              << "not null: " << (notNull != 0 ? 1 : 0) << '\n'
              << "primary key: " << (primaryKey != 0 ? 1 : 0) << '\n'
              << "auto increment: " << (autoIncrement != 0 ? 1 : 0) << '\n';
}

}  // namespace Sqlw
