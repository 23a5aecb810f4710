#include "hevc/LoopFilter.h"

#include "hevc/DecObj.h"
#include "hevc/InterPred.h"

#include <cstddef>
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
    const MotionRecord* p = recordAt(dec, xp, yp);
    const MotionRecord* q = recordAt(dec, xq, yq);
    // Both sides of one prediction unit, or of two with the very same
    // motion (vectors, flags, pictures): strength 0 without the comparison.
    if (p == q || std::memcmp(p, q, offsetof(MotionRecord, refIdx)) == 0) return 0;
    return dec->stKernels.MotionDiffers(p, q);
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

// Where the filters of one CTU stand: the picture, its size and the
// CTU's clipped extent.
struct CtuArea {
    int32_t x0, y0;        // the CTU's top-left luma sample
    int32_t right, last;   // its right and bottom limits inside the picture
    int32_t C;             // CtbSizeY
    bool endsRow;          // the CTU ends its picture row
};

// The strength of the luma edge at position e across, s along, from the
// CTU's own arrays or, for the 8 columns before it, from the strengths
// the CTU to the left saved.
struct BsSource {
    const CtuArea* a;
    const uint8_t (*bsV)[16];
    const uint8_t (*bsH)[16];
    const uint8_t* saved;   // this CTB row's saved horizontal strengths
    uint8_t vertical(int32_t e, int32_t s) const { return bsV[(s - a->y0) >> 2][(e - a->x0) >> 2]; }
    uint8_t horizontal(int32_t e, int32_t s) const {
        if (s < a->x0) return saved[((e - a->y0) >> 2) * 2 + ((s - (a->x0 - 8)) >> 2)];
        return bsH[(e - a->y0) >> 2][(s - a->x0) >> 2];
    }
};

