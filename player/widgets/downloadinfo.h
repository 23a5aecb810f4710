// What the video download dialog reads and what it hands to the main window:
// one recording of a card of the older layout, and the export request.
#pragma once

#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

// One recording of an older-layout card: the 28-byte entry of its event file
// ("Event1", "Event4", "Event8"), as read from the card, followed by the
// event type that the file's name gives. Little-endian, packed.
#pragma pack(push, 1)
struct MY_EVENT_FILE_INFO_EX {
    uint16_t wStartFileNo;  // first data file ("%08d.dat"); 0 marks an empty entry
    uint64_t ullStartTime;  // microseconds since 1970
    uint32_t dwStartStamp;  // equal to the event file's stamp
    uint16_t wEndFileNo;    // last data file
    uint64_t ullEndTime;    // microseconds since 1970
    uint32_t dwEndStamp;    // equal to the event file's stamp again
    uint32_t dwEventType;   // 1 manual, 4 motion, 8 sensor
};
#pragma pack(pop)
static_assert(sizeof(MY_EVENT_FILE_INFO_EX) == 32, "MY_EVENT_FILE_INFO_EX is 32 bytes");
static_assert(offsetof(MY_EVENT_FILE_INFO_EX, ullStartTime) == 2 && offsetof(MY_EVENT_FILE_INFO_EX, dwStartStamp) == 10 &&
                  offsetof(MY_EVENT_FILE_INFO_EX, wEndFileNo) == 14 &&
                  offsetof(MY_EVENT_FILE_INFO_EX, ullEndTime) == 16 &&
                  offsetof(MY_EVENT_FILE_INFO_EX, dwEndStamp) == 24 &&
                  offsetof(MY_EVENT_FILE_INFO_EX, dwEventType) == 28,
              "MY_EVENT_FILE_INFO_EX");
// The entry as it lies in the event file, without the event type.
constexpr size_t kEventFileEntrySize = offsetof(MY_EVENT_FILE_INFO_EX, dwEventType);
static_assert(kEventFileEntrySize == 28, "event file entries are 28 bytes");

// The export request of one recording (zeroed by the caller before it is
// filled).
struct _download_video_info {
    uint64_t startTime;  // first moment to export, microseconds since 1970
    uint64_t endTime;    // last moment to export, microseconds since 1970
    char path[260];      // the chosen folder, UTF-8, terminated
    int32_t eventType;   // the record's event type code
};
