// A list of statements, UTF-8 and UTF-16 ones in the order they were added,
// run as one transaction.
#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteStatement.h"

#include <iostream>

#include "store/CommonCode/Database/ForLinux_byNative/SqlwSQLiteException.h"
#include "store/CommonCode/Database/ForLinux_byNative/SqlwTextCopy.h"

namespace Sqlw {

namespace {

template <class Char>
void DeleteOwned(std::map<uint16_t, std::pair<Char*, bool>>& list) {
    for (auto& entry : list) {
        if (entry.second.second) {
            delete[] entry.second.first;
        }
    }
    list.clear();
}

}  // namespace

void SQLiteStatement::BeginTransaction() {
    RunStatement("BEGIN;");
    ClearTransactionStatements();
}

// The numbers are shared by both lists and give the running order. A batch
// numbers from 0 whenever both lists are empty, so its numbers are always
// 0 .. n-1, also after ClearTransactionStatements; a number still in use
// (the 16-bit numbers have wrapped) refuses the statement instead of
// dropping it unseen.
uint16_t SQLiteStatement::NextTransactionNumber() {
    if (mTransactionSql.empty() && mTransactionSql16.empty()) {
        mTransactionCounter = 0;
    }
    if (mTransactionSql.count(mTransactionCounter) != 0 || mTransactionSql16.count(mTransactionCounter) != 0) {
        SQLW_THROW("AddTransactionStatement() too many statements in one transaction");
    }
    return mTransactionCounter++;
}

void SQLiteStatement::AddTransactionStatement(const char* sql) {
    const uint16_t number = NextTransactionNumber();
    mTransactionSql[number] = {NewTextCopy(sql), true};
}

void SQLiteStatement::AddTransactionStatement(const std::string& sql) { AddTransactionStatement(sql.c_str()); }

void SQLiteStatement::AddTransactionStatement(const char16_t* sql) {
    const uint16_t number = NextTransactionNumber();
    mTransactionSql16[number] = {NewTextCopy(sql), true};
}

bool SQLiteStatement::CommitTransaction() {
    if (mTransactionSql.empty() && mTransactionSql16.empty()) {
        RunStatement("COMMIT;");
        mTransactionCounter = 0;
        return true;
    }
    try {
        if (!mTransactionSql.empty() && !mTransactionSql16.empty()) {
            const int total = static_cast<int>(mTransactionSql.size() + mTransactionSql16.size());
            for (int n = 0; n < total; ++n) {
                const uint16_t number = static_cast<uint16_t>(n);
                const auto utf8 = mTransactionSql.find(number);
                const auto utf16 = mTransactionSql16.find(number);
                if (utf8 != mTransactionSql.end()) {
                    RunStatement(utf8->second.first);
                } else if (utf16 != mTransactionSql16.end()) {
                    RunStatement(utf16->second.first);
                } else {
                    SQLW_THROW("CommitTransaction() transaction id not found");
                }
            }
        } else {
            for (const auto& entry : mTransactionSql) {
                RunStatement(entry.second.first);
            }
            for (const auto& entry : mTransactionSql16) {
                RunStatement(entry.second.first);
            }
        }
        RunStatement("COMMIT;");
        ClearTransactionStatements();
    } catch (const SQLiteException& exception) {
        std::cerr << "Exception Occured!" << std::endl;
        exception.Print();
        // A failing rollback leaves this operation with its own exception.
        RollbackTransaction();
        std::cerr << "Rollback was executed!" << std::endl;
        ClearTransactionStatements();
        mTransactionCounter = 0;
        // The batch and the rest of the open transaction are undone: the
        // caller must learn it.
        return false;
    }
    mTransactionCounter = 0;
    return true;
}

void SQLiteStatement::RollbackTransaction() {
    Finalize();
    RunStatement("ROLLBACK;");
}

void SQLiteStatement::ClearTransactionStatements() {
    DeleteOwned(mTransactionSql);
    DeleteOwned(mTransactionSql16);
}

}  // namespace Sqlw
