/*
 * Rebuilds frames by moving one cursor through each block: acceptBlock checks the tail and sets
 * the buffer, the used length and the position of the first record head. A step then settles the
 * frame left pending by earlier blocks and walks the block's own records, parsing or matching them
 * through the one CFaceFrame, which also buffers a record cut by the block's end. A position equal
 * to the used length means the block is consumed, and only then is another block taken. Set a
 * block before each step, and call Reset when a step stops.
 */
#include "store/StoreManager/AdditionalInfoStore/ExplainBlockToFrame.h"

#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/Common/StoreOutput.h"

#include <cstring>

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\ExplainBlockToFrame";

}  // namespace

// Position and used length get the same value, which acceptBlock reads as a finished block, so the
// first block of a walk is taken. The null data pointer makes a step stop until a block is set.
void CExplainBlockToFrame::Reset() {
    m_pFrame.reset();
    m_dwCurrentBlock = 0;
    m_iStartBlock = -1;
    m_pData = nullptr;
    m_dwValidLen = ADDITIONAL_NO_RECORD;
    m_dwInPos = ADDITIONAL_NO_RECORD;
}

CFaceFrame* CExplainBlockToFrame::frame() {
    if (!m_pFrame) m_pFrame.reset(new CFaceFrame);
    return m_pFrame.get();
}

bool CExplainBlockToFrame::acceptBlock(const CBlockBuffer& block) {
    if (m_dwInPos != m_dwValidLen) {
        STORE_ASSERT(false, kSource);
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "m_dwInPos(%u) != m_dwValidLen(%u), Current block explaining NOT finished!", m_dwInPos,
                    m_dwValidLen);
        return false;
    }
    // This refusal comes before the cursor or the pending frame is touched, so the walk stands as
    // it was before the call.
    if (!block.GetBuffer() || block.GetSize() <= ADDITIONAL_TAIL_LEN) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    AdditionalBlockTail tail;
    std::memcpy(&tail, block.GetBuffer() + block.GetSize() - ADDITIONAL_TAIL_LEN, sizeof tail);
    // The tail comes from the card: a used length past the tail or a first
    // record outside the used bytes would walk out of the block.
    if (tail.dwUsedLen > block.GetSize() - ADDITIONAL_TAIL_LEN ||
        (tail.dwFirstRecord != ADDITIONAL_NO_RECORD && tail.dwFirstRecord >= tail.dwUsedLen)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Block tail out of the block: used %u, first %u",
                    tail.dwUsedLen, tail.dwFirstRecord);
        // The pending frame's continuation would have been in this block, so the frame cannot be
        // completed any more. Setting both cursor fields to 0 lets the next block in, while the
        // null data pointer stops a step made without one.
        if (m_pFrame) m_pFrame->FreeAssembly();
        m_pData = nullptr;
        m_dwValidLen = 0;
        m_dwInPos = 0;
        return false;
    }
    m_pData = block.GetBuffer();
    m_dwValidLen = tail.dwUsedLen;
    // This may be ADDITIONAL_NO_RECORD, which the steps must test before they use the position as
    // an offset.
    m_dwInPos = tail.dwFirstRecord;
    return true;
}

bool CExplainBlockToFrame::SetBlockForExplain(const CBlockBuffer& block, uint32_t blockNumber) {
    if (!acceptBlock(block)) return false;
    m_dwCurrentBlock = blockNumber;
    return true;
}

bool CExplainBlockToFrame::SetBlock(const CBlockBuffer& block) { return acceptBlock(block); }

