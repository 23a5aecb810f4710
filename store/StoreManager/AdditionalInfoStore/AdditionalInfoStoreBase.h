// The writing side of the snapshot files of one kind (faces: file type 8,
// data type 1; vehicles: 9, 2). A frame handed in is packed as a record
// into 256 KiB blocks held in memory; a block that is full, or that saw no
// input for the block time-out, waits for the next writer pass, which
// writes it at the current block of the store's writing file, taking a new
// file from the path manager when there is none or the current one is full.
// Full files are kept in the closed-file list; at stop the writing files
// are closed with status 3 (being written at the last orderly stop).
//
// A full file's close (its index and block info, a flush, the head with
// status 2, a flush) that the card refuses is owed: the file stays in
// memory, listed among the closed files, and its close is tried again, all
// of it, at a writer pass once the card took some write since the refusal,
// else about once a second (CRefusedWrite::Waits), and at the stop (or its
// path's removal); it is told once. What reaches the
// file meanwhile (the entries of the frame that ran on from it into the
// next file, match results, extraction progress, a delete) goes into the
// file in memory and to the card with the next try. A refusal counts as
// the close's own only when the card took some other write since the one
// before: while the card as a whole is away (a loose contact, for seconds)
// the close waits. A close refused kCloseTries times of its own, or still
// refused at the stop, is given up: the file stays marked as being written
// (status 1), and the next opening repairs it from its blocks.
//
// A file rebuilt as its path opens (AdditionalFileUpkeep.cpp) whose index,
// block info or head the card refuses is owed the same way: its rebuild,
// in memory, is its close, written whole at each try with the status the
// rebuild found (3 or 2), and listed among the closed files meanwhile; the
// readers list the index the rebuild holds in memory (CHeldRepairs) until
// it is on the card, never the one the card still has, which may name
// frames cut off. Given up, the file stays marked as being written, and the
// next opening rebuilds it again.
//
// The card away. A data block or a new file's layout (or its table entry)
// that the card refuses is judged by the store's one judgement
// (CAVPReadWrite::CardRefuses): the card's as a whole while the card took
// no other write since the write's refusal before (the first refusal tells
// nothing yet), the sector's own once it did, whatever a flush says. While
// the card refuses, the block stays first in line for its place (not
// marked bad), the new file stays the store's (its claim held, not given
// back) with its opening (a head read the card refused when it answered
// nothing), layout and table entry to try again, and the writer
// passes try again as soon as the card took some write since the refusal
// (so that the try falls between drop-outs, not in the next one), else
// about once a second; what was handed in waits in the blocks meanwhile (8
// at most), and goes on by itself once the card takes writes again. Each
// file's refusals are told once until a write of it goes in (a block's only
// from its second refused try: its first may be made good by the next). A
// block's refusal of its own is a bad block (below); a new file whose
// opening or layout is refused kCloseTries times of its own is given back.
//
// At most 8 blocks exist: a frame that needs another one is refused until a
// writer pass frees one, and nothing already stored is lost.
//
// Write errors. Every failed write is logged and told to the host with its
// file (CAdditionalFileHost::WriteFailed), and no store call reports
// success for it. A data block whose write its sector refuses (above) is
// marked bad in the block info, which goes to the card at once, and is
// written again at the next block (of the next file when that was the
// last): readers and the repair walk pass over a block marked bad, so a
// frame going on across it stays whole, and a frame's index entries name
// the block its record head landed in. A file that cannot be opened, or
// whose layout or table entry its sectors refuse (above), gets no block and
// is given back (offered again only when the group has no other file); a
// block that finds no file to land in for such a failure, or meets 8 bad
// blocks in a row, stays first in line for the next writer pass. Only when no file can be had at all
// (no storage, the card full without covering) is a block dropped.
//
// Locks. The block lock guards the block lists and count; the file lock
// the closed-file list, the open-file map and every read or write of the
// files. The two are never held together. The writer lock makes one writer
// pass at a time: passes run on every record path's thread, and two of
// them would write the consecutive blocks of one record out of order and
// could both take a writing file. The path manager is called with neither
// the file lock nor the block lock held: it calls back into the stores
// under its own lock. Stop runs a last writer pass, so that every frame a
// caller handed in before it reaches the card; the stores stop before the
// path manager does. The store's stop first waits a bounded time for a card
// out for a moment (SettleAtStop, StopWait.h), and the writing files'
// closes the card refuses meanwhile are owed as a full file's are.
//
// Under the store's read-only setting nothing is packed and nothing is
// written.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AdditionalReadWrite.h"
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/CardWrites.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFileFormat.h"
#include "store/StoreManager/AdditionalInfoStore/ExplainBlockToFrame.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CMemBlock;
struct StopOwed;

