#include "hevc/LoopFilter.h"

#include "hevc/DecObj.h"
#include "hevc/InterPred.h"

#include <cstring>

namespace {

// beta' by Q (0..51), tC' by Q (0..53).
constexpr uint8_t kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                               8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                               34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
constexpr uint8_t kTc[54] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24};

int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

int32_t chromaQp(int32_t qpi) {
    static constexpr int32_t kChroma[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
    return qpi < 30 ? qpi : qpi <= 43 ? kChroma[qpi - 30] : qpi - 6;
}

enum EdgeKind : uint8_t { EDGE_NONE = 0, EDGE_PU = 1, EDGE_TU = 2 };

const MotionRecord* recordAt(const DecObj* dec, int32_t x, int32_t y) {
    const int32_t row = y >> dec->pActiveSps->CtbLog2SizeY;
    const int32_t perRow = (dec->iMaxWidth >> 2) * (dec->pActiveSps->CtbSizeY >> 2);
    return reinterpret_cast<const MotionRecord*>(dec->stCtu.pMotionRecords) + int64_t{row} * perRow +
           dec->stCtu.piMotionIndexMap[(y >> 2) * dec->stGeometry.iWidthIn4 + (x >> 2)];
}

struct Geometry {
    const DecObj* dec;
    int32_t w4;
    bool intra(int32_t x, int32_t y) const { return dec->stCtu.pIntraModeMap[(y >> 2) * w4 + (x >> 2)] != 255; }
    bool coded(int32_t x, int32_t y) const { return dec->stCtu.pCodedMap[(y >> 2) * w4 + (x >> 2)] != 0; }
};

int32_t strength(const DecObj* dec, const Geometry& g, uint8_t kind, int32_t xp, int32_t yp, int32_t xq, int32_t yq) {
    if (g.intra(xp, yp) || g.intra(xq, yq)) return 2;
    if (kind == EDGE_TU && (g.coded(xp, yp) || g.coded(xq, yq))) return 1;
    return dec->stKernels.MotionDiffers(recordAt(dec, xp, yp), recordAt(dec, xq, yq));
}

// Whether the filters may change samples of this 8x8 luma block.
struct Exempt {
    const DecObj* dec;
    bool active;
    bool pcmOff;
    bool operator()(int32_t x, int32_t y) const {
        if (!active) return false;
        const uint8_t v = dec->stCtu.pNoFilterMap[(y >> 3) * dec->stGeometry.iWidthIn8 + (x >> 3)];
        return v >= 2 || ((v & 1) && pcmOff);
    }
};

Exempt exemptOf(const DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const bool pcmOff = sps->pcm_enabled_flag && sps->pcm_loop_filter_disabled_flag;
    return {dec, pcmOff || pps->transquant_bypass_enabled_flag != 0, pcmOff};
}

int32_t qpAt(const DecObj* dec, int32_t x, int32_t y) {
    const int32_t minCb = dec->pActiveSps->MinCbLog2SizeY;
    return dec->stCtu.pQpMap[(y >> minCb) * dec->stGeometry.iWidthInMinCbs + (x >> minCb)];
}

// slice_beta_offset and slice_tc_offset of the CTB holding (x, y).
const int8_t* offsetsAt(const DecObj* dec, int32_t x, int32_t y) {
    const SpsRecord* sps = dec->pActiveSps;
    const int32_t rs = (y >> sps->CtbLog2SizeY) * sps->PicWidthInCtbsY + (x >> sps->CtbLog2SizeY);
    return reinterpret_cast<const int8_t*>(&dec->stCtu.psDeblockParamMap[rs]);
}

// All edges of one direction: luma on the 8-sample grid, chroma on the
// 16-sample luma grid with strength 2 only.
void deblockDirection(DecObj* dec, bool vertical) {
    const PicGeometry* geo = &dec->stGeometry;
    const PpsRecord* pps = dec->pActivePps;
    const KernelTable* k = &dec->stKernels;
    DpbPicture* pic = dec->pCurPic;
    const uint8_t* bsMap = vertical ? dec->stCtu.pBsVer : dec->stCtu.pBsHor;
    const int32_t w4 = geo->iWidthIn4;
    const Exempt exempt = exemptOf(dec);
    const int32_t W = geo->iWidth, H = geo->iHeight;
    // Edge position e across, segment position s along.
    const int32_t eEnd = vertical ? W : H, sEnd = vertical ? H : W;
    auto bsAt = [&](int32_t e, int32_t s) {
        return vertical ? bsMap[(s >> 2) * w4 + (e >> 2)] : bsMap[(e >> 2) * w4 + (s >> 2)];
    };
    auto xyOf = [&](int32_t e, int32_t s, int32_t* x, int32_t* y) {
        *x = vertical ? e : s;
        *y = vertical ? s : e;
    };
    const int32_t ls = pic->iLumaStride;
    auto lumaKernel = vertical ? k->DeblockLumaVerFlagged8 : k->DeblockLumaHorFlagged8;
    for (int32_t e = 8; e < eEnd; e += 8)
        for (int32_t s = 0; s < sEnd; s += 8) {
            int32_t beta[2] = {0, 0}, tc[2] = {0, 0};
            uint8_t pf[2] = {0, 0}, qf[2] = {0, 0};
            for (int32_t i = 0; i < 2; ++i) {
                if (s + 4 * i >= sEnd) continue;
                const int32_t bs = bsAt(e, s + 4 * i);
                if (!bs) continue;
                int32_t xq, yq;
                xyOf(e, s + 4 * i, &xq, &yq);
                const int32_t xp = vertical ? xq - 1 : xq, yp = vertical ? yq : yq - 1;
                const int32_t q = (qpAt(dec, xp, yp) + qpAt(dec, xq, yq) + 1) >> 1;
                const int8_t* off = offsetsAt(dec, xq, yq);
                beta[i] = kBeta[clip3(0, 51, q + off[0])];
                tc[i] = kTc[clip3(0, 53, q + 2 * (bs - 1) + off[1])];
                pf[i] = exempt(xp, yp);
                qf[i] = exempt(xq, yq);
            }
            if (!tc[0] && !tc[1]) continue;
            int32_t x, y;
            xyOf(e, s, &x, &y);
            lumaKernel(pic->apOrigin[0] + int64_t{y} * ls + x, ls, beta, tc, pf, qf);
        }
    const int32_t cs = pic->iChromaStride;
    auto chromaKernel = vertical ? k->DeblockChromaVerFlagged8 : k->DeblockChromaHorFlagged8;
    const int32_t cOffset[2] = {pps->pps_cb_qp_offset, pps->pps_cr_qp_offset};
    for (int32_t e = 16; e < eEnd; e += 16)
        for (int32_t s = 0; s < sEnd; s += 16) {
            // Two halves of 4 chroma lines, each with the strength of the
            // luma segment at its start.
            for (int32_t c = 0; c < 2; ++c) {
                int32_t tc[2] = {0, 0};
                uint8_t pf[2] = {0, 0}, qf[2] = {0, 0};
                for (int32_t i = 0; i < 2; ++i) {
                    if (s + 8 * i >= sEnd || bsAt(e, s + 8 * i) != 2) continue;
                    int32_t xq, yq;
                    xyOf(e, s + 8 * i, &xq, &yq);
                    const int32_t xp = vertical ? xq - 1 : xq, yp = vertical ? yq : yq - 1;
                    const int32_t qpc = chromaQp(((qpAt(dec, xp, yp) + qpAt(dec, xq, yq) + 1) >> 1) + cOffset[c]);
                    tc[i] = kTc[clip3(0, 53, qpc + 2 + offsetsAt(dec, xq, yq)[1])];
                    pf[i] = exempt(xp, yp);
                    qf[i] = exempt(xq, yq);
                }
                if (!tc[0] && !tc[1]) continue;
                int32_t x, y;
                xyOf(e, s, &x, &y);
                chromaKernel(pic->apOrigin[1 + c] + int64_t{y / 2} * cs + x / 2, cs, tc, pf, qf);
            }
        }
}

// SAO of one component of the CTB at (ctbX, ctbY).
struct SaoContext {
    DecObj* dec;
    const uint8_t* src[3];     // the deblocked planes
    uint8_t* dst[3];
    int32_t stride[3];
};

int32_t ctbTs(const DecObj* dec, int32_t cx, int32_t cy) {
    return dec->pActivePps->piCtbAddrRsToTs[cy * dec->pActiveSps->PicWidthInCtbsY + cx];
}

// Whether SAO of CTB (cx, cy) may use samples of CTB (nx, ny).
bool openBoundary(const DecObj* dec, int32_t cx, int32_t cy, int32_t nx, int32_t ny) {
    const int32_t width = dec->pActiveSps->PicWidthInCtbsY;
    const int32_t a = cy * width + cx, b = ny * width + nx;
    const CtuBuffers* m = &dec->stCtu;
    const PpsRecord* pps = dec->pActivePps;
    const int32_t ta = ctbTs(dec, cx, cy), tb = ctbTs(dec, nx, ny);
    if (m->piSliceAddrMap[a] != m->piSliceAddrMap[b]) {
        // The later of the two in decoding order decides.
        if (!(tb < ta ? m->pSliceLfAcrossMap[a] : m->pSliceLfAcrossMap[b])) return false;
    }
    if (!pps->loop_filter_across_tiles_enabled_flag && pps->piTileId[ta] != pps->piTileId[tb]) return false;
    return true;
}

void saoCtb(const SaoContext& sc, int32_t cx, int32_t cy, int32_t c, SaoParams* sao) {
    const DecObj* dec = sc.dec;
    const PicGeometry* g = &dec->stGeometry;
    const int32_t log2 = dec->pActiveSps->CtbLog2SizeY - (c ? 1 : 0);
    const int32_t size = 1 << log2;
    const int32_t planeW = c ? g->iChromaWidth : g->iWidth, planeH = c ? g->iChromaHeight : g->iHeight;
    const int32_t x0 = cx << log2, y0 = cy << log2;
    const int32_t w = planeW - x0 < size ? planeW - x0 : size, h = planeH - y0 < size ? planeH - y0 : size;
    const int32_t stride = sc.stride[c];
    uint8_t* dst = sc.dst[c] + int64_t{y0} * stride + x0;
    const uint8_t* src = sc.src[c] + int64_t{y0} * stride + x0;
    const KernelTable* k = &dec->stKernels;
    if (sao->SaoTypeIdx[c] == 1) {
        k->SaoBand8(dst, stride, sao, w, h, c);
    } else {
        const int32_t edges[4] = {x0 == 0, y0 == 0, x0 + w >= planeW, y0 + h >= planeH};
        k->SaoEdge8(dst, src, stride, sao, edges, w, h, c);
        // Samples whose neighbours lie across a closed slice or tile
        // boundary keep their deblocked value.
        const int32_t wc = dec->pActiveSps->PicWidthInCtbsY, hc = dec->pActiveSps->PicHeightInCtbsY;
        bool open[3][3];
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t nx = cx + dx, ny = cy + dy;
                open[dy + 1][dx + 1] = nx < 0 || ny < 0 || nx >= wc || ny >= hc || (dx == 0 && dy == 0) ||
                                       openBoundary(dec, cx, cy, nx, ny);
            }
        const int8_t(*n)[2] = kSaoEdgeNeighbours[sao->SaoEoClass[c]];
        auto check = [&](int32_t x, int32_t y) {
            for (int32_t i = 0; i < 2; ++i) {
                const int32_t nx = x + n[i][0], ny = y + n[i][1];
                const int32_t dx = nx < 0 ? -1 : nx >= size ? 1 : 0, dy = ny < 0 ? -1 : ny >= size ? 1 : 0;
                if (!open[dy + 1][dx + 1]) {
                    dst[int64_t{y} * stride + x] = src[int64_t{y} * stride + x];
                    return;
                }
            }
        };
        for (int32_t x = 0; x < w; ++x) {
            check(x, 0);
            if (h > 1) check(x, h - 1);
        }
        for (int32_t y = 1; y + 1 < h; ++y) {
            check(0, y);
            if (w > 1) check(w - 1, y);
        }
    }
    // PCM and transquant-bypass blocks keep their samples.
    const Exempt exempt = exemptOf(dec);
    if (!exempt.active) return;
    const int32_t block = c ? 4 : 8;
    for (int32_t y = 0; y < h; y += block)
        for (int32_t x = 0; x < w; x += block) {
            const int32_t lx = (x0 + x) << (c ? 1 : 0), ly = (y0 + y) << (c ? 1 : 0);
            if (!exempt(lx, ly)) continue;
            for (int32_t r = 0; r < block && y + r < h; ++r)
                std::memcpy(dst + int64_t{y + r} * stride + x, src + int64_t{y + r} * stride + x,
                            static_cast<size_t>(block < w - x ? block : w - x));
        }
}

