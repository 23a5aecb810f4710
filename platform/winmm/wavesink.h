// Where a wave-output device's samples go. Each open device owns one sink;
// every call except Interrupt comes from the device's writer thread (Open
// and Close from the thread that opens and closes the device, while the
// writer thread is not running).
#pragma once

#include "platform/win/mediatypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
namespace winmm {

class WaveSink {
public:
    virtual ~WaveSink() = default;
    // Prepares to play `format` (already checked: PCM, 8 or 16 bits).
    virtual bool Open(const WAVEFORMATEX& format) = 0;
    // Plays `length` bytes and returns when the sink has taken them; may
    // return early once `abort` is true.
    virtual void Play(const uint8_t* data, size_t length, const std::atomic<bool>& abort) = 0;
    // Throws away what was taken but not yet heard.
    virtual void Drop() = 0;
    virtual void Close() = 0;
    // Called on another thread right after `abort` was set, for sinks that
    // wait inside Play on something of their own.
    virtual void Interrupt() {}
};

std::unique_ptr<WaveSink> MakeAlsaSink(const std::string& deviceName);
std::unique_ptr<WaveSink> MakeWavFileSink(const std::string& path);
std::unique_ptr<WaveSink> MakeNullSink();

// Keeps ALSA from printing its own error texts (a machine without a sound
// card is normal here). Safe to call more than once.
void QuietAlsa();

}  // namespace winmm
}  // namespace platform
