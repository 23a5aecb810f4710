// One data block being filled with the frames of one channel by its write
// task, with the key-frame entries of the frames that begin in it. The
// write task sets the tail's channel when it takes the block, the writer
// the file GUID when it writes it; AppendFrame keeps the data length.
#pragma once

#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/AVPReadWrite/BlockFileFormat.h"

#include <cstdint>
#include <vector>

class CMemBlock;

class CWriteBlock : public CBlockBuffer {
public:
    // A block of the configured `BlockSize`.
    CWriteBlock();
    explicit CWriteBlock(uint32_t size);

    // Copies what fits before the tail of the frame (a memory block holding
    // `frameLen` bytes) from `offset` on; returns the bytes taken. A video
    // piece moves the block's times; a key frame that begins here (offset
    // 0) gets an entry whose data block number the writer fills in.
    uint32_t AppendFrame(CMemBlock* frame, uint32_t frameLen, uint32_t offset);
    // No entries, zeroed tail, no times.
    void Reset();

    AVBlockTail* GetTail() const;
    uint32_t GetDataLen() const { return GetTail() ? GetTail()->dwDataLen : 0; }
    // size - 36 - data length.
    uint32_t GetFreeRoom() const;
    // Seconds of the first and the last video frame put in (0 = none).
    uint32_t GetStartTime() const { return m_dwStartTime; }
    uint32_t GetEndTime() const { return m_dwEndTime; }
    const std::vector<KeyframeIndexEntry>& GetKeyframes() const { return m_keyframes; }
    // The last frame put in did not fit: its rest goes on in the channel's
    // next block.
    bool EndsInFrame() const { return m_bEndsInFrame; }

private:
    bool m_bEndsInFrame = false;
    uint32_t m_dwStartTime = 0;
    uint32_t m_dwEndTime = 0;
    std::vector<KeyframeIndexEntry> m_keyframes;
};
