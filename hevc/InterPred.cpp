// Inter prediction at a sample bit depth of 8: the motion of every
// prediction block (merge, AMVP, temporal candidates), its storage for
// later neighbours, the deblocking filter and later pictures, the sample
// prediction through the motion-compensation and weighting kernels, and
// the residual of the coding unit's transform blocks.
#include "hevc/InterPred.h"

#include "hevc/DecObj.h"
#include "hevc/Reconstruct.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Motion records are kept per CTB row, as many as the row has 4x4 units.
int32_t recordsPerRow(const DecObj* dec) {
    // Uses the maximum width, not that of the current picture. For 1920 and 64x64 CTBs this is 480
    // * 16 = 7680 records.
    return (dec->iMaxWidth >> 2) * (dec->pActiveSps->CtbSizeY >> 2);
}

}  // namespace

// First record of the CTB row containing luma row y. Indices in the motion map count from here, so
// the same y must select both the row and the map entry.
const MotionRecord* MotionRecordsOfRow(const DecObj* dec, int32_t y) {
    const int32_t row = y >> dec->pActiveSps->CtbLog2SizeY;
    return reinterpret_cast<const MotionRecord*>(dec->stCtu.pMotionRecords) + int64_t{row} * recordsPerRow(dec);
}

namespace {

// Equals the "none" value of MotionRecord::refIdx, so candidates and stored records compare alike.
constexpr uint8_t NO_REF = 255;

int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// A candidate's motion: the fields merge and AMVP compare.
struct Motion {
    int16_t mv[2][2];
    uint8_t predFlag[2];
    uint8_t refIdx[2];
};

// The struct is 12 bytes without padding, so a byte compare covers just the fields. It relies on
// both sides having been through normalise(); leftovers in an unused list would make equal motion
// look different.
bool sameMotion(const Motion& a, const Motion& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Takes the reference indices but leaves the buffer indices behind; storeMotion looks those up
// again for the new block.
Motion motionOf(const MotionRecord* r) {
    Motion m{};
    std::memcpy(m.mv, r->Mv, sizeof m.mv);
    m.predFlag[0] = r->predFlag[0];
    m.predFlag[1] = r->predFlag[1];
    m.refIdx[0] = r->refIdx[0];
    m.refIdx[1] = r->refIdx[1];
    return m;
}

// Unused lists hold a zero vector and no reference, so that equal motion
// compares equal byte for byte.
void normalise(Motion* m) {
    for (int32_t l = 0; l < 2; ++l)
        if (!m->predFlag[l]) {
            m->mv[l][0] = m->mv[l][1] = 0;
            m->refIdx[l] = NO_REF;
        }
}

// Shares the address calculation with the read-only accessor, so both agree on the row layout.
MotionRecord* rowRecords(DecObj* dec, int32_t y) {
    return const_cast<MotionRecord*>(MotionRecordsOfRow(dec, y));
}

// What candidate derivation needs for one prediction block, gathered once by PredictInterPu; it
// owns nothing.
struct Ctx {
    DecObj* dec;
    const CtuRecord* ctu;
    const CuRecord* cu;
    const SliceHeader* sh;
    const RefPicList* lists;
    int32_t poc;
};

// Whether the neighbour (xn, yn) was decoded before (xCurr, yCurr) and
// lies in the same slice and tile.
bool zScanAvailable(const Ctx& c, int32_t xCurr, int32_t yCurr, int32_t xn, int32_t yn) {
    const PicGeometry* g = &c.dec->stGeometry;
    // Comes first because the shifts and map lookups that follow, here and in the callers, need
    // coordinates inside the picture.
    if (xn < 0 || yn < 0 || xn >= g->iWidth || yn >= g->iHeight) return false;
    const CtuRecord* ctu = c.ctu;
    const int32_t log2 = ctu->CtbLog2SizeY;
    const int32_t dx = (xn >> log2) - ctu->iCtbX, dy = (yn >> log2) - ctu->iCtbY;
    // Within one CTB the decoding order decides: a neighbour with a higher z-scan position has not
    // been decoded yet.
    if (dx == 0 && dy == 0) return ZScanOrderInCtb(ctu, xn, yn) <= ZScanOrderInCtb(ctu, xCurr, yCurr);
    // For the adjacent CTBs the flags kept in the CTB record already answer for slice and tile
    // borders.
    if (dy == 0 && dx == -1) return ctu->bLeftAvailable;
    if (dy == -1 && dx == 0) return ctu->bAboveAvailable;
    if (dy == -1 && dx == -1) return ctu->bAboveLeftAvailable;
    if (dy == -1 && dx == 1) return ctu->bAboveRightAvailable;
    // Reached for CTBs to the right or below, and for those more than one away, such as the one
    // below left.
    return false;
}

// The mode map holds 255 for units that are not intra, one entry per 4x4 unit.
bool isIntra(const DecObj* dec, int32_t x, int32_t y) {
    return dec->stCtu.pIntraModeMap[(y >> 2) * dec->stGeometry.iWidthIn4 + (x >> 2)] != 255;
}

// Meaningful only for a unit whose motion was already stored, so callers test puAvailable or
// isIntra first.
const MotionRecord* recordAt(DecObj* dec, int32_t x, int32_t y) {
    return rowRecords(dec, y) + dec->stCtu.piMotionIndexMap[(y >> 2) * dec->stGeometry.iWidthIn4 + (x >> 2)];
}

// Prediction block availability: z-scan availability, the not yet
// decoded second half of an NxN unit, and an inter neighbour.
bool puAvailable(const Ctx& c, int32_t xPb, int32_t yPb, int32_t w, int32_t h, int32_t partIdx, int32_t xn,
                 int32_t yn) {
    const CuRecord* cu = c.cu;
    const int32_t n = 1 << cu->log2CbSize;
    bool avail;
    // Inside the own coding unit the z-scan test is skipped, as earlier partitions are already
    // stored. The exception is partition 1 of NxN: in a 16x16 unit at (0,0) it sits at (8,0), and
    // its below-left neighbour (7,8) belongs to partition 2, which comes later.
    if (xn >= cu->x0 && yn >= cu->y0 && xn < cu->x0 + n && yn < cu->y0 + n)
        avail = !((w << 1) == n && (h << 1) == n && partIdx == 1 && cu->y0 + h <= yn && cu->x0 + w > xn);
    else
        avail = zScanAvailable(c, xPb, yPb, xn, yn);
    // The intra lookup must stay behind avail, since (xn, yn) may lie outside the picture.
    return avail && !isIntra(c.dec, xn, yn);
}

int16_t scaleMv(int32_t mv, int32_t td, int32_t tb) {
    td = clip3(-128, 127, td);
    tb = clip3(-128, 127, tb);
    // Keeps the division below defined when the neighbour's POC distance is 0.
    if (td == 0) td = 1;
    // Fixed-point tb / td with 8 fraction bits. For td 2 and tb 1: tx = 8192 and f = (8192 + 32)
    // >> 6 = 128, one half; a component of 10 then gives (1280 + 127) >> 8 = 5.
    const int32_t tx = (16384 + (std::abs(td) >> 1)) / td;
    const int32_t f = clip3(-4096, 4095, (tb * tx + 32) >> 6);
    const int32_t p = f * mv;
    // Rounds the magnitude and puts the sign back, so that -10 gives -5 just as 10 gives 5.
    const int32_t s = p < 0 ? -((-p + 127) >> 8) : ((p + 127) >> 8);
    return static_cast<int16_t>(clip3(-32768, 32767, s));
}

// The temporal candidate of list X for reference index refIdx: false when
// unavailable.
bool temporalMv(const Ctx& c, int32_t xPb, int32_t yPb, int32_t w, int32_t h, int32_t X, int32_t refIdx,
                int16_t* out) {
    const SliceHeader* sh = c.sh;
    if (!sh->slice_temporal_mvp_enabled_flag) return false;
    DecObj* dec = c.dec;
    // The list choice is sent for B slices only; a P slice has just list 0.
    const int32_t colList = (sh->slice_type == SLICE_B && !sh->collocated_from_l0_flag) ? 1 : 0;
    const RefPicList* cl = &c.lists[colList];
    // An index past the list, a slot outside the buffer or a picture without a motion field means
    // no candidate; none of these is an error here.
    if (sh->collocated_ref_idx >= cl->iNumEntries) return false;
    const int32_t colIdx = cl->acDpbIndex[sh->collocated_ref_idx];
    if (colIdx < 0 || colIdx >= dec->iDpbSize) return false;
    const DpbPicture* col = &dec->astDpb[colIdx];
    if (!col->pMotionField) return false;
    const PicGeometry* g = &dec->stGeometry;
    const int32_t log2Ctb = dec->pActiveSps->CtbLog2SizeY;
    const bool targetLong = c.lists[X].aucLongTerm[refIdx] != 0;
    const int32_t targetPoc = c.lists[X].aiPoc[refIdx];
    auto tryAt = [&](int32_t x, int32_t y) -> bool {
        const MotionFieldRecord* f =
            reinterpret_cast<const MotionFieldRecord*>(col->pMotionField) + (y >> 4) * g->iWidthIn16 + (x >> 4);
        // StoreCtuMotion leaves both flags 0 for intra areas, so such a position has no vector to
        // give.
        if (!f->predFlag[0] && !f->predFlag[1]) return false;
        int32_t l;
        if (!f->predFlag[0])
            l = 1;
        else if (!f->predFlag[1])
            l = 0;
        else {
            // With two vectors to choose from: if no reference follows the current picture in
            // output order, the list being predicted is taken, otherwise the list numbered by
            // collocated_from_l0_flag.
            bool noBackward = true;
            for (int32_t li = 0; li < 2 && noBackward; ++li)
                for (int32_t i = 0; i < c.lists[li].iNumEntries; ++i)
                    if (c.lists[li].aiPoc[i] > c.poc) noBackward = false;
            l = noBackward ? X : sh->collocated_from_l0_flag;
        }
        const bool colLong = (l ? f->bLongTermL1 : f->bLongTermL0) != 0;
        // POC distance is not comparable between long-term and short-term references, so a mixed
        // pair is refused.
        if (colLong != targetLong) return false;
        // The distance is measured from the collocated picture's own POC, to the reference POC
        // saved with its motion.
        const int32_t colDiff = col->iPoc - (l ? f->iPocL1 : f->iPocL0);
        const int32_t curDiff = c.poc - targetPoc;
        // Long-term vectors are copied unscaled, and equal distances need no scaling.
        if (targetLong || colDiff == curDiff) {
            out[0] = f->Mv[l][0];
            out[1] = f->Mv[l][1];
        } else {
            out[0] = scaleMv(f->Mv[l][0], colDiff, curDiff);
            out[1] = scaleMv(f->Mv[l][1], colDiff, curDiff);
        }
        return true;
    };
    // The bottom-right position comes first, unless it is outside the picture or in the next CTB
    // row. A 16x16 block at (48,48) with 64x64 CTBs has its corner at y = 64, so the centre
    // (56,56) is used, rounded down to (48,48).
    const int32_t xBr = xPb + w, yBr = yPb + h;
    if ((yPb >> log2Ctb) == (yBr >> log2Ctb) && yBr < g->iHeight && xBr < g->iWidth &&
        tryAt((xBr >> 4) << 4, (yBr >> 4) << 4))
        return true;
    return tryAt(((xPb + (w >> 1)) >> 4) << 4, ((yPb + (h >> 1)) >> 4) << 4);
}

// Merge candidates up to index `wanted`; the chosen one is returned.
Motion mergeMotion(const Ctx& c, int32_t xPb, int32_t yPb, int32_t w, int32_t h, int32_t partIdx, int32_t wanted) {
    const CuRecord* cu = c.cu;
    const SliceHeader* sh = c.sh;
    const int32_t parMrg = c.dec->pActivePps->Log2ParMrgLevel;
    const int32_t nCbS = 1 << cu->log2CbSize;
    // Above the minimum merge level the partitions of an 8x8 unit share the candidates of the
    // whole unit. Resetting partIdx also turns off the exclusions for second partitions below.
    if (parMrg > 2 && nCbS == 8) {
        xPb = cu->x0;
        yPb = cu->y0;
        w = h = nCbS;
        partIdx = 0;
    }
    Motion list[5];
    int32_t count = 0;
    auto spatial = [&](int32_t xn, int32_t yn, Motion* m) -> bool {
        // Neighbours in the same merge region count as unavailable, so blocks of a region don't
        // depend on each other. At level 4, an 8x8 block at (24,16) loses its left neighbour
        // (23,23), as both shift to (1,1).
        if ((xPb >> parMrg) == (xn >> parMrg) && (yPb >> parMrg) == (yn >> parMrg)) return false;
        if (!puAvailable(c, xPb, yPb, w, h, partIdx, xn, yn)) return false;
        *m = motionOf(recordAt(c.dec, xn, yn));
        return true;
    };
    // Pruning compares with the neighbours that are available, pruned
    // themselves or not.
    const int32_t pm = cu->PartMode;
    Motion a1{}, b1{}, b0{}, a0{}, b2{};
    // The left neighbour of a second vertical partition is the first partition; merging with it
    // would only repeat the unsplit block. The above neighbour is left out likewise for horizontal
    // splits. The order A1, B1, B0, A0, B2 fixes what merge_idx means.
    const bool availA1 = !((pm == PART_Nx2N || pm == PART_nLx2N || pm == PART_nRx2N) && partIdx == 1) &&
                         spatial(xPb - 1, yPb + h - 1, &a1);
    if (availA1) list[count++] = a1;
    const bool availB1 = !((pm == PART_2NxN || pm == PART_2NxnU || pm == PART_2NxnD) && partIdx == 1) &&
                         spatial(xPb + w - 1, yPb - 1, &b1);
    // availB1 stays true when B1 is dropped as a duplicate, because B0 and B2 are still compared
    // with it.
    if (availB1 && !(availA1 && sameMotion(a1, b1))) list[count++] = b1;
    if (spatial(xPb + w, yPb - 1, &b0) && !(availB1 && sameMotion(b0, b1))) list[count++] = b0;
    if (spatial(xPb - 1, yPb + h, &a0) && !(availA1 && sameMotion(a0, a1))) list[count++] = a0;
    // B2 only stands in when one of the other four is missing, which keeps at most four spatial
    // entries.
    if (count < 4 && spatial(xPb - 1, yPb - 1, &b2) && !(availA1 && sameMotion(b2, a1)) &&
        !(availB1 && sameMotion(b2, b1)))
        list[count++] = b2;
    // Later steps only append, so a spatial choice is final here and the collocated picture need
    // not be read.
    if (count > wanted) return list[wanted];
    const int32_t maxCand = sh->MaxNumMergeCand;
    const bool bSlice = sh->slice_type == SLICE_B;
    if (count < maxCand) {
        Motion col{};
        int16_t mv[2];
        // The temporal merge candidate uses reference index 0 of each list; B slices try the lists
        // separately, and one success is enough.
        if (temporalMv(c, xPb, yPb, w, h, 0, 0, mv)) {
            col.predFlag[0] = 1;
            col.refIdx[0] = 0;
            col.mv[0][0] = mv[0];
            col.mv[0][1] = mv[1];
        }
        if (bSlice && temporalMv(c, xPb, yPb, w, h, 1, 0, mv)) {
            col.predFlag[1] = 1;
            col.refIdx[1] = 0;
            col.mv[1][0] = mv[0];
            col.mv[1][1] = mv[1];
        }
        if (col.predFlag[0] || col.predFlag[1]) {
            normalise(&col);
            // count is at most wanted here, so this holds exactly when the temporal candidate is
            // the chosen one.
            if (count > wanted - 1) return col;
            list[count++] = col;
        }
    }
    // Frozen before pairing, so combined candidates are built from original ones and not from each
    // other.
    const int32_t numOrig = count;
    if (bSlice && numOrig > 1 && numOrig < maxCand) {
        static constexpr int32_t kL0[12] = {0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3};
        static constexpr int32_t kL1[12] = {1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2};
        // Two originals give the pairs (0,1) and (1,0), three give 6 pairs and four give 12, the
        // length of the tables.
        for (int32_t combIdx = 0; combIdx < numOrig * (numOrig - 1) && count < maxCand; ++combIdx) {
            const Motion& l0 = list[kL0[combIdx]];
            const Motion& l1 = list[kL1[combIdx]];
            if (!l0.predFlag[0] || !l1.predFlag[1]) continue;
            // The same picture with the same vector twice would be plain one-list prediction, so
            // the pair is passed over without using up an index.
            const bool samePic = c.lists[0].aiPoc[l0.refIdx[0]] == c.lists[1].aiPoc[l1.refIdx[1]];
            if (samePic && l0.mv[0][0] == l1.mv[1][0] && l0.mv[0][1] == l1.mv[1][1]) continue;
            Motion m{};
            m.predFlag[0] = m.predFlag[1] = 1;
            m.refIdx[0] = l0.refIdx[0];
            m.refIdx[1] = l1.refIdx[1];
            std::memcpy(m.mv[0], l0.mv[0], sizeof m.mv[0]);
            std::memcpy(m.mv[1], l1.mv[1], sizeof m.mv[1]);
            if (count == wanted) return m;
            list[count++] = m;
        }
    }
    // A B candidate uses the same index in both lists, so the shorter list sets the limit.
    const int32_t numRef = bSlice ? (sh->num_ref_idx_l0_active < sh->num_ref_idx_l1_active ? sh->num_ref_idx_l0_active
                                                                                            : sh->num_ref_idx_l1_active)
                                  : sh->num_ref_idx_l0_active;
    int32_t zeroIdx = 0;
    Motion zero{};
    // Candidates found earlier have returned already, so this runs at least once. With count 2,
    // wanted 4 and two references, the indices tried are 0, 1, 0 and the last is returned.
    while (count <= wanted) {
        zero = Motion{};
        const uint8_t r = static_cast<uint8_t>(zeroIdx < numRef ? zeroIdx : 0);
        zero.predFlag[0] = 1;
        zero.refIdx[0] = r;
        if (bSlice) {
            zero.predFlag[1] = 1;
            zero.refIdx[1] = r;
        }
        normalise(&zero);
        ++zeroIdx;
        ++count;
    }
    return zero;
}

// AMVP predictor of list X for reference index refIdx.
void amvpPredictor(const Ctx& c, int32_t xPb, int32_t yPb, int32_t w, int32_t h, int32_t partIdx, int32_t X,
                   int32_t refIdx, int32_t mvpFlag, int16_t* out) {
    const RefPicList* lists = c.lists;
    const int32_t targetPoc = lists[X].aiPoc[refIdx];
    const bool targetLong = lists[X].aucLongTerm[refIdx] != 0;
    const int32_t Y = 1 - X;
    // Without scaling: a neighbour list naming the target picture.
    auto direct = [&](const MotionRecord* r, int16_t* mv) -> bool {
        // The target list is tried before the other one. References are matched by POC, as the
        // neighbour may name the same picture under another index or list.
        for (int32_t l : {X, Y})
            if (r->predFlag[l] && lists[l].aiPoc[r->refIdx[l]] == targetPoc &&
                lists[l].aucLongTerm[r->refIdx[l]] == lists[X].aucLongTerm[refIdx]) {
                mv[0] = r->Mv[l][0];
                mv[1] = r->Mv[l][1];
                return true;
            }
        return false;
    };
    // With scaling: a neighbour list of the same long-term mark.
    auto scaled = [&](const MotionRecord* r, int16_t* mv) -> bool {
        for (int32_t l : {X, Y})
            if (r->predFlag[l] && (lists[l].aucLongTerm[r->refIdx[l]] != 0) == targetLong) {
                mv[0] = r->Mv[l][0];
                mv[1] = r->Mv[l][1];
                if (!targetLong) {
                    // td is the neighbour's POC distance and tb the one wanted; equal distances
                    // leave the vector untouched.
                    const int32_t td = c.poc - lists[l].aiPoc[r->refIdx[l]];
                    const int32_t tb = c.poc - targetPoc;
                    if (td != tb) {
                        mv[0] = scaleMv(mv[0], td, tb);
                        mv[1] = scaleMv(mv[1], td, tb);
                    }
                }
                return true;
            }
        return false;
    };
    // Below-left first, then left.
    const int32_t ax[2] = {xPb - 1, xPb - 1}, ay[2] = {yPb + h, yPb + h - 1};
    const MotionRecord* aRec[2] = {nullptr, nullptr};
    for (int32_t k = 0; k < 2; ++k)
        if (puAvailable(c, xPb, yPb, w, h, partIdx, ax[k], ay[k])) aRec[k] = recordAt(c.dec, ax[k], ay[k]);
    // Records whether a left neighbour exists at all, not whether it gave a vector; this alone
    // decides how the above group is treated.
    const bool isScaled = aRec[0] || aRec[1];
    int16_t mvA[2] = {0, 0}, mvB[2] = {0, 0};
    bool hasA = false, hasB = false;
    // Both positions get the unscaled test before either gets the scaled one, so an exact match at
    // the second beats a scaled vector from the first.
    for (int32_t k = 0; k < 2 && !hasA; ++k)
        if (aRec[k]) hasA = direct(aRec[k], mvA);
    for (int32_t k = 0; k < 2 && !hasA; ++k)
        if (aRec[k]) hasA = scaled(aRec[k], mvA);
    // Above right, above, then above left.
    const int32_t bx[3] = {xPb + w, xPb + w - 1, xPb - 1}, by[3] = {yPb - 1, yPb - 1, yPb - 1};
    const MotionRecord* bRec[3] = {nullptr, nullptr, nullptr};
    for (int32_t k = 0; k < 3; ++k)
        if (puAvailable(c, xPb, yPb, w, h, partIdx, bx[k], by[k])) bRec[k] = recordAt(c.dec, bx[k], by[k]);
    for (int32_t k = 0; k < 3 && !hasB; ++k)
        if (bRec[k]) hasB = direct(bRec[k], mvB);
    // With no left neighbour, the unscaled vector from above takes the A place.
    if (!isScaled && hasB) {
        hasA = true;
        mvA[0] = mvB[0];
        mvA[1] = mvB[1];
    }
    // B is then searched again with scaling allowed. If this finds the same vector, the duplicate
    // test below removes it; if it finds none, B stays empty.
    if (!isScaled) {
        hasB = false;
        for (int32_t k = 0; k < 3 && !hasB; ++k)
            if (bRec[k]) hasB = scaled(bRec[k], mvB);
    }
    // Starts as zero vectors, so a slot that nothing fills gives the zero predictor.
    int16_t cand[2][2] = {{0, 0}, {0, 0}};
    int32_t n = 0;
    if (hasA) {
        cand[n][0] = mvA[0];
        cand[n++][1] = mvA[1];
    }
    if (hasB && !(hasA && mvA[0] == mvB[0] && mvA[1] == mvB[1])) {
        cand[n][0] = mvB[0];
        cand[n++][1] = mvB[1];
    }
    // The temporal lookup is made only when it can change the result: with one candidate and
    // mvpFlag 0, slot 0 is already settled.
    if (n < 2 && mvpFlag >= n) {
        int16_t col[2];
        if (temporalMv(c, xPb, yPb, w, h, X, refIdx, col)) {
            cand[n][0] = col[0];
            cand[n++][1] = col[1];
        }
    }
    out[0] = cand[mvpFlag][0];
    out[1] = cand[mvpFlag][1];
}

// With denominator 6 the default is weight 64 and offset 0.
bool DefaultLumaWeight(const PredWeightTable* wt, int32_t l, int32_t r) {
    return wt->LumaWeight[l][r] == (1 << wt->luma_log2_weight_denom) && wt->LumaOffset[l][r] == 0;
}

// Cb and Cr are judged together, so one weighted component sends both through the weighting
// kernels.
bool DefaultChromaWeight(const PredWeightTable* wt, int32_t l, int32_t r) {
    const int16_t unit = static_cast<int16_t>(1 << wt->ChromaLog2WeightDenom);
    return wt->ChromaWeight[l][r][0] == unit && wt->ChromaWeight[l][r][1] == unit && wt->ChromaOffset[l][r][0] == 0 &&
           wt->ChromaOffset[l][r][1] == 0;
}

struct RefPlanes {
    const uint8_t* p[3];
    int32_t stride[3];
};

}  // namespace

// Writes the prediction of one block straight into the current picture. Reads the motion record,
// the current slice's weights and lists, and the scratch blocks paPredBlock, whose contents matter
// only within this call.
void PredictInterSamples(DecObj* dec, const MotionRecord* m, int32_t x, int32_t y, int32_t w, int32_t h) {
    const KernelTable* k = &dec->stKernels;
    const SliceHeader* sh = &dec->stSlice;
    const PpsRecord* pps = dec->pActivePps;
    const PicGeometry* g = &dec->stGeometry;
    DpbPicture* cur = dec->pCurPic;
    const PredWeightTable* wt = &sh->pwt;
    const bool weightedSlice = (sh->slice_type == SLICE_P && pps->weighted_pred_flag) ||
                               (sh->slice_type == SLICE_B && pps->weighted_bipred_flag);
    // Packs the lists in use: a block with only list 1 has n = 1 and lists[0] = 1, so the code
    // below goes through lists[] for weights and vectors.
    int32_t lists[2], n = 0;
    for (int32_t l = 0; l < 2; ++l)
        if (m->predFlag[l]) lists[n++] = l;
    // Reference indices without explicit weights (weight 1 << denominator,
    // offset 0) weight to exactly the default prediction: a component whose
    // lists all have them takes the default kernels, which write the
    // picture directly.
    bool weightedLuma = false, weightedChroma = false;
    if (weightedSlice)
        for (int32_t i = 0; i < n; ++i) {
            const int32_t l = lists[i], r = m->refIdx[l];
            weightedLuma |= !DefaultLumaWeight(wt, l, r);
            weightedChroma |= !DefaultChromaWeight(wt, l, r);
        }
    // Both lists naming one picture with one vector: without weights the
    // average equals either prediction.
    if (n == 2 && !weightedLuma && !weightedChroma &&
        dec->astRefList[0].aiPoc[m->refIdx[0]] == dec->astRefList[1].aiPoc[m->refIdx[1]] &&
        m->Mv[0][0] == m->Mv[1][0] && m->Mv[0][1] == m->Mv[1][1])
        n = 1;
    RefPlanes ref[2];
    int32_t mvx[2], mvy[2];
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = lists[i];
        const int32_t index = m->acDpbIndex[l];
        // An index outside the array, such as -1 for no picture, reads entry 0 instead.
        const DpbPicture* pic = &dec->astDpb[index >= 0 && index < MAX_DPB_SIZE ? index : 0];
        for (int32_t p = 0; p < 3; ++p) ref[i].p[p] = pic->apOrigin[p];
        ref[i].stride[0] = pic->iLumaStride;
        ref[i].stride[1] = ref[i].stride[2] = pic->iChromaStride;
        // Only these local copies are clamped. The stored record keeps the full vector, which
        // neighbours and later pictures predict from.
        mvx[i] = ClampMv(m->Mv[l][0], x, g->iWidth);
        mvy[i] = ClampMv(m->Mv[l][1], y, g->iHeight);
    }
    const int32_t dstStride[3] = {cur->iLumaStride, cur->iChromaStride, cur->iChromaStride};
    int16_t* tmp0 = dec->paPredBlock[0];
    int16_t* tmp1 = dec->paPredBlock[1];
    // Luma.
    {
        uint8_t* dst = cur->apOrigin[0] + int64_t{y} * dstStride[0] + x;
        // The arithmetic shift rounds down and the mask gives the matching positive fraction: -5
        // becomes -2 whole samples and 3 quarters, that is -1.25.
        auto src = [&](int32_t i) {
            return ref[i].p[0] + int64_t{y + (mvy[i] >> 2)} * ref[i].stride[0] + x + (mvx[i] >> 2);
        };
        auto entry = [&](int32_t i) { return (mvx[i] & 3) * 4 + (mvy[i] & 3); };
        // Must mirror the condition in lumaMcTemp, which subtracts TEMP_OFFSET when both fractions
        // are nonzero.
        auto offsetFlag = [&](int32_t i) { return (mvx[i] & 3) && (mvy[i] & 3) ? 1 : 0; };
        if (!weightedLuma) {
            if (n == 1) {
                k->LumaMc8[entry(0)](dst, dstStride[0], src(0), ref[0].stride[0], w, h);
            } else if (entry(0) == 0 && entry(1) == 0) {
                // Two whole-sample vectors need no filter and no temporary, just a rounded
                // average.
                k->FullSampleBi8(dst, dstStride[0], src(0), ref[0].stride[0], src(1), ref[1].stride[0], w, h);
            } else {
                // The first prediction goes to the scratch block, and the second call adds its own
                // and writes the picture. The flag describes the first vector, whose block is the
                // temporary.
                k->LumaMcTemp8[entry(0)](tmp0, TEMP_PITCH, src(0), ref[0].stride[0], w, h);
                k->LumaMcBi8[entry(1)](dst, dstStride[0], src(1), ref[1].stride[0], tmp0, w, h, offsetFlag(0));
            }
        } else if (n == 1) {
            const int32_t l = lists[0], r = m->refIdx[l];
            k->LumaMcTemp8[entry(0)](tmp0, TEMP_PITCH, src(0), ref[0].stride[0], w, h);
            k->WeightUniLuma8(wt->luma_log2_weight_denom, wt->LumaWeight[l][r], wt->LumaOffset[l][r], dst,
                              dstStride[0], tmp0, TEMP_PITCH, w, h, offsetFlag(0));
        } else {
            k->LumaMcTemp8[entry(0)](tmp0, TEMP_PITCH, src(0), ref[0].stride[0], w, h);
            k->LumaMcTemp8[entry(1)](tmp1, TEMP_PITCH, src(1), ref[1].stride[0], w, h);
            // With n = 2 both lists are in use, so entry 0 is list 0 and entry 1 is list 1.
            const int32_t r0 = m->refIdx[0], r1 = m->refIdx[1];
            k->WeightBiLuma8(wt->luma_log2_weight_denom, wt->LumaWeight[0][r0], wt->LumaWeight[1][r1],
                             wt->LumaOffset[0][r0], wt->LumaOffset[1][r1], dst, dstStride[0], tmp0, tmp1, TEMP_PITCH,
                             w, h, offsetFlag(0), offsetFlag(1));
        }
    }
    // Chroma: the luma vector in eighth chroma samples.
    const int32_t cx = x >> 1, cy = y >> 1, cw = w >> 1, ch = h >> 1;
    for (int32_t p = 1; p < 3; ++p) {
        uint8_t* dst = cur->apOrigin[p] + int64_t{cy} * dstStride[p] + cx;
        // Cb reuses the two blocks luma has finished with; Cr takes blocks 2 and 3.
        int16_t* t0 = dec->paPredBlock[p == 1 ? 0 : 2];
        int16_t* t1 = dec->paPredBlock[p == 1 ? 1 : 3];
        // At half resolution a quarter luma sample is an eighth chroma sample, so the same number
        // is split by 8: 13 is 1 whole sample and 5 eighths.
        auto src = [&](int32_t i) {
            return ref[i].p[p] + int64_t{cy + (mvy[i] >> 3)} * ref[i].stride[p] + cx + (mvx[i] >> 3);
        };
        auto cls = [&](int32_t i) { return ((mvx[i] & 7) ? 1 : 0) + ((mvy[i] & 7) ? 2 : 0); };
        const int32_t c = p - 1;
        if (!weightedChroma) {
            if (n == 1) {
                k->ChromaMc8[cls(0)](dst, dstStride[p], src(0), ref[0].stride[p], cw, ch, mvx[0] & 7, mvy[0] & 7);
            } else if (cls(0) == 0 && cls(1) == 0) {
                k->FullSampleBi8(dst, dstStride[p], src(0), ref[0].stride[p], src(1), ref[1].stride[p], cw, ch);
            } else {
                k->ChromaMcTemp8[cls(0)](t0, TEMP_PITCH, src(0), ref[0].stride[p], cw, ch, mvx[0] & 7, mvy[0] & 7);
                k->ChromaMcBi8[cls(1)](dst, dstStride[p], src(1), ref[1].stride[p], t0, cw, ch, mvx[1] & 7,
                                       mvy[1] & 7);
            }
        } else if (n == 1) {
            const int32_t l = lists[0], r = m->refIdx[l];
            k->ChromaMcTemp8[cls(0)](t0, TEMP_PITCH, src(0), ref[0].stride[p], cw, ch, mvx[0] & 7, mvy[0] & 7);
            // The closing 0 says that the temporary is not lowered; chroma temporaries carry no
            // offset.
            k->WeightUniChroma8(wt->ChromaLog2WeightDenom, wt->ChromaWeight[l][r][c], wt->ChromaOffset[l][r][c], dst,
                                dstStride[p], t0, TEMP_PITCH, cw, ch, 0);
        } else {
            k->ChromaMcTemp8[cls(0)](t0, TEMP_PITCH, src(0), ref[0].stride[p], cw, ch, mvx[0] & 7, mvy[0] & 7);
            k->ChromaMcTemp8[cls(1)](t1, TEMP_PITCH, src(1), ref[1].stride[p], cw, ch, mvx[1] & 7, mvy[1] & 7);
            const int32_t r0 = m->refIdx[0], r1 = m->refIdx[1];
            k->WeightBiChroma8(wt->ChromaLog2WeightDenom, wt->ChromaWeight[0][r0][c], wt->ChromaWeight[1][r1][c],
                               wt->ChromaOffset[0][r0][c], wt->ChromaOffset[1][r1][c], dst, dstStride[p], t0, t1,
                               TEMP_PITCH, cw, ch, 0, 0);
        }
    }
}

