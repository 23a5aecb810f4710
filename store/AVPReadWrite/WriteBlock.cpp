/*
 * Fills one data block with frames, back to back from the start, and gathers what the indexes
 * need: the time range of the video and an entry for each key frame that starts here. AppendFrame
 * copies as much as fits and returns the count; a caller with a longer frame carries on in another
 * block from the offset reached. The tail's data length is the write position, so Reset must come
 * before a block is reused. Reset also clears the tail's channel GUID, which must be set again
 * before key frames are appended.
 */
#include "store/AVPReadWrite/WriteBlock.h"

#include "store/AVPReadWrite/FrameHead.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cstring>

CWriteBlock::CWriteBlock() : CWriteBlock(CAVPParameter::GetInstance().GetBlockSize()) {}

// The size must exceed the tail, so a block with a buffer has at least one usable byte and the
// span division in AppendFrame never divides by 0.
CWriteBlock::CWriteBlock(uint32_t size) : CBlockBuffer(size > AV_BLOCK_TAIL_LEN ? size : 0) {}

AVBlockTail* CWriteBlock::GetTail() const {
    if (!GetBuffer()) return nullptr;
    return reinterpret_cast<AVBlockTail*>(GetBuffer() + GetSize() - AV_BLOCK_TAIL_LEN);
}

uint32_t CWriteBlock::GetFreeRoom() const {
    if (!GetTail()) return 0;
    return GetSize() - AV_BLOCK_TAIL_LEN - GetDataLen();
}

void CWriteBlock::Reset() {
    m_keyframes.clear();
    if (AVBlockTail* tail = GetTail()) std::memset(tail, 0, sizeof *tail);
    m_dwStartTime = 0;
    m_dwEndTime = 0;
    m_bEndsInFrame = false;
}

uint32_t CWriteBlock::AppendFrame(CMemBlock* frame, uint32_t frameLen, uint32_t offset) {
    AVBlockTail* tail = GetTail();
    if (!tail || !frame || offset >= frameLen) return 0;
    const uint32_t room = GetFreeRoom();
    const uint32_t n = std::min(frameLen - offset, room);
    // A full block returns 0 before any time or key-frame entry is recorded, so a frame is not
    // noted in a block that holds none of it.
    if (n == 0) return 0;

    FrameHead head{};
    // Read from the frame's start even for a continuation, since only the head carries the time
    // and the key flag.
    MemBlockCopyOutAt(frame, 0, &head, sizeof head);
    // Taken for every frame: a key frame's entry needs its time whether it
    // is video or not.
    const uint32_t seconds = FrameSeconds(head.ullFrameTime);
    // 0xFF equals none of the frame types, so a frame without payload is not taken for video,
    // whose type is 0.
    uint8_t frameType = 0xFF;
    // A frame of 44 bytes has no payload and so no frame type.
    if (frameLen > FRAME_HEAD_LEN) MemBlockCopyOutAt(frame, FRAME_HEAD_LEN, &frameType, 1);
    if (frameType == STREAM_FRAME_VIDEO) {
        // Every piece of a video frame counts, continuations too.
        m_dwEndTime = seconds;
        // 0 means no start time yet, so the first video piece sets it and later ones leave it
        // alone; the end time follows the latest piece appended.
        if (m_dwStartTime == 0) m_dwStartTime = seconds;
    }
    // Only the block where the key frame begins gets the entry. It is made before the copy, while
    // the tail's data length is still the offset at which the frame will start.
    if (offset == 0 && head.byKeyFrame) {
        KeyframeIndexEntry entry{};
        entry.ChannelGUID = tail->ChannelGUID;
        entry.dwOffset = tail->dwDataLen;
        entry.dwTime = seconds;
        entry.wDataBlock = 0;
        const uint64_t usable = GetSize() - AV_BLOCK_TAIL_LEN;
        const uint64_t rest = frameLen - n;
        // This block plus the rest, rounded up to whole blocks. With 1000 usable bytes, 300 free
        // and a frame of 2500, the rest is 2200 and the span 1 + 3 = 4; a frame that fits has rest
        // 0 and span 1.
        entry.wBlockSpan = static_cast<uint16_t>(1 + (rest + usable - 1) / usable);
        m_keyframes.push_back(entry);
    }
    const uint32_t copied = MemBlockCopyOutAt(frame, offset, GetBuffer() + tail->dwDataLen, n);
    // Advances by what was really copied, not by n, so the length never covers bytes that were not
    // written.
    tail->dwDataLen += copied;
    m_bEndsInFrame = offset + copied < frameLen;
    return copied;
}
