// The Windows multimedia records the player's codecs and its AVI export are
// written against: the bitmap info header (wingdi) that describes a picture
// format and the wave format (mmreg) that describes a sound format. Both go
// into exported files byte for byte, so they are packed, exact-width and
// little-endian.
#pragma once

#include "platform/win/wintypes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are written as they lie in memory");

#pragma pack(push, 1)

struct BITMAPINFOHEADER {
    DWORD biSize;  // 40
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;  // a four-character code, first character in the low byte
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

struct WAVEFORMATEX {
    WORD wFormatTag;  // WAVE_FORMAT_PCM ...
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  // bytes of format-specific data that follow
};
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

#pragma pack(pop)

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr DWORD BI_RGB = 0;  // uncompressed pixels

// A four-character code as Windows stores it: the first character in the
// lowest byte.
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<uint8_t>(a)) | (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) | (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}
