#include "store/PathManager/PathManager.h"

#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/CardWrites.h"
#include "store/Common/StopWait.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSource = "PathManager\\PathManager";

}  // namespace

CPathManager::CPathManager(CAdditionalStoreManager* additional, CAVPStateNotify* notify)
    : m_pAdditional(additional),
      m_pNotify(notify),
      m_dwExpirationTime(0),
      m_dwMainStreamTime(0),
      m_dwMainStreamType(REC_STREAM_MAIN),
      m_byRecordCover(1) {}

CPathManager::~CPathManager() { Stop(); }

void CPathManager::closePath(std::unique_ptr<CRecordPath> path, LogFailures* failures) {
    const GUID guid = path->GetPathGUID();
    // The logs write what they still owe the card before they forget it.
    // A refusal there is their last word on the card: told, whatever was
    // told of the same writes before.
    const uint32_t failed = path->CloseLogs();
    if (failed) failures->push_back({guid, failed});
    m_logRefusals.erase(guid);
    path->Close();
    path.reset();
    CHeldRepairs::DropPath(guid);
}

void CPathManager::noteLogFailures(const GUID& path, uint32_t failed, LogFailures* failures) {
    if (failed == 0) return;
    // They are news when the card took writes since the path's last refused
    // log write; while the card as a whole refuses, the logs' writes tried
    // again (owed words, a trim at each try for reuse) are the same
    // refusals, told already. (The path counts a run of refusals with no
    // write taken in between as one.)
    CRefusedWrite& refusals = m_logRefusals[path];
    const cardwrites::Counter* card = cardwrites::CounterOnPath(path);
    const uint64_t taken = cardwrites::Read(card);
    const bool news = refusals.News(taken);
    (void)refusals.Refused(taken, StoreNowMilliseconds(), card);
    if (news) failures->push_back({path, failed});
}

void CPathManager::tellWriteFails(const LogFailures& failures) {
    if (!m_pNotify) return;
    for (const auto& path : failures) {
        const RECFileRef ref{path.first, REC_FILE_REF_LOGS};
        for (uint32_t i = 0; i < path.second; ++i) m_pNotify->NotifyWriteFail(&ref);
    }
}

void CPathManager::Stop() {
    LogFailures failures;
    {
        CScopeLock lock(&m_lock);
        for (auto& entry : m_groups) {
            CRecordGroup& group = *entry.second;
            while (!group.GetPaths().empty())
                closePath(group.RemovePath(group.GetPaths().begin()->first), &failures);
        }
        m_groups.clear();
    }
    tellWriteFails(failures);
}

bool CPathManager::SetExpirationTime(uint32_t seconds) {
    m_dwExpirationTime = seconds;
    if (seconds == 0) return true;
    const uint32_t limit = SecondsBefore(StoreNowSeconds(), seconds);
    bool written = true;
    {
        CScopeLock lock(&m_lock);
        for (auto& entry : m_groups) written = entry.second->DeleteBefore(limit) && written;
        if (m_pAdditional) written = m_pAdditional->DeleteRecordBefore(limit) && written;
    }
    tellLogFailures();
    return written;
}

bool CPathManager::SetMainStreamTime(uint32_t seconds) {
    m_dwMainStreamTime = seconds;
    return true;
}

bool CPathManager::SetRecordCover(uint8_t on) {
    std::printf("CPathManager::SetRecordCover(%d)\n", on);
    m_byRecordCover = on;
    return true;
}

CRecordGroup* CPathManager::findGroup(const GUID& group) {
    auto found = m_groups.find(group);
    return found == m_groups.end() ? nullptr : found->second.get();
}

CRecordPath* CPathManager::FindRecordPath(const GUID& group, const GUID& path) {
    CRecordGroup* g = findGroup(group);
    return g ? g->FindPath(path) : nullptr;
}

