// The decoder's memory helpers: aligned blocks from a caller's allocator,
// the instance pool, and the bounded fills and copies with their codes.
#include "hevc/MemPool.h"
#include "hevc/Memory.h"
#include "tests/hevc/support/harness.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VELARO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELARO_ASAN 1
#endif
#endif

namespace {

using hevctest::CallbackState;
using hevctest::CountingFree;
using hevctest::CountingMalloc;
using hevctest::NewCallbackState;
using hevctest::StateOf;

TEST(HevcAlignedBlocks, StartStrictlyAfterTheRawBlockAndGiveItBack) {
    const uint32_t user = NewCallbackState();
    for (uint32_t alignment : {1u, 2u, 16u, 64u, 128u}) {
        for (uint64_t size : {0ull, 1ull, 100ull, 4096ull}) {
            uint8_t* p = static_cast<uint8_t*>(AllocAligned(CountingMalloc, user, size, alignment));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            // The advance sits in the byte before and leads back to the
            // block the callback gave.
            const uint8_t advance = p[-1];
            EXPECT_GE(advance, 1u);
            EXPECT_LE(advance, alignment);
            EXPECT_EQ(StateOf(user).live.count(p - advance), 1u);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size), std::string(size, '\0'));
            FreeAligned(CountingFree, user, p);
        }
    }
    FreeAligned(CountingFree, user, nullptr);
    EXPECT_TRUE(StateOf(user).live.empty());
}

TEST(HevcAlignedBlocks, FailWhenTheAllocatorOrTheRequestCannot) {
    const uint32_t user = NewCallbackState();
    StateOf(user).failAt = 1;
    EXPECT_EQ(AllocAligned(CountingMalloc, user, 100, 64), nullptr);
    EXPECT_EQ(AllocAligned(CountingMalloc, user, UINT32_MAX, 64), nullptr);  // size + alignment above 32 bits
    EXPECT_EQ(AllocAligned(CountingMalloc, user, 100, 256), nullptr);        // the advance must fit a byte
    EXPECT_EQ(AllocAligned(CountingMalloc, user, 100, 48), nullptr);         // not a power of two
    EXPECT_TRUE(StateOf(user).live.empty());
}

TEST(HevcPool, ARequestAfterAFailureFailsAtOnceAndAllBlocksGoBack) {
    const uint32_t user = NewCallbackState();
    DecMemPool pool;
    InitPool(&pool, user, CountingMalloc, CountingFree);
    void* a = PoolAlloc(&pool, 1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % POOL_ALIGN, 0u);
    StateOf(user).failAt = StateOf(user).allocations + 1;
    EXPECT_EQ(PoolAlloc(&pool, 10), nullptr);
    EXPECT_EQ(pool.bOk, 0);
    const int64_t asked = StateOf(user).allocations;
    EXPECT_EQ(PoolAlloc(&pool, 10), nullptr);
    EXPECT_EQ(StateOf(user).allocations, asked) << "a request after a failure must not reach the allocator";
    FreeAllPoolBlocks(&pool);
    EXPECT_EQ(pool.iBlockCount, 0);
    EXPECT_TRUE(StateOf(user).live.empty());
}

// Under a page a block is the callback's, cleared. From a page on it is
// carved from a region of the page source: one region serves several
// blocks, with an unaddressable gap behind each (under AddressSanitizer);
// a block the region has no room left for opens the next one; a refused
// region fails the pool like a refused callback; the release gives
// blocks and regions back.
TEST(HevcPool, LargeBlocksAreCarvedFromPageRegions) {
    hevctest::CountedPages pages;
    const uint32_t user = NewCallbackState();
    CallbackState& s = StateOf(user);
    DecMemPool pool;
    InitPool(&pool, user, CountingMalloc, CountingFree);
    const uint64_t small = POOL_PAGE_BLOCK_BYTES - POOL_ALIGN - 1;
    ASSERT_NE(PoolAlloc(&pool, small), nullptr);
    EXPECT_EQ(s.mallocBytes, small + POOL_ALIGN);
    EXPECT_EQ(s.pageBytes, 0u);

    const uint64_t size = 100000;
    uint8_t* a = static_cast<uint8_t*>(PoolAlloc(&pool, size));
    uint8_t* b = static_cast<uint8_t*>(PoolAlloc(&pool, size));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(s.pageBytes, POOL_REGION_BYTES) << "one region for both";
    EXPECT_GE(b, a + size + POOL_GAP_BYTES);
    for (const uint8_t* p : {a, b}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % POOL_ALIGN, 0u);
        EXPECT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size));
    }
