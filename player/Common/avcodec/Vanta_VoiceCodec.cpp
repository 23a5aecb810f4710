/*
 * Turns stored voice frames into PCM and PCM into voice frames, one engine call per frame. Init
 * must come first, since it prepares the two state blocks the engine works from; they are
 * separate, so decoding and encoding do not disturb each other. Both directions take a frame's
 * size from its own head, step over it and add up the bytes produced.
 */
#include "player/Common/avcodec/Vanta_VoiceCodec.h"

#include "platform/voiceengine/VoiceEngine.h"

#include <climits>

static_assert(VANTA_VOICE_STATE_BYTES == 1024, "the engine's state block size");

namespace {

bool IsAcceptedType(unsigned short type) {
    return (type >= 1 && type <= 7) || (type >= 35 && type <= 39) || (type >= 65 && type <= 68) ||
           (type >= 97 && type <= 100);
}

// Engine frames are 320 samples (640 bytes) except the last of a block.
constexpr int kFrameSamples = 320;
constexpr int kFrameBytes = kFrameSamples * 2;

// Bytes 2 and 3 of the head hold the length in 16-bit words, low byte first: 20 and 0 mean 40
// bytes after the head.
int EncodedFrameBytes(const BYTE* frame) { return VANTA_VOICE_HEAD_BYTES + 2 * (frame[2] | (frame[3] << 8)); }

}  // namespace

bool CVanta_VoiceCodec::Init(unsigned short codecType) {
    if (!IsAcceptedType(codecType)) return false;
    VANTA_VOICE_EncReset(m_encoderState, codecType);
    VANTA_VOICE_DecReset(m_decoderState, codecType);
    return true;
}

bool CVanta_VoiceCodec::Decode(const BYTE* in, short inLength, short* pcmOut, short* outBytes, int pcmBufferBytes) {
    if (!outBytes) return false;
    *outBytes = 0;
    if (inLength <= 0) return true;
    if (!in || !pcmOut) return false;
    // The byte count is a short: what fits in it is all the room there is.
    int room = pcmBufferBytes < 0 ? 0 : pcmBufferBytes > SHRT_MAX ? SHRT_MAX : pcmBufferBytes;
    int consumed = 0;
    int written = 0;
    while (consumed < inLength) {
        const int left = inLength - consumed;
        const BYTE* frame = in + consumed;
        // The head must be whole before its length byte is read.
        if (left < VANTA_VOICE_HEAD_BYTES) return false;
        // The engine reads only the low byte of the length word.
        const int frameBytes = VANTA_VOICE_HEAD_BYTES + 2 * frame[2];
        if (frameBytes > left) return false;
        // Goes in as the room left, in samples, and comes back as the number written: 8000 bytes
        // of room with 640 used give 3680.
        short samples = static_cast<short>((room - written) / 2);
        if (VANTA_VOICE_DecodeFrame(m_decoderState, frame, pcmOut + written / 2, &samples) != VANTA_VOICE_OK)
            return false;
        consumed += frameBytes;
        written += 2 * samples;
        *outBytes = static_cast<short>(written);
    }
    return true;
}

bool CVanta_VoiceCodec::Encode(const short* pcm, int pcmBytes, short* frameOut, int* outBytes) {
    if (!outBytes) return false;
    *outBytes = 0;
    if (!frameOut) return false;
    BYTE* frame = reinterpret_cast<BYTE*>(frameOut);
    int remaining = pcmBytes;
    // The strict comparison leaves the last frame for the call below: 1280 bytes make one frame
    // here and one there, 1300 bytes two here and 10 samples there.
    while (remaining > kFrameBytes) {
        if (VANTA_VOICE_EncodeFrame(m_encoderState, pcm, frame, kFrameSamples) != VANTA_VOICE_OK) return false;
        const int bytes = EncodedFrameBytes(frame);
        *outBytes += bytes;
        pcm += kFrameSamples;
        frame += bytes;
        remaining -= kFrameBytes;
    }
    if (VANTA_VOICE_EncodeFrame(m_encoderState, pcm, frame, remaining / 2) != VANTA_VOICE_OK) return false;
    *outBytes += EncodedFrameBytes(frame);
    return true;
}

WAVEFORMATEX* CVanta_VoiceCodec::GetWaveFormat(WAVEFORMATEX* out) {
    if (!out) return out;
    out->wFormatTag = WAVE_FORMAT_PCM;
    out->nChannels = 1;
    out->nSamplesPerSec = 8000;
    out->nAvgBytesPerSec = 16000;
    out->nBlockAlign = 2;
    out->wBitsPerSample = 16;
    out->cbSize = 0;
    return out;
}
