// Which channels' pre-record buffers the live-stream input must not trim
// to the pre-record time before their newest frame just now. A record type
// reaches back its pre-record time from the second its host call came in,
// but the streams only record once the record-state thread has switched
// them, and the call itself may first wait for log writes on a slow card:
// meanwhile the camera goes on, and a buffer trimmed by its newest frame
// would lose the record's first seconds. A hold, taken when such a call
// comes in and when its type is queued for the switch, counts the time
// back from the second it came in instead, until it is released (the call
// returned; the switch made).
//
// Not locked: the input guards it with its queue lock.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"

#include <cstdint>
#include <map>

class CBufferHolds {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // A hold of the channel's buffers (null: every channel's) from the
    // second `since`; each is released once.
    void Hold(const GUID* channel, uint32_t since);
    void Release(const GUID* channel);
    // The earliest second the channel's buffers are held from, kNone when
    // they are not held.
    uint32_t HeldSince(const GUID& channel) const;

private:
    struct Held {
        uint32_t count = 0;
        // The earliest second of the holds taken since the count was 0.
        uint32_t since = kNone;
    };
    static void hold(Held* held, uint32_t since);
    static bool release(Held* held);

    std::map<GUID, Held, GUIDLess> m_channels;
    Held m_all;
};
