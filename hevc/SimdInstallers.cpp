// The SIMD installers. One table says, in the order the installers run,
// which kernel goes into which slot under which processor features; each
// installer applies its own rows whose feature bits the mask holds all of.
// A later row overwrites what an earlier one set in the same slot.
//
// Every kernel of an SSE4.1 file needs the SSSE3 bit (0x40) as well as
// SSE4.1's (0x80): a processor (or a hypervisor) may report SSE4.1 without
// SSSE3, and the compiler is free to use SSSE3 instructions in code built
// for SSE4.1 (it builds byte broadcasts with pshufb).
#include "hevc/KernelTable.h"

#include "hevc/CpuFeatures.h"

#if defined(__x86_64__)
#include "hevc/x86/InterSimdKernels.h"
#include "hevc/x86/IntraKernels.h"
#include "hevc/x86/SimdKernels.h"
#endif

namespace {

constexpr uint32_t SSE41_FILE = CPU_SSSE3 | CPU_SSE41;

enum Installer { DEBLOCK, SAO, TRANSFORM, INTRA, INTER, COPY, BORDER };

struct InstallRow {
    Installer installer;
    uint32_t features;             // every bit needed
    void (*put)(KernelTable* t);   // the kernel into its slot (typed assignment)
};

#if defined(__x86_64__)
const InstallRow kRows[] = {
    // The plain edge-filter slots only: the flagged ones, which pictures
    // with exempt blocks use, keep the portable kernels.
    {DEBLOCK, CPU_SSE2, [](KernelTable* t) { t->DeblockChromaVer8 = ChromaDeblockVerEdgeSse2; }},
    {DEBLOCK, CPU_SSE2, [](KernelTable* t) { t->DeblockChromaHor8 = ChromaDeblockHorEdgeSse2; }},
    {DEBLOCK, SSE41_FILE, [](KernelTable* t) { t->DeblockLumaVer8 = LumaDeblockVerEdgeSsse3; }},
    {DEBLOCK, SSE41_FILE, [](KernelTable* t) { t->DeblockLumaHor8 = LumaDeblockHorEdgeSse41; }},
    {SAO, SSE41_FILE, [](KernelTable* t) { t->SaoBand8 = SaoBandSse41; }},
    {SAO, SSE41_FILE, [](KernelTable* t) { t->SaoEdge8 = SaoEdgeSse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->DequantFlat8[0] = DequantFlat4x4Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->DequantFlat8[1] = DequantFlat8x8Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->DequantFlat8[2] = DequantFlat16x16Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->DequantFlat8[3] = DequantFlat32x32Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->InvDstAdd8 = InverseDst4x4Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->InvDctAdd8[0] = InverseDct4x4Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->InvDctAdd8[1] = InverseDct8x8Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->InvDctAdd8[2] = InverseDct16x16Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->InvDctAdd8[3] = InverseDct32x32Sse41; }},
    {TRANSFORM, SSE41_FILE, [](KernelTable* t) { t->TransformSkipAdd8 = TransformSkip4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraPlanar8[0] = IntraPlanar4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraPlanar8[1] = IntraPlanar8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraPlanar8[2] = IntraPlanar16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraPlanar8[3] = IntraPlanar32x32Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraAngular8[0] = IntraAngular4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraAngular8[1] = IntraAngular8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraAngular8[2] = IntraAngular16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraAngular8[3] = IntraAngular32x32Sse41; }},
    // DC below 32x32 keeps its portable kernel (its edge filter), as does the PCM store.
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDc8[3] = IntraDc32x32Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraVer8[0] = IntraVertical4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraVer8[1] = IntraVertical8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraVer8[2] = IntraVertical16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraVer8[3] = IntraVertical32x32Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraHor8[0] = IntraHorizontal4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraHor8[1] = IntraHorizontal8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraHor8[2] = IntraHorizontal16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraHor8[3] = IntraHorizontal32x32Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopRight8[0] = IntraDiagTR4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopRight8[1] = IntraDiagTR8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopRight8[2] = IntraDiagTR16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopRight8[3] = IntraDiagTR32x32Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagBottomLeft8[0] = IntraDiagBL4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagBottomLeft8[1] = IntraDiagBL8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagBottomLeft8[2] = IntraDiagBL16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagBottomLeft8[3] = IntraDiagBL32x32Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopLeft8[0] = IntraDiagTL4x4Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopLeft8[1] = IntraDiagTL8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopLeft8[2] = IntraDiagTL16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraDiagTopLeft8[3] = IntraDiagTL32x32Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraSmooth8[0] = IntraSmooth8x8Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraSmooth8[1] = IntraSmooth16x16Sse41; }},
    {INTRA, SSE41_FILE, [](KernelTable* t) { t->IntraSmooth8[2] = IntraSmooth32x32Sse41; }},
    {COPY, CPU_SSE2, [](KernelTable* t) { t->CopyRect8 = CopyBlockSse2; }},
    {COPY, CPU_SSE2, [](KernelTable* t) { t->CopyRectAny8 = CopyBlockAnyWidthSse2; }},
    {COPY, CPU_AVX, [](KernelTable* t) { t->CopyRect8 = CopyBlockAvx; }},
    {BORDER, CPU_SSE2, [](KernelTable* t) { t->ExtendBorder8 = ExtendBorderSse2; }},
    {BORDER, CPU_AVX, [](KernelTable* t) { t->ExtendBorder8 = ExtendBorderAvx; }},
    {INTER, CPU_SSE2, [](KernelTable* t) { t->FullSampleBi8 = FullSampleBiSse2; }},
    // Every 8-bit motion-compensation slot and the weighted ones together
    // (the weighted kernels need SSE2 only); chroma weighting is luma's.
    {INTER, SSE41_FILE, [](KernelTable* t) {
         using namespace intersimd;
         for (int i = 0; i < 16; ++i) {
             t->LumaMc8[i] = kLumaMcSse41[i];
             t->LumaMcTemp8[i] = kLumaMcTempSse41[i];
             t->LumaMcBi8[i] = kLumaBiAvgSse41[i];
         }
         for (int i = 0; i < 4; ++i) {
             t->ChromaMc8[i] = kChromaMcSse41[i];
             t->ChromaMcTemp8[i] = kChromaMcTempSse41[i];
             t->ChromaMcBi8[i] = kChromaMcBiSse41[i];
         }
         t->WeightUniLuma8 = t->WeightUniChroma8 = WeightedPredUniSse2;
         t->WeightBiLuma8 = t->WeightBiChroma8 = WeightedPredBiSse2;
     }},
};

void install(Installer which, KernelTable* table, uint32_t mask) {
    for (const InstallRow& row : kRows)
        if (row.installer == which && (mask & row.features) == row.features) row.put(table);
}
#else
// No SIMD kernels on other processors: the portable ones stay.
void install(Installer, KernelTable*, uint32_t) {}
#endif

}  // namespace

void InstallDeblockKernelsSimd(KernelTable* table, uint32_t mask) { install(DEBLOCK, table, mask); }
void InstallSaoKernelsSimd(KernelTable* table, uint32_t mask) { install(SAO, table, mask); }
void InstallTransformKernelsSimd(KernelTable* table, uint32_t mask) { install(TRANSFORM, table, mask); }
void InstallIntraKernelsSimd(KernelTable* table, uint32_t mask) { install(INTRA, table, mask); }
void InstallInterKernelsSimd(KernelTable* table, uint32_t mask) { install(INTER, table, mask); }
void InstallCopyKernelsSimd(KernelTable* table, uint32_t mask) { install(COPY, table, mask); }
void InstallBorderKernelsSimd(KernelTable* table, uint32_t mask) { install(BORDER, table, mask); }
