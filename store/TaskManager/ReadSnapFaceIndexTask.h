// Read access to one snapshot file: the keys of its index in a time
// range, the lookup of one key, a key's match result, and its blocks with
// their checks. The snapshot searches and the match-result write-back read
// through CReadSnapFaceIndexTask; the spare-time extraction walks a file's
// blocks in order with CReadFaceInfoTask, from where it stopped last.
//
// A file opens only when its head describes the fixed snapshot layout
// (IsUsableAdditionalHead): every head field places reads or sizes
// buffers. A file whose head does not, or whose file GUID no block names
// (IsHeadOfItsBlocks), is opened by the head its block 0 names
// (RecoverAdditionalHead), as the store rebuilds it, and its index is
// never written back. The index's unused entries are skipped, not taken
// as its end: damage can leave a hole with valid entries behind it. A slot
// whose time lies outside its block's is judged by the block's frames
// (JudgeSnapIndexSlots): it takes the time of the frame it held, or is not
// listed; a write-back of the index stores the time taken. Under
// the store's read-only setting the file opens for reading, the index the
// store's opening repaired in memory (CHeldRepairs) stands in for the
// card's, and the index is never written back.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AdditionalReadWrite.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFileFormat.h"
#include "store/StoreManager/FaceFrame.h"

#include <cstdint>
#include <list>
#include <vector>

// A key of a search with the entry's match result.
struct SnapFaceKeyRecord {
    uint64_t ullSnapTime;
    uint32_t dwID;
    uint32_t dwResult0;
    uint32_t dwResultFlag;
    uint32_t dwResult2;
};

// ReadBlock results.
enum : uint32_t {
    SNAP_BLOCK_OK = 0,
    SNAP_BLOCK_BAD = 2,   // marked bad, or the block table unreadable: stop
    SNAP_BLOCK_END = 3,   // past the end, unreadable, or of an earlier use
};

class CReadSnapFaceIndexTask {
public:
    static constexpr uint32_t kDefaultLimit = 20000;
    static constexpr uint32_t kMaxLimit = 200000;

    CReadSnapFaceIndexTask(uint32_t start, uint32_t end);
    virtual ~CReadSnapFaceIndexTask();
    CReadSnapFaceIndexTask(const CReadSnapFaceIndexTask&) = delete;
    CReadSnapFaceIndexTask& operator=(const CReadSnapFaceIndexTask&) = delete;

    // Opens file `fileIndex` of the path and reads its index; *blockSize
    // gets the head's block size. False (closed) for a file that is not a
    // usable snapshot file and whose head cannot be recovered.
    bool Open(const GUID* path, uint32_t fileIndex, uint32_t* blockSize);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    // 1 .. 200000; anything else leaves the limit.
    void SetLimit(int n);

    // Appends the used entries of the range until `keys` holds the limit
    // (the list's size counts, so one limit bounds a search over files).
    void CollectKeys(std::list<SnapFaceKeyRecord>* keys) const;
    bool Find(uint32_t timeLow, uint32_t timeHigh, uint32_t id, int* blockNumber, FaceMatchResult* out) const;
    bool Contains(uint32_t timeLow, uint32_t timeHigh, uint32_t id) const;
    bool HasResult(uint32_t timeLow, uint32_t timeHigh, uint32_t id) const;
    // The entry's result in memory only.
    bool UpdateMatch(uint32_t timeLow, uint32_t timeHigh, uint32_t id, const FaceMatchResult* result);
    [[nodiscard]] bool WriteIndex();
    // Block n into the buffer (the head's block size): SNAP_BLOCK_*.
    uint32_t ReadBlock(CBlockBuffer& block, uint32_t n);
    // Block n is marked bad in the block info: its write failed and its
    // data went on in the next block.
    bool IsMarkedBad(uint32_t n);

    const AdditionalFileHead& Head() const { return m_head; }
    // The file opened last (kept after Close).
    const GUID& GetPathGUID() const { return m_PathGUID; }
    uint32_t GetFileIndex() const { return m_dwIndex; }
    const PrivateFaceHeader& Private() const { return m_private; }

protected:
    // The block table on first need.
    bool LoadBlockTable();
    // The used entry of the key, null when none.
    const SnapFaceIndex* FindEntry(uint32_t timeLow, uint32_t timeHigh, uint32_t id) const;

    GUID m_PathGUID{};
    uint32_t m_dwIndex = 0;
    uint32_t m_dwStart;
    uint32_t m_dwEnd;
    CAdditionalReadWrite m_file;
    AdditionalFileHead m_head{};
    std::vector<AdditionalBlockInfo> m_blockTable;
    uint32_t m_dwIndexCount = 0;
    std::vector<SnapFaceIndex> m_entries;
    // 1 for a slot judged not sound (JudgeSnapIndexSlots): never listed.
    std::vector<uint8_t> m_unsound;
    uint32_t m_dwLimit = kDefaultLimit;
    PrivateFaceHeader m_private{};
    // The head on the card was damaged; m_head was recovered from block 0.
    bool m_bRecovered = false;
};

class CReadFaceInfoTask : public CReadSnapFaceIndexTask {
public:
    using CReadSnapFaceIndexTask::CReadSnapFaceIndexTask;

    // Opens the segment's file and resumes at the extraction's progress.
    bool Open(const PlaybackSegment& file, uint32_t* blockSize);
    // The next block of the range that is not bad: false at the end (the
    // table freed) or when the block cannot be read or is of an earlier use
    // (the position stays).
    bool NextBlock(CBlockBuffer& block, uint32_t* n);
    bool AtEnd() const { return m_dwNextBlock >= m_head.dwBlockCount; }
    void CloseAndRewind();
    uint32_t GetBlockPosition() const { return m_dwInBlock; }
    // UpdateMatch, and the index written after 30 s or 32 updates.
    bool UpdateMatchAndFlush(uint32_t timeLow, uint32_t timeHigh, uint32_t id, const FaceMatchResult* result);

private:
    uint32_t m_dwUpdates = 0;
    uint32_t m_dwLastWrite = 0;
    uint32_t m_dwInBlock = 0;
    uint32_t m_dwNextBlock = 0;
};