namespace {

// The record is returned for the block's own prediction.
const MotionRecord* storeMotion(DecObj* dec, const Motion& m, int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t row = y >> dec->pActiveSps->CtbLog2SizeY;
    int32_t* count = &dec->stCtu.piBandRecordCount[row];
    // Every block takes at least two 4x4 units, so a row never runs out;
    // the guard only keeps a broken count inside the row's array.
    if (*count >= recordsPerRow(dec)) *count = recordsPerRow(dec) - 1;
    // Appends to the records of this CTB row, so the index is relative to the row, as recordAt
    // expects.
    const int32_t index = (*count)++;
    MotionRecord* r = rowRecords(dec, y) + index;
    std::memcpy(r->Mv, m.mv, sizeof r->Mv);
    for (int32_t l = 0; l < 2; ++l) {
        r->predFlag[l] = m.predFlag[l];
        r->refIdx[l] = m.refIdx[l];
        // The buffer index is resolved now, so that later comparisons can tell pictures apart
        // without the reference lists.
        r->acDpbIndex[l] = m.predFlag[l] ? dec->astRefList[l].acDpbIndex[m.refIdx[l]] : int8_t{-1};
    }
    r->aucPad[0] = r->aucPad[1] = 0;
    const int32_t w4 = dec->stGeometry.iWidthIn4;
    int32_t* map = dec->stCtu.piMotionIndexMap + (y >> 2) * w4 + (x >> 2);
    // Every 4x4 unit of the block points to the one record; a 16x8 block fills 2 rows of 4
    // entries. The next partition finds its neighbours through this map.
    for (int32_t row = 0; row < (h >> 2); ++row, map += w4) std::fill_n(map, w >> 2, index);
    return r;
}

// Marks the 4x4 units of a transform block that has luma coefficients; an 8x8 block sets two rows
// of 2 bytes.
void setCoded(DecObj* dec, int32_t x0, int32_t y0, int32_t n) {
    const int32_t w4 = dec->stGeometry.iWidthIn4;
    for (int32_t y = y0; y < y0 + n; y += 4) std::memset(&dec->stCtu.pCodedMap[(y >> 2) * w4 + (x0 >> 2)], 1, n >> 2);
}

// x, y and log2 are in chroma samples. `extents` is the transform unit whose flags and coefficient
// extents describe the chroma blocks, which need not be the unit just processed.
void addChroma(DecObj* dec, CtuRecord* ctu, const CuRecord* cu, const TuRecord* extents, int32_t x, int32_t y,
               int32_t log2, int32_t chromaOffset) {
    const DpbPicture* pic = dec->pCurPic;
    for (int32_t cIdx = 1; cIdx < 3; ++cIdx) {
        if (!(cIdx == 1 ? extents->cbf_cb : extents->cbf_cr)) continue;
        uint8_t* dst = pic->apOrigin[cIdx] + int64_t{y} * pic->iChromaStride + x;
        const TransformBlockInfo info{cu->cu_transquant_bypass_flag,
                                      extents->transform_skip_flag[cIdx],
                                      cu->CuPredMode,
                                      cIdx == 1 ? cu->QpCb : cu->QpCr,
                                      log2,
                                      3 + cIdx,
                                      extents->aiCount[cIdx],
                                      extents->aiColumns[cIdx]};
        int16_t* coeffs = (cIdx == 1 ? ctu->asCoeffCb : ctu->asCoeffCr) + chromaOffset;
        AddResidual(dec, &info, pic->iChromaStride, coeffs, dst);
    }
}

// Walks the unit's transform units in coding order and adds their residual to the prediction
// already in the picture. The coefficient offsets advance for uncoded units too, so skipping a
// block must not skip its advance.
void addResiduals(DecObj* dec, CtuRecord* ctu, const CuRecord* cu, int32_t lumaOffset, int32_t firstTu) {
    const SpsRecord* sps = dec->pActiveSps;
    const DpbPicture* pic = dec->pCurPic;
    // Each chroma plane has a quarter of the luma samples, and thus a quarter of the offset.
    int32_t chromaOffset = lumaOffset / 4;
    for (int32_t t = firstTu; t < firstTu + cu->iNumTu; ++t) {
        const TuRecord* tu = &ctu->astTu[t];
        const int32_t log2 = tu->log2TrafoSize;
        const int32_t n = 1 << log2;
        if (tu->cbf_luma && sps->BitDepthY == 8) {
            setCoded(dec, tu->x0, tu->y0, n);
            const TransformBlockInfo info{cu->cu_transquant_bypass_flag, tu->transform_skip_flag[0], cu->CuPredMode,
                                          cu->QpY, log2, 3, tu->aiCount[0], tu->aiColumns[0]};
            AddResidual(dec, &info, pic->iLumaStride, &ctu->asCoeffY[lumaOffset],
                        pic->apOrigin[0] + int64_t{tu->y0} * pic->iLumaStride + tu->x0);
        }
        if (n == 4) {
            // Four 4x4 luma blocks share one 4x4 block per chroma plane. The place runs from 1 to
            // 4 in z-order; a block at (12,4) is number 4.
            const int32_t place = 1 + ((tu->x0 >> 2) & 1) + 2 * ((tu->y0 >> 2) & 1);
            if (place == 4) {
                // The first of the four holds the chroma data and position. For the block at
                // (12,4) it is the one at (8,0), so chroma lands at (4,0).
                const TuRecord* first = tu - 3;
                if (sps->BitDepthC == 8) addChroma(dec, ctu, cu, first, first->x0 / 2, first->y0 / 2, 2, chromaOffset);
                chromaOffset += 16;
            }
        } else {
            if (sps->BitDepthC == 8) addChroma(dec, ctu, cu, tu, tu->x0 / 2, tu->y0 / 2, log2 - 1, chromaOffset);
            // An 8x8 luma block moves the chroma offset by 16, the same as four 4x4 blocks
            // together.
            chromaOffset += n * n / 4;
        }
        lumaOffset += n * n;
    }
}

}  // namespace

