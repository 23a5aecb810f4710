/*
 * Computes 8-bit inter prediction blocks in portable C++, weights them and compares the motion of
 * two blocks. The luma and chroma kernels all run predict(), which gives samples scaled by 64, and
 * then round them into the picture, keep them as a 16-bit temporary or average them with an
 * earlier temporary. A temporary must therefore be written before the bi-prediction or weighting
 * kernel that reads it, and that kernel must be told whether TEMP_OFFSET was subtracted. Local
 * blocks have a pitch of 64, so width and height may not exceed 64. InstallInterKernelsC enters
 * the kernels in the table through which they are called; they keep no state between calls.
 */
#include "hevc/InterKernels.h"

#include <cstdlib>

// Each row sums to 64, so a flat area keeps its value after the final shift by 6. The integer
// sample is under tap 3, and row 3 is row 1 mirrored.
const int32_t kLumaTaps[4][8] = {
    {0, 0, 0, 64, 0, 0, 0, 0},
    {-1, 4, -10, 58, 17, -5, 1, 0},
    {-1, 4, -11, 40, 40, -11, 4, -1},
    {0, 1, -5, 17, 58, -10, 4, -1},
};

// Rows also sum to 64; the integer sample is under tap 1, and row 8 - f mirrors row f.
const int32_t kChromaTaps[8][4] = {
    {0, 64, 0, 0},   {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
    {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2},
};

namespace {

inline uint8_t clip8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The prediction of one block before weighting (the standard's 14-bit
// value), into `out` with pitch 64. `taps` filters of length n starting
// `before` samples ahead of the integer position.
template <int N>
void predict(int32_t* out, const uint8_t* src, int32_t stride, int32_t w, int32_t h, const int32_t* hTaps,
             const int32_t* vTaps) {
    // 3 for the eight luma taps, 1 for the four chroma taps.
    constexpr int32_t before = N / 2 - 1;
    if (!hTaps && !vTaps) {
        // The shift gives a copy the same scale as a filtered sample: 255 becomes 16320.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) out[y * 64 + x] = src[int64_t{y} * stride + x] << 6;
        return;
    }
    if (!vTaps) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* s = src + int64_t{y} * stride + x - before;
                int32_t sum = 0;
                for (int32_t k = 0; k < N; ++k) sum += hTaps[k] * s[k];
                out[y * 64 + x] = sum;
            }
        return;
    }
    if (!hTaps) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* s = src + int64_t{y - before} * stride + x;
                int32_t sum = 0;
                for (int32_t k = 0; k < N; ++k) sum += vTaps[k] * s[int64_t{k} * stride];
                out[y * 64 + x] = sum;
            }
        return;
    }
    // Two dimensions: the horizontal pass over the rows the vertical taps
    // need, then the vertical pass over its sums.
    int32_t rows[(64 + N - 1) * 64];
    // Row 0 of the sums lies `before` rows above the block. A luma block 8 high needs 15 rows,
    // from -3 to 11.
    for (int32_t y = 0; y < h + N - 1; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = src + int64_t{y - before} * stride + x - before;
            int32_t sum = 0;
            for (int32_t k = 0; k < N; ++k) sum += hTaps[k] * s[k];
            rows[y * 64 + x] = sum;
        }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int32_t k = 0; k < N; ++k) sum += vTaps[k] * rows[(y + k) * 64 + x];
            // Both passes together scale by 64 * 64; the shift takes one factor out, so the result
            // has the scale of the one-dimensional cases.
            out[y * 64 + x] = sum >> 6;
        }
}

template <int XF, int YF>
void predictLuma(int32_t* out, const uint8_t* src, int32_t stride, int32_t w, int32_t h) {
    // A zero fraction passes no taps, which makes predict() leave out that direction.
    predict<8>(out, src, stride, w, h, XF ? kLumaTaps[XF] : nullptr, YF ? kLumaTaps[YF] : nullptr);
}

void predictChroma(int32_t cls, int32_t* out, const uint8_t* src, int32_t stride, int32_t w, int32_t h, int32_t xf,
                   int32_t yf) {
    // Bit 0 of the class asks for the horizontal pass and bit 1 for the vertical one, whatever the
    // fraction of the other direction is.
    predict<4>(out, src, stride, w, h, (cls & 1) ? kChromaTaps[xf & 7] : nullptr,
               (cls & 2) ? kChromaTaps[yf & 7] : nullptr);
}

