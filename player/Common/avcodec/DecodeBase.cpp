/*
 * Computes YUY2 picture sizes and converts pixels into and out of that layout. PlanarToYuy2 packs
 * separate planes into YUY2, and ConvertYuy2ToRgb24 turns such a picture into BGR through WriteBgr
 * and ClampToByte. The functions share no state and take buffer sizes on trust: the caller
 * provides width x height x 2 bytes for YUY2 and x 3 for BGR, whose rows follow each other without
 * padding.
 */
#include "player/Common/avcodec/DecodeBase.h"

#include <cstring>
#include <memory>
#include <new>

BITMAPINFOHEADER DeriveYuy2Format(const BITMAPINFOHEADER& in) {
    BITMAPINFOHEADER out = in;
    out.biPlanes = 1;
    out.biBitCount = 16;
    out.biCompression = FOURCC_YUY2;
    out.biSizeImage = static_cast<DWORD>(static_cast<int64_t>(in.biWidth) * in.biHeight * 2);
    return out;
}

int FormatPictureBytes(const BITMAPINFOHEADER& format) {
    return static_cast<int>(static_cast<int64_t>(format.biWidth) * format.biHeight * format.biBitCount / 8);
}

namespace {

// The range is tested before the cast because converting a double outside the range of BYTE is
// undefined.
BYTE ClampToByte(double value) {
    if (value <= 0.0) return 0;
    if (value >= 255.0) return 255;
    return static_cast<BYTE>(value);
}

// Example: y 100, d 100, e 0 gives B 100, G 28 (from 28.31) and R 240 (from 240.75).
void WriteBgr(BYTE* out, int y, int d, int e) {
    out[0] = ClampToByte(y + 1.779 * e);
    out[1] = ClampToByte(y - 0.3455 * e - 0.7169 * d);
    out[2] = ClampToByte(y + 1.4075 * d);
}

}  // namespace

void ConvertYuy2ToRgb24(int width, int height, const BYTE* source, BYTE* destination) {
    if (width < 1 || height < 1 || !source || !destination) return;
    const size_t rowBytes = static_cast<size_t>(width) * 2;
    const size_t bytes = rowBytes * static_cast<size_t>(height);
    std::unique_ptr<BYTE[]> scratch(new (std::nothrow) BYTE[bytes]);
    // Without memory for the copy the destination is left unchanged, and the caller is not told.
    if (!scratch) return;
    std::memcpy(scratch.get(), source, bytes);
    BYTE* out = destination;
    for (int r = 0; r < height; ++r) {
        const BYTE* row = scratch.get() + rowBytes * static_cast<size_t>(height - 1 - r);
        // Whole pixel pairs; an odd width's last pixel has only two bytes
        // and takes the chroma of the pair before it (neutral when alone).
        for (int x = 0; x + 1 < width; x += 2) {
            const BYTE* q = row + 2 * x;
            const int e = q[1] - 128;
            const int d = q[3] - 128;
            WriteBgr(out, q[0], d, e);
            WriteBgr(out + 3, q[2], d, e);
            out += 6;
        }
        // At width 5, q is row + 8, so q[-1] is the V at byte 7 and q[-3] the U at byte 5.
        if (width & 1) {
            const BYTE* q = row + 2 * (width - 1);
            const bool alone = width == 1;
            WriteBgr(out, q[0], alone ? 0 : q[-1] - 128, alone ? 0 : q[-3] - 128);
            out += 3;
        }
    }
}

void PlanarToYuy2(BYTE* yuy2, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height,
                  bool chromaEveryRow) {
    if (width < 1 || height < 1) return;
    const size_t rowBytes = static_cast<size_t>(width) * 2;
    const int pairs = width / 2;
    // At width 704 a chroma row has 352 bytes; the step is 352, or 704 when every second row is
    // skipped.
    const size_t chromaAdvance = chromaEveryRow ? static_cast<size_t>(pairs) * 2 : static_cast<size_t>(pairs);
    for (int r = 0; r < height; r += 2) {
        BYTE* row = yuy2 + rowBytes * static_cast<size_t>(r);
        const BYTE* luma = y + static_cast<size_t>(width) * static_cast<size_t>(r);
        for (int x = 0; x < pairs; ++x) {
            row[4 * x] = luma[2 * x];
            row[4 * x + 1] = u[x];
            row[4 * x + 2] = luma[2 * x + 1];
            row[4 * x + 3] = v[x];
        }
        if (width & 1) {
            row[rowBytes - 2] = luma[width - 1];
            row[rowBytes - 1] = pairs > 0 ? u[pairs - 1] : 128;
        }
        if (r + 1 < height) {
            // The second row of the pair shares the chroma of the first and
            // takes its own luma.
            BYTE* next = row + rowBytes;
            // The copy brings the chroma along; the loop then overwrites just the even bytes,
            // which hold luma.
            std::memcpy(next, row, rowBytes);
            const BYTE* nextLuma = luma + width;
            for (int x = 0; x < width; ++x) next[2 * x] = nextLuma[x];
        }
        u += chromaAdvance;
        v += chromaAdvance;
    }
}
