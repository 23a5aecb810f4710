/*
 * Keeps a set of record paths under their GUIDs and lets callers treat them as one store. A call
 * about a given file goes through FindPath to the path named by its PathGUID, and fails or does
 * nothing when the group lacks that path. Calls about the whole group walk m_paths: some stop at
 * the first path that can serve, others ask each path and combine the answers. The group owns its
 * paths until RemovePath hands one out or Clear drops them. Nothing here takes a lock; the path
 * manager's searches call in with its own lock held.
 */
#include "store/PathManager/RecordGroup.h"

#include "store/AVPReadWrite/WriterOrder.h"

CRecordGroup::~CRecordGroup() { Clear(); }

RECFileInfo CRecordGroup::NoFile() {
    // The null PathGUID marks that nothing was found, and the latest possible end lets a real
    // closed file win the WrittenBefore comparison against it.
    RECFileInfo none{};
    none.dwEndTime = 0xFFFFFFFFu;
    return none;
}

// Takes ownership only of a non-null path under a GUID not yet present. Otherwise the caller's
// pointer stays filled and the count returned is unchanged.
uint32_t CRecordGroup::AddPath(const GUID& pathGuid, std::unique_ptr<CRecordPath>& path) {
    if (path && !m_paths.count(pathGuid)) m_paths.emplace(pathGuid, std::move(path));
    return GetPathCount();
}

// Hands the path to the caller without closing it, unlike Clear.
std::unique_ptr<CRecordPath> CRecordGroup::RemovePath(const GUID& pathGuid) {
    auto found = m_paths.find(pathGuid);
    if (found == m_paths.end()) return nullptr;
    std::unique_ptr<CRecordPath> path = std::move(found->second);
    m_paths.erase(found);
    return path;
}

// The group still owns what is returned; the pointer must not be used after RemovePath or Clear.
CRecordPath* CRecordGroup::FindPath(const GUID& pathGuid) const {
    auto found = m_paths.find(pathGuid);
    return found == m_paths.end() ? nullptr : found->second.get();
}

void CRecordGroup::Clear() {
    for (auto& entry : m_paths) entry.second->Close();
    m_paths.clear();
}

bool CRecordGroup::UpdateFile(const RECFileInfo& file) {
    CRecordPath* path = FindPath(file.PathGUID);
    return path && path->UpdateFile(file);
}

bool CRecordGroup::DeclareFile(const RECFileInfo& file) {
    CRecordPath* path = FindPath(file.PathGUID);
    return path && path->DeclareFile(file);
}

bool CRecordGroup::FileRefused(const RECFileInfo& handedOut, bool* givenUp) {
    *givenUp = false;
    CRecordPath* path = FindPath(handedOut.PathGUID);
    return path && path->FileRefused(handedOut, givenUp);
}

bool CRecordGroup::Paces() const {
    for (const auto& entry : m_paths)
        if (!entry.second->IsReadOnly() && entry.second->Paces()) return true;
    return false;
}

bool CRecordGroup::AnyRests() const {
    for (const auto& entry : m_paths)
        if (!entry.second->IsReadOnly() && entry.second->AnyRests()) return true;
    return false;
}

void CRecordGroup::HurryRefused() {
    for (auto& entry : m_paths) entry.second->HurryRefused();
}

bool CRecordGroup::Rests(const RECFileInfo& file) const {
    const CRecordPath* path = FindPath(file.PathGUID);
    return path && path->Rests(file.dwIndex);
}

bool CRecordGroup::RemoveFile(const RECFileInfo& file, bool* dropped) {
    if (dropped) *dropped = false;
    CRecordPath* path = FindPath(file.PathGUID);
    if (!path) return false;
    // Nothing is removed for a status beyond closed, yet this counts as success, with *dropped
    // left false.
    if (file.byStatus > BLOCK_FILE_CLOSED) return true;
    return path->RemoveFile(file, dropped);
}

void CRecordGroup::Claim(const RECFileInfo& file) {
    if (CRecordPath* path = FindPath(file.PathGUID)) path->Claim(file.dwIndex);
}

// One writable path is enough; a group that is empty or has only read-only paths gives false.
bool CRecordGroup::TakesRecordings() const {
    for (const auto& entry : m_paths)
        if (!entry.second->IsReadOnly()) return true;
    return false;
}

bool CRecordGroup::ReturnGivenUp() {
    bool returned = false;
    // The call comes before ||, so each path returns its files even after an earlier one did.
    for (auto& entry : m_paths) returned = entry.second->ReturnGivenUp() || returned;
    return returned;
}

bool CRecordGroup::HoldsGivenUp() const {
    for (const auto& entry : m_paths)
        if (entry.second->HoldsGivenUp()) return true;
    return false;
}

