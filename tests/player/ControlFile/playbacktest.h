// What the tests of the decode-and-display pipeline share: coded streams
// made by the outside encoders with ffmpeg's own pictures of them, the
// records the main window would make of their frames, the pictures the
// display draws as a device sees them, and a watchdog for calls that must
// return.
#pragma once

#include "player/Common/avcodec/FrameInfo.h"
#include "player/ControlFile/DecodeDisplay.h"
#include "tests/player/Common/avcodec/mediastreams.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace playbacktest {

using Bytes = std::vector<uint8_t>;

// 2024-03-01 10:00:00 UTC in microseconds: the recordings' first frame.
constexpr uint64_t kT0 = 1709287200000000ull;
inline uint64_t TimeUs(int64_t ms) { return kT0 + uint64_t(ms * 1000); }

// A stream from streams.py (25 pictures a second) with the pictures ffmpeg
// decodes from it, as planar 4:2:0.
struct Material {
    std::string codec;  // "H264", "HEVC" or "MJPG"
    uint32_t decoderType = 0;
    int width = 0, height = 0;
    std::vector<Bytes> units;
    std::vector<bool> keys;
    std::vector<Bytes> pictures;
};
Material MakeMaterial(const testsupport::TempDir& dir, const std::string& codec, int width, int height, int frames,
                      int gop);

// The streams of the table tests, made once per test program: H.264 and
// Motion JPEG at 160 x 120 ("H", 8 pictures, "J", 12), a smaller Motion
// JPEG one ("S", 96 x 64, 4) and H.265 at 128 x 96 ("E", 8, one key frame). Pictures are named by stream and number: "J3"
// is the fourth picture of the Motion JPEG stream.
struct NamedStreams {
    std::map<std::string, Material> byName;
    std::map<std::string, std::string> nameOfPicture;  // "WxH:" + 4:2:0 bytes -> name

    const Material& Of(const std::string& label) const { return byName.at(label.substr(0, 1)); }
    // The name of a drawn YUY2 picture; "?WxH" for one that is none of them.
    std::string NameOf(int width, int height, const Bytes& yuy2) const;
};
const NamedStreams& TestStreams();

// The records the main window makes; each owns a new[] copy of its payload.
// A video record carries the decoder type and the size only as a key frame.
_encode_frame_info VideoRecord(const Material& m, size_t unit, int64_t ms, bool asKey);
_encode_frame_info VideoRecordOf(const Bytes& data, int64_t ms, bool key, uint32_t decoderType, int width, int height);
// The video-format record the main window sends at a playback's first key
// frame (biCompression "H264" whatever the codec).
_encode_frame_info VideoFormatRecord(const Material& m, int64_t ms);
_encode_frame_info AudioRecord(const Bytes& pcm, int64_t ms);
// 8000 Hz, 16-bit mono PCM.
_encode_frame_info AudioFormatRecord();

// The pictures devices draw (every StretchRect from a YUY2 surface), in
// order, while the object lives.
class ShownPictures {
public:
    struct Picture {
        int width = 0, height = 0;
        Bytes yuy2;
    };
    ShownPictures();
    ~ShownPictures();
    ShownPictures(const ShownPictures&) = delete;
    ShownPictures& operator=(const ShownPictures&) = delete;
    // The pictures drawn since the last Take.
    std::vector<Picture> Take();

private:
    std::mutex m_lock;
    std::vector<Picture> m_pictures;
};

// Ends the process with a message when not disarmed (destroyed) in time: a
// call that hangs fails the test instead of holding the suite.
class Watchdog {
public:
    Watchdog(int seconds, std::string what);
    ~Watchdog();

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

// Sets a pipeline up as the main window does: the display on the window at
// (0, 0, 400, 300), sound opened, 200 ms of pre-buffer, no mark, not paused.
void OpenLikeTheMainWindow(CDecodeDisplay& pipeline, HWND window);

// The same with the pipeline's 1 ms timer driven by hand; its identifier
// (for FireTimer), 0 when none was made.
UINT OpenOnHandDrivenTimer(CDecodeDisplay& pipeline, HWND window);

// Waits until the pipeline's queues hold `encoded` and `decoded` records;
// false (a test failure) when they do not get there within a minute.
bool WaitQueued(CDecodeDisplay& pipeline, int encoded, int decoded);

// The feeder's step for one record: a video-format record restarts the
// pipeline first.
void Feed(CDecodeDisplay& pipeline, const _encode_frame_info& record);

}  // namespace playbacktest
