// Which channels' pre-record buffers the live-stream input must not trim
// to the pre-record time before their newest frame just now. A record type
// reaches back its pre-record time from the second its host call came in,
// but the streams only record once the record-state thread has switched
// them, and the call itself may first wait for log writes on a slow card:
// meanwhile the camera goes on, and a buffer trimmed by its newest frame
// would lose the record's first seconds. A hold, taken when such a call
// comes in and when its type is queued for the switch, counts the time
// back from the second it came in instead, until it is released (the call
// returned; the switch made). The holds taken before an end of the
// channel's recording are for starts that end came after (a start the
// store runs after the end holds again as its type is queued): of the
// frames handed in after the end, what the next start reaches back over is
// counted from the holds taken since (HeldSinceAfter).
//
// Not locked: the input guards it with its queue lock.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class CBufferHolds {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // A hold of the channel's buffers (null: every channel's) from the
    // second `since`; each is released once.
    void Hold(const GUID* channel, uint32_t since);
    void Release(const GUID* channel);
    // The earliest second the channel's buffers are held from, kNone when
    // they are not held.
    uint32_t HeldSince(const GUID& channel) const { return HeldSinceAfter(channel, 0); }
    // How many holds were taken so far: a mark for HeldSinceAfter.
    uint64_t Taken() const { return m_taken; }
    // As HeldSince, of the holds taken after the first `taken` only.
    uint32_t HeldSinceAfter(const GUID& channel, uint64_t taken) const;

private:
    struct Held {
        uint32_t count = 0;
        // The holds taken since the count was 0: each one's place among
        // all the holds taken (from 1) and its second.
        std::vector<std::pair<uint64_t, uint32_t>> taken;
    };
    void hold(Held* held, uint32_t since);
    static bool release(Held* held);
    static uint32_t earliestAfter(const Held& held, uint64_t taken);

    std::map<GUID, Held, GUIDLess> m_channels;
    Held m_all;
    uint64_t m_taken = 0;
};