// Lets a block start from 71 samples before the picture to 7 behind it, in quarter samples. At
// position 100 of a width of 1920 the range is -684 to 7308. Both limits are multiples of 4, so a
// clamped component has no luma fraction.
int32_t ClampMv(int32_t mv, int32_t pos, int32_t size) { return clip3((-pos - 71) * 4, (size - pos + 7) * 4, mv); }

// Derives one prediction block's motion, stores it and then predicts its samples. Partitions must
// come in order, because each may take its candidates from those before it.
void PredictInterPu(DecObj* dec, const CtuRecord* ctu, const CuRecord* cu, int32_t partIdx, int32_t x, int32_t y,
                    int32_t w, int32_t h) {
    const Ctx c{dec, ctu, cu, &dec->stSlice, dec->astRefList, dec->pCurPic->iPoc};
    const PuRecord* pu = &cu->pu[partIdx];
    Motion m{};
    if (cu->CuPredMode == MODE_SKIP || pu->merge_flag) {
        m = mergeMotion(c, x, y, w, h, partIdx, pu->merge_idx);
        // Only 8x4 and 4x8 blocks have w + h = 12; they may not use two lists, so a merged pair
        // keeps list 0.
        if (m.predFlag[0] && m.predFlag[1] && w + h == 12) {
            m.predFlag[1] = 0;
            normalise(&m);
        }
    } else {
        const int16_t* mvd[2] = {pu->MvdL0, pu->MvdL1};
        const int32_t refIdx[2] = {pu->ref_idx_l0, pu->ref_idx_l1};
        const int32_t mvp[2] = {pu->mvp_l0_flag, pu->mvp_l1_flag};
        for (int32_t l = 0; l < 2; ++l) {
            // One-list prediction skips the other list; bi-prediction matches neither test and
            // derives both.
            if (pu->inter_pred_idc == (l == 0 ? PRED_L1 : PRED_L0)) continue;
            m.predFlag[l] = 1;
            m.refIdx[l] = static_cast<uint8_t>(refIdx[l]);
            int16_t pred[2];
            amvpPredictor(c, x, y, w, h, partIdx, l, refIdx[l], mvp[l], pred);
            // The sum wraps at 16 bits as the standard demands: 32767 + 1 becomes -32768.
            for (int32_t i = 0; i < 2; ++i)
                m.mv[l][i] = static_cast<int16_t>(static_cast<uint16_t>(pred[i] + mvd[l][i]));
        }
        normalise(&m);
    }
    // Stored whatever the bit depth, since later blocks derive their motion from it; samples are
    // predicted only when both depths are 8.
    const MotionRecord* stored = storeMotion(dec, m, x, y, w, h);
    if (dec->pActiveSps->BitDepthY == 8 && dec->pActiveSps->BitDepthC == 8) PredictInterSamples(dec, stored, x, y, w, h);
}

