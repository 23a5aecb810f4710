#include "store/HDReadWrite/RECPathHead.h"

#include "common/os/ossys.h"
#include "store/Common/StoreOutput.h"
#include "store/HDReadWrite/InitialHD.h"
#include "store/StoreManager/AVPParameter.h"

#include <cinttypes>

namespace {

constexpr const char* kSource = "HDReadWrite\\RECPathHead";

}  // namespace

GUID CheckRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize) {
    CInitialHD hd;
    if (!hd.Open(path, startOffset, capacity, sectorSize)) return GUID{};
    const GUID guid = hd.GetPathGUID();
    hd.Close();
    return guid;
}

GUID PrepareRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize) {
    CInitialHD hd;
    if (!hd.Open(path, startOffset, capacity, sectorSize)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "disk head of %s at %" PRIu64 " not read; path not used",
                    path ? path : "", startOffset);
        return GUID{};
    }
    const bool readOnly = CAVPParameter::GetInstance().IsReadOnly();
    GUID guid{};
    switch (hd.Check()) {
    case DiskHeadCheck::Valid:
        // A sound main copy again before anything else reads or writes the
        // region; the backup stays as it is whatever happens to the write.
        if (readOnly || !hd.IsFromBackup() || hd.RestoreMainFromBackup()) guid = hd.GetPathGUID();
        break;
    case DiskHeadCheck::Unreadable:  // refused by the opening
        break;
    case DiskHeadCheck::Inconsistent:
        // What such a head describes may still be wanted.
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "disk head of %s at %" PRIu64 " does not hold together; path not used", path, startOffset);
        break;
    case DiskHeadCheck::NotValidFor:
        // A format whose result is false left no usable head behind, so
        // the path is not handed on under the new GUID.
        if (readOnly || !CreateGUID(&guid) || !hd.Initial(guid)) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "%s at %" PRIu64 " not formatted", path,
                        startOffset);
            guid = GUID{};
        }
        break;
    }
    hd.Close();
    return guid;
}
