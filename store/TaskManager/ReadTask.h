// Read tasks turn the data blocks of one record file into whole frames of
// one channel. Two threads meet in a read task: the read/write control
// thread of the file's record group reads blocks for it in the background
// (ReadBlock, choosing among its tasks by their read priority), and the
// consumer (the playback task or the key-frame search) pulls frames on its
// own thread, under the task manager's lock (ReadNext). Between the two the
// task joins the waiting blocks in the read-block pool's scratch buffer,
// cuts the frame records out of them, lets the concrete task decide about
// each record, and keeps the bytes of a frame that goes on beyond the blocks
// it has for the next cut, or, at the end of the file, as a carry-over that
// the next file's read task can take.
//
// Blocks that a reader queued as one frame sequence carry rising span
// numbers (0, 1, 2 ...); a block queued outside such a sequence carries
// READ_BLOCK_NO_SPAN. A block continues the run of the blocks before it when
// its span number is above the last one or is READ_BLOCK_NO_SPAN; any other
// block starts a new run, and the unfinished bytes at the end of the old
// run are dropped, as they cannot go on in an unrelated block. So are they
// before a block the reader marked as starting a run (it skipped a damaged
// block of the channel before it), and a carry-over before a file's first
// block so marked. Within a run, a frame that goes on in a joined block is
// handed out only where its rest ends at the end of that block's data or
// at the channel's next frame head (see ParseFrames); a file that takes no
// block passes the carry-over it was given no further.
//
// Locks: the waiting-block list and closing the reader are guarded by the
// task's lock; the ready list and the carry-over belong to the consumer's
// side. The closed flag is read without the lock.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVReadKeyFrame.h"
#include "store/TaskManager/TaskReadControl.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <vector>

class CFrameData;
class CReadBlock;
class CReadBlockPool;
class CReadWriteControl;

// Results of CReadTask::ReadBlock.
enum ReadBlockResult : int32_t {
    READ_BLOCK_DONE = 1,       // a block was read
    READ_BLOCK_NO_BUFFER = 2,  // the read-block pool has no free block
    READ_BLOCK_FINISHED = 3,   // the reader has finished (end, error or closed)
};

// At most this many frames wait in a task's ready list before a cut stops
// (one more may join while the limit is tested).
constexpr uint32_t READ_TASK_READY_LIMIT = 32;

class CReadTask {
public:
    // A task without reader or pool: the control's tests drive ReadBlock
    // and CloseReader themselves.
    CReadTask(const GUID& group, const GUID& path, uint32_t fileIndex);
    virtual ~CReadTask();
    CReadTask(const CReadTask&) = delete;
    CReadTask& operator=(const CReadTask&) = delete;

    // 1: *out is the next frame and the caller holds its reference; 0:
    // nothing ready yet; -1: the task has nothing more. Cuts the waiting
    // blocks when no frame is ready.
    virtual int ReadNext(CFrameData** out);
    // The FILETIME of the last frame taken (a constant 0 for tasks that do
    // not follow one).
    virtual const uint64_t* GetPosition();

    // On the control's thread, under the control's read lock: reads the
    // next block of the file into the task (ReadBlockResult). `control`
    // serves the task; a file still being written has its writer flushed
    // through it before the reader looks for new blocks.
    virtual int32_t ReadBlock(CReadWriteControl* control);
    // No more blocks come: the reader is closed (once, from whichever
    // thread comes first).
    virtual void CloseReader();

    // 4 with no block waiting, down to 0 when the task holds enough.
    uint32_t GetReadPriority() const { return m_dwPriority.load(); }
    const GUID& GetGroupGUID() const { return m_GroupGUID; }
    const GUID& GetPathGUID() const { return m_PathGUID; }
    uint32_t GetFileIndex() const { return m_dwFileIndex; }

    // A copy of what the file's last block of the channel left unfinished;
    // false when there is none.
    bool TakeCarryOver(ReadCarryOver* out) const;
    void SetCarryOver(const ReadCarryOver& in) { m_carry = in; }
    // Every waiting block back to the pool, every ready frame released,
    // the reader closed, the carry-over freed. The owner calls it once the
    // control no longer serves the task, before deleting it.
    void Cleanup();
    // Closed and no block waiting.
    bool IsFinished();
    bool IsClosed() const { return m_bClosed.load(); }
    uint32_t GetReadyCount() const { return static_cast<uint32_t>(m_ready.size()); }

    // Joins the waiting blocks and cuts frames out of them (consumer side).
    void ParseBlocks();

protected:
    // `reader` is the concrete task's own; `pool` gives blocks and the
    // scratch buffer.
    CReadTask(const PlaybackSegment& segment, CReadBlockPool* pool, CAVReadBase* reader);

