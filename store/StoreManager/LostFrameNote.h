// The live-stream input's "Lost Frame" line. The buffer limit drops a
// recording stream's frames on the camera's thread, which must not wait for
// the store's output (its log file may lie on a slow card): the input only
// counts them here, and the block maker's thread writes the line, at most
// once a minute for the whole library, with the frames dropped since the
// line before. Nothing counted is left out: the store's stop writes what
// is still counted, within the minute or not.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"

#include <cstdint>

class CLostFrameNote {
public:
    // `dropped` frames of the channel's stream went when the queues held
    // `buffered` bytes, that stream's queue `queued` frames. Takes the
    // note's lock alone, for a moment.
    void Count(const GUID& channel, uint64_t buffered, uint32_t queued, uint32_t dropped);
    // Writes the line when frames were counted and more than a minute
    // passed since the last line (`now` in the store's seconds; or the
    // clock went back behind it), or with `anyway` whenever frames were
    // counted. The output is written without the note's lock.
    void WriteDue(uint32_t now, bool anyway = false);

private:
    CLock m_lock;
    uint32_t m_dropped = 0;
    GUID m_channel{};
    uint64_t m_buffered = 0;
    uint32_t m_queued = 0;
};
