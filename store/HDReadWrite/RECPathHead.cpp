#include "store/HDReadWrite/RECPathHead.h"

#include "common/os/ossys.h"
#include "store/Common/StoreOutput.h"
#include "store/HDReadWrite/InitialHD.h"
#include "store/StoreManager/AVPParameter.h"

#include <cinttypes>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr const char* kSource = "HDReadWrite\\RECPathHead";

// The regions whose main disk head copy a sector of its own refused to
// its rewrite at their adding step, until their opening tells the host.
std::mutex g_refusedHeadsLock;
std::set<std::pair<std::string, uint64_t>>& refusedHeads() {
    static auto* heads = new std::set<std::pair<std::string, uint64_t>>;
    return *heads;
}

void noteRefusedHead(const char* path, uint64_t startOffset, bool refused) {
    std::lock_guard<std::mutex> guard(g_refusedHeadsLock);
    if (refused)
        refusedHeads().emplace(path, startOffset);
    else
        refusedHeads().erase({path, startOffset});
}

// A format whose result is false left no usable head behind, so the path is
// not handed on under the new GUID.
void format(CInitialHD& hd, const char* path, uint64_t startOffset, GUID* guid) {
    if (CreateGUID(guid) && hd.Initial(*guid)) return;
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "%s at %" PRIu64 " not formatted", path, startOffset);
    *guid = GUID{};
}

}  // namespace

GUID CheckRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize) {
    CInitialHD hd;
    if (!hd.Open(path, startOffset, capacity, sectorSize)) return GUID{};
    const GUID guid = hd.GetPathGUID();
    hd.Close();
    return guid;
}

GUID PrepareRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize,
                        bool* refused) {
    bool unanswered = false;
    if (!refused) refused = &unanswered;
    *refused = false;
    CInitialHD hd;
    if (!hd.Open(path, startOffset, capacity, sectorSize)) {
        *refused = hd.Unanswered();
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "disk head of %s at %" PRIu64 " not read; path not used",
                    path ? path : "", startOffset);
        return GUID{};
    }
    const bool readOnly = CAVPParameter::GetInstance().IsReadOnly();
    GUID guid{};
    switch (hd.Check()) {
    case DiskHeadCheck::Valid:
        // Both copies sound again before anything else reads or writes the
        // region; the copy taken stays as it is whatever happens to the
        // write.
        if (readOnly) {
            guid = hd.GetPathGUID();
        } else if (hd.IsFromBackup()) {
            // A main copy whose own sector refuses its rewrite is damage the
            // backup stands in for, at this and every later opening: the
            // path is used as the backup describes it. Nothing of the store
            // writes the head range but a format, so recording goes on with
            // the backup, the one head left, never written.
            switch (hd.RestoreMainFromBackup()) {
            case CInitialHD::MainRewrite::Written:
                noteRefusedHead(path, startOffset, false);
                guid = hd.GetPathGUID();
                break;
            case CInitialHD::MainRewrite::OwnSector:
                noteRefusedHead(path, startOffset, true);
                guid = hd.GetPathGUID();
                break;
            case CInitialHD::MainRewrite::Refused:
                *refused = true;
                break;
            }
        } else if (!hd.BackupDiffers() || hd.RestoreBackupFromMain()) {
            guid = hd.GetPathGUID();
        } else {
            *refused = true;
        }
        break;
    case DiskHeadCheck::Unreadable:  // refused by the opening
        break;
    case DiskHeadCheck::NoHead: {
        if (readOnly) break;
        const StoreTrace trace = hd.FindStoreTrace();
        if (trace == StoreTrace::Unreadable) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "%s at %" PRIu64 " has no disk head and could not be read whole; not formatted", path,
                        startOffset);
            break;
        }
        if (trace != StoreTrace::None) {
            // What the old file table and index files list would be lost:
            // the region waits, registered but not opened, for a format
            // asked for by the host.
            guid = hd.GetPathGUIDForFormat();
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "%s at %" PRIu64 " has no sound disk head but holds %s; not formatted, takes no recording "
                        "until it is formatted explicitly",
                        path, startOffset, StoreTraceText(trace));
            break;
        }
        format(hd, path, startOffset, &guid);
        break;
    }
    case DiskHeadCheck::OtherLayout:
        if (!readOnly) format(hd, path, startOffset, &guid);
        break;
    }
    if (readOnly && guid == GUID{} && hd.Check() != DiskHeadCheck::Valid)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "%s at %" PRIu64 " not formatted", path,
                    startOffset);
    hd.Close();
    return guid;
}

bool TakeMainHeadRefusal(const char* path, uint64_t startOffset) {
    if (!path) return false;
    std::lock_guard<std::mutex> guard(g_refusedHeadsLock);
    return refusedHeads().erase({path, startOffset}) != 0;
}
