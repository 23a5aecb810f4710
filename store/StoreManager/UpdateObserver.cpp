#include "store/StoreManager/UpdateObserver.h"

#include "common/text/guidtext.h"
#include "store/Common/StoreOutput.h"
#include "store/HDReadWrite/InitialHD.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/CorvaneManager.h"
#include "store/StoreManager/PictureFile.h"

#include <list>

namespace {

constexpr const char* kSource = "StoreManager\\CorvaneAlone\\UpdateObserver";

// The one path, or every registered path for the all-zero GUID.
std::list<GUID> PathList(const GUID& path) {
    std::list<GUID> paths;
    if (path == GUID{})
        GetStoragePathGUIDs(&paths);
    else
        paths.push_back(path);
    return paths;
}

}  // namespace

CUpdateObserver& CUpdateObserver::Instance() {
    static CUpdateObserver observer;
    return observer;
}

bool CUpdateObserver::FormatRECPath(const GUID& path) {
    if (CAVPParameter::GetInstance().IsReadOnly()) return false;
    CCorvaneManager* manager = CCorvaneManager::GetInstance();
    for (const GUID& guid : PathList(path)) {
        const CStoragePathInfo info(&guid);
        if (info.IsNotFound() || !info.IsHardDisk()) continue;
        GUID group;
        GetStoragePathGroupGUID(&group, &guid);
        const uint64_t capacity = info.GetCapacity();
        if (IsPictureStoragePath(&guid)) {
            (void)manager->GetPictureStoreManager().DelPicturePath(&guid);
            if (!FormatPictureFile(&guid, &capacity)) return false;
            (void)manager->GetPictureStoreManager().AddPicturePath(&group, &guid);
            continue;
        }
        (void)manager->DelStoragePath(guid);
        CInitialHD head;
        if (!head.Open(info.GetPath(), info.GetStartOffset(), capacity, info.GetSectorSize())) return false;
        const bool formatted = head.Initial(guid);
        head.Close();
        if (!formatted) return false;
        (void)manager->AddStoragePath(group, guid);
    }
    return true;
}

bool CUpdateObserver::GetTotalSpace(const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    return addSpace(Space::Total, path, recordBytes, pictureBytes);
}

bool CUpdateObserver::GetFreeSpace(const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    return addSpace(Space::Free, path, recordBytes, pictureBytes);
}

bool CUpdateObserver::addSpace(Space which, const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    if (!recordBytes || !pictureBytes) return false;
    const std::list<GUID> paths = PathList(path);
    if (paths.empty()) return false;
    CCorvaneManager* manager = CCorvaneManager::GetInstance();
    for (const GUID& guid : paths) {
        const CStoragePathInfo info(&guid);
        if (info.IsNotFound() || !info.IsHardDisk()) {
            if (path == GUID{}) continue;
            return false;
        }
        if (IsPictureStoragePath(&guid)) {
            if (which == Space::Total) {
                (void)manager->GetPictureStoreManager().GetPTotalSpace(&guid, pictureBytes);
                char text[kGuidTextSize];
                GUIDToString(&guid, text);
                StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>>GetPTotalSpace, PathGUID=%s", text);
            } else {
                (void)manager->GetPictureStoreManager().GetPFreeSpace(&guid, pictureBytes);
            }
            continue;
        }
        std::list<uint32_t> freeFiles;
        if (which == Space::Free) (void)manager->GetFreeFileList(guid, &freeFiles);
        CInitialHD head;
        if (!head.Open(info.GetPath(), info.GetStartOffset(), info.GetCapacity(), info.GetSectorSize())) continue;
        *recordBytes += which == Space::Total ? head.GetTotalSapce() : head.GetFreeSpace(freeFiles);
        head.Close();
    }
    return true;
}
