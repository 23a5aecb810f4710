/*
 * Implements the two kinds of node: one that owns its array and one that points into another node.
 * Each deletes itself when its count reaches 0, so nodes must come from new.
 */
#include "store/MemPool/MemNode.h"

#include <algorithm>
#include <cstring>

// The count stays 0 here, so the first holder must call AddRef.
CMemNode::CMemNode(uint32_t size) : m_pData(new uint8_t[size]), m_dwCapacity(size), m_dwLength(size) {}

CMemNode::CMemNode(const void* data, uint32_t length, uint32_t reserve) : m_refs(1) {
    m_dwCapacity = reserve > length ? reserve : length;
    m_dwLength = length;
    m_pData = new uint8_t[m_dwCapacity];
    if (length) std::memcpy(m_pData, data, length);
}

CMemNode::CMemNode() = default;

CMemNode::~CMemNode() { delete[] m_pData; }

int32_t CMemNode::AddRef() { return m_refs.Increment(); }

int32_t CMemNode::Release() {
    int32_t count = m_refs.Decrement();
    if (count == 0) delete this;
    return count;
}

uint32_t CMemNode::Append(const void* data, uint32_t n) {
    // A cut node has capacity 0 and always ends here, so it never writes into the array it
    // borrows.
    if (m_dwLength >= m_dwCapacity) return 0;
    uint32_t k = std::min(m_dwCapacity - m_dwLength, n);
    std::memcpy(m_pData + m_dwLength, data, k);
    m_dwLength += k;
    return k;
}

CRefMemNode::CRefMemNode(CMemNode* cut, uint8_t* data, uint32_t length) : m_pCut(cut) {
    m_pCut->AddRef();
    // The base constructor leaves the count at 0; this is the creator's reference.
    m_refs.Exchange(1);
    m_pData = data;
    m_dwCapacity = 0;
    m_dwLength = length;
}

int32_t CRefMemNode::Release() {
    int32_t count = m_refs.Decrement();
    if (count == 0) {
        m_pCut->Release();
        // The array belongs to the cut node: the base must not free it.
        m_pData = nullptr;
        delete this;
    }
    return count;
}
