/*
 * Turns one Motion JPEG frame per call into a YUY2 picture. decBegin makes a library decoder sized
 * from the formats it keeps, decDecode runs it and converts the planes it gives, and decEnd
 * releases it; without a decoder decDecode returns 1.
 */
#include "player/Common/avcodec/Vanta_MJPEGCodec.h"

#include "common/log/logcall.h"

CVanta_MJPEGCodec::~CVanta_MJPEGCodec() { decEnd(); }

int CVanta_MJPEGCodec::decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    KYR_LOG_DETAIL("\r\n _________________________________ CVanta_MJPEGCodec::decGetFormat");
    return CVideoCodecBase::decGetFormat(in, out);
}

int CVanta_MJPEGCodec::decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    // A handle left from an earlier decBegin would be lost when the new one is stored.
    decEnd();
    KeepFormats(in, out);
    m_attributes[2] = static_cast<DWORD>(LargerSide());
    m_attributes[3] = m_attributes[2];
    m_hDecoder = VantaMJPEGDecCreate(m_attributes);
    return m_hDecoder ? 0 : 1;
}

int CVanta_MJPEGCodec::decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int) {
    ReportPictureLength(pictureLength);
    if (!m_hDecoder || !picture) return 1;
    m_picture = VANTAMJPEG_PICTURE{};
    if (VantaMJPEGDecFrame(m_hDecoder, data, length, 0, 0, &m_picture, 0) != VANTAMJPEG_OK) return 1;
    // Sizes are compared before the conversion because it runs over the output format's width and
    // height, not the picture's own.
    if (!m_picture.pY || !m_picture.pU || !m_picture.pV || !FitsOutput(m_picture.dwWidth, m_picture.dwHeight))
        return 1;
    PlanarToYuy2(picture, m_picture.pY, m_picture.pU, m_picture.pV, m_outputFormat.biWidth, m_outputFormat.biHeight,
                 m_picture.dwChromaLayout == VANTAMJPEG_CHROMA_EVERY_ROW);
    return 0;
}

int CVanta_MJPEGCodec::decEnd() {
    if (m_hDecoder) {
        VantaMJPEGDecDestroy(m_hDecoder);
        m_hDecoder = nullptr;
    }
    return 0;
}
