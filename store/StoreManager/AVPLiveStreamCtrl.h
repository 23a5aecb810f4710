// The host's live-stream control: the object handed to the store when it is
// initialised, through which the store opens, changes and closes a channel's
// live streams while it records them. The store keeps the pointer until it
// quits and never deletes it. The host delivers the frames of each stream it
// opened, and reports its end, through the store's stream input.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// A live stream the host opened; 0 is no stream.
using StreamHandle = int32_t;

class CAVPLiveStreamCtrl {
public:
    virtual ~CAVPLiveStreamCtrl() = default;
    // The parameters are the channel's stream setting.
    virtual StreamHandle OpenMainStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                        uint8_t audio) = 0;
    virtual bool ChangeMainStream(StreamHandle stream, uint32_t param1, uint8_t param2, uint32_t param3) = 0;
    virtual StreamHandle OpenSubStream(const GUID* channel, uint8_t audio) = 0;
    virtual bool RequestKeyFrame(const GUID* channel) = 0;
    virtual bool OpenAudio(StreamHandle stream) = 0;
    virtual bool CloseAudio(StreamHandle stream) = 0;
    virtual bool CloseStream(StreamHandle stream) = 0;
};
