// AAC wrappers: decoding over faad2 and encoding over the FAAC encoder
// calls (platform/faac). Nothing in the player calls them yet; they are kept
// ready for cameras that record AAC.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// Decodes ADTS AAC into 16-bit PCM of the stream's first channel.
class AACDec {
public:
    AACDec() = default;
    ~AACDec();
    AACDec(const AACDec&) = delete;
    AACDec& operator=(const AACDec&) = delete;

    // Keeps the rate and channel count and opens a decoder configured for
    // AAC LC at that rate, 16-bit output, implicit SBR not upsampled.
    // 1 on success, 0 on failure (message at level 2).
    int InitAACDecoder(uint32_t sampleRate, uint32_t channels);
    // The first call after InitAACDecoder reads the stream's configuration
    // from `data` and decodes nothing (result 0). Later calls decode all the
    // frames in `data` into `out`; *outBytes gives the room on entry and the
    // bytes written on return. A frame that gives no samples and no error (a
    // decoder's first) is passed over. 1 when all input was decoded; 0 on a
    // decoder error or when the next frame's samples do not fit (what was
    // written stays counted).
    int Decoder(const BYTE* data, unsigned length, BYTE* out, int* outBytes);
    void Close();
    // Forgets the stream's configuration (the next Decoder call reads it
    // again) when the rate or channel count differs from the kept one.
    // Returns 1.
    int CheckParam(uint32_t sampleRate, uint32_t channels);

    uint32_t SampleRate() const { return m_nSampleRate; }
    uint32_t Channels() const { return m_nChannels; }

private:
    int m_bInitialised = 0;
    void* m_hDecoder = nullptr;
    uint32_t m_nSampleRate = 48000;
    uint32_t m_nChannels = 2;
};

// Encodes 16-bit PCM into ADTS AAC LC.
class AACEnc {
public:
    AACEnc() = default;
    ~AACEnc();
    AACEnc(const AACEnc&) = delete;
    AACEnc& operator=(const AACEnc&) = delete;

    // Opens an encoder for the rate and channel count; bits must be 16 (the
    // only input the encoder is configured for). 1 on success; -1 when the
    // encoder cannot be opened or configured.
    int Init(uint32_t sampleRate, uint32_t channels, uint32_t bits);
    // Encodes `length` bytes of interleaved PCM into `out`; *outBytes gives
    // the room on entry and the bytes written on return. The encoder holds
    // about one frame back, which a later call puts out. 1 on success; 0
    // when not initialised, on an encoder error, or when the output does not
    // fit (what was written stays counted).
    int Encode(const BYTE* pcm, unsigned length, BYTE* out, int* outBytes);
    void Close();
    // Marks the encoder for a new Init when rate, channels or bits differ
    // from the kept ones. Returns 1.
    int CheckParam(uint32_t sampleRate, uint32_t channels, uint32_t bits);

private:
    int m_bInitialised = 0;
    void* m_hEncoder = nullptr;
    uint32_t m_nSampleRate = 48000;
    uint32_t m_nChannels = 2;
    uint32_t m_nBitsPerSample = 16;
    uint32_t m_nInputSamples = 0;
    uint32_t m_nMaxOutputBytes = 0;
    uint32_t m_nInputBytes = 0;
};
