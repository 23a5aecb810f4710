/*
 * Routes face and vehicle data to one CAdditionalFaceInfoStore each and runs the background tasks
 * that work beside them. Initial builds the stores into m_AdditionalStoreMap, Start hooks them to
 * the write-back task and starts both tasks, Stop or SettleAtStop ends the tasks before settling
 * the stores, and Quit drops the stores. Calls that carry a RECFileInfo turn its StreamType into a
 * data type to pick the store, while sweeps such as WriteBlocks and DeleteRecordBefore visit the
 * whole map. The stores reach the path manager and the notification hub through one shared
 * PathHost.
 */
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"

#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AVPParameter.h"

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\AdditionalStoreManager";

// Value-initialised first, so a field of PlaybackSegment that is not copied here is zero rather
// than garbage.
PlaybackSegment segmentOf(const AdditionalStoreFile& file) {
    PlaybackSegment segment{};
    segment.PathGUID = file.PathGUID;
    segment.dwIndex = file.dwIndex;
    segment.dwStartTime = file.dwStartTime;
    segment.dwEndTime = file.dwEndTime;
    return segment;
}

}  // namespace

// Adapter handed to the stores so that they depend on CAdditionalFileHost alone. Neither pointer
// is owned, and both may be null: file lookups and updates then return false, and removals and
// failure notices do nothing.
class CAdditionalStoreManager::PathHost : public CAdditionalFileHost {
public:
    CPathManager* paths = nullptr;
    CAVPStateNotify* hub = nullptr;
    bool GetRECFile(const GUID& group, RECFileInfo* file) override { return paths && paths->GetRECFile(group, file); }
    // Clears the flag before the null check, so without a path manager the caller sees a plain "no
    // file" and not a write failure.
    bool TakeRECFile(const GUID& group, RECFileInfo* file, bool* writeFailed) override {
        *writeFailed = false;
        return paths && paths->GetRECFile(group, file, writeFailed);
    }
    bool UpdateRECFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue) override {
        return paths && paths->UpdateRECFile(group, file, storeValue);
    }
    void RemoveFile(const GUID& group, const RECFileInfo& file) override {
        if (paths) paths->RemoveFileFromList(group, file);
    }
    void WriteFailed(const GUID& path, uint32_t index, bool badTrack) override {
        if (!hub) return;
        // Lives on the stack, so the address passed to the hub is good only until this call
        // returns.
        const RECFileRef ref{path, index};
        if (badTrack)
            hub->NotifyBadTrack(&ref);
        else
            hub->NotifyWriteFail(&ref);
    }
};

// Maps a file's StreamType to the key used in m_AdditionalStoreMap. An unknown type is logged and
// gives 0, which callers pass on to GetStore as it is.
uint32_t FileTypeCoverToDataType(uint32_t fileType) {
    if (fileType == ADDITIONAL_FILE_FACE) return ADDITIONAL_DATA_FACE;
    if (fileType == ADDITIONAL_FILE_VEHICLE) return ADDITIONAL_DATA_VEHICLE;
    StoreOutput(StoreOutputLevel::Debug, kSource, __LINE__, "FileTypeCoverToDataType FileType = %d",
                static_cast<int>(fileType));
    return 0;
}

void SortAdditionalSegments(std::list<PlaybackSegment>* segments) {
    // An open file (end 0) comes after every closed one; open files among
    // themselves by start, then path.
    segments->sort([](const PlaybackSegment& a, const PlaybackSegment& b) {
        const bool aOpen = a.dwEndTime == 0, bOpen = b.dwEndTime == 0;
        // Exactly one of the two is open here, so a goes first just when b is the open one. Plain
        // ascending order would put end 0 in front: ends 200, 0, 300 must come out as 200, 300, 0.
        if (aOpen != bOpen) return bOpen;
        if (a.dwEndTime != b.dwEndTime) return a.dwEndTime < b.dwEndTime;
        if (a.dwStartTime != b.dwStartTime) return a.dwStartTime < b.dwStartTime;
        return GUIDLess()(a.PathGUID, b.PathGUID);
    });
}

CAdditionalStoreManager::CAdditionalStoreManager() : m_host(new PathHost) {}

// After Stop, SettleAtStop or a read-only Start no task is running, and only Quit is left to do.
// Quit empties the map while m_host still exists, which matters because the stores hold a raw
// pointer to it.
CAdditionalStoreManager::~CAdditionalStoreManager() {
    if (m_bThreads) Stop();
    Quit();
}

// Changes the existing host in place, so stores that already hold its address see the new pointers
// without another SetHost.
void CAdditionalStoreManager::SetPathManager(CPathManager* paths, CAVPStateNotify* hub) {
    m_host->paths = paths;
    m_host->hub = hub;
}

