// libFuzzer entry: a decoder fed arbitrary bytes. The first byte picks the
// output order and how the rest is cut into calls; every call must return,
// and flushing must end. Built twice: one thread, and with the row workers
// (HEVC_FUZZ_ROW_THREADS).
#include "hevc/IH265D.h"

#include <cstdint>
#include <cstdlib>

namespace {

void* fuzzMalloc(uint32_t, uint32_t bytes) { return std::malloc(bytes); }
void fuzzFree(uint32_t, void* p) { std::free(p); }
void fuzzLog(uint32_t, int32_t, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    IH265D_InitParam p{};
    // Small pictures keep each run cheap; larger sets are refused, which
    // is a path worth running too.
    p.iMaxWidth = 128;
    p.iMaxHeight = 128;
    p.iMaxRefNum = 2;
    p.iMaxVPSNum = 16;
    p.iMaxSPSNum = 16;
    p.iMaxPPSNum = 64;
    p.iBitDepth = 8;
    p.eOutputOrder = mode & 1 ? IH265D_DISPLAY_ORDER : IH265D_DECODE_ORDER;
#ifdef HEVC_FUZZ_ROW_THREADS
    p.eThreadType = IH265D_ROW_THREADS;
#else
    p.eThreadType = IH265D_SINGLE_THREAD;
#endif
    p.MallocFxn = fuzzMalloc;
    p.FreeFxn = fuzzFree;
    p.LogFxn = fuzzLog;
    IH265D_HANDLE h = nullptr;
    if (IH265D_Create(&h, &p) != IH265D_OK) return 0;
    const size_t piece = 1 + (mode >> 1) * 37;  // 1 .. 9436 bytes per call
    size_t pos = 0;
    int guard = 0;
    while (pos < size && guard++ < 100000) {
        IH265D_InArgs in{};
        in.pStream = data + pos;
        in.iStreamLen = static_cast<int32_t>(size - pos < piece ? size - pos : piece);
        IH265D_OutArgs out{};
        if (mode & 0x80) {
            IH265D_DecodeStream(h, &in, &out);
            pos += static_cast<size_t>(in.iStreamLen);
        } else {
            IH265D_DecodeFrame(h, &in, &out);
            pos += out.iBytesUsed > 0 ? static_cast<size_t>(out.iBytesUsed) : static_cast<size_t>(in.iStreamLen);
        }
    }
    for (int i = 0; i < 100; ++i) {
        IH265D_InArgs in{};
        in.eDecodeMode = IH265D_DECODE_FLUSH;
        IH265D_OutArgs out{};
        if (IH265D_DecodeFrame(h, &in, &out) == IH265D_OK && out.eDecodeStatus == IH265D_NO_PICTURE) break;
    }
    IH265D_Destroy(h);
    return 0;
}
