#include "player/Common/avcodec/Vanta_VideoCodecH265.h"

#include "common/log/logcall.h"
#include "platform/ostrid264/Ostrid264.h"
#include "player/Common/avcodec/LogThrottle.h"

#include <cstdlib>

namespace {

void* HeapAlloc(uint32_t, uint32_t bytes) { return std::malloc(bytes); }

void HeapFree(uint32_t, void* p) { std::free(p); }

void NoMessages(uint32_t, int32_t, const char*, ...) {}

// The converters of the Ostrid264 library, bound once for the process.
struct Ostrid264Binding {
    using Converter = void (*)(BYTE*, int, const BYTE*, const BYTE*, const BYTE*, int, int, int, int, int);
    int (*cpuFlags)();
    Converter mmx;
    Converter c;
};

const Ostrid264Binding& Binding() {
    static const Ostrid264Binding binding{&ostrid264::av_get_cpu_flags, &ostrid264::yv12_to_yuyv_mmx,
                                          &ostrid264::yv12_to_yuyv_c};
    return binding;
}

LogThrottle g_invalidArgument;
LogThrottle g_notCreated;
LogThrottle g_failed;

}  // namespace

CVanta_VideoCodecH265::~CVanta_VideoCodecH265() { decEnd(); }

int CVanta_VideoCodecH265::decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    m_stInitParam = IH265D_InitParam{};
    return CVideoCodecBase::decGetFormat(in, out);
}

int CVanta_VideoCodecH265::decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    decEnd();
    KeepFormats(in, out);
    m_stInitParam.uiUserData = 0;
    m_stInitParam.iMaxWidth = m_outputFormat.biWidth;
    m_stInitParam.iMaxHeight = m_outputFormat.biHeight;
    m_stInitParam.iMaxRefNum = 2;
    m_stInitParam.iMaxVPSNum = 16;
    m_stInitParam.iMaxSPSNum = 16;
    m_stInitParam.iMaxPPSNum = 64;
    // 8-bit planes: the converters read one byte per sample.
    m_stInitParam.iBitDepth = 8;
    m_stInitParam.iMultiLayer = 0;
    m_stInitParam.eThreadType = IH265D_ROW_THREADS;
    m_stInitParam.eOutputOrder = IH265D_DECODE_ORDER;
    m_stInitParam.iReserved = 0;
    m_stInitParam.MallocFxn = &HeapAlloc;
    m_stInitParam.FreeFxn = &HeapFree;
    m_stInitParam.LogFxn = &NoMessages;
    if (IH265D_Create(&m_hDecoder, &m_stInitParam) != IH265D_OK) {
        m_hDecoder = nullptr;
        return 1;
    }
    return 0;
}

int CVanta_VideoCodecH265::decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int) {
    ReportPictureLength(pictureLength);
    IH265D_InArgs in{};
    in.pStream = data;
    in.iStreamLen = length;
    in.uiTimeStampLow = 0;
    in.uiTimeStampHigh = 0;
    in.eDecodeMode = length <= 0 ? IH265D_DECODE_FLUSH : IH265D_DECODE_NORMAL;
    in.iReserved = 0;
    int32_t result = IH265D_DecodeFrame(m_hDecoder, &in, &m_stOutArgs);
    if (length > 0 && result != IH265D_OK && result != IH265D_INVALID_ARGUMENT &&
        result != IH265D_DECODER_NOT_CREATE)
        result = FinishUnit(result);
    if (result != IH265D_OK) {
        if (result == IH265D_INVALID_ARGUMENT) {
            if (g_invalidArgument.Allow()) KYR_LOG_ERROR("IH265D_INVALID_ARGUMENT");
        } else if (result == IH265D_DECODER_NOT_CREATE) {
            if (g_notCreated.Allow()) KYR_LOG_ERROR("IH265D_DECODER_NOT_CREATE");
        } else if (g_failed.Allow()) {
            KYR_LOG_ERROR("IH265D_DecodeFrame failed %d", result);
        }
        return 1;
    }
    // A flush that found no picture left also succeeds: only a picture that
    // was written counts as one. A picture of another display size than the
    // caller made room for is not written.
    const IH265D_OutArgs& o = m_stOutArgs;
    if (o.eDecodeStatus != IH265D_PICTURE_OUTPUT || !picture || !o.pLuma || !o.pCb || !o.pCr ||
        !FitsOutput(o.iDisplayWidth, o.iDisplayHeight))
        return 1;
    const Ostrid264Binding& b = Binding();
    const Ostrid264Binding::Converter convert = (b.cpuFlags() & ostrid264::CPU_FLAG_MMX) ? b.mmx : b.c;
    convert(picture, 2 * o.iDisplayWidth, o.pLuma, o.pCb, o.pCr, o.iLumaStride, o.iChromaStride, o.iDisplayWidth,
            o.iDisplayHeight, 0);
    return 0;
}

int32_t CVanta_VideoCodecH265::FinishUnit(int32_t result) {
    // The decoder decodes a unit only once the next start code has arrived
    // and ends a picture only at the next picture's first slice: fed one
    // access unit per call, it would give each picture two calls late (the
    // last two of a recording never), while callers take "no picture" for a
    // frame that failed. And a unit that fails ends the call with the rest
    // of the bytes kept, to fail or to be decoded in with the next frames.
    // So the unit is finished here by flush calls: the units still held are
    // decoded, its last unit too, and its picture handed out. Each flush
    // call drops a failing unit or empties the buffer, so the loop ends; the
    // bound only makes that plain. The next unit starts from an empty
    // buffer. A frame in which a unit failed gives no picture.
    const int32_t failure = result == IH265D_NEED_MORE ? IH265D_OK : result;
    IH265D_InArgs flush{};
    flush.eDecodeMode = IH265D_DECODE_FLUSH;
    for (int calls = 0; calls < kMaxFinishingFlushes; ++calls) {
        result = IH265D_DecodeFrame(m_hDecoder, &flush, &m_stOutArgs);
        if (result == IH265D_OK || result == IH265D_INVALID_ARGUMENT || result == IH265D_DECODER_NOT_CREATE) break;
    }
    return failure != IH265D_OK ? failure : result;
}

int CVanta_VideoCodecH265::decEnd() {
    if (m_hDecoder) {
        IH265D_Destroy(m_hDecoder);
        m_hDecoder = nullptr;
    }
    return 0;
}
