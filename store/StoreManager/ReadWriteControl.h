// All disk work of one record group (the storage paths that record the same
// channels): the group's write tasks (one per stream kind: 1 and 2 in
// double-stream mode, else 3) with their pool of write blocks, the writing
// of the blocks the block maker filled into the record files the path
// manager picks, and the reading of data blocks for the read tasks of
// playback and searches. It all runs on the group's "Read Write Control
// Thread", which gives reading and writing turns by how full the
// write-block pool is: below half, readers go first; above half the writer
// catches up `WriteBlockNumber` blocks per task a run, above three quarters
// it writes everything queued; once a second it has the path manager try
// again a log bitmap word the card refused for good, so that a path kept
// read-only for it takes recordings again once the card takes the word
// (CPathManager::RetryLostBitmaps). A run repeats only while it moves data (a
// block read, written or dropped), so a pool that stays full while nothing
// can be written does not keep the thread spinning. A block queued for
// writing wakes the thread rather than waiting out its period, and every
// block written and back in the pool is reported to the room listener
// (the block maker), whose frames may be waiting for that room: filling
// and writing then overlap, and recording keeps the card busy. Queued
// blocks that follow one another in the open file go to the card in runs,
// one gathered write each (one request for the card instead of one per
// block); a block a run cannot take, and whatever a failed or short run
// leaves, is written alone as before, so failures are handled block by
// block.
//
// A card out for a moment is not a bad card. A data write (a run or a
// block alone) refused while a flush of the file right after it is refused
// too (AVWRITE_CARD_OUT, told by the writer: CAVWriteFrame) marks no block
// bad, is no bad track and does not close the file being filled: its blocks
// stay queued first, in their order, and go to the same place of the same
// file once the card takes writes; recording goes on in that file, and on a
// full card no file is taken over for the drop-out. While out, the task
// tries again at a short pace of the store's clock (CCardOut) and the host
// hears of the drop-out once; the first write that goes in ends the pace,
// and what waited goes at the card's speed. A write refused while the card
// takes the file's head and indexes written after it is the sector's,
// handled as below (a card that takes flushes and refuses every write is
// out).
//
// Record files: a file is opened for the first block written after its
// task had none, and closed when it is full (the same block starts the
// next file), when a write fails while the card takes others (status 1, so
// that the next opening repairs it; the block is kept for the next file;
// until then the file is recorded over in its turn, by the times its close
// gave it: CRecordPath::UpdateFile), after too many bad
// tracks in a row (the same), when its path is removed, when the
// double-stream mode changes or the control stops. Opening writes the
// file's head, then its table entry, then every block that waited for the
// file, and only then the open log items that list them (a crash in
// between leaves the file being written, and the repair lists its data);
// closing writes head and indexes, then the log items' ends, then the
// table entry. A close any of whose writes the card refuses (its head, an
// item's end, its table entry) is owed (RecordFileClose.cpp): the writer is
// kept, the registry holds the items' ends that did not land, the file is
// listed as closed but is not taken over until the close lands (the file
// choice waits for it when it is the oldest), and the control's thread
// writes the whole close again in that order, at most once a second or as
// soon as the card took other writes, until it lands; it is given up (the
// file left being written for the repair) after kCloseTries refusals of its
// own, or at the stop (after the store's stop waited for the card a bounded
// time, SettleAtStop) or the path's removal after one more try. The writer
// meanwhile goes on into the next file, which ends after this one as its
// close declares it.
// A file whose layout or table entry the card refuses goes back to the
// path manager (CPathManager::FileRefused), which offers it again after a
// pace: the blocks stay queued meanwhile (the block maker holds what no
// longer fits), and while the card as a whole refuses the writer tries a
// file about once a second, the host hearing of each file once.
// With no storage, or the group full without overwriting, blocks are
// dropped and the registry moves the log starts past them. Under the
// store's read-only setting no file is ever opened.
//
// Locks, in the order they may be taken: the read lock (the read-task
// set; read tasks read their blocks under it and may flush a writer
// through the live-stream input, whose stream lock comes next), then the
// control lock (the write tasks and their files), then the write lock (the
// filling blocks). Under the control lock the registry, the path manager
// and the state hub are called. The live-stream input never holds its
// stream lock while it takes a read lock or stops a control.
//
// The control is reference-counted: the owner's reference is the first;
// the block maker and unlocked callers hold one more while they use it.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/WriteBlockPool.h"
#include "store/Common/CardWrites.h"
#include "store/Common/GuidOrder.h"
#include "store/Common/PeriodicThread.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CAdditionalStoreManager;
class CAVPStateNotify;
class CAVWriteFrame;
class CMemBlock;
class CPathManager;
class CReadTask;
class CRecordGroupRegistry;
class CWriteBlock;
class CWriteTask;
struct RECFileRef;
struct StopOwed;

