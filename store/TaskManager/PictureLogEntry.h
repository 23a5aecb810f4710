// The record the picture-log search hands out, one per stored picture:
// 28 bytes, little-endian, as the caller's buffer receives it. Its time is
// also what a caller passes back to read the picture.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct PictureLogEntry {
    GUID ChannelGUID;          // zero for picture files without channels
    uint64_t ullTime;          // FILETIME of the picture
    uint8_t byType;            // the picture type the recorder gave
    uint8_t byValid;           // the index entry's valid byte
    uint8_t byReserved[2];     // zero
};
#pragma pack(pop)
static_assert(sizeof(PictureLogEntry) == 28, "PictureLogEntry is 28 bytes");
static_assert(offsetof(PictureLogEntry, ullTime) == 16 && offsetof(PictureLogEntry, byType) == 24 &&
                  offsetof(PictureLogEntry, byValid) == 25 && offsetof(PictureLogEntry, byReserved) == 26,
              "PictureLogEntry");
