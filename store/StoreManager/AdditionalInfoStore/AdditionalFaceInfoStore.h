// The snapshot store the library makes, once for faces and once for
// vehicles. Beside the writing of the base it keeps the index: every face
// and vehicle record of a frame handed in gets an index entry, which
// travels with the block holding the frame's record head and enters the
// writing file's index when that block is written. The index section is
// written after 15 new entries, at a writer pass once 20 s passed since
// the last write, and whenever the file is flushed; once the entries of a
// frame are on the card, the finished-writing callback is told its snap
// time.
//
// Match results handed in by the background tasks wait until the next
// writer pass and are then stored into the index of their file (an entry
// with a positive result keeps it against a later negative one).
//
// Locks, beyond the base's: the pending-frame lock guards the snap times of
// frames whose entries are not yet on the card (a multiset: two frames may
// share a snap time), taken under the block lock at input and under the
// file lock when the index is written; the match-result lock guards the
// results waiting for a pass and is taken before the file lock. The
// callback runs under the file lock, without the pending-frame lock.
#pragma once

#include "store/StoreManager/AdditionalInfoStore/AdditionalInfoStoreBase.h"
#include "store/StoreManager/AdditionalInfoStore/ExplainBlockToFrame.h"
#include "store/StoreManager/FaceFrame.h"

#include <map>
#include <set>

using FaceMatchResults = std::map<FaceMatchKey, FaceMatchResult>;

class CAdditionalFaceInfoStore : public CAdditionalInfoStoreBase {
public:
    static constexpr uint32_t kIndexWriteCount = 15;
    static constexpr uint32_t kIndexWriteSeconds = 20;

    CAdditionalFaceInfoStore(uint32_t fileType, uint32_t dataType, uint32_t blockSize, uint32_t blockTimeout);
    ~CAdditionalFaceInfoStore() override;

    // One snapshot frame in a memory block of the pool: false when the
    // block is missing or shorter than `length`, the store only reads, or
    // the blocks it needs cannot be had. A frame that does not parse is
    // stored without index entries.
    bool InputData(CMemBlock* block, uint32_t length) override;
    // True while a frame of the snap time waits for its entries to reach
    // the card.
    bool IsFrameWriting(uint64_t snapTime) override;
    // Kept for the next writer pass; a key already waiting keeps its
    // result.
    bool AddFaceMatchResults(const GUID& path, uint32_t index, const FaceMatchResults& results);
    // The extraction's progress into the file's private header; false when
    // the store does not know the file or the write failed (told).
    bool UpdateExtractFeatureProc(const GUID& path, uint32_t index, uint32_t time, uint32_t blockNo,
                                  uint32_t position);
    void Stop() override;

protected:
    void OnBlockWritten(AdditionalFileInfo* file, CAdditionalBlock* block) override;
    bool CanFileTakeBlock(AdditionalFileInfo* file, CAdditionalBlock* block) override;
    void CheckIndexFlush(AdditionalFileInfo* file) override;
    void OnIndexWritten(AdditionalFileInfo* file) override;
    bool OnWritePass() override;
    std::unique_ptr<CAdditionalBlock> NewBlock(uint32_t size) override;
    void OnBlockDropped(CAdditionalBlock* block) override;
    void CollectBlockFrames(const CBlockBuffer& block, uint32_t n, FaceKeyBlockMap* keys) override;
    void ReleaseBlockFrames() override;
    int32_t PendingFrameBlock() const override;
    void RebuildIndex(AdditionalFileInfo* file, FaceKeyBlockMap* keys, uint32_t judgedBelow) override;
    bool ConfirmNextSnapFaceIndexPos(AdditionalFileInfo* file) override;

    // The block's entries into the file's index, at the block's number.
    void AddBlockIndex(AdditionalFileInfo* file, CAdditionalBlock* block);
    // The index has room for more entries than the block carries.
    bool HasIndexRoom(AdditionalFileInfo* file, CAdditionalBlock* block);
    // Results into the index of the open or closed file (file lock taken).
    void ApplyFaceMatchResults(const GUID& path, uint32_t index, const FaceMatchResults& results);
    static void ApplyResults(std::vector<SnapFaceIndex>* entries, const FaceMatchResults& results);
    // The valid entries moved up over the holes between them, in their
    // order; the next free entry after them.
    static void CloseIndexHoles(AdditionalFileInfo* file);
    // Index written, then OnIndexWritten, the added count 0 and the time
    // of the write noted.
    void WriteIndexNow(AdditionalFileInfo* file);

private:
    void OnFinishWritting(uint64_t snapTime);
    // The progress did not reach the file: logged and told; false.
    bool progressLost(const GUID& path, uint32_t index);

    // Frames dropped unwritten leave the pending set without a callback.
    void ForgetFrame(uint64_t snapTime);

    CExplainBlockToFrame m_splitter;
    CLock m_pendingLock;
    std::multiset<uint64_t> m_pendingFrames;
    CLock m_resultLock;
    std::map<GUID, std::map<uint32_t, FaceMatchResults>, GUIDLess> m_pendingResults;
};