// What a snapshot store asks of the path manager: a record file to write
// (GetRECFile) and the news that a file changed state (UpdateRECFile, with
// the store's data type as its value); and what it tells the host.
class CAdditionalFileHost {
public:
    virtual ~CAdditionalFileHost() = default;
    virtual bool GetRECFile(const GUID& group, RECFileInfo* file) = 0;
    // GetRECFile; when it hands out nothing, *writeFailed says whether a
    // write failed on the way (the logs of the file due for reuse could not
    // be trimmed; the host heard of it) rather than no file being there.
    virtual bool TakeRECFile(const GUID& group, RECFileInfo* file, bool* writeFailed) {
        *writeFailed = false;
        return GetRECFile(group, file);
    }
    virtual bool UpdateRECFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue) = 0;
    // A file handed out that the store could not lay out or whose table
    // entry did not take: it is given up, offered again only when the
    // group has no other file (CPathManager::RemoveFileFromList).
    virtual void RemoveFile(const GUID& group, const RECFileInfo& file) = 0;
    // A write of the file failed (the store logged it): `badTrack` for a
    // data block, which is marked bad while its data goes on in the next
    // block; otherwise its head, index, block info or table entry. The
    // host hears OnBadTrack or OnWriteFail with the file.
    virtual void WriteFailed(const GUID& path, uint32_t index, bool badTrack) = 0;
};

// One closed (full) file of the store's type.
struct AdditionalStoreFile {
    GUID PathGUID;
    uint32_t dwIndex;
    uint32_t dwStartTime;
    uint32_t dwEndTime;
    uint32_t dwBlockCount;
};

// The open writing file of one path, with its head, private header,
// block-info table and index held in memory.
struct AdditionalFileInfo {
    AdditionalStoreFile File{};
    AdditionalFileHead Head{};
    CAdditionalReadWrite RW;
    PrivateFaceHeader Private{};
    std::vector<AdditionalBlockInfo> BlockInfo;
    std::vector<SnapFaceIndex> Index;
    // In memory only: 1 where a frame's entries begin.
    std::vector<uint8_t> FrameStart;
    uint32_t dwIndexCount = ADDITIONAL_INDEX_COUNT;
    uint32_t dwNextIndexPos = 0;
    // Entries added since the index section was last written.
    uint32_t dwAdded = 0;
    uint32_t dwLastIndexWrite = 0;
    // Entries up to here were announced as written (OnIndexWritten): an
    // index written twice announces each frame once.
    uint32_t dwAnnounced = 0;
    // The index read from the card has valid entries behind its first
    // unused one: damage, not the end of the used entries.
    bool bIndexHole = false;
    // In memory only: the frame whose entries were added last (0: none)
    // and where they begin.
    uint64_t ullLastFrame = 0;
    uint32_t dwLastFrameFrom = 0;
    // Entries left the index in memory that the card may still hold: the
    // next flush writes the index.
    bool bIndexStale = false;
    // A refused write of the file was told; none of its writes went in
    // since (TellRefused).
    bool bRefusalTold = false;
    // The tries of the writing file's index (and the head that publishes
    // it) while the card refuses them: about one a second, not one every
    // writer pass or listing (IndexWaits).
    CRefusedWrite IndexTries;
    // A part (the head with its private header, the index, the block
    // info) goes as the sectors of it the card does not hold as they are
    // now, nothing when it holds them all (a flash card wears by what is
    // written): the file's handle tracks what the card took of each
    // (CAdditionalReadWrite). A file read from the card is not known, and
    // after any refusal of the file's writes or flushes (ForgetCard) no
    // part is: while a refused write is owed every part goes whole again
    // at each try, since the card taking the parts before the refused one
    // is the evidence that tells a worn sector from a card out.
    void ForgetCard() { RW.ForgetTables(); }
    // The last publish of the writing file for a reader (store clock, ms):
    // readers publish it at most once per kPublishMs.
    uint64_t ullPublishedMs = 0;
    bool bPublished = false;
};

