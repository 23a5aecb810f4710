// The record the record-log search hands out, one per recorded section of a
// record type: 84 bytes, little-endian, as the caller's buffer receives it.
// The player reads it straight from the task's buffer, so it is shared by
// the store and the player.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct RecordLogEntry {
    GUID ChannelGUID;          // the channel the caller searched for
    uint8_t byReserved[52];    // always zero
    uint32_t dwRecordType;     // the record-type bit of the section
    uint32_t dwStartTime;      // seconds since 1970
    uint32_t dwEndTime;        // seconds since 1970; 0 while still recording
    uint32_t dwDataLen;        // MiB rounded up; 0 when not asked for
};
#pragma pack(pop)
static_assert(sizeof(RecordLogEntry) == 84, "RecordLogEntry is 84 bytes");
static_assert(offsetof(RecordLogEntry, dwRecordType) == 68 && offsetof(RecordLogEntry, dwStartTime) == 72 &&
                  offsetof(RecordLogEntry, dwEndTime) == 76 && offsetof(RecordLogEntry, dwDataLen) == 80,
              "RecordLogEntry");
