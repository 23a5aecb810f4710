// The playback framework's sound: decoded PCM frames wait in a very short
// queue and the display thread writes one per cycle to the wave output, so
// that the sound stays close to the pictures.
//
// Threads: `append` from the decode thread, `playNext` from the display
// thread, `open` from the threads that append packets, `close` from the
// thread that stops the player. The queue has its own lock and the wave
// output its own.
#pragma once

#include "common/thread/lockedlist.h"
#include "player/Common/avplayer/FrameworkDecoder.h"
#include "player/Common/avplayer/MyWaveOut.h"

#include <memory>

namespace kyr {

class AudioOutput {
public:
    AudioOutput();
    virtual ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Writes the oldest queued frame to the wave output and frees it;
    // nothing on an empty queue.
    virtual void playNext();

    // Drops the oldest frame while more than one is queued, then queues the
    // record, which from then on owns its payload. False (the caller keeps
    // the payload) for a record without one.
    bool append(_decode_frameInfo* frame);
    // Closes, then opens the wave output for a PCM format; false for any
    // other format tag or when the device refuses.
    bool open(const WAVEFORMATEX* format);
    // Closes the wave output and frees every queued frame.
    void close();
    bool isOpen();

    unsigned queuedFrames() { return m_frames.size(); }

private:
    int m_limit = 1;
    LockedList<_decode_frameInfo> m_frames{true};
    std::shared_ptr<CMyWaveOut> m_waveOut;
};

}  // namespace kyr
