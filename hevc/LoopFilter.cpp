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

// QP and the slice's deblocking offsets at a luma position, from maps
// whose addresses and sizes are read once per pass.
struct EdgeParams {
    const uint8_t* qp;
    int32_t qpStride, minCbLog2;
    const int16_t* offsets;   // per CTB in raster order
    int32_t ctbStride, ctbLog2;
    explicit EdgeParams(const DecObj* dec)
        : qp(dec->stCtu.pQpMap),
          qpStride(dec->stGeometry.iWidthInMinCbs),
          minCbLog2(dec->pActiveSps->MinCbLog2SizeY),
          offsets(dec->stCtu.psDeblockParamMap),
          ctbStride(dec->pActiveSps->PicWidthInCtbsY),
          ctbLog2(dec->pActiveSps->CtbLog2SizeY) {}
    int32_t qpAt(int32_t x, int32_t y) const { return qp[(y >> minCbLog2) * qpStride + (x >> minCbLog2)]; }
    // The average QP of the two sides.
    int32_t qpAcross(int32_t xp, int32_t yp, int32_t xq, int32_t yq) const {
        return (qpAt(xp, yp) + qpAt(xq, yq) + 1) >> 1;
    }
    // slice_beta_offset and slice_tc_offset of the CTB holding (x, y).
    const int8_t* offsetsAt(int32_t x, int32_t y) const {
        return reinterpret_cast<const int8_t*>(&offsets[(y >> ctbLog2) * ctbStride + (x >> ctbLog2)]);
    }
};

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
    // Per 4-column unit of the CTU, nonzero where a vertical edge of the
    // column has a strength.
    uint8_t columns[16];
    void findColumns() {
        for (int32_t c = 0; c < 16; ++c) columns[c] = 0;
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t c = 0; c < 16; ++c) columns[c] |= bsV[r][c];
    }
    // Whether no segment of the edge line at e (a column for vertical
    // edges, a row for horizontal ones) has a strength; most lines have none.
    bool lineEmpty(bool vertical, int32_t e) const {
        if (vertical) return columns[(e - a->x0) >> 2] == 0;
        const int32_t r = (e - a->y0) >> 2;
        // The saved strengths of the CTU to the left, if there is one.
        uint8_t any = a->x0 ? static_cast<uint8_t>(saved[2 * r] | saved[2 * r + 1]) : uint8_t{0};
        for (int32_t c = 0; c < 16; ++c) any |= bsH[r][c];
        return any == 0;
    }
};

