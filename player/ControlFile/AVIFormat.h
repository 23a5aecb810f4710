// The AVI files the export writes: records and fixed offsets.
//
// An export is one RIFF form "AVI " with a video stream (00) and an audio
// stream (01), laid down as a 2048-byte head followed by the movi chunks:
//
//      0  RIFF head: "RIFF", file length - 8, "AVI "
//     12  LIST hdrl (318 bytes; 502 in the fixed layout)
//     24    avih (56 bytes of values)
//     88    LIST strl 116: strh "vids" (56), strf 40: BITMAPINFOHEADER
//    212    LIST strl 94: strh "auds" (56), strf 18: WAVEFORMATEX
//    314    LIST odml 16: dmlh 4: total video frames
//    338  JUNK up to 2036; u32 0x00020000 at 2016, and at 2020 0xFFFFFFFF
//         while the file is being written, 0 once it was closed
//   2036  LIST movi; index offsets count from the "movi" id at 2044
//   2048  chunks, one per frame: id, u32 length, data, and after an odd
//         length one zero byte that the length does not count (RIFF keeps
//         chunks on even offsets; a reader that walks the chunks finds the
//         next head only so). Ids: "00db" key video frame, "00dc" other
//         video frame, "01wb" audio.
//
// The growing layout (the one the export uses) ends movi with 2 or 4 bytes
// "0" (0x30) that make its size a multiple of 4, then idx1 with one 16-byte
// entry per chunk: id, 0x10 for a key video frame else 0, offset from the
// "movi" id (the first chunk is at 4), length.
//
// The fixed layout reuses a file of 64 MiB that already exists: two text
// streams more (02, 03: copies of the video and audio stream headers with
// type "txts" and handler "ftms", strf of 8 zero bytes) put odml at 498 and
// JUNK at 522; every frame is preceded by an 8-byte time chunk ("02db"
// before video, "03db" before audio) holding its time in microseconds; movi
// has the fixed size 0x3CFF7FC, idx1 stands at 0x3CFFFF8 and its entries from
// 0x3D00000 on, up to the end of the file.
#pragma once

#include "platform/win/mediatypes.h"
#include "platform/win/wintypes.h"

#include <cstddef>
#include <cstdint>

