// The table of pixel kernels every decoder instance holds. It is filled
// once at create: the portable kernels first, then, from the processor's
// features, SIMD kernels replace some entries. Callers never test the
// processor; they pick an entry by block size, fractional position,
// prediction mode or sample width and call it.
//
// Each family has an 8-bit half, used when the component's bit depth is 8,
// and a 16-bit half for deeper samples. The decoder decodes 8-bit streams
// only: of the 16-bit half only the copies and the border extension are
// filled, the rest stays null. Arrays indexed by block size hold the sizes
// 4, 8, 16, 32 in that order (IntraSmooth: 8, 16, 32).
#pragma once

#include <cstdint>

struct SaoParams;
struct MotionRecord;

// SAO of one component block, in place: (samples, stride, parameters,
// width, height, component).
typedef void (*SaoBandFn8)(uint8_t*, int32_t, const SaoParams*, int32_t, int32_t, int32_t);
typedef void (*SaoBandFn16)(uint16_t*, int32_t, const SaoParams*, int32_t, int32_t, int32_t);
// (samples, deblocked copy of the samples, stride, parameters, the CTU's
// picture-edge flags left, top, right, bottom, width, height, component).
typedef void (*SaoEdgeFn8)(uint8_t*, const uint8_t*, int32_t, const SaoParams*, const int32_t*, int32_t, int32_t,
                           int32_t);
typedef void (*SaoEdgeFn16)(uint16_t*, const uint16_t*, int32_t, const SaoParams*, const int32_t*, int32_t, int32_t,
                            int32_t);
