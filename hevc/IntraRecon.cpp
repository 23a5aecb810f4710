// Intra reconstruction at a sample bit depth of 8: each transform block is
// predicted from its reconstructed neighbours and gets its residual at
// once, so that the next block predicts from finished samples.
#include "hevc/DecObj.h"
#include "hevc/IntraKernels.h"
#include "hevc/Reconstruct.h"

#include <cstring>

namespace {

// Reference arrays of one prediction: top and left each with room for
// 33 projected entries in front of index -1 and, after the 2N samples, a
// tail of 16 bytes that the SIMD kernels' whole-register loads may read
// (their results never depend on it). Each array has its own tail, so a
// load past one array never reaches the other's scratch.
constexpr int32_t kRefTail = 16;
struct IntraRefs {
    uint8_t aucTop[33 + 1 + 64 + kRefTail];
    uint8_t aucLeft[33 + 1 + 64 + kRefTail];
    uint8_t* top() { return aucTop + 34; }
    uint8_t* left() { return aucLeft + 34; }
};

// Whether the neighbour (xn, yn) was decoded before the block at (x, y).
// Neighbours in other CTBs are settled by the CTU's neighbour flags and
// limits; inside the CTB the z-scan decides.
bool decodedBefore(const CtuRecord* ctu, int32_t xn, int32_t yn, int32_t x, int32_t y) {
    if (xn < ctu->iX || yn < ctu->iY || xn >= ctu->iX + ctu->CtbSizeY || yn >= ctu->iY + ctu->CtbSizeY) return true;
    return ZScanOrderInCtb(ctu, xn, yn) < ZScanOrderInCtb(ctu, x, y);
}

// Scan order of the reference samples: p[-1][2N-1] up to p[-1][-1], then
// p[0][-1] to p[2N-1][-1]; index 2N is the corner.
struct RefScan {
    uint8_t aucSample[4 * 64 + 1];
    uint8_t aucAvail[4 * 64 + 1];
};

// The standard's substitution: samples before the first available one
// take its value, every later missing one its predecessor's; with nothing
// available every sample is 128.
void substitute(RefScan* s, int32_t total) {
    int32_t first = 0;
    while (first < total && !s->aucAvail[first]) ++first;
    if (first == total) {
        std::memset(s->aucSample, 128, static_cast<size_t>(total));
        return;
    }
    for (int32_t i = 0; i < first; ++i) s->aucSample[i] = s->aucSample[first];
    for (int32_t i = first + 1; i < total; ++i)
        if (!s->aucAvail[i]) s->aucSample[i] = s->aucSample[i - 1];
}

// Fills the scan from the picture and the line buffer of the CTB row
// above, region by region as the availability allows.
void GatherIntraRefs(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t n, int32_t cIdx,
                     const IntraAvail* avail, int32_t stride, const uint8_t* dst, RefScan* s) {
    const PicGeometry* g = &dec->stGeometry;
    const int32_t shift = cIdx ? 1 : 0;
    const int32_t planeW = g->iWidth >> shift, planeH = g->iHeight >> shift;
    const int32_t rowsBelow = (planeH < y + 2 * n ? planeH : y + 2 * n) - y - n;
    const int32_t colsRight = (planeW < x + 2 * n ? planeW : x + 2 * n) - x - n;
    const int32_t corner = 2 * n;
    std::memset(s->aucAvail, 0, static_cast<size_t>(4 * n + 1));
    // The left column from the picture, bottom-up in the scan.
    auto leftRange = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            s->aucSample[corner - 1 - i] = dst[int64_t{i} * stride - 1];
            s->aucAvail[corner - 1 - i] = 1;
        }
    };
    if (avail->bLeft) leftRange(0, n);
    if (avail->bBelowLeft) leftRange(n, n + rowsBelow);
    // The row above: inside the CTB from the picture, on its top edge from
    // the line buffer, which holds that row as it was before the in-loop
    // filters.
    const uint8_t* above = dst - stride;
    if ((y << shift) == ctu->iY) {
        // Nothing above the picture's first CTB row is ever available.
        if (ctu->iCtbY == 0) return;
        const CtuBuffers* b = &dec->stCtu;
        above = b->apIntraLine[cIdx] + int64_t{ctu->iCtbY - 1} * b->aiIntraLineStride[cIdx] + x + 1;
    }
    if (avail->bTopLeft) {
        s->aucSample[corner] = above[-1];
        s->aucAvail[corner] = 1;
    }
    auto topRange = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            s->aucSample[corner + 1 + i] = above[i];
            s->aucAvail[corner + 1 + i] = 1;
        }
    };
    if (avail->bTop) topRange(0, n);
    if (avail->bTopRight) topRange(n, n + colsRight);
}