namespace avi {

constexpr DWORD FCC_RIFF = MAKEFOURCC('R', 'I', 'F', 'F');
constexpr DWORD FCC_AVI = MAKEFOURCC('A', 'V', 'I', ' ');
constexpr DWORD FCC_LIST = MAKEFOURCC('L', 'I', 'S', 'T');
constexpr DWORD FCC_HDRL = MAKEFOURCC('h', 'd', 'r', 'l');
constexpr DWORD FCC_AVIH = MAKEFOURCC('a', 'v', 'i', 'h');
constexpr DWORD FCC_STRL = MAKEFOURCC('s', 't', 'r', 'l');
constexpr DWORD FCC_STRH = MAKEFOURCC('s', 't', 'r', 'h');
constexpr DWORD FCC_STRF = MAKEFOURCC('s', 't', 'r', 'f');
constexpr DWORD FCC_ODML = MAKEFOURCC('o', 'd', 'm', 'l');
constexpr DWORD FCC_DMLH = MAKEFOURCC('d', 'm', 'l', 'h');
constexpr DWORD FCC_JUNK = MAKEFOURCC('J', 'U', 'N', 'K');
constexpr DWORD FCC_MOVI = MAKEFOURCC('m', 'o', 'v', 'i');
constexpr DWORD FCC_IDX1 = MAKEFOURCC('i', 'd', 'x', '1');
constexpr DWORD FCC_VIDS = MAKEFOURCC('v', 'i', 'd', 's');
constexpr DWORD FCC_AUDS = MAKEFOURCC('a', 'u', 'd', 's');
constexpr DWORD FCC_TXTS = MAKEFOURCC('t', 'x', 't', 's');
constexpr DWORD FCC_FTMS = MAKEFOURCC('f', 't', 'm', 's');
constexpr DWORD CKID_VIDEO_KEY = MAKEFOURCC('0', '0', 'd', 'b');
constexpr DWORD CKID_VIDEO = MAKEFOURCC('0', '0', 'd', 'c');
constexpr DWORD CKID_AUDIO = MAKEFOURCC('0', '1', 'w', 'b');
constexpr DWORD CKID_VIDEO_TIME = MAKEFOURCC('0', '2', 'd', 'b');
constexpr DWORD CKID_AUDIO_TIME = MAKEFOURCC('0', '3', 'd', 'b');

constexpr DWORD AVIF_HASINDEX = 0x10;
constexpr DWORD AVIF_ISINTERLEAVED = 0x100;
constexpr DWORD AVIIF_KEYFRAME = 0x10;

#pragma pack(push, 1)

struct RiffChunkHead {
    DWORD ckid;
    DWORD ckSize;  // bytes of data after the head
};
static_assert(sizeof(RiffChunkHead) == 8, "RiffChunkHead is 8 bytes");

struct RiffListHead {
    DWORD dwList;  // "RIFF" or "LIST"
    DWORD dwSize;  // bytes after this field, the type included
    DWORD dwType;
};
static_assert(sizeof(RiffListHead) == 12, "RiffListHead is 12 bytes");

// The avih chunk with its head.
struct AVIMainHeaderChunk {
    RiffChunkHead head;  // "avih", 56
    DWORD dwMicroSecPerFrame;
    DWORD dwMaxBytesPerSec;
    DWORD dwPaddingGranularity;
    DWORD dwFlags;
    DWORD dwTotalFrames;
    DWORD dwInitialFrames;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwReserved[4];
};
static_assert(sizeof(AVIMainHeaderChunk) == 64, "AVIMainHeaderChunk is 64 bytes");

// A strh chunk with its head.
struct AVIStreamHeaderChunk {
    RiffChunkHead head;  // "strh", 56
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwInitialFrames;
    DWORD dwScale;
    DWORD dwRate;  // dwRate / dwScale: frames (or samples) per second
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    int16_t rcFrame[4];  // left, top, right, bottom
};
static_assert(sizeof(AVIStreamHeaderChunk) == 64, "AVIStreamHeaderChunk is 64 bytes");
static_assert(offsetof(AVIStreamHeaderChunk, dwScale) == 28 && offsetof(AVIStreamHeaderChunk, dwLength) == 40,
              "AVIStreamHeaderChunk");

// The odml list: LIST odml, dmlh chunk with the total video frames.
struct AVIODMLList {
    RiffListHead list;  // "LIST", 16, "odml"
    RiffChunkHead dmlh;  // "dmlh", 4
    DWORD dwTotalFrames;
};
static_assert(sizeof(AVIODMLList) == 24, "AVIODMLList is 24 bytes");

// One idx1 entry.
struct AVIIndexEntry {
    DWORD ckid;
    DWORD dwFlags;        // AVIIF_KEYFRAME on key video frames
    DWORD dwChunkOffset;  // of the chunk head, from the "movi" id
    DWORD dwChunkLength;  // of the chunk data
};
static_assert(sizeof(AVIIndexEntry) == 16, "AVIIndexEntry is 16 bytes");

// The time chunk before every frame of the fixed layout.
struct AVITimeChunk {
    RiffChunkHead head;  // "02db" or "03db", 8
    uint64_t ullTime;    // microseconds
};
static_assert(sizeof(AVITimeChunk) == 16, "AVITimeChunk is 16 bytes");

// A text stream's strl list in the fixed layout.
struct AVITextStreamList {
    RiffListHead list;  // "LIST", 84, "strl"
    AVIStreamHeaderChunk strh;
    RiffChunkHead strf;  // "strf", 8
    BYTE format[8];
};
static_assert(sizeof(AVITextStreamList) == 92, "AVITextStreamList is 92 bytes");

#pragma pack(pop)

// The head both layouts share.
constexpr uint32_t HEAD_LENGTH = 2048;  // the first chunk's head
constexpr uint32_t OFFSET_HDRL = 12;
constexpr uint32_t OFFSET_AVIH = 24;
constexpr uint32_t OFFSET_VIDEO_STRL = 88;
constexpr uint32_t OFFSET_VIDEO_STRH = 100;
constexpr uint32_t OFFSET_VIDEO_STRF = 164;
constexpr uint32_t OFFSET_AUDIO_STRL = 212;
constexpr uint32_t OFFSET_AUDIO_STRH = 224;
constexpr uint32_t OFFSET_AUDIO_STRF = 288;
constexpr uint32_t OFFSET_AFTER_AUDIO = 314;  // odml (growing) or the text streams (fixed)
constexpr uint32_t OFFSET_JUNK_MARK = 2016;   // u32 0x00020000
constexpr uint32_t OFFSET_JUNK_OPEN = 2020;   // u32 0xFFFFFFFF until closed
constexpr uint32_t OFFSET_MOVI = 2036;
constexpr uint32_t OFFSET_MOVI_ID = 2044;     // index offsets count from here
constexpr DWORD JUNK_MARK = 0x00020000;
constexpr DWORD JUNK_OPEN = 0xFFFFFFFFu;

constexpr uint32_t VIDEO_STRL_SIZE = 4 + sizeof(AVIStreamHeaderChunk) + sizeof(RiffChunkHead) + sizeof(BITMAPINFOHEADER);
constexpr uint32_t AUDIO_STRL_SIZE = 4 + sizeof(AVIStreamHeaderChunk) + sizeof(RiffChunkHead) + sizeof(WAVEFORMATEX);
static_assert(VIDEO_STRL_SIZE == 116 && AUDIO_STRL_SIZE == 94, "strl sizes");
static_assert(OFFSET_VIDEO_STRL + 8 + VIDEO_STRL_SIZE == OFFSET_AUDIO_STRL, "video strl");
static_assert(OFFSET_AUDIO_STRL + 8 + AUDIO_STRL_SIZE == OFFSET_AFTER_AUDIO, "audio strl");
static_assert(OFFSET_VIDEO_STRF + 8 + sizeof(BITMAPINFOHEADER) == OFFSET_AUDIO_STRL, "video strf");
static_assert(OFFSET_AUDIO_STRF + 8 + sizeof(WAVEFORMATEX) == OFFSET_AFTER_AUDIO, "audio strf");
static_assert(OFFSET_MOVI + 12 == HEAD_LENGTH && OFFSET_MOVI + 8 == OFFSET_MOVI_ID, "movi head");

// The growing layout.
constexpr uint32_t GROWING_ODML = OFFSET_AFTER_AUDIO;
constexpr uint32_t GROWING_JUNK = GROWING_ODML + sizeof(AVIODMLList);
constexpr uint32_t GROWING_HDRL_SIZE = GROWING_JUNK - OFFSET_HDRL - 8;
static_assert(GROWING_JUNK == 338 && GROWING_HDRL_SIZE == 318, "growing hdrl");
static_assert(OFFSET_MOVI - GROWING_JUNK - 8 == 1690, "growing JUNK");

// The fixed layout.
constexpr uint32_t FIXED_TEXT_STRL = OFFSET_AFTER_AUDIO;
constexpr uint32_t FIXED_ODML = FIXED_TEXT_STRL + 2 * sizeof(AVITextStreamList);
constexpr uint32_t FIXED_JUNK = FIXED_ODML + sizeof(AVIODMLList);
constexpr uint32_t FIXED_HDRL_SIZE = FIXED_JUNK - OFFSET_HDRL - 8;
constexpr uint32_t FIXED_RIFF_SIZE = 0x3FFFFF8;   // a 64 MiB file
constexpr uint32_t FIXED_MOVI_SIZE = 0x3CFF7FC;
constexpr uint32_t FIXED_IDX1 = 0x3CFFFF8;
constexpr uint32_t FIXED_INDEX = 0x3D00000;
constexpr uint32_t FIXED_DATA_END = 0x3CFFFF7;    // every chunk ends at or before this offset
constexpr uint32_t FIXED_MAX_ENTRIES = 0x2FFFF;
constexpr uint32_t FIXED_INDEX_BLOCK = 900;      // entries written at a time
constexpr uint32_t FIXED_BUFFER_CHUNKS = 898;     // a full buffer by count of chunks
static_assert(FIXED_HDRL_SIZE == 502 && FIXED_JUNK == 522, "fixed hdrl");
static_assert(OFFSET_MOVI_ID + FIXED_MOVI_SIZE == FIXED_IDX1, "fixed movi");
static_assert(FIXED_IDX1 + 8 == FIXED_INDEX, "fixed idx1");
static_assert(FIXED_INDEX + (FIXED_MAX_ENTRIES + 1) * sizeof(AVIIndexEntry) == FIXED_RIFF_SIZE + 8, "fixed index");
static_assert(FIXED_BUFFER_CHUNKS + 2 == FIXED_INDEX_BLOCK, "two index entries per frame");

}  // namespace avi
