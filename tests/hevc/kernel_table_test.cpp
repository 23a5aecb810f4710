// The kernel table: processor detection on made-up CPUID answers, what the
// table holds after it is filled, and the copy and border kernels.
#include "hevc/CpuFeatures.h"
#include "hevc/KernelTable.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include "hevc/x86/InterSimdKernels.h"
#include "hevc/x86/IntraKernels.h"
#include "hevc/x86/SimdKernels.h"
#endif

#include <cstdlib>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Regs = std::array<uint32_t, 4>;  // eax, ebx, ecx, edx

// A made-up processor that the fakes below get back as their untyped context pointer. The cases
// build it with braces, so the member order matters: whether CPUID exists, the answer for each
// leaf, then the low half of XCR0.
struct FakeCpu {
    bool hasCpuId = true;
    std::map<uint32_t, Regs> leaves;
    uint32_t xcr0 = 0;
};

int32_t fakeHasCpuId(void* c) { return static_cast<FakeCpu*>(c)->hasCpuId; }
// A leaf the case doesn't list answers four zero registers, so a case names just the leaves that
// matter to it. Looking up with find instead of the subscript operator keeps the map as the case
// wrote it.
void fakeCpuId(void* c, uint32_t leaf, uint32_t regs[4]) {
    const auto& leaves = static_cast<FakeCpu*>(c)->leaves;
    const auto it = leaves.find(leaf);
    const Regs r = it == leaves.end() ? Regs{} : it->second;
    std::copy(r.begin(), r.end(), regs);
}
// The register index is ignored and the high half is zero, so every query answers the same 32-bit
// value.
void fakeXGetBv(void* c, uint32_t, uint32_t* eax, uint32_t* edx) {
    *eax = static_cast<FakeCpu*>(c)->xcr0;
    *edx = 0;
}

// Packs four characters in memory order, which on a little-endian machine puts the first in the
// lowest byte, as CPUID does: "Genu" becomes 0x756E6547. It reads four bytes whatever the string's
// length, so a vendor text must have twelve characters.
uint32_t word(const char* four) {
    uint32_t w;
    std::memcpy(&w, four, 4);
    return w;
}

// Leaf 0: the highest leaf and the vendor text (EBX, EDX, ECX).
Regs vendor(uint32_t maxLeaf, const char* name) { return {maxLeaf, word(name), word(name + 8), word(name + 4)}; }

constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26, CMOV = 1u << 15;  // leaf 1 EDX
constexpr uint32_t SSE3 = 1u << 0, SSSE3 = 1u << 9, SSE41 = 1u << 19, SSE42 = 1u << 20, FMA = 1u << 12,
                   OSXSAVE = 1u << 27, AVX = 1u << 28;  // leaf 1 ECX
// The EDX bits that the cases with SSE2 start from; those without it spell their bits out.
constexpr uint32_t BASIC = MMX | SSE | SSE2 | CMOV;

// The expected mask is written as a plain number rather than built from the CPU_ constants, so a
// constant whose value changes shows up here as a failure.
struct DetectCase {
    const char* name;
    FakeCpu cpu;
    uint32_t mask;
};

