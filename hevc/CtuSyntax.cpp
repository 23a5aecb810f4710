/*
 * Turns the CABAC bins of one CTU into its record of coding units, prediction data, transform
 * units and coefficients, and updates the picture-wide maps that later CTUs read for contexts and
 * intra candidates. ClearPictureMaps resets those maps, SetupCtu fills in the CTU's position,
 * limits and neighbour flags, and DecodeCtuSyntax then reads SAO and walks the coding quadtree
 * down to prediction units and transform trees. A CtuParse carries the shared pointers and the
 * running coefficient offset through the recursion. Which bins are read depends on values read
 * before them, so the order of reads is fixed, and a nonzero return code passes straight up to the
 * caller.
 */
#include "hevc/CtuSyntax.h"

#include "hevc/CtuSyntaxInternal.h"
#include "hevc/Log.h"
#include "hevc/Reconstruct.h"

#include <cstring>

namespace {

// The parse of one CTU: what every syntax function needs.
struct CtuParse {
    DecObj* dec;
    CtuRecord* ctu;
    const SpsRecord* sps;
    const PpsRecord* pps;
    const SliceHeader* sh;
    CabacState* c;
    // Points into the CABAC state's own contexts, so each decoded bin adapts them in place.
    uint8_t* ctx;
    const PicGeometry* g;
    // Coefficients lie in decoding order, not in raster order: each coding unit takes size * size
    // luma values, and its chroma starts at a quarter of this offset.
    int32_t lumaOffset;        // coefficient offset of the coding unit being parsed
};

int32_t sliceDataError(DecObj* dec) {
    (void)dec;
    return IH265D_ERR_SLICE_DATA;
}

// Whether the luma sample (x, y) left of or above the current block lies
// in a decoded area of this slice and tile: inside the CTB, or in a
// neighbouring CTB that is available.
bool leftAvailable(const CtuParse& p, int32_t x) { return x > p.ctu->iX || p.ctu->bLeftAvailable; }
bool aboveAvailable(const CtuParse& p, int32_t y) { return y > p.ctu->iY || p.ctu->bAboveAvailable; }

int32_t minCbIndex(const CtuParse& p, int32_t x, int32_t y) {
    // Indexes the depth and skip maps, which hold one entry per minimum coding block. With 8x8
    // blocks and 240 of them per row, sample (16, 8) is entry 240 + 2 = 242.
    return (y >> p.sps->MinCbLog2SizeY) * p.g->iWidthInMinCbs + (x >> p.sps->MinCbLog2SizeY);
}

// --- SAO ---------------------------------------------------------------

void DecodeSaoSyntax(CtuParse& p, int32_t ctbAddrRs) {
    CabacState* c = p.c;
    SaoParams* all = reinterpret_cast<SaoParams*>(p.dec->stCtu.pSaoParams);
    SaoParams* sao = &all[ctbAddrRs];
    const int32_t w = p.sps->PicWidthInCtbsY;
    int32_t mergeLeft = 0, mergeUp = 0;
    // The merge-up bin exists only when merge-left was not chosen; both use the same context.
    if (p.ctu->bLeftAvailable) mergeLeft = DecodeDecision(c, &p.ctx[CTX_SAO_MERGE]);
    if (!mergeLeft && p.ctu->bAboveAvailable) mergeUp = DecodeDecision(c, &p.ctx[CTX_SAO_MERGE]);
    if (mergeLeft || mergeUp) {
        *sao = all[mergeLeft ? ctbAddrRs - 1 : ctbAddrRs - w];
        for (int32_t cIdx = 0; cIdx < 3; ++cIdx) {
            // A neighbour SAO has already filtered carries its type as 3 or 4.
            if (sao->SaoTypeIdx[cIdx] > 2) sao->SaoTypeIdx[cIdx] = static_cast<uint8_t>(sao->SaoTypeIdx[cIdx] - 2);
            // A plane that this slice header switches off stays off, even if the copied neighbour
            // had it on.
            if (!(cIdx == 0 ? p.sh->slice_sao_luma_flag : p.sh->slice_sao_chroma_flag)) sao->SaoTypeIdx[cIdx] = 0;
        }
        return;
    }
    // Zeroing first lets the planes skipped below stand as "no SAO" with zero offsets.
    std::memset(sao, 0, sizeof *sao);
    const int32_t bitDepth = p.sps->BitDepthY;
    // The largest offset magnitude: 7 at 8 bits, 31 at 10 bits and above.
    const int32_t offsetMax = (1 << ((bitDepth < 10 ? bitDepth : 10) - 5)) - 1;
    for (int32_t cIdx = 0; cIdx < 3; ++cIdx) {
        if (!(cIdx == 0 ? p.sh->slice_sao_luma_flag : p.sh->slice_sao_chroma_flag)) continue;
        if (cIdx < 2) {
            int32_t type = 0;
            // Bin 0 means off; a further bypass bin picks band offset (1) or edge offset (2).
            if (DecodeDecision(c, &p.ctx[CTX_SAO_TYPE])) type = DecodeBypass(c) ? 2 : 1;
            sao->SaoTypeIdx[cIdx] = static_cast<uint8_t>(type);
        } else {
            // Cr takes over the type of Cb, but still reads its own offsets below.
            sao->SaoTypeIdx[2] = sao->SaoTypeIdx[1];
        }
        if (!sao->SaoTypeIdx[cIdx]) continue;
        int32_t offsets[4];
        for (int32_t i = 0; i < 4; ++i) {
            // A run of ones that ends at a zero or at offsetMax; at the maximum no closing zero is
            // read.
            int32_t v = 0;
            while (v < offsetMax && DecodeBypass(c)) ++v;
            offsets[i] = v;
        }
        // Nonzero only above 10 bits: at 12 bits the offsets are scaled by 4.
        const int32_t shift = bitDepth - (bitDepth < 10 ? bitDepth : 10);
        if (sao->SaoTypeIdx[cIdx] == 1) {
            // The signs follow all four magnitudes, and a zero offset has no sign bin.
            for (int32_t i = 0; i < 4; ++i)
                if (offsets[i] && DecodeBypass(c)) offsets[i] = -offsets[i];
            sao->sao_band_position[cIdx] = static_cast<uint8_t>(DecodeBypassBits(c, 5));
        } else {
            // Edge offsets have no sign bins: the first two categories raise the sample and the
            // last two lower it.
            offsets[2] = -offsets[2];
            offsets[3] = -offsets[3];
            if (cIdx == 0) sao->SaoEoClass[0] = static_cast<uint8_t>(DecodeBypassBits(c, 2));
            if (cIdx == 1) sao->SaoEoClass[1] = static_cast<uint8_t>(DecodeBypassBits(c, 2));
            // Cr reuses the edge class of Cb and reads no bits for it.
            if (cIdx == 2) sao->SaoEoClass[2] = sao->SaoEoClass[1];
        }
        // Offsets may be negative: scaled by multiplying (a left shift of a
        // negative value is undefined).
        for (int32_t i = 0; i < 4; ++i) sao->SaoOffsetVal[cIdx][i + 1] = static_cast<int8_t>(offsets[i] * (1 << shift));
    }
}

// --- Prediction units --------------------------------------------------

// Exp-Golomb of order k in bypass bins, capped so that no value passes 32
// bits: -1 for a code too long for any legal value.
int64_t decodeExpGolomb(CabacState* c, int32_t k) {
    // Counts the leading ones, then adds ones + k plain bits to the base of that group. With k =
    // 1, the bins 110 and then 101 give a base of 6 plus 5, so 11. The limit of 32 ends the loop
    // on a stream that delivers nothing but ones.
    int32_t ones = 0;
    while (ones < 32 && DecodeBypass(c)) ++ones;
    if (ones + k > 24) return -1;
    const int64_t prefix = ((int64_t{1} << ones) - 1) << k;
    return prefix + DecodeBypassBits(c, ones + k);
}

int32_t DecodeMvd(CtuParse& p, int16_t* mvd) {
    CabacState* c = p.c;
    // The flags of both components come interleaved ahead of the magnitudes, so all four are read
    // before the loop. A component of -5 has both flags set, a remainder of 3 (5 - 2) and a sign
    // bin of 1.
    const int32_t g0x = DecodeDecision(c, &p.ctx[CTX_MVD_GREATER0]);
    const int32_t g0y = DecodeDecision(c, &p.ctx[CTX_MVD_GREATER0]);
    const int32_t g1x = g0x ? DecodeDecision(c, &p.ctx[CTX_MVD_GREATER1]) : 0;
    const int32_t g1y = g0y ? DecodeDecision(c, &p.ctx[CTX_MVD_GREATER1]) : 0;
    const int32_t g0[2] = {g0x, g0y}, g1[2] = {g1x, g1y};
    for (int32_t k = 0; k < 2; ++k) {
        int64_t v = 0;
        if (g0[k]) {
            v = 1;
            if (g1[k]) {
                const int64_t minus2 = decodeExpGolomb(c, 1);
                // An overlong code becomes a value far outside the range, so that the check below
                // rejects it together with other illegal values.
                v = minus2 < 0 ? int64_t{1} << 40 : minus2 + 2;
            }
            if (DecodeBypass(c)) v = -v;
        }
        if (v < -32768 || v > 32767) {
            // The log format takes a 32-bit integer, so the value is clamped before the cast.
            const int64_t shown = v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : v;
            DEC_ERROR(p.dec, "the value of stMvd is %d,it should be in the range of -32768~32767!",
                      static_cast<int32_t>(shown));
            return sliceDataError(p.dec);
        }
        mvd[k] = static_cast<int16_t>(v);
    }
    return 0;
}

int32_t decodeRefIdx(CtuParse& p, int32_t active) {
    // The index is a run of ones of at most active - 1: with three active references, the bins 11
    // already mean 2 and no closing zero follows. The first two bins have their own contexts and
    // the rest are bypass bins.
    const int32_t cMax = active - 1;
    int32_t i = 0;
    while (i < cMax) {
        const int32_t bin = i < 2 ? DecodeDecision(p.c, &p.ctx[CTX_REF_IDX + i]) : DecodeBypass(p.c);
        if (!bin) break;
        ++i;
    }
    return i;
}

int32_t DecodePredictionUnit(CtuParse& p, int32_t nPbW, int32_t nPbH, PuRecord* pu, bool skip) {
    CabacState* c = p.c;
    const SliceHeader* sh = p.sh;
    // Fields whose bins are absent, such as a reference index with one active picture, keep this
    // zero as their inferred value.
    std::memset(pu, 0, sizeof *pu);
    // A skipped unit is merged by definition, so no flag is read for it.
    pu->merge_flag = skip ? 1 : DecodeDecision(c, &p.ctx[CTX_MERGE_FLAG]);
    if (pu->merge_flag) {
        if (sh->MaxNumMergeCand > 1) {
            int32_t idx = 0;
            while (idx < sh->MaxNumMergeCand - 1) {
                const int32_t bin = idx == 0 ? DecodeDecision(c, &p.ctx[CTX_MERGE_IDX]) : DecodeBypass(c);
                if (!bin) break;
                ++idx;
            }
            pu->merge_idx = idx;
        }
        // A merged unit takes its motion from the chosen candidate, so no reference index or
        // vector difference follows.
        return 0;
    }
    pu->inter_pred_idc = PRED_L0;
    if (sh->slice_type == SLICE_B) {
        // 8x4 and 4x8 blocks (8 + 4 = 12) may not be bi-predicted, so the first bin is missing for
        // them and only the choice between the lists is read.
        if (nPbW + nPbH != 12 && DecodeDecision(c, &p.ctx[CTX_INTER_PRED + c->iCtDepth]))
            pu->inter_pred_idc = PRED_BI;
        else
            pu->inter_pred_idc = DecodeDecision(c, &p.ctx[CTX_INTER_PRED + 4]) ? PRED_L1 : PRED_L0;
    }
    if (pu->inter_pred_idc != PRED_L1) {
        if (sh->num_ref_idx_l0_active > 1) pu->ref_idx_l0 = decodeRefIdx(p, sh->num_ref_idx_l0_active);
        if (DecodeMvd(p, pu->MvdL0) != 0) return IH265D_ERR_SLICE_DATA;
        pu->mvp_l0_flag = DecodeDecision(c, &p.ctx[CTX_MVP_FLAG]);
    }
    if (pu->inter_pred_idc != PRED_L0) {
        if (sh->num_ref_idx_l1_active > 1) pu->ref_idx_l1 = decodeRefIdx(p, sh->num_ref_idx_l1_active);
        // The L1 difference is zero without any bins here, but the predictor flag after it is
        // still read.
        if (sh->mvd_l1_zero_flag && pu->inter_pred_idc == PRED_BI) {
            pu->MvdL1[0] = pu->MvdL1[1] = 0;
        } else if (DecodeMvd(p, pu->MvdL1) != 0) {
            return IH265D_ERR_SLICE_DATA;
        }
        pu->mvp_l1_flag = DecodeDecision(c, &p.ctx[CTX_MVP_FLAG]);
    }
    return 0;
}

// --- Intra modes -------------------------------------------------------

uint8_t* intraModeAt(const CtuParse& p, int32_t x, int32_t y) {
    return &p.dec->stCtu.pIntraModeMap[(y >> 2) * p.g->iWidthIn4 + (x >> 2)];
}

void fillIntraMode(const CtuParse& p, int32_t x0, int32_t y0, int32_t size, int32_t mode) {
    // Each 4x4 cell gets the mode, so a later lookup finds it from whichever sample touches this
    // block.
    for (int32_t y = y0; y < y0 + size; y += 4)
        for (int32_t x = x0; x < x0 + size; x += 4) *intraModeAt(p, x, y) = static_cast<uint8_t>(mode);
}

// The candidate list of a partition from its left and above neighbours,
// and its luma mode from the flag and index.
int32_t DeriveIntraLumaMode(const CtuParse& p, int32_t x, int32_t y, int32_t prevFlag, int32_t mpmIdx, int32_t rem) {
    // DC (1) stands in for a neighbour that is unavailable or whose map entry is still 255, the
    // mark ClearPictureMaps leaves where no intra mode has been written.
    int32_t a = 1, b = 1;
    if (leftAvailable(p, x)) {
        const int32_t m = *intraModeAt(p, x - 1, y);
        if (m != 255) a = m;
    }
    // Above, only inside the CTB: the row above counts as DC.
    if (y > p.ctu->iY) {
        const int32_t m = *intraModeAt(p, x, y - 1);
        if (m != 255) b = m;
    }
    int32_t cand[3];
    if (a == b) {
        // Two equal neighbours that are both planar or both DC give the fixed list planar, DC,
        // vertical (26).
        if (a < 2) {
            cand[0] = 0;
            cand[1] = 1;
            cand[2] = 26;
        } else {
            cand[0] = a;
            // The two angles next to a, wrapping within 2 to 33: a = 2 gives 33 and 3, and a = 34
            // also gives 33 and 3.
            cand[1] = 2 + ((a + 29) % 32);
            cand[2] = 2 + ((a - 2 + 1) % 32);
        }
    } else {
        cand[0] = a;
        cand[1] = b;
        // The third candidate is the first of planar, DC and vertical that is not in the list yet.
        cand[2] = (a != 0 && b != 0) ? 0 : (a != 1 && b != 1) ? 1 : 26;
    }
    if (prevFlag) return cand[mpmIdx];
    // Ascending order, then the remainder steps over every candidate below it.
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = i + 1; j < 3; ++j)
            if (cand[i] > cand[j]) {
                const int32_t t = cand[i];
                cand[i] = cand[j];
                cand[j] = t;
            }
    // With candidates 0, 1 and 26, a remainder of 24 steps to 25, 26 and then 27. The steps work
    // only on the sorted list. The largest remainder, 31, can reach 34, the last mode.
    int32_t mode = rem;
    for (int32_t i = 0; i < 3; ++i)
        if (mode >= cand[i]) ++mode;
    return mode;
}

