/*
 * Gives a reader a view of one block whose unread data lies between a movable start and a fixed
 * end. The start is a member, while the remaining length is kept in the tail inside the buffer, so
 * the two must change together. After a block is filled from storage its length is unproven;
 * IsDataLenValid should be asked before the data is walked. SetDataStart asks it itself.
 */
#include "store/AVPReadWrite/ReadBlock.h"

#include "store/StoreManager/AVPParameter.h"

#include <cstring>

CReadBlock::CReadBlock() : CReadBlock(CAVPParameter::GetInstance().GetBlockSize()) {}

// A size too small to hold the tail becomes 0, so the tail's position is never computed below the
// buffer's start.
CReadBlock::CReadBlock(uint32_t size) : CBlockBuffer(size >= AV_BLOCK_TAIL_LEN ? size : 0) {}

AVBlockTail* CReadBlock::GetTail() const {
    if (!GetBuffer()) return nullptr;
    return reinterpret_cast<AVBlockTail*>(GetBuffer() + GetSize() - AV_BLOCK_TAIL_LEN);
}

void CReadBlock::Reset() {
    if (AVBlockTail* tail = GetTail()) std::memset(tail, 0, sizeof *tail);
    m_dwDataStart = 0;
    m_bRunStart = false;
}

uint32_t CReadBlock::GetDataLen() const {
    const AVBlockTail* tail = GetTail();
    return tail ? tail->dwDataLen : 0;
}

uint8_t* CReadBlock::GetDataPtr() const { return GetBuffer() ? GetBuffer() + m_dwDataStart : nullptr; }

bool CReadBlock::IsDataLenValid() const {
    if (!GetTail()) return false;
    // Summed in 64 bits: a damaged length near 0xFFFFFFFF plus the start would wrap in 32 bits and
    // look small.
    const uint64_t end = static_cast<uint64_t>(m_dwDataStart) + GetDataLen();
    return end <= GetSize() - AV_BLOCK_TAIL_LEN;
}

bool CReadBlock::SetDataStart(uint32_t offset) {
    AVBlockTail* tail = GetTail();
    if (!tail || !IsDataLenValid()) return false;
    // An offset taken from the card (a key-frame entry) that lies past the
    // data would turn the length negative and point the data past the block.
    const uint32_t end = m_dwDataStart + tail->dwDataLen;
    if (offset > end) return false;
    // The end stays where it was. With start 0 and length 1000, offset 300 leaves length 700;
    // offset 1000 then leaves length 0, which is still accepted.
    tail->dwDataLen = end - offset;
    m_dwDataStart = offset;
    return true;
}
