// The tasks' way to the recording side's read/write control, kept narrow so
// that the searches stand without it:
//
// - The record-log search, before it measures data lengths, asks for the
//   heads and indexes of every record file still being written to be
//   brought up to date on the card (FlushAllRecordFiles), so that the block
//   indexes it measures with hold the newest blocks.
// - The key-frame search reads its key frames through one reader per record
//   file. A reader is registered with the read/write control of the file's
//   record group, whose thread reads its blocks in the background; the
//   search only takes what was read (IKeyframeReader::ReadNext), on the
//   caller's thread under the task manager's lock. Before a reader is made
//   the writer that may still have the file open is flushed
//   (FlushRecordFile).
//
// The task manager holds one CTaskReadControl (CTaskManager::SetReadControl).
// The one it starts with does nothing: no flush, and no record group has a
// control that serves readers, so a key-frame search finds its files but
// reads none of them (its first GetNext gives -1). The recording side plugs
// in its own once it exists: FlushAllRecordFiles and FlushRecordFile go to
// the read/write control manager's operations of the same names;
// OpenTimePointKeyframes builds the read task of the key-frame search, opens
// it on the segment's file located at (from, end, interval) and registers it
// with the group's control (AddReadTask), and CloseKeyframeReader
// unregisters it (RemoveReadTask), cleans it up and deletes it. The
// playback registers and unregisters its read tasks through the same
// control (AddReadTask, RemoveReadTask).
#pragma once

#include "platform/win/wintypes.h"
#include "store/PathManager/PlaybackSegment.h"

#include <cstdint>
#include <vector>

class CFrameData;
class CReadBlockPool;
class CReadTask;

// The unfinished bytes of a frame at the end of one file, handed to the
// read task of the file that goes on with it.
struct ReadCarryOver {
    std::vector<uint8_t> bytes;
    uint16_t wSpan = 0;
    bool empty() const { return bytes.empty(); }
    // The unfinished record may be a video key frame: its head and payload
    // type say so as far as they are there (a file may end inside a key
    // frame's head; the read that finishes the frame judges it whole).
    bool MayBeVideoKeyFrame() const;
};

// One record file's key frames as a read/write control thread reads them.
class IKeyframeReader {
public:
    virtual ~IKeyframeReader() = default;
    // 1: *frame is the next key frame (FrameHead and payload in one piece),
    // and the caller holds one reference to it; 0: nothing read yet, ask
    // again later; -1: the reader has nothing more.
    virtual int ReadNext(CFrameData** frame) = 0;
    // Once ReadNext gave -1: the unfinished bytes of a key frame that runs
    // off the file's end (false when there are none), for the reader of
    // the file that goes on with it.
    virtual bool TakeCarryOver(ReadCarryOver* out) const { (void)out; return false; }
};

class CTaskReadControl {
public:
    virtual ~CTaskReadControl() = default;

    // The heads and indexes of every record file being written, on the card.
    virtual void FlushAllRecordFiles() {}
    // The same for the writer that has this file of the group open, if any.
    virtual void FlushRecordFile(const GUID& /*group*/, const GUID& /*path*/, uint32_t /*index*/) {}
    // A reader of at most the first key frame of each window [w, w +
    // interval) from `from` up to `end` (0: the file's end) in the
    // segment's record file, registered with the control of the segment's
    // record group and reading blocks from `pool`. Null when the file cannot
    // be opened or located, or no control serves the group; the search then
    // goes on with its next file. `interval` is never 0. `leadIn`, when
    // not null, is the unfinished key frame the previous file's reader left
    // (TakeCarryOver) in a file this one goes on from: the reader finishes
    // it from the file's first blocks and hands it out first.
    virtual IKeyframeReader* OpenTimePointKeyframes(const PlaybackSegment& /*segment*/, uint32_t /*from*/,
                                                    uint32_t /*end*/, uint32_t /*interval*/,
                                                    CReadBlockPool* /*pool*/,
                                                    const ReadCarryOver* /*leadIn*/ = nullptr) {
        return nullptr;
    }
    // The playback's read tasks: registered with the control of the
    // record group, whose thread then reads their blocks; false when no
    // control serves the group. After RemoveReadTask the control no longer
    // touches the task.
    virtual bool AddReadTask(const GUID& /*group*/, CReadTask* /*task*/) { return false; }
    virtual void RemoveReadTask(const GUID& /*group*/, CReadTask* /*task*/) {}
    // Unregisters a reader that OpenTimePointKeyframes made and deletes it,
    // with every frame and block it still holds.
    virtual void CloseKeyframeReader(IKeyframeReader* reader) { delete reader; }
};
