// The snapshot store the library makes, once for faces and once for
// vehicles. Beside the writing of the base it keeps the index: every face
// and vehicle record of a frame handed in gets an index entry, which
// travels with the block holding the frame's record head and enters the
// writing file's index when that block is written. The index section is
// written (whole, and only when the card does not hold it as it is) after
// 15 new entries, when a reader lists the files (at most once a second per
// file), at a writer pass once 20 s passed since the last write, and
// whenever the file is flushed or closed. Once the entries of a frame are
// on the card, the finished-writing callback is told its snap time: the
// 15-entry write is what keeps that callback within a few frames of the
// camera's hand-in, so it stays though a crash would cost no frame without
// it (the next opening rebuilds the index of a file left being written
// from its blocks).
//
// A frame whose record runs from a full file's last block into the next
// file is listed only once it is whole on the card: at the full file's
// close its entries leave that file's index (and before the file's last
// block is written, when they reached the card while the file was being
// written), and they go back into the closed file's index, written in
// place, once the block holding the frame's end has landed (into the
// index in memory while the full file's close is owed, which the close's
// next try writes). A power loss between leaves the frame unlisted, never
// listed and unreadable.
//
// Match results handed in by the background tasks wait until the next
// writer pass and are then stored into the index of their file (an entry
// with a positive result keeps it against a later negative one).
//
// Locks, beyond the base's: the pending-frame lock guards the snap times of
// frames whose entries are not yet on the card (a multiset: two frames may
// share a snap time), taken under the block lock at input and under the
// file lock when the index is written, and the frames running on from a
// full file; the match-result lock guards the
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
    // The extraction's progress into the file's private header (in memory
    // for a full file whose close is owed, written with its close); false
    // when the store does not know the file or the write failed (told).
    bool UpdateExtractFeatureProc(const GUID& path, uint32_t index, uint32_t time, uint32_t blockNo,
                                  uint32_t position);
    void Stop() override;

protected:
    void OnBlockWritten(AdditionalFileInfo* file, CAdditionalBlock* block) override;
    bool CanFileTakeBlock(AdditionalFileInfo* file, CAdditionalBlock* block) override;
    void HoldUnfinishedFrame(AdditionalFileInfo* file) override;
    void OnCloseGivenUp(AdditionalFileInfo* file) override;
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
    // The entries of a frame running on from a full file, out of its index
    // until the frame's last block lands.
    struct HeldFrame {
        uint64_t ullFrame;
        GUID PathGUID;
        uint32_t dwIndex;
        // The use of the file they belong to, and where they go.
        GUID FileGUID;
        uint32_t dwFrom;
        std::vector<SnapFaceIndex> Entries;
        bool bAnnounced;
    };

    void OnFinishWritting(uint64_t snapTime);
    // The held frames numbered `frame` leave the list; the frame leaves the
    // unfinished ones.
    std::vector<HeldFrame> TakeHeld(uint64_t frame);
    // What became of a held frame's entries: in the closed file's index
    // (or its owed close's), refused by the card (kept, tried again), or
    // no longer the file's to take (forgotten).
    enum class HeldFate { Listed, Refused, Gone };
    // Into the closed file's index, after the landing file's data is on
    // the card (into its index in memory while its close is owed); a
    // refusal is told once and the entries kept until they land, tried
    // again at the pace of a refused write (SettleHeldFrames).
    void WriteHeldFrame(AdditionalFileInfo* landing, const HeldFrame& held);
    // One try; the file the frame's last block landed in is flushed first
    // (`flushRefused` set when that flush was refused).
    HeldFate TryHeldFrame(CAdditionalReadWrite* landing, const HeldFrame& held, bool* flushRefused = nullptr);
    // The held frames whose index write the card refused, tried again when
    // due (`last`: all, and what is still refused is forgotten). File lock
    // held.
    void SettleHeldFrames(bool last);
    // The entries back at their place in the index in memory of a file
    // whose close is owed; false when that place is no longer theirs.
    static bool RestoreHeldEntries(AdditionalFileInfo* file, const HeldFrame& held);
    // A held frame that will not be listed leaves the pending set.
    void ForgetHeld(const HeldFrame& held);
    // A closed file's index as the card holds it, by a usable head;
    // `refused` set when the card refused its opening or a read.
    static bool ReadClosedIndex(const GUID& path, uint32_t index, CAdditionalReadWrite* file,
                                AdditionalFileHead* head, std::vector<SnapFaceIndex>* entries, uint32_t blockSize,
                                bool* refused = nullptr);
    // The progress did not reach the file: logged and told; false.
    bool progressLost(const GUID& path, uint32_t index);

    // Frames dropped unwritten leave the pending set without a callback.
    void ForgetFrame(uint64_t snapTime);

    CExplainBlockToFrame m_splitter;
    // Frame numbers, under the block lock.
    uint64_t m_frameNumber = 0;
    CLock m_pendingLock;
    std::multiset<uint64_t> m_pendingFrames;
    // Frames with entries whose record runs past its first block and whose
    // last block has not landed.
    std::set<uint64_t> m_unfinished;
    std::vector<HeldFrame> m_held;
    // Held frames whose last block landed and whose index write the card
    // refused, with the file their last block landed in; under the file
    // lock.
    struct RefusedHeld {
        HeldFrame Frame;
        GUID LandingPath;
        uint32_t dwLandingIndex;
        CRefusedWrite Tries;
    };
    std::vector<RefusedHeld> m_refusedHeld;
    CLock m_resultLock;
    std::map<GUID, std::map<uint32_t, FaceMatchResults>, GUIDLess> m_pendingResults;
};
