// The entry of live recording and the router between channels and storage.
// The host hands in every frame of every live stream it opened, by stream
// handle; the manager stamps it (the time it arrived, its length, the
// stream's channel, and for video a stream time carried on from the first
// frame), keeps it in the stream's queue, which is also the pre-record
// buffer, and, while the channel records, the "##RecMakeBlock" thread hands
// the frames one by one to the read/write control of the channel's record
// group, which packs them into write blocks and writes them to record
// files. The thread is woken when a recording stream's frame arrives and
// when a control has written a block (its frames may be waiting for the
// room), so that frames do not wait out its period. The manager owns those controls, one per record group that has a
// storage path, and forwards the readers' and searches' requests to them.
//
// Frames: a frame shorter than its 44-byte head and the payload's type
// byte, or a video frame shorter than head and the 24-byte stream head, is
// dropped; so is every frame of a stream until its first key video frame,
// and every frame while the store only reads the card. The queues of all
// streams together hold at most `MaxStreamBufLen` bytes: past it the
// stream's first group of pictures is dropped (while it records, counted
// for a message the block maker writes at most once a minute: see
// LostFrameNote.h). A buffering stream keeps whole groups of
// pictures covering at least its pre-record time before its last frame,
// from the last key frame at or before then; while its channel's buffers
// are held (a record type of it is coming on: BufferHolds.h), before the
// second the hold began, if that is earlier. A frame larger than the
// control's whole write-block pool is dropped, and its stream goes on at
// its next key frame.
//
// A stop (the stream's removal, its close, its kind's change, its cut-off
// from storage) and the registry's data writer first hand the control what
// the stream owes the card: the frame the block maker holds for it, then
// the queue's frames handed in while it recorded (those handed in before
// its recording went off, or, while it still records, the whole queue).
// The data writer also hands on a buffering stream's queue while its
// channel's buffers are held (a record type came on and its item is about
// to end before the record-state thread switched the stream), behind what
// a stop before still owes (the frames between trimmed as the pre-record
// buffer they are), and the stream buffers again; not when it tries again
// for an earlier end's data alone (WriteOwedChannelData). Such a trim, and
// the one as a start switches a stream to recording, reach back from the
// holds taken since the stream's last end only: a hold of a start that end
// came after (its switch still queued) keeps none of the frames queued
// after the end (CBufferHolds).
// When the control has no room, its queued blocks are written to make it;
// when the card does not take them (it is out: the writes failed and were
// told to the host, or the control waits out its pace), nothing is dropped
// and the stop returns: the frames it could not hand on wait, in their
// order, for the card's return (a stream that stops leaves them behind in
// a list of their own, which the block maker hands on before any newer
// frame of the channel and kind), and the registry ends the stop's items
// once they reached the card (CRecordGroupRegistry::SettleHeldData).
// A close (StreamClosed) takes the stream first, before it waits for any
// lock: from then on the input refuses the stream's frames, so that every
// frame taken before is in the queue the close writes, and none arrives
// behind it. What is left then (a buffering stream's pre-record frames) is
// dropped with the stretch: a closed stream keeps nothing queued.
//
// Locks, in the order they may be taken: the path lock (storage paths come
// and go one at a time), the block-maker lock (the pending frames), the
// stream lock (streams, controls and the buffered total), the queue lock;
// then the registry and the state hub; the lost-frame note's lock comes
// after the queue lock and is held for moments. The queue lock guards the streams'
// queues and the buffered total, the fields the input sets, and (with the
// stream lock) the stream map and each stream's control; it is held for
// moments only, never while a control, the registry or the hub is called.
// The input takes nothing else: a stop or a log write that holds the other
// locks for as long as the card takes never holds up the host's thread. A
// stream's start, seen by the input, is told to the registry and the hub by
// the block maker (before any frame of it goes to a control) or by its stop.
// A control's read lock lies before the stream lock (a read task flushes a
// writer through here), so calls that take a control's read lock, and
// stopping a control (which waits for its thread), are made with the
// stream lock released, holding a reference to the control instead.
// Streams leave the map, a stream's control changes, and controls come and
// go only under the block-maker lock as well: its holder may work on the
// streams it found under the stream lock with that lock released. The data
// writer and the record-type change do so while they write (for as long as
// the card takes), so that a start, which adds a stream under the stream
// lock and switches the streams under the queue lock alone, never waits
// for another channel's writes. No frame is handed to a control but by the
// block maker, a stop and the data writer, under the block-maker lock (the
// control lock comes after it), before the registry closes the stream's
// log item. A stream whose recording ends and that goes on buffering is
// handed on the same way (its owed frames, then its blocks) by the
// record-type change; the registry hears that it buffers again with the
// stream lock released, and of its first frame handed on again from
// whoever hands it on (the block maker, a stop or the data writer). Each
// note of a stream's state is counted in order under the block-maker lock
// where that state changed, and the registry hears none over a newer one: the
// data writer tells that the streams of a held buffer buffer again with
// every lock released, and the record-state switch and the block maker may
// have made them record and write meanwhile.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/FrameTimeConvert.h"
#include "store/Common/GuidOrder.h"
#include "store/Common/PeriodicThread.h"
#include "store/StoreManager/AVPLiveStreamCtrl.h"
#include "store/StoreManager/BufferHolds.h"
#include "store/StoreManager/LostFrameNote.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