// The same with constrained intra prediction: only the samples of intra
// 4x4 units count as available.
void GatherIntraRefsConstrained(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t n, int32_t cIdx,
                                const IntraAvail* avail, int32_t stride, const uint8_t* dst, RefScan* s) {
    GatherIntraRefs(dec, ctu, x, y, n, cIdx, avail, stride, dst, s);
    const int32_t shift = cIdx ? 1 : 0;
    const uint8_t* modes = dec->stCtu.pIntraModeMap;
    const int32_t w4 = dec->stGeometry.iWidthIn4;
    auto intraAt = [&](int32_t cx, int32_t cy) {
        return modes[((cy << shift) >> 2) * w4 + ((cx << shift) >> 2)] != 255;
    };
    const int32_t corner = 2 * n;
    for (int32_t i = 0; i < 2 * n; ++i) {
        if (s->aucAvail[corner - 1 - i] && !intraAt(x - 1, y + i)) s->aucAvail[corner - 1 - i] = 0;
        if (s->aucAvail[corner + 1 + i] && !intraAt(x + i, y - 1)) s->aucAvail[corner + 1 + i] = 0;
    }
    if (s->aucAvail[corner] && !intraAt(x - 1, y - 1)) s->aucAvail[corner] = 0;
}

// Substitution judged per sample (so per 4x4 unit) after the constrained
// gatherer: the same rule as for whole regions.
void SubstituteIntraRefsConstrained(RefScan* s, int32_t total) { substitute(s, total); }

struct Planes {
    uint8_t* p[3];
    int32_t stride[3];
};

Planes planesOf(const DecObj* dec) {
    const DpbPicture* pic = dec->pCurPic;
    return {{pic->apOrigin[0], pic->apOrigin[1], pic->apOrigin[2]},
            {pic->iLumaStride, pic->iChromaStride, pic->iChromaStride}};
}

void setCoded(DecObj* dec, int32_t x0, int32_t y0, int32_t n) {
    const int32_t w4 = dec->stGeometry.iWidthIn4;
    for (int32_t y = y0; y < y0 + n; y += 4) std::memset(&dec->stCtu.pCodedMap[(y >> 2) * w4 + (x0 >> 2)], 1, n >> 2);
}

// The luma block of one transform unit: prediction, then its residual.
void reconstructLuma(DecObj* dec, CtuRecord* ctu, const CuRecord* cu, const TuRecord* tu, int32_t mode,
                     const IntraAvail* avail, int32_t lumaOffset) {
    const Planes pl = planesOf(dec);
    const int32_t log2 = tu->log2TrafoSize;
    uint8_t* dst = pl.p[0] + int64_t{tu->y0} * pl.stride[0] + tu->x0;
    PredictIntraTu(dec, ctu, tu->x0, tu->y0, log2, 0, mode, avail, pl.stride[0], dst);
    if (!tu->cbf_luma) return;
    setCoded(dec, tu->x0, tu->y0, 1 << log2);
    const TransformBlockInfo info{cu->cu_transquant_bypass_flag, tu->transform_skip_flag[0], cu->CuPredMode, cu->QpY,
                                  log2, 0, tu->aiCount[0], tu->aiColumns[0]};
    AddResidual(dec, &info, pl.stride[0], &ctu->asCoeffY[lumaOffset], dst);
}

