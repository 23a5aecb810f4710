// The processor's features as one mask word, from CPUID and XGETBV. Only
// the bits 0x10 (SSE2), 0x40 (SSSE3), 0x80 (SSE4.1) and 0x400 (AVX) choose
// kernels; the others are kept in the mask as found.
#pragma once

#include <cstdint>

constexpr uint32_t CPU_SSE2 = 0x10;
constexpr uint32_t CPU_SSSE3 = 0x40;
constexpr uint32_t CPU_SSE41 = 0x80;
constexpr uint32_t CPU_AVX = 0x400;

// Where DetectCpuFeaturesFrom asks: the real processor, or a test's
// stand-in. CpuId runs a leaf with sub-leaf 0 into eax, ebx, ecx, edx.
struct CpuIdSource {
    void* pContext;
    int32_t (*HasCpuId)(void* context);
    void (*CpuId)(void* context, uint32_t leaf, uint32_t regs[4]);
    void (*XGetBv)(void* context, uint32_t index, uint32_t* eax, uint32_t* edx);
};

// The processor primitives: nonzero when CPUID exists (always on x86-64,
// never elsewhere); CPUID with sub-leaf 0; an extended control register.
int32_t HasCpuId();
void CpuId(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
void XGetBv(uint32_t index, uint32_t* eax, uint32_t* edx);

uint32_t DetectCpuFeatures();
uint32_t DetectCpuFeaturesFrom(const CpuIdSource* source);