// The progress of the spare-time feature extraction in a file's private
// header.
class CPrivateFaceHeader {
public:
    // {24, 1, 0 ...}.
    static void Reset(PrivateFaceHeader* header);
    // dwTime only rises.
    static void SetTime(PrivateFaceHeader* header, uint32_t time);
    static void SetExtractFeatureProc(PrivateFaceHeader* header, uint32_t time, uint32_t blockNo, uint32_t position);
    static uint32_t GetExtractFeatureProc(const PrivateFaceHeader& header, uint32_t* blockNo, uint32_t* position);
};

// A data block being filled: record bytes from 0, the tail in the last 32
// bytes.
class CAdditionalBlock : public CBlockBuffer {
public:
    explicit CAdditionalBlock(uint32_t size);
    // Tail zero, first record ADDITIONAL_NO_RECORD, no data.
    virtual void Reset();
    uint32_t FreeSpace() const;
    // Copies what fits of the bytes at the used length; how many.
    uint32_t Append(const void* data, uint32_t n);
    bool IsFull() const { return FreeSpace() == 0; }
    // Widens the block's times by t; with `first`, the first record begins
    // here at the used length unless one began before.
    void NoteTime(uint32_t t, bool first);
    AdditionalBlockTail* Tail() const;
};

// An index entry on its way to the card; `bFrameStart` marks the first
// entry of each frame, so that frames sharing a snap time are announced
// one by one; `ullFrame` is the store's number of the frame.
struct PendingIndexEntry {
    SnapFaceIndex Entry;
    bool bFrameStart;
    uint64_t ullFrame;
};

// A block with the index entries of the records whose head lies in it.
class CAddtionalFaceBlock : public CAdditionalBlock {
public:
    using CAdditionalBlock::CAdditionalBlock;
    void Reset() override;
    // The entries of frame number `frame`.
    void AddEntries(const std::vector<SnapFaceIndex>& entries, uint64_t frame);
    std::vector<PendingIndexEntry> Entries();
    size_t EntryCount();
    // The frame with entries whose record, begun in an earlier block, ends
    // in this one; 0 when none.
    void SetFrameEnd(uint64_t frame);
    uint64_t FrameEnd();

private:
    CLock m_lock;
    std::vector<PendingIndexEntry> m_entries;
    uint64_t m_frameEnd = 0;
};

using FinishWritingCallback = void (*)(uint32_t snapTimeLow, uint32_t snapTimeHigh, void* user);

class CAdditionalInfoStoreBase {
public:
    static constexpr uint32_t kMaxBlocks = ADDITIONAL_MAX_WRITER_BLOCKS;
    // Readers' listings publish the writing file at most this often.
    static constexpr uint64_t kPublishMs = 1000;

    CAdditionalInfoStoreBase(uint32_t fileType, uint32_t dataType, uint32_t blockSize, uint32_t blockTimeout);
    virtual ~CAdditionalInfoStoreBase();
    CAdditionalInfoStoreBase(const CAdditionalInfoStoreBase&) = delete;
    CAdditionalInfoStoreBase& operator=(const CAdditionalInfoStoreBase&) = delete;

    // The path manager (not owned; null: no file can be had).
    void SetHost(CAdditionalFileHost* host) { m_pHost = host; }
    void SetFinishWritingCallback(FinishWritingCallback callback, void* user);
    uint32_t GetFileType() const { return m_FileType; }
    uint32_t GetDataType() const { return m_dwDataType; }

    // One snapshot frame.
    virtual bool InputData(CMemBlock* block, uint32_t length) = 0;
    virtual bool IsFrameWriting(uint64_t) { return false; }
    // The last writer pass, then the writing files are closed with status 3.
    virtual void Stop();
    // At the store's stop, one look of its wait for the card (StopWait.h):
    // the blocks being filled wait for the writer, a writer pass tries what
    // is due (blocks, a new file's layout, owed closes and table entries),
    // and once no block waits the writing files are closed with status 3,
    // a close the card refuses owed as a full file's is; what is still owed
    // is added to `owed`. Stop then gives up what the card still refuses.
    void SettleAtStop(StopOwed* owed);

