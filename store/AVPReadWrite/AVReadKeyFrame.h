// Readers that hand out key frames only: each key frame's sequence of
// blocks (the block it begins in, then the channel's blocks it runs into),
// forwards, from the key frame before a time, backwards, and one per
// interval.
#pragma once

#include "store/AVPReadWrite/AVReadBase.h"

#include <cstdint>
#include <vector>

class CAVReadKeyFrame : public CAVReadBase {
public:
    explicit CAVReadKeyFrame(const GUID* channel);

    // The key frames from the one FindStartKeyframe gives for the start up
    // to the end, each block once: a key frame that begins in a block
    // already queued gets only its further blocks, queued as a continuation
    // of the run it begins in, so that it is cut whole. With `leadIn` the
    // channel's blocks before the first key frame's block, and that frame's
    // blocks, are queued as one run without span numbers from block 0 on:
    // they finish a frame that the previous file began (every block of the
    // channel where it has no key frame in the file). True when anything
    // was queued.
    virtual bool Locate(uint32_t start, uint32_t end, bool leadIn = false);
    // For a file still being written: the key frames added since the kept
    // head, up to the kept end.
    virtual bool Refresh();

protected:
    // Rule C.
    virtual bool FindStartKeyframe(uint32_t time, const std::vector<KeyframeIndexEntry>& entries, size_t* index);
    void queueKeyframesFrom(size_t k);

    uint32_t m_dwEndTime = 0;
    // The last block queued and its span number; none before the first.
    bool m_bAnyQueued = false;
    uint32_t m_dwLastBlock = 0;
    uint16_t m_wLastSpan = 0;
};

// Key frames from the one before a time (rule B).
class CAVReadPreviousKeyFrame : public CAVReadKeyFrame {
public:
    explicit CAVReadPreviousKeyFrame(const GUID* channel);

protected:
    bool FindStartKeyframe(uint32_t time, const std::vector<KeyframeIndexEntry>& entries, size_t* index) override;
};

// Key frames from the latest in the range back to the one before the start
// (rule B), each frame's blocks in forward order.
class CAVReadBackFrame : public CAVReadBase {
public:
    explicit CAVReadBackFrame(const GUID* channel);
    bool Locate(uint32_t start, uint32_t end);
    // The blocks of the channel's last key frame only: whether the file
    // finishes it, or the file after it does.
    bool LocateLast();
};

// At most the first key frame of each window [w, w + interval) from the
// start to the end (0, or past the file: the file's end time).
class CAVReadTimePointKeyFrame : public CAVReadBase {
public:
    explicit CAVReadTimePointKeyFrame(const GUID* channel);
    // False for an interval of 0. With `leadIn` the file goes on with a key
    // frame the previous file began: the lead-in run (queueLeadIn) comes
    // first, so that the frame is finished whole.
    bool Locate(uint32_t start, uint32_t end, uint32_t interval, bool leadIn = false);
};
