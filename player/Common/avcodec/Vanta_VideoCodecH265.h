// H.265 decoder type 3 over our own decoder (the IH265D_ interface), with
// the pictures converted by the Ostrid264 library's converters.
#pragma once

#include "hevc/IH265D.h"
#include "player/Common/avcodec/H265Scan.h"
#include "player/Common/avcodec/VideoCodecBase.h"

class CVanta_VideoCodecH265 : public CVideoCodecBase {
public:
    CVanta_VideoCodecH265() = default;
    ~CVanta_VideoCodecH265() override;

    // As every wrapper's, and clears the create parameters.
    int decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override;
    // Creates a decoder for pictures up to the output size: two reference
    // pictures, 16 VPS, 16 SPS and 64 PPS slots, 8-bit planes, CTU-row
    // worker threads, output in decoding order, the C runtime's heap and no
    // messages.
    int decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override;
    // Feeds one whole access unit and hands out its picture in the same
    // call (length 0 or less: a flush call that drains a picture still
    // waiting). 0 only when a picture of the output size was written.
    // Failures are logged, each kind at most once a minute.
    int decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int flag) override;
    int decEnd() override;

    static int FindFirstPicture(const BYTE* data, unsigned length, unsigned* end) {
        return FindFirstH265Picture(data, length, end);
    }

protected:
    // Flush calls that finish one unit at most.
    static constexpr int kMaxFinishingFlushes = 100000;
    // Finishes the unit a normal call took (its result given): the
    // decoder's result for the whole unit, the picture in m_stOutArgs.
    int32_t FinishUnit(int32_t result);

    IH265D_HANDLE m_hDecoder = nullptr;
    IH265D_InitParam m_stInitParam{};
    IH265D_OutArgs m_stOutArgs{};
};
