// Stand-in for the vendor H.264 decoder library vanta_h264dec_w: a handle
// per stream, one access unit per call, the picture handed back as three
// plane pointers. Decoding runs on libavcodec (platform/avdecode).
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

typedef void* VANTA264_HANDLE;

// Creation attributes: eight 32-bit words. The decoder keeps them (they can
// be read back with Vanta264DecGetInfo) and sizes nothing by them: libavcodec
// takes its sizes from the stream.
constexpr int VANTA264_ATTR_WORDS = 8;

// What Vanta264DecAU fills when it returns a picture. The planes are packed:
// luma rows dwWidth bytes apart, chroma rows dwWidth / 2 bytes apart,
// (dwHeight + 1) / 2 chroma rows (4:2:0). They stay valid until the next
// call with the handle or its destruction.
struct VANTA264_PICTURE {
    BYTE* pY;
    BYTE* pU;
    BYTE* pV;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwReserved[3];
};

struct VANTA264_INFO {
    DWORD adwAttributes[VANTA264_ATTR_WORDS];
    DWORD dwLastWidth;   // of the last picture handed out, 0 before the first
    DWORD dwLastHeight;
};

// Results of Vanta264DecAU and Vanta264DecGetInfo.
constexpr int VANTA264_OK = 0;            // a picture is ready
constexpr int VANTA264_ERROR = -1;        // the data could not be decoded
constexpr int VANTA264_NO_PICTURE = -2;   // the data made no picture (yet)
constexpr int VANTA264_BAD_ARGUMENT = -3; // null handle or record

// Null when no decoder could be made; `attributes` may be null (all zero).
VANTA264_HANDLE Vanta264DecCreate(const DWORD* attributes);
// Decodes one access unit. The time stamp and the flags are not used.
int Vanta264DecAU(VANTA264_HANDLE handle, const BYTE* data, int length, uint64_t timeStamp,
                  VANTA264_PICTURE* picture, DWORD flags);
int Vanta264DecGetInfo(VANTA264_HANDLE handle, VANTA264_INFO* info);
// A null handle is ignored.
void Vanta264DecDestroy(VANTA264_HANDLE handle);
