/*
 * Recognises frame records in raw bytes. One check judges a record whose start is known; the
 * search tries every byte offset for a channel's head.
 */
#include "store/AVPReadWrite/FrameHead.h"

#include <cstring>

bool IsWholeFrameRecord(const uint8_t* data, uint32_t available) {
    if (!data || available < FRAME_HEAD_LEN) return false;
    FrameHead head;
    // Copied out because the record may start at any address, where a direct 32-bit read could be
    // misaligned.
    std::memcpy(&head, data, sizeof head);
    if (head.dwMagic != streamHEADERFLAG) return false;
    // In 64 bits: a payload length read from the card may be anything.
    return static_cast<uint64_t>(FRAME_HEAD_LEN) + head.dwPayloadLen <= available;
}

int32_t FindChannelFrameHead(const uint8_t* buffer, uint32_t length, const GUID& channel) {
    if (!buffer || length < FRAME_HEAD_LEN) return -1;
    for (uint32_t i = 0; i + FRAME_HEAD_LEN <= length; ++i) {
        uint32_t magic;
        // 'S' is the low byte of the magic and so the first in memory; this test spares most
        // offsets the copy.
        if (buffer[i] != 'S') continue;
        std::memcpy(&magic, buffer + i, sizeof magic);
        if (magic != streamHEADERFLAG) continue;
        if (std::memcmp(buffer + i + offsetof(FrameHead, ChannelGUID), &channel, sizeof channel) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}