int32_t DecodeIntraModes(CtuParse& p, CuRecord* cu) {
    CabacState* c = p.c;
    const int32_t size = 1 << cu->log2CbSize;
    const int32_t parts = cu->PartMode == PART_NxN ? 4 : 1;
    const int32_t partSize = parts == 4 ? size / 2 : size;
    int32_t prevFlag[4];
    // The flags of all partitions precede the first index or remainder, so they need a loop of
    // their own.
    for (int32_t i = 0; i < parts; ++i) prevFlag[i] = DecodeDecision(c, &p.ctx[CTX_PREV_INTRA_LUMA]);
    for (int32_t i = 0; i < parts; ++i) {
        int32_t mpmIdx = 0, rem = 0;
        if (prevFlag[i]) {
            while (mpmIdx < 2 && DecodeBypass(c)) ++mpmIdx;
        } else {
            rem = static_cast<int32_t>(DecodeBypassBits(c, 5));
        }
        const int32_t x = cu->x0 + (i & 1) * partSize, y = cu->y0 + (i >> 1) * partSize;
        const int32_t mode = DeriveIntraLumaMode(p, x, y, prevFlag[i], mpmIdx, rem);
        cu->aiIntraLumaMode[i] = mode;
        // Must be stored before the next partition is derived, since that one may take this mode
        // as its left or above candidate.
        fillIntraMode(p, x, y, partSize, mode);
    }
    int32_t chroma = 4;
    if (DecodeDecision(c, &p.ctx[CTX_INTRA_CHROMA])) chroma = static_cast<int32_t>(DecodeBypassBits(c, 2));
    // 4 means that chroma follows the luma mode of the first partition.
    if (chroma == 4) {
        cu->iIntraChromaMode = cu->aiIntraLumaMode[0];
    } else {
        static constexpr int32_t kModes[4] = {0, 26, 10, 1};
        // An explicit mode equal to the luma mode would only repeat what 4 already expresses, so
        // that code stands for mode 34 instead: code 1 (26) with luma 26 gives 34.
        cu->iIntraChromaMode = kModes[chroma] == cu->aiIntraLumaMode[0] ? 34 : kModes[chroma];
    }
    return 0;
}

