#include "hevc/KernelTable.h"

#include "hevc/CpuFeatures.h"
#include "hevc/DecObj.h"
#include "hevc/LoopFilter.h"

#include <cstring>

void InitKernelTable(DecObj* dec, int32_t detect) {
    KernelTable* t = &dec->stKernels;
    std::memset(t, 0, sizeof *t);
    dec->uiCpuFeatureMask = 0;
    // Each plain and flagged pair of deblocking entries is the same
    // portable kernel.
    InstallTransformKernelsC(t);
    InstallIntraKernelsC(t);
    InstallInterKernelsC(t);
    InstallLoopFilterKernelsC(t);
    t->CopyRect8 = CopyRectC8;
    t->CopyRect16 = CopyRectC16;
    t->CopyRectAny8 = CopyRectC8;
    t->CopyRectAny16 = CopyRectC16;
    t->ExtendBorder8 = ExtendBorderC8;
    t->ExtendBorder16 = ExtendBorderC16;
    if (!detect) return;
    const uint32_t mask = DetectCpuFeatures();
    dec->uiCpuFeatureMask = mask;
    InstallDeblockKernelsSimd(t, mask);
    InstallSaoKernelsSimd(t, mask);
    InstallTransformKernelsSimd(t, mask);
    InstallIntraKernelsSimd(t, mask);
    InstallInterKernelsSimd(t, mask);
    InstallCopyKernelsSimd(t, mask);
    InstallBorderKernelsSimd(t, mask);
}
