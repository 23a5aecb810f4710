/*
 * Builds, shares, extends, reads and trims memory blocks, whose bytes are spread over a list of
 * reference-counted nodes. The free functions at the end forward to one pool object, whose methods
 * work on the block passed in under that block's own lock. Two counts are at work: the block's
 * count decides when the block goes, and each place in a node list holds one reference of its
 * node. Sharing and joining blocks therefore add node references instead of copying bytes, and
 * trimming replaces a partly dropped node by a cut node.
 */
#include "store/MemPool/MemBlockPool.h"

#include "platform/quillon/Quillon.h"
#include "store/MemPool/MemBlock.h"

#include <algorithm>
#include <cstring>
#include <vector>

CMemBlockPool* GetMemBlockPool() {
    // Made once even when two threads make their first call together.
    static CMemBlockPool* pool = [] {
        static CMemBlockPool instance;
        QUILLON_CreateSingleton(&instance, "");
        return &instance;
    }();
    return pool;
}

// The new node starts with count 1, and that reference becomes the block's own.
CMemBlock* CMemBlockPool::Create(const void* data, uint32_t length, uint32_t reserve) {
    CMemBlock* block = new CMemBlock;
    block->m_nodes.push_back(new CMemNode(data, length, reserve));
    return block;
}

CMemBlock* CMemBlockPool::Alloc(void** buffer, int32_t* size) {
    if (!buffer || !size || *size <= 0) return nullptr;
    CMemNode* node = new CMemNode(static_cast<uint32_t>(*size));
    // This constructor leaves the node's count at 0, so the block's reference has to be added
    // here.
    node->AddRef();
    CMemBlock* block = new CMemBlock;
    block->m_nodes.push_back(node);
    *buffer = node->GetData();
    return block;
}

// Only the source is locked, since no other thread can know the new block yet. Later changes to
// one block's list leave the other's list alone, but the bytes in the nodes are common to both.
CMemBlock* CMemBlockPool::Share(CMemBlock* block) {
    if (!block) return nullptr;
    CMemBlock* copy = new CMemBlock;
    CScopeLock lock(&block->m_lock);
    for (CMemNode* node : block->m_nodes) {
        node->AddRef();
        copy->m_nodes.push_back(node);
    }
    return copy;
}

bool CMemBlockPool::Add(CMemBlock* block, const void* data, uint32_t length, uint32_t reserve, bool front) {
    if (!block) return false;
    if (length == 0) return true;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    CScopeLock lock(&block->m_lock);
    if (front) {
        // A node in front gets no spare room: the reserve is not used for a prepend.
        block->m_nodes.push_front(new CMemNode(bytes, length, 0));
        return true;
    }
    // Filling a node that another block also holds would change that
    // block's bytes too, so only a node of this block alone takes them.
    if (reserve && !block->m_nodes.empty() && block->m_nodes.back()->GetRefCount() == 1) {
        // With 100 of 128 bytes filled, an append of 50 puts 28 here and the other 22 into a new
        // node. A cut node has capacity 0 and takes nothing, so all the bytes go to the new node.
        uint32_t taken = block->m_nodes.back()->Append(bytes, length);
        if (taken == length) return true;
        bytes += taken;
        length -= taken;
    }
    block->m_nodes.push_back(new CMemNode(bytes, length, reserve));
    return true;
}

bool CMemBlockPool::AddBlock(CMemBlock* block, CMemBlock* other, bool front) {
    if (!block || !other) return false;
    // The other block's list is copied (with its references) under its own
    // lock first, so the two locks are never held together and a block may
    // be added to itself.
    std::vector<CMemNode*> nodes;
    {
        CScopeLock lock(&other->m_lock);
        for (CMemNode* node : other->m_nodes) {
            node->AddRef();
            nodes.push_back(node);
        }
    }
    CScopeLock lock(&block->m_lock);
    // The position is taken only after the other list was copied and this block locked. Adding a
    // block with nodes A, B to itself gives A, B, A, B.
    auto where = front ? block->m_nodes.begin() : block->m_nodes.end();
    block->m_nodes.insert(where, nodes.begin(), nodes.end());
    return true;
}

