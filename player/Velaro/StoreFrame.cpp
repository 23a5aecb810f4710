/*
 * Splits a stored frame into its heads, format block and payload, and maps the stored codec
 * numbers to those of the decoders and of AVI files. Parsing copies the heads but leaves the
 * payload in the caller's frame buffer, so that buffer must outlive the StoreFrame. Voice decoding
 * takes such a parsed frame and returns a buffer of its own.
 */
#include "player/Velaro/StoreFrame.h"

#include "common/log/logcall.h"
#include "player/Common/avcodec/DecoderTypes.h"
#include "player/Common/avcodec/FrameInfo.h"

#include <cstring>

uint64_t StoreFrame::RealTime() const { return FrameTimeFromFileTime(fileTime); }

bool ParseStoreFrame(const PlaybackFrame& frame, StoreFrame* out, const char* who) {
    *out = StoreFrame{};
    // A negative length counts as 0, so it fails the size test below instead of turning into a
    // huge unsigned number.
    const uint32_t length = frame.length > 0 ? static_cast<uint32_t>(frame.length) : 0;
    if (!frame.data || length < STORE_FRAME_HEADS_LEN) {
        KYR_LOG_ERROR("%s: a frame of %d bytes, shorter than its heads: dropped", who, frame.length);
        return false;
    }
    FrameHead head;
    StreamFrameHead stream;
    std::memcpy(&head, frame.data, sizeof head);
    std::memcpy(&stream, frame.data + sizeof head, sizeof stream);
    out->key = head.byKeyFrame != 0;
    out->fileTime = head.ullFrameTime;
    out->type = stream.byFrameType;
    uint32_t at = STORE_FRAME_HEADS_LEN;
    if (out->key) {
        if (length < STORE_FRAME_KEY_HEADS_LEN) {
            KYR_LOG_ERROR("%s: a key frame of %u bytes without its format block: dropped", who, length);
            return false;
        }
        std::memcpy(&out->format, frame.data + at, sizeof out->format);
        out->hasFormat = true;
        at = STORE_FRAME_KEY_HEADS_LEN;
    }
    // For audio the upper half of the length field is dropped: 0x10140 means 320 bytes.
    out->payloadLength = out->IsAudio() ? (stream.dwDataLen & 0xFFFFu) : stream.dwDataLen;
    // The checks above ensure that length is at least `at`, so the subtraction cannot wrap, while
    // adding the payload length to `at` could. A key frame of 100 bytes leaves room for 20.
    if (out->payloadLength > length - at) {
        KYR_LOG_ERROR("%s: a payload of %u bytes at %u runs past its frame of %u bytes: dropped", who,
                      out->payloadLength, at, length);
        return false;
    }
    out->payload = frame.data + at;
    return true;
}

uint32_t DecoderTypeOfFourCC(uint32_t fourcc) {
    if (fourcc == MAKEFOURCC('H', 'E', 'V', 'C')) return DECODER_TYPE_H265;
    if (fourcc == MAKEFOURCC('M', 'J', 'P', 'G')) return DECODER_TYPE_MJPEG;
    return DECODER_TYPE_OSTRID264;
}

uint32_t AviCompressionOfDecoderType(uint32_t decoderType) {
    switch (decoderType) {
    case DECODER_TYPE_OSTRID264: return MAKEFOURCC('H', '2', '6', '4');
    case DECODER_TYPE_MJPEG: return MAKEFOURCC('I', 'J', 'P', 'G');
    case DECODER_TYPE_H265: return MAKEFOURCC('H', '2', '6', '5');
    default: return 0;
    }
}

unsigned short VoiceCodecTypeOf(uint16_t audioCodec) { return audioCodec == 6 ? 2 : 1; }

BYTE* DecodeVoiceToNewBuffer(CVanta_VoiceCodec& voice, const StoreFrame& frame, uint32_t* pcmBytes) {
    BYTE* pcm = new BYTE[CVanta_VoiceCodec::kDefaultPcmBufferBytes]();
    short decoded = 0;
    // The stored length of a voice payload is 16 bits wide; the decoder
    // keeps what it decoded before a frame it fails.
    voice.Decode(frame.payload, static_cast<short>(frame.payloadLength), reinterpret_cast<short*>(pcm), &decoded);
    *pcmBytes = decoded > 0 ? static_cast<uint32_t>(decoded) : 0;
    // The buffer is returned even when nothing was decoded; the caller releases it with delete[].
    return pcm;
}
