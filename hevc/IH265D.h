// The H.265 decoder's whole outside surface: five operations, four plain
// records and the caller's three callbacks. All memory is taken at create
// time and given back at destroy: the instance record and blocks under a
// page through the caller's MallocFxn, the large buffers (picture planes,
// stream buffers, tables) as fresh zero pages mapped from the system, so
// that create writes none of them and a stream that needs less never
// touches the rest. Every message goes through LogFxn. The decoder touches
// no process heap of its own, with one exception: a threaded instance (eThreadType 1) starts its four worker
// threads through the C++ runtime, which takes for each thread its small
// start record (one operator new of a few bytes) and the thread's stack
// and thread-local storage (mapped by the system's thread library, its
// default stack size); all of it is given back when the threads end at
// destroy. (The start record is freed in the new thread, so glibc gives
// that thread a malloc arena: address space it keeps for the process's
// life and hands to later threads.)
//
// The records keep the field order and meaning of the decoder's original
// 32-bit interface. Integers are 32 bits wide; pointers are native, so on a
// 64-bit build the records are larger than the original byte offsets say.
// Both sides compile from this header, which is what keeps them in step.
#pragma once

#include <cstdint>

typedef void* IH265D_HANDLE;

// Allocation callback: (user value, byte count) -> pointer or null.
typedef void* (*IH265D_MallocFxn)(uint32_t uiUserData, uint32_t uiBytes);
// Release callback: (user value, pointer).
typedef void (*IH265D_FreeFxn)(uint32_t uiUserData, void* pMem);
// Message callback: (user value, level, printf format, arguments...);
// level 0 is an error, 1 a warning. Every text ends with a line feed.
typedef void (*IH265D_LogFxn)(uint32_t uiUserData, int32_t iLevel, const char* pszFormat, ...);

enum IH265D_THREAD_TYPE : int32_t {
    IH265D_SINGLE_THREAD = 0,
    IH265D_ROW_THREADS = 1,
};

enum IH265D_OUTPUT_ORDER : int32_t {
    IH265D_DECODE_ORDER = 0,
    IH265D_DISPLAY_ORDER = 1,
};

enum IH265D_DECODE_MODE : int32_t {
    IH265D_DECODE_NORMAL = 0,
    IH265D_DECODE_FLUSH = 1,  // no new bytes: drain the waiting pictures
};

enum IH265D_DECODE_STATUS : int32_t {
    IH265D_PICTURE_OUTPUT = 0,   // a picture is in the output record
    IH265D_NEED_MORE_INPUT = 1,  // the input is used up, no picture is ready
    IH265D_NO_PICTURE = 2,       // a flush found no picture left
    IH265D_DECODING = 3,         // entry value of IH265D_DecodeFrame
};

// Read by IH265D_Create. The call may write eOutputOrder back (an invalid
// value becomes IH265D_DISPLAY_ORDER), so the record is not const.
struct IH265D_InitParam {
    uint32_t uiUserData;        // passed back to every callback and in every output record
    int32_t iMaxWidth;          // 8..16384
    int32_t iMaxHeight;         // 8..16384
    int32_t iMaxRefNum;         // 0..15; the picture buffer holds iMaxRefNum + 2 pictures
    int32_t iMaxVPSNum;         // 1..16
    int32_t iMaxSPSNum;         // 1..16
    int32_t iMaxPPSNum;         // 1..64
    int32_t iBitDepth;          // 8 or 10 (the memory plan's sample width; samples stay bytes)
    int32_t iMultiLayer;        // 1: parse the layered-stream syntax
    int32_t eThreadType;        // IH265D_THREAD_TYPE
    int32_t eOutputOrder;       // IH265D_OUTPUT_ORDER
    int32_t iReserved;
    IH265D_MallocFxn MallocFxn;
    IH265D_FreeFxn FreeFxn;
    IH265D_LogFxn LogFxn;
};

struct IH265D_InArgs {
    const uint8_t* pStream;     // Annex-B bytes, start codes included
    int32_t iStreamLen;
    uint32_t uiTimeStampLow;
    uint32_t uiTimeStampHigh;
    int32_t eDecodeMode;        // IH265D_DECODE_MODE
    int32_t iReserved;
};

