// The path manager's choice of the record file a group's writer fills next.
#include "store/PathManager/PathManager.h"

#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"

namespace {

constexpr const char* kSource = "PathManager\\PathManager";
constexpr uint32_t kLineGetRECFile = 292;
constexpr uint32_t kLineUnexpected = 311;

bool exists(const RECFileInfo& file) { return !IsNullGUID(file.PathGUID); }

}  // namespace

bool CPathManager::IsOlderThan(const RECFileInfo& file, uint32_t keepTime, uint32_t now) {
    return keepTime != 0 && exists(file) && file.dwEndTime < now && now - file.dwEndTime >= keepTime;
}

bool CPathManager::PickExpiredFile(CRecordGroup* group, RECFileInfo* file, uint32_t* result) {
    RECFileInfo own, ownPathOther, other;
    group->FindOldestFiles(m_dwMainStreamType, &own, &ownPathOther, &other);
    const uint32_t now = StoreNowSeconds();
    if (IsOlderThan(own, m_dwMainStreamTime, now)) {
        *file = own;
        *result = reuse(group, *file, FILE_RES_EXPIRED);
        return true;
    }
    const uint32_t expiration = m_dwExpirationTime;
    if (IsOlderThan(other, expiration, now))
        *file = other;
    else if (IsOlderThan(own, expiration, now))
        *file = own;
    else
        return false;
    *result = reuse(group, *file, FILE_RES_EXPIRED);
    // A snapshot deletion that failed is reported; the file chosen stays
    // chosen (its own trimming is *result).
    if (m_pAdditional && !m_pAdditional->DeleteRecordBefore(SecondsBefore(now, expiration)))
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "snapshot DeleteRecordBefore fail");
    return true;
}

uint32_t CPathManager::reuse(CRecordGroup* group, const RECFileInfo& file, uint32_t result) {
    // The file the card refused to lay out after its trim is the next one
    // reused, once it has rested, and so is the oldest file while its
    // writer still owes its close: no newer file loses its recording
    // meanwhile.
    if (group->Rests(file)) return FILE_RES_NONE;
    if (group->TrimForReuse(file)) return result;
    // The logs would go on listing the file's old recording over what the
    // writer puts there: the file is not handed out.
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "DeleteBefore fail, dwIndex = %u", file.dwIndex);
    return FILE_RES_NONE;
}

bool CPathManager::HandsOut(uint32_t result) { return result >= FILE_RES_COVER && result <= FILE_RES_NEW_FILE; }

uint32_t CPathManager::PickRECFile(const GUID& groupGuid, uint32_t streamType, RECFileInfo* file) {
    return pick(groupGuid, streamType, file, nullptr);
}

uint32_t CPathManager::pick(const GUID& groupGuid, uint32_t streamType, RECFileInfo* file, bool* onTrial) {
    if (onTrial) *onTrial = false;
    if (!file) return FILE_RES_NONE;
    CScopeLock lock(&m_lock);
    CRecordGroup* group = findGroup(groupGuid);
    // Paths that are only read (an index head found damaged) offer no file.
    if (!group || !group->TakesRecordings()) return FILE_RES_NO_STORAGE;
    const uint32_t result = chooseFile(group, streamType, file);
    // The writers of a group (its recording streams, the face and vehicle
    // stores) take files on their own threads, and lay a file out before
    // they declare it: the file is theirs from the choice on, or a second
    // writer would be handed it meanwhile.
    if (HandsOut(result)) {
        group->Claim(*file);
        if (onTrial) *onTrial = group->OnTrial(*file);
    }
    return result;
}

bool CPathManager::WantsFile(uint32_t result) { return result == FILE_RES_NO_STORAGE || result == FILE_RES_FULL; }

