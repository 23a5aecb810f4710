/*
 * Builds a decoder's kernel table in one pass that depends on order. InitKernelTable settles a
 * feature mask, from zero or from detection narrowed by the environment cap, and stores it in the
 * decoder. FillKernelTable then turns that mask into function pointers, later writes replacing
 * earlier ones.
 */
#include "hevc/KernelTable.h"

#include "hevc/CpuFeatures.h"
#include "hevc/DecObj.h"
#include "hevc/LoopFilter.h"

#include <cstdlib>
#include <cstring>

void FillKernelTable(KernelTable* t, uint32_t mask) {
    // Must come first: a slot that no installer fills stays null instead of holding garbage.
    std::memset(t, 0, sizeof *t);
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
    // From here on entries are overwritten, so running these before the portable assignments would
    // lose the SIMD kernels.
    InstallDeblockKernelsSimd(t, mask);
    InstallSaoKernelsSimd(t, mask);
    InstallTransformKernelsSimd(t, mask);
    InstallIntraKernelsSimd(t, mask);
    InstallInterKernelsSimd(t, mask);
    InstallCopyKernelsSimd(t, mask);
    InstallBorderKernelsSimd(t, mask);
}

uint32_t CapCpuFeatures(uint32_t detected, const char* isa, bool* known) {
    // Each level with every bit below it: CMOV, MMX, SSE, SSE2; SSE3, SSSE3;
    // SSE4.1; SSE4.2 and AVX.
    static const struct {
        const char* name;
        uint32_t bits;
    } kLevels[] = {{"c", 0}, {"sse2", 0x1F}, {"ssse3", 0x7F}, {"sse41", 0xFF}, {"avx", 0x5FF}};
    for (const auto& level : kLevels)
        if (std::strcmp(isa, level.name) == 0) {
            *known = true;
            // The AND can only remove features: 0xFF capped by "ssse3" gives 0x7F, while 0x1F
            // capped by "avx" stays 0x1F.
            return detected & level.bits;
        }
    *known = false;
    return 0;
}

void InitKernelTable(DecObj* dec, int32_t detect) {
    dec->uiCpuFeatureMask = 0;
    if (!detect) {
        FillKernelTable(&dec->stKernels, 0);
        return;
    }
    uint32_t mask = DetectCpuFeatures();
    if (const char* isa = std::getenv("VELARO_HEVC_ISA")) {
        bool known = false;
        // Matching is exact and case-sensitive, so "AVX" yields mask 0.
        mask = CapCpuFeatures(mask, isa, &known);
        if (!known && dec->LogFxn)
            dec->LogFxn(dec->uiUserData, 1,
                        "IH265D_Create : VELARO_HEVC_ISA \"%s\" is not c, sse2, ssse3, sse41 or avx: portable kernels only\n",
                        isa);
    }
    dec->uiCpuFeatureMask = mask;
    FillKernelTable(&dec->stKernels, mask);
}
