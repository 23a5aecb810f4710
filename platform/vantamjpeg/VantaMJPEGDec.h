// Stand-in for the vendor Motion JPEG decoder library vanta_mjpeg_dec_w: a
// handle per stream, one JPEG picture per call, the picture handed back as
// three plane pointers and its chroma layout. Decoding runs on libavcodec
// (platform/avdecode).
#pragma once

#include "platform/win/wintypes.h"

typedef void* VANTAMJPEG_HANDLE;

// Creation attributes: eight 32-bit words, kept but not used for sizing
// (the pictures carry their own).
constexpr int VANTAMJPEG_ATTR_WORDS = 8;

// dwChromaLayout: 1 = one chroma row per luma row (4:2:2 pictures); 0 = one
// chroma row per two luma rows (4:2:0; other layouts are brought to 4:2:0).
constexpr DWORD VANTAMJPEG_CHROMA_EVERY_ROW = 1;
constexpr DWORD VANTAMJPEG_CHROMA_EVERY_OTHER_ROW = 0;

// What VantaMJPEGDecFrame fills when it returns a picture. The planes are
// packed: luma rows dwWidth bytes apart, chroma rows dwWidth / 2 bytes apart,
// dwHeight chroma rows with layout 1, (dwHeight + 1) / 2 with layout 0. They
// stay valid until the next call with the handle or its destruction.
struct VANTAMJPEG_PICTURE {
    BYTE* pY;
    BYTE* pU;
    BYTE* pV;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwReserved[2];
    DWORD dwChromaLayout;
};

constexpr int VANTAMJPEG_OK = 0;
constexpr int VANTAMJPEG_ERROR = -1;
constexpr int VANTAMJPEG_NO_PICTURE = -2;
constexpr int VANTAMJPEG_BAD_ARGUMENT = -3;

// Null when no decoder could be made; `attributes` may be null.
VANTAMJPEG_HANDLE VantaMJPEGDecCreate(const DWORD* attributes);
// Decodes one JPEG picture; the two words after the length and the last one
// are not used.
int VantaMJPEGDecFrame(VANTAMJPEG_HANDLE handle, const BYTE* data, int length, int, int,
                       VANTAMJPEG_PICTURE* picture, int);
// A null handle is ignored.
void VantaMJPEGDecDestroy(VANTAMJPEG_HANDLE handle);
