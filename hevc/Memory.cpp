/*
 * Wraps a caller's allocator and the system's page calls, and bounds memory fills and copies. An
 * aligned block carries its own offset in the byte before it, so it can be freed without other
 * bookkeeping, but only through the matching release. Both copies run the same argument checks
 * first and differ only in how they treat overlap. On most errors the destination is overwritten
 * rather than left as it was.
 */
#include "hevc/Memory.h"

#include "platform/win/system.h"

#include <cstring>

void* AllocAligned(IH265D_MallocFxn mallocFxn, uint32_t userData, uint64_t size, uint32_t alignment) {
    if (!mallocFxn || alignment == 0 || alignment > 128 || (alignment & (alignment - 1)) != 0) return nullptr;
    const uint64_t total = size + alignment;
    if (total > UINT32_MAX) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(mallocFxn(userData, static_cast<uint32_t>(total)));
    if (!raw) return nullptr;
    std::memset(raw, 0, static_cast<size_t>(total));
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    // Strictly after the start, so there is always a byte for the advance.
    const uint32_t advance = alignment - static_cast<uint32_t>(start & (alignment - 1));
    // For a start of 0x1008 and alignment 64 the advance is 56: the block begins at 0x1040 and 56
    // is stored at 0x103F.
    uint8_t* aligned = raw + advance;
    aligned[-1] = static_cast<uint8_t>(advance);
    return aligned;
}

void FreeAligned(IH265D_FreeFxn freeFxn, uint32_t userData, void* p) {
    if (!p || !freeFxn) return;
    uint8_t* aligned = static_cast<uint8_t*>(p);
    freeFxn(userData, aligned - aligned[-1]);
}

void* AllocZeroPages(uint64_t bytes) {
    if (bytes == 0) return nullptr;
    // Reserving and committing in one call yields a single reservation, which the release below
    // can return whole.
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreeZeroPages(void* pages) {
    // MEM_RELEASE requires a size of 0 and the base address of the reservation.
    if (pages) VirtualFree(pages, 0, MEM_RELEASE);
}

// A negative count is handled like one that is too large: the whole destination is filled.
int32_t SafeMemset(void* dest, int64_t destSize, int value, int64_t count) {
    if (destSize <= 0) return MEM_ERANGE;
    if (!dest) return MEM_EINVAL;
    if (count >= 0 && count <= destSize) {
        std::memset(dest, value, static_cast<size_t>(count));
        return MEM_OK;
    }
    std::memset(dest, value, static_cast<size_t>(destSize));
    return MEM_ERANGE;
}

namespace {

// The checks both copies share; MEM_OK means "go on and copy".
int32_t checkCopy(void* dest, int64_t destSize, const void* src, int64_t count) {
    if (destSize <= 0) return MEM_ERANGE;
    if (!dest) return MEM_EINVAL;
    // This comes before the count test, so a null source is an error even for a count of 0.
    if (!src) {
        std::memset(dest, 0, static_cast<size_t>(destSize));
        return MEM_EINVAL;
    }
    if (count < 0 || count > destSize) {
        std::memset(dest, 0, static_cast<size_t>(destSize));
        return MEM_ERANGE;
    }
    return MEM_OK;
}

}  // namespace

int32_t SafeMemcpy(void* dest, int64_t destSize, const void* src, int64_t count) {
    const int32_t rc = checkCopy(dest, destSize, src, count);
    if (rc != MEM_OK || dest == src) return rc;
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t n = static_cast<uintptr_t>(count);
    // Ranges overlap when their distance is below the count: addresses 100 and 108 pass with 8
    // bytes but not with 9. Comparing first keeps the unsigned subtraction from wrapping.
    if ((d < s && s - d < n) || (s < d && d - s < n)) {
        // This also wipes any source bytes that lie inside the destination.
        std::memset(dest, 0, static_cast<size_t>(destSize));
        return MEM_EOVERLAP;
    }
    std::memcpy(dest, src, static_cast<size_t>(count));
    return MEM_OK;
}

int32_t BoundedCopy(void* dest, int64_t destSize, const void* src, int64_t count) {
    const int32_t rc = checkCopy(dest, destSize, src, count);
    if (rc != MEM_OK || dest == src) return rc;
    // memmove copies overlapping ranges correctly, which memcpy does not promise.
    std::memmove(dest, src, static_cast<size_t>(count));
    return MEM_OK;
}
