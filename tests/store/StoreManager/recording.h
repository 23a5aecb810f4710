// Recording through the live-stream input for the end-to-end tests and
// their recorder process: the store's recording parts over a real path
// manager, and a feeder that hands frames in as a host would, each at its
// own time.
#pragma once

#include "store/MemPool/MemBlockPool.h"
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/RWControlManager.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "tests/store/PathManager/pathtest.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace recording {

// The registry, the hub, the path manager and the live-stream input, each
// knowing the next; the input goes first.
struct Store {
    CRecordGroupRegistry registry{&pm};
    CAVPStateNotify hub{&registry};
    CPathManager pm{nullptr, &hub};
    CRWControlManager input{&registry, &pm, &hub, nullptr};
};

// A frame as the host hands it in, `length` bytes in all: the head (time,
// length and channel are the input's to set), the payload type and, for
// video, the stream head with the stream time and, on key frames that have
// room, the format the checker reads.
inline blockio::Frame LiveFrame(uint32_t length, bool key, uint8_t type = STREAM_FRAME_VIDEO, uint64_t streamTime = 0) {
    blockio::Frame f(length, static_cast<uint8_t>(0x40 + length % 64));
    FrameHead head{};
    head.dwMagic = streamHEADERFLAG;
    head.byKeyFrame = key ? 1 : 0;
    std::memcpy(f.data(), &head, std::min<size_t>(sizeof head, f.size()));
    if (f.size() > FRAME_HEAD_LEN) f[FRAME_HEAD_LEN] = type;
    if (type != STREAM_FRAME_VIDEO || f.size() < FRAME_HEAD_LEN + sizeof(StreamFrameHead)) return f;
    StreamFrameHead stream{};
    stream.byFrameType = type;
    stream.dwDataLen = length - FRAME_HEAD_LEN - sizeof stream;
    stream.ullStreamTime8 = stream.ullStreamTime16 = streamTime;
    if (key && stream.dwDataLen >= sizeof(StreamFormatInfo)) {
        StreamFormatInfo format{};
        std::memcpy(&format.dwVideoFourCC, "H264", 4);
        stream.dwDataLen -= sizeof format;
        std::memcpy(f.data() + FRAME_HEAD_LEN + sizeof stream, &format, sizeof format);
    }
    std::memcpy(f.data() + FRAME_HEAD_LEN, &stream, sizeof stream);
    return f;
}

// Channels X and Y from `start`, 5 frames a second for `seconds`, every
// fifth a key frame, payloads from `payload` to 900 bytes more, by time.
inline std::vector<blockio::Frame> TwoChannelFrames(uint32_t start, uint32_t seconds, uint32_t payload) {
    std::vector<blockio::Frame> frames;
    for (uint32_t i = 0; i < seconds * 5; ++i)
        for (const GUID& channel : {pathtest::kChannelX, pathtest::kChannelY}) {
            const uint64_t t = blockio::FileTimeOf(start) + uint64_t(i) * 2000000ull + 1000000;
            blockio::Frame f = LiveFrame(payload + (i * 37 + channel.Data1) % 900, i % 5 == 0, STREAM_FRAME_VIDEO, t);
            FrameHead head = blockio::HeadOf(f);
            head.ChannelGUID = channel;
            head.ullFrameTime = t;
            head.dwPayloadLen = static_cast<uint32_t>(f.size() - FRAME_HEAD_LEN);
            std::memcpy(f.data(), &head, sizeof head);
            frames.push_back(f);
        }
    return frames;
}

// Hands each frame to the group's read/write control of the stream kind
// at the frame's own second, the control's thread running after each; the
// number of frames it did not take.
inline size_t AppendEach(CReadWriteControl* control, uint32_t kind, const std::vector<blockio::Frame>& frames) {
    size_t refused = 0;
    for (const blockio::Frame& f : frames) {
        pathtest::SetNow(FrameSeconds(blockio::HeadOf(f).ullFrameTime));
        CMemBlock* mem = MemBlockCreate(f.data(), static_cast<uint32_t>(f.size()));
        refused += control->AppendFrame(blockio::HeadOf(f).ChannelGUID, kind, mem, static_cast<uint32_t>(f.size())) !=
                   APPEND_FRAME_TAKEN;
        MemBlockRelease(mem);
        control->ThreadProc();
    }
    return refused;
}

inline void SetClock(uint64_t fileTime) {
    platform::testhooks::SetClock([fileTime] { return fileTime; });
}

// The stream handle of a channel: its place among `channels`, from 1.
inline StreamHandle HandleOf(const std::vector<GUID>& channels, const GUID& channel) {
    return static_cast<StreamHandle>(std::find(channels.begin(), channels.end(), channel) - channels.begin() + 1);
}

// Runs the block maker until every frame handed in is the controls' to
// write: what waits for room (in a queue or with the block maker) goes as
// the controls' threads write. The bound only keeps a fault from hanging
// the test; the caller checks that nothing is left.
inline void Drain(CRWControlManager& input) {
    for (int run = 0; run < 5000 && input.GetBufferedLen() != 0; ++run) {
        input.MakeBlocks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Hands each frame in at its own time (the clock is set to it, so that the
// input's stamps are the times the frames already carry) to its channel's
// stream, the block maker running after each as its thread would. From
// the FILETIME `recordFrom` on, the channels record; before, they only
// fill their pre-record buffers. `afterEach` runs after frame i.
inline void Feed(CRWControlManager& input, const std::vector<blockio::Frame>& frames,
                 const std::vector<GUID>& channels, uint64_t recordFrom,
                 const std::function<void(size_t)>& afterEach = {}) {
    bool recording = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameHead head = blockio::HeadOf(frames[i]);
        SetClock(head.ullFrameTime);
        if (!recording && head.ullFrameTime >= recordFrom) {
            recording = true;
            for (const GUID& channel : channels) input.SetRecordTypes(&channel, 1);
        }
        input.LiveStreamInput(HandleOf(channels, head.ChannelGUID), frames[i].data(),
                              static_cast<uint32_t>(frames[i].size()));
        input.MakeBlocks();
        if (afterEach) afterEach(i);
    }
    Drain(input);
}

}  // namespace recording