uint32_t CPathManager::chooseFile(CRecordGroup* group, uint32_t streamType, RECFileInfo* file) {
    uint32_t result = chooseListed(group, streamType, file);
    // Recording would stop for want of a file. Files given up may have been
    // judged so during a run of the card's refusals as a whole: once the
    // card is steady they come back and are chosen as any other, one that
    // holds listed data only through a reuse's trim.
    if (WantsFile(result) && group->ReturnGivenUp()) result = chooseListed(group, streamType, file);
    // While one waits to come back, the group waits: it is not without
    // storage. Without recording over old files it is full, however its
    // last files failed: a host that records nothing meanwhile hears why.
    if (result == FILE_RES_NO_STORAGE && group->HoldsGivenUp()) return FILE_RES_NONE;
    return result;
}

uint32_t CPathManager::chooseListed(CRecordGroup* group, uint32_t streamType, RECFileInfo* file) {
    // While the card refuses files (or trims), a try a pace.
    if (group->Paces()) return FILE_RES_NONE;
    uint32_t expired = FILE_RES_NONE;
    if ((m_dwExpirationTime != 0 || m_dwMainStreamTime != 0) && PickExpiredFile(group, file, &expired))
        return expired;
    if (group->FindFreeFile(file)) return FILE_RES_FREE;
    if (group->NewDirectoryFile(file)) return FILE_RES_NEW_FILE;
    // A file resting after a refusal is offered again before any other is
    // taken over, and the group is neither full nor without storage.
    if (group->AnyRests()) return FILE_RES_NONE;
    if (m_byRecordCover == 0) return FILE_RES_FULL;

    RECFileInfo own, ownPathOther, other;
    if (!group->FindOldestFiles(m_dwMainStreamType, &own, &ownPathOther, &other)) {
        // No free and no closed file: a file the opening kept in status 1
        // (one it could not judge) counts as the oldest, so that kept files
        // never stop recording.
        if (!group->FindKeptFile(file)) return FILE_RES_NO_STORAGE;
        if (m_pAdditional) m_pAdditional->DeleteOldFileInfo(*file);
        return FILE_RES_COVER;
    }
    if (m_dwMainStreamTime != 0) {
        if (exists(other))
            *file = other;
        else if (streamType == m_dwMainStreamType)
            *file = own;
        else
            return FILE_RES_NONE;
    } else {
        *file = exists(other) && other.dwEndTime < own.dwEndTime ? other : own;
    }
    const uint32_t result = reuse(group, *file, FILE_RES_COVER);
    if (result == FILE_RES_COVER && m_pAdditional) m_pAdditional->DeleteOldFileInfo(*file);
    return result;
}

uint32_t CPathManager::GetRECFileAndNotify(const GUID& group, uint32_t streamType, RECFileInfo* file) {
    bool onTrial = false;
    const uint32_t result = pick(group, streamType, file, &onTrial);
    // Covering a file trims the logs before it.
    tellLogFailures();
    // A file given up and offered again ends the group's spell without a
    // file only once its writer declares it (DeclareRECFile): a worn one
    // given up again at once leaves the group told full once, not again at
    // each of its returns.
    if (!m_pNotify || onTrial) return result;
    bool noStorage = false, full = false, cover = false;
    switch (result) {
    case FILE_RES_NO_STORAGE: noStorage = true; break;
    case FILE_RES_FULL: full = true; break;
    case FILE_RES_COVER: cover = true; break;
    case FILE_RES_EXPIRED:
    case FILE_RES_FREE:
    case FILE_RES_NEW_FILE: break;
    default: return result;
    }
    m_pNotify->SetGroupNoStorage(&group, noStorage);
    m_pNotify->SetGroupFull(&group, full);
    m_pNotify->SetGroupCover(&group, cover);
    return result;
}

