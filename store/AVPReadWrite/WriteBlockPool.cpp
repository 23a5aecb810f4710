/*
 * Hands out write blocks from a locked list, taken at the front and returned at the back. A lent
 * block is in no list, so the caller holds its only pointer until PutBlock or PushBlock. GetBlock
 * leaves the in-use count alone: MarkBlockUsed raises it and PutBlock lowers it, so each PutBlock
 * needs one mark before it.
 */
#include "store/AVPReadWrite/WriteBlockPool.h"

CWriteBlockPool::~CWriteBlockPool() { Clear(); }

bool CWriteBlockPool::AddBlocks(uint32_t n) {
    CScopeLock lock(&m_lock);
    for (uint32_t i = 0; i < n; ++i) m_free.push_back(new CWriteBlock());
    m_dwCreated += n;
    return true;
}

bool CWriteBlockPool::RemoveBlocks(uint32_t n) {
    CScopeLock lock(&m_lock);
    while (n > 0 && !m_free.empty()) {
        delete m_free.front();
        m_free.pop_front();
        --m_dwCreated;
        --n;
    }
    // Only the shortfall is owed: asked for 5 with 3 free, 3 go now and the debt grows by 2, which
    // PutBlock pays.
    m_dwRemoval += n;
    return true;
}

CWriteBlock* CWriteBlockPool::GetBlock() {
    CScopeLock lock(&m_lock);
    if (m_free.empty()) return nullptr;
    CWriteBlock* block = m_free.front();
    m_free.pop_front();
    return block;
}

void CWriteBlockPool::PutBlock(CWriteBlock* block) {
    if (!block) return;
    block->Reset();
    CScopeLock lock(&m_lock);
    if (m_dwRemoval > 0) {
        delete block;
        --m_dwCreated;
        --m_dwRemoval;
    } else {
        m_free.push_back(block);
    }
    --m_dwInUse;
}

void CWriteBlockPool::PushBlock(CWriteBlock* block) {
    if (!block) return;
    CScopeLock lock(&m_lock);
    m_free.push_back(block);
}

void CWriteBlockPool::MarkBlockUsed() {
    CScopeLock lock(&m_lock);
    ++m_dwInUse;
}

uint32_t CWriteBlockPool::GetUsageLevel() {
    CScopeLock lock(&m_lock);
    const uint32_t u = m_dwInUse;
    const uint32_t c = m_dwCreated;
    if (u == 0) return 0;
    // With 10 blocks made, integer division gives level 1 for 1 in use, 2 for 2 to 4, 3 for 5 to 7
    // and 4 from 8.
    if (u >= c - c / 4) return 4;
    if (u >= c / 2) return 3;
    if (u < c / 4) return 1;
    return 2;
}

void CWriteBlockPool::Clear() {
    CScopeLock lock(&m_lock);
    for (CWriteBlock* block : m_free) delete block;
    m_free.clear();
    m_dwCreated = 0;
}

uint32_t CWriteBlockPool::GetCreatedCount() {
    CScopeLock lock(&m_lock);
    return m_dwCreated;
}

uint32_t CWriteBlockPool::GetRemovalCount() {
    CScopeLock lock(&m_lock);
    return m_dwRemoval;
}

uint32_t CWriteBlockPool::GetFreeCount() {
    CScopeLock lock(&m_lock);
    return static_cast<uint32_t>(m_free.size());
}
