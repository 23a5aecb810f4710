#include "player/Common/avcodec/DecoderTypes.h"

#include "platform/ostrid264/Ostrid264.h"
#include "player/Common/avcodec/Vanta_MJPEGCodec.h"
#include "player/Common/avcodec/Vanta_VideoCodec.h"
#ifdef VELARO_WITH_H265_DECODER
#include "player/Common/avcodec/Vanta_VideoCodecH265.h"
#endif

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
#ifdef VELARO_WITH_H265_DECODER
        return new CVanta_VideoCodecH265;
#else
        return nullptr;
#endif
    default:
        return new COstrid246Dec;
    }
}
