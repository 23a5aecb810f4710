// The picture store, as far as the date searches call it.
//
// The picture files themselves are not part of this build yet: until they
// are, the store holds no picture path, so no day holds pictures and the
// set is left as it was. The query is virtual, so that the store (or a
// test) can stand behind it.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <set>

class CPictureStoreManager {
public:
    virtual ~CPictureStoreManager() = default;

    // Adds the local midnight (seconds since 1970) of every day that holds
    // pictures of the channel (GUID_NULL: of every channel) to the set; true
    // when the set is not empty afterwards, also when it was filled before.
    virtual bool QueryPRECDate(const GUID* /*channel*/, std::set<uint32_t>* days) { return days && !days->empty(); }
};