// --- Transform tree ----------------------------------------------------

struct TransformCursor {
    // The next block's place in the coefficient arrays; it also moves past blocks that have no
    // coefficients.
    int32_t lumaOffset;
    int32_t chromaOffset;
};

int32_t scanIdxFor(int32_t log2Size, int32_t mode, bool intra) {
    // Only intra 4x4 and 8x8 blocks scan by their mode. Near-horizontal modes (6 to 14) use scan
    // 2, near-vertical ones (22 to 30) scan 1, and the rest the diagonal scan 0.
    if (!intra || (log2Size != 2 && log2Size != 3)) return 0;
    if (mode >= 6 && mode <= 14) return 2;
    if (mode >= 22 && mode <= 30) return 1;
    return 0;
}

int32_t decodeCuQpDelta(CtuParse& p) {
    CabacState* c = p.c;
    // Up to five ones, the first with its own context and the others sharing a second; five ones
    // announce an Exp-Golomb suffix. A magnitude of 7 is five ones and then a suffix of 2.
    int32_t prefix = 0;
    while (prefix < 5 && DecodeDecision(c, &p.ctx[CTX_CU_QP_DELTA + (prefix ? 1 : 0)])) ++prefix;
    int64_t value = prefix;
    if (prefix == 5) {
        const int64_t suffix = decodeExpGolomb(c, 0);
        // An overlong suffix is turned into a value that the range check below refuses.
        value = suffix < 0 ? int64_t{1} << 40 : 5 + suffix;
    }
    if (value > 26) {
        DEC_ERROR(p.dec, "the value of cu_qp_delta is %d, it should be in the range of 0~26!",
                  static_cast<int32_t>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value));
        return sliceDataError(p.dec);
    }
    int32_t delta = static_cast<int32_t>(value);
    if (delta && DecodeBypass(c)) delta = -delta;
    c->iCuQpDeltaVal = delta;
    // Stops later transform units of the same quantization group from reading a second delta; the
    // quadtree clears it where a new group starts.
    c->iIsCuQpDeltaCoded = 1;
    return 0;
}

