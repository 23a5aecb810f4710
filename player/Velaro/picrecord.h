// The records the main window's lists keep: one calendar day, and one
// picture of either card layout (or one frame of an older-layout card on its
// way to playback or export).
#pragma once

#include <cstddef>
#include <cstdint>

// One day of a day list, as read from the reply (no range check).
struct _pic_date_info {
    int year;
    int month;
    int day;
};

#pragma pack(push, 1)
// One index entry of an older-layout data or picture file.
struct _sd_dat_index {
    uint8_t kind;          // data file: 0 video, 1 audio; picture file: alarm type
    uint8_t keyFrame;
    uint32_t length;       // payload bytes
    uint32_t position;     // payload start, counted back from the file's end
    uint32_t width;
    uint64_t time;         // microseconds since 1970
    uint32_t height;
    uint32_t stamp;
    uint32_t codec;
};
static_assert(sizeof(_sd_dat_index) == 34, "_sd_dat_index is 34 bytes");

// A store-card picture carries payload length -1 and its FILETIME, which is
// also the key that fetches it; an older-layout picture never has -1.
struct _sd_dat_info {
    int32_t eventType;
    _sd_dat_index index;
    uint8_t* payload;
    int32_t payloadLength;
    uint64_t pictureTime;  // FILETIME (store-card pictures)
    int32_t payloadOffset;
    int32_t fileNumber;
};
#pragma pack(pop)
static_assert(offsetof(_sd_dat_info, payload) == 38, "_sd_dat_info: payload pointer after the index entry");
static_assert(sizeof(_sd_dat_info) == 38 + sizeof(uint8_t*) + 4 + 8 + 4 + 4, "_sd_dat_info is packed");

constexpr int32_t kStorePictureLength = -1;