    // Packs a record of `length` frame bytes into the blocks; `touched`
    // gets the blocks it went into, the first holding its head. False
    // (nothing packed) when the blocks it needs cannot be had.
    bool PackFrame(uint32_t t, const uint8_t* frame, uint32_t length, std::vector<CAdditionalBlock*>* touched);
    // Blocks being filled whose end time + the time-out lies before now wait
    // for the writer (0xFFFFFFFF: all); true when one moved.
    bool PrepareWriteBlocks(uint32_t now);
    // The writer pass; true when a block was written.
    bool WriteBlocks(const GUID& group);

    // --- Files found, recycled, expired and listed (AdditionalFileUpkeep.cpp).
    //
    // Under the read-only setting files are adopted in memory only: a file
    // left being written, or open at the last stop, is listed as it is and
    // never reopened for writing; nothing is deleted and no head or index
    // is written.

    // A file of this type found when its path opens: status 2 joins the
    // closed files, status 3 (and 1) becomes the path's writing file again;
    // `file->byStatus` follows. A file whose head is damaged (a file GUID
    // that no block names included) but whose block 0 names its use, a
    // file whose head has none of the three statuses, or a status-3 file
    // whose index has entries behind a hole, is rebuilt from its blocks
    // like a file cut off and closed with status 2 (read-only: in memory). A file that the table
    // lists with status 1, 2 or 3 is never given up for its head: one
    // that cannot be rebuilt is kept as it is and not listed. A head still
    // "being written" under a recording host (the card refused the file's
    // repair as the path opened, or a crash came between a head and the
    // table entry) is rebuilt first, as RepairRecord does; a file whose
    // rebuild is owed stays as it is listed. False only for a file of
    // another status whose head is not usable (the path manager frees it).
    bool PushStoreFile(RECFileInfo* file);
    // A file left being written: its blocks of the current use are walked,
    // its index rebuilt from their frames, and it is closed with status 3
    // (blocks left) or 2 (full, or its head was damaged); `file->byStatus`
    // follows; a head of no status is rebuilt and closed with status 2.
    // What the card refuses of the rebuild's writes is owed (above), and
    // `file->byStatus` stays 1 until it lands. True also when the file
    // cannot be read (it stays as it is).
    bool RepairRecord(RECFileInfo* file);
    // The path's files leave the store; its writing file is closed with
    // status 3.
    bool RemoveStorePath(const GUID& path);
    // A closed file that another stream type took: true when it was held.
    bool RemoveStoreFile(const RECFileInfo& file);
    // The path manager recycles the closed file.
    bool DeleteOldFileInfo(const RECFileInfo& file);
    // Records older than t go; blocks that straddle t stay. False when a
    // write failed.
    bool DeleteRecordBefore(uint32_t t);
    // The blocks waiting for the writer are dropped and the entries dated
    // from t on go, by their own times; a straddling block's range ends
    // before t. False when a write failed.
    bool DeleteAheadRecord(uint32_t t);
    // The files covering [from, to]; an open file (its index and head
    // published first, and the blocks being filled sent to the writer, at
    // most once per kPublishMs) comes with end 0. True when any.
    bool GetPlayFileList(uint32_t from, uint32_t to, std::list<AdditionalStoreFile>* out);
    // The files whose extraction is not through; *earliest is lowered to
    // their progress times. True when any.
    bool GetExtractFeatureFileList(uint32_t* earliest, std::list<AdditionalStoreFile>* out);

