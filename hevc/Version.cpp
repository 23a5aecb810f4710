#include "hevc/IH265D.h"
#include "hevc/Memory.h"

namespace {

// "hh:mm:ss  Mmm dd yyyy": when this unit was built.
const IH265D_VersionInfo kVersion = {"Velaro H.265 Decoder V1.0.0", __TIME__ "  " __DATE__, 1900};

}  // namespace

int32_t IH265D_GetVersion(IH265D_VersionInfo* pstVersion) {
    if (!pstVersion) return IH265D_INVALID_ARGUMENT;
    SafeMemcpy(pstVersion, sizeof *pstVersion, &kVersion, sizeof kVersion);
    return IH265D_OK;
}
