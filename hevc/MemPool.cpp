#include "hevc/MemPool.h"

#include <cstring>

void InitPool(DecMemPool* pool, uint32_t userData, IH265D_MallocFxn mallocFxn, IH265D_FreeFxn freeFxn) {
    std::memset(pool, 0, sizeof *pool);
    pool->uiUserData = userData;
    pool->bOk = 1;
    pool->MallocFxn = mallocFxn;
    pool->FreeFxn = freeFxn;
}

void* PoolAlloc(DecMemPool* pool, uint64_t size, uint32_t alignment) {
    if (!pool->bOk) return nullptr;
    const uint64_t total = size + alignment;
    if (pool->iBlockCount >= POOL_MAX_BLOCKS || total > UINT32_MAX) {
        pool->bOk = 0;
        return nullptr;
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
}