// Both chroma blocks at chroma (x, y); `extents` is the transform unit
// that recorded their flags and coefficient extents.
void reconstructChroma(DecObj* dec, CtuRecord* ctu, const CuRecord* cu, const TuRecord* extents, int32_t x, int32_t y,
                       int32_t log2, const IntraAvail* avail, int32_t chromaOffset) {
    const Planes pl = planesOf(dec);
    for (int32_t cIdx = 1; cIdx < 3; ++cIdx) {
        uint8_t* dst = pl.p[cIdx] + int64_t{y} * pl.stride[cIdx] + x;
        PredictIntraTu(dec, ctu, x, y, log2, cIdx, cu->iIntraChromaMode, avail, pl.stride[cIdx], dst);
        if (!(cIdx == 1 ? extents->cbf_cb : extents->cbf_cr)) continue;
        const TransformBlockInfo info{cu->cu_transquant_bypass_flag,
                                      extents->transform_skip_flag[cIdx],
                                      cu->CuPredMode,
                                      cIdx == 1 ? cu->QpCb : cu->QpCr,
                                      log2,
                                      cIdx,
                                      extents->aiCount[cIdx],
                                      extents->aiColumns[cIdx]};
        int16_t* coeffs = (cIdx == 1 ? ctu->asCoeffCb : ctu->asCoeffCr) + chromaOffset;
        AddResidual(dec, &info, pl.stride[cIdx], coeffs, dst);
    }
}

// Transform block of size 8 or more: availability, luma, then Cb and Cr
// at half the size with the same availability.
void ReconstructIntraTu(DecObj* dec, CtuRecord* ctu, const CuRecord* cu, const TuRecord* tu, int32_t mode,
                        int32_t lumaOffset, int32_t chromaOffset) {
    const SpsRecord* sps = dec->pActiveSps;
    IntraAvail avail;
    DeriveIntraAvail(dec, ctu, tu->x0, tu->y0, 1 << tu->log2TrafoSize, &avail);
    if (sps->BitDepthY == 8) reconstructLuma(dec, ctu, cu, tu, mode, &avail, lumaOffset);
    if (sps->BitDepthC == 8)
        reconstructChroma(dec, ctu, cu, tu, tu->x0 / 2, tu->y0 / 2, tu->log2TrafoSize - 1, &avail, chromaOffset);
}

// Transform block of size 4, place 1..4 in its group of four. The fourth
// also reconstructs the group's 4x4 Cb and Cr blocks, with the
// availability of the group's 8x8 luma area and the flags and extents the
// group's first block recorded.
void ReconstructIntraTu4x4(DecObj* dec, CtuRecord* ctu, const CuRecord* cu, const TuRecord* tu, int32_t place,
                           int32_t mode, int32_t lumaOffset, int32_t chromaOffset) {
    const SpsRecord* sps = dec->pActiveSps;
    IntraAvail avail;
    DeriveIntraAvail(dec, ctu, tu->x0, tu->y0, 4, &avail);
    if (sps->BitDepthY == 8) reconstructLuma(dec, ctu, cu, tu, mode, &avail, lumaOffset);
    if (place != 4 || sps->BitDepthC != 8) return;
    const TuRecord* first = tu - 3;
    IntraAvail area;
    DeriveIntraAvail(dec, ctu, first->x0, first->y0, 8, &area);
    reconstructChroma(dec, ctu, cu, first, first->x0 / 2, first->y0 / 2, 2, &area, chromaOffset);
}

// The transform blocks of a coding unit in decoding order.
void ReconstructIntraTuList(DecObj* dec, CtuRecord* ctu, const CuRecord* cu, int32_t lumaOffset, int32_t firstTu) {
    const int32_t half = 1 << (cu->log2CbSize - 1);
    int32_t chromaOffset = lumaOffset / 4;
    for (int32_t t = firstTu; t < firstTu + cu->iNumTu; ++t) {
        const TuRecord* tu = &ctu->astTu[t];
        const int32_t n = 1 << tu->log2TrafoSize;
        int32_t mode = cu->aiIntraLumaMode[0];
        if (cu->PartMode == PART_NxN)
            mode = cu->aiIntraLumaMode[(tu->x0 >= cu->x0 + half ? 1 : 0) + (tu->y0 >= cu->y0 + half ? 2 : 0)];
        if (n == 4) {
            const int32_t place = 1 + ((tu->x0 >> 2) & 1) + 2 * ((tu->y0 >> 2) & 1);
            ReconstructIntraTu4x4(dec, ctu, cu, tu, place, mode, lumaOffset, chromaOffset);
            if (place == 4) chromaOffset += 16;
        } else {
            ReconstructIntraTu(dec, ctu, cu, tu, mode, lumaOffset, chromaOffset);
            chromaOffset += n * n / 4;
        }
        lumaOffset += n * n;
    }
}