#if VELARO_ASAN
    EXPECT_FALSE(__asan_address_is_poisoned(a + size - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(a + size));
    EXPECT_TRUE(__asan_address_is_poisoned(a - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(b - 1));
#endif

    uint8_t* c = static_cast<uint8_t*>(PoolAlloc(&pool, POOL_REGION_BYTES));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(s.pageBytes, 3 * POOL_REGION_BYTES) << "the next region is twice the first";
    c[POOL_REGION_BYTES - 1] = 1;

    s.failAt = s.allocations + 1;
    EXPECT_EQ(PoolAlloc(&pool, 4 * POOL_REGION_BYTES), nullptr);
    EXPECT_EQ(pool.bOk, 0);
    EXPECT_EQ(s.live.size(), 3u);
    FreeAllPoolBlocks(&pool);
    EXPECT_TRUE(s.live.empty());
}

TEST(HevcPool, HoldsAtMost512Blocks) {
    const uint32_t user = NewCallbackState();
    DecMemPool pool;
    InitPool(&pool, user, CountingMalloc, CountingFree);
    for (int i = 0; i < POOL_MAX_BLOCKS; ++i) ASSERT_NE(PoolAlloc(&pool, 8), nullptr);
    EXPECT_EQ(PoolAlloc(&pool, 8), nullptr);
    EXPECT_EQ(pool.bOk, 0);
    FreeAllPoolBlocks(&pool);
    EXPECT_TRUE(StateOf(user).live.empty());
}

enum class Op { Memset, Memcpy, Bounded };

constexpr int kSeparate = 100;  // the source is a buffer of its own
constexpr int kNull = -1;       // no source

struct CopyCase {
    const char* name;
    Op op;
    int64_t room;    // the destination size given
    int source;      // kNull, kSeparate, or an offset into the destination
    int64_t count;
    bool nullDest;
    int32_t result;
    const char* after;  // the destination's 16 bytes afterwards ('.' for 0)
};

// The destination starts as "abcdefghijklmnop", a separate source holds
// "ABCDEFGHIJKLMNOP"; memset writes 'x'.
const CopyCase kCopyCases[] = {
    {"memset fits", Op::Memset, 16, kNull, 4, false, MEM_OK, "xxxxefghijklmnop"},
    {"memset the whole room", Op::Memset, 16, kNull, 16, false, MEM_OK, "xxxxxxxxxxxxxxxx"},
    {"memset beyond the room fills the room", Op::Memset, 8, kNull, 9, false, MEM_ERANGE, "xxxxxxxxijklmnop"},
    {"memset a negative count fills the room", Op::Memset, 8, kNull, -1, false, MEM_ERANGE, "xxxxxxxxijklmnop"},
    {"memset without room", Op::Memset, 0, kNull, 4, false, MEM_ERANGE, "abcdefghijklmnop"},
    {"memset with negative room", Op::Memset, -5, kNull, 4, false, MEM_ERANGE, "abcdefghijklmnop"},
    {"memset a null destination", Op::Memset, 16, kNull, 4, true, MEM_EINVAL, "abcdefghijklmnop"},
    {"memcpy fits", Op::Memcpy, 16, kSeparate, 5, false, MEM_OK, "ABCDEfghijklmnop"},
    {"memcpy no bytes", Op::Memcpy, 16, kSeparate, 0, false, MEM_OK, "abcdefghijklmnop"},
    {"memcpy beyond the room clears it", Op::Memcpy, 8, kSeparate, 9, false, MEM_ERANGE, "........ijklmnop"},
    {"memcpy a null source clears the room", Op::Memcpy, 8, kNull, 4, false, MEM_EINVAL, "........ijklmnop"},
    {"memcpy a null destination", Op::Memcpy, 16, kSeparate, 4, true, MEM_EINVAL, "abcdefghijklmnop"},
    {"memcpy without room", Op::Memcpy, 0, kSeparate, 4, false, MEM_ERANGE, "abcdefghijklmnop"},
    {"memcpy onto itself copies nothing", Op::Memcpy, 16, 0, 8, false, MEM_OK, "abcdefghijklmnop"},
    {"memcpy overlapping clears the room", Op::Memcpy, 16, 4, 8, false, MEM_EOVERLAP, "................"},
    {"memcpy from right behind is no overlap", Op::Memcpy, 8, 8, 8, false, MEM_OK, "ijklmnopijklmnop"},
    {"bounded copy overlapping moves", Op::Bounded, 16, 4, 8, false, MEM_OK, "efghijklijklmnop"},
    {"bounded copy beyond the room clears it", Op::Bounded, 8, kSeparate, 9, false, MEM_ERANGE, "........ijklmnop"},
    {"bounded copy a null source clears the room", Op::Bounded, 8, kNull, 1, false, MEM_EINVAL, "........ijklmnop"},
};

TEST(HevcBoundedFillsAndCopies, GiveTheirCodesAndTouchOnlyTheRoom) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        char dest[17] = "abcdefghijklmnop";
        const char source[17] = "ABCDEFGHIJKLMNOP";
        const void* src = c.source == kNull ? nullptr : c.source == kSeparate ? source : dest + c.source;
        void* d = c.nullDest ? nullptr : dest;
        int32_t rc;
        if (c.op == Op::Memset)
            rc = SafeMemset(d, c.room, 'x', c.count);
        else if (c.op == Op::Memcpy)
            rc = SafeMemcpy(d, c.room, src, c.count);
        else
            rc = BoundedCopy(d, c.room, src, c.count);
        EXPECT_EQ(rc, c.result);
        std::string got(dest, 16);
        for (char& ch : got)
            if (ch == '\0') ch = '.';
        EXPECT_EQ(got, c.after);
    }
}

}  // namespace