bool CAdditionalStoreManager::Initial() {
    m_WriteBackTask.Initial();
    // A repeated call keeps the existing stores and their contents; only the write-back task's
    // Initial runs again.
    if (!m_AdditionalStoreMap.empty()) return true;
    // Each pair is file type, then data type. The store is given both, but the map is keyed by the
    // data type.
    const uint32_t kinds[2][2] = {{ADDITIONAL_FILE_FACE, ADDITIONAL_DATA_FACE},
                                  {ADDITIONAL_FILE_VEHICLE, ADDITIONAL_DATA_VEHICLE}};
    for (const auto& kind : kinds) {
        auto store = std::make_unique<CAdditionalFaceInfoStore>(kind[0], kind[1], ADDITIONAL_BLOCK_SIZE,
                                                                ADDITIONAL_BLOCK_TIMEOUT);
        store->SetHost(m_host.get());
        m_AdditionalStoreMap[kind[1]] = std::move(store);
    }
    return true;
}

void CAdditionalStoreManager::Quit() {
    m_WriteBackTask.Quit();
    m_AdditionalStoreMap.clear();
}

void CAdditionalStoreManager::Start() {
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> Start() begin m_AdditionalStoreMap size=%d",
                static_cast<int>(m_AdditionalStoreMap.size()));
    // Set on each Start, even a read-only one, and before the tasks run, so the callback is in
    // place when they begin.
    for (uint32_t type : {ADDITIONAL_DATA_FACE, ADDITIONAL_DATA_VEHICLE})
        if (CAdditionalFaceInfoStore* store = GetStore(type))
            store->SetFinishWritingCallback(&CWriteBackFaceMatchResultTask::OnFinishWriting, &m_WriteBackTask);
    // A reader of the card marks and writes nothing: neither background
    // task runs.
    if (!m_bThreads && !CAVPParameter::GetInstance().IsReadOnly()) {
        // Both results are taken before the assertion, so the second task is started even if the
        // first reports failure.
        const bool writeBack = m_WriteBackTask.Start();
        const bool spareTime = m_SpareTimeTask.Start(this);
        STORE_ASSERT(writeBack && spareTime, kSource);
        m_bThreads = true;
    }
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> Start() end");
}

// The m_bThreads check makes this harmless to repeat, for example when Stop follows SettleAtStop.
void CAdditionalStoreManager::stopThreads() {
    if (!m_bThreads) return;
    m_WriteBackTask.Stop();
    m_SpareTimeTask.Stop();
    m_bThreads = false;
}

// The tasks end first, so neither is still running while the stores settle and add to owed.
void CAdditionalStoreManager::SettleAtStop(StopOwed* owed) {
    stopThreads();
    for (auto& store : m_AdditionalStoreMap) store.second->SettleAtStop(owed);
}

int CAdditionalStoreManager::Stop() {
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> Stop() begin");
    stopThreads();
    for (auto& store : m_AdditionalStoreMap) store.second->Stop();
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> Stop() end");
    return 0;
}

void CAdditionalStoreManager::SetExtractFeatureAndCompareCBFun(ExtractFeatureAndCompareCBFun callback, void* user) {
    m_SpareTimeTask.SetExtractFeatureAndCompareCBFun(callback, user);
}

CAdditionalFaceInfoStore* CAdditionalStoreManager::GetStore(uint32_t dataType) {
    auto found = m_AdditionalStoreMap.find(dataType);
    return found == m_AdditionalStoreMap.end() ? nullptr : found->second.get();
}

// Returns 1 when the store accepts the block. A 0 means either that the store refused it or that
// no store exists for the type; only the latter is logged here.
int CAdditionalStoreManager::AdditionalStreamInput(uint32_t dataType, CMemBlock* block, uint32_t length) {
    CAdditionalFaceInfoStore* store = GetStore(dataType);
    if (!store) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "AdditionalStreamInput DataType = %d ",
                    static_cast<int>(dataType));
        return 0;
    }
    return store->InputData(block, length) ? 1 : 0;
}

bool CAdditionalStoreManager::WriteBlocks() {
    bool wrote = false;
    // The store call stands left of ||, so it runs even when wrote is already true. Swapped, the
    // first store that wrote would keep the later ones from being called.
    for (auto& store : m_AdditionalStoreMap) wrote = store.second->WriteBlocks(GUID{}) || wrote;
    return wrote;
}

bool CAdditionalStoreManager::PrepareWriteBlocks(uint32_t now) {
    bool moved = false;
    for (auto& store : m_AdditionalStoreMap) moved = store.second->PrepareWriteBlocks(now) || moved;
    return moved;
}

bool CAdditionalStoreManager::AddAdditionalStoreFile(RECFileInfo* file) {
    // With no stores, before Initial or after Quit, the file counts as handled; false is kept for
    // an unmatched type or a refusal by the store.
    if (m_AdditionalStoreMap.empty()) return true;
    const uint32_t dataType = FileTypeCoverToDataType(file->StreamType);
    CAdditionalFaceInfoStore* store = GetStore(dataType);
    if (!store) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "AddAdditionalStoreFile FileType = %d, DataType = %d",
                    static_cast<int>(file->StreamType), static_cast<int>(dataType));
        return false;
    }
    return store->PushStoreFile(file);
}