int32_t DecodeTransformUnit(CtuParse& p, CuRecord* cu, TuRecord* tu, TuRecord* chromaTu, int32_t x0, int32_t y0,
                            int32_t log2Size, int32_t blkIdx, TransformCursor* cur) {
    CtuRecord* ctu = p.ctu;
    const int32_t size = 1 << log2Size;
    // Four 4x4 luma blocks share one 4x4 block per chroma plane, which follows the fourth of them.
    // Its flags are kept in the first record of the four, so they are read from chromaTu for each
    // of the four blocks.
    const bool chroma4x4Pair = log2Size == 2;  // chroma coded with the fourth 4x4 block
    const int32_t cbfCb = chroma4x4Pair ? chromaTu->cbf_cb : tu->cbf_cb;
    const int32_t cbfCr = chroma4x4Pair ? chromaTu->cbf_cr : tu->cbf_cr;
    int32_t rc = 0;
    if (tu->cbf_luma || cbfCb || cbfCr) {
        // The delta comes once per quantization group, ahead of the first residual, and is needed
        // even if only chroma has coefficients.
        if (p.pps->cu_qp_delta_enabled_flag && !p.c->iIsCuQpDeltaCoded) {
            rc = decodeCuQpDelta(p);
            if (rc != 0) return rc;
            UpdateQp(p.dec, ctu, x0, y0, cu->x0, cu->y0, cu->log2CbSize, p.c->iCuQpDeltaVal, 1);
        }
        const bool intra = cu->CuPredMode == MODE_INTRA;
        if (tu->cbf_luma) {
            rc = DecodeResidual(p.dec, tu, log2Size, 0, &ctu->asCoeffY[cur->lumaOffset],
                                scanIdxFor(log2Size, p.c->iCurIntraLumaMode, intra), cu->cu_transquant_bypass_flag);
            if (rc != 0) return rc;
        }
        // Chroma blocks are half the luma size, never below 4x4; only 4x4
        // ones scan by their mode.
        const int32_t chromaScan = log2Size <= 3 ? scanIdxFor(2, cu->iIntraChromaMode, intra) : 0;
        if (log2Size > 2) {
            if (cbfCb) rc = DecodeResidual(p.dec, tu, log2Size - 1, 1, &ctu->asCoeffCb[cur->chromaOffset], chromaScan,
                                           cu->cu_transquant_bypass_flag);
            if (rc == 0 && cbfCr)
                rc = DecodeResidual(p.dec, tu, log2Size - 1, 2, &ctu->asCoeffCr[cur->chromaOffset], chromaScan,
                                    cu->cu_transquant_bypass_flag);
            if (rc != 0) return rc;
        } else if (blkIdx == 3) {
            if (cbfCb) rc = DecodeResidual(p.dec, chromaTu, 2, 1, &ctu->asCoeffCb[cur->chromaOffset], chromaScan,
                                           cu->cu_transquant_bypass_flag);
            if (rc == 0 && cbfCr)
                rc = DecodeResidual(p.dec, chromaTu, 2, 2, &ctu->asCoeffCr[cur->chromaOffset], chromaScan,
                                    cu->cu_transquant_bypass_flag);
            if (rc != 0) return rc;
        }
    }
    // The offsets move on whether or not anything was coded, so a block's place depends on the
    // partitioning alone. Four 4x4 blocks advance luma by 64 and chroma once by 16, after the
    // fourth.
    cur->lumaOffset += size * size;
    if (log2Size > 2)
        cur->chromaOffset += size * size / 4;
    else if (blkIdx == 3)
        cur->chromaOffset += 16;
    return 0;
}