std::vector<DetectCase> detectCases() {
    std::vector<DetectCase> cases;
    FakeCpu none;
    none.hasCpuId = false;
    cases.push_back({"no CPUID", none, 0});
    cases.push_back({"highest leaf 0", FakeCpu{true, {{0, vendor(0, "GenuineIntel")}}, 0}, 0});
    // SSE and CMOV are reported, yet the expected mask is empty: without MMX the other leaf 1 bits
    // count for nothing.
    cases.push_back({"no MMX", FakeCpu{true, {{0, vendor(1, "GenuineIntel")}, {1, {0, 0, 0, SSE | CMOV}}}, 0}, 0});
    // The lowest mask bit stands for CMOV here: MMX alone gives 2, while the Cyrix case below,
    // with MMX and CMOV, gives 3 in its low bits. The next case adds SSE and gets 8 + 4 + 2 = 14,
    // still without the lowest bit.
    cases.push_back({"MMX alone, no CMOV", FakeCpu{true, {{0, vendor(1, "GenuineIntel")}, {1, {0, 0, 0, MMX}}}, 0}, 2});
    cases.push_back(
        {"MMX and SSE without CMOV", FakeCpu{true, {{0, vendor(1, "GenuineIntel")}, {1, {0, 0, 0, MMX | SSE}}}, 0}, 14});
    // A recent desktop core: family 6, model 0x9E, AVX with the YMM state on.
    FakeCpu modern{true,
                   {{0, vendor(7, "GenuineIntel")},
                    {1, {0x000906E0, 0x00000800, SSE3 | SSSE3 | SSE41 | SSE42 | FMA | OSXSAVE | AVX, BASIC}},
                    {7, {0, (1u << 5) | (1u << 3) | (1u << 8), 0, 0}},
                    {0x80000000, {0x80000008, 0, 0, 0}},
                    {0x80000001, {0, 0, 1u << 5, 0}}},
                   7};
    cases.push_back({"modern Intel", modern, 0x11E7FF});
    FakeCpu noYmm = modern;
    noYmm.xcr0 = 3;  // the operating system does not save the YMM state
    // XCR0 goes from 7 to 3, which clears bit 2, the YMM state. Compared with the case above the
    // mask loses 0x6400, including 0x400, the bit that selects the AVX kernels; the SSE bits stay,
    // as they don't depend on that state.
    cases.push_back({"AVX without the YMM state", noYmm, 0x1183FF});
    // Pentium M (family 6, model 13): SSE2 is there but not used; the
    // cache line comes from the leaf-2 descriptors (0x2C: 64 bytes).
    cases.push_back({"Intel family 6 model 13",
                     FakeCpu{true,
                             {{0, vendor(2, "GenuineIntel")},
                              {1, {0x000006D0, 0, 0, BASIC}},
                              {2, {0x00000001, 0x0000002C, 0, 0x80000000}},
                              {0x80000000, {0x80000004, 0, 0, 0}}},
                             0},
                     0x4000F});
    // The signature 0x000106C0 holds extended model 1 and model 12, so the model is 1 * 16 + 12 =
    // 28. Leaf 1 EBX 0x800 gives a cache line of 8 units of 8 bytes, 64 in all, and the mask has
    // 0x40000 like the 64-byte case above.
    cases.push_back({"Intel family 6 model 28",
                     FakeCpu{true,
                             {{0, vendor(10, "GenuineIntel")},
                              {1, {0x000106C0, 0x00000800, SSE3 | SSSE3, BASIC}},
                              {0x80000000, {0x80000001, 0, 0, 0}}},
                             0},
                     0x394007F});
    // The highest leaf is 1 and no extended leaf answers, so everything expected here comes from
    // the vendor text and leaf 1. The low bits end at 0x7F: 0x40 for SSSE3 is set and 0x80 for
    // SSE4.1 is not.
    cases.push_back({"Intel family 6 model 15 with SSSE3 and no SSE4.1",
                     FakeCpu{true,
                             {{0, vendor(1, "GenuineIntel")}, {1, {0x000006F0, 0x00000800, SSE3 | SSSE3, BASIC}}},
                             0},
                     0x34007F});
    // Descriptor bytes read from the low end while the rest is not zero:
    // the zero bytes below 0x43 count as members of both lists, 0x43 (32
    // bytes) comes last.
    cases.push_back({"leaf-2 descriptors with zero bytes",
                     FakeCpu{true,
                             {{0, vendor(2, "GenuineIntel")},
                              {1, {0x000006F0, 0, 0, BASIC}},
                              {2, {0x00000001, 0x00430000, 0, 0}}},
                             0},
                     0x2001F});
    // In the signature 0x00500F00 the family field is 15 and the extended family 5; they add up to
    // 20, which is 0x14. SSSE3 is there without SSE4.1, so 0x40 is set and 0x80 is not.
    cases.push_back({"AMD family 0x14",
                     FakeCpu{true,
                             {{0, vendor(1, "AuthenticAMD")},
                              {1, {0x00500F00, 0, SSE3 | SSSE3, BASIC}},
                              {0x80000000, {0x80000001, 0, 0, 0}},
                              {0x80000001, {0x00500F00, 0, (1u << 5) | (1u << 6), 1u << 22}}},
                             0},
                     0x408027F});
    // Leaf 1 EBX is zero, so the line size has to come from the low byte of ECX in leaf
    // 0x80000006, here 32. It sets 0x20000, the same bit as the 32-byte descriptor in the leaf-2
    // case above.
    cases.push_back({"Cyrix cache line from leaf 0x80000006",
                     FakeCpu{true,
                             {{0, vendor(1, "CyrixInstead")},
                              {1, {0, 0, 0, MMX | CMOV}},
                              {0x80000000, {0x80000006, 0, 0, 0}},
                              {0x80000006, {0, 0, 32, 0}}},
                             0},
                     0x20003});
    return cases;
}

