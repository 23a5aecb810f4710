// Motion JPEG decoder type 2 over the vendor library vanta_mjpeg_dec_w.
#pragma once

#include "platform/vantamjpeg/VantaMJPEGDec.h"
#include "player/Common/avcodec/VideoCodecBase.h"

class CVanta_MJPEGCodec : public CVideoCodecBase {
public:
    CVanta_MJPEGCodec() = default;
    ~CVanta_MJPEGCodec() override;

    // As every wrapper's, and writes a debug line (log level 0).
    int decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override;
    // Makes the library decoder with the larger side of the output picture
    // in the third and fourth attribute words.
    int decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override;
    // A picture whose chroma layout word is 1 (one chroma row per luma row)
    // is converted with every other chroma row passed over.
    int decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int flag) override;
    int decEnd() override;

protected:
    VANTAMJPEG_HANDLE m_hDecoder = nullptr;
    DWORD m_attributes[VANTAMJPEG_ATTR_WORDS] = {};
    VANTAMJPEG_PICTURE m_picture{};
};
