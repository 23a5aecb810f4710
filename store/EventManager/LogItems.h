// The items of a record path's three index files: the record log (one item
// per continuous recording of a channel), the detail log (one item per
// continuous period of one record type of a channel) and the record tags.
// Times are seconds since 1970 UTC; an end time of 0 marks an item that is
// still open. Each item lies zero-extended in a fixed-size slot of its file.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)

struct RecordLogItem {
    GUID ChannelGUID;
    uint32_t dwStartTime;
    uint32_t dwEndTime;        // 0 open
};
static_assert(sizeof(RecordLogItem) == 24, "RecordLogItem is 24 bytes");
static_assert(offsetof(RecordLogItem, dwStartTime) == 16, "RecordLogItem");

struct DetailLogItem {
    GUID ChannelGUID;
    uint32_t dwRecordType;     // one record-type bit; searches match it against a mask
    uint32_t dwStartTime;
    uint32_t dwEndTime;        // 0 open
};
static_assert(sizeof(DetailLogItem) == 28, "DetailLogItem is 28 bytes");
static_assert(offsetof(DetailLogItem, dwStartTime) == 20, "DetailLogItem");

constexpr uint32_t RECORD_TAG_NAME_LEN = 128;

struct RecordTagItem {
    GUID ChannelGUID;
    uint32_t dwTime;
    // Written zero-terminated (at most 127 characters), but a name read
    // from a card may fill all 128 bytes: read it with RecordTagName.
    char szName[RECORD_TAG_NAME_LEN];
};
static_assert(sizeof(RecordTagItem) == 148, "RecordTagItem is 148 bytes");
static_assert(offsetof(RecordTagItem, szName) == 20, "RecordTagItem");

#pragma pack(pop)

// The slots the items lie in.
constexpr uint32_t DETAIL_LOG_SLOT_SIZE = 32;
constexpr uint32_t RECORD_LOG_SLOT_SIZE = 32;
constexpr uint32_t RECORD_TAG_SLOT_SIZE = 256;

// The tag's name up to its terminating zero or the end of its field.
inline std::string RecordTagName(const RecordTagItem& tag) {
    size_t n = 0;
    while (n < RECORD_TAG_NAME_LEN && tag.szName[n] != '\0') ++n;
    return std::string(tag.szName, n);
}
