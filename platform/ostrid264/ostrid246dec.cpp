/*
 * Decodes H.264 through PictureDecoder and delivers each picture as packed YUY2, with a separate
 * conversion from YUY2 to RGB24 by swscale. decBegin comes first: it stores both formats and opens
 * the decoder. decDecode then checks each picture against the stored output format before packing
 * it. decEnd drops the decoder but keeps the formats, so they can still be queried.
 */
#include "platform/avdecode/avdecode.h"
#include "platform/ostrid264/Ostrid264.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

COstrid246Dec::COstrid246Dec() = default;

// Defined here because deleting the decoder needs the complete PictureDecoder type, which the
// header only declares.
COstrid246Dec::~COstrid246Dec() = default;

int COstrid246Dec::decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    if (!in || !out) return -1;
    *out = *in;
    out->biPlanes = 1;
    out->biBitCount = 16;
    out->biCompression = FOURCC_YUY2;
    // The product is formed in 64 bits before it is narrowed; 1920 x 1080 gives 4147200 bytes.
    out->biSizeImage = static_cast<DWORD>(static_cast<int64_t>(in->biWidth) * in->biHeight * 2);
    return 0;
}

int COstrid246Dec::decSetParam(int, void*) { return 0; }

int COstrid246Dec::decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    // The old decoder is released before a new one is opened. A null format leaves the one stored
    // earlier in place.
    m_decoder.reset();
    if (in) m_inputFormat = *in;
    if (out) m_outputFormat = *out;
    m_decoder = platform::avdecode::PictureDecoder::Open(platform::avdecode::Codec::H264);
    return m_decoder ? 0 : 1;
}

int COstrid246Dec::decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int) {
    const int64_t width = m_outputFormat.biWidth;
    const int64_t height = m_outputFormat.biHeight;
    const int64_t bytes = width * height * m_outputFormat.biBitCount / 8;
    // The size is reported before the checks, so the caller gets it even when no picture results.
    if (pictureLength) *pictureLength = static_cast<int>(bytes);
    if (!m_decoder || !picture) return 1;
    platform::avdecode::PackedPicture planes;
    if (m_decoder->Decode(data, length, &planes) != platform::avdecode::DecodeResult::Picture) return 1;
    // A picture of another size than the caller made room for is dropped.
    if (planes.width != width || planes.height != height || m_outputFormat.biBitCount != 16) return 1;
    // The planes are read as tightly packed: at width 640, output rows are 1280 bytes apart, luma
    // rows 640 and chroma rows 320.
    ostrid264::yv12_to_yuyv_c(picture, planes.width * 2, planes.y, planes.u, planes.v, planes.width,
                              planes.width / 2, planes.width, planes.height, 0);
    return 0;
}

BITMAPINFOHEADER* COstrid246Dec::decGetOutputFormat(BITMAPINFOHEADER* dst) {
    if (dst) *dst = m_outputFormat;
    return dst;
}

BITMAPINFOHEADER* COstrid246Dec::decGetInputFormat(BITMAPINFOHEADER* dst) {
    if (dst) *dst = m_inputFormat;
    return dst;
}

int COstrid246Dec::decEnd() {
    m_decoder.reset();
    return 0;
}

int COstrid246Dec::decYUY2ToRGB24(BITMAPINFOHEADER format, const BYTE* source, int, BYTE* destination, int) {
    const int width = format.biWidth;
    const int height = format.biHeight;
    if (width < 2 || height < 1 || !source || !destination) return 0;
    // The library's own conversion: swscale's, bottom-up; through a copy so
    // that the destination may overlap the source.
    std::vector<BYTE> copy(source, source + static_cast<size_t>(width) * height * 2);
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_BGR24,
                                        SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return 0;
    const uint8_t* src[1] = {copy.data()};
    int srcStride[1] = {width * 2};
    // Starting at the last row with a negative stride turns the picture over. For 4 x 3, the
    // source rows land at byte offsets 24, 12 and 0.
    uint8_t* dst[1] = {destination + static_cast<size_t>(width) * 3 * (height - 1)};
    int dstStride[1] = {-width * 3};
    sws_scale(scaler, src, srcStride, 0, height, dst, dstStride);
    sws_freeContext(scaler);
    return 0;
}