// (count, factors, qP / 6, coefficients) and (count, scale, coefficients).
typedef void (*DequantScaledFn)(int32_t, const int16_t*, int32_t, int16_t*);
typedef void (*DequantFlatFn)(int32_t, int32_t, int16_t*);
// Residual added to the prediction in place: (stride, coefficients,
// destination, columns).
typedef void (*TransformAddFn8)(int32_t, int16_t*, uint8_t*, int32_t);
typedef void (*TransformAddFn16)(int32_t, int16_t*, uint16_t*, int32_t);
// Intra prediction from the reference arrays (index -1 is the corner):
// (top, left, stride, destination); with the component first for DC and
// the fixed-direction modes; with component and mode for angular modes.
typedef void (*IntraPlanarFn8)(uint8_t*, uint8_t*, int32_t, uint8_t*);
typedef void (*IntraPlanarFn16)(uint16_t*, uint16_t*, int32_t, uint16_t*);
typedef void (*IntraModeFn8)(int32_t, uint8_t*, uint8_t*, int32_t, uint8_t*);
typedef void (*IntraModeFn16)(int32_t, uint16_t*, uint16_t*, int32_t, uint16_t*);
typedef void (*IntraAngularFn8)(int32_t, int32_t, uint8_t*, uint8_t*, int32_t, uint8_t*);
typedef void (*IntraAngularFn16)(int32_t, int32_t, uint16_t*, uint16_t*, int32_t, uint16_t*);
// Reference smoothing in place: (strong-smoothing enable, mode, left, top).
typedef void (*IntraSmoothFn8)(int32_t, int32_t, uint8_t*, uint8_t*);
typedef void (*IntraSmoothFn16)(int32_t, int32_t, uint16_t*, uint16_t*);
// A square PCM block: (stride, samples, destination).
typedef void (*PcmStoreFn8)(int32_t, const int16_t*, uint8_t*);
typedef void (*PcmStoreFn16)(int32_t, const int16_t*, uint16_t*);
// Motion compensation: (destination, destination stride, source, source
// stride, width, height); chroma adds the eighth-sample fractions.
typedef void (*LumaMcFn8)(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
typedef void (*LumaMcFn16)(uint16_t*, int32_t, const uint16_t*, int32_t, int32_t, int32_t);
typedef void (*ChromaMcFn8)(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef void (*ChromaMcFn16)(uint16_t*, int32_t, const uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
// Into a 16-bit temporary of pitch 64: (tmp, tmp pitch, source, source
// stride, width, height [, fractions]).
typedef void (*LumaMcTempFn8)(int16_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
typedef void (*LumaMcTempFn16)(int16_t*, int32_t, const uint16_t*, int32_t, int32_t, int32_t);
typedef void (*ChromaMcTempFn8)(int16_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef void (*ChromaMcTempFn16)(int16_t*, int32_t, const uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
// Second list averaged with the temporary: (destination, destination stride,
// source, source stride, tmp, width, height, tmp-offset flag) for luma,
// (..., tmp, width, height, xFrac, yFrac) for chroma.
typedef void (*LumaMcBiFn8)(uint8_t*, int32_t, const uint8_t*, int32_t, const int16_t*, int32_t, int32_t, int32_t);
typedef void (*LumaMcBiFn16)(uint16_t*, int32_t, const uint16_t*, int32_t, const int16_t*, int32_t, int32_t,
                             int32_t);
typedef void (*ChromaMcBiFn8)(uint8_t*, int32_t, const uint8_t*, int32_t, const int16_t*, int32_t, int32_t, int32_t,
                              int32_t);
typedef void (*ChromaMcBiFn16)(uint16_t*, int32_t, const uint16_t*, int32_t, const int16_t*, int32_t, int32_t,
                               int32_t, int32_t);
// Explicit weighting: uni (log2 denominator, weight, offset, destination,
// destination stride, tmp, tmp pitch, width, height, tmp-offset flag); bi
// (log2 denominator, w0, w1, o0, o1, destination, destination stride, tmp0,
// tmp1, tmp pitch, width, height, tmp0-offset flag, tmp1-offset flag).
typedef void (*WeightUniFn8)(int32_t, int16_t, int16_t, uint8_t*, int32_t, const int16_t*, int32_t, int32_t,
                             int32_t, int32_t);
typedef void (*WeightUniFn16)(int32_t, int16_t, int16_t, uint16_t*, int32_t, const int16_t*, int32_t, int32_t,
                              int32_t, int32_t);
typedef void (*WeightBiFn8)(int32_t, int16_t, int16_t, int16_t, int16_t, uint8_t*, int32_t, const int16_t*,
                            const int16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef void (*WeightBiFn16)(int32_t, int16_t, int16_t, int16_t, int16_t, uint16_t*, int32_t, const int16_t*,
                             const int16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
// The rounded average of two full-sample blocks, the default
// bi-prediction of two whole-sample vectors: (destination, destination
// stride, first source, its stride, second source, its stride, width,
// height). 8-bit only: deeper samples are never decoded.
typedef void (*FullSampleBiFn8)(uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t,
                                int32_t);
// Edge filters, two 4-line segments per call: luma (samples at the first
// q0, stride, beta pair, tC pair, P-side exempt flags, Q-side exempt
// flags); chroma (samples, stride, tC pair, P flags, Q flags).
typedef void (*DeblockLumaFn8)(uint8_t*, int32_t, const int32_t*, const int32_t*, const uint8_t*, const uint8_t*);
typedef void (*DeblockLumaFn16)(uint16_t*, int32_t, const int32_t*, const int32_t*, const uint8_t*, const uint8_t*);
typedef void (*DeblockChromaFn8)(uint8_t*, int32_t, const int32_t*, const uint8_t*, const uint8_t*);
typedef void (*DeblockChromaFn16)(uint16_t*, int32_t, const int32_t*, const uint8_t*, const uint8_t*);
typedef int32_t (*MotionDiffersFn)(const MotionRecord*, const MotionRecord*);
// (source, destination, width in samples, rows, stride).
typedef void (*CopyRectFn8)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
typedef void (*CopyRectFn16)(const uint16_t*, uint16_t*, int32_t, int32_t, int32_t);
// (thread mode, plane origin, width, height, stride, horizontal margin,
// vertical margin): the edge samples replicated into the margins.
typedef void (*ExtendBorderFn8)(int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef void (*ExtendBorderFn16)(int32_t, uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

// 262 entry points, in this order.
struct KernelTable {
    SaoBandFn8 SaoBand8;
    SaoEdgeFn8 SaoEdge8;
    SaoEdgeFn16 SaoEdge16;
    SaoBandFn16 SaoBand16;
    DequantScaledFn DequantScaled8[4];
    DequantScaledFn DequantScaled16[4];
    DequantFlatFn DequantFlat8[4];
    DequantFlatFn DequantFlat16[4];
    TransformAddFn8 InvDstAdd8;
    TransformAddFn8 InvDctAdd8[4];
    TransformAddFn8 TransformSkipAdd8;
    TransformAddFn16 InvDstAdd16;
    TransformAddFn16 InvDctAdd16[4];
    TransformAddFn16 TransformSkipAdd16;
    IntraPlanarFn8 IntraPlanar8[4];
    IntraPlanarFn16 IntraPlanar16[4];
    IntraAngularFn8 IntraAngular8[4];
    IntraAngularFn16 IntraAngular16[4];
    IntraModeFn8 IntraDc8[4];
    IntraModeFn16 IntraDc16[4];
    IntraModeFn8 IntraVer8[4];
    IntraModeFn16 IntraVer16[4];
    IntraModeFn8 IntraHor8[4];
    IntraModeFn16 IntraHor16[4];
    IntraModeFn8 IntraDiagTopRight8[4];
    IntraModeFn16 IntraDiagTopRight16[4];
    IntraModeFn8 IntraDiagBottomLeft8[4];
    IntraModeFn16 IntraDiagBottomLeft16[4];
    IntraModeFn8 IntraDiagTopLeft8[4];
    IntraModeFn16 IntraDiagTopLeft16[4];
    IntraSmoothFn8 IntraSmooth8[3];
    IntraSmoothFn16 IntraSmooth16[3];
    PcmStoreFn8 PcmStore8[4];
    PcmStoreFn16 PcmStore16[4];
    LumaMcFn8 LumaMc8[16];
    LumaMcFn16 LumaMc16[16];
    ChromaMcFn8 ChromaMc8[4];
    ChromaMcFn16 ChromaMc16[4];
    LumaMcTempFn8 LumaMcTemp8[16];
    LumaMcTempFn16 LumaMcTemp16[16];
    LumaMcBiFn8 LumaMcBi8[16];
    LumaMcBiFn16 LumaMcBi16[16];
    ChromaMcTempFn8 ChromaMcTemp8[4];
    ChromaMcTempFn16 ChromaMcTemp16[4];
    ChromaMcBiFn8 ChromaMcBi8[4];
    ChromaMcBiFn16 ChromaMcBi16[4];
    WeightUniFn8 WeightUniLuma8;
    WeightUniFn16 WeightUniLuma16;
    WeightBiFn8 WeightBiLuma8;
    WeightBiFn16 WeightBiLuma16;
    WeightUniFn8 WeightUniChroma8;
    WeightUniFn16 WeightUniChroma16;
    WeightBiFn8 WeightBiChroma8;
    WeightBiFn16 WeightBiChroma16;
    FullSampleBiFn8 FullSampleBi8;
    DeblockLumaFn8 DeblockLumaVer8;
    DeblockLumaFn8 DeblockLumaHor8;
    DeblockLumaFn8 DeblockLumaVerFlagged8;
    DeblockLumaFn8 DeblockLumaHorFlagged8;
    DeblockChromaFn8 DeblockChromaVer8;
    DeblockChromaFn8 DeblockChromaHor8;
    DeblockChromaFn8 DeblockChromaVerFlagged8;
    DeblockChromaFn8 DeblockChromaHorFlagged8;
    DeblockLumaFn16 DeblockLumaVer16;
    DeblockLumaFn16 DeblockLumaHor16;
    DeblockLumaFn16 DeblockLumaVerFlagged16;
    DeblockLumaFn16 DeblockLumaHorFlagged16;
    DeblockChromaFn16 DeblockChromaVer16;
    DeblockChromaFn16 DeblockChromaHor16;
    DeblockChromaFn16 DeblockChromaVerFlagged16;
    DeblockChromaFn16 DeblockChromaHorFlagged16;
    MotionDiffersFn MotionDiffers;
    CopyRectFn8 CopyRect8;
    CopyRectFn16 CopyRect16;
    CopyRectFn8 CopyRectAny8;
    CopyRectFn16 CopyRectAny16;
    ExtendBorderFn8 ExtendBorder8;
    ExtendBorderFn16 ExtendBorder16;
};
static_assert(sizeof(KernelTable) == 262 * sizeof(void*), "the kernel table has 262 entry points");

struct DecObj;

// Fills the instance's table: portable kernels, then, with detect != 0, the
// processor's features (capped by VELARO_HEVC_ISA when set) into its
// CpuFeatureMask and the SIMD kernels they allow. With detect 0 the mask
// stays 0 and the table portable.
void InitKernelTable(DecObj* dec, int32_t detect);

// The table for a given feature mask: every slot's portable kernel, then
// the SIMD installers in their order. What InitKernelTable does with the
// detected (and capped) mask; tests fill tables for masks of their own.
void FillKernelTable(KernelTable* table, uint32_t mask);

// The instruction-set cap, VELARO_HEVC_ISA: "c", "sse2", "ssse3", "sse41" or
// "avx" keeps the detected feature bits of that level and below (the
// other bits go); *known is false for any other text, which means "c".
// InitKernelTable applies it when the variable is set.
uint32_t CapCpuFeatures(uint32_t detected, const char* isa, bool* known);

// The portable kernels of one family group each.
void InstallTransformKernelsC(KernelTable* table);
void InstallIntraKernelsC(KernelTable* table);
void InstallInterKernelsC(KernelTable* table);

// The SIMD installers, in the order InitKernelTable runs them. Each tests
// only the mask bits 0x10 (SSE2), 0x40 (SSSE3), 0x80 (SSE4.1) and 0x400
// (AVX); kernels built for SSE4.1 need SSSE3's bit too.
void InstallDeblockKernelsSimd(KernelTable* table, uint32_t mask);
void InstallSaoKernelsSimd(KernelTable* table, uint32_t mask);
void InstallTransformKernelsSimd(KernelTable* table, uint32_t mask);
void InstallIntraKernelsSimd(KernelTable* table, uint32_t mask);
void InstallInterKernelsSimd(KernelTable* table, uint32_t mask);
void InstallCopyKernelsSimd(KernelTable* table, uint32_t mask);
void InstallBorderKernelsSimd(KernelTable* table, uint32_t mask);

// The portable copy and border kernels.
void CopyRectC8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t stride);
void CopyRectC16(const uint16_t* src, uint16_t* dst, int32_t width, int32_t rows, int32_t stride);
void ExtendBorderC8(int32_t threadMode, uint8_t* plane, int32_t width, int32_t height, int32_t stride,
                    int32_t marginX, int32_t marginY);
void ExtendBorderC16(int32_t threadMode, uint16_t* plane, int32_t width, int32_t height, int32_t stride,
                     int32_t marginX, int32_t marginY);