class CAdditionalStoreManager;
class CAVPStateNotify;
class CFrameData;
class CPathManager;
class CReadTask;
class CReadWriteControl;
class CRecordGroupRegistry;
struct StopOwed;

class CRWControlManager {
public:
    // None is owned; all outlive the manager. `hub` and `additional` may be
    // null.
    CRWControlManager(CRecordGroupRegistry* registry, CPathManager* pathManager, CAVPStateNotify* hub,
                      CAdditionalStoreManager* additional);
    // Stops what runs and frees the streams and pending frames.
    ~CRWControlManager();
    CRWControlManager(const CRWControlManager&) = delete;
    CRWControlManager& operator=(const CRWControlManager&) = delete;

    // The buffer limit from the configuration. True.
    bool Initial();
    // "##RecMakeBlock", every 8 ms (sooner when woken); true when it was
    // made.
    bool Start();
    // Stops the thread and every control (they are made again as storage
    // paths are added); streams and pending frames stay, cut off from
    // storage.
    void Stop();
    // At the store's stop, one look of its wait for the card (StopWait.h):
    // the thread ends, what stops left in the input goes to the controls as
    // room allows, the registry ends the items whose frames reached the
    // card, and every control writes what is due
    // (CReadWriteControl::SettleAtStop); the frames, blocks, items' ends
    // and closes still owed are added to `owed`.
    void SettleAtStop(StopOwed* owed);
    void Quit() {}

    // Streams.
    bool AddLiveStream(StreamHandle handle, const GUID* channel, uint32_t kind, bool preRecordOnly,
                       uint16_t preRecordSeconds);
    // False for a handle that is not registered.
    bool RemoveLiveStream(StreamHandle handle);
    // The camera ended the stream: what it owes the card is written (see
    // the top), the rest of its queue dropped, and it waits for a key frame
    // to begin again.
    void StreamClosed(StreamHandle handle);
    // False, with nothing changed, for an idle stream or the same kind.
    bool SetStreamKind(StreamHandle handle, uint32_t kind);
    // The channel's record types now (0: none): its streams record, or end
    // their recording (what they owe written, their items ended).
    void SetRecordTypes(const GUID* channel, uint32_t types);
    // The channel's last record type went off, on the host's thread, ahead
    // of the record-state switch (which may run seconds later behind other
    // channels' stops on a slow card): its streams stop taking frames for
    // the recording now, owing what they were handed until now, and the
    // switch's SetRecordTypes ends them; a stream still to be switched for
    // a start since its last end owes the frames that start reaches back
    // over the same way. Frames handed in after the stop belong to no
    // recording; a frame whose input call began before it (its copy still
    // on its way into the queue: a large frame on a busy machine) is the
    // recording's, and the end waits until it is queued. Takes the queue
    // lock alone.
    void EndRecording(const GUID* channel);
    void SetPrerecordTime(const GUID* channel, uint16_t seconds);
    // A hold of the channel's pre-record buffers (null: every channel's)
    // from the second `since` (see the top), released once by
    // ReleaseBuffers. Take the queue lock alone.
    void HoldBuffers(const GUID* channel, uint32_t since);
    // As HoldBuffers from the store's clock, read under the same lock (a
    // frame handed in after the call returned sees the hold); the second
    // read.
    uint32_t HoldBuffersNow(const GUID* channel);
    void ReleaseBuffers(const GUID* channel);
    // True when the store took the frame (a recording stream's frame is then
    // the store's to write, unless the buffer limit drops it, see the top);
    // false when it refused it: no such stream, no
    // storage, the stream waits for a key frame, the store only reads, the
    // frame is too short, or the stream is being closed (a frame handed in
    // once its close took it belongs to no stretch of it).
    bool LiveStreamInput(StreamHandle handle, const void* frame, uint32_t length);

