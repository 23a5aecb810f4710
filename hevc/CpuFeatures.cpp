/*
 * Builds the feature mask by asking CPUID leaf by leaf through a table of function pointers, so
 * the same decisions run on the real processor or on another source. DetectCpuFeatures fills that
 * table with thin adapters over the primitives and passes it to DetectCpuFeaturesFrom. Leaves 0
 * and 1 are asked first, because the highest leaf, the vendor and the base bits decide what is
 * asked next. Later steps test bits set earlier and sometimes clear them again, so their order
 * matters. On builds for other processors the primitives report zeros and the mask is 0.
 */
#include "hevc/CpuFeatures.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define HEVC_X86 1
#else
#define HEVC_X86 0
#endif

int32_t HasCpuId() { return HEVC_X86; }

void CpuId(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
    unsigned a = 0, b = 0, c = 0, d = 0;
#if HEVC_X86
    // Leaf 7 takes a sub-leaf from ECX, so ECX is set to 0 rather than left with whatever it held.
    __cpuid_count(leaf, 0, a, b, c, d);
#else
    (void)leaf;
#endif
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
}

void XGetBv(uint32_t index, uint32_t* eax, uint32_t* edx) {
    uint32_t a = 0, d = 0;
#if HEVC_X86
    // Only asked after CPUID reported OSXSAVE, so the instruction exists.
    __asm__ volatile("xgetbv" : "=a"(a), "=d"(d) : "c"(index));
#else
    (void)index;
#endif
    *eax = a;
    *edx = d;
}

namespace {

int32_t nativeHasCpuId(void*) { return HasCpuId(); }
void nativeCpuId(void*, uint32_t leaf, uint32_t regs[4]) { CpuId(leaf, &regs[0], &regs[1], &regs[2], &regs[3]); }
void nativeXGetBv(void*, uint32_t index, uint32_t* eax, uint32_t* edx) { XGetBv(index, eax, edx); }

enum { EAX, EBX, ECX, EDX };

bool bit(uint32_t value, int n) { return (value >> n) & 1; }

// The leaf-2 cache descriptors of 32- and 64-byte lines; the terminating
// zero is looked up like a member.
const uint8_t kLine32[] = {0x0A, 0x0C, 0x41, 0x42, 0x43, 0x44, 0x45, 0x82, 0x83, 0x84, 0x85, 0x00};
const uint8_t kLine64[] = {0x22, 0x23, 0x25, 0x29, 0x2C, 0x46, 0x47, 0x49, 0x60, 0x66, 0x67,
                           0x68, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7F, 0x86, 0x87, 0x00};

bool listed(const uint8_t* list, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == value) return true;
    return false;
}

// Base family plus extended family: 0x00500F10 gives 0xF + 0x05 = 0x14.
int familyOf(uint32_t eax) { return static_cast<int>(((eax >> 8) & 0xF) + ((eax >> 20) & 0xFF)); }

// The cache line size in bytes from the processor's reports, 0 when none
// gives it.
uint32_t cacheLine(const CpuIdSource* s, uint32_t maxLeaf, uint32_t maxExt) {
    uint32_t r[4];
    s->CpuId(s->pContext, 1, r);
    // Leaf 1 reports the flush line in units of 8 bytes, so a field of 8 means 64 bytes.
    uint32_t line = ((r[EBX] >> 8) & 0xFF) * 8;
    if (line == 0 && maxExt >= 0x80000006u) {
        s->CpuId(s->pContext, 0x80000006u, r);
        line = r[ECX] & 0xFF;
    }
    if (line == 0 && maxLeaf >= 2) {
        // The low byte of EAX says how often leaf 2 must be run. It is known only after the first
        // run, so the loop starts with one round; the byte is then cleared so that it is not taken
        // for a descriptor.
        uint32_t rounds = 1;
        for (uint32_t i = 0; i < rounds; ++i) {
            s->CpuId(s->pContext, 2, r);
            rounds = r[EAX] & 0xFF;
            r[EAX] &= ~0xFFu;
            for (uint32_t reg : r) {
                // A register with its top bit set holds no valid descriptors.
                if (reg & 0x80000000u) continue;
                for (uint32_t v = reg; v != 0; v >>= 8) {
                    const uint8_t b = static_cast<uint8_t>(v & 0xFF);
                    if (listed(kLine32, sizeof kLine32, b)) line = 32;
                    if (listed(kLine64, sizeof kLine64, b)) line = 64;
                }
            }
        }
    }
    return line;
}

}  // namespace

uint32_t DetectCpuFeatures() {
    const CpuIdSource native = {nullptr, nativeHasCpuId, nativeCpuId, nativeXGetBv};
    return DetectCpuFeaturesFrom(&native);
}