void applySao(DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const PicGeometry* g = &dec->stGeometry;
    DpbPicture* pic = dec->pCurPic;
    SaoParams* all = reinterpret_cast<SaoParams*>(dec->stCtu.pSaoParams);
    bool any = false;
    for (int32_t i = 0; i < sps->PicSizeInCtbsY && !any; ++i)
        any = all[i].SaoTypeIdx[0] || all[i].SaoTypeIdx[1] || all[i].SaoTypeIdx[2];
    if (!any) return;
    // The deblocked planes, in the spare plane block at the picture's own
    // layout, so that SAO reads its neighbours unchanged.
    SaoContext sc{};
    sc.dec = dec;
    for (int32_t p = 0; p < 3; ++p) {
        const int64_t offset = pic->apOrigin[p] - pic->apPlaneBase[0];
        uint8_t* copy = dec->stCtu.pSparePlanes + offset;
        sc.src[p] = copy;
        sc.dst[p] = pic->apOrigin[p];
        sc.stride[p] = p ? pic->iChromaStride : pic->iLumaStride;
        const int32_t w = p ? g->iChromaWidth : g->iWidth, h = p ? g->iChromaHeight : g->iHeight;
        dec->stKernels.CopyRectAny8(pic->apOrigin[p], copy, w, h, sc.stride[p]);
    }
    for (int32_t cy = 0; cy < sps->PicHeightInCtbsY; ++cy)
        for (int32_t cx = 0; cx < sps->PicWidthInCtbsY; ++cx) {
            SaoParams* sao = &all[cy * sps->PicWidthInCtbsY + cx];
            for (int32_t c = 0; c < 3; ++c)
                if (sao->SaoTypeIdx[c] == 1 || sao->SaoTypeIdx[c] == 2) saoCtb(sc, cx, cy, c, sao);
        }
}

}  // namespace