uint32_t CPathManager::AddStoragePath(const GUID& group, const GUID& path) {
    std::unique_ptr<CRecordPath> opened(new CRecordPath);
    if (!opened->Open(path, m_pAdditional, m_pNotify)) {
        // A path that does not open (a region that waits for an explicit
        // format among them) takes no recording either: a recording host
        // hears it as for a path kept read-only.
        bool noStorage = !CAVPParameter::GetInstance().IsReadOnly();
        if (noStorage) {
            CScopeLock lock(&m_lock);
            const CRecordGroup* g = findGroup(group);
            noStorage = !g || !g->TakesRecordings();
        }
        if (noStorage && m_pNotify) m_pNotify->SetGroupNoStorage(&group, true);
        return 0;
    }
    const uint32_t expiration = m_dwExpirationTime;
    // The expiry trim writes the logs; a path that is only read has the
    // searches clip to the expiration time instead.
    if (expiration != 0 && !opened->IsReadOnly() &&
        !opened->DeleteBefore(TrimBounds::ByClock(SecondsBefore(StoreNowSeconds(), expiration))))
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "DeleteBefore fail on an added path");
    // A recording host learns that a path it added takes no recording when
    // its group has nowhere else to record.
    const bool keptReadOnly = opened->IsReadOnly() && !CAVPParameter::GetInstance().IsReadOnly();
    const bool writable = !opened->IsReadOnly();
    uint32_t count;
    bool noStorage;
    {
        CScopeLock lock(&m_lock);
        std::unique_ptr<CRecordGroup>& g = m_groups[group];
        if (!g) g.reset(new CRecordGroup);
        // A path that is already held keeps its first record path. The
        // second one goes (with `opened`), but what the first holds in
        // memory for its files stays.
        count = g->AddPath(path, opened);
        noStorage = keptReadOnly && !g->TakesRecordings();
    }
    // The snapshots dated after the clock go once the path is held: the
    // snapshot store tells the file table of every file it frees or lays
    // out anew through this manager, which finds the path only now. Told
    // while the path was opening, those changes never reached the table,
    // which then still listed files the store had given up, among them the
    // entries of a frame whose end lay in the writing file laid out anew.
    // Ahead is after the clock's second: the snapshots of that second were
    // stored already, by a host that stopped within it.
    const uint32_t now = StoreNowSeconds();
    if (writable && m_pAdditional && !m_pAdditional->DeleteAheadRecord(SecondAfter(now)))
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "snapshot DeleteAheadRecord fail, now = %u", now);
    if (noStorage && m_pNotify) m_pNotify->SetGroupNoStorage(&group, true);
    return count;
}

int CPathManager::DelStoragePath(const GUID& group, const GUID& path) {
    LogFailures failures;
    bool groupGone = false;
    {
        CScopeLock lock(&m_lock);
        auto found = m_groups.find(group);
        if (found == m_groups.end()) return 1;
        std::unique_ptr<CRecordPath> removed = found->second->RemovePath(path);
        if (!removed) return 1;
        if (m_pAdditional) m_pAdditional->RemoveStorePath(group, path);
        closePath(std::move(removed), &failures);
        groupGone = found->second->GetPathCount() == 0;
        if (groupGone) m_groups.erase(found);
    }
    tellWriteFails(failures);
    if (!groupGone) return 1;
    if (m_pNotify) m_pNotify->RemoveGroup(&group);
    return 0;
}

void CPathManager::GetGroupGUIDOfPath(GUID* group, const GUID& path) {
    if (!group) return;
    *group = GUID{};
    CScopeLock lock(&m_lock);
    for (auto& entry : m_groups) {
        if (entry.second->FindPath(path)) {
            *group = entry.first;
            return;
        }
    }
}

bool CPathManager::HoldsPath(const GUID& path) {
    CScopeLock lock(&m_lock);
    for (auto& entry : m_groups)
        if (entry.second->FindPath(path)) return true;
    return false;
}

bool CPathManager::FindNewestClosed(const GUID& group, uint32_t streamType, RECFileInfo* newest) {
    CScopeLock lock(&m_lock);
    const CRecordGroup* found = findGroup(group);
    return found && newest && found->FindNewestClosed(streamType, newest);
}

bool CPathManager::GetFreeFileList(const GUID& path, std::list<uint32_t>* indices) {
    CScopeLock lock(&m_lock);
    for (auto& entry : m_groups) {
        if (CRecordPath* p = entry.second->FindPath(path)) {
            p->GetFreeFileIndices(indices);
            return true;
        }
    }
    return false;
}

template <class Op>
bool CPathManager::onPath(const GUID& group, const GUID& path, Op op) {
    CScopeLock lock(&m_lock);
    CRecordPath* p = FindRecordPath(group, path);
    return p && op(p);
}

void CPathManager::tellLogFailures() {
    LogFailures failures;
    std::vector<GUID> noStorage;
    {
        CScopeLock lock(&m_lock);
        for (auto& entry : m_groups) {
            CRecordGroup& group = *entry.second;
            for (auto& path : group.GetPaths()) {
                bool turnedReadOnly = false;
                noteLogFailures(path.first, path.second->TakeLogWriteFailures(&turnedReadOnly), &failures);
                if (turnedReadOnly && !group.TakesRecordings()) noStorage.push_back(entry.first);
            }
        }
    }
    tellWriteFails(failures);
    if (!m_pNotify) return;
    for (const GUID& group : noStorage) m_pNotify->SetGroupNoStorage(&group, true);
}

bool CPathManager::UpdateRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item) {
    const bool done = onPath(group, path, [&](CRecordPath* p) { return p->UpdateRecordLog(item); });
    tellLogFailures();
    return done;
}

uint64_t CPathManager::LogTrims(const GUID& group, const GUID& path) {
    uint64_t trims = 0;
    (void)onPath(group, path, [&](CRecordPath* p) {
        trims = p->Trims();
        return true;
    });
    return trims;
}

bool CPathManager::TrimmedSince(const GUID& group, const GUID& path, uint64_t trims, const GUID& channel,
                                uint32_t* bound, bool* plays) {
    return onPath(group, path, [&](CRecordPath* p) { return p->TrimmedSince(trims, channel, bound, plays); });
}