// Written by both decode operations; the picture fields only when a picture
// is output. The plane pointers stay valid until the picture's buffer is
// reused by a later picture: the caller copies or converts before its next
// decode call.
struct IH265D_OutArgs {
    uint32_t uiUserData;
    int32_t iBytesUsed;             // input bytes taken by this call
    uint32_t uiTimeStampLow;        // time stamp carried by the output picture
    uint32_t uiTimeStampHigh;
    int32_t iPicType;               // 0 only I slices, 1 some P and no B, 2 some B
    int32_t eDecodeStatus;          // IH265D_DECODE_STATUS
    int32_t iDisplayWidth;          // coded size minus the conformance window
    int32_t iDisplayHeight;
    int32_t iLumaStride;            // in samples
    int32_t iChromaStride;
    int32_t iBitDepthLuma;
    int32_t iBitDepthChroma;
    uint32_t auiPrimariesX[3];      // last mastering-display colour volume
    uint32_t auiPrimariesY[3];
    uint32_t uiWhitePointX;
    uint32_t uiWhitePointY;
    uint32_t uiMaxLuminance;
    uint32_t uiMinLuminance;
    uint32_t uiMaxContentLight;     // last content light level
    uint32_t uiMaxPicAverageLight;
    const uint8_t* pLuma;           // first displayed sample of each plane
    const uint8_t* pCb;
    const uint8_t* pCr;
    int32_t iCodedBytes;            // the picture's VCL units with the start codes behind them
    int32_t iReserved1;
    int32_t iUserDataLen;           // private user data (SEI payload 240) of the picture
    const uint8_t* pUserData;
    int32_t iReserved2;
    int32_t iAspectRatioIdc;
    int32_t iSarWidth;
    int32_t iSarHeight;
    uint32_t uiNumUnitsInTick;      // of the active VPS; 1001 when absent
    uint32_t uiTimeScale;           // 60000 when absent
    uint32_t auiStats[18];          // coding-unit counts of the picture
    int32_t iErrorFlag;             // a NAL unit failed since the previous picture's start
    int32_t iLayerId;
    int32_t iPoc;
};

struct IH265D_VersionInfo {
    char szVersion[48];         // product and version, NUL-terminated
    char szBuildTime[28];       // "hh:mm:ss  Mmm dd yyyy", NUL-terminated
    int32_t iBaseYear;          // 1900
};
static_assert(sizeof(IH265D_VersionInfo) == 80, "IH265D_VersionInfo is 80 bytes");

// Result codes of the operations.
constexpr int32_t IH265D_OK = 0;
constexpr int32_t IH265D_NEED_MORE = 1;  // DecodeFrame: input used up, no picture
constexpr int32_t IH265D_INVALID_ARGUMENT = static_cast<int32_t>(0xF0401000);
constexpr int32_t IH265D_DECODER_NOT_CREATE = static_cast<int32_t>(0xF0401001);
constexpr int32_t IH265D_ERR_MALLOC = static_cast<int32_t>(0xF0402000);
constexpr int32_t IH265D_ERR_MAX_WIDTH = static_cast<int32_t>(0xF0402001);
constexpr int32_t IH265D_ERR_MAX_HEIGHT = static_cast<int32_t>(0xF0402002);
constexpr int32_t IH265D_ERR_REF_NUM = static_cast<int32_t>(0xF0402003);  // also iBitDepth
constexpr int32_t IH265D_ERR_VPS_NUM = static_cast<int32_t>(0xF0402004);
constexpr int32_t IH265D_ERR_SPS_NUM = static_cast<int32_t>(0xF0402005);
constexpr int32_t IH265D_ERR_PPS_NUM = static_cast<int32_t>(0xF0402006);
constexpr int32_t IH265D_ERR_THREAD_TYPE = static_cast<int32_t>(0xF0402007);
constexpr int32_t IH265D_ERR_NO_MALLOC = static_cast<int32_t>(0xF0402008);
constexpr int32_t IH265D_ERR_NO_FREE = static_cast<int32_t>(0xF0402009);
constexpr int32_t IH265D_ERR_NO_LOG = static_cast<int32_t>(0xF040200A);
constexpr int32_t IH265D_ERR_NULL_STREAM = static_cast<int32_t>(0xF040200B);
constexpr int32_t IH265D_ERR_NAL_HEADER = static_cast<int32_t>(0xF0404001);
constexpr int32_t IH265D_ERR_VPS = static_cast<int32_t>(0xF0404002);
constexpr int32_t IH265D_ERR_SPS = static_cast<int32_t>(0xF0404003);
constexpr int32_t IH265D_ERR_PPS = static_cast<int32_t>(0xF0404004);
constexpr int32_t IH265D_ERR_SLICE_HEADER = static_cast<int32_t>(0xF0404005);
constexpr int32_t IH265D_ERR_SLICE_DATA = static_cast<int32_t>(0xF0404006);
constexpr int32_t IH265D_ERR_MISSING_REFERENCE = static_cast<int32_t>(0xE0404007);
constexpr int32_t IH265D_ERR_THREAD_START = static_cast<int32_t>(0xE0404008);

int32_t IH265D_Create(IH265D_HANDLE* phDecoder, IH265D_InitParam* pstInitParam);
int32_t IH265D_DecodeFrame(IH265D_HANDLE hDecoder, IH265D_InArgs* pstInArgs, IH265D_OutArgs* pstOutArgs);
// One buffer of whole NAL units at once; sets the caller's eDecodeMode to 0.
int32_t IH265D_DecodeStream(IH265D_HANDLE hDecoder, IH265D_InArgs* pstInArgs, IH265D_OutArgs* pstOutArgs);
int32_t IH265D_Destroy(IH265D_HANDLE hDecoder);
int32_t IH265D_GetVersion(IH265D_VersionInfo* pstVersion);