int32_t DecodeTransformTree(CtuParse& p, CuRecord* cu, int32_t x0, int32_t y0, int32_t log2Size, int32_t depth,
                            int32_t blkIdx, int32_t parentCbfCb, int32_t parentCbfCr, TuRecord** quartetFirst,
                            TransformCursor* cur) {
    CabacState* c = p.c;
    const SpsRecord* sps = p.sps;
    CtuRecord* ctu = p.ctu;
    c->iCurIntraLumaMode = (cu->IntraSplitFlag && depth == 1) ? cu->aiIntraLumaMode[blkIdx] : cu->aiIntraLumaMode[0];
    // With an inter hierarchy depth of 0 no split flag can be read, yet an inter unit of several
    // partitions is still split once.
    const bool interSplit = sps->max_transform_hierarchy_depth_inter == 0 && cu->CuPredMode == MODE_INTER &&
                            cu->PartMode != PART_2Nx2N && depth == 0;
    int32_t split;
    // A flag is read only where both choices are legal. Otherwise the split is inferred: a 64x64
    // unit with a largest transform of 32x32 splits without a bin.
    if (log2Size <= sps->MaxTbLog2SizeY && log2Size > sps->MinTbLog2SizeY && depth < cu->MaxTrafoDepth &&
        !(cu->IntraSplitFlag && depth == 0))
        split = DecodeDecision(c, &p.ctx[CTX_SPLIT_TRANSFORM + 5 - log2Size]);
    else
        split = log2Size > sps->MaxTbLog2SizeY || (cu->IntraSplitFlag && depth == 0) || interSplit;
    int32_t cbfCb = 0, cbfCr = 0;
    if (log2Size > 2) {
        // A chroma flag is read only below a parent that had it set; if the parent's flag was 0,
        // the whole subtree has no coefficients in that plane.
        if (depth == 0 || parentCbfCb) cbfCb = DecodeDecision(c, &p.ctx[CTX_CBF_CHROMA + depth]);
        if (depth == 0 || parentCbfCr) cbfCr = DecodeDecision(c, &p.ctx[CTX_CBF_CHROMA + depth]);
    } else {
        // 4x4 luma blocks have no chroma flags of their own and pass on those of the 8x8 parent,
        // whose chroma they share.
        cbfCb = parentCbfCb;
        cbfCr = parentCbfCr;
    }
    if (split) {
        const int32_t half = 1 << (log2Size - 1);
        // One pointer per group of four siblings, so that the fourth can find the record of the
        // first.
        TuRecord* first = nullptr;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t rc = DecodeTransformTree(p, cu, x0 + (k & 1) * half, y0 + (k >> 1) * half, log2Size - 1,
                                                   depth + 1, k, cbfCb, cbfCr, &first, cur);
            if (rc != 0) return rc;
        }
        return 0;
    }
    // An inter unit with an undivided tree and no chroma coefficients must have luma ones, or its
    // root flag would have been 0; the bin is therefore absent and 1 is assumed.
    int32_t cbfLuma = 1;
    if (cu->CuPredMode == MODE_INTRA || depth != 0 || cbfCb || cbfCr)
        cbfLuma = DecodeDecision(c, &p.ctx[CTX_CBF_LUMA + (depth == 0 ? 1 : 0)]);
    // Checked before the record is touched, since the table has room for CTU_MAX_TUS entries.
    if (ctu->iNumTu >= CTU_MAX_TUS) return sliceDataError(p.dec);
    TuRecord* tu = &ctu->astTu[ctu->iNumTu];
    std::memset(tu, 0, sizeof *tu);
    tu->x0 = x0;
    tu->y0 = y0;
    tu->log2TrafoSize = static_cast<uint8_t>(log2Size);
    tu->cbf_cb = static_cast<uint8_t>(cbfCb);
    tu->cbf_cr = static_cast<uint8_t>(cbfCr);
    tu->cbf_luma = static_cast<uint8_t>(cbfLuma);
    // A sibling that was split further leaves this pointer null, so the first undivided one takes
    // the place.
    if (blkIdx == 0 || !*quartetFirst) *quartetFirst = tu;
    ++ctu->iNumTu;
    ++cu->iNumTu;
    return DecodeTransformUnit(p, cu, tu, *quartetFirst, x0, y0, log2Size, blkIdx, cur);
}

// --- Coding units ------------------------------------------------------

