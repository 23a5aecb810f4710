/*
 * Turns parsed coding units into samples and keeps track of the luma QP. ReconstructCtu walks the
 * units of a CTB in order, hands each to intra or inter reconstruction and then saves the bottom
 * rows for the CTB row below. AddResidual adds one transform block onto the prediction already in
 * the picture, going through Dequantize and an inverse transform unless the block bypasses them.
 * UpdateQp predicts the next QpY from the QP map and the last value in the CABAC state; FinishCuQp
 * writes the result back to that map, so units must be finished in decoding order.
 */
#include "hevc/Reconstruct.h"

#include "hevc/DecObj.h"
#include "hevc/InterPred.h"
#include "hevc/TransformKernels.h"

#include <cassert>
#include <cstring>

namespace {

inline uint8_t clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

#ifndef NDEBUG
// The transform kernels skip what lies behind `count` and right of
// `columns`; the residual parser leaves it all 0.
bool zeroOutsideExtents(const TransformBlockInfo* info, const int16_t* coeffs) {
    // iCount limits the raster position and iColumns the column; a nonzero coefficient beyond
    // either would be silently lost.
    const int32_t n = 1 << info->iLog2Size;
    for (int32_t i = 0; i < n * n; ++i)
        if (coeffs[i] && (i >= info->iCount || i % n >= info->iColumns)) return false;
    return true;
}
#endif

// The predecessor granule in z-scan of each granule of an 8x8 grid, as
// its column and row.
struct ZPredecessors {
    uint8_t column[8][8];
    uint8_t row[8][8];
};

// Interleaves the column and row bits into a z-scan index, steps back by one and separates the
// bits again. Column 2, row 0 has index 4; its predecessor 3 is column 1, row 1. Index 0 maps to
// itself, a case UpdateQp handles apart.
constexpr ZPredecessors makePredecessors() {
    ZPredecessors t{};
    for (int32_t gy = 0; gy < 8; ++gy)
        for (int32_t gx = 0; gx < 8; ++gx) {
            int32_t z = 0;
            for (int32_t b = 0; b < 3; ++b) z |= (((gx >> b) & 1) << (2 * b)) | (((gy >> b) & 1) << (2 * b + 1));
            const int32_t p = z > 0 ? z - 1 : 0;
            int32_t px = 0, py = 0;
            for (int32_t b = 0; b < 3; ++b) {
                px |= ((p >> (2 * b)) & 1) << b;
                py |= ((p >> (2 * b + 1)) & 1) << b;
            }
            t.column[gy][gx] = static_cast<uint8_t>(px);
            t.row[gy][gx] = static_cast<uint8_t>(py);
        }
    return t;
}

constexpr ZPredecessors kZPred = makePredecessors();

}  // namespace

void Dequantize(DecObj* dec, const TransformBlockInfo* info, int16_t* coeffs) {
    const KernelTable* k = &dec->stKernels;
    // Six QP steps double the scale: QP 27 gives per 4 and rem 3, so the flat scale is table entry
    // 3 shifted left by 4.
    const int32_t qp = info->iQp, per = qp / 6, rem = qp % 6;
    const int32_t i = info->iLog2Size - 2;
    if (!dec->pActiveSps->scaling_list_enabled_flag) {
        k->DequantFlat8[i](info->iCount, kLevelScaleTable[rem] << per, coeffs);
        return;
    }
    const ScalingFactors* f = &dec->pActivePps->factors;
    const int32_t m = info->iMatrixId;
    // There are only two 32x32 factor sets, so matrix ids 0 to 2 share the first and 3 to 5 the
    // second.
    const int16_t* factors = i == 0   ? f->as4x4[m][rem]
                             : i == 1 ? f->as8x8[m][rem]
                             : i == 2 ? f->as16x16[m][rem]
                                      : f->as32x32[m >= 3 ? 1 : 0][rem];
    k->DequantScaled8[i](info->iCount, factors, per, coeffs);
}

void InverseTransformTu(DecObj* dec, const TransformBlockInfo* info, int32_t stride, int16_t* coeffs, uint8_t* dst) {
    const KernelTable* k = &dec->stKernels;
    // Only 4x4 intra luma blocks use the DST; matrix id 0 is what tells luma from chroma here.
    if (info->iLog2Size == 2 && info->CuPredMode == MODE_INTRA && info->iMatrixId == 0)
        k->InvDstAdd8(stride, coeffs, dst, info->iColumns);
    else
        k->InvDctAdd8[info->iLog2Size - 2](stride, coeffs, dst, info->iColumns);
}

