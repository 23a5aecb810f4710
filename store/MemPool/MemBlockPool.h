// The memory block pool: frames and pictures travel through the store as
// reference-counted memory blocks (see MemBlock.h), reached only through
// these entries. Every entry forwards to the one pool object, which is made
// on first use and registered with the shared-services library.
//
// Lengths and offsets are unsigned 32-bit. A null block is refused (false,
// null or 0) by every entry.
#pragma once

#include <cstdint>

class CMemBlock;

// Receives the (data, length) of each node of a block, in order.
class IMemBufferCollector {
public:
    virtual ~IMemBufferCollector() = default;
    virtual void Add(const uint8_t* data, uint32_t length) = 0;
};

// The pool has no state of its own; it exists once per process.
class CMemBlockPool {
public:
    CMemBlock* Create(const void* data, uint32_t length, uint32_t reserve);
    CMemBlock* Alloc(void** buffer, int32_t* size);
    CMemBlock* Share(CMemBlock* block);
    bool Add(CMemBlock* block, const void* data, uint32_t length, uint32_t reserve, bool front);
    bool AddBlock(CMemBlock* block, CMemBlock* other, bool front);
    void AddRef(CMemBlock* block);
    int32_t Release(CMemBlock* block);
    bool GetBuffers(CMemBlock* block, IMemBufferCollector* collector);
    uint8_t* GetPtr(CMemBlock* block, uint32_t offset, uint32_t* contiguous);
    uint32_t GetLength(CMemBlock* block);
    uint32_t CopyOutAt(CMemBlock* block, uint32_t offset, void* buffer, uint32_t n);
    bool TrimHead(CMemBlock* block, uint32_t n);
    bool TrimTail(CMemBlock* block, uint32_t n);
};

CMemBlockPool* GetMemBlockPool();

bool MemPoolInitial(int32_t unused);
CMemBlockPool* MemPoolQuit();

// A new block holding a copy of the bytes in one node with room for
// `reserve` bytes (when larger than the length).
CMemBlock* MemBlockCreate(const void* data, uint32_t length, uint32_t reserve = 0);
// A new block of one node of *size uninitialised bytes, handed out in
// *buffer for the caller to fill; null when *size is not positive.
CMemBlock* MemBlockAlloc(void** buffer, int32_t* size);
// A new block holding the same nodes (each gains a reference).
CMemBlock* MemBlockShare(CMemBlock* block);
int32_t MemBlockFree(CMemBlock* block);
// Length 0: true and nothing happens. A prepend makes a node of its own.
bool MemBlockPrepend(CMemBlock* block, const void* data, uint32_t length);
// With a reserve, what fits goes into the spare room of the last node
// (only when no other block holds that node), the rest into a new node with
// that reserve.
bool MemBlockAppend(CMemBlock* block, const void* data, uint32_t length, uint32_t reserve = 0);
// The other block's nodes, each with one more reference, in their order at
// the front or the end. A block may be added to itself.
bool MemBlockPrependBlock(CMemBlock* block, CMemBlock* other);
bool MemBlockAppendBlock(CMemBlock* block, CMemBlock* other);
void MemBlockAddRef(CMemBlock* block, int32_t unused = 0);
// At 0 the nodes are released and the block deleted; the new count.
int32_t MemBlockRelease(CMemBlock* block, int32_t unused = 0);
bool MemBlockGetBuffers(CMemBlock* block, IMemBufferCollector* collector);
// The byte at a logical offset, with the contiguous bytes from there in
// *contiguous; null (and *contiguous untouched) at or past the end.
uint8_t* MemBlockGetPtr(CMemBlock* block, uint32_t offset, uint32_t* contiguous);
uint32_t MemBlockGetLength(CMemBlock* block);
// Up to n bytes from the start or from a logical offset; the bytes copied.
uint32_t MemBlockCopyOut(CMemBlock* block, void* buffer, uint32_t n);
uint32_t MemBlockCopyOutAt(CMemBlock* block, uint32_t offset, void* buffer, uint32_t n);
// Drops n bytes at the front or the end, cutting a node where needed; false
// when the block ran out first (it is then empty).
bool MemBlockTrimHead(CMemBlock* block, uint32_t n);
bool MemBlockTrimTail(CMemBlock* block, uint32_t n);
