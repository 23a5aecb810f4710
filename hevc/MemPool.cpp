#include "hevc/MemPool.h"

#include "hevc/Memory.h"

#include <cstring>

namespace {

void* systemPages(uint32_t, uint64_t bytes) { return AllocZeroPages(bytes); }
void releaseSystemPages(uint32_t, void* pages) { FreeZeroPages(pages); }

PoolPageAllocFxn g_allocPages = systemPages;
PoolPageFreeFxn g_freePages = releaseSystemPages;

}  // namespace

void SetPoolPageSource(PoolPageAllocFxn allocFxn, PoolPageFreeFxn freeFxn) {
    const bool system = !allocFxn || !freeFxn;
    g_allocPages = system ? systemPages : allocFxn;
    g_freePages = system ? releaseSystemPages : freeFxn;
}

void InitPool(DecMemPool* pool, uint32_t userData, IH265D_MallocFxn mallocFxn, IH265D_FreeFxn freeFxn) {
    std::memset(pool, 0, sizeof *pool);
    pool->uiUserData = userData;
    pool->bOk = 1;
    pool->MallocFxn = mallocFxn;
    pool->FreeFxn = freeFxn;
    pool->AllocPagesFxn = g_allocPages;
    pool->FreePagesFxn = g_freePages;
}

void* PoolAlloc(DecMemPool* pool, uint64_t size, uint32_t alignment) {
    if (!pool->bOk) return nullptr;
    const uint64_t total = size + alignment;
    if (pool->iBlockCount >= POOL_MAX_BLOCKS || total > UINT32_MAX) {
        pool->bOk = 0;
        return nullptr;
    }
    const bool pages = total >= POOL_PAGE_BLOCK_BYTES;
    uint8_t* raw = pages ? static_cast<uint8_t*>(pool->AllocPagesFxn(pool->uiUserData, total))
                         : static_cast<uint8_t*>(pool->MallocFxn(pool->uiUserData, static_cast<uint32_t>(total)));
    if (!raw) {
        pool->bOk = 0;
        return nullptr;
    }
    // Fresh pages read as zero until written; only the caller's block needs
    // clearing.
    if (!pages) std::memset(raw, 0, static_cast<size_t>(total));
    pool->abPages[pool->iBlockCount] = pages ? 1 : 0;
    pool->apBlocks[pool->iBlockCount++] = raw;
    const uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    return raw + ((alignment - (p & (alignment - 1))) & (alignment - 1));
}

void FreeAllPoolBlocks(DecMemPool* pool) {
    for (int32_t i = 0; i < pool->iBlockCount; ++i) {
        if (pool->apBlocks[i]) {
            if (pool->abPages[i])
                pool->FreePagesFxn(pool->uiUserData, pool->apBlocks[i]);
            else
                pool->FreeFxn(pool->uiUserData, pool->apBlocks[i]);
        }
        pool->apBlocks[i] = nullptr;
        pool->abPages[i] = 0;
    }
    pool->iBlockCount = 0;
}
