// One data block of an audio/video record file as a reader sees it: the
// block's bytes, its tail, and a data start that moves forward past bytes
// already used. The tail's data length counts from the data start, so it
// shrinks as the start moves.
#pragma once

#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/AVPReadWrite/BlockFileFormat.h"

#include <cstdint>

// Span number of a block queued without a position in a frame sequence.
constexpr uint16_t READ_BLOCK_NO_SPAN = 0xFFFF;

class CReadBlock : public CBlockBuffer {
public:
    // A block of the configured `BlockSize`.
    CReadBlock();
    explicit CReadBlock(uint32_t size);

    // Zeroes the tail, the data start and the run start; the span number
    // stays.
    void Reset();
    // data length += old start - offset; start = offset. False, with nothing
    // changed, when the offset lies past the end of the block's data.
    bool SetDataStart(uint32_t offset);
    uint32_t GetDataLen() const;
    uint32_t GetDataStart() const { return m_dwDataStart; }
    uint8_t* GetDataPtr() const;
    // The tail as it lies in the block (unaligned, packed).
    AVBlockTail* GetTail() const;
    // True when the data from the start, as long as the tail says, ends
    // before the tail: the tail of a block read from the card says so only
    // when it is sound.
    bool IsDataLenValid() const;

    uint16_t GetSpanNumber() const { return m_wSpanNumber; }
    void SetSpanNumber(uint16_t span) { m_wSpanNumber = span; }
    // The block does not go on with the blocks before it, whatever its
    // span number: the reader skipped what lay between, and its data
    // starts at a frame head. Cleared by Reset.
    bool StartsRun() const { return m_bRunStart; }
    void SetRunStart(bool on) { m_bRunStart = on; }

private:
    uint32_t m_dwDataStart = 0;
    uint16_t m_wSpanNumber = READ_BLOCK_NO_SPAN;
    bool m_bRunStart = false;
};