bool CPathManager::DropOpenLogItem(const GUID& group, const GUID& path, const GUID& channel, uint32_t start,
                                   const uint32_t* recordType) {
    const bool done = onPath(group, path, [&](CRecordPath* p) { return p->DropOpenItem(channel, start, recordType); });
    tellLogFailures();
    return done;
}

bool CPathManager::HoldsRecordItem(const GUID& group, const GUID& path, const GUID& channel, uint32_t start) {
    return onPath(group, path, [&](CRecordPath* p) {
        std::list<RecordLogItem> items;
        // (A search takes the items that begin before its end.)
        p->SearchRecordLog(channel, start, start + 1, &items);
        return std::any_of(items.begin(), items.end(), [&](const RecordLogItem& i) { return i.dwStartTime == start; });
    });
}

bool CPathManager::HoldsDetailItem(const GUID& group, const GUID& path, const GUID& channel, uint32_t type,
                                   uint32_t start) {
    return onPath(group, path, [&](CRecordPath* p) {
        std::list<DetailLogItem> items;
        p->SearchDetailLog(channel, 0xFFFFFFFFu, start, start + 1, &items);
        return std::any_of(items.begin(), items.end(),
                           [&](const DetailLogItem& i) { return i.dwRecordType == type && i.dwStartTime == start; });
    });
}

bool CPathManager::SettleLogs(const GUID& group, const GUID& path) {
    const bool done = onPath(group, path, [&](CRecordPath* p) { return p->SettleLogs(); });
    tellLogFailures();
    return done;
}

void CPathManager::RetryLostBitmaps(const GUID& group) {
    bool tried = false, lifted = false;
    {
        CScopeLock lock(&m_lock);
        CRecordGroup* g = findGroup(group);
        if (!g) return;
        for (auto& path : g->GetPaths()) {
            bool now = false;
            tried = path.second->RetryLostBitmap(&now) || tried;
            lifted = lifted || now;
        }
    }
    if (!tried) return;
    tellLogFailures();
    if (lifted && m_pNotify) m_pNotify->SetGroupNoStorage(&group, false);
}

uint32_t CPathManager::settleOwedLogs(CRecordGroup* group, bool atStop, bool* tried) {
    uint32_t owing = 0;
    for (auto& path : group->GetPaths()) {
        if (path.second->IsReadOnly()) continue;
        // A pace after the logs' last refusal, and once the card took some
        // write since; at the store's stop, where nothing else may write,
        // a pace or a write taken since. One not due yet is taken for
        // owing.
        const auto refused = m_logRefusals.find(path.first);
        if (refused != m_logRefusals.end() && refused->second.Refusing()) {
            const bool paced = refused->second.Due(StoreNowMilliseconds());
            const bool back = refused->second.CardTookSince(cardwrites::TakenOnPath(path.first));
            if (atStop ? !paced && !back : !paced || !back) {
                ++owing;
                continue;
            }
        }
        if (!path.second->SettleLogs()) ++owing;
        *tried = true;
    }
    return owing;
}

void CPathManager::SettleOwedLogs(const GUID& group) {
    bool tried = false;
    {
        CScopeLock lock(&m_lock);
        CRecordGroup* g = findGroup(group);
        if (!g) return;
        (void)settleOwedLogs(g, false, &tried);
    }
    if (tried) tellLogFailures();
}

void CPathManager::SettleLogsAtStop(StopOwed* owed) {
    bool tried = false;
    {
        CScopeLock lock(&m_lock);
        for (auto& entry : m_groups) owed->logPaths += settleOwedLogs(entry.second.get(), true, &tried);
    }
    if (tried) tellLogFailures();
}

bool CPathManager::AddRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item) {
    const bool done = onPath(group, path, [&](CRecordPath* p) { return p->AddRecordLog(item); });
    tellLogFailures();
    return done;
}

bool CPathManager::UpdateDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item) {
    const bool done = onPath(group, path, [&](CRecordPath* p) { return p->UpdateDetailLog(item); });
    tellLogFailures();
    return done;
}

bool CPathManager::AddDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item) {
    const bool done = onPath(group, path, [&](CRecordPath* p) { return p->AddDetailLog(item); });
    tellLogFailures();
    return done;
}

bool CPathManager::AddRecordTag(const RecordTagItem& tag) {
    bool added = false;
    {
        CScopeLock lock(&m_lock);
        for (auto it = m_groups.begin(); !added && it != m_groups.end(); ++it) added = it->second->AddTag(tag);
    }
    tellLogFailures();
    return added;
}

bool CPathManager::DeleteRecordTag(const RecordTagItem& tag) {
    bool deleted = false;
    {
        CScopeLock lock(&m_lock);
        for (auto it = m_groups.begin(); !deleted && it != m_groups.end(); ++it) deleted = it->second->DeleteTag(tag);
    }
    tellLogFailures();
    return deleted;
}

bool CPathManager::SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags) {
    CScopeLock lock(&m_lock);
    for (auto& entry : m_groups) entry.second->SearchTag(a, b, tags);
    return true;
}
