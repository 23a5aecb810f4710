// A second per channel, kept as the earliest or the latest seen: where a
// channel's frames or items begin and end over several files or logs.
#pragma once

#include "store/Common/GuidOrder.h"

#include <algorithm>
#include <cstdint>
#include <map>

using ChannelSeconds = std::map<GUID, uint32_t, GUIDLess>;

// The channel's second becomes `time` where that is earlier, or is added.
inline void KeepEarliest(ChannelSeconds* times, const GUID& channel, uint32_t time) {
    auto found = times->emplace(channel, time).first;
    found->second = std::min(found->second, time);
}

// The channel's second becomes `time` where that is later, or is added.
inline void KeepLatest(ChannelSeconds* times, const GUID& channel, uint32_t time) {
    auto found = times->emplace(channel, time).first;
    found->second = std::max(found->second, time);
}