    // Storage routing.
    bool AddStoragePath(const GUID& group, const GUID& path, bool doubleStream);
    bool DelStoragePath(const GUID& path);
    bool BindChannelGroup(const GUID& channel, const GUID& group);
    bool UnbindChannelGroup(const GUID& channel, const GUID& group);
    bool SetDoubleStream(bool doubleStream);

    // Requests of tasks; false when the group has no control.
    bool FlushRecordFile(const GUID& group, const GUID& path, uint32_t fileIndex);
    bool FlushAllRecordFiles();
    bool AddReadTask(const GUID& group, CReadTask* task);
    bool RemoveReadTask(const GUID& group, CReadTask* task);

    // Bytes of the frames accepted and not yet taken by a control: those in
    // the stream queues and those the block maker holds because their
    // control had no room. 0 means that every frame handed in so far is
    // the controls' to write. (The buffer limit counts the queues only.)
    uint64_t GetBufferedLen();

    // One run of the block maker (the thread calls it every 8 ms): the
    // notes that are due first, then the frames.
    void MakeBlocks();
    // The "Lost Frame" line the input counted, when one is due.
    void WriteDueNotes();

    // Everything the channel's streams owe the card (see the top) goes to
    // their controls, after what stops of them left behind, and all the
    // controls hold of the channel reaches the card
    // (CReadWriteControl::WriteChannelData, WriteOwedData); true when it
    // did. The registry asks this before it closes a log item of the
    // channel, and again for the items of a stop whose data waits, and
    // must not hold its own lock while it does (the stream and control
    // locks come before it).
    bool WriteChannelData(const GUID& channel);
    // The same for a later try of an earlier end's data (the card was
    // out): only what the ends so far owe goes, not the frames held for a
    // start not switched yet (see the top).
    bool WriteOwedChannelData(const GUID& channel);
    // The second of the channel's latest frame that reached the card or
    // waits to reach it: in its group's writers
    // (CReadWriteControl::LatestKeptData), with the block maker, left
    // behind by a stop, or owed in a queue (0: none). Not under the
    // registry's lock.
    uint32_t LatestKeptData(const GUID& channel);
    // The second the earliest of the channel's streams began whose start is
    // not told to the registry yet (the registry's kNoPendingStream: none).
    // Takes the queue lock alone.
    uint32_t PendingStreamBegun(const GUID& channel);

private:
    struct LiveStreamEntry {
        GUID channel;
        uint32_t kind;
        std::list<CFrameData*> queue;
        CFrameTimeConvert timeConvert;
        uint16_t preRecordSeconds;
        uint8_t needKeyFrame;
        uint8_t recording;
        uint8_t idle;
        // The registry was told that the stream's frames go to be written
        // (its record-log item is open): from its start while it records,
        // from the first frame handed on otherwise, until its recording
        // ends. A stream that only buffers lists no second.
        uint8_t writing;
        // While buffering: the stamp of the queue's second key frame, where
        // the group kept after the first begins (0: not looked up yet).
        uint64_t preRecordStart;
        // The second of the last frame of the stream's stretch handed on to
        // be written (0: none yet).
        uint32_t lastMoved;
        // Frames at the queue's front handed in while the stream recorded,
        // still to be written now that it does not (0 while it records).
        uint32_t owed;
        // The host's ends of the channel's recording (EndRecording) the
        // record-state switch is yet to come to: a start that switch runs
        // meanwhile (one queued before such an end) leaves the stream as it
        // is, and the end's own switch ends it.
        uint32_t ending;
        // How many holds of the buffers were taken (CBufferHolds::Taken)
        // before the stream's last end (EndRecording): their starts came
        // before that end, and none of them reaches back over a frame
        // queued after it.
        uint64_t holdsBefore;
        // The stream's first frame came in `startSecond`; its start is yet
        // to be told.
        uint8_t startPending;
        uint32_t startSecond;
        // StreamClosed calls under way: the input takes no frame of it.
        uint32_t closing;
        // The input's calls for the stream that found it (begun) and that
        // have since queued their frame or given it up (landed): a call
        // copies its frame without the queue lock, so that the calls
        // between them are still on their way into the queue.
        uint64_t inputsBegun;
        uint64_t inputsLanded;
        // Tells this stream from one added later under the same handle.
        uint64_t serial;
        CReadWriteControl* control;  // not counted: the control map holds it
    };
    struct PendingFrame {
        GUID channel;
        uint32_t kind;
        CFrameData* frame;
        CReadWriteControl* control;  // one reference held
    };
    // The frames a stream owed the card when it stopped that its control
    // had no room for (the card out), in their order: handed on before
    // any newer frame of the channel and kind.
    struct Leftover {
        GUID channel;
        uint32_t kind;
        CReadWriteControl* control;  // one reference held
        std::list<CFrameData*> frames;
    };
    // That a stream writes from `second` (the first frame it hands on), or
    // buffers again with its last frame handed on in `second`: made under
    // the stream lock where its state changed, told to the registry once
    // that lock is let go, in its place `order` among the stream's notes.
    struct StreamNote {
        GUID channel;
        uint32_t kind;
        uint32_t second;
        uint64_t order;
    };

