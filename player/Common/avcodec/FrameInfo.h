// The two records every frame of a playback passes through: the encoded
// frame (or format announcement) that the main window builds from a stored
// frame, and the decoded frame that the decode-and-display pipeline makes of
// it. They hold pointers and live only inside the player.
#pragma once

#include "platform/win/mediatypes.h"

#include <cstdint>

// Record kinds (byFrameType). Any other kind is ignored by the pipeline.
enum : uint8_t {
    FRAME_KIND_VIDEO = 0,         // one coded picture as stored
    FRAME_KIND_AUDIO = 1,         // 16-bit PCM, 8000 Hz, mono
    FRAME_KIND_VIDEO_FORMAT = 6,  // a 40-byte BITMAPINFOHEADER (biCompression "H264" whatever the codec)
    FRAME_KIND_AUDIO_FORMAT = 7,  // an 18-byte WAVEFORMATEX
};

// nCodecType of audio records: the payload is PCM.
constexpr uint32_t AUDIO_CODEC_PCM = 32;
// nWidth and nHeight of audio records: the sample rate; bits per sample in
// the first byte and the channel count in the second.
constexpr uint32_t AUDIO_RECORD_RATE = 8000;
constexpr uint32_t AUDIO_RECORD_LAYOUT = 16u | (1u << 8);

// One encoded frame. Every byte not named by the maker is zero. pData is
// allocated with new[]; the pipeline owns it once the record is handed over.
struct _encode_frame_info {
    uint8_t byChannel = 0;
    uint8_t byFrameType = 0;
    uint8_t byKeyFrame = 0;
    uint32_t nLength = 0;
    uint8_t extra[8] = {};
    uint64_t llRealTime = 0;  // microseconds since 1970-01-01 00:00 UTC
    uint32_t dwStreamIndex = 0;
    uint32_t nCodecType = 0;  // video: decoder type (DecoderTypes.h); audio: AUDIO_CODEC_PCM
    uint32_t nWidth = 0;      // video: from the format block of key frames, else 0
    uint32_t nHeight = 0;
    BYTE* pData = nullptr;
};

// One decoded frame: a YUY2 picture of nLength bytes, or a copy of the PCM.
// Owns pData (new[]).
struct _decode_frameInfo {
    uint8_t byChannel = 0;
    uint8_t byFrameType = 0;
    uint32_t nLength = 0;
    uint64_t llRealTime = 0;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    BITMAPINFOHEADER bmiHeader{};
    BYTE* pData = nullptr;
};

// Frame time of a record from a stored frame's FILETIME (100-ns units since
// 1601): microseconds since 1970, in unsigned arithmetic.
constexpr uint64_t FrameTimeFromFileTime(uint64_t fileTime) { return (fileTime - 116444736000000000ull) / 10; }
