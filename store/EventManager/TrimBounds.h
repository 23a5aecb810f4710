// Where a trim of the logs and tags ends: the second before which a channel
// loses its items, one for every channel or, where what still plays of the
// channels differs, one per channel named and one for the others.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

struct TrimBounds {
    // The same second for every channel, none known to play from it.
    TrimBounds(uint32_t all) : others(all) {}  // NOLINT(google-explicit-constructor)
    TrimBounds(std::map<GUID, uint32_t, GUIDLess> named, uint32_t rest) : channels(std::move(named)), others(rest) {}
    // A trim by the clock: what lies before the second goes, and the second
    // itself stays for every channel (no data goes with it), so an item
    // that ends in it keeps it, [time, time].
    static TrimBounds ByClock(uint32_t time) {
        TrimBounds bounds(time);
        bounds.everyPlays = true;
        return bounds;
    }

    uint32_t For(const GUID& channel) const {
        auto found = channels.find(channel);
        return found == channels.end() ? others : found->second;
    }
    // Whether the channel's bound is a second it plays from, so that an
    // item ending in it keeps that second.
    bool PlaysFrom(const GUID& channel) const { return everyPlays || playing.count(channel) > 0; }

    std::map<GUID, uint32_t, GUIDLess> channels;
    // Named channels whose bound is the second of a key frame of theirs that
    // stays on the card: frames of that second play. Any other bound tells
    // only that what lies before it is gone, not that anything in its
    // second plays.
    std::set<GUID, GUIDLess> playing;
    uint32_t others;
    bool everyPlays = false;
};
