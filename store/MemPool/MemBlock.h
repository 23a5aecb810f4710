// A memory block: an ordered list of nodes whose valid bytes, one after the
// other, are the block's byte string. The block owns one reference of each
// node in its list; several blocks may hold the same node.
#pragma once

#include "common/os/oslock.h"
#include "store/MemPool/MemNode.h"

#include <list>

class CMemBlock {
public:
    CMemBlock() = default;
    virtual ~CMemBlock() = default;
    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;

    // Starts at 1, the creator's reference.
    CAtomicCounter m_refs{1};
    // Guards the node list.
    CLock m_lock;
    std::list<CMemNode*> m_nodes;
};
