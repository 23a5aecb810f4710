#include "store/AVPReadWrite/FrameHead.h"

#include <cstring>

bool IsWholeFrameRecord(const uint8_t* data, uint32_t available) {
    if (!data || available < FRAME_HEAD_LEN) return false;
    FrameHead head;
    std::memcpy(&head, data, sizeof head);
    if (head.dwMagic != streamHEADERFLAG) return false;
    // In 64 bits: a payload length read from the card may be anything.
    return static_cast<uint64_t>(FRAME_HEAD_LEN) + head.dwPayloadLen <= available;
}
