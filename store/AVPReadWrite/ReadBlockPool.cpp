/*
 * Lends read blocks from a free list and keeps their number within a configured bound. A task
 * reserves when it opens, borrows with GetBlock, returns with PutBlock and releases when it stops.
 * Blocks belong to no particular task: a reservation only enlarges the common list. The lock
 * covers the list and both counters; the scratch buffer is outside it.
 */
#include "store/AVPReadWrite/ReadBlockPool.h"

#include "store/StoreManager/AVPParameter.h"

CReadBlockPool::CReadBlockPool() : m_scratch(READ_SCRATCH_SIZE, 0) {}

// Only blocks in the free list are deleted, so borrowed ones must be put back before the pool
// goes.
CReadBlockPool::~CReadBlockPool() { Clear(); }

bool CReadBlockPool::ReserveTaskBlocks() {
    const CAVPParameter& config = CAVPParameter::GetInstance();
    const uint32_t wanted = config.GetTaskBlockNumber();
    CScopeLock lock(&m_lock);
    uint32_t made = 0;
    while (made < wanted && m_dwCreated < config.GetMaxReadBlockNumber()) {
        m_free.push_back(new CReadBlock());
        ++m_dwCreated;
        ++made;
    }
    // With 4 wanted, a bound of 10 and 8 already made, 2 blocks are made and the shortfall grows
    // by 2. The call still succeeds; the task shares what there is.
    m_dwShortfall += wanted - made;
    return true;
}

bool CReadBlockPool::ReleaseTaskBlocks() {
    const uint32_t count = CAVPParameter::GetInstance().GetTaskBlockNumber();
    CScopeLock lock(&m_lock);
    for (uint32_t i = 0; i < count && !m_free.empty(); ++i) {
        // Shortfall is cancelled first because those blocks were never made. Continuing the
        // example, a release of 4 with enough free blocks cancels 2 and deletes 2, which brings
        // the created count back to 8.
        if (m_dwShortfall > 0) {
            --m_dwShortfall;
            continue;
        }
        delete m_free.front();
        m_free.pop_front();
        --m_dwCreated;
    }
    return true;
}

CReadBlock* CReadBlockPool::GetBlock() {
    CScopeLock lock(&m_lock);
    if (m_free.empty()) return nullptr;
    CReadBlock* block = m_free.front();
    m_free.pop_front();
    return block;
}

void CReadBlockPool::PutBlock(CReadBlock* block) {
    if (!block) return;
    // Reset runs before the lock is taken, as the block still belongs to the caller alone. Blocks
    // thus enter the list with a cleared tail, but keep their old span number.
    block->Reset();
    CScopeLock lock(&m_lock);
    m_free.push_back(block);
}

// Needs no lock for the pointer: the vector gets its size in the constructor and is never resized,
// so the address holds for the pool's life.
uint8_t* CReadBlockPool::GetScratch(uint32_t* size) {
    if (size) *size = static_cast<uint32_t>(m_scratch.size());
    return m_scratch.data();
}

void CReadBlockPool::Clear() {
    CScopeLock lock(&m_lock);
    for (CReadBlock* block : m_free) delete block;
    m_free.clear();
    m_dwCreated = 0;
    m_dwShortfall = 0;
}

uint32_t CReadBlockPool::GetCreatedCount() {
    CScopeLock lock(&m_lock);
    return m_dwCreated;
}

uint32_t CReadBlockPool::GetShortfall() {
    CScopeLock lock(&m_lock);
    return m_dwShortfall;
}

uint32_t CReadBlockPool::GetFreeCount() {
    CScopeLock lock(&m_lock);
    return static_cast<uint32_t>(m_free.size());
}