uint32_t CExplainBlockToFrame::walkRecords(bool find, uint32_t timeLow, uint32_t timeHigh, uint32_t id) {
    const uint32_t valid = m_dwValidLen;
    // The subtraction cannot wrap: acceptBlock admits only a first record below the used length,
    // and each advance below is checked against the bytes left.
    while (valid - m_dwInPos >= ADDITIONAL_RECORD_HEAD_LEN) {
        AdditionalRecordHead head;
        std::memcpy(&head, m_pData + m_dwInPos, sizeof head);
        if (head.dwFlag != ADDITIONAL_RECORD_FLAG) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "pHeader->dwFlag = 0x%X, streamHEADERFLAG = 0x%X, pHeader->dwDataLen = %u", head.dwFlag,
                        ADDITIONAL_RECORD_FLAG, head.dwDataLen);
            // The position stays on the bad head, short of the used length, so acceptBlock refuses
            // another block until Reset.
            return EXPLAIN_STOP;
        }
        m_dwInPos += ADDITIONAL_RECORD_HEAD_LEN;
        CFaceFrame* pending = frame();
        const uint32_t left = valid - m_dwInPos;
        if (head.dwDataLen > left) {
            // No writer makes a record longer than its blocks hold: such a
            // length is damage, and would size the buffer by it.
            if (head.dwDataLen > ADDITIONAL_MAX_RECORD_LEN) {
                StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Record of %u bytes is longer than any",
                            head.dwDataLen);
                return EXPLAIN_STOP;
            }
            // The buffer gets the record's full length at once, so what it lacks is known. A
            // record of 800 bytes with 500 left here stores 500 and waits for 300 at the start of
            // the next block.
            pending->AllocAssembly(head.dwDataLen);
            if (left > 0) pending->AppendAssembly(m_pData + m_dwInPos, left);
            m_dwInPos = valid;
            return EXPLAIN_NEXT_BLOCK;
        }
        const uint8_t* data = m_pData + m_dwInPos;
        if (find) {
            if (pending->MatchFrame(data, head.dwDataLen, timeLow, timeHigh, id)) {
                m_dwInPos += head.dwDataLen;
                return EXPLAIN_DONE;
            }
            // A record ending exactly at the used length leaves no frame to follow into the next
            // block, so the search stops instead of asking for one.
            if (head.dwDataLen == left) return EXPLAIN_STOP;
        } else {
            pending->ParseFrame(data, head.dwDataLen, false);
        }
        m_dwInPos += head.dwDataLen;
    }
    // A rest too short for a record head is passed over, which marks the block as consumed.
    m_dwInPos = valid;
    return find ? EXPLAIN_NEXT_BLOCK : EXPLAIN_DONE;
}

uint32_t CExplainBlockToFrame::continuePending() {
    // The whole block counts as consumed before anything is checked, so the next block is accepted
    // even after a stop from here.
    m_dwInPos = m_dwValidLen;
    if (!m_pFrame || !m_pFrame->HasAssembly()) return EXPLAIN_STOP;
    // A frame lacking 300 bytes takes a block of 200 and still waits for 100. A following block of
    // 100 completes it, while one of 101 is more than it lacks and drops it.
    if (m_pFrame->AssemblyRemaining() < m_dwValidLen) {
        m_pFrame->FreeAssembly();
        return EXPLAIN_STOP;
    }
    if (m_dwValidLen > 0) m_pFrame->AppendAssembly(m_pData, m_dwValidLen);
    return m_pFrame->AssemblyRemaining() > 0 ? EXPLAIN_NEXT_BLOCK : EXPLAIN_DONE;
}

void CExplainBlockToFrame::finishPending() {
    STORE_ASSERT(m_dwInPos < m_dwValidLen, kSource);
    if (!m_pFrame || !m_pFrame->HasAssembly()) return;
    // The bytes before the first record head are exactly the rest of the
    // pending frame, or that frame is broken: cut by a crash before its
    // next block was written (a file resumed after its repair writes new
    // frames there), or a block between lost to damage. Only that frame
    // goes; the block's own records begin where its tail says.
    if (m_pFrame->AssemblyRemaining() != m_dwInPos) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "%u bytes before the block's first record, the pending frame lacks %u; that frame dropped",
                    m_dwInPos, m_pFrame->AssemblyRemaining());
        m_pFrame->FreeAssembly();
        return;
    }
    if (m_dwInPos > 0) m_pFrame->AppendAssembly(m_pData, m_dwInPos);
}

