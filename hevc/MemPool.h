// The instance's memory pool: every buffer of a decoder except its DecObj
// is a pool block, taken at create time from the caller's MallocFxn and
// given back all at once at destroy. A failed request clears the ok flag
// and makes every later request fail too, so create can run its whole
// allocation plan and check once at the end.
#pragma once

#include "hevc/IH265D.h"

#include <cstdint>

constexpr int32_t POOL_MAX_BLOCKS = 512;
constexpr uint32_t POOL_ALIGN = 64;

struct DecMemPool {
    uint32_t uiUserData;
    int32_t bOk;             // 1 until a request fails
    int32_t iBlockCount;
    void* apBlocks[POOL_MAX_BLOCKS];  // the callback's addresses, for FreeFxn
    IH265D_MallocFxn MallocFxn;
    IH265D_FreeFxn FreeFxn;
};

void InitPool(DecMemPool* pool, uint32_t userData, IH265D_MallocFxn mallocFxn, IH265D_FreeFxn freeFxn);

// A zeroed block of `size` bytes aligned to `alignment` (a power of two);
// null at once when the ok flag is clear, and null (clearing it) when the
// callback fails, the table is full or the request does not fit 32 bits.
void* PoolAlloc(DecMemPool* pool, uint64_t size, uint32_t alignment = POOL_ALIGN);

// Gives every recorded block back and clears the table.
void FreeAllPoolBlocks(DecMemPool* pool);