    // For tests and the manager: blocks in existence, and waiting.
    uint32_t BlockCount();
    size_t WaitingBlocks();
    std::list<AdditionalStoreFile> ClosedFiles();

protected:
    // What taking a new writing file came to.
    enum class FileTaking { Taken, NoFile, WriteFailed };
    // A new writing file from the path manager into *out, laid out afresh
    // (sections, head, flush) and its table entry written last. NoFile
    // when none can be had; WriteFailed when a write of its layout or its
    // table entry failed (told; the file given back, or, with the
    // card away, kept for a try at most about once a second), or the path
    // manager's own write on the way to handing one out. Called without
    // locks.
    FileTaking GetWritingFile(const GUID& group, uint32_t startTime, std::unique_ptr<AdditionalFileInfo>* out);
    // Head times from the block info, the index (when entries were added)
    // and the block-info section to the card.
    [[nodiscard]] bool FlushWritingFile(AdditionalFileInfo* file);
    // A flush, the head with the status, a flush; the file is closed. When
    // one of them fails it stays open, for another try or its caller to
    // close.
    [[nodiscard]] bool CloseWritingFile(AdditionalFileInfo* file, uint8_t status);
    void UpdateOneBlockInfo(AdditionalFileInfo* file, const CAdditionalBlock& block, bool failed);
    // The file's index (its dwIndexCount entries), block info or head (with
    // its private header): the sectors of it the card does not hold as
    // they are now (AdditionalFileInfo::ForgetCard); a refusal forgets
    // what the card holds of every part.
    [[nodiscard]] bool WriteIndex(AdditionalFileInfo* file);
    [[nodiscard]] static bool WriteBlockInfo(AdditionalFileInfo* file);
    [[nodiscard]] static bool WriteHead(AdditionalFileInfo* file);
    // A flush of the file; refused, what the card holds of it is unknown.
    [[nodiscard]] static bool FlushFile(AdditionalFileInfo* file);
    // Whether the head (with its private header) is the card's as it is.
    static bool CardHasHead(const AdditionalFileInfo& file);
    // The file's record as the path manager keeps it.
    RECFileInfo FileRecord(const AdditionalFileInfo& file, uint8_t status) const;
    // Tells the path manager, outside every lock of the store; a table
    // entry that does not take is logged and told (with `tell`) and owed:
    // written again at the writer passes after it (SettleOwedReports), so
    // that a file whose close the card refused in a drop-out does not stay
    // "being written" on the card. A newer entry of the same file takes
    // the owed one's place. False when one failed.
    bool Report(const std::vector<RECFileInfo>& records, bool tell = true);
    // The owed table entries that are due (their pace passed, or the card
    // took writes since their refusal; `last`: all) written again; one
    // refused kCloseTries times of its own, or still refused at `last`, is
    // given up: the file stays as the card has it, for the next opening.
    void SettleOwedReports(bool last);
    // A write of the file failed: the host hears of it.
    void TellWriteFail(const GUID& path, uint32_t index, bool badTrack = false);
    // A write of the open file failed: the host hears of it unless it heard
    // of one since the last write of the file that went in.
    void TellRefused(AdditionalFileInfo* file);
    void FillFileHead(AdditionalFileHead* head, PrivateFaceHeader* priv, uint64_t fileLen);
    // Whether the writing file's index write, refused lately, waits for its
    // pace now (the card took no write since): what it holds stays in
    // memory for the next try.
    static bool IndexWaits(const AdditionalFileInfo& file);
    // A try of the writing file's index write refused, or taken.
    static void IndexRefused(AdditionalFileInfo* file);
    static void IndexTaken(AdditionalFileInfo* file) { file->IndexTries.Reset(); }

    virtual void OnBlockWritten(AdditionalFileInfo*, CAdditionalBlock*) {}
    virtual bool CanFileTakeBlock(AdditionalFileInfo*, CAdditionalBlock*) { return true; }
    // After a block was written: the index goes when enough entries came.
    virtual void CheckIndexFlush(AdditionalFileInfo*) {}
    virtual void OnFileClosing(AdditionalFileInfo*) {}
    // A full file closes (or the writing file at a stop or its path's
    // removal): the entries of a frame that runs on past its last block
    // written leave its index until the frame's last block has landed
    // (never, at a stop).
    virtual void HoldUnfinishedFrame(AdditionalFileInfo*) {}
    // A full file's owed close was given up: the frames whose entries it
    // held in memory, not yet written to its index, will not be announced.
    virtual void OnCloseGivenUp(AdditionalFileInfo*) {}
    virtual void OnIndexWritten(AdditionalFileInfo*) {}
    virtual bool OnWritePass() { return false; }
    virtual std::unique_ptr<CAdditionalBlock> NewBlock(uint32_t size) = 0;
    // A block whose data is dropped unwritten.
    virtual void OnBlockDropped(CAdditionalBlock*) {}
    // Repair: the frames completed in block n of the walk into `keys`.
    virtual void CollectBlockFrames(const CBlockBuffer&, uint32_t, FaceKeyBlockMap*) {}
    virtual void ReleaseBlockFrames() {}
    // Repair: the block where the frame the walk left unfinished begins;
    // -1 when none.
    virtual int32_t PendingFrameBlock() const { return -1; }
    // Repair, in memory: entries whose record head lies below block
    // `judgedBelow` and whose frame the walk did not find whole are
    // deleted, and the keys not yet in the index appended.
    virtual void RebuildIndex(AdditionalFileInfo*, FaceKeyBlockMap*, uint32_t) {}
    // Reads the index into memory and finds the next free entry.
    virtual bool ConfirmNextSnapFaceIndexPos(AdditionalFileInfo*) { return true; }

