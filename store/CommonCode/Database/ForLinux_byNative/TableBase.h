// Runs SQL on a connection: single statements, lists of statements, row
// counts and statements with typed parameters. Each operation opens the
// database when nobody holds it open and closes it again afterwards, which
// commits its work. No SQL error leaves these operations: they answer false
// or 0 and report the error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CADOConnect;

namespace Sqlw {
class SQLiteStatement;
}

// One parameter of ExecuteBound. type is an ADO DataTypeEnum code:
//   2, 3, 16, 17, 18, 19   integer, value in decimal
//   20, 21                 64-bit integer, value in unsigned decimal
//   128                    bytes: blobData, blobBytes
//   200, 202               text: value
struct SqlBinding {
    int index;  // SQL parameter index, from 1
    int type;
    std::string value;
    const void* blobData;
    uint16_t blobBytes;
};

// A table object must be destroyed before its connection.
class CTableBase {
public:
    explicit CTableBase(CADOConnect* connect);
    virtual ~CTableBase();
    CTableBase(const CTableBase&) = delete;
    CTableBase& operator=(const CTableBase&) = delete;

    bool ExecuteSql(const std::string& sql);
    // Runs every statement of the list; returns how many succeeded.
    int ExecuteList(const std::vector<std::string>& list);
    // 0 for a missing table or when the database cannot be opened.
    int64_t GetRecordCount(const std::string& tableName);
    // A type code outside the list above refuses the whole statement.
    bool ExecuteBound(const std::string& sql, const std::vector<SqlBinding>& bindings);

private:
    template <class Work>
    bool Guarded(const std::string& context, Work work);
    void Bind(const SqlBinding& binding);

    std::unique_ptr<Sqlw::SQLiteStatement> m_pStatement;
    CADOConnect* m_pConnect;  // not owned
};
