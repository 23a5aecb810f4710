// A self-contained multi-channel playback framework: a caller hands it
// compressed video packets and PCM audio packets one by one, tagged with a
// channel; it queues them per channel, decodes them on a decode thread of
// its own, shows every channel's pictures in one window through the
// Direct3D render on a display thread of its own, and plays the sound
// through the wave output. Pictures are shown in arrival order, one per
// channel and display cycle: there is no clock and no audio/video sync.
//
// Calling order: construct; setters (channel count before `play`, packet
// limit, callbacks); setDisplayWindow; play; appendPacket from any threads;
// pause/resume; stop; destroy.
//
// Threads: the frame, next-frame and decode-error callbacks run on the
// decode thread, the render and draw callbacks on the display thread inside
// the display step. A callback must not call `stop` (stop waits for the
// thread the callback runs on) and must copy what it keeps of a picture.
#pragma once

#include "common/thread/event.h"
#include "common/thread/lockedmap.h"
#include "common/thread/thread.h"
#include "player/Common/avplayer/AudioOutput.h"
#include "player/Common/avplayer/FrameworkDecoder.h"
#include "player/Common/avplayer/VideoRender.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kyr {

// One packet as a caller hands it over. The framework copies the payload
// and never keeps `data`.
struct PacketInfo {
    int32_t channel = 0;    // low 8 bits used
    int32_t frameType = 0;  // 0 video, 1 audio; others refused
    int32_t lKeyFrame = 0;  // low 8 bits used
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    uint32_t dataLength = 0;
    uint64_t realTime = 0;  // microseconds since 1970-01-01 00:00 UTC
    uint8_t extra[8] = {};
    uint32_t dwStreamIndex = 0;
    uint32_t codecType = 0;  // video: decoder type (0 and others H.264, 2 Motion JPEG, 3 H.265)
    uint32_t width = 0;      // video: picture width; audio: samples per second
    uint32_t height = 0;     // video: picture height; audio: bits per sample | channels << 8
    const BYTE* data = nullptr;
};

class AVPlayer {
public:
    using FrameCallback = std::function<void(int channel, int width, int height, const BYTE* data, int length,
                                             uint64_t time)>;
    using DecodeErrorCallback = std::function<void(bool)>;

    AVPlayer();
    virtual ~AVPlayer();
    AVPlayer(const AVPlayer&) = delete;
    AVPlayer& operator=(const AVPlayer&) = delete;

    virtual AVPlayer* setMaxPackets(int n);
    virtual AVPlayer* setChannelCount(int n);
    virtual void setRenderCallback(const RenderCallback& callback);
    virtual void setDrawCallback(const DrawCallback& callback);
    virtual void setFrameCallback(const FrameCallback& callback);
    // Called for the next picture only, then emptied.
    virtual void setNextFrameCallback(const FrameCallback& callback);
    // Called with false for a failed decode, at most once a second.
    virtual void setDecodeErrorCallback(const DecodeErrorCallback& callback);
    virtual bool setDisplayWindow(HWND window, int left, int top, int right, int bottom);
    virtual bool setDisplayWindow(HWND window, const RECT* rect);
    virtual bool clearDisplayWindow();
    virtual void setShowFit(int mode, int panX, int panY);
    virtual void setShowFit(int mode);
    virtual void play();
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual void selectChannel(bool on, int channel);
    virtual void setFiveRegionView(bool on);
    virtual void setFiveRegionView(int channel, bool on);
    virtual void setVideoFormat(int channel, const BITMAPINFOHEADER* format);
    virtual bool getVideoFormat(int channel, BITMAPINFOHEADER* out);
    virtual bool getVideoSize(int channel, RECT* out);
    virtual bool getChannelRect(int channel, RECT* out);
    virtual bool appendPacket(const PacketInfo* info, int unused);
    virtual bool sendPacket(int channel, const _encode_frame_info* packet);
    // The channel's decoder, made on first use. Of two threads asking at
    // once, both get the one decoder that is kept.
    virtual std::shared_ptr<VideoDecoder> decoderOf(int channel);

    // A pacing gate: true when `time` is due (always with interval 0, the
    // only interval the framework has).
    bool isDue(uint64_t time);
    // The PCM format an audio packet describes.
    static WAVEFORMATEX makeWaveFormat(const _encode_frame_info& packet);

    int state() const { return m_state.load(); }
    VideoRender* render() { return m_render.get(); }
    AudioOutput* audioOutput() { return m_audioOutput.get(); }
    AudioDecoder* audioDecoder() { return m_audioDecoder.get(); }

private:
    void decodeProc();
    void displayProc();
    template <class F>
    F callbackCopy(const F& callback);

    HWND m_window = nullptr;
    RECT m_rect{};
    std::atomic<int> m_channelCount{1};
    std::shared_ptr<VideoRender> m_render;
    Event m_frameEvent{false, false, nullptr};
    std::mutex m_callbackLock;  // the callbacks are set by callers while the decode thread calls them
    FrameCallback m_frameCallback;
    FrameCallback m_nextFrameCallback;
    DecodeErrorCallback m_decodeErrorCallback;
    LockedMap<int, std::shared_ptr<VideoDecoder>> m_decoders{true};
    std::shared_ptr<Thread> m_decodeThread;
    std::shared_ptr<Thread> m_displayThread;
    std::atomic<uint8_t> m_stop{0};
    std::atomic<int> m_state{0};  // 0 idle, 1 playing, 2 stopped, 3 paused
    std::atomic<int> m_packetLimit{125};
    std::shared_ptr<AudioOutput> m_audioOutput;
    std::shared_ptr<AudioDecoder> m_audioDecoder;
    std::atomic<uint64_t> m_nextDue{0};
    std::atomic<uint8_t> m_started{0};
    std::atomic<uint64_t> m_interval{0};
    std::mutex m_playLock;       // play and stop from several threads one after the other
    std::mutex m_audioOpenLock;  // the first audio packets of several threads open the output once
};

}  // namespace kyr