    // The full file of the closed-file list whose close is owed, in memory
    // (file lock held); null when its close is not owed.
    AdditionalFileInfo* OwedClose(const GUID& path, uint32_t index);

    CLock m_fileLock;
    std::list<AdditionalStoreFile> m_closedFiles;
    std::map<GUID, std::unique_ptr<AdditionalFileInfo>, GUIDLess> m_openFiles;
    const uint32_t m_FileType;
    const uint32_t m_dwBlockSize;
    const uint32_t m_dwBlockTimeout;
    CLock m_blockLock;
    FinishWritingCallback m_callback = nullptr;
    void* m_callbackUser = nullptr;
    const uint32_t m_dwDataType;

private:
    using BlockList = std::list<std::unique_ptr<CAdditionalBlock>>;
    using OpenFiles = std::map<GUID, std::unique_ptr<AdditionalFileInfo>, GUIDLess>;

    // Refusals of its own of a full file's close before it is given up;
    // also of a new file's layout.
    static constexpr uint32_t kCloseTries = 3;
    // A file whose close the card refused (AdditionalFileClose.cpp): a
    // full one, a writing one closed at the store's stop with status 3, or
    // a rebuilt file whose rebuild it refused.
    struct OwedFileClose {
        std::unique_ptr<AdditionalFileInfo> File;
        CRefusedWrite Tries;
        // The status the close gives the head: 2, 3 at the stop, or the
        // rebuild's.
        uint8_t Status = FILE_STATE_FULL;
        // The close is a rebuild's: its index, block info and head as the
        // rebuild made them, its index held for the readers meanwhile.
        bool Rebuilt = false;
    };
    // A new writing file whose layout or table entry the card refused: the
    // store's until it takes or is given up.
    struct PendingFile {
        GUID Group{};
        RECFileInfo Record{};
        uint32_t dwStartTime = 0;
        std::unique_ptr<AdditionalFileInfo> File;
        CRefusedWrite Tries;
    };

