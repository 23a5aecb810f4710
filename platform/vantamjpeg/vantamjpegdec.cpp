/*
 * Puts one libavcodec Motion JPEG decoder per stream behind an opaque handle, and reports with
 * each picture how its chroma rows are laid out.
 */
#include "platform/vantamjpeg/VantaMJPEGDec.h"

#include "platform/avdecode/avdecode.h"

#include <cstring>
#include <memory>

namespace {

struct Decoder {
    std::unique_ptr<platform::avdecode::PictureDecoder> pictures;
    DWORD attributes[VANTAMJPEG_ATTR_WORDS] = {};
};

}  // namespace

VANTAMJPEG_HANDLE VantaMJPEGDecCreate(const DWORD* attributes) {
    auto decoder = std::make_unique<Decoder>();
    decoder->pictures = platform::avdecode::PictureDecoder::Open(platform::avdecode::Codec::MJPEG);
    if (!decoder->pictures) return nullptr;
    // Copies all eight words whatever the caller meant to set, so a non-null pointer must lead to
    // a full array.
    if (attributes) std::memcpy(decoder->attributes, attributes, sizeof decoder->attributes);
    return decoder.release();
}

int VantaMJPEGDecFrame(VANTAMJPEG_HANDLE handle, const BYTE* data, int length, int, int,
                       VANTAMJPEG_PICTURE* picture, int) {
    if (!handle || !picture) return VANTAMJPEG_BAD_ARGUMENT;
    bool fullChromaRows = false;
    const int result =
        platform::avdecode::DecodeIntoRecord(*static_cast<Decoder*>(handle)->pictures, data, length, picture,
                                             &fullChromaRows, VANTAMJPEG_OK, VANTAMJPEG_NO_PICTURE, VANTAMJPEG_ERROR);
    // Readers of the chroma planes depend on this field: a picture of 480 rows has 480 chroma rows
    // with layout 1 and 240 with layout 0.
    if (result == VANTAMJPEG_OK)
        picture->dwChromaLayout = fullChromaRows ? VANTAMJPEG_CHROMA_EVERY_ROW : VANTAMJPEG_CHROMA_EVERY_OTHER_ROW;
    return result;
}

void VantaMJPEGDecDestroy(VANTAMJPEG_HANDLE handle) { delete static_cast<Decoder*>(handle); }
