// PCM playback through the wave output on the default device.
//
// A fixed ring of 160 buffers of 102400 bytes: each chunk given to Write is
// copied into the next free buffer and queued. A chunk is dropped, without
// notice, while more than 3/5 of a second of audio waits to be played, so
// that the sound never lags far behind the pictures; Write never blocks and
// is safe to call from a 1 ms timer callback.
//
// Threads: Write comes from the playback's timer thread, Open and Close from
// the owner's threads; the lock serialises them. The device reports each
// played buffer on its own thread through WaveOutProc, which takes no lock
// and writes only the done index and the played slot's in-use flag (both
// atomic). Close holds the lock while it resets the device, and the reset
// waits for those reports; as they never take the lock, that cannot
// deadlock.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/mediatypes.h"
#include "platform/winmm/mmsystem.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CMyWaveOut {
public:
    static constexpr unsigned kSlotCount = 160;
    static constexpr unsigned kSlotBytes = 102400;

    CMyWaveOut();
    virtual ~CMyWaveOut();
    CMyWaveOut(const CMyWaveOut&) = delete;
    CMyWaveOut& operator=(const CMyWaveOut&) = delete;

    // Opens the default device for `format` and gives every slot its
    // buffer. 1 on success; 0 (and still closed) when the device refuses.
    // The owner closes before it opens again.
    int Open(WAVEFORMATEX format);
    bool IsOpen();
    // Queues one chunk, or drops it: while closed, when it is longer than
    // one second of audio or than a slot, when the backlog is above 3/5 of
    // a second, or when the next slot is still playing.
    void Write(const BYTE* data, unsigned length);
    // Stops playback at once (queued chunks are dropped), frees the buffers
    // and closes the device. Nothing happens when closed.
    void Close();
    // 1 when open (the device's own answer is not passed on), else 0.
    int SetVolume(DWORD volume);

private:
    static void WaveOutProc(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

    struct Slot {
        WAVEHDR header{};  // dwUser holds the slot's own index
        std::unique_ptr<char[]> buffer;
        std::atomic<uint32_t> inUse{0};  // 1 from the write until the device reports it done
    };

    Slot m_slots[kSlotCount];
    HWAVEOUT m_device = nullptr;
    std::atomic<uint32_t> m_doneIndex{0};  // slot the device reported done last
    uint32_t m_writeIndex = 0;             // slot the next accepted chunk goes to
    WAVEFORMATEX m_format{};
    CLock m_lock;  // over everything except the two atomics the device writes
};

// Whether some mixer has a wave-output source line: 1 when one has, 0 when
// none has, no mixer exists, or a mixer cannot be opened.
int HasWaveOutMixerLine();
