// Shared pieces of the playback tests: frame checks, where two frame lists
// part, and a poll of a task until it has nothing more.
#pragma once

#include "store/AVPReadWrite/FrameHead.h"
#include "store/TaskManager/TaskManager.h"
#include "tests/store/support/blockio.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace playbacktest {

using blockio::Frame;

inline bool isVideo(const Frame& f) { return f.size() > FRAME_HEAD_LEN && f[FRAME_HEAD_LEN] == STREAM_FRAME_VIDEO; }
inline bool isKey(const Frame& f) { return isVideo(f) && blockio::HeadOf(f).byKeyFrame != 0; }
inline uint8_t typeOf(const Frame& f) { return f.size() > FRAME_HEAD_LEN ? f[FRAME_HEAD_LEN] : 0xFF; }
inline uint64_t timeOf(const Frame& f) { return blockio::HeadOf(f).ullFrameTime; }
// The frame with another payload type, as a reader hands it out.
inline Frame retyped(Frame f, uint8_t type) {
    f[FRAME_HEAD_LEN] = type;
    return f;
}

// Where two frame lists part: "n/m first difference at i (time, type)".
inline std::string parting(const std::vector<Frame>& got, const std::vector<Frame>& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::string text = std::to_string(got.size()) + "/" + std::to_string(want.size());
    if (i == got.size() && i == want.size()) return text + " same";
    text += " at " + std::to_string(i);
    if (i < got.size())
        text += " got t=" + std::to_string(timeOf(got[i])) + " type=" + std::to_string(typeOf(got[i])) +
                " len=" + std::to_string(got[i].size());
    if (i < want.size())
        text += " want t=" + std::to_string(timeOf(want[i])) + " type=" + std::to_string(typeOf(want[i])) +
                " len=" + std::to_string(want[i].size());
    return text;
}

// Every frame the task hands out until it gives -1, or `stopAfterZero`
// calls in a row give 0 once at least `awaited` frames (and at least one)
// were handed out. A step back ends with 0s rather than -1: a reader
// slower than the 0s (a busy machine) must not cut off the frames the
// test awaits, so they are waited for (up to the bound on calls); what
// comes after them is still what the quiet spell gathers.
inline std::vector<Frame> play(CTaskManager& tm, int handle, int stopAfterZero = 0, size_t awaited = 1) {
    std::vector<Frame> out;
    int zeros = 0;
    for (int calls = 0; calls < 20000; ++calls) {
        void* data = nullptr;
        const int r = tm.GetTaskNext(handle, &data);
        if (r < 0) break;
        if (r == 0) {
            if (stopAfterZero && !out.empty() && out.size() >= awaited && ++zeros >= stopAfterZero) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        zeros = 0;
        out.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + r);
    }
    return out;
}

}  // namespace playbacktest
