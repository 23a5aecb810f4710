/*
 * Formats storage paths and adds up their total or free space, for one path or for every
 * registered one. A format takes the path out of the manager that uses it, rewrites it and puts it
 * back, so that no manager holds it meanwhile; picture paths and record paths go through different
 * managers. The space queries share one routine that reads each record path's head and asks the
 * picture manager for the rest. Neither keeps state of its own.
 */
#include "store/StoreManager/UpdateObserver.h"

#include "common/text/guidtext.h"
#include "platform/win/windows.h"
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
    // The list can be empty only for the all-zero GUID, when no path is registered.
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

// Stops at the first path that fails; paths formatted before it stay formatted. With no path to
// format the result is true.
bool CUpdateObserver::FormatRECPath(const GUID& path) {
    if (CAVPParameter::GetInstance().IsReadOnly()) return false;
    CCorvaneManager* manager = CCorvaneManager::GetInstance();
    for (const GUID& guid : PathList(path)) {
        const CStoragePathInfo info(&guid);
        // A path that is unknown or not on a hard disk is passed over without making the call
        // fail.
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
        // Not held (never added, or gone since): there is nothing to let go.
        (void)manager->DelStoragePath(guid);
        CInitialHD head;
        // Clears an error left by earlier calls, so that formatFailed reports only what this step
        // caused.
        SetLastError(ERROR_SUCCESS);
        if (!head.Open(info.GetPath(), info.GetStartOffset(), capacity, info.GetSectorSize()))
            return formatFailed(guid, "open");
        // Closing the head may change the last error, so the one left by the write is saved and
        // set again before it is reported.
        const bool formatted = head.Initial(guid);
        const DWORD error = GetLastError();
        head.Close();
        SetLastError(error);
        if (!formatted) return formatFailed(guid, "write");
        // The opening of the formatted path makes its index files (their
        // heads and bitmaps): a format whose index files could not be made
        // is not done.
        SetLastError(ERROR_SUCCESS);
        // Only a result of 1 counts as done; the path was taken out above and is back in use after
        // this call.
        if (manager->AddStoragePath(group, guid) != 1) return formatFailed(guid, "index files");
    }
    return true;
}

bool CUpdateObserver::formatFailed(const GUID& path, const char* step) {
    // The host reads the cause through CORVANE_GetLastError; a step that
    // failed without a system error still leaves one.
    DWORD error = GetLastError();
    // An open that failed with error 5 keeps 5; a step that left 0 gets ERROR_WRITE_FAULT.
    if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
    char text[kGuidTextSize];
    GUIDToString(&path, text);
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "FormatRECPath %s: %s fail, dwError = %u", text, step,
                static_cast<uint32_t>(error));
    // Set again last, because the text conversion and the log output may have changed it.
    SetLastError(error);
    return false;
}

bool CUpdateObserver::GetTotalSpace(const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    return addSpace(Space::Total, path, recordBytes, pictureBytes);
}

bool CUpdateObserver::GetFreeSpace(const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    return addSpace(Space::Free, path, recordBytes, pictureBytes);
}

// Record bytes are added to what the caller passes in and are not cleared here: from 0, two paths
// of 100 and 50 bytes give 150.
bool CUpdateObserver::addSpace(Space which, const GUID& path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    if (!recordBytes || !pictureBytes) return false;
    const std::list<GUID> paths = PathList(path);
    if (paths.empty()) return false;
    CCorvaneManager* manager = CCorvaneManager::GetInstance();
    for (const GUID& guid : paths) {
        const CStoragePathInfo info(&guid);
        if (info.IsNotFound() || !info.IsHardDisk()) {
            // In a sum over all paths an unsuitable one is skipped; asked for by its own GUID, it
            // makes the call fail.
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
        // The manager knows which files are free, and the head turns that list into bytes; a total
        // needs no list.
        if (which == Space::Free) (void)manager->GetFreeFileList(guid, &freeFiles);
        CInitialHD head;
        // A path whose head cannot be opened adds nothing, and the result stays true.
        if (!head.Open(info.GetPath(), info.GetStartOffset(), info.GetCapacity(), info.GetSectorSize())) continue;
        *recordBytes += which == Space::Total ? head.GetTotalSapce() : head.GetFreeSpace(freeFiles);
        head.Close();
    }
    return true;
}