int32_t DecodePcmSamples(CtuParse& p, CuRecord* cu) {
    const SpsRecord* sps = p.sps;
    const int32_t size = 1 << cu->log2CbSize;
    // Luma plus two quarter-size chroma planes: an 8x8 unit with 8-bit samples takes 512 + 256 =
    // 768 bits, or 96 bytes.
    const int32_t bits = size * size * sps->PcmBitDepthY + size * size / 2 * sps->PcmBitDepthC;
    const uint8_t* samples = nullptr;
    // The raw samples lie outside the arithmetic code, so the decoder has to hand over their
    // position and restart behind them.
    ResyncCabacDecoder(p.c, &samples, bits / 8);
    if (!samples) {
        DEC_ERROR(p.dec, "the pcm is enable but it is empty!");
        return sliceDataError(p.dec);
    }
    int64_t bitPos = 0;
    auto read = [&](int32_t n) {
        int32_t v = 0;
        // Samples are packed with the highest bit first and may cross byte borders.
        for (int32_t k = 0; k < n; ++k, ++bitPos) v = (v << 1) | ((samples[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
        return v;
    };
    // The samples take the place of the unit's coefficients in the same arrays, scaled to the
    // picture's bit depth: an 8-bit sample of 200 in a 10-bit picture is stored as 800.
    int16_t* luma = &p.ctu->asCoeffY[p.lumaOffset];
    for (int32_t i = 0; i < size * size; ++i)
        luma[i] = static_cast<int16_t>(read(sps->PcmBitDepthY) << (sps->BitDepthY - sps->PcmBitDepthY));
    const int32_t chromaCount = size * size / 4;
    for (int32_t plane = 1; plane < 3; ++plane) {
        int16_t* chroma = (plane == 1 ? p.ctu->asCoeffCb : p.ctu->asCoeffCr) + p.lumaOffset / 4;
        for (int32_t i = 0; i < chromaCount; ++i)
            chroma[i] = static_cast<int16_t>(read(sps->PcmBitDepthC) << (sps->BitDepthC - sps->PcmBitDepthC));
    }
    return 0;
}

int32_t decodePartMode(CtuParse& p, const CuRecord* cu) {
    CabacState* c = p.c;
    const int32_t log2 = cu->log2CbSize;
    if (DecodeDecision(c, &p.ctx[CTX_PART_MODE])) return PART_2Nx2N;
    // An intra unit has just two shapes, so one bin settles it.
    if (cu->CuPredMode == MODE_INTRA) return PART_NxN;
    // At the minimum size the bins 01 mean 2NxN, 001 Nx2N and 000 NxN. An 8x8 inter unit may not
    // use NxN, so its third bin is missing.
    if (log2 == p.sps->MinCbLog2SizeY) {
        if (DecodeDecision(c, &p.ctx[CTX_PART_MODE + 1])) return PART_2NxN;
        if (log2 == 3) return PART_Nx2N;
        return DecodeDecision(c, &p.ctx[CTX_PART_MODE + 2]) ? PART_Nx2N : PART_NxN;
    }
    // Above the minimum size NxN is not offered, as splitting the quadtree gives the same blocks.
    // With asymmetric partitions on, the bins 0, 1, 0, 1 mean horizontal, asymmetric, second kind:
    // 2NxnD.
    const bool horizontal = DecodeDecision(c, &p.ctx[CTX_PART_MODE + 1]);
    if (!p.sps->amp_enabled_flag) return horizontal ? PART_2NxN : PART_Nx2N;
    if (DecodeDecision(c, &p.ctx[CTX_PART_MODE + 3])) return horizontal ? PART_2NxN : PART_Nx2N;
    const int32_t second = DecodeBypass(c);
    if (horizontal) return second ? PART_2NxnD : PART_2NxnU;
    return second ? PART_nRx2N : PART_nLx2N;
}

void countCu(const CtuParse& p, const CuRecord* cu) {
    // An instance with counters of its own counts there instead of in the current picture's
    // statistics.
    uint32_t* n = (p.dec->pCuCounts ? p.dec->pCuCounts : p.dec->pCurPic->pStats)->auiCount;
    const int32_t log2 = cu->log2CbSize;
    // Each kind has its own range, ordered by size: intra 8x8 to 64x64 in 1 to 4, PCM from 6 for
    // 8x8, inter from 10 and skip from 14. An 8x8 intra unit split NxN counts as four 4x4 blocks
    // in entry 0.
    if (cu->CuPredMode == MODE_SKIP)
        ++n[14 + log2 - 3];
    else if (cu->CuPredMode == MODE_INTER)
        ++n[10 + log2 - 3];
    else if (cu->pcm_flag)
        ++n[5 + log2 - 2];
    else if (cu->PartMode == PART_NxN && log2 == 3)
        n[0] += 4;
    else
        ++n[log2 - 2];
}

void fillCuMaps(const CtuParse& p, const CuRecord* cu, int32_t depth) {
    CtuBuffers* maps = &p.dec->stCtu;
    const int32_t size = 1 << cu->log2CbSize;
    const int32_t step = 1 << p.sps->MinCbLog2SizeY;
    for (int32_t y = cu->y0; y < cu->y0 + size; y += step)
        for (int32_t x = cu->x0; x < cu->x0 + size; x += step) {
            const int32_t i = minCbIndex(p, x, y);
            maps->pDepthMap[i] = static_cast<uint8_t>(depth);
            maps->pSkipMap[i] = cu->cu_skip_flag;
        }
    // 1 for PCM, 2 for transform bypass, 3 for both. Zero is not written, because ClearPictureMaps
    // has already cleared the map.
    const int32_t noFilter = cu->pcm_flag + 2 * cu->cu_transquant_bypass_flag;
    if (noFilter)
        for (int32_t y = cu->y0; y < cu->y0 + size; y += 8)
            for (int32_t x = cu->x0; x < cu->x0 + size; x += 8)
                maps->pNoFilterMap[(y >> 3) * p.g->iWidthIn8 + (x >> 3)] = static_cast<uint8_t>(noFilter);
}

int32_t DecodeCodingUnit(CtuParse& p, int32_t x0, int32_t y0, int32_t log2CbSize, int32_t depth) {
    CabacState* c = p.c;
    CtuRecord* ctu = p.ctu;
    // iNumCu grows only at the end of this function, so a unit that fails midway is not counted.
    if (ctu->iNumCu >= CTU_MAX_CUS) return sliceDataError(p.dec);
    CuRecord* cu = &ctu->astCu[ctu->iNumCu];
    std::memset(cu, 0, sizeof *cu);
    cu->x0 = x0;
    cu->y0 = y0;
    cu->log2CbSize = static_cast<uint8_t>(log2CbSize);
    // Intra units read no root flag, and this default is what makes their transform tree be read.
    cu->rqt_root_cbf = 1;
    cu->CuPredMode = MODE_INTRA;
    cu->PartMode = PART_2Nx2N;
    c->iCtDepth = depth;
    const int32_t size = 1 << log2CbSize;
    if (p.pps->transquant_bypass_enabled_flag)
        cu->cu_transquant_bypass_flag = static_cast<uint8_t>(DecodeDecision(c, &p.ctx[CTX_TRANSQUANT_BYPASS]));
    if (p.sh->slice_type != SLICE_I) {
        // The context is the number of skipped neighbours, 0 to 2. Availability is tested first
        // because the skip map is not cleared between pictures.
        int32_t inc = 0;
        if (leftAvailable(p, x0) && p.dec->stCtu.pSkipMap[minCbIndex(p, x0 - 1, y0)]) ++inc;
        if (aboveAvailable(p, y0) && p.dec->stCtu.pSkipMap[minCbIndex(p, x0, y0 - 1)]) ++inc;
        cu->cu_skip_flag = static_cast<uint8_t>(DecodeDecision(c, &p.ctx[CTX_CU_SKIP + inc]));
    }
    int32_t rc = 0;
    if (cu->cu_skip_flag) {
        cu->CuPredMode = MODE_SKIP;
        rc = DecodePredictionUnit(p, size, size, &cu->pu[0], true);
        if (rc != 0) return rc;
    } else {
        if (p.sh->slice_type != SLICE_I)
            cu->CuPredMode = DecodeDecision(c, &p.ctx[CTX_PRED_MODE]) ? MODE_INTRA : MODE_INTER;
        // A larger intra unit cannot be divided into NxN, so it has no partition bin and stays
        // 2Nx2N.
        if (cu->CuPredMode != MODE_INTRA || log2CbSize == p.sps->MinCbLog2SizeY) cu->PartMode = decodePartMode(p, cu);
        cu->IntraSplitFlag = cu->CuPredMode == MODE_INTRA && cu->PartMode == PART_NxN;
        if (cu->CuPredMode == MODE_INTRA) {
            if (cu->PartMode == PART_2Nx2N && p.sps->pcm_enabled_flag && log2CbSize >= p.sps->Log2MinIpcmCbSizeY &&
                log2CbSize <= p.sps->Log2MaxIpcmCbSizeY)
                cu->pcm_flag = static_cast<uint8_t>(DecodeTerminate(c));
            if (cu->pcm_flag) {
                rc = DecodePcmSamples(p, cu);
                if (rc != 0) return rc;
                // PCM units have no intra mode; DC is recorded so that neighbours can derive their
                // candidates.
                cu->aiIntraLumaMode[0] = 1;
                fillIntraMode(p, x0, y0, size, 1);
            } else {
                rc = DecodeIntraModes(p, cu);
                if (rc != 0) return rc;
            }
        } else {
            // The prediction units of the partition, as (x, y, width, height) in quarters.
            static constexpr uint8_t kParts[8][4][4] = {
                {{0, 0, 4, 4}},
                {{0, 0, 4, 2}, {0, 2, 4, 2}},
                {{0, 0, 2, 4}, {2, 0, 2, 4}},
                {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}},
                {{0, 0, 4, 1}, {0, 1, 4, 3}},
                {{0, 0, 4, 3}, {0, 3, 4, 1}},
                {{0, 0, 1, 4}, {1, 0, 3, 4}},
                {{0, 0, 3, 4}, {3, 0, 1, 4}},
            };
            static constexpr int32_t kCount[8] = {1, 2, 2, 4, 2, 2, 2, 2};
            // PartMode indexes both tables, so their rows must follow its numbering. For a 32x32
            // unit q is 8, and the row {0, 0, 4, 1}, {0, 1, 4, 3} gives 32x8 above 32x24.
            const int32_t q = size / 4;
            for (int32_t i = 0; i < kCount[cu->PartMode]; ++i) {
                const uint8_t* part = kParts[cu->PartMode][i];
                rc = DecodePredictionUnit(p, part[2] * q, part[3] * q, &cu->pu[i], false);
                if (rc != 0) return rc;
            }
        }
        if (!cu->pcm_flag) {
            // A merged 2Nx2N unit without residual would have been coded as skipped, so here the
            // flag is not sent and stays 1.
            if (cu->CuPredMode != MODE_INTRA && !(cu->PartMode == PART_2Nx2N && cu->pu[0].merge_flag))
                cu->rqt_root_cbf = static_cast<uint8_t>(DecodeDecision(c, &p.ctx[CTX_RQT_ROOT_CBF]));
            if (cu->rqt_root_cbf) {
                // An NxN intra unit gets one level more, because its first split is forced and
                // should not use up the allowed depth.
                cu->MaxTrafoDepth = static_cast<uint8_t>(cu->CuPredMode == MODE_INTRA
                                                             ? p.sps->max_transform_hierarchy_depth_intra + cu->IntraSplitFlag
                                                             : p.sps->max_transform_hierarchy_depth_inter);
                // The cursor is a copy: p.lumaOffset stays at the start of the unit until the
                // quadtree moves it on.
                TransformCursor cur{p.lumaOffset, p.lumaOffset / 4};
                TuRecord* first = nullptr;
                rc = DecodeTransformTree(p, cu, x0, y0, log2CbSize, 0, 0, 0, 0, &first, &cur);
                if (rc != 0) return rc;
            }
        }
    }
    // Runs for skipped units and those without residual too, which do not reach the UpdateQp call
    // in the transform unit.
    FinishCuQp(p.dec, ctu, cu);
    fillCuMaps(p, cu, depth);
    countCu(p, cu);
    ++ctu->iNumCu;
    return 0;
}

int32_t DecodeCodingQuadtree(CtuParse& p, int32_t x0, int32_t y0, int32_t log2CbSize, int32_t depth) {
    CabacState* c = p.c;
    const SpsRecord* sps = p.sps;
    const int32_t size = 1 << log2CbSize;
    int32_t split;
    // A block that crosses the picture edge is split without a flag until it fits or has the
    // minimum size. In a picture 1080 high, a 64x64 block at y = 1024 splits unread, while the
    // 32x32 blocks at 1024 end at 1056 and read their flag.
    if (x0 + size <= sps->pic_width_in_luma_samples && y0 + size <= sps->pic_height_in_luma_samples &&
        log2CbSize > sps->MinCbLog2SizeY) {
        int32_t inc = 0;
        // The context counts the neighbours that were split deeper than this block.
        if (leftAvailable(p, x0) && p.dec->stCtu.pDepthMap[minCbIndex(p, x0 - 1, y0)] > depth) ++inc;
        if (aboveAvailable(p, y0) && p.dec->stCtu.pDepthMap[minCbIndex(p, x0, y0 - 1)] > depth) ++inc;
        split = DecodeDecision(c, &p.ctx[CTX_SPLIT_CU + inc]);
    } else {
        split = log2CbSize > sps->MinCbLog2SizeY;
    }
    // Each node at least as large as a quantization group starts a new one. With 64x64 CTBs and a
    // depth difference of 2, nodes down to 16x16 reset the delta, and the 8x8 units inside a 16x16
    // node share one.
    if (p.pps->cu_qp_delta_enabled_flag && log2CbSize >= sps->CtbLog2SizeY - p.pps->diff_cu_qp_delta_depth) {
        c->iIsCuQpDeltaCoded = 0;
        c->iCuQpDeltaVal = 0;
    }
    if (split) {
        const int32_t half = size / 2;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t x = x0 + (k & 1) * half, y = y0 + (k >> 1) * half;
            // Quadrants that start outside the picture have no bins at all.
            if (x >= sps->pic_width_in_luma_samples || y >= sps->pic_height_in_luma_samples) continue;
            const int32_t rc = DecodeCodingQuadtree(p, x, y, log2CbSize - 1, depth + 1);
            if (rc != 0) return rc;
        }
        return 0;
    }
    const int32_t rc = DecodeCodingUnit(p, x0, y0, log2CbSize, depth);
    // Skipped units take up their coefficient space as well, which keeps the offset in step with
    // the area decoded so far.
    if (rc == 0) p.lumaOffset += size * size;
    return rc;
}

}  // namespace

