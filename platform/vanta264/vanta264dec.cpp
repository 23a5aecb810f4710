/*
 * Puts one libavcodec H.264 picture decoder per stream behind an opaque handle. Creation opens it,
 * each decode call passes it one access unit and notes the size of the picture that comes back,
 * and destruction frees both together.
 */
#include "platform/vanta264/Vanta264Dec.h"

#include "platform/avdecode/avdecode.h"

#include <cstring>
#include <memory>

namespace {

struct Decoder {
    std::unique_ptr<platform::avdecode::PictureDecoder> pictures;
    VANTA264_INFO info{};
};

}  // namespace

VANTA264_HANDLE Vanta264DecCreate(const DWORD* attributes) {
    auto decoder = std::make_unique<Decoder>();
    decoder->pictures = platform::avdecode::PictureDecoder::Open(platform::avdecode::Codec::H264);
    // The unique_ptr frees the record on this path, so a caller that gets null has nothing to
    // destroy.
    if (!decoder->pictures) return nullptr;
    if (attributes) std::memcpy(decoder->info.adwAttributes, attributes, sizeof decoder->info.adwAttributes);
    return decoder.release();
}

int Vanta264DecAU(VANTA264_HANDLE handle, const BYTE* data, int length, uint64_t, VANTA264_PICTURE* picture, DWORD) {
    if (!handle || !picture) return VANTA264_BAD_ARGUMENT;
    auto* decoder = static_cast<Decoder*>(handle);
    bool fullChromaRows = false;
    const int result = platform::avdecode::DecodeIntoRecord(*decoder->pictures, data, length, picture, &fullChromaRows,
                                                            VANTA264_OK, VANTA264_NO_PICTURE, VANTA264_ERROR);
    // Only a returned picture updates the size: after an error or a call without a picture, the
    // info still describes the last one handed out.
    if (result == VANTA264_OK) {
        decoder->info.dwLastWidth = picture->dwWidth;
        decoder->info.dwLastHeight = picture->dwHeight;
    }
    return result;
}

int Vanta264DecGetInfo(VANTA264_HANDLE handle, VANTA264_INFO* info) {
    if (!handle || !info) return VANTA264_BAD_ARGUMENT;
    *info = static_cast<Decoder*>(handle)->info;
    return VANTA264_OK;
}

void Vanta264DecDestroy(VANTA264_HANDLE handle) { delete static_cast<Decoder*>(handle); }
