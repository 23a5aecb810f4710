// One piece of the play-back file list: a stretch of one record file that
// the playback task reads for a channel. The list covers the asked range
// with files of the wanted stream type first and fills the gaps with the
// other audio/video stream types.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct PlaybackSegment {
    GUID ChannelGUID;
    GUID GroupGUID;
    GUID PathGUID;
    uint32_t dwIndex;        // the record file's number on its path
    uint32_t dwStartTime;    // seconds since 1970
    uint32_t dwEndTime;
    // The run the segment belongs to: segments of one run read files that
    // one writer filled one after the other, so a frame that the first file
    // could not hold whole goes on at the start of the next. Equal non-zero
    // values mark the segments of one run; 0 is no run and never matches.
    uint32_t dwReserved;
};
#pragma pack(pop)
static_assert(sizeof(PlaybackSegment) == 64, "PlaybackSegment is 64 bytes");
static_assert(offsetof(PlaybackSegment, dwIndex) == 48 && offsetof(PlaybackSegment, dwReserved) == 60,
              "PlaybackSegment");