// Results of CReadWriteControl::AppendFrame.
enum AppendFrameResult : int32_t {
    APPEND_FRAME_TAKEN = 1,      // in the write blocks (or dropped: no write task of the kind)
    APPEND_FRAME_NO_ROOM = 0,    // not enough free blocks now: try again later
    APPEND_FRAME_TOO_LARGE = -1, // larger than the whole pool: dropped
};

class CReadWriteControl {
public:
    // None of the pointers is owned; all outlive the control. `hub` and
    // `additional` may be null.
    CReadWriteControl(const GUID& group, CRecordGroupRegistry* registry, CPathManager* pathManager,
                      CAVPStateNotify* hub, CAdditionalStoreManager* additional);
    CReadWriteControl(const CReadWriteControl&) = delete;
    CReadWriteControl& operator=(const CReadWriteControl&) = delete;

    // The "Read Write Control Thread", every 8 ms (sooner when a block is
    // queued); true when it was made.
    bool Start();
    // At the store's stop, one look of its wait for the card (StopWait.h):
    // the thread ends, each task's blocks (its filling ones queued) are
    // written at the writer's pace, a task whose blocks are all on the card
    // closes its file (a close the card refuses is owed), and the owed
    // closes that are due are tried; the blocks and closes still owed are
    // added to `owed`. Stop then gives up what the card still refuses.
    void SettleAtStop(StopOwed* owed);
    // Stops the thread, writes and closes every write task (see
    // CloseAllWriteTasks), frees the pool and closes every read task; the
    // room listener is not called any more. Must not be called from the
    // control's own thread.
    void Stop();

    // `roomFreed(context)` is called on the control's thread each time a
    // written block went back to the pool (null: nobody is told). Set it
    // before Start.
    using RoomListener = void (*)(void* context);
    void SetRoomListener(RoomListener roomFreed, void* context);

    int32_t AddRef();
    // The release that reaches 0 deletes the control.
    int32_t Release();

    // Closes every write task and makes new ones: kinds 1 and 2 when set,
    // else kind 3.
    bool SetDoubleStream(bool doubleStream);
    // n more write blocks for a channel bound to the group.
    bool ReserveChannelBlocks(const GUID& channel, uint32_t n);
    // n blocks fewer; the channel's filling blocks are queued.
    bool RemoveChannel(const GUID& channel, uint32_t n);
    // A frame (a memory block of `length` bytes) of the channel into the
    // write task of the kind (AppendFrameResult).
    int32_t AppendFrame(const GUID& channel, uint32_t kind, CMemBlock* frame, uint32_t length);

    // Flushes the writer that has file `index` of `path` open, for readers
    // (CAVWriteFrame::Flush: nothing written when nothing changed, nor
    // while the card is out); false when none has, or its flush failed or
    // waits. The host hears of a refusal once a drop-out. Readers flush a
    // writer at most once per kReaderFlushMs: each flush writes the
    // file's indexes and head whole, and a reader following the file
    // being written would otherwise have them written again for every
    // block (three table blocks for each data block: the card wears by
    // what is written). A reader sees the newest blocks that much later.
    bool FlushWriterOf(const GUID& path, uint32_t index);
    // Flushes every open file for readers, at the same pace; false when a
    // flush failed.
    bool FlushRecordFiles();
    static constexpr uint64_t kReaderFlushMs = 1000;
    // Every block queued for the card is written now, opening files as
    // needed (a stop that finds no room for its frames makes it so). False
    // when one could not be written: it stays queued, and the host has been
    // told (while the card is out, not tried before the writer's pace).
    [[nodiscard]] bool WriteQueuedBlocks();
    // Queues the filling blocks whose video is 5 s old; true when any was.
    bool WriteOldBlocks(uint32_t now);
    // Everything the channel gave the write task of the kind reaches the
    // card: its filling block is queued, every queued block of the task
    // written (blocks before it go first), and the file flushed. True when
    // all of it was (also when there was nothing to write, or the blocks
    // had to be dropped for want of storage). A log item may be closed
    // only after this returned true for its stream: a closed item must
    // never claim data that is still in memory.
    // While the card is out (a data write of the kind refused so) nothing is
    // tried before the writer's pace: false at once, the blocks queued.
    [[nodiscard]] bool WriteChannelData(const GUID& channel, uint32_t kind);
    // WriteChannelData for each kind whose task holds data of the channel
    // not yet on the card, or written into its file since the file's last
    // flush; true when there is none (left).
    [[nodiscard]] bool WriteOwedData(const GUID& channel);

