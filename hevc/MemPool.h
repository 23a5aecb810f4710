// The instance's memory pool: every buffer of a decoder except its DecObj
// is a pool block, taken at create time and given back all at once at
// destroy. A failed request clears the ok flag and makes every later
// request fail too, so create can run its whole allocation plan and check
// once at the end.
//
// Blocks under a page come from the caller's MallocFxn and are cleared.
// Larger ones (picture planes, the stream buffers, the parameter-set
// tables, the CTU maps: nearly all of the plan's bytes) are carved from
// regions of fresh zero pages from the system instead: writing zeros over
// tens of megabytes at every create cost more than a short decode, and
// most of those bytes are never touched by a stream that uses fewer
// pictures or a smaller size than the instance was made for. A few large
// regions rather than a mapping per block keep create and destroy to a
// handful of system calls. Behind every carved block a gap is left unused
// (and marked unaddressable under AddressSanitizer), so an overrun of one
// block is reported instead of landing in the next.
#pragma once

#include "hevc/IH265D.h"

#include <cstdint>

constexpr int32_t POOL_MAX_BLOCKS = 512;
constexpr uint32_t POOL_ALIGN = 64;
// Requests of this many bytes and more (alignment included) are carved
// from the page regions.
constexpr uint64_t POOL_PAGE_BLOCK_BYTES = 4096;
// The first region's size (unless a test sets another); each further one
// is twice the one before (up to POOL_REGION_MAX_BYTES), or as large as
// the request that needs it.
constexpr uint64_t POOL_REGION_BYTES = uint64_t{16} << 20;
constexpr uint64_t POOL_REGION_MAX_BYTES = uint64_t{1} << 30;
constexpr uint64_t POOL_GAP_BYTES = 4096;
constexpr int32_t POOL_MAX_REGIONS = 128;

// Page-granular, zero-filled memory; null when refused. The release takes
// the address the allocation gave. The user value is the pool's.
typedef void* (*PoolPageAllocFxn)(uint32_t userData, uint64_t bytes);
typedef void (*PoolPageFreeFxn)(uint32_t userData, void* pages);

struct DecMemPool {
    uint32_t uiUserData;
    int32_t bOk;             // 1 until a request fails
    int32_t iBlockCount;
    void* apBlocks[POOL_MAX_BLOCKS];  // MallocFxn's addresses, null for carved blocks
    IH265D_MallocFxn MallocFxn;
    IH265D_FreeFxn FreeFxn;
    PoolPageAllocFxn AllocPagesFxn;  // the page source at InitPool
    PoolPageFreeFxn FreePagesFxn;
    int32_t iRegionCount;
    void* apRegions[POOL_MAX_REGIONS];
    uint64_t aullRegionBytes[POOL_MAX_REGIONS];
    uint64_t ullRegionUsed;  // of the last region
    uint64_t ullNextRegionBytes;
};

// The page source of the pools started from now on: the system's zero
// pages, or a test's own that counts or refuses requests; null functions
// put the system's back. A first region of 0 bytes gives every block a
// region of its own, so a test can refuse any one of them.
void SetPoolPageSource(PoolPageAllocFxn allocFxn, PoolPageFreeFxn freeFxn,
                       uint64_t firstRegionBytes = POOL_REGION_BYTES);

void InitPool(DecMemPool* pool, uint32_t userData, IH265D_MallocFxn mallocFxn, IH265D_FreeFxn freeFxn);

// A zeroed block of `size` bytes aligned to `alignment` (a power of two up
// to the page size); null at once when the ok flag is clear, and null
// (clearing it) when the allocator fails, the table is full or the request
// does not fit 32 bits.
void* PoolAlloc(DecMemPool* pool, uint64_t size, uint32_t alignment = POOL_ALIGN);

// Gives every block and region back to where it came from and clears the
// tables.
void FreeAllPoolBlocks(DecMemPool* pool);