// Splits the coding unit into its partitions, predicts them and adds the residual. lumaOffset and
// firstTu say where the unit's coefficients and transform units begin in the CTB.
void ReconstructInterCu(DecObj* dec, CtuRecord* ctu, int32_t cuIndex, int32_t lumaOffset, int32_t firstTu) {
    const CuRecord* cu = &ctu->astCu[cuIndex];
    const int32_t x0 = cu->x0, y0 = cu->y0, n = 1 << cu->log2CbSize, half = n / 2, q = n / 4;
    struct Block {
        int32_t x, y, w, h;
    };
    Block b[4];
    int32_t count = 2;
    // A skipped unit is one block, whatever its PartMode field holds.
    switch (cu->CuPredMode == MODE_SKIP ? PART_2Nx2N : cu->PartMode) {
        case PART_2NxN: b[0] = {x0, y0, n, half}; b[1] = {x0, y0 + half, n, half}; break;
        case PART_Nx2N: b[0] = {x0, y0, half, n}; b[1] = {x0 + half, y0, half, n}; break;
        case PART_NxN:
            b[0] = {x0, y0, half, half};
            b[1] = {x0 + half, y0, half, half};
            b[2] = {x0, y0 + half, half, half};
            b[3] = {x0 + half, y0 + half, half, half};
            count = 4;
            break;
        // The unequal splits cut at a quarter: a unit of 32 gives parts of 8 and 24.
        case PART_2NxnU: b[0] = {x0, y0, n, q}; b[1] = {x0, y0 + q, n, n - q}; break;
        case PART_2NxnD: b[0] = {x0, y0, n, n - q}; b[1] = {x0, y0 + n - q, n, q}; break;
        case PART_nLx2N: b[0] = {x0, y0, q, n}; b[1] = {x0 + q, y0, n - q, n}; break;
        case PART_nRx2N: b[0] = {x0, y0, n - q, n}; b[1] = {x0 + n - q, y0, q, n}; break;
        default: b[0] = {x0, y0, n, n}; count = 1; break;
    }
    // All partitions are predicted before any residual is added, as a transform block may cross a
    // partition border.
    for (int32_t i = 0; i < count; ++i) PredictInterPu(dec, ctu, cu, i, b[i].x, b[i].y, b[i].w, b[i].h);
    if (cu->CuPredMode != MODE_SKIP) addResiduals(dec, ctu, cu, lumaOffset, firstTu);
}

