// Stand-in for the outside H.264 library Ostrid264: its decoder class
// COstrid246Dec, which implements the media engine's decoder interface over
// libavcodec, and the picture converters the H.265 wrapper binds. The
// converter names are libavutil's too (av_get_cpu_flags), so they live in a
// namespace of their own.
#pragma once

#include "platform/win/mediatypes.h"
#include "player/Common/avcodec/DecodeBase.h"

#include <memory>

namespace platform {
namespace avdecode {
class PictureDecoder;
}
}  // namespace platform

// H.264 decoder with the decoder interface's contract (DecodeBase.h): YUY2
// output of the kept output size, result 0 only with a picture.
class COstrid246Dec : public CDecodeBase {
public:
    COstrid246Dec();
    ~COstrid246Dec() override;

    int decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override;
    int decSetParam(int param, void* value) override;
    int decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override;
    int decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int flag) override;
    BITMAPINFOHEADER* decGetOutputFormat(BITMAPINFOHEADER* dst) override;
    BITMAPINFOHEADER* decGetInputFormat(BITMAPINFOHEADER* dst) override;
    int decEnd() override;
    int decYUY2ToRGB24(BITMAPINFOHEADER format, const BYTE* source, int, BYTE* destination, int) override;

private:
    BITMAPINFOHEADER m_inputFormat{};
    BITMAPINFOHEADER m_outputFormat{};
    std::unique_ptr<platform::avdecode::PictureDecoder> m_decoder;
};

namespace ostrid264 {

// Processor features in the library's bits; bit 0 (MMX) is always set on
// x86-64 and selects yv12_to_yuyv_mmx.
constexpr int CPU_FLAG_MMX = 0x0001;
int av_get_cpu_flags();

// Write a packed YUY2 picture of width x height from 4:2:0 planes, top row
// first: destination rows `destinationStride` bytes apart, luma rows
// `lumaStride`, chroma rows `chromaStride` (both in samples of one byte).
// Row r takes chroma row r / 2, so an odd height needs (height + 1) / 2
// chroma rows; an odd width's last pixel takes its luma and the U of the
// pair before it. The last argument must be 0. The "mmx" variant is the
// same portable code (the compiler vectorises it); both exist because
// callers choose between them by av_get_cpu_flags.
void yv12_to_yuyv_c(BYTE* destination, int destinationStride, const BYTE* y, const BYTE* u, const BYTE* v,
                    int lumaStride, int chromaStride, int width, int height, int);
void yv12_to_yuyv_mmx(BYTE* destination, int destinationStride, const BYTE* y, const BYTE* u, const BYTE* v,
                      int lumaStride, int chromaStride, int width, int height, int);

}  // namespace ostrid264
