// The playback framework's decoders: one video decoder per channel, which
// queues coded pictures and decodes them with the codec the packets' decoder
// type chooses, and one audio decoder, which queues PCM packets and passes
// them through. Both hand out decoded frames that own their payload.
//
// Threads: `send` comes from the threads that append packets; `decode`,
// `decodeOne` and `open` from the player's decode thread; `flush` and
// `close` from the thread that stops the player, after the decode thread
// ended. Each queue operation takes the queue's lock by itself, so several
// senders at once can leave a queue a little longer than its limit + 1.
#pragma once

#include "common/os/oslock.h"
#include "common/thread/lockedlist.h"
#include "player/Common/avcodec/DecodeBase.h"
#include "player/Common/avcodec/FrameInfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kyr {

// One decoded frame of the framework. pData is owned (new[]): whoever takes
// the record frees it with FreeFramePayload or hands it on.
struct _decode_frameInfo {
    uint8_t byChannel = 0;
    uint8_t byFrameType = 0;  // 0 picture, 1 audio, 6 video format, 7 audio format
    uint8_t byKeyFrame = 0;
    uint32_t nLength = 0;
    uint8_t extra[8] = {};
    uint64_t llRealTime = 0;  // microseconds since 1970
    BYTE* pData = nullptr;
    uint32_t dwReserved = 0;
};

// Frees the record's payload and clears the pointer.
void FreeFramePayload(_decode_frameInfo* frame);

class AudioDecoder {
public:
    AudioDecoder();
    virtual ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // A new type closes the codec and keeps the type; true.
    virtual bool open(int codecType);
    virtual void close();
    // Queues a copy of an audio packet (kind 1); false for other kinds or
    // when the payload cannot be copied. Over the limit the oldest packet
    // is dropped first.
    virtual bool send(const _encode_frame_info* packet);
    // Takes the oldest packet and passes it through; false on an empty
    // queue (*taken 0) or when it cannot be passed (*taken 1).
    virtual bool decode(_decode_frameInfo* out, int* taken);
    virtual bool decode(_decode_frameInfo* out);
    virtual void flush();
    virtual bool decodeOne(const _encode_frame_info* packet, _decode_frameInfo* out);

    void setMaxPackets(int n) { m_limit = n; }
    unsigned queuedPackets() { return m_packets.size(); }

private:
    LockedList<_encode_frame_info> m_packets{true};
    std::atomic<int> m_limit{125};
    int m_codecType = -1;
    std::shared_ptr<CDecodeBase> m_codec;
};

class VideoDecoder {
public:
    // Makes the codec for a decoder type; null when none can be made.
    using CodecFactory = std::function<CDecodeBase*(int codecType)>;

    VideoDecoder();
    virtual ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Makes the codec for the type unless it is the current one: 2 Motion
    // JPEG, 3 H.265, any other H.264. False only when no codec can be made
    // (a build without the H.265 decoder).
    virtual bool open(int codecType);
    virtual void close();
    // Queues a copy of the packet (any kind); false when the payload cannot
    // be copied. Over the limit the oldest packet is dropped first.
    virtual bool send(const _encode_frame_info* packet);
    virtual bool decode(_decode_frameInfo* out, int* taken);
    virtual bool decode(_decode_frameInfo* out);
    virtual void flush();
    // Pictures: decoded into a new picture of the output format, from the
    // first key picture on (and again from the next one after a failure).
    // Audio and format packets: copied through. Other kinds: false.
    virtual bool decodeOne(const _encode_frame_info* packet, _decode_frameInfo* out);

    void setMaxPackets(int n) { m_limit = n; }
    void setInputFormat(const BITMAPINFOHEADER* format);
    void getInputFormat(BITMAPINFOHEADER* out);
    void getOutputFormat(BITMAPINFOHEADER* out);
    void setYuy2Output(bool on) { m_yuy2Output = on ? 1 : 0; }

    unsigned queuedPackets() { return m_packets.size(); }
    int queuedKeyPackets() const { return m_keyPackets.Get(); }

    // Replaces the codec maker of every video decoder (tests script their
    // codecs with it); an empty function restores the real codecs.
    static void SetCodecFactory(CodecFactory factory);

private:
    LockedList<_encode_frame_info> m_packets{true};
    std::atomic<int> m_limit{125};
    int m_codecType = 0;
    std::shared_ptr<CDecodeBase> m_codec;
    int m_decodeFlag = 0;
    // The formats are set by the caller's threads and read by the decode
    // thread; the lock keeps each copy whole.
    CLock m_formatLock;
    BITMAPINFOHEADER m_input{};
    BITMAPINFOHEADER m_output{};
    std::atomic<uint8_t> m_yuy2Output{0};
    uint8_t m_keySeen = 0;
    CAtomicCounter m_keyPackets;
};

}  // namespace kyr