void CMemBlockPool::AddRef(CMemBlock* block) {
    if (block) block->m_refs.Increment();
}

// The count is kept in a local variable because the block may be gone by the time it is returned.
int32_t CMemBlockPool::Release(CMemBlock* block) {
    if (!block) return 0;
    int32_t count = block->m_refs.Decrement();
    if (count == 0) {
        {
            // The inner scope ends the lock before the delete, as the lock is a member of the
            // block. The nodes are released by hand because the block's destructor does not do it.
            CScopeLock lock(&block->m_lock);
            for (CMemNode* node : block->m_nodes) node->Release();
            block->m_nodes.clear();
        }
        delete block;
    }
    return count;
}

bool CMemBlockPool::GetBuffers(CMemBlock* block, IMemBufferCollector* collector) {
    if (!block || !collector) return false;
    CScopeLock lock(&block->m_lock);
    // The collector is called with the block's lock held and gets pointers into the nodes, not
    // copies.
    for (CMemNode* node : block->m_nodes) collector->Add(node->GetData(), node->GetLength());
    return true;
}

// The pointer leads into the node itself and holds no reference, so the caller must keep the node
// alive through a block while using it.
uint8_t* CMemBlockPool::GetPtr(CMemBlock* block, uint32_t offset, uint32_t* contiguous) {
    if (!block) return nullptr;
    CScopeLock lock(&block->m_lock);
    uint64_t before = 0;
    for (CMemNode* node : block->m_nodes) {
        uint64_t end = before + node->GetLength();
        // With nodes of 100 and 50 bytes, offset 120 falls in the second: 30 bytes are contiguous
        // and the pointer is 20 bytes into it. Offset 150 matches no node, and neither does an
        // empty node.
        if (before <= offset && offset < end) {
            if (contiguous) *contiguous = static_cast<uint32_t>(end - offset);
            return node->GetData() + (offset - before);
        }
        before = end;
    }
    return nullptr;
}

uint32_t CMemBlockPool::GetLength(CMemBlock* block) {
    if (!block) return 0;
    CScopeLock lock(&block->m_lock);
    uint32_t length = 0;
    for (CMemNode* node : block->m_nodes) length += node->GetLength();
    return length;
}

uint32_t CMemBlockPool::CopyOutAt(CMemBlock* block, uint32_t offset, void* buffer, uint32_t n) {
    if (!block || !buffer) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    CScopeLock lock(&block->m_lock);
    uint64_t position = 0;
    uint32_t copied = 0;
    for (CMemNode* node : block->m_nodes) {
        if (copied >= n) break;
        uint32_t length = node->GetLength();
        if (offset < position + length) {
            // Only the first node reached can have bytes to skip. With nodes of 100 and 50 bytes,
            // offset 90 and n 30, the first gives 10 bytes after a skip of 90 and the second gives
            // 20 from its start.
            uint32_t skip = offset > position ? static_cast<uint32_t>(offset - position) : 0;
            uint32_t k = std::min(length - skip, n - copied);
            std::memcpy(out + copied, node->GetData() + skip, k);
            copied += k;
        }
        position += length;
    }
    return copied;
}

namespace {

// Drops n bytes at the front (head) or the end of the node list. A node that
// is only partly dropped is replaced by a cut node that keeps its far end
// (head) or its near end (tail). False when the block ran out first.
bool trimNodes(CMemBlock* block, uint32_t n, bool head) {
    if (!block) return false;
    if (n == 0) return true;
    std::list<CMemNode*>& nodes = block->m_nodes;
    CScopeLock lock(&block->m_lock);
    uint32_t dropped = 0;
    while (!nodes.empty()) {
        CMemNode* node = head ? nodes.front() : nodes.back();
        head ? nodes.pop_front() : nodes.pop_back();
        const uint32_t length = node->GetLength();
        // With nodes of 100 and 50 bytes, dropping 120 at the head removes the first and cuts the
        // second to its last 30 bytes, from offset 20. Dropping 60 at the tail removes the second
        // and keeps the first 90 bytes of the first. A node of just the remaining length is
        // removed whole, so a cut node is never empty.
        if (n - dropped < length) {
            const uint32_t keep = length - (n - dropped);
            CMemNode* cut = new CRefMemNode(node, node->GetData() + (head ? length - keep : 0), keep);
            head ? nodes.push_front(cut) : nodes.push_back(cut);
            // The cut node took its own reference when it was made. Releasing the block's
            // reference before that could free the array the cut points into.
            node->Release();
            return true;
        }
        node->Release();
        dropped += length;
        if (dropped == n) return true;
    }
    return false;
}

}  // namespace

