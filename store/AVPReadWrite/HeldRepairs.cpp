/*
 * Keeps repaired heads, indexes and snapshot index sections in two process-wide maps keyed by path
 * GUID and file index. One mutex guards both maps, and each public method holds it for its whole
 * access, so a drop clears both kinds in one step. Entries are shared pointers to const data: a
 * reader copies the pointer under the lock and then reads without it. What it found therefore
 * stays alive even if the entry is replaced or dropped meanwhile.
 */
#include "store/AVPReadWrite/HeldRepairs.h"

#include "store/Common/GuidOrder.h"

#include <mutex>
#include <utility>

namespace {

struct FileKey {
    GUID path;
    uint32_t index;
};

// Orders by path first and by index only when neither path is less than the other, so files of one
// path lie next to each other in the maps.
struct FileKeyLess {
    bool operator()(const FileKey& a, const FileKey& b) const {
        if (GUIDLess()(a.path, b.path)) return true;
        if (GUIDLess()(b.path, a.path)) return false;
        return a.index < b.index;
    }
};

struct Registry {
    std::mutex lock;
    std::map<FileKey, std::shared_ptr<const HeldRepair>, FileKeyLess> files;
    std::map<FileKey, std::shared_ptr<const std::vector<uint8_t>>, FileKeyLess> snapshotIndexes;
};

// Goes through the whole map, whatever the index. erase invalidates the iterator it is given, so
// the loop goes on from the one it returns and advances by itself only when nothing was erased.
template <typename Map>
void erasePath(Map* files, const GUID& path) {
    for (auto it = files->begin(); it != files->end();) {
        if (it->first.path == path)
            it = files->erase(it);
        else
            ++it;
    }
}

// The registry is made on first use, and its initialisation is thread-safe as that of a local
// static. It is never deleted, so destructors of other statics may still call in at exit.
Registry& registry() {
    static Registry* instance = new Registry;  // outlives every static user
    return *instance;
}

}  // namespace

void CHeldRepairs::Hold(const GUID& path, uint32_t index, std::shared_ptr<const HeldRepair> repair) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Assigning through operator[] adds the entry or replaces an older repair; readers that hold
    // the older one keep it.
    r.files[FileKey{path, index}] = std::move(repair);
}

std::shared_ptr<const HeldRepair> CHeldRepairs::Find(const GUID& path, uint32_t index) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.files.find(FileKey{path, index});
    return it == r.files.end() ? nullptr : it->second;
}

void CHeldRepairs::HoldSnapshotIndex(const GUID& path, uint32_t index,
                                     std::shared_ptr<const std::vector<uint8_t>> entries) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.snapshotIndexes[FileKey{path, index}] = std::move(entries);
}

std::shared_ptr<const std::vector<uint8_t>> CHeldRepairs::FindSnapshotIndex(const GUID& path, uint32_t index) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.snapshotIndexes.find(FileKey{path, index});
    return it == r.snapshotIndexes.end() ? nullptr : it->second;
}

void CHeldRepairs::Drop(const GUID& path, uint32_t index) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.files.erase(FileKey{path, index});
    r.snapshotIndexes.erase(FileKey{path, index});
}

void CHeldRepairs::DropPath(const GUID& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    erasePath(&r.files, path);
    erasePath(&r.snapshotIndexes, path);
}

void CHeldRepairs::DropAll() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.files.clear();
    r.snapshotIndexes.clear();
}