void ClearPictureMaps(DecObj* dec) {
    CtuBuffers* maps = &dec->stCtu;
    const PicGeometry* g = &dec->stGeometry;
    // Only the current picture's part of the buffers is cleared, not the maximum size. The depth
    // and skip maps are left alone, since they are read only where a neighbour is known to be
    // available.
    const size_t blocks4 = static_cast<size_t>(g->iWidthIn4) * static_cast<size_t>(g->iHeightIn4);
    std::memset(maps->pIntraModeMap, 255, blocks4);
    std::memset(maps->pCodedMap, 0, blocks4);
    std::memset(maps->pNoFilterMap, 0, static_cast<size_t>(g->iWidthIn8) * static_cast<size_t>(g->iHeightIn8));
    std::memset(maps->piBandRecordCount, 0, sizeof(int32_t) * static_cast<size_t>(maps->iBands));
}

void SetupCtu(DecObj* dec, CtuRecord* ctu, int32_t ctbAddrRs) {
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    CtuBuffers* maps = &dec->stCtu;
    const int32_t w = sps->PicWidthInCtbsY;
    const int32_t x = ctbAddrRs % w, y = ctbAddrRs / w;
    ctu->iCtbX = x;
    ctu->iCtbY = y;
    ctu->CtbLog2SizeY = sps->CtbLog2SizeY;
    ctu->CtbSizeY = sps->CtbSizeY;
    ctu->iX = x << sps->CtbLog2SizeY;
    ctu->iY = y << sps->CtbLog2SizeY;
    ctu->MinCbLog2SizeY = sps->MinCbLog2SizeY;
    ctu->MinTbLog2SizeY = sps->MinTbLog2SizeY;
    ctu->iChromaCtbWidth = sps->CtbSizeY >> sps->SubWidthShift;
    ctu->iChromaCtbHeight = sps->CtbSizeY >> sps->SubHeightShift;
    // Recorded before the neighbour tests, so that the CTUs that follow can compare their slice
    // address with this one.
    maps->piSliceAddrMap[ctbAddrRs] = dec->iSliceAddrRs;
    maps->pSliceLfAcrossMap[ctbAddrRs] = static_cast<uint8_t>(dec->stSlice.slice_loop_filter_across_slices_enabled_flag);

    const int32_t* tileId = pps->piTileId;
    const int32_t* rsToTs = pps->piCtbAddrRsToTs;
    const int32_t t = rsToTs[ctbAddrRs];
    // Available: decoded in the same slice and the same tile.
    auto sameSliceAndTile = [&](int32_t rs, uint8_t* otherSlice, uint8_t* otherTile) {
        // The order test rules out a CTB that comes later in decoding order but whose map entry
        // happens to hold the same address.
        const bool slice = maps->piSliceAddrMap[rs] == dec->iSliceAddrRs && rsToTs[rs] < t;
        const bool tile = tileId[rsToTs[rs]] == tileId[t];
        if (otherSlice) *otherSlice = !slice;
        if (otherTile) *otherTile = pps->tiles_enabled_flag && !tile;
        return slice && tile;
    };
    // CTUs at the picture's edges skip the tests below and rely on these zeros.
    ctu->bLeftAvailable = ctu->bAboveAvailable = ctu->bAboveLeftAvailable = ctu->bAboveRightAvailable = 0;
    ctu->bLeftOtherSlice = ctu->bLeftOtherTile = ctu->bAboveOtherSlice = ctu->bAboveOtherTile = 0;
    if (x > 0) ctu->bLeftAvailable = sameSliceAndTile(ctbAddrRs - 1, &ctu->bLeftOtherSlice, &ctu->bLeftOtherTile);
    if (y > 0) {
        ctu->bAboveAvailable = sameSliceAndTile(ctbAddrRs - w, &ctu->bAboveOtherSlice, &ctu->bAboveOtherTile);
        if (x > 0) ctu->bAboveLeftAvailable = sameSliceAndTile(ctbAddrRs - w - 1, nullptr, nullptr);
        if (x + 1 < w) ctu->bAboveRightAvailable = sameSliceAndTile(ctbAddrRs - w + 1, nullptr, nullptr);
    }

    const int32_t width = sps->pic_width_in_luma_samples;
    ctu->iLeftLimit = 0;
    ctu->iRightLimit = width;
    if (pps->entropy_coding_sync_enabled_flag) {
        // Each CTB row starts its quantization prediction afresh under wavefront coding.
        if (x == 0) dec->pCabac->iFirstQgFlag = 1;
    } else if (pps->tiles_enabled_flag) {
        // Finds the tile column that holds x. With boundaries 0, 10, 20 and 64x64 CTBs, x = 12
        // lies in column 1 and the limits are 640 and 1280. The boundary behind the last column is
        // read too, so the table needs that entry.
        int32_t column = 0;
        while (column + 1 < pps->num_tile_columns && pps->piColBd[column + 1] <= x) ++column;
        ctu->iLeftLimit = pps->piColBd[column] << sps->CtbLog2SizeY;
        const int32_t right = pps->piColBd[column + 1] << sps->CtbLog2SizeY;
        ctu->iRightLimit = right < width ? right : width;
        // A new tile id in decoding order marks the first CTB of a tile.
        if (t > 0 && tileId[t] != tileId[t - 1]) dec->pCabac->iFirstQgFlag = 1;
    }
    // The last CTB row may be cut off: 1024 + 64 = 1088 becomes 1080 in a picture of that height.
    const int32_t bottom = ctu->iY + sps->CtbSizeY;
    ctu->iBottomLimit = bottom < sps->pic_height_in_luma_samples ? bottom : sps->pic_height_in_luma_samples;
}