    // The second of the channel's latest video that reached the card
    // through the group's writers or still waits in them to reach it (0:
    // none): a recording none of whose frames the writers hold or wrote,
    // nor the live-stream input still holds, has nothing on the card to
    // list.
    uint32_t LatestKeptData(const GUID& channel);

    bool AddReadTask(CReadTask* task);
    // False when the task was not registered.
    bool RemoveReadTask(CReadTask* task);

    // The path leaves the group: files open on it are closed (their
    // blocks stay queued for a file on another path), the path manager
    // drops it, and the read tasks reading it are closed. 0 when the group
    // lost its last path, else 1.
    int DelPath(const GUID& path);

    const GUID& GetGroupGUID() const { return m_GroupGUID; }
    uint32_t GetPoolBlockCount() { return m_pool.GetCreatedCount(); }

    // One run of the thread: readers and writers in turn until nothing
    // moves (the thread calls it every 8 ms; tests call it directly). It
    // first tries the owed closes that are due (SettleOwedCloses), and has
    // the registry end the items whose data waited for the card
    // (CRecordGroupRegistry::SettleHeldData).
    void ThreadProc();
    // Every owed close that is due (a second after its last refused try,
    // or once the card took other writes since) is written again; one
    // refused kCloseTries times of its own is given up.
    void SettleOwedCloses();
    // Refusals of its own after which an owed close is given up.
    static constexpr uint32_t kCloseTries = 3;

private:
    ~CReadWriteControl();
    static void threadEntry(void* self);