bool CRecordGroup::OnTrial(const RECFileInfo& file) const {
    const CRecordPath* path = FindPath(file.PathGUID);
    return path && path->OnTrial(file.dwIndex);
}

// The first path with a free file serves the request, so the order of m_paths decides and the
// paths are not weighed against each other.
bool CRecordGroup::FindFreeFile(RECFileInfo* file) {
    for (auto& entry : m_paths)
        if (entry.second->FindFreeFile(file)) return true;
    return false;
}

bool CRecordGroup::FindKeptFile(RECFileInfo* file) {
    for (auto& entry : m_paths)
        if (entry.second->FindKeptFile(file)) return true;
    return false;
}

bool CRecordGroup::NewDirectoryFile(RECFileInfo* file) {
    for (auto& entry : m_paths)
        if (entry.second->NewDirectoryFile(file)) return true;
    return false;
}

bool CRecordGroup::FindOldestFiles(uint32_t streamType, RECFileInfo* own, RECFileInfo* ownPathOther,
                                   RECFileInfo* other) {
    *own = *ownPathOther = *other = NoFile();
    for (auto& entry : m_paths) {
        RECFileInfo p = NoFile(), q = NoFile();
        entry.second->FindOldestClosed(streamType, &p, &q);
        // ownPathOther follows own, while other is chosen over all paths. If path A offers p
        // ending at 100 and q at 300, and path B p at 200 and q at 50, the result is own 100 and
        // ownPathOther 300, both from A, and other 50 from B.
        if (WrittenBefore(p, *own)) {
            *own = p;
            *ownPathOther = q;
        }
        if (WrittenBefore(q, *other)) *other = q;
    }
    return !IsNullGUID(own->PathGUID) || !IsNullGUID(ownPathOther->PathGUID) || !IsNullGUID(other->PathGUID);
}

bool CRecordGroup::FindNewestClosed(uint32_t streamType, RECFileInfo* newest) const {
    bool found = false;
    // newest and found are passed on from path to path, so a later path can compare with the best
    // so far. *newest counts only when the result is true.
    for (const auto& entry : m_paths) entry.second->FindNewestClosed(streamType, newest, &found);
    return found;
}

bool CRecordGroup::SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                                   std::list<DetailLogItem>* items) {
    for (auto& entry : m_paths) entry.second->SearchDetailLog(channel, typeMask, start, end, items);
    return true;
}

bool CRecordGroup::SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items) {
    for (auto& entry : m_paths) entry.second->SearchRecordLog(channel, start, end, items);
    return true;
}

// The paths add to one list in turn, so the files are not in time order across paths. True says
// nothing about whether a file was found.
bool CRecordGroup::FilesOverlapping(const GUID& channel, uint32_t start, uint32_t end, std::list<RECFileInfo>* files) {
    for (auto& entry : m_paths) entry.second->FilesOverlapping(channel, start, end, files);
    return true;
}

bool CRecordGroup::DeleteBefore(uint32_t time) {
    bool written = true;
    // A path that is only read is not trimmed: its searches clip to the
    // expiration time instead.
    for (auto& entry : m_paths)
        if (!entry.second->IsReadOnly()) written = entry.second->DeleteBefore(TrimBounds::ByClock(time)) && written;
    return written;
}

bool CRecordGroup::SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags) {
    for (auto& entry : m_paths) entry.second->SearchTag(a, b, tags);
    return true;
}

// Clears the way for a file to be used again: log entries are trimmed up to the limit the path
// names, if it names one. The file is noted as taken only after that; when the trim fails, the
// path is told through TrimRefused and the file is not noted.
bool CRecordGroup::TrimForReuse(const RECFileInfo& file) {
    CRecordPath* path = FindPath(file.PathGUID);
    if (!path) return false;
    TrimBounds bounds(0);
    if (path->ReuseTrimLimit(file, &bounds) && !path->DeleteBefore(bounds)) {
        path->TrimRefused();
        return false;
    }
    path->NoteTakenForReuse(file.dwIndex);
    return true;
}

bool CRecordGroup::DeleteRecordLog(const GUID& channel, uint32_t a, uint32_t b) {
    if (m_paths.empty()) return false;
    return m_paths.begin()->second->DeleteRecordLog(channel, a, b);
}

// Stops at the first path that accepts, so the tag is stored once; SearchTag therefore has to ask
// each path.
bool CRecordGroup::AddTag(const RecordTagItem& tag) {
    for (auto& entry : m_paths)
        if (entry.second->AddTag(tag)) return true;
    return false;
}

bool CRecordGroup::DeleteTag(const RecordTagItem& tag) {
    for (auto& entry : m_paths)
        if (entry.second->DeleteTag(tag)) return true;
    return false;
}