void AddResidual(DecObj* dec, const TransformBlockInfo* info, int32_t stride, int16_t* coeffs, uint8_t* dst) {
    const PpsRecord* pps = dec->pActivePps;
    const int32_t n = 1 << info->iLog2Size;
    // In a bypassed block the coefficients are the residual itself, so they are added without
    // scaling or transform. They are packed n to a row, unlike the picture rows.
    if (pps->transquant_bypass_enabled_flag && info->cu_transquant_bypass_flag) {
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) dst[y * stride + x] = clip255(dst[y * stride + x] + coeffs[y * n + x]);
        return;
    }
    assert(zeroOutsideExtents(info, coeffs));
    Dequantize(dec, info, coeffs);
    if (pps->transform_skip_enabled_flag && info->transform_skip_flag)
        dec->stKernels.TransformSkipAdd8(stride, coeffs, dst, info->iColumns);
    else
        InverseTransformTu(dec, info, stride, coeffs, dst);
}

void UpdateQp(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t xCb, int32_t yCb, int32_t log2CbSize,
              int32_t cuQpDeltaVal, int32_t deltaCoded) {
    (void)x;
    (void)y;
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const PicGeometry* g = &dec->stGeometry;
    CabacState* c = dec->pCabac;
    const uint8_t* qpMap = dec->stCtu.pQpMap;
    const int32_t minCb = sps->MinCbLog2SizeY;
    const int32_t stride = g->iWidthInMinCbs;
    // With 64x64 CTBs and depth 2 the groups are 16x16, so a unit at x 40 belongs to the group
    // starting at 32.
    const int32_t log2Qg = sps->CtbLog2SizeY - pps->diff_cu_qp_delta_depth;
    const int32_t xQg = xCb & ~((1 << log2Qg) - 1), yQg = yCb & ~((1 << log2Qg) - 1);
    int32_t prev;
    if (c->iFirstQgFlag) {
        // No delta coded since the slice, tile or row start: every QpY so
        // far is the slice's.
        prev = dec->stSlice.SliceQpY;
        // Only a coded delta ends this state; units without one go on predicting from the slice
        // QP.
        if (deltaCoded) c->iFirstQgFlag = 0;
    } else if (log2CbSize < log2Qg) {
        // Earlier units of this group changed the last QpY: the group's
        // predecessor in z-scan holds the previous group's last QpY.
        const int32_t gx = (xQg - ctu->iX) >> minCb, gy = (yQg - ctu->iY) >> minCb;
        int32_t px, py;
        if (gx == 0 && gy == 0) {
            // The bottom-right granule of the CTB decoded before this one.
            const int32_t ts = pps->piCtbAddrRsToTs[ctu->iCtbY * sps->PicWidthInCtbsY + ctu->iCtbX];
            // The predecessor is taken in tile scan, as it need not be the left neighbour when
            // tiles are used.
            const int32_t rs = ts > 0 ? pps->piCtbAddrTsToRs[ts - 1] : 0;
            const int32_t ctbGranules = 1 << (sps->CtbLog2SizeY - minCb);
            // With 8 granules per CTB, a CTB in column 2 has its last granule at (2 + 1) * 8 - 1 =
            // 23.
            px = (rs % sps->PicWidthInCtbsY + 1) * ctbGranules - 1;
            py = (rs / sps->PicWidthInCtbsY + 1) * ctbGranules - 1;
        } else {
            px = (ctu->iX >> minCb) + kZPred.column[gy][gx];
            py = (ctu->iY >> minCb) + kZPred.row[gy][gx];
        }
        // A CTB cut off by the picture edge has no granule there, so the nearest one inside the
        // map is read.
        if (px >= g->iWidthInMinCbs) px = g->iWidthInMinCbs - 1;
        if (py >= g->iHeightInMinCbs) py = g->iHeightInMinCbs - 1;
        prev = qpMap[py * stride + px];
    } else {
        // The unit fills at least one whole group, so the last QpY still comes from the previous
        // group.
        prev = c->iLastQpY;
    }
    const int32_t mask = (1 << sps->CtbLog2SizeY) - 1;
    // The left and upper neighbours count only inside the current CTB; at its edge the predicted
    // value stands in for them.
    const int32_t qpA = (xQg & mask) ? qpMap[(yQg >> minCb) * stride + ((xQg - 1) >> minCb)] : prev;
    const int32_t qpB = (yQg & mask) ? qpMap[((yQg - 1) >> minCb) * stride + (xQg >> minCb)] : prev;
    const int32_t bd = sps->QpBdOffsetY;
    // Wraps the result into -bd to 51. With bd 0, an average of 51 and a delta of 3 give 106 % 52
    // = 2.
    c->iLastQpY = ((((qpA + qpB + 1) >> 1) + cuQpDeltaVal + 52 + 2 * bd) % (52 + bd)) - bd;
}