    // One whole frame record (head and payload) found by a cut.
    virtual void AcceptFrame(const uint8_t* frame, uint32_t length) { (void)frame, (void)length; }
    virtual void UpdatePriority();
    // Whether a cut stops once READ_TASK_READY_LIMIT frames are ready.
    virtual bool HasReadyLimit() const { return true; }
    // For a file still being written: flush its writer and look for new
    // blocks; true when some were queued.
    virtual bool Refresh(CReadWriteControl* control) { (void)control; return false; }
    void SetReadPriority(uint32_t priority) { m_dwPriority.store(priority); }

    // Walks the records of [p, p + length): false when the ready limit
    // stopped it. *rem: the bytes left unused at the end. A whole record
    // whose head names another channel than the blocks' owner (only a
    // damaged card holds one) is stepped over and logged, never handed out.
    // `joins`: the rising offsets where a block's data was joined on to
    // the bytes before it. A record that runs across a join is its own
    // only where it ends at a join, at the end of the bytes, or at a frame
    // head of the channel; otherwise the next block is not where its rest
    // lies (a block lost between, a damaged tail, a file that does not go
    // on with it), and it is dropped whole: the walk goes on at the first
    // frame head after its first block. `cutShort`: the bytes end inside
    // a block, so what follows the last record is not all here.
    bool ParseFrames(const uint8_t* p, uint32_t length, const std::vector<uint32_t>& joins, bool cutShort,
                     uint32_t scratchSize, uint32_t* rem);
    // The first ready frame to the caller: 1; none ready: -1 when finished,
    // else 0.
    int TakeFrame(CFrameData** out);
    // A new frame holding a copy of the record, with one reference.
    static CFrameData* NewFrame(const uint8_t* frame, uint32_t length);
    void ReleaseReady();
    // Opens the reader on the file; false when the head does not hold.
    bool OpenFile();
    // A block read for the task joins the waiting list.
    void AppendBlock(CReadBlock* block);
    // During a cut: whether `frame` begins at the first of the bytes the
    // file before left unfinished.
    bool BeginsCarry(const uint8_t* frame) const { return m_pCarryStart && frame == m_pCarryStart; }

    std::list<CFrameData*> m_ready;
    CReadBlockPool* m_pPool = nullptr;
    CAVReadBase* m_pReader = nullptr;

private:
    // Gives n bytes back from the front of the waiting list.
    void ReleaseBytes(uint64_t n);
    void ReleaseAllBlocks();

    const GUID m_GroupGUID;
    const GUID m_PathGUID;
    const GUID m_ChannelGUID{};  // the blocks' owner; all zero: not checked
    const uint32_t m_dwFileIndex;
    std::atomic<uint32_t> m_dwPriority{4};
    std::atomic<bool> m_bClosed{false};
    CLock m_lock;
    bool m_bReaderClosed = false;       // guarded by m_lock
    std::deque<CReadBlock*> m_waiting;  // guarded by m_lock
    ReadCarryOver m_carry;
    bool m_bCarryOut = false;  // m_carry is what the file's end left unfinished
    const uint8_t* m_pCarryStart = nullptr;  // during a cut: where m_carry's bytes begin
};

// Every frame of the channel from a start (from the key frame before it),
// with the video frames before the show-from time marked for decoding only.
// The reader starts at a key frame of an earlier second than the start
// (the index tells seconds only); of the video before the show-from time
// only the frames from the last key frame before it on are handed out,
// once a frame at or after it comes. A file that ends before the show-from
// time hands its chain to the file that goes on from it (TakeChain): only
// a frame to be shown there tells that the chain is its own. The frames
// before a key frame are no frame's chain after it: where the stream broke
// off (frames were dropped), it begins again at a key frame.
class CReadAllFrame : public CReadTask {
public:
    CReadAllFrame(const PlaybackSegment& segment, CReadBlockPool* pool);
    ~CReadAllFrame() override;
    // Start 0: from the file's first block of the channel. False when
    // nothing was queued.
    bool Open(uint32_t start, uint32_t end, uint64_t showFrom);
    // After Open, whether it queued or not: the file's frames of the channel
    // before its first key frame may lie at the start and go on from a key
    // frame of the file before (CAVReadAllFrame::GoesOnFromBefore).
    bool GoesOnFromBefore() const { return m_reader.GoesOnFromBefore(); }
    // Once finished: the decode chain before the show-from time not handed
    // out, for the reader of the file that goes on from this one. The
    // caller holds the references.
    void TakeChain(std::list<CFrameData*>* frames);
    // Before the first block: the chain the previous file's reader took.
    void SetChain(std::list<CFrameData*>&& frames);
    const uint64_t* GetPosition() override { return &m_ullPosition; }

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override;
    bool Refresh(CReadWriteControl* control) override;

private:
    CAVReadAllFrame m_reader;
    uint32_t m_dwEnd = 0;
    uint64_t m_ullShowFrom = 0;
    uint64_t m_ullPosition = 0;
    // The decode chain before the show-from time, not yet handed out.
    std::list<CFrameData*> m_early;
};