bool CPathManager::GetRECFile(const GUID& group, RECFileInfo* file, bool* writeFailed) {
    RECFileInfo chosen{};
    const uint32_t result = PickRECFile(group, m_dwMainStreamType, &chosen);
    // Covering a file trims the logs before it.
    tellLogFailures();
    // For the main stream, nothing but a trim that failed gives none.
    if (writeFailed) *writeFailed = result == FILE_RES_NONE;
    StoreOutput(StoreOutputLevel::Normal, kSource, kLineGetRECFile,
                "GetRECFile = %d,  GroupGUID = 0x%X, PathGUID = 0x%X, dwIndex = %u, StreamType = %d, byStatus = %d, "
                "dwStartTime = %u, dwEndTime = %u\n",
                static_cast<int>(result), group.Data1, chosen.PathGUID.Data1, chosen.dwIndex,
                static_cast<int>(chosen.StreamType), chosen.byStatus, chosen.dwStartTime, chosen.dwEndTime);
    if (file) *file = chosen;
    if (HandsOut(result)) return true;
    if (result == FILE_RES_NO_STORAGE || result == FILE_RES_FULL) return false;
    StoreOutput(StoreOutputLevel::Normal, kSource, kLineUnexpected, "FILE_RES=%d", static_cast<int>(result));
    return false;
}

bool CPathManager::FileRefused(const GUID& group, const RECFileInfo& handedOut) {
    bool news = false, givenUp = false;
    {
        CScopeLock lock(&m_lock);
        if (CRecordGroup* g = findGroup(group)) news = g->FileRefused(handedOut, &givenUp);
    }
    if (givenUp) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "file %u refused as its own while the card took other writes: given back, offered again only "
                    "when no other file is left",
                    handedOut.dwIndex);
        RemoveFileFromList(group, handedOut);
    }
    return news;
}

void CPathManager::HurryRefusedFiles(const GUID& group) {
    CScopeLock lock(&m_lock);
    if (CRecordGroup* g = findGroup(group)) g->HurryRefused();
}

void CPathManager::RemoveFileFromList(const GUID& group, const RECFileInfo& file) {
    bool dropped = false;
    {
        CScopeLock lock(&m_lock);
        if (CRecordGroup* g = findGroup(group)) g->RemoveFile(file, &dropped);
    }
    // What the file held is lost with it.
    const RECFileRef ref{file.PathGUID, file.dwIndex};
    if (dropped && m_pNotify) m_pNotify->NotifyWriteFail(&ref);
}

bool CPathManager::UpdateRECFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue) {
    return changeFile(group, file, storeValue, &CRecordGroup::UpdateFile);
}

void CPathManager::OweRECFileClose(const GUID& group, const RECFileInfo& closed) {
    CScopeLock lock(&m_lock);
    CRecordGroup* g = findGroup(group);
    if (CRecordPath* path = g ? g->FindPath(closed.PathGUID) : nullptr) path->CloseOwed(closed);
}

void CPathManager::GiveUpRECFileClose(const GUID& group, const RECFileInfo& left) {
    CScopeLock lock(&m_lock);
    CRecordGroup* g = findGroup(group);
    if (CRecordPath* path = g ? g->FindPath(left.PathGUID) : nullptr) path->CloseGivenUp(left);
}

bool CPathManager::DeclareRECFile(const GUID& group, const RECFileInfo& file) {
    bool onTrial = false;
    {
        CScopeLock lock(&m_lock);
        CRecordGroup* g = findGroup(group);
        onTrial = g && g->OnTrial(file);
    }
    if (!changeFile(group, file, 0, &CRecordGroup::DeclareFile)) return false;
    // A file that came back after a give-up took: the group has a file
    // again (see GetRECFileAndNotify).
    if (onTrial && m_pNotify) {
        m_pNotify->SetGroupNoStorage(&group, false);
        m_pNotify->SetGroupFull(&group, false);
    }
    return true;
}

bool CPathManager::changeFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue,
                              bool (CRecordGroup::*change)(const RECFileInfo&)) {
    CScopeLock lock(&m_lock);
    CRecordGroup* g = findGroup(group);
    if (!g || !(g->*change)(file)) return false;
    if (m_pAdditional) m_pAdditional->RemoveStoreFile(group, file, storeValue);
    return true;
}
