// The SIMD installers. Each replaces, when the mask allows, the entries of
// its families with kernels that compute exactly what the portable ones
// compute. Until those kernels exist every entry keeps its portable kernel.
#include "hevc/KernelTable.h"

void InstallDeblockKernelsSimd(KernelTable*, uint32_t) {}
void InstallSaoKernelsSimd(KernelTable*, uint32_t) {}
void InstallTransformKernelsSimd(KernelTable*, uint32_t) {}
void InstallIntraKernelsSimd(KernelTable*, uint32_t) {}
void InstallInterKernelsSimd(KernelTable*, uint32_t) {}
void InstallCopyKernelsSimd(KernelTable*, uint32_t) {}
void InstallBorderKernelsSimd(KernelTable*, uint32_t) {}
