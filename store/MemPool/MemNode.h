// The buffers that memory blocks are made of. A node owns a byte array and
// counts its references; a cut node (CRefMemNode) owns no array but points
// into the node it was cut from and holds one reference to it, so cutting a
// block at either end never copies bytes.
#pragma once

#include "common/os/oslock.h"

#include <cstdint>

class CMemNode {
public:
    // An empty node of `size` bytes (count 0, uninitialised bytes, length =
    // capacity = size): the caller fills the array itself.
    explicit CMemNode(uint32_t size);
    // A copy of `length` bytes (count 1) with room for `reserve` bytes when
    // the reserve is larger than the length.
    CMemNode(const void* data, uint32_t length, uint32_t reserve);
    virtual ~CMemNode();
    CMemNode(const CMemNode&) = delete;
    CMemNode& operator=(const CMemNode&) = delete;

    virtual int32_t AddRef();
    // Deletes the node (and its array) when the count reaches 0; returns the
    // new count.
    virtual int32_t Release();

    // Copies what fits into the spare capacity behind the valid bytes;
    // returns the bytes taken (0 when the node is full).
    uint32_t Append(const void* data, uint32_t n);

    uint8_t* GetData() const { return m_pData; }
    uint32_t GetLength() const { return m_dwLength; }
    uint32_t GetCapacity() const { return m_dwCapacity; }
    int32_t GetRefCount() const { return m_refs.Get(); }

protected:
    // A bare node: count 0, no array (the base of a cut node).
    CMemNode();

    CAtomicCounter m_refs;
    uint8_t* m_pData = nullptr;
    uint32_t m_dwCapacity = 0;
    uint32_t m_dwLength = 0;
};

class CRefMemNode : public CMemNode {
public:
    // `length` bytes from `data`, which lies inside `cut`; takes a reference
    // to `cut` and starts with one reference of its own.
    CRefMemNode(CMemNode* cut, uint8_t* data, uint32_t length);
    ~CRefMemNode() override = default;

    // At 0 releases the node it cuts and is deleted.
    int32_t Release() override;

private:
    CMemNode* m_pCut;
};
