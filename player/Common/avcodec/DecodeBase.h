// The video decoder interface of the media engine. Every decoder takes one
// coded picture (access unit) per call and delivers packed YUY2: rows of
// 2 x width bytes without gaps, top row first, each pixel pair stored as
// Y0 U Y1 V. The decoder type code of a stream chooses the class
// (DecoderTypes.h).
//
// Owners call, in this order: decGetFormat (derive the output format),
// decBegin, decGetOutputFormat whenever the picture size is needed, any
// number of decDecode from one thread, decEnd, delete. decBegin may be
// called again instead of making a new object; it ends the old instance
// itself. A class releases everything in decEnd; deleting it after decEnd
// only frees the object.
#pragma once

#include "platform/win/mediatypes.h"

#include <cstdint>

// The picture format every decoder delivers.
constexpr DWORD FOURCC_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

class CDecodeBase {
public:
    // Owners delete decoders through this interface.
    virtual ~CDecodeBase() = default;

    // Writes the output format derived from `in` into `out`: a copy with
    // biPlanes 1, biBitCount 16, biCompression "YUY2", biSizeImage =
    // width x height x 2. Returns 0; makes no decoder.
    virtual int decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) = 0;
    // Has no effect; returns 0.
    virtual int decSetParam(int param, void* value) = 0;
    // Ends an existing decoder instance, makes a new one for the output
    // size and keeps copies of both formats (also when making failed).
    // 0 when the instance was made, nonzero otherwise.
    virtual int decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) = 0;
    // Sets *pictureLength to width x height x bits / 8 of the kept output
    // format in every case, then decodes one access unit. 0: a picture of
    // the kept output size was written into `picture`, which holds
    // *pictureLength bytes. Nonzero: nothing was written (an error, no
    // picture ready yet, or a picture of another size than the kept one).
    // `flag` is not read.
    virtual int decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int flag) = 0;
    // Copy the kept output or input format into `dst`; return `dst`.
    virtual BITMAPINFOHEADER* decGetOutputFormat(BITMAPINFOHEADER* dst) = 0;
    virtual BITMAPINFOHEADER* decGetInputFormat(BITMAPINFOHEADER* dst) = 0;
    // Destroys the decoder instance when there is one; a second call does
    // nothing. Returns 0.
    virtual int decEnd() = 0;
    // Converts a YUY2 picture of format's biWidth x biHeight (nothing else
    // of the format is read) into a bottom-up 24-bit picture (B, G, R per
    // pixel). `destination` may overlap `source`. The two integers are not
    // read. Returns 0.
    virtual int decYUY2ToRGB24(BITMAPINFOHEADER format, const BYTE* source, int, BYTE* destination, int) = 0;
};

// The output format every decoder derives from an input format.
BITMAPINFOHEADER DeriveYuy2Format(const BITMAPINFOHEADER& in);

// biWidth x biHeight x biBitCount / 8 in signed arithmetic (what a caller
// provides room for), truncated to 32 bits as the callers keep it.
int FormatPictureBytes(const BITMAPINFOHEADER& format);

// The conversion behind every decYUY2ToRGB24: R = Y + 1.4075 d,
// G = Y - 0.3455 e - 0.7169 d, B = Y + 1.779 e with d = V - 128,
// e = U - 128, in double precision, clamped to 0..255 and truncated; output
// row r from source row height - 1 - r (an odd width's last pixel takes the
// chroma of the pair before it). Works from a copy of the source, so the two
// may overlap. Nothing is written for a width or height below 1.
void ConvertYuy2ToRgb24(int width, int height, const BYTE* source, BYTE* destination);

// Writes planar 8-bit pictures as YUY2 of width x height into `yuy2`: luma
// rows `width` bytes apart, chroma rows width / 2 bytes apart. Rows go in
// pairs sharing one chroma row; with `chromaEveryRow` (one chroma row per
// luma row) every other chroma row is passed over. An odd height writes its
// last row alone with the next chroma row; an odd width's last pixel takes
// its luma and the U of the pair before it (128 in a one-pixel row). The planes must hold height luma
// rows and, for 4:2:0, (height + 1) / 2 chroma rows.
void PlanarToYuy2(BYTE* yuy2, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height,
                  bool chromaEveryRow);
