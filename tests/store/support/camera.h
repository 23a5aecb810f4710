// A camera as the store meets it: the host's live-stream control
// (CAVPLiveStreamCtrl). The store opens a stream on one of the camera's
// channels and asks for a key frame on the channel once it is ready to take
// the stream's frames; from then on the stream is live, until the store
// closes it. What the camera hands in, and when, is its user's: a camera
// fed from its own thread (Run: a tick every period, Tick), or one whose
// user hands in frames itself under the camera's lock and stream table.
//
// The store calls into the camera from its own threads: every call takes
// the camera's lock (m_lock), as do the ticks, so that the hooks below run
// under it.
//
// Also what a camera's analyser hands in: a face or vehicle snapshot frame
// (SnapshotFrame).
#pragma once

#include "store/StoreManager/AVPLiveStreamCtrl.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace testcamera {

// The channels 0 .. count - 1 as `guid` names them.
template <class Guid>
std::vector<GUID> Channels(int count, Guid guid) {
    std::vector<GUID> channels;
    for (int c = 0; c < count; ++c) channels.push_back(guid(c));
    return channels;
}

// A face (type 1) or vehicle (type 2) snapshot frame as a camera's analyser
// hands it in: the frame head (its snap time in µs), no record words or
// extension, the record with its id and image length, then an image of
// `imageLen` bytes from `random`.
inline std::vector<uint8_t> SnapshotFrame(uint32_t type, uint64_t snapTime, uint32_t id, uint32_t imageLen,
                                          std::mt19937* random) {
    using Bytes = std::vector<uint8_t>;
    const uint32_t recordLen = type == 1 ? 48 : 124, lengthAt = type == 1 ? 20 : 16;
    const uint16_t recordType = type == 1 ? 3 : 4, imageType = type == 1 ? 1 : 5;
    Bytes image(imageLen);
    for (uint8_t& b : image) b = static_cast<uint8_t>((*random)());
    Bytes out;
    const auto put = [&out](const void* p, size_t n) {
        out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const uint32_t magic = 0x45434146u, zero = 0;
    put(&magic, 4);
    put(&snapTime, 8);
    for (int i = 0; i < 2 + 3 + 1; ++i) put(&zero, 4);  // words, record words, extension length
    const auto item = [&](uint16_t itemType, const Bytes& data) {
        const uint16_t reserved = 0;
        const uint32_t size = static_cast<uint32_t>(data.size()), count = 1;
        put(&itemType, 2);
        put(&reserved, 2);
        put(&size, 4);
        put(&count, 4);
        put(data.data(), data.size());
    };
    Bytes record(recordLen, 0);
    std::memcpy(record.data(), &id, 4);
    std::memcpy(record.data() + lengthAt, &imageLen, 4);
    item(recordType, record);
    item(imageType, image);
    return out;
}

// What every camera keeps of a stream; a camera keeps more in a struct
// derived from it.
struct Stream {
    int channel = 0;  // the index of its channel in the camera's channels
    bool live = false;
    bool closed = false;
    int sinceKey = 0;  // frames handed in since the last key frame
};

template <class S = Stream>
class Camera : public CAVPLiveStreamCtrl {
public:
    using Clock = std::chrono::steady_clock;

    explicit Camera(std::vector<GUID> channels) : m_channels(std::move(channels)) {}
    // A camera whose ticks reach its own members halts in its own
    // destructor first: the ticks call into it.
    ~Camera() override { Halt(); }

    // From now on, every `periodMs` (a tick) under the lock: Tick. A tick
    // that comes late is made at once after the one before; none is lost.
    void Run(int periodMs) {
        m_period = std::chrono::milliseconds(periodMs);
        m_thread = std::thread([this] { feed(); });
    }
    void Halt() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_halt = true;
        }
        if (m_thread.joinable()) m_thread.join();
    }

    // A stream of a channel the camera does not have is closed from the
    // start: it never goes live.
    StreamHandle OpenMainStream(const GUID* channel, uint32_t, uint8_t, uint32_t, uint8_t) override {
        const int c = IndexOf(*channel);
        Opening(c);
        std::lock_guard<std::mutex> guard(m_lock);
        const StreamHandle handle = m_next++;
        S& s = m_streams[handle];
        s.channel = c;
        s.closed = c < 0;
        if (c >= 0) Opened(handle, &s);
        return handle;
    }
    bool ChangeMainStream(StreamHandle, uint32_t, uint8_t, uint32_t) override { return true; }
    StreamHandle OpenSubStream(const GUID*, uint8_t) override { return 0; }
    bool RequestKeyFrame(const GUID* channel) override {
        const int c = IndexOf(*channel);
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& item : m_streams)
            if (c >= 0 && item.second.channel == c && !item.second.closed) KeyAsked(&item.second);
        KeysAsked();
        return true;
    }
    bool OpenAudio(StreamHandle) override { return true; }
    bool CloseAudio(StreamHandle) override { return true; }
    bool CloseStream(StreamHandle stream) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streams[stream].closed = true;
        return true;
    }

protected:
    // The channel's index among the camera's channels, -1 when it has none.
    int IndexOf(const GUID& channel) const {
        for (size_t c = 0; c < m_channels.size(); ++c)
            if (std::memcmp(&m_channels[c], &channel, sizeof channel) == 0) return static_cast<int>(c);
        return -1;
    }
    const GUID& ChannelOf(int index) const { return m_channels.at(static_cast<size_t>(index)); }

    // Before the lock, as the store opens a stream on the channel (a camera
    // slow to open holds the store's thread here).
    virtual void Opening(int channel) { (void)channel; }
    // Under the lock: the stream the store opened, its channel set.
    virtual void Opened(StreamHandle handle, S* stream) {
        (void)handle;
        (void)stream;
    }
    // Under the lock: the store asked for a key frame on the stream's
    // channel (each of its streams not closed); it goes live.
    virtual void KeyAsked(S* stream) { stream->live = true; }
    // Under the lock, after a key-frame request went through the streams.
    virtual void KeysAsked() {}
    // Under the lock, at each tick of Run: `due` when it was due, `woken`
    // when the camera's thread woke for it, `early` whether the thread was
    // ahead of the tick before it slept. By default a frame of each live
    // stream (Hand).
    virtual void Tick(Clock::time_point due, Clock::time_point woken, bool early) {
        (void)due;
        (void)woken;
        (void)early;
        for (auto& item : m_streams)
            if (item.second.live && !item.second.closed) Hand(item.first, &item.second);
    }
    // Under the lock: one frame of the live stream into the store's input.
    virtual void Hand(StreamHandle handle, S* stream) {
        (void)handle;
        (void)stream;
    }
    // Whether the stream's next frame is a key frame: one every `gop`
    // frames, counted from the key frame before (or from a stream whose
    // count was set to `gop`: the next one is a key frame).
    static bool NextIsKey(S* stream, int gop) {
        const bool key = stream->sinceKey + 1 >= gop;
        stream->sinceKey = key ? 0 : stream->sinceKey + 1;
        return key;
    }

    std::mutex m_lock;
    std::map<StreamHandle, S> m_streams;

private:
    void feed() {
        auto next = Clock::now();
        for (;;) {
            next += m_period;
            const bool early = Clock::now() < next;
            std::this_thread::sleep_until(next);
            const auto woken = Clock::now();
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_halt) return;
            Tick(next, woken, early);
        }
    }

    const std::vector<GUID> m_channels;
    StreamHandle m_next = 1;
    std::chrono::milliseconds m_period{40};
    std::thread m_thread;
    bool m_halt = false;
};

}  // namespace testcamera