template <int XF, int YF>
void lumaMc(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t stride, int32_t w, int32_t h) {
    int32_t p[64 * 64];
    predictLuma<XF, YF>(p, src, stride, w, h);
    // Rounds back to sample scale: 200 was stored as 12800, and (12800 + 32) >> 6 is 200 again.
    // Filter overshoot is cut by clip8.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) dst[int64_t{y} * dstStride + x] = clip8((p[y * 64 + x] + 32) >> 6);
}

template <int XF, int YF>
void lumaMcTemp(int16_t* tmp, int32_t pitch, const uint8_t* src, int32_t stride, int32_t w, int32_t h) {
    int32_t p[64 * 64];
    predictLuma<XF, YF>(p, src, stride, w, h);
    // Two half-sample passes can reach (88 * 22440 + 24 * 6120) >> 6 = 33150, beyond int16; less
    // 8192 it is 24958. One pass stays at or below 22440 and needs no offset.
    const int32_t offset = (XF && YF) ? TEMP_OFFSET : 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) tmp[y * pitch + x] = static_cast<int16_t>(p[y * 64 + x] - offset);
}

template <int XF, int YF>
void lumaMcBi(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t stride, const int16_t* tmp, int32_t w,
              int32_t h, int32_t tmpOffset) {
    int32_t p[64 * 64];
    predictLuma<XF, YF>(p, src, stride, w, h);
    // Only tmp can be lowered; p is still a full 32-bit value. For two flat blocks of 100: -1792 +
    // 6400 + 64 + 8192 = 12864, and >> 7 gives 100.
    const int32_t round = 64 + (tmpOffset ? TEMP_OFFSET : 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            dst[int64_t{y} * dstStride + x] = clip8((tmp[y * TEMP_PITCH + x] + p[y * 64 + x] + round) >> 7);
}

template <int C>
void chromaMc(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t stride, int32_t w, int32_t h, int32_t xf,
              int32_t yf) {
    int32_t p[64 * 64];
    predictChroma(C, p, src, stride, w, h, xf, yf);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) dst[int64_t{y} * dstStride + x] = clip8((p[y * 64 + x] + 32) >> 6);
}

template <int C>
void chromaMcTemp(int16_t* tmp, int32_t pitch, const uint8_t* src, int32_t stride, int32_t w, int32_t h, int32_t xf,
                  int32_t yf) {
    int32_t p[64 * 64];
    predictChroma(C, p, src, stride, w, h, xf, yf);
    // No offset here: with the chroma taps even two passes peak at 22216, which fits int16.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) tmp[y * pitch + x] = static_cast<int16_t>(p[y * 64 + x]);
}

template <int C>
void chromaMcBi(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t stride, const int16_t* tmp, int32_t w,
                int32_t h, int32_t xf, int32_t yf) {
    int32_t p[64 * 64];
    predictChroma(C, p, src, stride, w, h, xf, yf);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            dst[int64_t{y} * dstStride + x] = clip8((tmp[y * TEMP_PITCH + x] + p[y * 64 + x] + 64) >> 7);
}

void weightUni(int32_t log2Denom, int16_t w, int16_t o, uint8_t* dst, int32_t dstStride, const int16_t* tmp,
               int32_t pitch, int32_t width, int32_t height, int32_t tmpOffset) {
    const int32_t log2Wd = log2Denom + 6;
    // Since (t + 8192) * w = t * w + 8192 * w, the offset can be restored once for the block
    // instead of per sample.
    const int32_t restore = tmpOffset ? w * TEMP_OFFSET : 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int32_t t = tmp[y * pitch + x];
            const int32_t v = log2Wd < 1 ? t * w + restore + o
                                         : ((t * w + (1 << (log2Wd - 1)) + restore) >> log2Wd) + o;
            dst[int64_t{y} * dstStride + x] = clip8(v);
        }
}

