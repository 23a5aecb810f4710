#include "hevc/MemPool.h"

#include "hevc/Memory.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>

namespace {

void* systemPages(uint32_t, uint64_t bytes) { return AllocZeroPages(bytes); }
void releaseSystemPages(uint32_t, void* pages) { FreeZeroPages(pages); }

PoolPageAllocFxn g_allocPages = systemPages;
PoolPageFreeFxn g_freePages = releaseSystemPages;
uint64_t g_firstRegionBytes = POOL_REGION_BYTES;

uint64_t roundUp(uint64_t n, uint64_t multiple) { return (n + multiple - 1) / multiple * multiple; }

// A new region big enough for a leading gap, the block and its gap; null
// (nothing recorded) when the table is full or the source refuses.
uint8_t* newRegion(DecMemPool* pool, uint64_t size) {
    if (pool->iRegionCount >= POOL_MAX_REGIONS) return nullptr;
    const uint64_t bytes =
        std::max(pool->ullNextRegionBytes, roundUp(POOL_GAP_BYTES + size + POOL_GAP_BYTES, POOL_GAP_BYTES));
    uint8_t* region = static_cast<uint8_t*>(pool->AllocPagesFxn(pool->uiUserData, bytes));
    if (!region) return nullptr;
    pool->apRegions[pool->iRegionCount] = region;
    pool->aullRegionBytes[pool->iRegionCount++] = bytes;
    pool->ullNextRegionBytes = std::min(2 * pool->ullNextRegionBytes, POOL_REGION_MAX_BYTES);
    ASAN_POISON_MEMORY_REGION(region, POOL_GAP_BYTES);
    pool->ullRegionUsed = POOL_GAP_BYTES;
    return region;
}

// The next `size` bytes of the last region, at `alignment`, and the gap
// behind them; a new region when they do not fit.
uint8_t* carve(DecMemPool* pool, uint64_t size, uint32_t alignment) {
    uint8_t* region = pool->iRegionCount > 0 ? static_cast<uint8_t*>(pool->apRegions[pool->iRegionCount - 1]) : nullptr;
    uint64_t start = roundUp(pool->ullRegionUsed, alignment);
    if (!region || start + size + POOL_GAP_BYTES > pool->aullRegionBytes[pool->iRegionCount - 1]) {
        region = newRegion(pool, size + alignment);
        if (!region) return nullptr;
        start = roundUp(pool->ullRegionUsed, alignment);
    }
    // The padding up to the aligned start joins the gap before the block.
    ASAN_POISON_MEMORY_REGION(region + pool->ullRegionUsed, start - pool->ullRegionUsed);
    ASAN_POISON_MEMORY_REGION(region + start + size, POOL_GAP_BYTES);
    pool->ullRegionUsed = start + size + POOL_GAP_BYTES;
    return region + start;
}

}  // namespace

void SetPoolPageSource(PoolPageAllocFxn allocFxn, PoolPageFreeFxn freeFxn, uint64_t firstRegionBytes) {
    const bool system = !allocFxn || !freeFxn;
    g_allocPages = system ? systemPages : allocFxn;
    g_freePages = system ? releaseSystemPages : freeFxn;
    g_firstRegionBytes = firstRegionBytes;
}

void InitPool(DecMemPool* pool, uint32_t userData, IH265D_MallocFxn mallocFxn, IH265D_FreeFxn freeFxn) {
    std::memset(pool, 0, sizeof *pool);
    pool->uiUserData = userData;
    pool->bOk = 1;
    pool->MallocFxn = mallocFxn;
    pool->FreeFxn = freeFxn;
    pool->AllocPagesFxn = g_allocPages;
    pool->FreePagesFxn = g_freePages;
    pool->ullNextRegionBytes = g_firstRegionBytes;
}

void* PoolAlloc(DecMemPool* pool, uint64_t size, uint32_t alignment) {
    if (!pool->bOk) return nullptr;
    const uint64_t total = size + alignment;
    if (pool->iBlockCount >= POOL_MAX_BLOCKS || total > UINT32_MAX) {
        pool->bOk = 0;
        return nullptr;
    }
    if (total >= POOL_PAGE_BLOCK_BYTES) {
        // Fresh pages read as zero until written: nothing to clear.
        uint8_t* block = carve(pool, size, alignment);
        if (!block) {
            pool->bOk = 0;
            return nullptr;
        }
        pool->apBlocks[pool->iBlockCount++] = nullptr;
        return block;
    }
    uint8_t* raw = static_cast<uint8_t*>(pool->MallocFxn(pool->uiUserData, static_cast<uint32_t>(total)));
    if (!raw) {
        pool->bOk = 0;
        return nullptr;
    }
    std::memset(raw, 0, static_cast<size_t>(total));
    pool->apBlocks[pool->iBlockCount++] = raw;
    const uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    return raw + ((alignment - (p & (alignment - 1))) & (alignment - 1));
}

void FreeAllPoolBlocks(DecMemPool* pool) {
    for (int32_t i = 0; i < pool->iBlockCount; ++i) {
        if (pool->apBlocks[i]) pool->FreeFxn(pool->uiUserData, pool->apBlocks[i]);
        pool->apBlocks[i] = nullptr;
    }
    pool->iBlockCount = 0;
    for (int32_t i = 0; i < pool->iRegionCount; ++i) {
        // The gaps' marks would outlive the pages and trip whatever the
        // system maps there next.
        ASAN_UNPOISON_MEMORY_REGION(pool->apRegions[i], pool->aullRegionBytes[i]);
        pool->FreePagesFxn(pool->uiUserData, pool->apRegions[i]);
        pool->apRegions[i] = nullptr;
        pool->aullRegionBytes[i] = 0;
    }
    pool->iRegionCount = 0;
    pool->ullRegionUsed = 0;
}
