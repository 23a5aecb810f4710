// The frames of one stream kind of one record group on their way to the
// card: each recording channel fills a write block of its own (so that a
// data block of a record file belongs to exactly one channel), full blocks
// wait in the write queue until the group's read/write control thread
// writes them, and the task holds the record file those blocks go into.
// A block that stops receiving video is queued 5 seconds after its last
// video frame, so that a quiet channel's data still reaches the card.
//
// Blocks are lent by the group's write-block pool. A block taken for
// filling is not counted as in use; queueing counts it and the pool's
// PutBlock after writing uncounts it, so the pool's usage level tells how
// many blocks wait for the card.
//
// Locks: the filling map has no lock of its own; the read/write control's
// write lock guards it (AppendFrame, the Queue* calls and QueueOldBlocks
// run under it). The write queue, its count and the open file take the
// task's own lock, because the control thread pops blocks and other
// threads flush the file while the block maker fills.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/GuidOrder.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CAVWriteFrame;
class CMemBlock;
class CWriteBlock;
class CWriteBlockPool;

class CWriteTask {
public:
    explicit CWriteTask(CWriteBlockPool* pool);
    // The blocks must have gone back with Reset and the file be closed.
    ~CWriteTask();
    CWriteTask(const CWriteTask&) = delete;
    CWriteTask& operator=(const CWriteTask&) = delete;

    // Copies the frame (a memory block of `length` bytes) into the
    // channel's filling block and as many new blocks as it needs. All or
    // nothing: false, with nothing changed, when the pool cannot lend
    // enough blocks; the caller keeps the frame for a later try.
    bool AppendFrame(const GUID& channel, CMemBlock* frame, uint32_t length);

    void QueueBlock(CWriteBlock* block);
    // The oldest queued block, or null.
    CWriteBlock* PopBlock();
    // A block whose write must be tried again goes first.
    void PushFront(CWriteBlock* block);
    uint32_t QueuedCount();
    // The channel's filling block, if any, is queued (the channel leaves).
    void QueueChannelBlock(const GUID& channel);
    // Every filling block is queued (before the file is closed).
    void QueueAllFilling();
    // Queues every filling block whose last video frame is at least 5
    // seconds older than `now`; true when one was queued. A block without
    // video is never queued by time.
    bool QueueOldBlocks(uint32_t now);

    // The open file (null: none) and the record it was opened with.
    CAVWriteFrame* GetFile();
    bool GetFileRecord(RECFileInfo* record);
    // Takes over the opened writer.
    void SetFile(CAVWriteFrame* file, const RECFileInfo& record);
    // A task that has closed no file with data yet closes its first one
    // after `before` (CloseFile), the file the table lists last of its
    // stream type when the task takes its first file: the store's run
    // before this one (or the opening's repair) may have left it an end
    // later than the frames this task writes first.
    void FollowFile(const RECFileInfo& before);
    // A block went into the open file: the record's times take in the
    // block's video times, and the task notes whether the block's channel
    // left a frame unfinished in the file.
    void NoteBlockWritten(const CWriteBlock& block);
    // The second of the channel's latest video that reached the card
    // through this task (in any file) or waits in it to reach it, queued or
    // filling; 0 when none did. Under the control's write lock.
    uint32_t LatestKeptData(const GUID& channel);
    // Whether the channel has a block filling or queued here, or one
    // written into the open file since its last flush. Under the control's
    // write lock.
    bool Owes(const GUID& channel);
    // Under the control's write lock, once the next file is open: each
    // channel that left a frame unfinished in the file closed before it
    // has its next block (the one the frame goes on in, queued or still
    // filling) queued first, so that the rest is the channel's first block
    // in this file, where readers look for it. Without it, other channels'
    // blocks may fill this file whole and the rest go into a later one.
    void QueueRestsFirst();
    // Closes the file (see CAVWriteFrame::Close) and describes it in *out
    // (path and index always those it was opened with); the writer's
    // result. True when no file is open (*out zeroed). A file closed with
    // data ends, in its head and *out, no earlier than the one this task
    // closed with data before it, so that the file table orders them as
    // they were filled (EndAfter); *dataEnd (when asked) gets the latest
    // video of its own blocks, and *channelEnds (when asked) each channel's
    // latest video in them (a channel with no video there is not named):
    // where the channel's log items end.
    // When asked, the writer goes to *kept, its file still open, whether
    // the close went in or not (for the caller to write the same close
    // again until the card has taken the whole of it, log items and table
    // entry too, or to forget it); after a refused close the next file
    // ends after this one as its close declares it.
    using ChannelEnds = std::map<GUID, uint32_t, GUIDLess>;
    [[nodiscard]] bool CloseFile(RECFileInfo* out, uint32_t* dataEnd = nullptr, ChannelEnds* channelEnds = nullptr,
                                 std::unique_ptr<CAVWriteFrame>* kept = nullptr);
    // Head and indexes of the open file to the card, for readers
    // (CAVWriteFrame::Flush); true without a file. *news: a refusal the
    // host is to hear of.
    [[nodiscard]] bool FlushFile(bool* news = nullptr);
    // Flushes the open file when it is file `index` of `path`: *flushed
    // says whether it was, the result whether its flush succeeded.
    [[nodiscard]] bool FlushFileIf(const GUID& path, uint32_t index, bool* flushed, bool* news = nullptr);

    // Every filling and queued block goes back to the pool; map and queue
    // are emptied.
    void Reset();

    // Room left in a block before its tail.
    static uint32_t FreeLen(const CWriteBlock* block);
    static bool IsBlockFull(const CWriteBlock* block);
    static void SetBlockChannel(CWriteBlock* block, const GUID& channel);

private:
    // Under m_lock: a block not queued before goes into the queue (first
    // or last) and counts as used in the pool.
    void queueNew(CWriteBlock* block, bool first);
    // Lends blocks from the pool until `need` bytes fit into them; all or
    // none (false).
    bool TakeFreeBlocks(int64_t need, std::list<CWriteBlock*>* blocks);

    CWriteBlockPool* m_pPool;
    CLock m_lock;
    CAVWriteFrame* m_pFile;
    RECFileInfo m_fileRecord;
    // The file closed with data before the open one, as its close described
    // it, or the one FollowFile named before the first such close (end 0:
    // none yet).
    RECFileInfo m_lastClosed;
    std::list<CWriteBlock*> m_queue;
    uint32_t m_dwQueued;
    // Under m_lock: whether each channel's last block in the open file
    // ended inside a frame; at the close, the channels that did.
    std::map<GUID, bool, GUIDLess> m_unfinished;
    // Under m_lock: each channel's latest video in the open file.
    ChannelEnds m_channelEnds;
    // Under m_lock: each channel's latest video written to the card.
    ChannelEnds m_landed;
    // Under m_lock: the channels with blocks written into the open file
    // since its last flush.
    std::set<GUID, GUIDLess> m_unflushed;
    std::vector<GUID> m_restsOwed;
    std::map<GUID, CWriteBlock*, GUIDLess> m_filling;
};
