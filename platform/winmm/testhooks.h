// Seams that let tests drive the wave output and the timers: a scripted
// device in place of the real sinks, the ALSA device name, a count of the
// WOM_DONE reports, and timers that run only when a test fires them. In
// normal use none is set.
#pragma once

#include "platform/winmm/mmsystem.h"
#include "platform/winmm/wavesink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace winmm {
namespace testhooks {

// Devices opened from now on play into what the factory makes (an empty
// function restores the normal choice of sink).
using WaveSinkFactory = std::function<std::unique_ptr<WaveSink>()>;
void SetWaveSinkFactory(WaveSinkFactory factory);

// The ALSA playback device to try ("" restores "default").
void SetAlsaDeviceName(const std::string& name);

// WOM_DONE reports made so far by all devices, each counted after its
// callback returned.
uint64_t WaveDoneReports();

// While set, timers made by timeSetEvent have no thread: they run only when
// FireTimer is called. Timers made before keep their threads.
void SetManualTimers(bool manual);
// The identifiers of the live hand-driven timers, oldest first.
std::vector<UINT> ManualTimers();
// Runs a hand-driven timer's callback once on the calling thread; false when
// the identifier is not a live hand-driven timer. A one-shot timer ends
// after its call.
bool FireTimer(UINT timerId);

}  // namespace testhooks
}  // namespace winmm
}  // namespace platform
