// The camera's voice codec over the vendor voice engine: stored audio frames
// (a run of voice frames) become 16-bit PCM at 8000 Hz, mono. The object is
// nothing but the engine's two state blocks, 2048 bytes.
#pragma once

#include "platform/win/mediatypes.h"

class CVanta_VoiceCodec {
public:
    // The PCM buffer the main window gives each stored audio frame.
    static constexpr int kDefaultPcmBufferBytes = 8000;

    CVanta_VoiceCodec() = default;
    ~CVanta_VoiceCodec() = default;
    void Uninit() {}

    // Prepares both state blocks for an accepted codec type (1 to 7, 35 to
    // 39, 65 to 68, 97 to 100); any other type prepares nothing and returns
    // false. The main window passes 1 (the stream's audio codec 1) or 2 (6).
    bool Init(unsigned short codecType);

    // Decodes the voice frames of `in` (inLength bytes) one after another
    // into pcmOut, which holds pcmBufferBytes bytes; *outBytes counts the PCM
    // bytes written. False, keeping what was decoded before, when the engine
    // fails a frame, when a frame runs past inLength, or when its samples
    // would not fit into the rest of the buffer.
    bool Decode(const BYTE* in, short inLength, short* pcmOut, short* outBytes,
                int pcmBufferBytes = kDefaultPcmBufferBytes);

    // Encodes pcmBytes of PCM into voice frames of 320 samples (the last
    // frame takes the rest, up to 320 samples) at frameOut; *outBytes counts
    // the frame bytes. False at the first frame the engine refuses.
    bool Encode(const short* pcm, int pcmBytes, short* frameOut, int* outBytes);

    // PCM, 1 channel, 8000 samples per second, 16 bits.
    WAVEFORMATEX* GetWaveFormat(WAVEFORMATEX* out);

private:
    alignas(8) BYTE m_decoderState[1024];
    alignas(8) BYTE m_encoderState[1024];
};

static_assert(sizeof(CVanta_VoiceCodec) == 2048, "the codec object is the engine's two state blocks");
