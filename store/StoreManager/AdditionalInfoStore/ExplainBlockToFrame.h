// Rebuilds snapshot frames from the data blocks of snapshot files, one
// block at a time, in the order they were written: a frame that does not
// fit into the rest of a block goes on at the start of the next one, so the
// splitter keeps the part it has in a CFaceFrame until the following
// blocks complete it. It serves two walks: explaining every frame of a
// block into (key -> block) pairs, for rebuilding a file's index, and
// finding the one frame that holds a face or vehicle.
//
// A block is read by its tail: the used length is the record bytes, the
// first-record field where the first record head begun in the block lies
// (ADDITIONAL_NO_RECORD: the block holds only the continuation of a
// frame); the bytes before it finish the pending frame. Bytes there that
// do not finish the pending frame exactly drop that frame only: the
// block's records are read from its first record head on. A tail that
// points outside the block, a record head without "SHFL", a block of
// continuation only that the pending frame cannot take, and a record
// longer than any writer makes end the step with EXPLAIN_STOP.
//
// After a step that stopped, the walk is reset before it goes on (a stop
// can leave the block half explained, and the next block is then refused).
#pragma once

#include "store/StoreManager/FaceFrame.h"

#include <cstdint>
#include <map>
#include <memory>

class CBlockBuffer;

// Results of a step.
enum : uint32_t {
    EXPLAIN_DONE = 0,        // explain: the block is explained; find: found
    EXPLAIN_STOP = 1,        // malformed, or (find) the frame is not there
    EXPLAIN_NEXT_BLOCK = 5,  // a frame goes on in the next block
};

using FaceKeyBlockMap = std::map<FaceMatchKey, uint32_t>;

class CExplainBlockToFrame {
public:
    CExplainBlockToFrame() { Reset(); }
    CExplainBlockToFrame(const CExplainBlockToFrame&) = delete;
    CExplainBlockToFrame& operator=(const CExplainBlockToFrame&) = delete;

    void Reset();

    // The next block of the walk, with its number in its file; the buffer
    // stays the caller's and must live until the step is done. Refused
    // (false) while the previous block is not explained to its end, and
    // for a tail that points outside the block (the pending frame is then
    // dropped and the walk may go on with the next block).
    bool SetBlockForExplain(const CBlockBuffer& block, uint32_t blockNumber);
    bool SetBlock(const CBlockBuffer& block);

    // Adds (snap time, id) -> block of every face and vehicle record of the
    // frames completed in the block to `keys` (an existing key keeps its
    // block). The block is the one holding the frame's record head.
    uint32_t ExplainStep(FaceKeyBlockMap* keys);
    // The block whose record head begins the frame still waiting for its
    // next block; -1 when none waits.
    int32_t PendingStartBlock() const;
    // Looks for the frame holding the record of `id` at the snap time.
    uint32_t FindStep(uint32_t timeLow, uint32_t timeHigh, uint32_t id);
    // After a find step gave EXPLAIN_DONE: as CFaceFrame::GetResult.
    void GetResult(SnapFaceFrameHead* head, uint8_t recordWords[16], const uint8_t** extension,
                   const uint8_t** items, uint32_t* itemsLength) const;

private:
    bool acceptBlock(const CBlockBuffer& block);
    // The record walk from the in-position; `find` selects the step.
    uint32_t walkRecords(bool find, uint32_t timeLow, uint32_t timeHigh, uint32_t id);
    // In a block with a record head: the bytes before it go to the
    // pending frame, which is dropped when they are not exactly its rest
    // (the block's records are read all the same).
    void finishPending();
    // In a block without a record head, all of it continues the pending
    // frame: EXPLAIN_NEXT_BLOCK while the frame goes on, EXPLAIN_DONE once
    // it is complete, EXPLAIN_STOP (the pending frame dropped) when there
    // is none or the block holds more than it lacks.
    uint32_t continuePending();
    void collect(FaceKeyBlockMap* keys);
    CFaceFrame* frame();

    uint32_t m_dwCurrentBlock = 0;
    int32_t m_iStartBlock = -1;
    std::unique_ptr<CFaceFrame> m_pFrame;
    const uint8_t* m_pData = nullptr;
    uint32_t m_dwValidLen = ADDITIONAL_NO_RECORD;
    uint32_t m_dwInPos = ADDITIONAL_NO_RECORD;
};