uint32_t DetectCpuFeaturesFrom(const CpuIdSource* s) {
    if (!s->HasCpuId(s->pContext)) return 0;
    uint32_t r[4];
    s->CpuId(s->pContext, 0, r);
    const uint32_t maxLeaf = r[EAX];
    char vendor[13];
    // The vendor text is spread over EBX, EDX and ECX in that order, not in register order.
    std::memcpy(vendor, &r[EBX], 4);
    std::memcpy(vendor + 4, &r[EDX], 4);
    std::memcpy(vendor + 8, &r[ECX], 4);
    vendor[12] = '\0';
    if (maxLeaf == 0) return 0;

    s->CpuId(s->pContext, 1, r);
    const uint32_t edx1 = r[EDX], ecx1 = r[ECX];
    if (!bit(edx1, 23)) return 0;  // no MMX
    uint32_t mask = 0x2;
    if (bit(edx1, 25)) mask |= 0x4 | 0x8;
    // Returning here leaves the SSE2 and later bits clear, whatever the processor reports for
    // them.
    if (!bit(edx1, 15)) return mask;  // no CMOV
    mask |= 0x1;
    if (bit(edx1, 26)) mask |= CPU_SSE2;
    if (bit(ecx1, 0)) mask |= 0x20;
    if (bit(ecx1, 9)) mask |= 0x40;
    if (bit(ecx1, 19)) mask |= CPU_SSE41;
    if (bit(ecx1, 20)) mask |= 0x100;

    // AVX needs the operating system to save the XMM and YMM state.
    if (bit(ecx1, 27) && bit(ecx1, 28)) {
        uint32_t xcr0 = 0, high = 0;
        s->XGetBv(s->pContext, 0, &xcr0, &high);
        // Both state bits are needed: an XCR0 of 7 passes, 3 (no YMM state) does not.
        if (bit(xcr0, 1) && bit(xcr0, 2)) {
            mask |= CPU_AVX;
            if (bit(ecx1, 12)) mask |= 0x4000;
        }
    }

    if (maxLeaf >= 7) {
        s->CpuId(s->pContext, 7, r);
        // This extension works on YMM registers, so it counts only once the AVX test above has
        // passed; the two bits below need no such state.
        if (bit(r[EBX], 5) && (mask & CPU_AVX)) mask |= 0x2000;
        if (bit(r[EBX], 3)) {
            mask |= 0x8000;
            if (bit(r[EBX], 8)) mask |= 0x10000;
        }
    }

    // Must come before the extended leaves, where family 0x14 takes this bit away again.
    if (mask & 0x40) mask |= 0x100000;

    s->CpuId(s->pContext, 0x80000000u, r);
    const uint32_t maxExt = r[EAX];
    if (maxExt >= 0x80000001u) {
        s->CpuId(s->pContext, 0x80000001u, r);
        const uint32_t eax = r[EAX], ecx = r[ECX], edx = r[EDX];
        if (bit(ecx, 5)) mask |= 0x200;
        if (bit(ecx, 6)) {
            mask |= 0x100000;
            const int family = familyOf(eax);
            if (family == 0x14) {
                mask &= ~0x100000u;
                mask |= 0x80000 | 0x4000000;
            }
            if (family == 0x16) mask |= 0x2000000;
        }
        if (mask & CPU_AVX) {
            if (bit(ecx, 11)) mask |= 0x800;
            if (bit(ecx, 16)) mask |= 0x1000;
        }
        if (std::strcmp(vendor, "AuthenticAMD") == 0) {
            if (bit(edx, 22)) mask |= 0x4;
            if (!(mask & 0x200)) mask |= 0x800000;
            if ((mask & CPU_SSE2) && !(mask & 0x100000)) mask |= 0x80000;
        }
    }

    if (std::strcmp(vendor, "GenuineIntel") == 0) {
        // The extended leaves have overwritten r, so leaf 1 is asked again for the family and
        // model.
        s->CpuId(s->pContext, 1, r);
        const int family = familyOf(r[EAX]);
        // The extended model forms the high digit: 0x000106C2 gives 0x10 + 0xC = 28.
        const int model = static_cast<int>(((r[EAX] >> 12) & 0xF0) + ((r[EAX] >> 4) & 0xF));
        if (family == 6) {
            // Early Pentium M and Core cores run SSE2 slower than the portable code.
            if (model == 9 || model == 13 || model == 14)
                mask &= ~(CPU_SSE2 | 0x20u);
            else if (model == 28)
                mask |= 0x3800000;
            else if (model < 23 && (mask & 0x40) && !(mask & CPU_SSE41))
                mask |= 0x200000;
        }
    }

    if ((std::strcmp(vendor, "GenuineIntel") == 0 || std::strcmp(vendor, "CyrixInstead") == 0) && !(mask & 0x100)) {
        const uint32_t line = cacheLine(s, maxLeaf, maxExt);
        if (line == 32) mask |= 0x20000;
        if (line == 64) mask |= 0x40000;
    }
    return mask;
}