    // Reads one block for each read task whose priority is not below the
    // best served so far; the best priority served (0 when the read-block
    // pool ran out). *blocks counts the blocks read.
    int32_t ServeReaders(uint32_t* blocks);
    // Writes as the pool's usage level and the readers' priority say; true
    // to go on. *blocks counts the blocks written or dropped.
    bool WritePass(int32_t best, uint32_t* blocks);
    // Up to n queued blocks of the task (0: all of them), runs of them in
    // one write each into the open file; false when one could not be
    // written (it is queued first again). A file taken on the way gets
    // every block queued by then before its log items (declareFile).
    bool WriteBlocks(uint32_t kind, CWriteTask* task, uint32_t n, uint32_t* blocks);
    // Under the control lock: the path manager offers its refused files at
    // once (a card back since), for the first caller since a file was laid
    // out.
    void hurryRefusedFiles();
    // The blocks alone, as WriteBlocks without a taken file's log items.
    bool writeQueued(uint32_t kind, CWriteTask* task, uint32_t n, uint32_t* blocks);
    // Up to n (at most kMaxRunBlocks) queued blocks into the task's open
    // file in one gathered write; the number written, the rest queued
    // first again. *out: the card refused the run while out (cardOut).
    uint32_t writeRun(uint32_t kind, CWriteTask* task, uint32_t n, uint32_t* blocks, bool* out);
    // A data write of the task's open file was refused with the card out
    // (AVWRITE_CARD_OUT), `taken` the card's count of writes read before
    // it: the first refusal that shows the card out for sure is told
    // (OnWriteFail with the file), once a drop-out, and the task tries
    // again at its pace.
    void cardOut(uint32_t kind, CWriteTask* task, uint64_t taken);
    // The count of writes the card of the task's open file took (0: none
    // open).
    static uint64_t takenOf(CWriteTask* task);
    // A written (or dropped) block back to the pool; the block maker is told.
    void blockDone(CWriteBlock* block, uint32_t* blocks);
    // Writes the block, opening a file when the task has none; true when
    // it was written or had to be dropped.
    bool WriteOneBlock(uint32_t kind, CWriteTask* task, CWriteBlock* block);
    // The host hears of a data write the card refused, by the
    // AVWriteResult of its error: OnBadTrack for an error of the medium,
    // OnWriteFail for any other; nothing for a full file or a done write.
    void tellRefused(const RECFileRef& file, int32_t result);
    // The refusal of a run of the task's open file that is the host's to
    // hear now (CAVWriteFrame::TakeUntoldRefusal), told.
    void tellRunRefusal(CWriteTask* task, bool closing);
    // 0: the task has a file open now; 1: the block was dropped (no
    // storage); 2: no file now, try the block later.
    int32_t openFile(uint32_t kind, CWriteTask* task, CWriteBlock* block);
    // The registry hears of the task's file opened by openFile (its log
    // items are written), once; nothing when it has heard already.
    void declareFile(uint32_t kind, CWriteTask* task);
    // Closes the task's file with `status` (1 after a failure), ends its
    // log items and writes its table entry; false when a write failed (the
    // host has been told: `told`, the host heard OnWriteFail with the file
    // already, of the write that failed it, and a refused close is not told
    // again). A close (status 2 or 0) any of whose writes the card refuses
    // is owed (oweClose).
    bool CloseFile(uint32_t kind, CWriteTask* task, uint8_t status, bool told = false);
    // A file closed after a failure: its items end, and its table entry
    // says "being written" for the next opening's repair.
    using ChannelEnds = std::map<GUID, uint32_t, GUIDLess>;
    void leaveForRepair(uint32_t kind, const RECFileInfo& open, RECFileInfo closed, bool written, uint32_t dataEnd,
                        const ChannelEnds& channelEnds);
    // Head and indexes of the task's open file to the card, for readers;
    // true without a file. A refusal is told to the host once a drop-out.
    bool flushFile(CWriteTask* task);
    // A write of the file failed: a diagnostic line, and the host hears
    // OnWriteFail with the file.
    void writeFailed(const RECFileInfo& record, const char* what);
    // Under the control lock: whether a reader may flush the kind's writer
    // now (the last such flush kReaderFlushMs ago or more); if so, now is
    // noted as its last.
    bool readerMayFlush(uint32_t kind);
    // A close the card refused is owed: the writer (its file still open)
    // is kept until the close lands or is given up.
    struct OwedClose {
        uint32_t kind = 0;
        RECFileInfo file{};  // as its close declares it
        std::unique_ptr<CAVWriteFrame> writer;
        CRefusedWrite tries;
    };
    void oweClose(OwedClose owed);
    // The rest of the close after its head (`again`: the whole close
    // again, head first): the items' ends the registry holds for it, then
    // the table entry; true when it landed (the writer is then forgotten).
    bool landClose(OwedClose* owed, bool again);
    // Under the control lock: the owed closes that are due tried (on
    // `path` only, when given); `last` (the stop, the path's removal):
    // each of them tried once, and given up when refused.
    void settleOwedCloses(bool last, const GUID* path);
    // Everything filling and queued is written, then the file closed.
    void CloseWriteTask(uint32_t kind, CWriteTask* task);
    // Under both locks: every task closed, its blocks back to the pool.
    void CloseAllWriteTasks();

    const GUID m_GroupGUID;
    CRecordGroupRegistry* m_pRegistry;
    CPathManager* m_pPathManager;
    CAVPStateNotify* m_pHub;
    CAdditionalStoreManager* m_pAdditional;
    CWriteBlockPool m_pool;
    CPeriodicThread m_thread;
    CAtomicCounter m_nRefs;
    CLock m_controlLock;
    // Under the control lock.
    RoomListener m_roomFreed = nullptr;
    void* m_roomContext = nullptr;
    CLock m_writeLock;
    std::map<uint32_t, CWriteTask*> m_writeTasks;
    // Under the control lock: the kinds whose open file the registry has
    // not heard of yet.
    std::set<uint32_t> m_undeclared;
    // The thread's own: the store's second it last had the path manager
    // try the group's lost log bitmaps in.
    uint32_t m_bitmapLookSecond = 0;
    // Under the control lock: by kind, the tasks whose card is out.
    std::map<uint32_t, CCardOut> m_cardOut;
    // Under the control lock: a caller that does not wait had the path
    // manager offer its refused files at once since a file was last laid
    // out (hurryRefusedFiles).
    bool m_hurried = false;
    // Under the control lock: the closes the card refused, still owed.
    std::vector<OwedClose> m_owedCloses;
    // Under the control lock: by kind, the store's millisecond a reader's
    // flush last went through (readerMayFlush).
    std::map<uint32_t, uint64_t> m_readerFlushed;
    CLock m_readLock;
    std::set<CReadTask*> m_readTasks;
};
