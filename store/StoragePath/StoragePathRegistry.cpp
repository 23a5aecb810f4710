/*
 * Holds one map from path GUID to path entry behind a single lock. The free functions and the
 * CStoragePathInfo constructor do their lookup or change under that lock and hand out copies,
 * never a reference into the map, so an entry can be erased while others go on using what they
 * read. A path must be added before it can be marked read-only or looked up with success.
 */
#include "store/StoragePath/StoragePathRegistry.h"

#include "common/os/oslock.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/AVPParameter.h"

#include <cstring>
#include <map>

namespace {

struct StoragePathRegistry {
    CLock lock;
    std::map<GUID, StoragePathInfo, GUIDLess> paths;
};

// The function-local static is built on the first call, so code that runs during static
// initialisation can already register paths.
StoragePathRegistry& registry() {
    static StoragePathRegistry instance;
    return instance;
}

}  // namespace

bool AddStoragePathInfo(const GUID* group, const GUID* pathGuid, const char* path, const uint64_t* startOffset,
                        const uint64_t* capacity, uint32_t sectorSize, uint8_t picture) {
    // Zeroing supplies the terminator of szPath and starts the path as writable.
    StoragePathInfo info{};
    info.GroupGUID = *group;
    // Copies at most 255 bytes: a path of 300 characters is cut to 255 and byte 255 stays zero. A
    // null path leaves the string empty.
    if (path) std::memcpy(info.szPath, path, strnlen(path, sizeof info.szPath - 1));
    info.ullStartOffset = *startOffset;
    info.ullCapacity = *capacity;
    info.dwSectorSize = sectorSize;
    info.dwPicture = picture;
    StoragePathRegistry& r = registry();
    CScopeLock lock(&r.lock);
    // New values for a known GUID therefore take effect only after DelStoragePathInfo has removed
    // the old entry.
    r.paths.emplace(*pathGuid, info);  // keeps an existing entry
    return true;
}

bool DelStoragePathInfo(const GUID* pathGuid) {
    StoragePathRegistry& r = registry();
    CScopeLock lock(&r.lock);
    return r.paths.erase(*pathGuid) > 0;
}

bool IsPictureStoragePath(const GUID* pathGuid) {
    StoragePathRegistry& r = registry();
    CScopeLock lock(&r.lock);
    auto it = r.paths.find(*pathGuid);
    return it != r.paths.end() && it->second.dwPicture != 0;
}

void GetStoragePathGUIDs(std::list<GUID>* out) {
    StoragePathRegistry& r = registry();
    CScopeLock lock(&r.lock);
    for (const auto& entry : r.paths) out->push_back(entry.first);
}

void GetStoragePathGroupGUID(GUID* out, const GUID* pathGuid) {
    StoragePathRegistry& r = registry();
    CScopeLock lock(&r.lock);
    auto it = r.paths.find(*pathGuid);
    *out = it == r.paths.end() ? GUID{} : it->second.GroupGUID;
}

bool SetStoragePathReadOnly(const GUID* pathGuid, bool readOnly) {
    StoragePathRegistry& r = registry();
    CScopeLock lock(&r.lock);
    auto it = r.paths.find(*pathGuid);
    if (it == r.paths.end()) return false;
    // Changes the entry alone: a CStoragePathInfo taken earlier keeps the mark it copied.
    it->second.bReadOnly = readOnly;
    return true;
}

// The temporary's constructor has released the registry lock before IsReadOnly asks CAVPParameter.
bool IsStoragePathReadOnly(const GUID* pathGuid) { return CStoragePathInfo(pathGuid).IsReadOnly(); }

CStoragePathInfo::CStoragePathInfo(const GUID* pathGuid) : m_info{}, m_bFound(false) {
    StoragePathRegistry& r = registry();
    CScopeLock lock(&r.lock);
    auto it = r.paths.find(*pathGuid);
    // The copy stays zeroed: empty path, no capacity, not marked read-only.
    if (it == r.paths.end()) return;
    m_info = it->second;
    m_bFound = true;
}

// The store's setting is read at the time of the call, the path's mark as it was when copied.
bool CStoragePathInfo::IsReadOnly() const { return CAVPParameter::GetInstance().IsReadOnly() || m_info.bReadOnly; }