TEST(HevcCpuFeatures, MasksFromCpuIdAnswers) {
    // The reference is not const because the address of the case's processor goes into the source
    // as the context that the fakes cast back. The vector returned by the call lives until the
    // loop ends, so that address stays valid.
    for (DetectCase& c : detectCases()) {
        SCOPED_TRACE(c.name);
        const CpuIdSource source = {&c.cpu, fakeHasCpuId, fakeCpuId, fakeXGetBv};
        EXPECT_EQ(DetectCpuFeaturesFrom(&source), c.mask) << std::hex << DetectCpuFeaturesFrom(&source);
    }
}

TEST(HevcCpuFeatures, ThisProcessorHasSse2WhenItIsX86_64) {
    const uint32_t mask = DetectCpuFeatures();
#if defined(__x86_64__)
    // SSE2 and the CPUID instruction belong to the x86-64 baseline, so both checks hold on any
    // such processor.
    EXPECT_TRUE(mask & CPU_SSE2);
    EXPECT_EQ(HasCpuId(), 1);
#else
    // With an empty mask FillKernelTable leaves the portable kernels in place on other
    // architectures.
    EXPECT_EQ(mask, 0u);
#endif
}

// Entries this decoder never fills: the 16-bit halves but for the copies
// and the border extension.
std::vector<const void*> sixteenBitEntries(const KernelTable& t) {
    // The slots have different function types; casting each to an untyped pointer lets one list
    // hold them all for a null check. A new 16-bit slot has to be added here by hand, or its
    // emptiness goes unchecked.
    std::vector<const void*> e = {reinterpret_cast<const void*>(t.SaoEdge16), reinterpret_cast<const void*>(t.SaoBand16),
                                  reinterpret_cast<const void*>(t.InvDstAdd16),
                                  reinterpret_cast<const void*>(t.TransformSkipAdd16),
                                  reinterpret_cast<const void*>(t.WeightUniLuma16),
                                  reinterpret_cast<const void*>(t.WeightBiLuma16),
                                  reinterpret_cast<const void*>(t.WeightUniChroma16),
                                  reinterpret_cast<const void*>(t.WeightBiChroma16),
                                  reinterpret_cast<const void*>(t.DeblockLumaVer16),
                                  reinterpret_cast<const void*>(t.DeblockLumaHor16),
                                  reinterpret_cast<const void*>(t.DeblockLumaVerFlagged16),
                                  reinterpret_cast<const void*>(t.DeblockLumaHorFlagged16),
                                  reinterpret_cast<const void*>(t.DeblockChromaVer16),
                                  reinterpret_cast<const void*>(t.DeblockChromaHor16),
                                  reinterpret_cast<const void*>(t.DeblockChromaVerFlagged16),
                                  reinterpret_cast<const void*>(t.DeblockChromaHorFlagged16)};
    // The lambda is generic because the arrays differ both in length and in the type of their
    // entries.
    auto add = [&](const auto& array) {
        for (const auto& fn : array) e.push_back(reinterpret_cast<const void*>(fn));
    };
    add(t.DequantScaled16);
    add(t.DequantFlat16);
    add(t.InvDctAdd16);
    add(t.IntraPlanar16);
    add(t.IntraAngular16);
    add(t.IntraDc16);
    add(t.IntraVer16);
    add(t.IntraHor16);
    add(t.IntraDiagTopRight16);
    add(t.IntraDiagBottomLeft16);
    add(t.IntraDiagTopLeft16);
    add(t.IntraSmooth16);
    add(t.PcmStore16);
    add(t.LumaMc16);
    add(t.ChromaMc16);
    add(t.LumaMcTemp16);
    add(t.LumaMcBi16);
    add(t.ChromaMcTemp16);
    add(t.ChromaMcBi16);
    return e;
}