void DeriveQp(DecObj* dec, CuRecord* cu) {
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const SliceHeader* sh = &dec->stSlice;
    const int32_t qpY = dec->pCabac->iLastQpY;
    // Stored with the bit depth offset added, as are the chroma QPs below, so the lowest QP
    // becomes 0.
    cu->QpY = static_cast<uint8_t>(qpY + sps->QpBdOffsetY);
    static constexpr int32_t kChroma[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
    const int32_t offsets[2] = {pps->pps_cb_qp_offset + sh->slice_cb_qp_offset,
                                pps->pps_cr_qp_offset + sh->slice_cr_qp_offset};
    uint8_t* out[2] = {&cu->QpCb, &cu->QpCr};
    for (int32_t i = 0; i < 2; ++i) {
        int32_t qpi = qpY + offsets[i];
        if (qpi < -sps->QpBdOffsetC) qpi = -sps->QpBdOffsetC;
        if (qpi > 57) qpi = 57;
        // The table bends the curve between 30 and 43: 35 maps to 33, and from 44 on the result is
        // 6 lower, so 44 maps to 38.
        const int32_t qpc = qpi < 30 ? qpi : qpi <= 43 ? kChroma[qpi - 30] : qpi - 6;
        *out[i] = static_cast<uint8_t>(qpc + sps->QpBdOffsetC);
    }
}

void FinishCuQp(DecObj* dec, const CtuRecord* ctu, CuRecord* cu) {
    const SpsRecord* sps = dec->pActiveSps;
    const PicGeometry* g = &dec->stGeometry;
    CabacState* c = dec->pCabac;
    // No delta was coded for the group so far, so the unit takes the predicted QP with a delta of
    // 0. This must come before the map is written.
    if (dec->pActivePps->cu_qp_delta_enabled_flag && !c->iIsCuQpDeltaCoded)
        UpdateQp(dec, ctu, cu->x0, cu->y0, cu->x0, cu->y0, cu->log2CbSize, 0, 0);
    const int32_t minCb = sps->MinCbLog2SizeY;
    const int32_t size = 1 << cu->log2CbSize;
    // Clipped to the picture, since a write past the right edge would run into the next row of the
    // map.
    const int32_t x1 = cu->x0 + size < g->iWidth ? cu->x0 + size : g->iWidth;
    const int32_t y1 = cu->y0 + size < g->iHeight ? cu->y0 + size : g->iHeight;
    const uint8_t qp = static_cast<uint8_t>(c->iLastQpY);
    for (int32_t y = cu->y0; y < y1; y += 1 << minCb)
        std::memset(&dec->stCtu.pQpMap[(y >> minCb) * g->iWidthInMinCbs + (cu->x0 >> minCb)], qp,
                    static_cast<size_t>((x1 - cu->x0 + (1 << minCb) - 1) >> minCb));
    DeriveQp(dec, cu);
}

void ReconstructCtu(DecObj* dec, CtuRecord* ctu) {
    // Running positions of the unit's luma coefficients and first transform unit; both must
    // advance for every unit, whatever its mode.
    int32_t lumaOffset = 0, firstTu = 0;
    for (int32_t i = 0; i < ctu->iNumCu; ++i) {
        const CuRecord* cu = &ctu->astCu[i];
        if (cu->CuPredMode == MODE_INTRA)
            ReconstructIntraCu(dec, ctu, i, lumaOffset, firstTu);
        else
            ReconstructInterCu(dec, ctu, i, lumaOffset, firstTu);
        lumaOffset += 1 << (2 * cu->log2CbSize);
        firstTu += cu->iNumTu;
    }
    // The CTB's last rows before any in-loop filter, for the intra
    // prediction of the CTB row below.
    const DpbPicture* pic = dec->pCurPic;
    CtuBuffers* b = &dec->stCtu;
    const int32_t m = ctu->iCtbY;
    const int32_t lastRow = ctu->iBottomLimit - 1;
    for (int32_t plane = 0; plane < 3; ++plane) {
        const int32_t shift = plane ? 1 : 0;
        const int32_t lineStride = b->aiIntraLineStride[plane];
        uint8_t* line = b->apIntraLine[plane] + int64_t{m} * lineStride;
        const int32_t x = ctu->iX >> shift;
        const int32_t width = plane ? ctu->iChromaCtbWidth : ctu->CtbSizeY;
        // Entry x + 1 of a line holds sample x, so this copies the bottom-right sample of the CTB
        // above. It is the top-left neighbour of the next CTB in this row.
        if (m > 0) line[0] = line[x + width - lineStride];
        const int32_t picStride = plane ? pic->iChromaStride : pic->iLumaStride;
        // For a bottom limit of 64 this takes luma row 63 and chroma row 31.
        std::memcpy(line + x + 1, pic->apOrigin[plane] + int64_t{lastRow >> shift} * picStride + x,
                    static_cast<size_t>(width));
    }
}