    // Blocks for `needed` more bytes onto `out`; false (none taken) when
    // the maximum is reached.
    bool GetFreeBlocks(uint32_t needed, BlockList* out);
    // The file is full: out of the open files into the closed-file list,
    // and its close tried (TryClose); owed when refused.
    void CloseFull(OpenFiles::iterator at, std::vector<RECFileInfo>* reports);
    // One try of a file's close: index and block info, a flush, the head
    // with its status (2 for a full file) and a flush; the record for the
    // path manager goes to `reports`. True when the close is settled:
    // done, or given up at the kCloseTries-th refusal of its own (`last`:
    // at this one). A refusal is logged, told once, and leaves the whole
    // close to the next try.
    bool TryClose(OwedFileClose* owed, bool last, std::vector<RECFileInfo>* reports);
    // The owed closes tried (file lock held): at a writer pass those whose
    // next try is due; with `last` (the stop, a path's
    // removal) each of `path` (null: all), and what is still refused is
    // given up.
    void SettleOwedCloses(bool last, const GUID* path, std::vector<RECFileInfo>* reports);
    // The file's owed close goes without a try: the file left the store
    // (freed, recycled, taken by another stream type).
    void DropOwedClose(const GUID& path, uint32_t index);
    // An owed close leaves the list: a rebuild's held index goes with it.
    static void ForgetOwed(const OwedFileClose& owed);
    // A rebuild the card refused becomes an owed close (file lock held):
    // told, listed among the closed files, its index held for the readers.
    void OweRebuild(std::unique_ptr<AdditionalFileInfo> file);
    // A rebuilt file's index and block info, then its head with `status`
    // (CloseWritingFile); false when one of them was refused.
    [[nodiscard]] bool WriteRebuilt(AdditionalFileInfo* file, uint8_t status);
    // Opens a file of the path manager's record with a usable head (read
    // for writing when `forWriting`); null otherwise. With `recovered`, a
    // head that is not usable, or whose file GUID no block names
    // (IsHeadOfItsBlocks), is recovered from block 0 (RecoverAdditionalHead)
    // and *recovered set.
    // With `refused`, set when the card refused the file's opening or its
    // head's read (no judgement of the head was made).
    std::unique_ptr<AdditionalFileInfo> OpenStoreFile(const RECFileInfo& record, bool forWriting,
                                                      bool* recovered = nullptr, bool* refused = nullptr);
    // The walk of a file cut off: its blocks from 0 to the last one whose
    // tail names the head's file GUID give the frames that the index
    // lacks, and the entries of frames that are not whole go (a frame cut
    // by a crash, or broken). A block before that last one whose tail names
    // another use is damaged: passed over, it costs the frames touching
    // it. A block takes its tail's times only where the entries bear
    // them out; a tail they do not is damaged, and the block takes the
    // times of its entries. The head's times come from the blocks. The
    // file is closed with status 3 when blocks are left and not `close`
    // (written on after the last block of this use), else 2. The frame
    // still unfinished at the walk's end keeps its entries when it may go
    // on in the next file: at the file's last block, or in a file that
    // `record` lists as closed. Writable: index and block info, then the
    // head (refused: the rebuild is owed, OweRebuild); read-only: in
    // memory, the index held for the readers (CHeldRepairs). `record` gets
    // the times, and the status once it reached the card. With `list`, a
    // file rebuilt is listed among the closed files (an owed one always
    // is). A read the walk needs that the card refuses is judged by the
    // reads around it (CardAnswers): refused with the card out (it answers
    // no other read either), the walk is cut short and nothing of it is
    // written, closed, listed or dropped: the walk is owed (OweWalk), made
    // again whole later; refused while the card answers, it is the
    // sector's, damage as a block that cannot be read (the walk ends there,
    // or Unread for the index and block info). File lock held.
    enum class Rebuilt { Unread, Done, Owed, Cut };
    Rebuilt RebuildFromBlocks(std::unique_ptr<AdditionalFileInfo> file, bool writing, bool close, bool list,
                              RECFileInfo* record);
    // PushStoreFile; a head still "being written" is rebuilt only with
    // `rebuild`.
    bool PushFile(RECFileInfo* file, bool rebuild);
    // Whether the card answers a read of the file's head now: a read of
    // the file refused just before it was the card's as a whole when it
    // does not.
    static bool CardAnswers(AdditionalFileInfo* file);
    // A rebuild walk the card cut short (file lock held): the file is not
    // listed, nothing of the walk is kept, and the walk is made again
    // whole by OwedWalkAgain, at the pace of a refused write or as soon as
    // the card took a write since (at the opening's next step, a writer
    // pass); one still owed at the stop is the next opening's.
    void OweWalk(const RECFileInfo& record, bool writing);
    // The walk owed for the file, taken off the list: true when one was.
    // File lock held.
    bool TakeOwedWalk(const GUID& path, uint32_t index);
    // The file's owed walk goes without a try (file lock held).
    void DropOwedWalk(const GUID& path, uint32_t index);
    // The walk made again as the opening made it: a writable file's
    // repair and adoption (PushFile), a read-only one's repair in memory.
    bool OwedWalkAgain(RECFileInfo* record, bool writing);
    // The owed walks that are due, made again (no lock held); the table
    // entries of the files they settled are reported.
    void SettleOwedWalks();
    // A damaged file rebuilt and closed with status 2, then listed.
    void KeepRebuilt(std::unique_ptr<AdditionalFileInfo> file, bool writing, RECFileInfo* record);
    // The walked blocks' times from their tails, each checked against the
    // times the file's listed entries bear; the head's times from them.
    static void SetRebuiltTimes(AdditionalFileInfo* file, const std::vector<AdditionalBlockTail>& tails);
    // Index and block info, a flush, then the head, for every file touched;
    // false when a write failed (the others are still tried).
    bool DeleteRecord(uint32_t from, uint32_t to, bool keepPartial, std::vector<RECFileInfo>* reports);
    // Clears what of [a, b] the block infos and index entries hold; the
    // head's times from what stays.
    static void DeletePartial(AdditionalFileHead* head, std::vector<AdditionalBlockInfo>* info,
                              std::vector<SnapFaceIndex>* index, uint32_t a, uint32_t b, bool keepPartial);
    // Readers go by what is on the card: the writing file's new index
    // entries and its head's times get there before it is listed (the
    // index flushed before the head), each only when the card does not
    // hold it as it is, and at most once per kPublishMs per file: a reader
    // sees the newest snapshots up to that much later. False when a write
    // failed.
    bool PublishWritingFile(AdditionalFileInfo* file);
    // Into the closed-file list unless it is there.
    void AddClosed(const AdditionalStoreFile& file);
    // What became of one block's write.
    enum class BlockWrite { Landed, Bad, Refused };
    // One block into the writing file at its current block (file lock held
    // by the caller). Landed and Bad (the sector's own: marked and told)
    // move the current block on; Refused (the card's as a whole: told once,
    // not marked) leaves it for the next try. The block is the caller's to place unless Landed.
    BlockWrite WriteOneBlock(AdditionalFileInfo* file, CAdditionalBlock* block);
    // Opens the file taken and reads its head into pending->File, set up
    // for a new use; false when the card refused. True with no File for a
    // file too short to take snapshots.
    bool OpenTaken(PendingFile* pending);
    // The counter of the card a pending file's refusals are judged by.
    static const cardwrites::Counter* pendingCard(const PendingFile& pending);
    // The new file's layout, then its table entry; false when refused.
    bool LayOut(PendingFile* pending);
    // A new file whose opening or layout was refused: kept (the card
    // refuses as a whole, or its own refusals are fewer than kCloseTries)
    // or given back to the path manager.
    void KeepOrGiveUp(std::unique_ptr<PendingFile> pending);
    // What became of a block in a writer pass.
    enum class BlockFate { Landed, Kept, Dropped };
    // Puts the block into the writing file, taking files as needed and
    // going on past bad blocks; Kept when a write failure leaves it without
    // a place this pass, Dropped when no file can be had.
    BlockFate PlaceBlock(const GUID& group, CAdditionalBlock* block);