TEST(HevcKernelTable, PortableWithoutDetectionAndTheSixteenBitHalfEmpty) {
    // The mask check below expects the full detected set, so it relies on VELARO_HEVC_ISA not
    // being set in the environment: creating an instance caps the mask by that variable.
    hevctest::Decoder decoder(hevctest::DefaultParams(64, 64));
    ASSERT_EQ(decoder.createResult(), 0);
    DecObj* dec = DecoderInstance(decoder.handle());
    // Create detected the processor.
    EXPECT_EQ(dec->uiCpuFeatureMask, DetectCpuFeatures());
    // Both passes refill the table of the same instance. The first must clear the mask that
    // creation stored and put portable kernels over whatever was installed; the second must bring
    // the detected mask back.
    for (int32_t detect : {0, 1}) {
        SCOPED_TRACE(detect);
        InitKernelTable(dec, detect);
        const KernelTable& t = dec->stKernels;
        EXPECT_EQ(dec->uiCpuFeatureMask, detect ? DetectCpuFeatures() : 0u);
        // With detection on, the 8-bit slots depend on the processor, so they are just required to
        // be filled; the exact portable functions are checked in the pass without detection.
        EXPECT_NE(t.CopyRect8, nullptr);
        EXPECT_NE(t.CopyRectAny8, nullptr);
        EXPECT_NE(t.ExtendBorder8, nullptr);
        // The 16-bit copies and border extension have no SIMD version in the table, so these hold
        // in both passes.
        EXPECT_EQ(t.CopyRect16, CopyRectC16);
        EXPECT_EQ(t.CopyRectAny16, CopyRectC16);
        EXPECT_EQ(t.ExtendBorder16, ExtendBorderC16);
        if (!detect) {
            EXPECT_EQ(t.CopyRect8, CopyRectC8);
            EXPECT_EQ(t.CopyRectAny8, CopyRectC8);
            EXPECT_EQ(t.ExtendBorder8, ExtendBorderC8);
        }
        for (const void* entry : sixteenBitEntries(t)) EXPECT_EQ(entry, nullptr);
    }
}

// A plane of `w` x `h` samples 10 * y + x inside margins of mx columns and
// my rows filled with 0xEE.
struct Plane {
    // The declaration order matters: the buffer's size is computed from the stride, so the stride
    // must be initialised first. For a 6 x 3 plane with margins 4 and 2 the stride is 6 + 8 = 14
    // and the buffer 14 * 7 = 98 bytes.
    int w, h, mx, my, stride;
    std::vector<uint8_t> bytes;
    Plane(int width, int height, int marginX, int marginY)
        : w(width), h(height), mx(marginX), my(marginY), stride(width + 2 * marginX),
          bytes(static_cast<size_t>(stride * (height + 2 * marginY)), 0xEE) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = static_cast<uint8_t>(10 * y + x);
    }
    // Coordinates may be negative as far as the margins go. With the 6 x 3 plane, (-4, -2) is byte
    // 0 and (0, 0) is byte 2 * 14 + 4 = 32.
    uint8_t& at(int x, int y) { return bytes[static_cast<size_t>((y + my) * stride + x + mx)]; }
    // The kernels get the first picture sample and reach the margins by stepping back from it, so
    // the buffer must really hold mx columns and my rows around the picture.
    uint8_t* origin() { return &at(0, 0); }
};

TEST(HevcBorderKernel, ReplicatesTheEdgesIntoTheMargins) {
    Plane p(6, 3, 4, 2);
    // A first argument of 0 asks for all four margins.
    ExtendBorderC8(0, p.origin(), p.w, p.h, p.stride, p.mx, p.my);
    for (int y = -p.my; y < p.h + p.my; ++y)
        for (int x = -p.mx; x < p.w + p.mx; ++x) {
            // Clamping the position to the picture gives the nearest edge sample, corners
            // included: (-4, -2) expects 0 from the top left and (9, 4) expects 10 * 2 + 5 = 25
            // from the bottom right. No sample reaches the fill value 0xEE, so a margin byte left
            // unwritten fails.
            const int cy = std::min(std::max(y, 0), p.h - 1), cx = std::min(std::max(x, 0), p.w - 1);
            ASSERT_EQ(p.at(x, y), 10 * cy + cx) << x << "," << y;
        }
}

