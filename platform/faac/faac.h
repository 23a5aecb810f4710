// A small AAC encoder layer with the calls of the FAAC library, which the
// player's AAC encoder wrapper is written against; FAAC itself is not
// packaged here, so the encoding runs on libavcodec's own AAC encoder.
//
// Use: faacEncOpen, optionally change the configuration (before the first
// faacEncEncode), faacEncEncode per block of samples, faacEncClose. Each
// encode call takes up to the input sample count that faacEncOpen reported
// (interleaved samples of all channels, 1024 per channel) and returns the
// bytes of at most one AAC frame. Samples are gathered into whole frames and
// the encoder holds about one frame back, so the first calls return 0. A
// call with 0 samples encodes what is gathered and drains what is held, one
// frame per call, until it returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void* faacEncHandle;

constexpr uint32_t FAAC_MPEG4 = 0;
constexpr uint32_t FAAC_MPEG2 = 1;
constexpr uint32_t FAAC_OBJECT_LOW = 2;      // AAC LC, the only object type offered
constexpr uint32_t FAAC_OUTPUT_RAW = 0;
constexpr uint32_t FAAC_OUTPUT_ADTS = 1;
constexpr uint32_t FAAC_INPUT_16BIT = 1;     // the only input format offered
constexpr int32_t FAAC_SHORTCTL_NORMAL = 0;

// The encoder's settings. The fields sit at fixed 32-bit offsets, the
// layout the wrapper's configuration steps were written for.
struct faacEncConfiguration {
    int32_t version;
    uint32_t reserved4;
    uint32_t reserved8;
    uint32_t mpegVersion;     // FAAC_MPEG4 or FAAC_MPEG2 (the ADTS ID bit)
    uint32_t aacObjectType;   // FAAC_OBJECT_LOW
    uint32_t jointMode;       // not used: the encoder chooses stereo coding itself
    uint32_t useLfe;          // must be 0
    uint32_t useTns;          // temporal noise shaping on (1) or off (0)
    uint32_t bitRate;         // per channel in bits per second; 0 lets the encoder choose
    uint32_t bandWidth;       // cut-off in Hz; 0 lets the encoder choose
    uint32_t quantqual;       // not used: the quality follows the bit rate
    uint32_t outputFormat;    // FAAC_OUTPUT_RAW or FAAC_OUTPUT_ADTS
    uint32_t reserved48;
    uint32_t reserved52;
    uint32_t inputFormat;     // FAAC_INPUT_16BIT
    int32_t shortctl;         // FAAC_SHORTCTL_NORMAL (block switching left to the encoder)
};
static_assert(offsetof(faacEncConfiguration, aacObjectType) == 16 && offsetof(faacEncConfiguration, useLfe) == 24 &&
                  offsetof(faacEncConfiguration, useTns) == 28 && offsetof(faacEncConfiguration, bitRate) == 32 &&
                  offsetof(faacEncConfiguration, bandWidth) == 36 && offsetof(faacEncConfiguration, quantqual) == 40 &&
                  offsetof(faacEncConfiguration, outputFormat) == 44 &&
                  offsetof(faacEncConfiguration, inputFormat) == 56 && offsetof(faacEncConfiguration, shortctl) == 60,
              "configuration field offsets");

// Null for a sample rate without an AAC sampling-frequency index or a
// channel count outside 1 to 6. *inputSamples: samples per encode call (all
// channels); *maxOutputBytes: the most one call writes.
faacEncHandle faacEncOpen(uint32_t sampleRate, uint32_t channels, uint32_t* inputSamples, uint32_t* maxOutputBytes);
// The handle's configuration, which the caller may change and pass back.
faacEncConfiguration* faacEncGetCurrentConfiguration(faacEncHandle handle);
// 1 when the configuration is taken; 0 when it asks for something not
// offered, or after encoding has begun.
int faacEncSetConfiguration(faacEncHandle handle, const faacEncConfiguration* configuration);
// `input` holds 16-bit samples (the type is the library's). Returns the
// bytes written into `output` (0 when the frame is held back), or -1 on an
// error (an encoder failure, or a frame larger than `outputSize`).
int faacEncEncode(faacEncHandle handle, int32_t* input, uint32_t samplesInput, uint8_t* output, uint32_t outputSize);
int faacEncClose(faacEncHandle handle);