    // A walk of a file's blocks the card cut short: the record as the
    // path manager gave it, and whether the file is written.
    struct OwedWalk {
        RECFileInfo Record{};
        bool Writing = true;
        CRefusedWrite Tries;
    };

    // Under the file lock.
    std::list<OwedFileClose> m_owedCloses;
    std::list<OwedWalk> m_owedWalks;
    std::unique_ptr<PendingFile> m_pendingFile;
    // Under the writer lock: the tries of the block first in line while
    // the card refuses its place, by file index and block (blockPlace).
    CRefusedRange m_blockTries;
    // The stop's last pass: nothing waits for the pace of the tries.
    std::atomic<bool> m_bHurry{false};
    // Whether a reader's listing may send the blocks being filled to the
    // writer now (the last one that did so kPublishMs ago or more); if so,
    // now is noted as its last. A block sent early goes to the card partly
    // empty: a reader listing every 100 ms would otherwise have every
    // frame written in a block of its own.
    bool ReaderMayHurry();
    // Under the block lock.
    bool m_bReaderHurried = false;
    uint64_t m_ullReaderHurryMs = 0;
    BlockList m_WritingBlockList;
    BlockList m_WriteBlcokList;
    BlockList m_FreeBlcokList;
    uint32_t m_dwBlockNumber = 0;
    std::mutex m_writerLock;
    // Table entries the card refused, still owed (Report), each with the
    // number of the Report that made it, and by file the number of its
    // latest Report: an owed entry older than that is dropped, never
    // written over a newer one.
    struct OwedReport {
        RECFileInfo record{};
        uint64_t number = 0;
        CRefusedWrite tries;
    };
    std::mutex m_reportLock;
    std::vector<OwedReport> m_owedReports;
    using FileKey = std::pair<GUID, uint32_t>;
    struct FileKeyLess {
        bool operator()(const FileKey& a, const FileKey& b) const {
            return GUIDLess()(a.first, b.first) || (!GUIDLess()(b.first, a.first) && a.second < b.second);
        }
    };
    std::map<FileKey, uint64_t, FileKeyLess> m_latestReport;
    uint64_t m_reports = 0;
    CAdditionalFileHost* m_pHost = nullptr;
};