TEST(HevcBorderKernel, WithRowThreadsOnlyTheRowsAboveAndBelow) {
    // The row workers have filled the side margins already.
    Plane p(6, 3, 4, 2);
    // A first argument of 1 leaves the side margins alone. Nothing has filled them in this test,
    // so they still hold 0xEE and a write into them would show.
    ExtendBorderC8(1, p.origin(), p.w, p.h, p.stride, p.mx, p.my);
    for (int y = 0; y < p.h; ++y) {
        EXPECT_EQ(p.at(-1, y), 0xEE);
        EXPECT_EQ(p.at(p.w, y), 0xEE);
    }
    // The loop runs over the whole stride, side margins included, because the rows above and below
    // are copies of complete edge rows; the corners must repeat what the side margins hold, here
    // 0xEE. The outermost rows, -2 and 4, are the ones compared.
    for (int x = -p.mx; x < p.w + p.mx; ++x) {
        EXPECT_EQ(p.at(x, -p.my), p.at(x, 0));
        EXPECT_EQ(p.at(x, p.h + p.my - 1), p.at(x, p.h - 1));
    }
}

TEST(HevcCopyKernel, CopiesTheRectangleAndNothingElse) {
    std::vector<uint8_t> src(64), dst(64, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    // Offset 9 is row 1, column 1 at stride 8. A 3 x 2 rectangle therefore covers bytes 9 to 11
    // and 17 to 19; the source values stay below 64, so they can't be mistaken for the 0xEE fill.
    CopyRectC8(src.data() + 9, dst.data() + 9, 3, 2, 8);
    for (int i = 0; i < 64; ++i) {
        const bool inside = (i >= 9 && i < 12) || (i >= 17 && i < 20);
        EXPECT_EQ(dst[i], inside ? src[i] : 0xEE) << i;
    }
    // The 16-bit copy counts its stride in samples, not bytes: with stride 4 the second row starts
    // at index 4.
    std::vector<uint16_t> src16(16, 7), dst16(16, 0);
    CopyRectC16(src16.data(), dst16.data(), 2, 2, 4);
    EXPECT_EQ(dst16, (std::vector<uint16_t>{7, 7, 0, 0, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// What each installer puts where, over made-up masks: nothing without
// SSE2; SSE2 the copies, the border, the full-sample average and the
// chroma edge filters; SSE4.1 with SSSE3 SAO, the transforms, intra, inter and the luma edge filters
// (SSE4.1 alone nothing: their code may use SSSE3); AVX the aligned copy
// and the border again. Every other slot keeps its portable
// kernel.
#if defined(__x86_64__)
// Every 8-bit motion-compensation slot and the four weighted ones.
void putInterSse41(KernelTable* t) {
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
    // Luma and chroma share one kernel for each kind of weighting. Despite the names ending in
    // Sse2, these are installed with the SSE4.1 group: a mask of 0x10 alone keeps the portable
    // ones.
    t->WeightUniLuma8 = t->WeightUniChroma8 = WeightedPredUniSse2;
    t->WeightBiLuma8 = t->WeightBiChroma8 = WeightedPredBiSse2;
}

TEST(HevcSimdInstallers, EverySlotForInjectedMasks) {
    // The table for an empty mask is the baseline; each expected table is a copy of it with the
    // groups below written over it.
    KernelTable portable;
    FillKernelTable(&portable, 0);
    auto sse2 = [](KernelTable* t) {
        t->CopyRect8 = CopyBlockSse2;
        t->CopyRectAny8 = CopyBlockAnyWidthSse2;
        t->ExtendBorder8 = ExtendBorderSse2;
        t->FullSampleBi8 = FullSampleBiSse2;
        t->DeblockChromaVer8 = ChromaDeblockVerEdgeSse2;  // the plain slots only
        t->DeblockChromaHor8 = ChromaDeblockHorEdgeSse2;
    };
    auto sse41 = [](KernelTable* t) {
        t->SaoBand8 = SaoBandSse41;
        t->SaoEdge8 = SaoEdgeSse41;
        t->DequantFlat8[0] = DequantFlat4x4Sse41;
        t->DequantFlat8[1] = DequantFlat8x8Sse41;
        t->DequantFlat8[2] = DequantFlat16x16Sse41;
        t->DequantFlat8[3] = DequantFlat32x32Sse41;
        t->InvDstAdd8 = InverseDst4x4Sse41;
        t->InvDctAdd8[0] = InverseDct4x4Sse41;
        t->InvDctAdd8[1] = InverseDct8x8Sse41;
        t->InvDctAdd8[2] = InverseDct16x16Sse41;
        t->InvDctAdd8[3] = InverseDct32x32Sse41;
        t->TransformSkipAdd8 = TransformSkip4x4Sse41;
        // This kernel's name says SSSE3, but it too waits for SSE4.1: mask 0x7F has SSSE3 and
        // still expects the portable filter.
        t->DeblockLumaVer8 = LumaDeblockVerEdgeSsse3;  // the flagged slots stay portable
        t->DeblockLumaHor8 = LumaDeblockHorEdgeSse41;
        putInterSse41(t);
        t->IntraPlanar8[0] = IntraPlanar4x4Sse41;
        t->IntraPlanar8[1] = IntraPlanar8x8Sse41;
        t->IntraPlanar8[2] = IntraPlanar16x16Sse41;
        t->IntraPlanar8[3] = IntraPlanar32x32Sse41;
        t->IntraAngular8[0] = IntraAngular4x4Sse41;
        t->IntraAngular8[1] = IntraAngular8x8Sse41;
        t->IntraAngular8[2] = IntraAngular16x16Sse41;
        t->IntraAngular8[3] = IntraAngular32x32Sse41;
        t->IntraVer8[0] = IntraVertical4x4Sse41;
        t->IntraVer8[1] = IntraVertical8x8Sse41;
        t->IntraVer8[2] = IntraVertical16x16Sse41;
        t->IntraVer8[3] = IntraVertical32x32Sse41;
        t->IntraHor8[0] = IntraHorizontal4x4Sse41;
        t->IntraHor8[1] = IntraHorizontal8x8Sse41;
        t->IntraHor8[2] = IntraHorizontal16x16Sse41;
        t->IntraHor8[3] = IntraHorizontal32x32Sse41;
        t->IntraDiagTopRight8[0] = IntraDiagTR4x4Sse41;
        t->IntraDiagTopRight8[1] = IntraDiagTR8x8Sse41;
        t->IntraDiagTopRight8[2] = IntraDiagTR16x16Sse41;
        t->IntraDiagTopRight8[3] = IntraDiagTR32x32Sse41;
        t->IntraDiagBottomLeft8[0] = IntraDiagBL4x4Sse41;
        t->IntraDiagBottomLeft8[1] = IntraDiagBL8x8Sse41;
        t->IntraDiagBottomLeft8[2] = IntraDiagBL16x16Sse41;
        t->IntraDiagBottomLeft8[3] = IntraDiagBL32x32Sse41;
        t->IntraDiagTopLeft8[0] = IntraDiagTL4x4Sse41;
        t->IntraDiagTopLeft8[1] = IntraDiagTL8x8Sse41;
        t->IntraDiagTopLeft8[2] = IntraDiagTL16x16Sse41;
        t->IntraDiagTopLeft8[3] = IntraDiagTL32x32Sse41;
        t->IntraDc8[3] = IntraDc32x32Sse41;  // DC below 32 and the PCM store stay portable
        t->IntraSmooth8[0] = IntraSmooth8x8Sse41;
        t->IntraSmooth8[1] = IntraSmooth16x16Sse41;
        t->IntraSmooth8[2] = IntraSmooth32x32Sse41;
    };
    // Both slots are also written by the SSE2 group, so this one must be applied last. The copy
    // for any width is not among them and keeps its SSE2 or portable kernel.
    auto avx = [](KernelTable* t) {
        t->CopyRect8 = CopyBlockAvx;
        t->ExtendBorder8 = ExtendBorderAvx;
    };
    // Each group follows its own bits: 0x10 for SSE2, 0x40 and 0x80 together for SSE4.1, 0x400 for
    // AVX. So 0xD0 gives the first two groups, 0x90 lacks 0x40 and gives SSE2 alone, and 0xC0 or
    // 0x400 installs its group even without the SSE2 bit.
    const struct {
        uint32_t mask;
        bool sse2, sse41, avx;
    } cases[] = {{0, false, false, false},    {0x10, true, false, false}, {0x90, true, false, false},
                 {0xD0, true, true, false},   {0x4D0, true, true, true},  {0xC0, false, true, false},
                 {0x400, false, false, true}, {0x7F, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask));
        KernelTable expected = portable;
        if (c.sse2) sse2(&expected);
        if (c.sse41) sse41(&expected);
        if (c.avx) avx(&expected);
        KernelTable filled;
        FillKernelTable(&filled, c.mask);
        // The tables are compared byte by byte, so a slot that an installer changes without a
        // matching line in the lambdas above fails here. The message gives the mask but not the
        // slot.
        EXPECT_EQ(std::memcmp(&filled, &expected, sizeof filled), 0);
    }
}
#endif

TEST(HevcSimdInstallers, CapKeepsTheLevelAndBelow) {
    const uint32_t all = 0x11E7FF;  // a recent processor's mask
    const struct {
        // Names must match exactly, in lower case: "AVX", "sse4.1" and the empty string are
        // unknown and leave no feature at all. A known level also drops bits outside its own set,
        // so "avx" turns 0x11E7FF into 0x5FF, without 0x200 and everything from 0x2000 up.
        const char* isa;
        uint32_t mask;
        bool known;
    } cases[] = {{"c", 0, true},          {"sse2", 0x1F, true},  {"ssse3", 0x7F, true}, {"sse41", 0xFF, true},
                 {"avx", 0x5FF, true},    {"AVX", 0, false},     {"", 0, false},        {"sse4.1", 0, false},
                 {"avx2", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isa);
        // Starts as the opposite of the expected answer, so the check fails if the call doesn't
        // write the flag, whether the name is known or not.
        bool known = !c.known;
        EXPECT_EQ(CapCpuFeatures(all, c.isa, &known), c.mask);
        EXPECT_EQ(known, c.known);
    }
    // A level the processor lacks keeps only what it has.
    bool known = false;
    // The cap removes bits and adds none: 0x1F & 0x5FF is 0x1F.
    EXPECT_EQ(CapCpuFeatures(0x1F, "avx", &known), 0x1Fu);
}

// The variable is read when an instance is created; an unknown value warns
// and means the portable kernels.
TEST(HevcSimdInstallers, CapFromTheEnvironmentAtCreate) {
    const uint32_t detected = DetectCpuFeatures();
    // The expected masks derive from this processor's own, so the test also holds where a level is
    // not available. "c" and "neon" both end with an empty mask; the warning tells them apart.
    const struct {
        const char* isa;
        uint32_t mask;
        bool warns;
    } cases[] = {{"sse2", detected & 0x1F, false}, {"c", 0, false}, {"neon", 0, true}, {"avx", detected & 0x5FF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isa);
        // The variable has to be set before the constructor runs and is removed right after it,
        // ahead of the next assertion, so that a failure there can't leave it set for later tests.
        ASSERT_EQ(setenv("VELARO_HEVC_ISA", c.isa, 1), 0);
        hevctest::Decoder decoder(hevctest::DefaultParams(64, 64));
        unsetenv("VELARO_HEVC_ISA");
        ASSERT_EQ(decoder.createResult(), 0);
        const DecObj* dec = DecoderInstance(decoder.handle());
        EXPECT_EQ(dec->uiCpuFeatureMask, c.mask);
        KernelTable expected;
        FillKernelTable(&expected, c.mask);
        // The instance must hold exactly the table that the capped mask gives, which ties the
        // stored mask to the kernels really installed.
        EXPECT_EQ(std::memcmp(&dec->stKernels, &expected, sizeof expected), 0);
        // The warning is recognised by the variable's name in a level 1 message, and it must be
        // absent for the known levels.
        EXPECT_EQ(decoder.state().sawAtLevel(1, "VELARO_HEVC_ISA"), c.warns) << decoder.state().allMessages();
    }
}

}  // namespace
