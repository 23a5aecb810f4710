/*
 * Wraps one frame's memory block in a reference-counted object and gives access to the fields of
 * the FrameHead at its front. The object holds one reference to the block from construction to
 * destruction. The count and the accessors share m_lock, and the field accessors go through
 * headBytes, which gives null unless the bytes they need lie in one piece.
 */
#include "store/AVPReadWrite/FrameData.h"

#include "store/AVPReadWrite/FrameHead.h"
#include "store/MemPool/MemBlockPool.h"

#include <cstddef>
#include <cstring>

CFrameData::CFrameData(const void* data, int32_t length) {
    // A length of -1 means that `data` is itself a CMemBlock to share; other negative lengths
    // count as 0.
    if (length == -1) {
        m_pBlock = static_cast<CMemBlock*>(const_cast<void*>(data));
        // Balances the release in the destructor, so the caller's own reference is left alone.
        MemBlockAddRef(m_pBlock);
    } else {
        m_pBlock = MemBlockCreate(data, length > 0 ? static_cast<uint32_t>(length) : 0);
    }
    m_dwLength = MemBlockGetLength(m_pBlock);
}

CFrameData::~CFrameData() { MemBlockRelease(m_pBlock); }

int32_t CFrameData::AddRef() {
    CScopeLock lock(&m_lock);
    return ++m_nRefs;
}

int32_t CFrameData::Release() {
    int32_t count;
    {
        // The lock is a member, so it must be let go before the delete; the count is copied
        // because m_nRefs is gone afterwards.
        CScopeLock lock(&m_lock);
        count = --m_nRefs;
    }
    if (count == 0) delete this;
    return count;
}

// Called with m_lock held. `needed` counts from byte 0 to the end of the wanted field.
uint8_t* CFrameData::headBytes(uint32_t needed) {
    uint32_t contiguous = 0;
    uint8_t* head = MemBlockGetPtr(m_pBlock, 0, &contiguous);
    return head && contiguous >= needed ? head : nullptr;
}

uint8_t* CFrameData::GetFrameHead() {
    CScopeLock lock(&m_lock);
    uint32_t contiguous = 0;
    return MemBlockGetPtr(m_pBlock, 0, &contiguous);
}

uint8_t* CFrameData::GetPayload() {
    CScopeLock lock(&m_lock);
    uint32_t contiguous = 0;
    return MemBlockGetPtr(m_pBlock, FRAME_HEAD_LEN, &contiguous);
}

bool CFrameData::IsKeyFrame() {
    CScopeLock lock(&m_lock);
    uint8_t* head = headBytes(offsetof(FrameHead, byKeyFrame) + 1);
    return head && head[offsetof(FrameHead, byKeyFrame)] != 0;
}

uint8_t CFrameData::GetFrameKind() {
    CScopeLock lock(&m_lock);
    uint8_t* head = headBytes(offsetof(FrameHead, byFrameKind) + 1);
    uint32_t magic;
    if (!head) return 0;
    std::memcpy(&magic, head, sizeof magic);
    return magic == streamHEADERFLAG ? head[offsetof(FrameHead, byFrameKind)] : 0;
}

void CFrameData::SetFrameKind(uint8_t kind) {
    CScopeLock lock(&m_lock);
    if (uint8_t* head = headBytes(offsetof(FrameHead, byFrameKind) + 1)) head[offsetof(FrameHead, byFrameKind)] = kind;
}

// Gives the all-zero GUID when the head is too short or lacks the magic.
void CFrameData::GetChannel(GUID* out) {
    CScopeLock lock(&m_lock);
    *out = GUID{};
    uint8_t* head = headBytes(offsetof(FrameHead, ChannelGUID) + sizeof(GUID));
    uint32_t magic;
    if (!head) return;
    std::memcpy(&magic, head, sizeof magic);
    if (magic == streamHEADERFLAG) std::memcpy(out, head + offsetof(FrameHead, ChannelGUID), sizeof(GUID));
}

bool CFrameData::SetHeadWord36(uint32_t value) {
    CScopeLock lock(&m_lock);
    uint8_t* head = headBytes(offsetof(FrameHead, dwWord36) + sizeof(uint32_t));
    if (!head) return false;
    std::memcpy(head + offsetof(FrameHead, dwWord36), &value, sizeof value);
    return true;
}
