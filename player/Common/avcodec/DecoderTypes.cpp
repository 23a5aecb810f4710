#include "player/Common/avcodec/DecoderTypes.h"

#include "platform/ostrid264/Ostrid264.h"
#include "player/Common/avcodec/Vanta_MJPEGCodec.h"
#include "player/Common/avcodec/Vanta_VideoCodec.h"

CDecodeBase* NewVideoDecoder(uint32_t decoderType, DecoderOccasion occasion) {
    switch (decoderType) {
    case DECODER_TYPE_VANTA264:
        // Only a format record makes the vendor H.264 decoder; a key frame
        // that switches to type 1 gets the Ostrid264 one.
        if (occasion == DecoderOccasion::FormatRecord) return new CVanta_VideoCodec;
        return new COstrid246Dec;
    case DECODER_TYPE_MJPEG:
        return new CVanta_MJPEGCodec;
    case DECODER_TYPE_H265:
        // The H.265 wrapper is not in this library yet (it waits for our
        // decoder's interface): no decoder for the type.
        return nullptr;
    default:
        return new COstrid246Dec;
    }
}