bool CMemBlockPool::TrimHead(CMemBlock* block, uint32_t n) { return trimNodes(block, n, true); }

// Like the head: a block shorter than n is a failure, not success.
bool CMemBlockPool::TrimTail(CMemBlock* block, uint32_t n) { return trimNodes(block, n, false); }

// Makes the pool ahead of its first use; the argument is ignored and the result is always true.
bool MemPoolInitial(int32_t) {
    GetMemBlockPool();
    return true;
}

// Nothing is torn down: the pool stays usable and is even made here if no call came before.
CMemBlockPool* MemPoolQuit() { return GetMemBlockPool(); }

CMemBlock* MemBlockCreate(const void* data, uint32_t length, uint32_t reserve) {
    return GetMemBlockPool()->Create(data, length, reserve);
}
CMemBlock* MemBlockAlloc(void** buffer, int32_t* size) { return GetMemBlockPool()->Alloc(buffer, size); }
CMemBlock* MemBlockShare(CMemBlock* block) { return GetMemBlockPool()->Share(block); }
// Drops one reference just as MemBlockRelease does, so a block with other holders lives on.
int32_t MemBlockFree(CMemBlock* block) { return GetMemBlockPool()->Release(block); }
bool MemBlockPrepend(CMemBlock* block, const void* data, uint32_t length) {
    return GetMemBlockPool()->Add(block, data, length, 0, true);
}
bool MemBlockAppend(CMemBlock* block, const void* data, uint32_t length, uint32_t reserve) {
    return GetMemBlockPool()->Add(block, data, length, reserve, false);
}
bool MemBlockPrependBlock(CMemBlock* block, CMemBlock* other) { return GetMemBlockPool()->AddBlock(block, other, true); }
bool MemBlockAppendBlock(CMemBlock* block, CMemBlock* other) { return GetMemBlockPool()->AddBlock(block, other, false); }
void MemBlockAddRef(CMemBlock* block, int32_t) { GetMemBlockPool()->AddRef(block); }
int32_t MemBlockRelease(CMemBlock* block, int32_t) { return GetMemBlockPool()->Release(block); }
bool MemBlockGetBuffers(CMemBlock* block, IMemBufferCollector* collector) {
    return GetMemBlockPool()->GetBuffers(block, collector);
}
uint8_t* MemBlockGetPtr(CMemBlock* block, uint32_t offset, uint32_t* contiguous) {
    return GetMemBlockPool()->GetPtr(block, offset, contiguous);
}
uint32_t MemBlockGetLength(CMemBlock* block) { return GetMemBlockPool()->GetLength(block); }
uint32_t MemBlockCopyOut(CMemBlock* block, void* buffer, uint32_t n) {
    return GetMemBlockPool()->CopyOutAt(block, 0, buffer, n);
}
uint32_t MemBlockCopyOutAt(CMemBlock* block, uint32_t offset, void* buffer, uint32_t n) {
    return GetMemBlockPool()->CopyOutAt(block, offset, buffer, n);
}
bool MemBlockTrimHead(CMemBlock* block, uint32_t n) { return GetMemBlockPool()->TrimHead(block, n); }
bool MemBlockTrimTail(CMemBlock* block, uint32_t n) { return GetMemBlockPool()->TrimTail(block, n); }