// The video key frames of the channel from a start to an end.
class CReadKeyframe : public CReadTask {
public:
    CReadKeyframe(const PlaybackSegment& segment, CReadBlockPool* pool);
    ~CReadKeyframe() override;
    // With `leadIn` the file is taken to go on with a frame the previous
    // file began: its first blocks of the channel are read before the
    // first key frame, so that the frame is finished whole.
    bool Open(uint32_t start, uint32_t end, bool leadIn);
    // Only the key frame that the previous file left unfinished (`carry`),
    // finished from this file's first blocks: played backwards, the file
    // before hands out its other key frames after it.
    bool OpenCarried(const ReadCarryOver& carry);
    const uint64_t* GetPosition() override { return &m_ullPosition; }

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override;
    bool Refresh(CReadWriteControl* control) override;

private:
    CAVReadKeyFrame m_reader;
    uint64_t m_ullPosition = 0;
    // OpenCarried: only the carried key frame, until it is handed out.
    bool m_bCarriedOnly = false;
    bool m_bCarriedDone = false;
};

// The video key frames of a range, latest first.
class CReadBackFrame : public CReadTask {
public:
    CReadBackFrame(const PlaybackSegment& segment, CReadBlockPool* pool);
    ~CReadBackFrame() override;
    bool Open(uint32_t start, uint32_t end);
    // Reads the file's last key frame and hands out nothing: once finished,
    // the carry-over holds that frame when it runs on into the next file.
    bool OpenTail();
    int ReadNext(CFrameData** out) override;

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override;

private:
    CAVReadBackFrame m_reader;
    bool m_bTailOnly = false;
    // The key frames of the run being cut, latest first.
    std::list<CFrameData*> m_second;
};

// The decode chain up to the last video frame before a target: the frames
// from the key frame before it (decode only), the last one marked to be
// shown.
class CReadPreviousFrame : public CReadTask {
public:
    CReadPreviousFrame(const PlaybackSegment& segment, CReadBlockPool* pool);
    ~CReadPreviousFrame() override;
    // `leadIn`: what the previous file left unfinished; the file is then
    // read from its first block, so that a decode chain that begins in the
    // previous file goes on (see TakeChain).
    bool Open(uint64_t target, const ReadCarryOver* leadIn = nullptr);
    int ReadNext(CFrameData** out) override;
    // Once finished without reaching the target: the decode chain found so
    // far (the frames and the one pending), for the reader of the file that
    // goes on from this one. The caller holds their references.
    void TakeChain(std::list<CFrameData*>* frames, CFrameData** pending);
    // Before the first block: the chain the previous file's reader took.
    void SetChain(std::list<CFrameData*>&& frames, CFrameData* pending);

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override;
    void UpdatePriority() override {}
    // Nothing is handed out while a frame is pending, so the whole decode
    // chain from the last key frame must fit in the ready list.
    bool HasReadyLimit() const override { return false; }

private:
    CAVReadPreviousFrame m_reader;
    uint64_t m_ullTarget = 0;
    CFrameData* m_pPending = nullptr;
    bool m_bReached = false;
};

// The video key frames before a target, each marked to be shown.
class CReadPreviousKeyFrame : public CReadTask {
public:
    CReadPreviousKeyFrame(const PlaybackSegment& segment, CReadBlockPool* pool);
    ~CReadPreviousKeyFrame() override;
    // `leadIn` as for CReadPreviousFrame.
    bool Open(uint64_t target, const ReadCarryOver* leadIn = nullptr);
    int ReadNext(CFrameData** out) override;

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override;
    void UpdatePriority() override {}

private:
    CAVReadPreviousKeyFrame m_reader;
    uint64_t m_ullTarget = 0;
    bool m_bFound = false;
};

// At most the first video key frame of each window [w, w + interval) of a
// range: the key-frame search's reader.
class CReadTimePointKeyframes : public CReadTask, public IKeyframeReader {
public:
    CReadTimePointKeyframes(const PlaybackSegment& segment, CReadBlockPool* pool);
    ~CReadTimePointKeyframes() override;
    // False for an interval of 0. `leadIn`: the unfinished key frame of
    // the file before, which this file finishes (see
    // CAVReadTimePointKeyFrame::Locate); ignored unless it is one.
    bool Open(uint32_t start, uint32_t end, uint32_t interval, const ReadCarryOver* leadIn = nullptr);
    int ReadNext(CFrameData** out) override;
    bool TakeCarryOver(ReadCarryOver* out) const override { return CReadTask::TakeCarryOver(out); }

protected:
    void AcceptFrame(const uint8_t* frame, uint32_t length) override;
    void UpdatePriority() override {}

private:
    CAVReadTimePointKeyFrame m_reader;
};