void CExplainBlockToFrame::collect(FaceKeyBlockMap* keys) {
    if (!m_pFrame) return;
    // A frame begun in block 4 and completed in block 5 is marked joined and maps to 4; one lying
    // wholly in block 5 maps to 5.
    for (const SnapFaceIndex& entry : m_pFrame->Entries()) {
        const uint32_t block = entry.byJoined && m_iStartBlock >= 0 ? static_cast<uint32_t>(m_iStartBlock)
                                                                    : m_dwCurrentBlock;
        if (keys) keys->insert({FaceMatchKey{entry.ullSnapTime, entry.dwRecordID}, block});
    }
    // Entries left here would be inserted again at the next step, under that step's block number.
    m_pFrame->ClearEntries();
}

uint32_t CExplainBlockToFrame::ExplainStep(FaceKeyBlockMap* keys) {
    if (!m_pData) {
        STORE_ASSERT(false, kSource);
        return EXPLAIN_STOP;
    }
    if (m_dwInPos == ADDITIONAL_NO_RECORD) {
        const uint32_t code = continuePending();
        if (code != EXPLAIN_DONE) return code;
        m_pFrame->ParseAssembly();
        collect(keys);
        return EXPLAIN_DONE;
    }
    finishPending();
    // The completed frame is parsed before the walk, because a record cut by this block's end
    // makes walkRecords allocate a new assembly in the same CFaceFrame.
    if (m_pFrame) m_pFrame->ParseAssembly();
    const uint32_t code = walkRecords(false, 0, 0, 0);
    // Collecting comes before m_iStartBlock changes: the joined frame still needs the old start
    // block, while the line below stores this block for the frame now left open. It also runs when
    // the walk stopped, so frames parsed before the damage keep their keys.
    collect(keys);
    if (m_pFrame && m_pFrame->HasAssembly()) m_iStartBlock = static_cast<int32_t>(m_dwCurrentBlock);
    return code;
}

int32_t CExplainBlockToFrame::PendingStartBlock() const {
    // m_iStartBlock keeps its value after its frame is complete, so it counts only while an
    // assembly is waiting.
    return m_pFrame && m_pFrame->HasAssembly() ? m_iStartBlock : -1;
}

uint32_t CExplainBlockToFrame::FindStep(uint32_t timeLow, uint32_t timeHigh, uint32_t id) {
    if (!m_pData) {
        STORE_ASSERT(false, kSource);
        return EXPLAIN_STOP;
    }
    if (m_dwInPos == ADDITIONAL_NO_RECORD) {
        const uint32_t code = continuePending();
        if (code != EXPLAIN_DONE) return code;
        const bool found = m_pFrame->MatchAssembly(timeLow, timeHigh, id);
        m_pFrame->FreeAssembly();
        // The block held nothing but this frame, so a mismatch ends the search. In a block with
        // record heads, a mismatch of the pending frame lets the search go on with the block's own
        // records.
        return found ? EXPLAIN_DONE : EXPLAIN_STOP;
    }
    finishPending();
    if (m_pFrame && m_pFrame->HasAssembly()) {
        const bool found = m_pFrame->MatchAssembly(timeLow, timeHigh, id);
        m_pFrame->FreeAssembly();
        if (found) return EXPLAIN_DONE;
    }
    return walkRecords(true, timeLow, timeHigh, id);
}

void CExplainBlockToFrame::GetResult(SnapFaceFrameHead* head, uint8_t recordWords[16], const uint8_t** extension,
                                     const uint8_t** items, uint32_t* itemsLength) const {
    if (!m_pFrame) {
        STORE_ASSERT(false, kSource);
        return;
    }
    m_pFrame->GetResult(head, recordWords, extension, items, itemsLength);
}
