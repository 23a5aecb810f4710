// H.264 decoder type 1 over the vendor library vanta_h264dec_w.
#pragma once

#include "platform/vanta264/Vanta264Dec.h"
#include "player/Common/avcodec/VideoCodecBase.h"

class CVanta_VideoCodec : public CVideoCodecBase {
public:
    CVanta_VideoCodec() = default;
    ~CVanta_VideoCodec() override;

    // Makes the library decoder with the attributes 0, 0, M, M, 2, 0, 0, 0,
    // M the larger side of the output picture in macroblocks.
    int decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override;
    int decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int flag) override;
    int decEnd() override;

protected:
    VANTA264_HANDLE m_hDecoder = nullptr;
};
