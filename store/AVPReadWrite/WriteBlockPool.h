// The write blocks of one path's read/write control: lent to the write
// tasks, grown and shrunk on demand (blocks lent while a shrink is asked
// for are deleted when they come back), with a usage level that tells the
// control how full the pool is.
#pragma once

#include "common/os/oslock.h"
#include "store/AVPReadWrite/WriteBlock.h"

#include <cstdint>
#include <list>

class CWriteBlockPool {
public:
    CWriteBlockPool() = default;
    ~CWriteBlockPool();
    CWriteBlockPool(const CWriteBlockPool&) = delete;
    CWriteBlockPool& operator=(const CWriteBlockPool&) = delete;

    // n new blocks into the free list. True.
    bool AddBlocks(uint32_t n);
    // Deletes up to n free blocks; the rest are deleted as they come back.
    // True.
    bool RemoveBlocks(uint32_t n);
    // The first free block, or null.
    CWriteBlock* GetBlock();
    // A block back from use: reset, then deleted when removals are due,
    // else freed; in use - 1.
    void PutBlock(CWriteBlock* block);
    // A block taken but not used: back to the free list, no count changes.
    void PushBlock(CWriteBlock* block);
    void MarkBlockUsed();
    // 0 none in use, 1 below a quarter, 2 below half, 3 from half, 4 from
    // three quarters of the blocks made.
    uint32_t GetUsageLevel();
    // Deletes the free blocks; created 0.
    void Clear();

    uint32_t GetCreatedCount();
    uint32_t GetRemovalCount();
    uint32_t GetFreeCount();

private:
    CLock m_lock;
    std::list<CWriteBlock*> m_free;
    uint32_t m_dwCreated = 0;
    uint32_t m_dwRemoval = 0;
    uint32_t m_dwInUse = 0;
};
