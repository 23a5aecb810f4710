// Readers that hand out every block of a channel over a time range: all
// frames from the key frame before the start on, the bytes a range covers,
// and the frames from the key frame before a time.
#pragma once

#include "store/AVPReadWrite/AVReadBase.h"

#include <cstdint>
#include <vector>

class CAVReadAllFrame : public CAVReadBase {
public:
    explicit CAVReadAllFrame(const GUID* channel);

    // Start 0: the channel's blocks from data block 0. Otherwise from the
    // key frame that FindStartKeyframe gives for the start (its block first,
    // at its offset, as a frame start); from data block 0 as well when no
    // sound entry lies at or before the start and a damaged one lies before
    // the entry found (the key frame before the start may be lost there).
    // Either way up to and including the block of the first key frame after
    // the end, or the last block used. True when anything was queued.
    virtual bool Locate(uint32_t start, uint32_t end);
    // After a locate with a start, queued or not: no key frame of the
    // channel lies before the start in the file, and the file holds data
    // of the channel before its first key frame (all its data, when it has
    // none): frames that go on from a key frame of the file before, which
    // may lie at the start.
    bool GoesOnFromBefore() const { return m_bGoesOnFromBefore; }
    // For a file still being written: queues the channel's blocks written
    // since the kept head, up to the end block found among the key frames
    // added since. False once the end was found, or when the head on the
    // card is not of this use or has no new blocks.
    virtual bool Refresh();
    // The data bytes the queue can still deliver at most.
    uint64_t GetQueuedDataLen() const;
    bool IsEndFound() const { return m_bEndFound; }

protected:
    // The key frame the frames of the time's second decode from: rule B.
    bool FindStartKeyframe(uint32_t time, const std::vector<KeyframeIndexEntry>& entries, size_t* index) const;
    // Whether the channel has data in the file before entry k's frame (any
    // data, for k past the entries).
    bool channelDataBefore(size_t k) const;
    // The block of the first channel entry from entry k on that is later
    // than the end (the end is then found), else the last block used; -1
    // when no block is used.
    int64_t FindEndBlock(size_t k, uint32_t end);
    // Every channel block from `first` to `last`, the first one appended
    // with `offset`, without a place in a frame sequence.
    void QueueChannelBlocks(uint32_t first, uint32_t offset, int64_t last);
    // The locate over the loaded indexes.
    bool locateLoaded(uint32_t start, uint32_t end);

    uint32_t m_dwEndTime = 0;
    bool m_bEndFound = false;
    bool m_bGoesOnFromBefore = false;
};

// Measures the data a range covers: both indexes are read once at open.
class CAVReadDataLen : public CAVReadAllFrame {
public:
    explicit CAVReadDataLen(const GUID* channel);

    bool Open(const GUID* path, uint32_t index);
    // Empties the queue, then queues as the all-frames locate from its start
    // key frame.
    bool Locate(uint32_t start, uint32_t end) override;

private:
    bool m_bIndexesKept = false;
};

// All frames from the key frame before a time: the all-frames reader,
// located with start and end at that time.
using CAVReadPreviousFrame = CAVReadAllFrame;
