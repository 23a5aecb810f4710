// GUID keys of the store's maps and sets. Keys are ordered by their 16 bytes
// as they lie in memory, compared as unsigned bytes from the first; "the
// first path" or "the first channel" always means the first in this order,
// which is not the order of the GUIDs' texts.
#pragma once

#include "platform/win/wintypes.h"

#include <cstring>

struct GUIDLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

inline bool IsNullGUID(const GUID& guid) { return guid == GUID{}; }
