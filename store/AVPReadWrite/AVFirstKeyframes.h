// The second of each channel's first key frame in one closed audio/video
// record file, as the frame readers take its key-frame entries: where in
// the file the channel can first be played from when the file before it is
// gone (its frames before that key frame went on from a key frame there).
#pragma once

#include "store/AVPReadWrite/AVReadBase.h"
#include "store/Common/GuidOrder.h"

#include <cstdint>
#include <map>

class CAVFirstKeyframes : public CAVReadBase {
public:
    CAVFirstKeyframes();

    // Record file N's channels, each with the time of its first sound
    // key-frame entry (a channel without one is not named). False when the
    // file could not be read, or when an entry is not sound: the readers
    // then read a channel from its first block, so nothing is known.
    bool Read(const GUID* path, uint32_t index, std::map<GUID, uint32_t, GUIDLess>* first);
};