int32_t DecodeCtuSyntax(DecObj* dec, CtuRecord* ctu) {
    CtuParse p{};
    p.dec = dec;
    p.ctu = ctu;
    p.sps = dec->pActiveSps;
    p.pps = dec->pActivePps;
    p.sh = &dec->stSlice;
    p.c = dec->pCabac;
    p.ctx = dec->pCabac->aucContexts;
    p.g = &dec->stGeometry;
    const int32_t ctbAddrRs = ctu->iCtbY * p.sps->PicWidthInCtbsY + ctu->iCtbX;
    if (p.sh->slice_sao_luma_flag || p.sh->slice_sao_chroma_flag) {
        DecodeSaoSyntax(p, ctbAddrRs);
    } else {
        SaoParams* sao = reinterpret_cast<SaoParams*>(dec->stCtu.pSaoParams) + ctbAddrRs;
        // With SAO off for the slice just the types are cleared; the other fields keep old values,
        // so the type has to be tested before they are used.
        sao->SaoTypeIdx[0] = sao->SaoTypeIdx[1] = sao->SaoTypeIdx[2] = 0;
    }
    // Each 16-bit map entry serves as two signed bytes, beta offset first and tc offset second.
    int8_t* deblock = reinterpret_cast<int8_t*>(&dec->stCtu.psDeblockParamMap[ctbAddrRs]);
    deblock[0] = static_cast<int8_t>(p.sh->slice_beta_offset);
    deblock[1] = static_cast<int8_t>(p.sh->slice_tc_offset);
    // The records of the previous CTU are dropped by resetting the counts; each one is zeroed
    // again when it is taken.
    ctu->iNumCu = 0;
    ctu->iNumTu = 0;
    const int32_t rc = DecodeCodingQuadtree(p, ctu->iX, ctu->iY, p.sps->CtbLog2SizeY, 0);
    if (rc != 0) return rc;
    ctu->end_of_slice_segment_flag = DecodeTerminate(p.c);
    if (!ctu->end_of_slice_segment_flag) {
        const int32_t t = p.pps->piCtbAddrRsToTs[ctbAddrRs];
        // If the slice segment goes on but the next CTB opens a new tile, or a new row under
        // wavefront coding, one more terminating bin has to be consumed; its value is not used.
        // With 30 CTBs per row, address 29 ends a row, since 30 % 30 is 0.
        const bool nextTile = p.pps->tiles_enabled_flag && t + 1 < p.sps->PicSizeInCtbsY &&
                              p.pps->piTileId[t + 1] != p.pps->piTileId[t];
        const bool nextRow = p.pps->entropy_coding_sync_enabled_flag && (ctbAddrRs + 1) % p.sps->PicWidthInCtbsY == 0;
        if (nextTile || nextRow) DecodeTerminate(p.c);  // end_of_subset_one_bit
    }
    return 0;
}