// The edges of one direction between eBegin and eEnd (across) and sBegin
// and sEnd (along): luma on the 8-sample grid, chroma on the 16-sample
// luma grid with strength 2 only.
template <bool Vertical>
void deblockEdges(DecObj* dec, const BsSource& bs, int32_t eBegin, int32_t eEnd, int32_t sBegin, int32_t sEnd) {
    const PpsRecord* pps = dec->pActivePps;
    const KernelTable* k = &dec->stKernels;
    const DpbPicture* pic = dec->pCurPic;
    const Exempt exempt = exemptOf(dec);
    const EdgeParams params(dec);
    auto bsAt = [&](int32_t e, int32_t s) -> int32_t { return Vertical ? bs.vertical(e, s) : bs.horizontal(e, s); };
    // The sample positions either side of the edge at e, s.
    struct Sides {
        int32_t xp, yp, xq, yq;
    };
    auto sidesOf = [](int32_t e, int32_t s) {
        return Vertical ? Sides{e - 1, s, e, s} : Sides{s, e - 1, s, e};
    };
    uint8_t* const luma = pic->apOrigin[0];
    const int32_t ls = pic->iLumaStride;
    // Pictures that may hold exempt blocks take the flagged kernels, which
    // honour the per-side flags; the plain ones (SIMD where the processor
    // has it) ignore the flags and read beta from the first entry alone.
    const DeblockLumaFn8 lumaKernel = exempt.active ? (Vertical ? k->DeblockLumaVerFlagged8 : k->DeblockLumaHorFlagged8)
                                                    : (Vertical ? k->DeblockLumaVer8 : k->DeblockLumaHor8);
    for (int32_t e = eBegin; e < eEnd; e += 8) {
        if (bs.lineEmpty(Vertical, e)) continue;
        for (int32_t s = sBegin; s < sEnd; s += 8) {
            // Most segments have strength 0 on both halves.
            const int32_t strength[2] = {bsAt(e, s), s + 4 < sEnd ? bsAt(e, s + 4) : 0};
            if (!(strength[0] | strength[1])) continue;
            // Both halves lie in one 8x8 block on each side and in one CTB,
            // so they share Q, the offsets, beta and the exempt flags; both
            // beta entries hold it even where one half has strength 0.
            const Sides at = sidesOf(e, s);
            const int32_t q = params.qpAcross(at.xp, at.yp, at.xq, at.yq);
            const int8_t* off = params.offsetsAt(at.xq, at.yq);
            const int32_t b = kBeta[clip3(0, 51, q + off[0])];
            const int32_t beta[2] = {b, b};
            int32_t tc[2] = {0, 0};
            for (int32_t i = 0; i < 2; ++i)
                if (strength[i]) tc[i] = kTc[clip3(0, 53, q + 2 * (strength[i] - 1) + off[1])];
            if (!(tc[0] | tc[1])) continue;
            const uint8_t p = exempt(at.xp, at.yp), qx = exempt(at.xq, at.yq);
            const uint8_t pf[2] = {tc[0] ? p : uint8_t{0}, tc[1] ? p : uint8_t{0}};
            const uint8_t qf[2] = {tc[0] ? qx : uint8_t{0}, tc[1] ? qx : uint8_t{0}};
            lumaKernel(luma + int64_t{at.yq} * ls + at.xq, ls, beta, tc, pf, qf);
        }
    }
    const int32_t cs = pic->iChromaStride;
    const DeblockChromaFn8 chromaKernel =
        exempt.active ? (Vertical ? k->DeblockChromaVerFlagged8 : k->DeblockChromaHorFlagged8)
                      : (Vertical ? k->DeblockChromaVer8 : k->DeblockChromaHor8);
    const int32_t cOffset[2] = {pps->pps_cb_qp_offset, pps->pps_cr_qp_offset};
    const int32_t eFirst = (eBegin + 15) & ~15;
    for (int32_t e = eFirst; e < eEnd; e += 16) {
        if (bs.lineEmpty(Vertical, e)) continue;
        for (int32_t s = sBegin; s < sEnd; s += 16) {
            // Two halves of 4 chroma lines, each with the strength of the
            // luma segment at its start.
            bool filtered[2];
            for (int32_t i = 0; i < 2; ++i) filtered[i] = s + 8 * i < sEnd && bsAt(e, s + 8 * i) == 2;
            if (!filtered[0] && !filtered[1]) continue;
            int32_t q[2] = {0, 0}, tcOffset[2] = {0, 0};
            uint8_t pf[2] = {0, 0}, qf[2] = {0, 0};
            for (int32_t i = 0; i < 2; ++i) {
                if (!filtered[i]) continue;
                const Sides half = sidesOf(e, s + 8 * i);
                q[i] = params.qpAcross(half.xp, half.yp, half.xq, half.yq);
                tcOffset[i] = params.offsetsAt(half.xq, half.yq)[1];
                pf[i] = exempt(half.xp, half.yp);
                qf[i] = exempt(half.xq, half.yq);
            }
            const Sides at = sidesOf(e, s);
            for (int32_t c = 0; c < 2; ++c) {
                int32_t tc[2] = {0, 0};
                for (int32_t i = 0; i < 2; ++i)
                    if (filtered[i]) tc[i] = kTc[clip3(0, 53, chromaQp(q[i] + cOffset[c]) + 2 + tcOffset[i])];
                if (!(tc[0] | tc[1])) continue;
                chromaKernel(pic->apOrigin[1 + c] + int64_t{at.yq / 2} * cs + at.xq / 2, cs, tc, pf, qf);
            }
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
    // restores below. The band offset changes each sample on its own, so
    // without PCM or bypass blocks to restore, only the CTU's outer ring is
    // read again (by the neighbours' edge offsets).
    if (sao->SaoTypeIdx[c] == 1 && !exemptOf(dec).active) {
        k->CopyRectAny8(dst, src, w, 1, stride);
        k->CopyRectAny8(dst + int64_t{h - 1} * stride, src + int64_t{h - 1} * stride, w, 1, stride);
        for (int32_t y = 1; y + 1 < h; ++y) {
            src[int64_t{y} * stride] = dst[int64_t{y} * stride];
            src[int64_t{y} * stride + w - 1] = dst[int64_t{y} * stride + w - 1];
        }
    } else {
        k->CopyRectAny8(dst, src, w, h, stride);
    }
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

// The units of one row of edge kinds that have an edge, as bits.
uint32_t markedUnits(const uint8_t (&row)[16]) {
    uint32_t m = 0;
    for (int32_t c = 0; c < 16; ++c) m |= uint32_t{row[c] != 0} << c;
    return m;
}

// The strength of the edge between 4x4 units p and q (indices into the
// picture's 4x4 maps, their motion records in pRecords and qRecords).
struct Strength {
    const uint8_t* intra;
    const uint8_t* coded;
    const int32_t* motionIndex;
    MotionDiffersFn differs;
    uint8_t operator()(uint8_t kind, int32_t p, int32_t q, const MotionRecord* pRecords,
                       const MotionRecord* qRecords) const {
        if ((intra[p] & intra[q]) != 255) return 2;
        if (kind == EDGE_TU && (coded[p] | coded[q])) return 1;
        const MotionRecord* mp = pRecords + motionIndex[p];
        const MotionRecord* mq = qRecords + motionIndex[q];
        // Both sides of one prediction unit, or of two with the very same
        // motion (vectors, flags, pictures): strength 0 without the comparison.
        if (mp == mq || std::memcmp(mp, mq, offsetof(MotionRecord, refIdx)) == 0) return 0;
        return static_cast<uint8_t>(differs(mp, mq));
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
    // The records of the CTU's row and of the row above (the P side of
    // the CTU's top edge).
    const MotionRecord* records = MotionRecordsOfRow(dec, ctu->iY);
    const Strength st{dec->stCtu.pIntraModeMap, dec->stCtu.pCodedMap, dec->stCtu.piMotionIndexMap,
                      dec->stKernels.MotionDiffers};
    const int32_t w4 = geo->iWidthIn4;
    const int32_t rows = (kinds.bottom - ctu->iY + 3) >> 2;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t unit = ((ctu->iY >> 2) + r) * w4 + (ctu->iX >> 2);
        for (uint32_t m = markedUnits(kinds.v[r]); m; m &= m - 1) {
            const int32_t c = __builtin_ctz(m);
            bsV[r][c] = st(kinds.v[r][c], unit + c - 1, unit + c, records, records);
        }
        if (r & 1) continue;   // horizontal edges on the 8-sample grid only
        // (The picture's top edge is never marked.)
        const MotionRecord* above = r || !ctu->iY ? records : MotionRecordsOfRow(dec, ctu->iY - 1);
        for (uint32_t m = markedUnits(kinds.h[r]); m; m &= m - 1) {
            const int32_t c = __builtin_ctz(m);
            bsH[r][c] = st(kinds.h[r][c], unit + c - w4, unit + c, above, records);
        }
    }
}

void DeblockCtu(DecObj* dec, const CtuRecord* ctu, int32_t x0, int32_t y0, const uint8_t bsV[16][16],
                const uint8_t bsH[16][16]) {
    const PicGeometry* geo = &dec->stGeometry;
    const int32_t C = ctu->CtbSizeY, W = geo->iWidth, H = geo->iHeight;
    CtuArea a{x0, y0, x0 + C < W ? x0 + C : W, y0 + C < H ? y0 + C : H, C, x0 + C >= W};
    uint8_t* saved = dec->stCtu.pSavedHorizontalBs + int64_t{y0 >> ctu->CtbLog2SizeY} * kSavedBsPerRow;
    BsSource bs{&a, bsV, bsH, saved, {}};
    bs.findColumns();
    // Vertical edges inside the CTU, then the horizontal ones, which stop
    // 8 columns short of the CTU's right end (the next CTU's left edge
    // changes those columns first) and take over the 8 columns the CTU to
    // the left left over.
    deblockEdges<true>(dec, bs, x0 ? x0 : 8, a.right, y0, a.last);
    const int32_t sBegin = x0 ? x0 - 8 : 0;
    const int32_t sEnd = a.endsRow ? W : a.right - 8;
    deblockEdges<false>(dec, bs, y0 ? y0 : 8, a.last, sBegin, sEnd);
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
