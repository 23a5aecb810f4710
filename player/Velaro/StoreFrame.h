// A stored frame as the main window takes it from a playback or an export
// read (CSdcard::GetPlaybackFrame): the store's 44-byte frame head, the
// 24-byte stream head, on key frames the 12-byte format block, then the
// coded data. Playback and export both read it through ParseStoreFrame, so
// the bounds are checked in one place: the store hands out what the card
// holds, and a damaged card can claim a payload longer than its frame.
#pragma once

#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "player/Common/sdcard/sdcard.h"
#include "store/AVPReadWrite/FrameHead.h"

#include <cstdint>

// The frame heads end here; key frames carry the format block up to 80.
constexpr uint32_t STORE_FRAME_HEADS_LEN = sizeof(FrameHead) + sizeof(StreamFrameHead);
constexpr uint32_t STORE_FRAME_KEY_HEADS_LEN = STORE_FRAME_HEADS_LEN + sizeof(StreamFormatInfo);
static_assert(STORE_FRAME_HEADS_LEN == 68 && STORE_FRAME_KEY_HEADS_LEN == 80, "the player's frame layout");

struct StoreFrame {
    bool key = false;
    uint64_t fileTime = 0;      // FILETIME
    uint8_t type = 0;           // STREAM_FRAME_*; 0 or 4 video, 1 audio, else invalid
    bool hasFormat = false;     // key frames
    StreamFormatInfo format{};  // zero without the block
    const BYTE* payload = nullptr;
    uint32_t payloadLength = 0; // audio: the low 16 bits of the stream head's length

    bool IsVideo() const { return type == STREAM_FRAME_VIDEO || type == STREAM_FRAME_DECODE_ONLY; }
    bool IsAudio() const { return type == STREAM_FRAME_AUDIO; }
    uint64_t RealTime() const;  // microseconds since 1970, unsigned as stored
};

// Reads the heads and locates the payload. False, with a log line naming the
// caller (`who`), for a frame shorter than its heads or one whose payload
// runs past its end; such a frame is to be dropped. The frame type is not
// judged here: each caller logs invalid types in its own words.
bool ParseStoreFrame(const PlaybackFrame& frame, StoreFrame* out, const char* who);

// The decoder type (DecoderTypes.h) of a stored video FourCC: "HEVC" 3,
// "MJPG" 2, "H264" and anything else 0.
uint32_t DecoderTypeOfFourCC(uint32_t fourcc);
// The AVI compression code of a decoder type: 0 "H264", 2 "IJPG",
// 3 "H265", any other 0.
uint32_t AviCompressionOfDecoderType(uint32_t decoderType);
// The voice codec type for a stored audio codec number: 2 for 6 (mu-law),
// 1 for everything else (1 is A-law).
unsigned short VoiceCodecTypeOf(uint16_t audioCodec);

// Decodes an audio frame's payload into a new 8000-byte PCM buffer (new[]);
// *pcmBytes counts the bytes decoded, which a failure part-way leaves at
// what was decoded before it.
BYTE* DecodeVoiceToNewBuffer(CVanta_VoiceCodec& voice, const StoreFrame& frame, uint32_t* pcmBytes);