void weightBi(int32_t log2Denom, int16_t w0, int16_t w1, int16_t o0, int16_t o1, uint8_t* dst, int32_t dstStride,
              const int16_t* tmp0, const int16_t* tmp1, int32_t pitch, int32_t width, int32_t height,
              int32_t tmp0Offset, int32_t tmp1Offset) {
    const int32_t log2Wd = log2Denom + 6;
    // Holds both offsets, the rounding half and the restored 8192s. The offsets are multiplied,
    // not shifted, because their sum may be negative. With denominator 0, weights 1 and two
    // samples of 100: (6400 + 6400 + 64) >> 7 = 100.
    const int32_t round =
        (o0 + o1 + 1) * (1 << log2Wd) + (tmp0Offset ? w0 * TEMP_OFFSET : 0) + (tmp1Offset ? w1 * TEMP_OFFSET : 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            dst[int64_t{y} * dstStride + x] =
                clip8((tmp0[y * pitch + x] * w0 + tmp1[y * pitch + x] * w1 + round) >> (log2Wd + 1));
}

// Four quarter samples are one whole luma sample; a difference that large in either component is
// enough.
bool farApart(const int16_t* a, const int16_t* b) { return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4; }

template <int XF, int YF>
void installLuma(KernelTable* t) {
    t->LumaMc8[XF * 4 + YF] = lumaMc<XF, YF>;
    t->LumaMcTemp8[XF * 4 + YF] = lumaMcTemp<XF, YF>;
    t->LumaMcBi8[XF * 4 + YF] = lumaMcBi<XF, YF>;
}

template <int XF>
void installLumaColumn(KernelTable* t) {
    installLuma<XF, 0>(t);
    installLuma<XF, 1>(t);
    installLuma<XF, 2>(t);
    installLuma<XF, 3>(t);
}

template <int C>
void installChroma(KernelTable* t) {
    t->ChromaMc8[C] = chromaMc<C>;
    t->ChromaMcTemp8[C] = chromaMcTemp<C>;
    t->ChromaMcBi8[C] = chromaMcBi<C>;
}

}  // namespace

int32_t MotionDiffersC(const MotionRecord* p, const MotionRecord* q) {
    // Returns 1 when the motion differs. Blocks using a different number of lists differ at once.
    const int32_t np = p->predFlag[0] + p->predFlag[1], nq = q->predFlag[0] + q->predFlag[1];
    if (np != nq) return 1;
    if (np == 1) {
        // The single vector may be in list 0 on one side and list 1 on the other, so pictures are
        // compared by buffer index and not by list.
        const int32_t lp = p->predFlag[0] ? 0 : 1, lq = q->predFlag[0] ? 0 : 1;
        if (p->acDpbIndex[lp] != q->acDpbIndex[lq]) return 1;
        return farApart(p->Mv[lp], q->Mv[lq]) ? 1 : 0;
    }
    const bool straightFar = farApart(p->Mv[0], q->Mv[0]) || farApart(p->Mv[1], q->Mv[1]);
    const bool crossedFar = farApart(p->Mv[0], q->Mv[1]) || farApart(p->Mv[1], q->Mv[0]);
    const bool same = q->acDpbIndex[0] == p->acDpbIndex[0] && q->acDpbIndex[1] == p->acDpbIndex[1];
    const bool crossed = q->acDpbIndex[1] == p->acDpbIndex[0] && q->acDpbIndex[0] == p->acDpbIndex[1];
    // Both pairings fit only when all four references are one picture. Either way of matching the
    // vectors is then valid, so the motion differs only if both are far apart.
    if (same && crossed) return straightFar && crossedFar ? 1 : 0;
    if (same) return straightFar ? 1 : 0;
    if (crossed) return crossedFar ? 1 : 0;
    return 1;
}

void FullSampleBiC8(uint8_t* dst, int32_t dstStride, const uint8_t* src0, int32_t src0Stride, const uint8_t* src1,
                    int32_t src1Stride, int32_t width, int32_t height) {
    // No clipping is needed: the largest result is (255 + 255 + 1) >> 1 = 255.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            dst[int64_t{y} * dstStride + x] =
                static_cast<uint8_t>((src0[int64_t{y} * src0Stride + x] + src1[int64_t{y} * src1Stride + x] + 1) >> 1);
}

void InstallInterKernelsC(KernelTable* t) {
    installLumaColumn<0>(t);
    installLumaColumn<1>(t);
    installLumaColumn<2>(t);
    installLumaColumn<3>(t);
    installChroma<0>(t);
    installChroma<1>(t);
    installChroma<2>(t);
    installChroma<3>(t);
    t->WeightUniLuma8 = t->WeightUniChroma8 = weightUni;
    t->WeightBiLuma8 = t->WeightBiChroma8 = weightBi;
    t->MotionDiffers = MotionDiffersC;
    t->FullSampleBi8 = FullSampleBiC8;
}
