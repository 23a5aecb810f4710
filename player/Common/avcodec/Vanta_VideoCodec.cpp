/*
 * Decodes H.264 data into one YUY2 picture per call, with one library decoder that lives from
 * decBegin to decEnd. Every failure in decDecode returns 1 and leaves the picture buffer as it
 * was.
 */
#include "player/Common/avcodec/Vanta_VideoCodec.h"

CVanta_VideoCodec::~CVanta_VideoCodec() { decEnd(); }

int CVanta_VideoCodec::decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    decEnd();
    KeepFormats(in, out);
    // A 1920 x 1080 output gives (1920 + 15) / 16 = 120, put in both words.
    const DWORD macroblocks = MacroblocksOfLargerSide();
    const DWORD attributes[VANTA264_ATTR_WORDS] = {0, 0, macroblocks, macroblocks, 2, 0, 0, 0};
    m_hDecoder = Vanta264DecCreate(attributes);
    return m_hDecoder ? 0 : 1;
}

int CVanta_VideoCodec::decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int) {
    ReportPictureLength(pictureLength);
    if (!m_hDecoder || !picture) return 1;
    VANTA264_PICTURE decoded{};
    if (Vanta264DecAU(m_hDecoder, data, length, 0, &decoded, 0) != VANTA264_OK) return 1;
    if (!decoded.pY || !decoded.pU || !decoded.pV || !FitsOutput(decoded.dwWidth, decoded.dwHeight)) return 1;
    PlanarToYuy2(picture, decoded.pY, decoded.pU, decoded.pV, m_outputFormat.biWidth, m_outputFormat.biHeight, false);
    return 0;
}

int CVanta_VideoCodec::decEnd() {
    if (m_hDecoder) {
        Vanta264DecDestroy(m_hDecoder);
        // Cleared so that decBegin and the destructor can call this again without a second
        // destroy.
        m_hDecoder = nullptr;
    }
    return 0;
}
