/*
 * Compressed packets are copied into a decoder's queue by send and turned into records with their
 * own payload by decode, which takes one packet per call. Audio goes through unchanged, while
 * video passes through a codec that open makes on demand for the type the packet names. Video
 * decoding starts at a key frame and, after a failed decode, waits for another. A packet copy
 * belongs to the queue until decode pops and frees it; the payload of a decoded record belongs to
 * whoever receives it, and is released with delete[] as in FreeFramePayload.
 */
#include "player/Common/avplayer/FrameworkDecoder.h"

#include "common/log/logcall.h"
#include "platform/win/sync.h"
#include "player/Common/avcodec/DecoderTypes.h"
#include "player/Common/avcodec/LogThrottle.h"

#include <cstring>
#include <mutex>
#include <new>

namespace kyr {
namespace {

constexpr DWORD kFourccH264 = MAKEFOURCC('H', '2', '6', '4');
// "loss frame" is written at most once per 5 s per class; the stamp is
// shared by every instance and by every thread that sends.
LogThrottle g_videoLossLine(5000);
LogThrottle g_audioLossLine(5000);

// Guards g_factory, which is shared by every decoder.
std::mutex g_factoryLock;
VideoDecoder::CodecFactory g_factory;

CDecodeBase* makeCodec(int type) {
    // Copied under the lock and called outside it, so a slow factory holds up no other thread and
    // one that calls SetCodecFactory does not deadlock. An empty factory means the built-in
    // codecs.
    VideoDecoder::CodecFactory f;
    {
        std::lock_guard<std::mutex> g(g_factoryLock);
        f = g_factory;
    }
    if (f) return f(type);
    // Type 1 also gets the Ostrid264 decoder here, as a key frame that
    // switches the type does in the pipeline.
    return NewVideoDecoder(static_cast<uint32_t>(type), DecoderOccasion::KeyFrameChange);
}

void freePacket(_encode_frame_info& p) {
    delete[] p.pData;
    p.pData = nullptr;
}

// Drops the oldest packet when more than `limit` are queued, then queues a
// copy of `packet` with its own payload. False when the payload cannot be
// copied.
bool queuePacket(LockedList<_encode_frame_info>& queue, int limit, LogThrottle& line,
                 const _encode_frame_info* packet) {
    const unsigned n = queue.size();
    if (static_cast<int64_t>(n) > limit) {
        _encode_frame_info oldest;
        if (queue.popFront(&oldest)) freePacket(oldest);
        if (line.Allow()) KYR_LOG_ERROR("loss frame, numberOfpackets: %d", static_cast<int>(n));
    }
    if (!packet->pData && packet->nLength > 0) return false;
    _encode_frame_info copy = *packet;
    // An empty payload still gets one byte, so that a null pData can only mean that there is no
    // payload.
    copy.pData = new (std::nothrow) BYTE[packet->nLength ? packet->nLength : 1];
    if (!copy.pData) return false;
    if (packet->nLength) std::memcpy(copy.pData, packet->pData, packet->nLength);
    // A failed push leaves the copy with this function, which has to free it.
    if (!queue.pushBack(copy)) {
        freePacket(copy);
        return false;
    }
    return true;
}

void freeQueue(LockedList<_encode_frame_info>& queue) {
    queue.forEach([](_encode_frame_info& p) { delete[] p.pData; }, true);
}

// A decoded record that carries a new copy of (the first `length` bytes of)
// the packet's payload.
bool copyThrough(const _encode_frame_info* packet, uint32_t length, _decode_frameInfo* out) {
    if (!packet->pData && length > 0) return false;
    if (length > packet->nLength) return false;
    // The record needs memory of its own, because decode frees the packet as soon as decodeOne
    // returns.
    BYTE* copy = new (std::nothrow) BYTE[length ? length : 1];
    if (!copy) {
        KYR_LOG_ERROR("out of memory");
        return false;
    }
    if (length) std::memcpy(copy, packet->pData, length);
    *out = _decode_frameInfo{};
    out->byChannel = packet->byChannel;
    out->byFrameType = packet->byFrameType;
    out->byKeyFrame = 0;
    out->nLength = length;
    std::memcpy(out->extra, packet->extra, sizeof out->extra);
    out->llRealTime = packet->llRealTime;
    out->pData = copy;
    return true;
}

}  // namespace

// Clearing the pointer makes a second call on the same record harmless.
void FreeFramePayload(_decode_frameInfo* frame) {
    if (!frame) return;
    delete[] frame->pData;
    frame->pData = nullptr;
}

// ---- AudioDecoder ----

AudioDecoder::AudioDecoder() = default;

AudioDecoder::~AudioDecoder() { close(); }

bool AudioDecoder::open(int codecType) {
    if (codecType == m_codecType) return true;
    // close also flushes the queue, so a change of type discards the packets still waiting under
    // the old one.
    close();
    m_codecType = codecType;
    return true;
}

void AudioDecoder::close() {
    m_codec.reset();
    flush();
}

bool AudioDecoder::send(const _encode_frame_info* packet) {
    if (!packet || packet->byFrameType != FRAME_KIND_AUDIO) return false;
    return queuePacket(m_packets, m_limit.load(), g_audioLossLine, packet);
}

// False can mean an empty queue or a packet that failed; `taken` tells them apart, being 1
// whenever a packet was consumed. A caller that drains the queue can go on after a failure and
// stop at 0.
bool AudioDecoder::decode(_decode_frameInfo* out, int* taken) {
    if (taken) *taken = 0;
    _encode_frame_info packet;
    if (!m_packets.popFront(&packet)) return false;
    if (taken) *taken = 1;
    const bool ok = decodeOne(&packet, out);
    freePacket(packet);
    return ok;
}

bool AudioDecoder::decode(_decode_frameInfo* out) { return decode(out, nullptr); }

void AudioDecoder::flush() { freeQueue(m_packets); }

bool AudioDecoder::decodeOne(const _encode_frame_info* packet, _decode_frameInfo* out) {
    if (!packet || !out) return false;
    if (packet->byFrameType != FRAME_KIND_AUDIO && packet->byFrameType != FRAME_KIND_AUDIO_FORMAT) return false;
    // The payload is already PCM, so decoding is a plain copy.
    return copyThrough(packet, packet->nLength, out);
}

// ---- VideoDecoder ----

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder() {
    close();
    flush();
}

void VideoDecoder::SetCodecFactory(CodecFactory factory) {
    std::lock_guard<std::mutex> g(g_factoryLock);
    g_factory = std::move(factory);
}

bool VideoDecoder::open(int codecType) {
    // The type alone is not enough: close drops the codec but leaves m_codecType as it was, and
    // the same type must then be opened again.
    if (codecType == m_codecType && m_codec) return true;
    close();
    CDecodeBase* made = makeCodec(codecType);
    if (!made) return false;
    m_codec.reset(made);
    BITMAPINFOHEADER input, output{};
    {
        // Held only for the copy, so callers reading or setting a format do not wait for the codec
        // calls below.
        CScopeLock g(&m_formatLock);
        input = m_input;
    }
    // The codecs take every stream as "H264" in their input format; the
    // decoder type has chosen the codec already.
    input.biCompression = kFourccH264;
    m_codec->decGetFormat(&input, &output);
    // Without YUY2 output the codec is asked for uncompressed 24-bit pictures: 640 x 480 gives 640
    // * 480 * 24 / 8 = 921600 bytes.
    if (!m_yuy2Output.load()) {
        output.biCompression = 0;
        output.biBitCount = 24;
        output.biSizeImage = static_cast<DWORD>(output.biWidth * output.biHeight * 24 / 8);
    }
    m_codec->decBegin(&input, &output);
    if (output.biSizeImage == 0) output.biSizeImage = static_cast<DWORD>(FormatPictureBytes(output));
    {
        // Published after decBegin, since decodeOne sizes its picture buffer from this format.
        CScopeLock g(&m_formatLock);
        m_output = output;
    }
    m_codecType = codecType;
    return true;
}

void VideoDecoder::close() {
    if (m_codec) m_codec->decEnd();
    m_codec.reset();
}

bool VideoDecoder::send(const _encode_frame_info* packet) {
    if (!packet) return false;
    if (!queuePacket(m_packets, m_limit.load(), g_videoLossLine, packet)) return false;
    if (packet->byKeyFrame) m_keyPackets.Increment();
    return true;
}

bool VideoDecoder::decode(_decode_frameInfo* out, int* taken) {
    // Reported as in AudioDecoder: a failed decode still consumes its packet, which is not tried
    // again.
    if (taken) *taken = 0;
    _encode_frame_info packet;
    if (!m_packets.popFront(&packet)) return false;
    if (taken) *taken = 1;
    if (packet.byKeyFrame) m_keyPackets.Decrement();
    const bool ok = decodeOne(&packet, out);
    freePacket(packet);
    return ok;
}

bool VideoDecoder::decode(_decode_frameInfo* out) { return decode(out, nullptr); }

void VideoDecoder::flush() {
    freeQueue(m_packets);
    // With the queue emptied, no key packet is left to count.
    m_keyPackets.Exchange(0);
}

bool VideoDecoder::decodeOne(const _encode_frame_info* packet, _decode_frameInfo* out) {
    if (!packet || !out) return false;
    switch (packet->byFrameType) {
    case FRAME_KIND_VIDEO: break;
    case FRAME_KIND_AUDIO:
    case FRAME_KIND_AUDIO_FORMAT: return copyThrough(packet, packet->nLength, out);
    case FRAME_KIND_VIDEO_FORMAT: {
        // A format packet carries a BITMAPINFOHEADER of 40 bytes. A shorter one is refused; of a
        // longer one, say 60 bytes, only the first 40 are passed on.
        if (packet->nLength < sizeof(BITMAPINFOHEADER)) return false;
        const bool ok = copyThrough(packet, sizeof(BITMAPINFOHEADER), out);
        if (ok) out->byFrameType = FRAME_KIND_VIDEO_FORMAT;
        return ok;
    }
    default: return false;
    }

    // Called for every video packet, which is cheap while the type stays the same and switches the
    // codec when a packet names another.
    if (!open(static_cast<int>(packet->nCodecType))) {
        KYR_LOG_INFO("decDecode open fail");
        return false;
    }
    if (!m_keySeen) {
        // Pictures between key frames build on earlier ones, so until a key frame has come there
        // is nothing to decode them against and they are dropped.
        if (!packet->byKeyFrame) {
            KYR_LOG_INFO("no decDecode KEY");
            return false;
        }
        m_keySeen = 1;
        KYR_LOG_INFO("decDecode KEY");
    }
    BITMAPINFOHEADER output;
    getOutputFormat(&output);
    const int length = FormatPictureBytes(output);
    // A codec that has no picture size yet gives nothing to decode into.
    if (length <= 0) return false;
    BYTE* picture = new (std::nothrow) BYTE[static_cast<size_t>(length)];
    if (!picture) {
        KYR_LOG_ERROR("out of memory");
        return false;
    }
    int pictureLength = 0;
    const int r = m_codec->decDecode(packet->pData, static_cast<int>(packet->nLength), picture, &pictureLength,
                                     m_decodeFlag);
    if (r != 0) {
        KYR_LOG_SEVERE("decDecode res:%d", r);
        // The codec's reference pictures can no longer be relied on, so packets are refused until
        // the next key frame.
        m_keySeen = 0;
        delete[] picture;
        return false;
    }
    *out = _decode_frameInfo{};
    out->byChannel = packet->byChannel;
    out->byFrameType = FRAME_KIND_VIDEO;
    out->byKeyFrame = packet->byKeyFrame;
    // The full size of the output format, not the length the codec reported; the display side
    // compares it with the picture size before copying.
    out->nLength = static_cast<uint32_t>(length);
    std::memcpy(out->extra, packet->extra, sizeof out->extra);
    out->llRealTime = packet->llRealTime;
    // Ownership passes to the caller here; on the failure paths above no buffer is handed out.
    out->pData = picture;
    return true;
}

void VideoDecoder::setInputFormat(const BITMAPINFOHEADER* format) {
    if (!format) return;
    CScopeLock g(&m_formatLock);
    // Takes effect when open next makes a codec; one that is already running keeps the format it
    // was started with.
    std::memcpy(&m_input, format, sizeof m_input);
}

void VideoDecoder::getInputFormat(BITMAPINFOHEADER* out) {
    if (!out) return;
    CScopeLock g(&m_formatLock);
    *out = m_input;
}

void VideoDecoder::getOutputFormat(BITMAPINFOHEADER* out) {
    if (!out) return;
    CScopeLock g(&m_formatLock);
    *out = m_output;
}

}  // namespace kyr
