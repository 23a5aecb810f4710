/*
 * Holds the two formats a wrapper was started with and answers from them. KeepFormats fills them
 * in decBegin; until then they are zero, so FitsOutput accepts no picture. The other helpers size
 * the library decoder and the caller's buffer from the output format.
 */
#include "player/Common/avcodec/VideoCodecBase.h"

int CVideoCodecBase::decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    // With either pointer null nothing is written, and the result is still 0.
    if (in && out) *out = DeriveYuy2Format(*in);
    return 0;
}

int CVideoCodecBase::decSetParam(int, void*) { return 0; }

BITMAPINFOHEADER* CVideoCodecBase::decGetOutputFormat(BITMAPINFOHEADER* dst) {
    if (dst) *dst = m_outputFormat;
    return dst;
}

BITMAPINFOHEADER* CVideoCodecBase::decGetInputFormat(BITMAPINFOHEADER* dst) {
    if (dst) *dst = m_inputFormat;
    return dst;
}

int CVideoCodecBase::decYUY2ToRGB24(BITMAPINFOHEADER format, const BYTE* source, int, BYTE* destination, int) {
    ConvertYuy2ToRgb24(format.biWidth, format.biHeight, source, destination);
    return 0;
}

void CVideoCodecBase::KeepFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    m_inputFormat = in ? *in : BITMAPINFOHEADER{};
    m_outputFormat = out ? *out : BITMAPINFOHEADER{};
}

void CVideoCodecBase::ReportPictureLength(int* pictureLength) const {
    if (pictureLength) *pictureLength = FormatPictureBytes(m_outputFormat);
}

LONG CVideoCodecBase::LargerSide() const {
    return m_outputFormat.biWidth > m_outputFormat.biHeight ? m_outputFormat.biWidth : m_outputFormat.biHeight;
}

DWORD CVideoCodecBase::MacroblocksOfLargerSide() const {
    // Widened to 64 bits so that adding 15 cannot overflow; 1000 pixels give 1015 / 16 = 63.
    return static_cast<DWORD>((static_cast<int64_t>(LargerSide()) + 15) / 16);
}

bool CVideoCodecBase::FitsOutput(int64_t width, int64_t height) const {
    // A negative biHeight matches nothing, as the picture's height must be at least 1.
    return width >= 1 && height >= 1 && width == m_outputFormat.biWidth && height == m_outputFormat.biHeight &&
           m_outputFormat.biBitCount == 16;
}
