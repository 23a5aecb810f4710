#include "store/HDReadWrite/RECPathHead.h"

#include "common/os/ossys.h"
#include "store/Common/StoreOutput.h"
#include "store/HDReadWrite/InitialHD.h"
#include "store/StoreManager/AVPParameter.h"

#include <cinttypes>

namespace {

constexpr const char* kSource = "HDReadWrite\\RECPathHead";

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
        if (readOnly || (hd.IsFromBackup() ? hd.RestoreMainFromBackup()
                                           : !hd.BackupDiffers() || hd.RestoreBackupFromMain()))
            guid = hd.GetPathGUID();
        else
            *refused = true;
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
