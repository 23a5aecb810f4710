// The store's pool of read blocks: read tasks reserve their share of blocks
// when they open and give it back when they stop, within the global bound
// `MaxReadBlockNumber`; blocks they borrow come back to the free list. The
// pool also owns the one scratch buffer in which read tasks reassemble
// frames; read tasks parse only inside task operations, which the task
// manager runs one at a time, so they never use it at once.
#pragma once

#include "common/os/oslock.h"
#include "store/AVPReadWrite/ReadBlock.h"

#include <cstdint>
#include <list>
#include <vector>

constexpr uint32_t READ_SCRATCH_SIZE = 0x180000;

class CReadBlockPool {
public:
    CReadBlockPool();
    ~CReadBlockPool();
    CReadBlockPool(const CReadBlockPool&) = delete;
    CReadBlockPool& operator=(const CReadBlockPool&) = delete;

    bool Initial() { return true; }
    // Up to `TaskBlockNumber` new blocks, fewer when the bound is reached;
    // the blocks not made are counted as shortfall. True.
    bool ReserveTaskBlocks();
    // Up to `TaskBlockNumber` times while blocks are free: cancels one block
    // of shortfall, or deletes one free block when there is none. True.
    bool ReleaseTaskBlocks();
    // The first free block, or null.
    CReadBlock* GetBlock();
    // Resets the block and puts it back in the free list.
    void PutBlock(CReadBlock* block);
    uint8_t* GetScratch(uint32_t* size);
    // Deletes the free blocks; the counts go to 0.
    void Clear();

    uint32_t GetCreatedCount();
    uint32_t GetShortfall();
    uint32_t GetFreeCount();

private:
    CLock m_lock;
    std::list<CReadBlock*> m_free;
    uint32_t m_dwCreated = 0;
    uint32_t m_dwShortfall = 0;
    std::vector<uint8_t> m_scratch;
};