// The edges of one direction between eBegin and eEnd (across) and sBegin
// and sEnd (along): luma on the 8-sample grid, chroma on the 16-sample
// luma grid with strength 2 only.
void deblockEdges(DecObj* dec, const BsSource& bs, bool vertical, int32_t eBegin, int32_t eEnd, int32_t sBegin,
                  int32_t sEnd) {
    const PpsRecord* pps = dec->pActivePps;
    const KernelTable* k = &dec->stKernels;
    DpbPicture* pic = dec->pCurPic;
    const Exempt exempt = exemptOf(dec);
    auto bsAt = [&](int32_t e, int32_t s) { return vertical ? bs.vertical(e, s) : bs.horizontal(e, s); };
    auto xyOf = [&](int32_t e, int32_t s, int32_t* x, int32_t* y) {
        *x = vertical ? e : s;
        *y = vertical ? s : e;
    };
    const int32_t ls = pic->iLumaStride;
    // Pictures that may hold exempt blocks take the flagged kernels, which
    // honour the per-side flags; the plain ones (SIMD where the processor
    // has it) ignore the flags and read beta from the first entry alone.
    auto lumaKernel = exempt.active ? (vertical ? k->DeblockLumaVerFlagged8 : k->DeblockLumaHorFlagged8)
                                    : (vertical ? k->DeblockLumaVer8 : k->DeblockLumaHor8);
    for (int32_t e = eBegin; e < eEnd; e += 8)
        for (int32_t s = sBegin; s < sEnd; s += 8) {
            // Both halves lie in one 8x8 block on each side and in one CTB,
            // so they share Q and the offsets, and beta: both entries hold
            // it even where one half has strength 0.
            int32_t beta[2] = {0, 0}, tc[2] = {0, 0};
            uint8_t pf[2] = {0, 0}, qf[2] = {0, 0};
            for (int32_t i = 0; i < 2; ++i) {
                if (s + 4 * i >= sEnd) continue;
                const int32_t strength = bsAt(e, s + 4 * i);
                if (!strength) continue;
                int32_t xq, yq;
                xyOf(e, s + 4 * i, &xq, &yq);
                const int32_t xp = vertical ? xq - 1 : xq, yp = vertical ? yq : yq - 1;
                const int32_t q = (qpAt(dec, xp, yp) + qpAt(dec, xq, yq) + 1) >> 1;
                const int8_t* off = offsetsAt(dec, xq, yq);
                beta[0] = beta[1] = kBeta[clip3(0, 51, q + off[0])];
                tc[i] = kTc[clip3(0, 53, q + 2 * (strength - 1) + off[1])];
                pf[i] = exempt(xp, yp);
                qf[i] = exempt(xq, yq);
            }
            if (!tc[0] && !tc[1]) continue;
            int32_t x, y;
            xyOf(e, s, &x, &y);
            lumaKernel(pic->apOrigin[0] + int64_t{y} * ls + x, ls, beta, tc, pf, qf);
        }
    const int32_t cs = pic->iChromaStride;
    auto chromaKernel = exempt.active ? (vertical ? k->DeblockChromaVerFlagged8 : k->DeblockChromaHorFlagged8)
                                      : (vertical ? k->DeblockChromaVer8 : k->DeblockChromaHor8);
    const int32_t cOffset[2] = {pps->pps_cb_qp_offset, pps->pps_cr_qp_offset};
    const int32_t eFirst = (eBegin + 15) & ~15;
    for (int32_t e = eFirst; e < eEnd; e += 16)
        for (int32_t s = sBegin; s < sEnd; s += 16) {
            // Two halves of 4 chroma lines, each with the strength of the
            // luma segment at its start.
            for (int32_t c = 0; c < 2; ++c) {
                int32_t tc[2] = {0, 0};
                uint8_t pf[2] = {0, 0}, qf[2] = {0, 0};
                for (int32_t i = 0; i < 2; ++i) {
                    if (s + 8 * i < 0 || s + 8 * i >= sEnd || bsAt(e, s + 8 * i) != 2) continue;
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

// SAO marks a CTU's component as filtered by moving its type from 1 or 2
// to 3 or 4: from then on its deblocked samples are in the source planes
// and no longer in the picture.
constexpr uint8_t kSaoFiltered = 2;

bool saoFiltered(const SaoParams* all, int32_t widthInCtbs, int32_t cx, int32_t cy, int32_t c) {
    return all[cy * widthInCtbs + cx].SaoTypeIdx[c] > 2;
}

// One component of the CTB at (cx, cy), whose type is 1 or 2.
void saoComponent(DecObj* dec, int32_t cx, int32_t cy, int32_t c, SaoParams* sao) {
    const SpsRecord* sps = dec->pActiveSps;
    const PicGeometry* g = &dec->stGeometry;
    const DpbPicture* pic = dec->pCurPic;
    const KernelTable* k = &dec->stKernels;
    const SaoParams* all = reinterpret_cast<const SaoParams*>(dec->stCtu.pSaoParams);
    const int32_t wc = sps->PicWidthInCtbsY, hc = sps->PicHeightInCtbsY;
    const int32_t log2 = sps->CtbLog2SizeY - (c ? 1 : 0);
    const int32_t size = 1 << log2;
    const int32_t planeW = c ? g->iChromaWidth : g->iWidth, planeH = c ? g->iChromaHeight : g->iHeight;
    const int32_t x0 = cx << log2, y0 = cy << log2;
    const int32_t w = planeW - x0 < size ? planeW - x0 : size, h = planeH - y0 < size ? planeH - y0 : size;
    const int32_t stride = c ? pic->iChromaStride : pic->iLumaStride;
    uint8_t* dst = pic->apOrigin[c] + int64_t{y0} * stride + x0;
    uint8_t* src = dec->stCtu.pSaoSourcePlanes + (pic->apOrigin[c] - pic->apPlaneBase[0]) + int64_t{y0} * stride + x0;
    // The CTU's own deblocked samples, for its neighbours and for the
    // restores below.
    k->CopyRectAny8(dst, src, w, h, stride);
    if (sao->SaoTypeIdx[c] == 1) {
        k->SaoBand8(dst, stride, sao, w, h, c);
    } else {
        // The one-sample ring around the CTU: from the picture where its
        // owner has not been filtered yet, else it is in the source planes.
        auto ring = [&](int32_t dx, int32_t dy, int32_t x, int32_t y, int32_t n, bool alongX) {
            const int32_t nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= wc || ny >= hc || saoFiltered(all, wc, nx, ny, c)) return;
            if (alongX)
                k->CopyRectAny8(dst + int64_t{y} * stride + x, src + int64_t{y} * stride + x, n, 1, stride);
            else
                k->CopyRectAny8(dst + int64_t{y} * stride + x, src + int64_t{y} * stride + x, 1, n, stride);
        };
        ring(-1, 0, -1, 0, h, false);
        ring(1, 0, w, 0, h, false);
        for (int32_t dy = -1; dy <= 1; dy += 2) {
            const int32_t y = dy < 0 ? -1 : h;
            ring(-1, dy, -1, y, 1, true);
            ring(0, dy, 0, y, w, true);
            ring(1, dy, w, y, 1, true);
        }
        const int32_t edges[4] = {x0 == 0, y0 == 0, x0 + w >= planeW, y0 + h >= planeH};
        k->SaoEdge8(dst, src, stride, sao, edges, w, h, c);
        // Samples whose neighbours lie across a closed slice or tile
        // boundary keep their deblocked value.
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
    RestorePcmBypassSamples(dec, cx << sps->CtbLog2SizeY, cy << sps->CtbLog2SizeY, c);
    sao->SaoTypeIdx[c] = static_cast<uint8_t>(sao->SaoTypeIdx[c] + kSaoFiltered);
}

}  // namespace

void RestorePcmBypassSamples(DecObj* dec, int32_t x, int32_t y, int32_t c) {
    const Exempt exempt = exemptOf(dec);
    if (!exempt.active) return;
    const PicGeometry* g = &dec->stGeometry;
    const DpbPicture* pic = dec->pCurPic;
    const int32_t shift = c ? 1 : 0;
    const int32_t size = dec->pActiveSps->CtbSizeY >> shift;
    const int32_t planeW = c ? g->iChromaWidth : g->iWidth, planeH = c ? g->iChromaHeight : g->iHeight;
    const int32_t x0 = x >> shift, y0 = y >> shift;
    const int32_t w = planeW - x0 < size ? planeW - x0 : size, h = planeH - y0 < size ? planeH - y0 : size;
    const int32_t stride = c ? pic->iChromaStride : pic->iLumaStride;
    uint8_t* dst = pic->apOrigin[c] + int64_t{y0} * stride + x0;
    const uint8_t* src =
        dec->stCtu.pSaoSourcePlanes + (pic->apOrigin[c] - pic->apPlaneBase[0]) + int64_t{y0} * stride + x0;
    const int32_t block = c ? 4 : 8;
    for (int32_t by = 0; by < h; by += block)
        for (int32_t bx = 0; bx < w; bx += block) {
            if (!exempt((x0 + bx) << shift, (y0 + by) << shift)) continue;
            for (int32_t r = 0; r < block && by + r < h; ++r)
                std::memcpy(dst + int64_t{by + r} * stride + bx, src + int64_t{by + r} * stride + bx,
                            static_cast<size_t>(block < w - bx ? block : w - bx));
        }
}

namespace {

// Edge kinds of one CTU, per 4x4 unit: its left and its top edge.
struct EdgeKinds {
    const CtuRecord* ctu;
    int32_t right, bottom;
    bool leftClosed, topClosed;
    uint8_t v[16][16];
    uint8_t h[16][16];
    void markV(int32_t x, int32_t y0, int32_t n, uint8_t kind) {
        if (x == 0 || (x & 7) || x >= right) return;
        if (x == ctu->iX && leftClosed) return;
        for (int32_t y = y0; y < y0 + n && y < bottom; y += 4) {
            uint8_t& k = v[(y - ctu->iY) >> 2][(x - ctu->iX) >> 2];
            if (kind > k) k = kind;
        }
    }
    void markH(int32_t x0, int32_t y, int32_t n, uint8_t kind) {
        if (y == 0 || (y & 7) || y >= bottom) return;
        if (y == ctu->iY && topClosed) return;
        for (int32_t x = x0; x < x0 + n && x < right; x += 4) {
            uint8_t& k = h[(y - ctu->iY) >> 2][(x - ctu->iX) >> 2];
            if (kind > k) k = kind;
        }
    }
};

// A square's top and left edges.
void EdgeBs(EdgeKinds* kinds, int32_t x0, int32_t y0, int32_t n) {
    kinds->markV(x0, y0, n, EDGE_TU);
    kinds->markH(x0, y0, n, EDGE_TU);
}

// The inner prediction-unit edges of an inter coding unit.
void EdgeBsPartitioned(EdgeKinds* kinds, const CuRecord* cu) {
    const int32_t n = 1 << cu->log2CbSize, x0 = cu->x0, y0 = cu->y0;
    switch (cu->PartMode) {
        case PART_2NxN: kinds->markH(x0, y0 + n / 2, n, EDGE_PU); break;
        case PART_Nx2N: kinds->markV(x0 + n / 2, y0, n, EDGE_PU); break;
        case PART_NxN:
            kinds->markH(x0, y0 + n / 2, n, EDGE_PU);
            kinds->markV(x0 + n / 2, y0, n, EDGE_PU);
            break;
        case PART_2NxnU: kinds->markH(x0, y0 + n / 4, n, EDGE_PU); break;
        case PART_2NxnD: kinds->markH(x0, y0 + 3 * n / 4, n, EDGE_PU); break;
        case PART_nLx2N: kinds->markV(x0 + n / 4, y0, n, EDGE_PU); break;
        case PART_nRx2N: kinds->markV(x0 + 3 * n / 4, y0, n, EDGE_PU); break;
        default: break;
    }
}

}  // namespace

void ComputeBoundaryStrength(DecObj* dec, const CtuRecord* ctu, uint8_t bsV[16][16], uint8_t bsH[16][16]) {
    const PicGeometry* geo = &dec->stGeometry;
    const SliceHeader* sh = &dec->stSlice;
    const PpsRecord* pps = dec->pActivePps;
    std::memset(bsV, 0, 16 * 16);
    std::memset(bsH, 0, 16 * 16);
    if (sh->slice_deblocking_filter_disabled_flag) return;
    EdgeKinds kinds;
    std::memset(&kinds, 0, sizeof kinds);
    kinds.ctu = ctu;
    kinds.right = ctu->iX + ctu->CtbSizeY < geo->iWidth ? ctu->iX + ctu->CtbSizeY : geo->iWidth;
    kinds.bottom = ctu->iBottomLimit;
    kinds.leftClosed = (ctu->bLeftOtherSlice && !sh->slice_loop_filter_across_slices_enabled_flag) ||
                       (ctu->bLeftOtherTile && !pps->loop_filter_across_tiles_enabled_flag);
    kinds.topClosed = (ctu->bAboveOtherSlice && !sh->slice_loop_filter_across_slices_enabled_flag) ||
                      (ctu->bAboveOtherTile && !pps->loop_filter_across_tiles_enabled_flag);
    int32_t firstTu = 0;
    for (int32_t i = 0; i < ctu->iNumCu; ++i) {
        const CuRecord* cu = &ctu->astCu[i];
        if (cu->CuPredMode == MODE_SKIP || !cu->rqt_root_cbf || cu->pcm_flag || cu->iNumTu == 0) {
            EdgeBs(&kinds, cu->x0, cu->y0, 1 << cu->log2CbSize);
        } else {
            for (int32_t t = firstTu; t < firstTu + cu->iNumTu; ++t) {
                const TuRecord* tu = &ctu->astTu[t];
                EdgeBs(&kinds, tu->x0, tu->y0, 1 << tu->log2TrafoSize);
            }
        }
        firstTu += cu->iNumTu;
        if (cu->CuPredMode != MODE_INTRA && cu->CuPredMode != MODE_SKIP) EdgeBsPartitioned(&kinds, cu);
    }
    const Geometry g{dec, geo->iWidthIn4};
    for (int32_t y = ctu->iY; y < kinds.bottom; y += 4)
        for (int32_t x = ctu->iX; x < kinds.right; x += 4) {
            const int32_t r = (y - ctu->iY) >> 2, c = (x - ctu->iX) >> 2;
            if (kinds.v[r][c]) bsV[r][c] = static_cast<uint8_t>(strength(dec, g, kinds.v[r][c], x - 1, y, x, y));
            if (kinds.h[r][c]) bsH[r][c] = static_cast<uint8_t>(strength(dec, g, kinds.h[r][c], x, y - 1, x, y));
        }
}

void DeblockCtu(DecObj* dec, const CtuRecord* ctu, int32_t x0, int32_t y0, const uint8_t bsV[16][16],
                const uint8_t bsH[16][16]) {
    const PicGeometry* geo = &dec->stGeometry;
    const int32_t C = ctu->CtbSizeY, W = geo->iWidth, H = geo->iHeight;
    CtuArea a{x0, y0, x0 + C < W ? x0 + C : W, y0 + C < H ? y0 + C : H, C, x0 + C >= W};
    uint8_t* saved = dec->stCtu.pSavedHorizontalBs + int64_t{y0 >> ctu->CtbLog2SizeY} * kSavedBsPerRow;
    const BsSource bs{&a, bsV, bsH, saved};
    // Vertical edges inside the CTU, then the horizontal ones, which stop
    // 8 columns short of the CTU's right end (the next CTU's left edge
    // changes those columns first) and take over the 8 columns the CTU to
    // the left left over.
    deblockEdges(dec, bs, true, x0 ? x0 : 8, a.right, y0, a.last);
    const int32_t sBegin = x0 ? x0 - 8 : 0;
    const int32_t sEnd = a.endsRow ? W : a.right - 8;
    deblockEdges(dec, bs, false, y0 ? y0 : 8, a.last, sBegin, sEnd);
    if (a.endsRow) return;
    for (int32_t r = 0; r < (C >> 2); ++r) {
        saved[2 * r] = bsH[r][(C >> 2) - 2];
        saved[2 * r + 1] = bsH[r][(C >> 2) - 1];
    }
}

void ApplySaoCtu(DecObj* dec, int32_t x, int32_t y) {
    const SpsRecord* sps = dec->pActiveSps;
    const int32_t cx = x >> sps->CtbLog2SizeY, cy = y >> sps->CtbLog2SizeY;
    SaoParams* sao = reinterpret_cast<SaoParams*>(dec->stCtu.pSaoParams) + cy * sps->PicWidthInCtbsY + cx;
    for (int32_t c = 0; c < 3; ++c)
        if (sao->SaoTypeIdx[c] == 1 || sao->SaoTypeIdx[c] == 2) saoComponent(dec, cx, cy, c, sao);
}

void FilterCtu(DecObj* dec, const CtuRecord* ctu) {
    uint8_t bsV[16][16], bsH[16][16];
    ComputeBoundaryStrength(dec, ctu, bsV, bsH);
    const int32_t x = ctu->iX, y = ctu->iY, C = ctu->CtbSizeY;
    DeblockCtu(dec, ctu, x, y, bsV, bsH);
    // SAO runs one CTU column and one CTB row behind deblocking, so that
    // every sample it reads around a CTU is deblocked for good.
    const int32_t W = dec->stGeometry.iWidth, H = dec->stGeometry.iHeight;
    const bool lastColumn = x >= W - C, lastRow = y >= H - C;
    if (y > 0) {
        if (x > 0) ApplySaoCtu(dec, x - C, y - C);
        if (lastColumn) ApplySaoCtu(dec, x, y - C);
    }
    if (x > 0 && lastRow) ApplySaoCtu(dec, x - C, y);
    if (lastColumn && lastRow) ApplySaoCtu(dec, x, y);
}
