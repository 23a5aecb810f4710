// The frame record: every stored audio or video frame is a 44-byte
// FrameHead followed by its payload, which begins with a 24-byte
// StreamFrameHead and, on key frames, a 12-byte StreamFormatInfo before the
// coded data. Frames lie back to back in the data blocks of a record file,
// and playback hands them out in the same form. The payload length is the
// only length: the next record begins at offset + 44 + payload length.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

// "SHFL" in file order; the store's log texts call it streamHEADERFLAG.
constexpr uint32_t streamHEADERFLAG = 0x4C464853u;
// Frames of this kind stay out of a repaired file's time range and key-frame
// index.
constexpr uint8_t FRAME_KIND_EXCLUDED = 6;

// Frame types of StreamFrameHead::byFrameType. Readers rewrite the type on
// the copies they hand out: 4 for a video frame to decode but not show, 3 for
// the answer to a step back.
constexpr uint8_t STREAM_FRAME_VIDEO = 0;
constexpr uint8_t STREAM_FRAME_AUDIO = 1;
constexpr uint8_t STREAM_FRAME_STEP_BACK = 3;
constexpr uint8_t STREAM_FRAME_DECODE_ONLY = 4;

#pragma pack(push, 1)

struct FrameHead {
    uint32_t dwMagic;        // streamHEADERFLAG
    uint8_t byReserved[2];   // carried as the source gave them
    uint8_t byFrameKind;
    uint8_t byKeyFrame;      // non-zero: decoding can start here
    GUID ChannelGUID;
    uint32_t dwPayloadLen;   // total length - 44
    uint64_t ullFrameTime;   // FILETIME
    uint32_t dwWord36;       // carried unchanged
    uint32_t dwWord40;       // carried unchanged
};
static_assert(sizeof(FrameHead) == 44, "FrameHead is 44 bytes");
static_assert(offsetof(FrameHead, byFrameKind) == 6 && offsetof(FrameHead, byKeyFrame) == 7, "FrameHead flags");
static_assert(offsetof(FrameHead, ChannelGUID) == 8 && offsetof(FrameHead, dwPayloadLen) == 24, "FrameHead");
static_assert(offsetof(FrameHead, ullFrameTime) == 28 && offsetof(FrameHead, dwWord36) == 36, "FrameHead");

struct StreamFrameHead {
    uint8_t byFrameType;     // STREAM_FRAME_*
    uint8_t byReserved[3];
    uint32_t dwDataLen;      // coded data bytes (audio: the low 16 bits)
    uint64_t ullStreamTime8;
    uint64_t ullStreamTime16;
};
static_assert(sizeof(StreamFrameHead) == 24, "StreamFrameHead is 24 bytes");
static_assert(offsetof(StreamFrameHead, dwDataLen) == 4 && offsetof(StreamFrameHead, ullStreamTime16) == 16,
              "StreamFrameHead");

struct StreamFormatInfo {
    uint16_t wReserved;
    uint16_t wAudioCodec;
    uint32_t dwVideoFourCC;  // "H264", "HEVC" or "MJPG" in file order
    uint16_t wWidth;
    uint16_t wHeight;
};
static_assert(sizeof(StreamFormatInfo) == 12, "StreamFormatInfo is 12 bytes");
static_assert(offsetof(StreamFormatInfo, dwVideoFourCC) == 4 && offsetof(StreamFormatInfo, wHeight) == 10,
              "StreamFormatInfo");

#pragma pack(pop)

constexpr uint32_t FRAME_HEAD_LEN = sizeof(FrameHead);

// True where `available` bytes at `data` hold a whole record: the magic and
// 44 + payload length bytes.
bool IsWholeFrameRecord(const uint8_t* data, uint32_t available);

// The first offset at which a whole frame head of the channel (the magic and
// the channel GUID) lies in the `length` bytes, or -1. A head that ends
// exactly at the end of the bytes counts.
int32_t FindChannelFrameHead(const uint8_t* buffer, uint32_t length, const GUID& channel);