bool CAdditionalStoreManager::RepairRecord(RECFileInfo* file) {
    if (m_AdditionalStoreMap.empty()) return true;
    const uint32_t dataType = FileTypeCoverToDataType(file->StreamType);
    CAdditionalFaceInfoStore* store = GetStore(dataType);
    if (!store) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "RepairRecord FileType = %d, DataType = %d",
                    static_cast<int>(file->StreamType), static_cast<int>(dataType));
        return false;
    }
    return store->RepairRecord(file);
}

// Drops the file from stores it no longer belongs to. The store matching its current StreamType
// keeps it, and so does the one whose data type equals storeValue. With a face StreamType and
// storeValue ADDITIONAL_DATA_FACE, only the vehicle store is asked to remove it.
bool CAdditionalStoreManager::RemoveStoreFile(const GUID&, const RECFileInfo& file, uint32_t storeValue) {
    const uint32_t newType = FileTypeCoverToDataType(file.StreamType);
    for (auto& store : m_AdditionalStoreMap)
        if (store.first != newType && store.second->GetDataType() != storeValue) store.second->RemoveStoreFile(file);
    return true;
}

// Only the store matching the file's StreamType is asked, and the result is true even if there is
// none.
bool CAdditionalStoreManager::DeleteOldFileInfo(const RECFileInfo& file) {
    if (CAdditionalFaceInfoStore* store = GetStore(FileTypeCoverToDataType(file.StreamType)))
        store->DeleteOldFileInfo(file);
    return true;
}

bool CAdditionalStoreManager::DeleteRecordBefore(uint32_t time) {
    bool written = true;
    // As in WriteBlocks, the call comes before && so that one store's failure does not spare the
    // others. The result is true only if all succeed, and also when there are no stores.
    for (auto& store : m_AdditionalStoreMap) written = store.second->DeleteRecordBefore(time) && written;
    return written;
}

bool CAdditionalStoreManager::DeleteAheadRecord(uint32_t from) {
    bool written = true;
    for (auto& store : m_AdditionalStoreMap) written = store.second->DeleteAheadRecord(from) && written;
    return written;
}

bool CAdditionalStoreManager::RemoveStorePath(const GUID&, const GUID& path) {
    bool any = false;
    for (auto& store : m_AdditionalStoreMap) any = store.second->RemoveStorePath(path) || any;
    return any;
}

// Appends to out and then sorts the whole list, so entries already in it are mixed in and also
// count towards a true result.
bool CAdditionalStoreManager::GetPlayFileList(uint32_t dataType, uint32_t from, uint32_t to,
                                              std::list<PlaybackSegment>* out) {
    CAdditionalFaceInfoStore* store = GetStore(dataType);
    if (!store) return false;
    std::list<AdditionalStoreFile> files;
    store->GetPlayFileList(from, to, &files);
    for (const AdditionalStoreFile& file : files) out->push_back(segmentOf(file));
    SortAdditionalSegments(out);
    return !out->empty();
}

// The earliest time is set to now before the lookup, so it is valid even when no store matches;
// otherwise the store receives it as its starting value.
bool CAdditionalStoreManager::GetExtractFeatureFileList(uint32_t dataType, uint32_t* earliest,
                                                        std::list<PlaybackSegment>* out) {
    *earliest = StoreNowSeconds();
    CAdditionalFaceInfoStore* store = GetStore(dataType);
    if (!store) return false;
    std::list<AdditionalStoreFile> files;
    store->GetExtractFeatureFileList(earliest, &files);
    for (const AdditionalStoreFile& file : files) out->push_back(segmentOf(file));
    SortAdditionalSegments(out);
    return !out->empty();
}

// No data type is passed in, so both stores are offered the progress.
void CAdditionalStoreManager::UpdateExtractFeatureProc(const GUID& path, uint32_t index, uint32_t time,
                                                       uint32_t blockNo, uint32_t position) {
    for (uint32_t type : {ADDITIONAL_DATA_FACE, ADDITIONAL_DATA_VEHICLE})
        if (CAdditionalFaceInfoStore* store = GetStore(type))
            store->UpdateExtractFeatureProc(path, index, time, blockNo, position);
}

void CAdditionalStoreManager::AddFaceMatchResults(const GUID& path, uint32_t index, const FaceMatchResults& results,
                                                  uint32_t dataType) {
    if (CAdditionalFaceInfoStore* store = GetStore(dataType)) store->AddFaceMatchResults(path, index, results);
}

bool CAdditionalStoreManager::IsFrameWriting(uint64_t snapTime, uint32_t dataType) {
    CAdditionalFaceInfoStore* store = GetStore(dataType);
    return store && store->IsFrameWriting(snapTime);
}