    static void threadEntry(void* self);
    // Input calls of a stream (its handle and serial) counted as begun.
    struct InputsBegun {
        StreamHandle handle;
        uint64_t serial;
        uint64_t count;
    };
    // Takes the queue lock: whether any of the calls counted in `begun`
    // has not landed yet; those that have (or whose stream went) leave it.
    bool inputsOnTheirWay(std::vector<InputsBegun>* begun);
    // Under the stream lock, for a stream that takes the frame: its head
    // stamped (`stored` is its first byte, `length` bytes in one piece),
    // into the queue (which takes the reference), the queue kept within
    // the buffer limit, the stream reported started.
    void queueFrame(LiveStreamEntry* entry, CFrameData* data, uint8_t* stored, uint32_t length, bool video);
    // A control's room listener: the block maker runs now.
    static void roomFreed(void* self);
    // Under the stream or the queue lock: the handle's stream, or null.
    LiveStreamEntry* findStream(StreamHandle handle);
    // The group's control with a reference for the caller, or null.
    CReadWriteControl* refControl(const GUID& group);
    // Releases frames from the front until a key video frame is at the
    // front, passing over (and releasing) the first `skipKeys` of them;
    // without such a frame the queue is emptied and the stream waits for a
    // key frame again.
    void dropFrontUntilKeyFrame(LiveStreamEntry* entry, uint32_t skipKeys);
    void DropFirstGop(LiveStreamEntry* entry);
    // As DropFirstGop, but a queue without a second key frame keeps its
    // first one and what follows it.
    void TrimToKeyFrame(LiveStreamEntry* entry);
    void ClearQueue(LiveStreamEntry* entry);
    // The stamp from which a buffering stream keeps whole groups of
    // pictures when its newest frame is stamped `newest`: its pre-record
    // time before that frame, or before the second `held` (its channel's
    // buffers held from then; CBufferHolds::kNone: not held), if that is
    // earlier.
    uint64_t preRecordFrom(const LiveStreamEntry* entry, uint64_t newest, uint32_t held) const;
    // Under the queue lock: the frames queued after those the stream owes
    // trimmed as the pre-record buffer they are (see queueFrame): whole
    // groups of pictures go while the next one's key frame is stamped at
    // or before `from`.
    void trimAfterOwed(LiveStreamEntry* entry, uint64_t from);
    // WriteChannelData, and with `forAnEnd` false WriteOwedChannelData.
    bool writeChannelData(const GUID& channel, bool forAnEnd);
    // Under the queue lock: the second the stream's buffer is held from
    // for the starts after its last end (see CBufferHolds), kNone when no
    // hold was taken since.
    uint32_t heldSinceEnd(const LiveStreamEntry* entry) const;
    // Under the queue lock: the frames queued after those the stream owes
    // (no recording's) trimmed as the pre-record buffer of the start their
    // stream goes to: from where that start reaches back, not from a hold
    // of a start its last end came after.
    void trimForStart(LiveStreamEntry* entry);
    // The time of the queue's n-th key video frame (from 1), 0 when there
    // are fewer.
    static uint32_t keyFrameTime(const std::list<CFrameData*>& queue, uint32_t n);
    static uint32_t FirstKeyFrameTime(const std::list<CFrameData*>& queue);
    // The stamp of the queue's second key video frame, 0 when it has none.
    static uint64_t secondKeyFrameFileTime(const std::list<CFrameData*>& queue);
    // Under the queue lock: the stream's front frame for its control, or
    // null when the block maker may not move one (it neither records nor
    // owes frames, or its queue is empty).
    CFrameData* takeMovable(LiveStreamEntry* entry);
    // Under the queue lock: the channel's streams switched to recording
    // (types not 0) or to buffering; the streams whose recording ends go to
    // `ended`. True when a stream has frames for the block maker now.
    bool switchStreams(const GUID& channel, uint32_t types, std::vector<StreamHandle>* ended);
    // The streams of the handles still registered, and the channel's
    // streams, looked up under the stream lock; kept past it only under the
    // block-maker lock (see the top).
    std::vector<std::pair<StreamHandle, LiveStreamEntry*>> streamsOf(const std::vector<StreamHandle>& handles);
    std::vector<std::pair<StreamHandle, LiveStreamEntry*>> channelStreams(const GUID& channel);
    // Under the block-maker lock: the place of the next note about a stream's
    // state (its start, that it writes, that it buffers again) among them
    // all, so that the registry hears none of them over a newer one.
    uint64_t nextNote() { return ++m_notes; }
    // StreamBuffering for each, without the stream lock.
    void tellBuffering(const std::vector<StreamNote>& notes);
    // Under the block-maker lock: the stream's start, when the
    // input saw it and it is not told yet, to the registry and the hub.
    void reportStart(LiveStreamEntry* entry);
    // Under the block-maker lock: what the stream owes the card
    // (see the top) into its control; false when some of it found no room
    // there (the card takes nothing now): the frame the block maker holds
    // stays its own, and the owed frames not handed on stay first in the
    // queue, `*left` of them (when asked). The references of the controls
    // the block maker held go to `held`, to be released without the stream
    // lock.
    bool drainStream(StreamHandle handle, LiveStreamEntry* entry, std::vector<CReadWriteControl*>* held,
                     size_t* left = nullptr);
    // The frame into the control; when it has no room, its queued blocks
    // (then the channel's filling block) are written first. NO_ROOM when
    // there is still none (the card takes nothing now).
    static int32_t appendMakingRoom(CReadWriteControl* control, const GUID& channel, uint32_t kind,
                                    CFrameData* frame);
    // Under the block-maker lock: whether frames left behind by a stop of
    // the channel's stream of the kind still wait to be handed on.
    bool leftBehind(const GUID& channel, uint32_t kind) const;
    // Under the block-maker and stream locks: a stopping stream's frames
    // that drainStream left (the block maker's frame and the first `left`
    // of its queue) go to the leftovers; the second of the last of them (0:
    // none).
    uint32_t leaveBehind(StreamHandle handle, LiveStreamEntry* entry, size_t left,
                         std::vector<CReadWriteControl*>* held);
    // Under the block-maker lock: the leftovers (of the channel
    // only, when given) handed on in order, making room (`makeRoom`: the
    // control writes its queued blocks, as a stop does) or as room is;
    // true when none of them is left. *moved (when asked) says whether a
    // frame went.
    bool handLeftovers(const GUID* channel, bool makeRoom, std::vector<CReadWriteControl*>* held,
                       bool* moved = nullptr);
    // Under the block-maker and stream locks: every leftover dropped.
    void dropLeftovers(std::vector<CReadWriteControl*>* held);
    // The frame the block maker holds for the stream is dropped.
    void dropPending(StreamHandle handle, std::vector<CReadWriteControl*>* held);
    // Under the block-maker and stream locks: the stream leaves its
    // control, what it owes written first and the rest of its queue
    // dropped.
    void cutOff(StreamHandle handle, LiveStreamEntry* entry, uint32_t now, std::vector<CReadWriteControl*>* held);
    // Under the block-maker and stream locks: the stream stops. What it
    // owes goes to its control, what its control holds of it is written
    // and flushed, and only then may the registry close its record-log item
    // (a crash in between leaves the item open for the repair), told the
    // second of its last frame handed on to be written.
    void streamStopped(StreamHandle handle, LiveStreamEntry* entry, uint32_t now,
                       std::vector<CReadWriteControl*>* held);
    // As streamStopped, for a stream whose first frame came (not idle).
    void stopStarted(StreamHandle handle, LiveStreamEntry* entry, uint32_t now, std::vector<CReadWriteControl*>* held);