void ComputeBoundaryStrength(DecObj* dec, const CtuRecord* ctu) {
    const PicGeometry* geo = &dec->stGeometry;
    const SliceHeader* sh = &dec->stSlice;
    const PpsRecord* pps = dec->pActivePps;
    const int32_t w4 = geo->iWidthIn4;
    const int32_t C = ctu->CtbSizeY;
    const int32_t right = ctu->iX + C < geo->iWidth ? ctu->iX + C : geo->iWidth;
    const int32_t bottom = ctu->iBottomLimit;
    uint8_t* bsV = dec->stCtu.pBsVer;
    uint8_t* bsH = dec->stCtu.pBsHor;
    for (int32_t y = ctu->iY; y < bottom; y += 4) {
        std::memset(&bsV[(y >> 2) * w4 + (ctu->iX >> 2)], 0, static_cast<size_t>((right - ctu->iX) >> 2));
        std::memset(&bsH[(y >> 2) * w4 + (ctu->iX >> 2)], 0, static_cast<size_t>((right - ctu->iX) >> 2));
    }
    if (sh->slice_deblocking_filter_disabled_flag) return;
    // Edge kinds of the CTB, per 4x4 unit: its left and its top edge.
    uint8_t kindV[16][16], kindH[16][16];
    std::memset(kindV, 0, sizeof kindV);
    std::memset(kindH, 0, sizeof kindH);
    const bool leftClosed = (ctu->bLeftOtherSlice && !sh->slice_loop_filter_across_slices_enabled_flag) ||
                            (ctu->bLeftOtherTile && !pps->loop_filter_across_tiles_enabled_flag);
    const bool topClosed = (ctu->bAboveOtherSlice && !sh->slice_loop_filter_across_slices_enabled_flag) ||
                           (ctu->bAboveOtherTile && !pps->loop_filter_across_tiles_enabled_flag);
    auto markV = [&](int32_t x, int32_t y0, int32_t n, uint8_t kind) {
        if (x == 0 || (x & 7) || x >= right) return;
        if (x == ctu->iX && leftClosed) return;
        for (int32_t y = y0; y < y0 + n && y < bottom; y += 4) {
            uint8_t& k = kindV[(y - ctu->iY) >> 2][(x - ctu->iX) >> 2];
            if (kind > k) k = kind;
        }
    };
    auto markH = [&](int32_t x0, int32_t y, int32_t n, uint8_t kind) {
        if (y == 0 || (y & 7) || y >= bottom) return;
        if (y == ctu->iY && topClosed) return;
        for (int32_t x = x0; x < x0 + n && x < right; x += 4) {
            uint8_t& k = kindH[(y - ctu->iY) >> 2][(x - ctu->iX) >> 2];
            if (kind > k) k = kind;
        }
    };
    int32_t firstTu = 0;
    for (int32_t i = 0; i < ctu->iNumCu; ++i) {
        const CuRecord* cu = &ctu->astCu[i];
        const int32_t n = 1 << cu->log2CbSize, x0 = cu->x0, y0 = cu->y0;
        if (cu->CuPredMode == MODE_SKIP || !cu->rqt_root_cbf || cu->pcm_flag || cu->iNumTu == 0) {
            markV(x0, y0, n, EDGE_TU);
            markH(x0, y0, n, EDGE_TU);
        } else {
            for (int32_t t = firstTu; t < firstTu + cu->iNumTu; ++t) {
                const TuRecord* tu = &ctu->astTu[t];
                const int32_t s = 1 << tu->log2TrafoSize;
                markV(tu->x0, tu->y0, s, EDGE_TU);
                markH(tu->x0, tu->y0, s, EDGE_TU);
            }
        }
        firstTu += cu->iNumTu;
        if (cu->CuPredMode == MODE_INTRA || cu->CuPredMode == MODE_SKIP) continue;
        switch (cu->PartMode) {
            case PART_2NxN: markH(x0, y0 + n / 2, n, EDGE_PU); break;
            case PART_Nx2N: markV(x0 + n / 2, y0, n, EDGE_PU); break;
            case PART_NxN:
                markH(x0, y0 + n / 2, n, EDGE_PU);
                markV(x0 + n / 2, y0, n, EDGE_PU);
                break;
            case PART_2NxnU: markH(x0, y0 + n / 4, n, EDGE_PU); break;
            case PART_2NxnD: markH(x0, y0 + 3 * n / 4, n, EDGE_PU); break;
            case PART_nLx2N: markV(x0 + n / 4, y0, n, EDGE_PU); break;
            case PART_nRx2N: markV(x0 + 3 * n / 4, y0, n, EDGE_PU); break;
            default: break;
        }
    }
    const Geometry g{dec, w4};
    for (int32_t y = ctu->iY; y < bottom; y += 4)
        for (int32_t x = ctu->iX; x < right; x += 4) {
            const uint8_t kv = kindV[(y - ctu->iY) >> 2][(x - ctu->iX) >> 2];
            if (kv) bsV[(y >> 2) * w4 + (x >> 2)] = static_cast<uint8_t>(strength(dec, g, kv, x - 1, y, x, y));
            const uint8_t kh = kindH[(y - ctu->iY) >> 2][(x - ctu->iX) >> 2];
            if (kh) bsH[(y >> 2) * w4 + (x >> 2)] = static_cast<uint8_t>(strength(dec, g, kh, x, y - 1, x, y));
        }
}

void FilterPicture(DecObj* dec) {
    deblockDirection(dec, true);
    deblockDirection(dec, false);
    applySao(dec);
}
