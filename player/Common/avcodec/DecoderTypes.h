// Decoder type codes of video records and the class each one makes. The
// main window maps "H264" to 0, "HEVC" to 3, "MJPG" to 2 and every other
// FOURCC to 0. The pipeline makes decoders on two occasions, which differ
// for type 1 only.
#pragma once

#include "player/Common/avcodec/DecodeBase.h"

#include <cstdint>

enum : uint32_t {
    DECODER_TYPE_OSTRID264 = 0,  // H.264 through COstrid246Dec
    DECODER_TYPE_VANTA264 = 1,   // H.264 through CVanta_VideoCodec
    DECODER_TYPE_MJPEG = 2,      // CVanta_MJPEGCodec
    DECODER_TYPE_H265 = 3,       // CVanta_VideoCodecH265
};

enum class DecoderOccasion {
    FormatRecord,     // a video-format record arrived
    KeyFrameChange,   // a key frame changed the type or size of the stream
};

// A new decoder for the type (any type outside 0..3 makes COstrid246Dec);
// null for type 3 in a build without our H.265 decoder. The caller
// deletes it after decEnd.
CDecodeBase* NewVideoDecoder(uint32_t decoderType, DecoderOccasion occasion);
