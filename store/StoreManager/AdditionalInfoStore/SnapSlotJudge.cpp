/*
 * Finds index slots whose time does not fit their block and corrects them in memory from the
 * frames stored there. A first pass over the block times gathers the suspects by block, and
 * without any the work ends before a block is read. Each suspect block is then explained once, and
 * its slots are kept, given a new time or marked unsound. The set of listed keys is shared by all
 * suspects and grows with each correction, so that two slots do not take the same frame.
 */
#include "store/StoreManager/AdditionalInfoStore/SnapSlotJudge.h"

#include "store/AVPReadWrite/AdditionalReadWrite.h"
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/GuidOrder.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AdditionalInfoStore/ExplainBlockToFrame.h"

#include <cstring>
#include <map>
#include <set>

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\SnapSlotJudge";

// The keys of the frames whose record head lies in block n: the block and
// the blocks the last of those frames goes on in (passing over blocks
// marked bad, where the writer went on at the next one). False when block
// n cannot be read or is not of the head's use.
bool framesBegunIn(CAdditionalReadWrite* file, const AdditionalFileHead& head,
                   const std::vector<AdditionalBlockInfo>& blocks, uint32_t n, std::set<FaceMatchKey>* out) {
    CBlockBuffer block(head.dwBlockSize);
    CExplainBlockToFrame splitter;
    FaceKeyBlockMap keys;
    for (uint32_t at = n; at < head.dwBlockCount; ++at) {
        if (at > n && at < blocks.size() && blocks[at].Mark == BAD_BLOCK_GUID) continue;
        AdditionalBlockTail tail{};
        const bool read = block.GetBuffer() && file->ReadSectionBlock(head, block, at);
        if (read) std::memcpy(&tail, block.GetBuffer() + block.GetSize() - ADDITIONAL_TAIL_LEN, sizeof tail);
        if (!read || tail.FileGUID != head.FileGUID || !splitter.SetBlockForExplain(block, at)) {
            // Failing on block n itself gives no basis for a judgement, so the caller leaves its
            // slots alone. Failing on a later block only ends the walk, and the keys gathered so
            // far still count.
            if (at == n) return false;
            break;
        }
        // With n = 7 and a frame running through blocks 8 and 9, the pending start is 7 after
        // blocks 7 and 8, so the walk goes on. After block 9 it is no longer 7 and the walk ends.
        if (splitter.ExplainStep(&keys) == EXPLAIN_STOP || splitter.PendingStartBlock() != static_cast<int32_t>(n))
            break;
    }
    // The last block read may also begin frames of its own; their keys carry that block's number
    // and are left out.
    for (const auto& key : keys)
        if (key.second == n) out->insert(key.first);
    return true;
}

}  // namespace

void JudgeSnapIndexSlots(CAdditionalReadWrite* file, const AdditionalFileHead& head,
                         const std::vector<AdditionalBlockInfo>& blocks, std::vector<SnapFaceIndex>* entries,
                         std::vector<uint8_t>* unsound) {
    // Sized before any return, so the caller can index it by slot even when nothing is suspect.
    unsound->assign(entries->size(), 0);
    // Block -> the slots naming it whose time lies outside its times.
    std::map<uint32_t, std::vector<size_t>> suspects;
    for (size_t at = 0; at < entries->size(); ++at) {
        const SnapFaceIndex& entry = (*entries)[at];
        if (!IsListedSnapIndexEntry(entry) || entry.wBlock >= head.dwBlockCount || entry.wBlock >= blocks.size() ||
            blocks[entry.wBlock].Mark == BAD_BLOCK_GUID)
            continue;
        uint32_t start = blocks[entry.wBlock].dwStartTime, end = blocks[entry.wBlock].dwEndTime;
        if (start == 0 && end == 0) {
            start = head.dwStartTime;
            end = head.dwEndTime;
        }
        const uint32_t s = SnapSeconds(entry.ullSnapTime);
        // Both ends are inclusive: with block times 1000 to 1010, a slot at 1010 passes and one at
        // 1011 is suspect. Without times in the block info or the file head there is nothing to
        // judge by.
        if ((start == 0 && end == 0) || (s >= start && s <= end)) continue;
        suspects[entry.wBlock].push_back(at);
    }
    if (suspects.empty()) return;
    std::set<FaceMatchKey> listed;
    for (const SnapFaceIndex& entry : *entries)
        if (IsListedSnapIndexEntry(entry)) listed.insert(FaceMatchKey{entry.ullSnapTime, entry.dwRecordID});
    for (const auto& block : suspects) {
        std::set<FaceMatchKey> begun;
        if (!framesBegunIn(file, head, blocks, block.first, &begun)) continue;
        for (size_t at : block.second) {
            SnapFaceIndex& entry = (*entries)[at];
            // A frame in the block bears this very key, so the slot is right and the block's times
            // are not.
            if (begun.count(FaceMatchKey{entry.ullSnapTime, entry.dwRecordID}) != 0) continue;
            std::vector<uint64_t> found;
            // If the block begins two frames with the slot's id and another slot lists one of
            // them, the other is the single candidate. With none or several left, the choice would
            // be a guess and the slot is marked.
            for (const FaceMatchKey& key : begun)
                if (key.dwID == entry.dwRecordID && listed.count(key) == 0) found.push_back(key.ullSnapTime);
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "snapshot index slot %u (time %llu, id %u) lies outside the times of its block %u; %s",
                        static_cast<unsigned>(at), static_cast<unsigned long long>(entry.ullSnapTime),
                        entry.dwRecordID, block.first,
                        found.size() == 1 ? "the frame begun there gives its time" : "not listed");
            if (found.size() != 1) {
                (*unsound)[at] = 1;
                continue;
            }
            entry.ullSnapTime = found.front();
            // The corrected key counts as listed from here on, so a later suspect with the same id
            // cannot claim this frame too.
            listed.insert(FaceMatchKey{entry.ullSnapTime, entry.dwRecordID});
        }
    }
}