// With constrained intra prediction a region counts only when one of its
// 4x4 units is intra.
void RefineIntraAvailConstrained(DecObj* dec, int32_t x, int32_t y, int32_t n, IntraAvail* a) {
    const uint8_t* modes = dec->stCtu.pIntraModeMap;
    const PicGeometry* g = &dec->stGeometry;
    const int32_t w4 = g->iWidthIn4;
    auto anyIntra = [&](int32_t x0, int32_t y0, int32_t dx, int32_t dy, int32_t units) {
        for (int32_t i = 0; i < units; ++i)
            if (modes[((y0 + i * dy) >> 2) * w4 + ((x0 + i * dx) >> 2)] != 255) return true;
        return false;
    };
    const int32_t rowsBelow = (g->iHeight < y + 2 * n ? g->iHeight : y + 2 * n) - y - n;
    const int32_t colsRight = (g->iWidth < x + 2 * n ? g->iWidth : x + 2 * n) - x - n;
    if (a->bBelowLeft) a->bBelowLeft = rowsBelow > 3 && anyIntra(x - 1, y + n, 0, 4, rowsBelow / 4);
    if (a->bLeft) a->bLeft = anyIntra(x - 1, y, 0, 4, n / 4);
    if (a->bTop) a->bTop = anyIntra(x, y - 1, 4, 0, n / 4);
    if (a->bTopRight) a->bTopRight = anyIntra(x + n, y - 1, 4, 0, colsRight / 4);
    if (a->bTopLeft) a->bTopLeft = anyIntra(x - 1, y - 1, 0, 0, 1);
}

}  // namespace

namespace {

// The five low bits of an index spread to the even bit positions: the
// z-order is x's spread bits or y's shifted by one (availability asks for
// it of every neighbour of every block).
struct SpreadBits {
    uint16_t v[32];
    constexpr SpreadBits() : v() {
        for (int32_t i = 0; i < 32; ++i)
            for (int32_t b = 0; b < 5; ++b) v[i] = static_cast<uint16_t>(v[i] | (((i >> b) & 1) << (2 * b)));
    }
};
constexpr SpreadBits kSpreadBits;

}  // namespace

int32_t ZScanOrderInCtb(const CtuRecord* ctu, int32_t x, int32_t y) {
    const int32_t gx = (x - ctu->iX) >> ctu->MinTbLog2SizeY, gy = (y - ctu->iY) >> ctu->MinTbLog2SizeY;
    return kSpreadBits.v[gx & 31] | (kSpreadBits.v[gy & 31] << 1);
}

void RunIntraModeKernel(const KernelTable* k, int32_t log2Size, int32_t cIdx, int32_t mode, uint8_t* top, uint8_t* left,
                        int32_t stride, uint8_t* dst) {
    const int32_t i = log2Size - 2;
    switch (mode) {
        case 0: k->IntraPlanar8[i](top, left, stride, dst); break;
        case 1: k->IntraDc8[i](cIdx, top, left, stride, dst); break;
        case 2: k->IntraDiagBottomLeft8[i](cIdx, top, left, stride, dst); break;
        case 10: k->IntraHor8[i](cIdx, top, left, stride, dst); break;
        case 18: k->IntraDiagTopLeft8[i](cIdx, top, left, stride, dst); break;
        case 26: k->IntraVer8[i](cIdx, top, left, stride, dst); break;
        case 34: k->IntraDiagTopRight8[i](cIdx, top, left, stride, dst); break;
        default: k->IntraAngular8[i](cIdx, mode, top, left, stride, dst); break;
    }
}

