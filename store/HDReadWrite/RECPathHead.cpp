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
    if (!hd.Open(path, startOffset, sectorSize)) return GUID{};
    GUID guid = hd.IsValidFor(capacity) ? hd.GetPathGUID() : GUID{};
    hd.Close();
    return guid;
}

GUID PrepareRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize) {
    CInitialHD hd;
    if (!hd.Open(path, startOffset, sectorSize)) return GUID{};
    GUID guid{};
    switch (hd.CheckFor(capacity)) {
    case DiskHeadCheck::Valid:
        guid = hd.GetPathGUID();
        break;
    case DiskHeadCheck::Inconsistent:
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "disk head of %s at %" PRIu64 " does not hold together; path not used", path, startOffset);
        break;
    case DiskHeadCheck::NotValidFor:
        if (CAVPParameter::GetInstance().IsReadOnly()) break;
        // A format whose result is false left no usable head behind, so
        // the path is not handed on under the new GUID.
        if (!CreateGUID(&guid) || !hd.Initial(capacity, guid)) guid = GUID{};
        break;
    }
    hd.Close();
    return guid;
}