    CRecordGroupRegistry* m_pRegistry;
    CPathManager* m_pPathManager;
    CAVPStateNotify* m_pHub;
    CAdditionalStoreManager* m_pAdditional;
    CLock m_pathLock;
    CLock m_streamLock;
    CLock m_queueLock;
    std::map<StreamHandle, std::unique_ptr<LiveStreamEntry>> m_streams;
    CLock m_makerLock;
    std::map<StreamHandle, PendingFrame> m_pending;
    // Under the block-maker lock (their bytes count in the buffered total).
    std::list<Leftover> m_leftovers;
    // Under the block-maker lock: Stop has taken the controls out of the
    // map and not yet stopped them.
    bool m_stopping = false;
    CPeriodicThread m_thread;
    std::map<GUID, CReadWriteControl*, GUIDLess> m_controls;
    CLostFrameNote m_lostFrames;
    CBufferHolds m_holds;  // under the queue lock
    uint64_t m_ullMaxBuffered;
    uint64_t m_ullBuffered;
    uint64_t m_notes = 0;  // under the block-maker lock: the notes' count (nextNote)
    uint64_t m_serials = 0;  // under the queue lock: the streams added (LiveStreamEntry::serial)
};

// A host call that may turn record types on holds the buffers of its
// channel (null: of every channel) from the second it came in, which it
// reads here before it waits for any lock, until it returns: the types it
// turns on reach back from that second, and the record-state switch holds
// them on from there (CRecordStateProc::AddRecordTypes).
class CCallBufferHold {
public:
    CCallBufferHold(CRWControlManager* input, const GUID* channel)
        : m_input(input), m_all(channel == nullptr), m_channel(channel ? *channel : GUID{}),
          m_on(input->HoldBuffersNow(channel)) {}
    ~CCallBufferHold() { m_input->ReleaseBuffers(m_all ? nullptr : &m_channel); }
    CCallBufferHold(const CCallBufferHold&) = delete;
    CCallBufferHold& operator=(const CCallBufferHold&) = delete;
    // The second the call came in.
    uint32_t On() const { return m_on; }

private:
    CRWControlManager* m_input;
    bool m_all;
    GUID m_channel;
    uint32_t m_on;
};
