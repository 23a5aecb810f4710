// Plays one channel's recordings over a time range, across as many record
// files and storage paths as the range covers, and hands out one stored
// frame (FrameHead and payload) per GetNext. Five read modes share it: all
// frames forwards, key frames forwards, key frames backwards, one frame
// back and one key frame back; the seeks switch the mode and the position.
//
// Each file of the play-back list is read by one read task (ReadTask.h)
// that the read/write control of the file's record group feeds with blocks
// in the background; the task moves on to the next file once a read task
// is finished. Segments of one run (files one writer filled one after the
// other, marked by the same non-zero run id) are read from the start of the
// next file with the unfinished end of the previous file handed over, so a
// frame split across two files comes out whole. Backwards, once a file is
// done, a key frame that the file before it (same run) begins and this one
// finishes is read in two steps: the earlier file's last key frame alone
// (a carry-over when it runs off the file's end), then this file again
// from its first blocks with that carry-over; only then the earlier file.
// One frame back, a decode chain that the earlier file begins is handed
// with its carry-over to this file, read again from its first block.
// Forwards, a file whose channel has no key frame before the play's start
// but frames before its first one (the group of pictures began in the file
// before) is read after the file its writer filled before it, from that
// file's last key frame, when the list does not hold that file already.
//
// Like every task it runs on the caller's thread under the task manager's
// lock; the frame handed out stays valid until the next call on the task.
#pragma once

#include "store/Common/GuidOrder.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/TaskManager/ReadTask.h"
#include "store/TaskManager/TaskBase.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>

class CFrameData;
class CPathManager;
class CReadBlockPool;
class CTaskReadControl;

// The read modes.
enum PlaybackMode : uint32_t {
    PLAYBACK_ALL_FRAMES = 1,
    PLAYBACK_KEY_FRAMES = 2,
    PLAYBACK_BACK_KEY_FRAMES = 3,
    PLAYBACK_PREVIOUS_FRAME = 4,
    PLAYBACK_PREVIOUS_KEY_FRAME = 5,
};

class CPlaybackTask : public CTaskBase {
public:
    // None is owned; all outlive the task. Main stream: stream kind 1, else
    // the sub stream (2).
    CPlaybackTask(CPathManager* paths, CTaskReadControl* control, CReadBlockPool* pool, const GUID* channel,
                  bool mainStream, uint32_t start, uint32_t end);
    ~CPlaybackTask() override;

    // False when no file covers the range.
    bool Open() override;
    void Stop() override;
    int GetNext(void** data) override;
    // Key frames forwards from the time to the task's end.
    bool Keyframe(const uint64_t* time) override;
    // Key frames backwards from the time to the task's start.
    bool Rewind(const uint64_t* time) override;
    // The decode chain up to the last frame before the time.
    bool Previous(const uint64_t* time) override;
    // The key frames before the time, latest file first.
    bool PreviousKeyframe(const uint64_t* time) override;
    // All frames from the time to the task's end.
    bool Playback(const uint64_t* time) override;

    uint32_t GetMode() const { return m_dwMode; }

private:
    bool Seek(uint32_t mode, uint32_t from, uint32_t to, uint64_t target);
    bool Refill();
    void OpenNextReader();
    // The backward modes' next reader, with the two steps above.
    CReadTask* OpenBackReader();
    // The mode's own reader on the segment; `leadIn` the carried key frame
    // of the file before (backward modes).
    CReadTask* NewBackReader(const PlaybackSegment& s, const ReadCarryOver* leadIn);
    // All frames: the segment, just taken from the list, holds frames of
    // its channel that decode from a key frame of the file before it (its
    // own file has none before its start): that file, if its writer went
    // on from it into this one and it was not read yet, goes in front of
    // it, joined as one run. False when there is none.
    bool leadIn(PlaybackSegment s);
    void CloseReader();
    void ReleaseFrame();
    bool fileList(uint32_t start, uint32_t end, std::list<PlaybackSegment>* out);

    CPathManager* m_pPathManager;
    CTaskReadControl* m_pReadControl;
    CReadBlockPool* m_pPool;
    std::list<PlaybackSegment> m_segments;
    std::map<GUID, std::set<uint32_t>, GUIDLess> m_played;
    uint32_t m_dwCurrentTime;
    uint32_t m_dwSegmentMark = 0;
    ReadCarryOver m_carry;
    // Backwards: the segment read last, and the step of reading a key frame
    // split between the file before it and that one.
    enum BackStep : uint32_t { BACK_NONE, BACK_TAIL, BACK_CARRIED };
    bool m_bHaveLater = false;
    PlaybackSegment m_later{};
    BackStep m_backStep = BACK_NONE;
    // The later file the step goes back to.
    PlaybackSegment m_bridgeTo{};
    // One frame back, and all frames before the time played from: the
    // decode chain an earlier file began, for the file that goes on from
    // it.
    std::list<CFrameData*> m_chain;
    CFrameData* m_pChainPending = nullptr;
    void ReleaseChain();
    CReadTask* m_pReader = nullptr;
    CFrameData* m_pFrame = nullptr;
    uint32_t m_dwStreamKind;
    uint32_t m_dwMode = PLAYBACK_ALL_FRAMES;
    uint64_t m_ullTarget = 0;
    bool m_bBlocksReserved = false;
};