void DeriveIntraAvail(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t n, IntraAvail* a) {
    const bool top = y > ctu->iY || ctu->bAboveAvailable;
    const bool left = x > ctu->iX || ctu->bLeftAvailable;
    a->bTop = top;
    a->bLeft = left;
    a->bTopLeft = (x == ctu->iX && y == ctu->iY) ? ctu->bAboveLeftAvailable : (left && top);
    a->bBelowLeft = left && y + n < ctu->iBottomLimit && decodedBefore(ctu, x - 1, y + n, x, y);
    const bool topRight = x + n == ctu->iX + ctu->CtbSizeY ? ctu->bAboveRightAvailable && y == ctu->iY : top;
    a->bTopRight = topRight && x + n < ctu->iRightLimit && decodedBefore(ctu, x + n, y - 1, x, y);
    if (dec->pActivePps->constrained_intra_pred_flag) RefineIntraAvailConstrained(dec, x, y, n, a);
}

void PredictIntraTu(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t log2Size, int32_t cIdx,
                    int32_t mode, const IntraAvail* avail, int32_t stride, uint8_t* dst) {
    const int32_t n = 1 << log2Size;
    RefScan scan;
    if (dec->pActivePps->constrained_intra_pred_flag) {
        GatherIntraRefsConstrained(dec, ctu, x, y, n, cIdx, avail, stride, dst, &scan);
        SubstituteIntraRefsConstrained(&scan, 4 * n + 1);
    } else {
        GatherIntraRefs(dec, ctu, x, y, n, cIdx, avail, stride, dst, &scan);
        substitute(&scan, 4 * n + 1);
    }
    IntraRefs refs;
    uint8_t* top = refs.top();
    uint8_t* left = refs.left();
    top[-1] = left[-1] = scan.aucSample[2 * n];
    for (int32_t i = 0; i < 2 * n; ++i) {
        left[i] = scan.aucSample[2 * n - 1 - i];
        top[i] = scan.aucSample[2 * n + 1 + i];
    }
    // The bytes a kernel may read past the samples: set, so that every run
    // reads the same.
    std::memset(top + 2 * n, 0, kRefTail);
    std::memset(left + 2 * n, 0, kRefTail);
    const KernelTable* k = &dec->stKernels;
    // The smoothing slot is called only where the filter decision allows
    // it: the SIMD kernels filter whatever they are given.
    if (cIdx == 0 && log2Size >= 3 && ((kIntraSmoothSizes[mode] >> (log2Size - 2)) & 1))
        k->IntraSmooth8[log2Size - 3](dec->pActiveSps->strong_intra_smoothing_enabled_flag, mode, left, top);
    RunIntraModeKernel(k, log2Size, cIdx, mode, top, left, stride, dst);
}

void ReconstructIntraCu(DecObj* dec, CtuRecord* ctu, int32_t cuIndex, int32_t lumaOffset, int32_t firstTu) {
    const CuRecord* cu = &ctu->astCu[cuIndex];
    const SpsRecord* sps = dec->pActiveSps;
    if (!cu->pcm_flag) {
        ReconstructIntraTuList(dec, ctu, cu, lumaOffset, firstTu);
        return;
    }
    // The samples as coded, low 8 bits; no prediction, no residual.
    const KernelTable* k = &dec->stKernels;
    const Planes pl = planesOf(dec);
    const int32_t log2Cb = cu->log2CbSize;
    if (sps->BitDepthY == 8)
        k->PcmStore8[log2Cb - 2](pl.stride[0], &ctu->asCoeffY[lumaOffset],
                                 pl.p[0] + int64_t{cu->y0} * pl.stride[0] + cu->x0);
    if (sps->BitDepthC == 8) {
        const int64_t at = int64_t{cu->y0 / 2} * pl.stride[1] + cu->x0 / 2;
        k->PcmStore8[log2Cb - 3](pl.stride[1], ctu->asCoeffCb + lumaOffset / 4, pl.p[1] + at);
        k->PcmStore8[log2Cb - 3](pl.stride[2], ctu->asCoeffCr + lumaOffset / 4, pl.p[2] + at);
    }
}
