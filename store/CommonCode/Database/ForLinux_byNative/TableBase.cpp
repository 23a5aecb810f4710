#include "store/CommonCode/Database/ForLinux_byNative/TableBase.h"

#include <cstdlib>

#include "store/CommonCode/Database/ForLinux_byNative/SQLiteConnect.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlErrorReport.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"

namespace {

// Holds the connection's lock, and the database open, for one operation.
class OperationFrame {
public:
    explicit OperationFrame(CADOConnect* connect)
        : m_connect(connect), m_opened(false), m_ready(connect->LockAndOpenIfClosed(m_opened)) {}
    ~OperationFrame() {
        if (m_ready) {
            m_connect->CloseIfOpenedAndUnlock(m_opened);
        }
    }
    OperationFrame(const OperationFrame&) = delete;
    OperationFrame& operator=(const OperationFrame&) = delete;

    bool Ready() const { return m_ready; }

private:
    CADOConnect* m_connect;
    bool m_opened;
    bool m_ready;
};

}  // namespace

CTableBase::CTableBase(CADOConnect* connect)
    : m_pStatement(new Sqlw::SQLiteStatement(connect->GetDatabase())), m_pConnect(connect) {}

CTableBase::~CTableBase() { m_pStatement->Finalize(); }

// Runs one piece of work; a failure is reported with the context, and the
// statement it left prepared is finalized at once, so that closing the
// connection afterwards can go through.
template <class Work>
bool CTableBase::Guarded(const std::string& context, Work work) {
    try {
        work();
        return true;
    } catch (const Sqlw::SQLiteException& exception) {
        ReportSqlError(exception, context);
        m_pStatement->Finalize();
        return false;
    }
}

bool CTableBase::ExecuteSql(const std::string& sql) {
    OperationFrame frame(m_pConnect);
    return frame.Ready() && Guarded(sql, [&] { m_pStatement->RunStatement(sql); });
}

int CTableBase::ExecuteList(const std::vector<std::string>& list) {
    OperationFrame frame(m_pConnect);
    if (!frame.Ready()) {
        return 0;
    }
    int succeeded = 0;
    for (const std::string& sql : list) {
        if (Guarded(sql, [&] { m_pStatement->RunStatement(sql); })) {
            ++succeeded;
        }
    }
    return succeeded;
}

int64_t CTableBase::GetRecordCount(const std::string& tableName) {
    // Quoted as an identifier, so the name is only ever a name; and counted
    // as an integer, exact however many rows there are.
    const std::string query = Sqlw::SQLiteStatement::Format("SELECT COUNT(*) FROM \"%w\"", tableName.c_str());
    int64_t count = 0;
    OperationFrame frame(m_pConnect);
    if (frame.Ready()) {
        Guarded(query, [&] { count = m_pStatement->QueryInt64(query, 0); });
    }
    return count;
}

void CTableBase::Bind(const SqlBinding& binding) {
    switch (binding.type) {
    case 2:   // adSmallInt
    case 3:   // adInteger
    case 16:  // adTinyInt
    case 17:  // adUnsignedTinyInt
    case 18:  // adUnsignedSmallInt
    case 19:  // adUnsignedInt
        m_pStatement->BindInt(binding.index, std::atoi(binding.value.c_str()));
        break;
    case 20:  // adBigInt
    case 21:  // adUnsignedBigInt
        m_pStatement->BindInt64(binding.index,
                                static_cast<int64_t>(std::strtoull(binding.value.c_str(), nullptr, 10)));
        break;
    case 128:  // adBinary
        m_pStatement->BindBlob(binding.index, binding.blobData, binding.blobBytes);
        break;
    case 200:  // adVarChar
    case 202:  // adVarWChar
        m_pStatement->BindString(binding.index, binding.value);
        break;
    default:
        // Left unbound the parameter would be stored as NULL in place of the
        // caller's value: refuse the statement instead.
        SQLW_THROW("ExecuteBound() unsupported parameter type " + std::to_string(binding.type));
    }
}

bool CTableBase::ExecuteBound(const std::string& sql, const std::vector<SqlBinding>& bindings) {
    OperationFrame frame(m_pConnect);
    return frame.Ready() && Guarded(sql, [&] {
               m_pStatement->Prepare(sql);
               for (const SqlBinding& binding : bindings) {
                   Bind(binding);
               }
               m_pStatement->ExecuteAndFinalize();
           });
}
