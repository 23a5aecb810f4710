// What the three vendor-decoder wrappers (H.264, Motion JPEG, H.265) share:
// the kept input and output formats, the format operations that behave
// alike in all of them, and the checked hand-over of a decoded picture.
#pragma once

#include "player/Common/avcodec/DecodeBase.h"

class CVideoCodecBase : public CDecodeBase {
public:
    int decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override;
    int decSetParam(int param, void* value) override;
    BITMAPINFOHEADER* decGetOutputFormat(BITMAPINFOHEADER* dst) override;
    BITMAPINFOHEADER* decGetInputFormat(BITMAPINFOHEADER* dst) override;
    int decYUY2ToRGB24(BITMAPINFOHEADER format, const BYTE* source, int, BYTE* destination, int) override;

protected:
    // Keeps copies of the formats decBegin was given (null: all zero).
    void KeepFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
    // Sets the caller's picture length from the kept output format.
    void ReportPictureLength(int* pictureLength) const;
    // The larger side of the kept output picture, in pixels and in
    // 16-pixel macroblocks (rounded up).
    LONG LargerSide() const;
    DWORD MacroblocksOfLargerSide() const;
    // True when a decoded picture of width x height may be written as YUY2
    // of the kept output format: the sizes agree and the format is the
    // 16-bit one the caller made room for. A library picture of another size
    // than announced would otherwise be read or written past its planes.
    bool FitsOutput(int64_t width, int64_t height) const;

    BITMAPINFOHEADER m_inputFormat{};
    BITMAPINFOHEADER m_outputFormat{};
};
