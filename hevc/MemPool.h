// The instance's memory pool: every buffer of a decoder except its DecObj
// is a pool block, taken at create time and given back all at once at
// destroy. A failed request clears the ok flag and makes every later
// request fail too, so create can run its whole allocation plan and check
// once at the end.
//
// Small blocks come from the caller's MallocFxn and are cleared. Large ones
// (picture planes, the stream buffers, the CTU maps: nearly all of the
// plan's bytes) are fresh zero pages from the system instead: writing
// zeros over tens of megabytes at every create cost more than a short
// decode, and most of those bytes are never touched by a stream that uses
// fewer pictures or a smaller size than the instance was made for.
#pragma once

#include "hevc/IH265D.h"

#include <cstdint>

constexpr int32_t POOL_MAX_BLOCKS = 512;
constexpr uint32_t POOL_ALIGN = 64;
// Requests of this many bytes and more (alignment included) are pages.
constexpr uint64_t POOL_PAGE_BLOCK_BYTES = 64 * 1024;

// Page-granular, zero-filled memory; null when refused. The release takes
// the address the allocation gave. The user value is the pool's.
typedef void* (*PoolPageAllocFxn)(uint32_t userData, uint64_t bytes);
typedef void (*PoolPageFreeFxn)(uint32_t userData, void* pages);

struct DecMemPool {
    uint32_t uiUserData;
    int32_t bOk;             // 1 until a request fails
    int32_t iBlockCount;
    void* apBlocks[POOL_MAX_BLOCKS];  // the addresses as given, for the release
    uint8_t abPages[POOL_MAX_BLOCKS];  // 1: from the page source, 0: from MallocFxn
    IH265D_MallocFxn MallocFxn;
    IH265D_FreeFxn FreeFxn;
    PoolPageAllocFxn AllocPagesFxn;  // the page source at InitPool
    PoolPageFreeFxn FreePagesFxn;
};

// The page source of the pools started from now on: the system's zero
// pages, or a test's own that counts or refuses requests; null functions
// put the system's back.
void SetPoolPageSource(PoolPageAllocFxn allocFxn, PoolPageFreeFxn freeFxn);

void InitPool(DecMemPool* pool, uint32_t userData, IH265D_MallocFxn mallocFxn, IH265D_FreeFxn freeFxn);

// A zeroed block of `size` bytes aligned to `alignment` (a power of two up
// to the page size); null at once when the ok flag is clear, and null
// (clearing it) when the allocator fails, the table is full or the request
// does not fit 32 bits.
void* PoolAlloc(DecMemPool* pool, uint64_t size, uint32_t alignment = POOL_ALIGN);

// Gives every recorded block back to where it came from and clears the table.
void FreeAllPoolBlocks(DecMemPool* pool);