// Keeps one vector set per 16x16 area, that of its top-left 4x4 unit, for temporalMv of later
// pictures. It must run while astRefList still holds the lists this CTB was decoded with.
void StoreCtuMotion(DecObj* dec, const CtuRecord* ctu) {
    const PicGeometry* g = &dec->stGeometry;
    MotionFieldRecord* field = reinterpret_cast<MotionFieldRecord*>(dec->pCurPic->pMotionField);
    if (!field) return;
    const int32_t x1 = ctu->iX + ctu->CtbSizeY < g->iWidth ? ctu->iX + ctu->CtbSizeY : g->iWidth;
    const int32_t y1 = ctu->iBottomLimit;
    for (int32_t y = ctu->iY; y < y1; y += 16)
        for (int32_t x = ctu->iX; x < x1; x += 16) {
            MotionFieldRecord* f = field + (y >> 4) * g->iWidthIn16 + (x >> 4);
            // Cleared first, so an intra area is left with both flags 0 and reads as having no
            // motion.
            std::memset(f, 0, sizeof *f);
            if (isIntra(dec, x, y)) continue;
            const MotionRecord* r = recordAt(dec, x, y);
            // Saves POC and long-term mark in place of the reference index, which would mean
            // nothing once the lists have changed.
            for (int32_t l = 0; l < 2; ++l) {
                if (!r->predFlag[l]) continue;
                f->predFlag[l] = 1;
                f->Mv[l][0] = r->Mv[l][0];
                f->Mv[l][1] = r->Mv[l][1];
                (l ? f->iPocL1 : f->iPocL0) = dec->astRefList[l].aiPoc[r->refIdx[l]];
                (l ? f->bLongTermL1 : f->bLongTermL0) = dec->astRefList[l].aucLongTerm[r->refIdx[l]];
            }
        }
}
