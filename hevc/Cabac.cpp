#include "hevc/Cabac.h"

#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/SliceHeader.h"

#include <cstring>

using namespace cabacengine;

namespace {

inline void loadWindow(CabacState* c) {
    const uint8_t* p = c->pCur;
    c->iOffset = (int32_t{p[0]} << 18) + (int32_t{p[1]} << 10) + (int32_t{p[2]} << 2) + 2;
    c->uiRange = 510;
    c->pCur = p + 3;
}

// The initial values of the context variables: per syntax element, its
// first context index and, for each init type, the values of its contexts.
// 154 stands where an element has no value for an init type (skip, merge
// and the other inter elements in I slices), as for the unused indices.
struct InitSegment {
    int32_t first;
    int32_t count;
    uint8_t values[3][42];
};

constexpr InitSegment kInitSegments[] = {
    {CTX_SAO_MERGE, 1, {{153}, {153}, {153}}},
    {CTX_SAO_TYPE, 1, {{200}, {185}, {160}}},
    {CTX_SPLIT_CU, 3, {{139, 141, 157}, {107, 139, 126}, {107, 139, 126}}},
    {CTX_TRANSQUANT_BYPASS, 1, {{154}, {154}, {154}}},
    {CTX_CU_SKIP, 3, {{154, 154, 154}, {197, 185, 201}, {197, 185, 201}}},
    {CTX_CU_QP_DELTA, 2, {{154, 154}, {154, 154}, {154, 154}}},
    {CTX_PRED_MODE, 1, {{154}, {149}, {134}}},
    {CTX_PART_MODE, 4, {{184, 154, 154, 154}, {154, 139, 154, 154}, {154, 139, 154, 154}}},
    {CTX_PREV_INTRA_LUMA, 1, {{184}, {154}, {183}}},
    {CTX_INTRA_CHROMA, 1, {{63}, {152}, {152}}},
    {CTX_MERGE_FLAG, 1, {{154}, {110}, {154}}},
    {CTX_MERGE_IDX, 1, {{154}, {122}, {137}}},
    {CTX_INTER_PRED, 5, {{154, 154, 154, 154, 154}, {95, 79, 63, 31, 31}, {95, 79, 63, 31, 31}}},
    {CTX_REF_IDX, 2, {{154, 154}, {153, 153}, {153, 153}}},
    {CTX_MVD_GREATER0, 1, {{154}, {140}, {169}}},
    {CTX_MVD_GREATER1, 1, {{154}, {198}, {198}}},
    {CTX_MVP_FLAG, 1, {{154}, {168}, {168}}},
    {CTX_RQT_ROOT_CBF, 1, {{154}, {79}, {79}}},
    {CTX_SPLIT_TRANSFORM, 3, {{153, 138, 138}, {124, 138, 94}, {224, 167, 122}}},
    {CTX_CBF_LUMA, 2, {{111, 141}, {153, 111}, {153, 111}}},
    {CTX_CBF_CHROMA, 4, {{94, 138, 182, 154}, {149, 107, 167, 154}, {149, 92, 167, 154}}},
    {CTX_TRANSFORM_SKIP, 2, {{139, 139}, {139, 139}, {139, 139}}},
    {CTX_LAST_X_PREFIX, 18,
     {{110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63},
      {125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108},
      {125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79, 108, 123, 93}}},
    {CTX_LAST_Y_PREFIX, 18,
     {{110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63},
      {125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108},
      {125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79, 108, 123, 93}}},
    {CTX_CODED_SUB_BLOCK, 4, {{91, 171, 134, 141}, {121, 140, 61, 154}, {121, 140, 61, 154}}},
    {CTX_SIG_COEFF, 42,
     {{111, 111, 125, 110, 110, 94,  124, 108, 124, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125,
       107, 125, 141, 179, 153, 125, 140, 139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111},
      {155, 154, 139, 153, 139, 123, 123, 63,  153, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
       166, 183, 140, 136, 153, 154, 170, 153, 123, 123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140},
      {170, 154, 139, 153, 139, 123, 123, 63,  124, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
       166, 183, 140, 136, 153, 154, 170, 153, 138, 138, 122, 121, 122, 121, 167, 151, 183, 140, 151, 183, 140}}},
    {CTX_GREATER1, 24,
     {{140, 92, 137, 138, 140, 152, 138, 139, 153, 74, 149, 92, 139, 107, 122, 152, 140, 179, 166, 182, 140, 227,
       122, 197},
      {154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 137, 169, 194, 166, 167, 154, 167,
       137, 182},
      {154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 122, 169, 208, 166, 167, 154, 152,
       167, 182}}},
    {CTX_GREATER2, 6, {{138, 153, 136, 167, 152, 152}, {107, 167, 91, 122, 107, 167}, {107, 167, 91, 107, 107, 167}}},
};

struct InitTable {
    uint8_t v[3][CABAC_CONTEXTS];
    constexpr InitTable() : v() {
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < 160; ++i) v[t][i] = 154;
        for (const InitSegment& seg : kInitSegments)
            for (int t = 0; t < 3; ++t)
                for (int k = 0; k < seg.count; ++k) v[t][seg.first + k] = seg.values[t][k];
    }
};

constexpr InitTable kInit;

}  // namespace

int32_t CabacInitType(int32_t sliceType, int32_t cabacInitFlag) {
    if (sliceType == SLICE_I) return 0;
    if (sliceType == SLICE_P) return cabacInitFlag ? 2 : 1;
    return cabacInitFlag ? 1 : 2;
}

void InitCabacContexts(CabacState* cabac, int32_t initType, int32_t sliceQpY) {
    const int32_t qp = sliceQpY < 0 ? 0 : sliceQpY > 51 ? 51 : sliceQpY;
    for (int32_t i = 0; i < CABAC_CONTEXTS; ++i) {
        const int32_t v = kInit.v[initType][i];
        const int32_t m = (v >> 4) * 5 - 45;
        const int32_t n = (v & 15) * 8 - 16;
        const int32_t pre = ((m * qp) >> 4) + n;
        int32_t x = 2 * pre - 127;
        if (x < 0) x = -x - 1;
        cabac->aucContexts[i] = static_cast<uint8_t>(x < 125 ? x : 124 + (x & 1));
    }
}

void InitCabacDecoder(const BitReader* br, CabacState* cabac) {
    // alignment_bit_equal_to_one, then zero bits to the byte boundary.
    const int64_t bytePos = (br->llBitPos + 1 + 7) >> 3;
    const int64_t left = br->iLength - bytePos;
    cabac->pStart = br->pData + bytePos;
    cabac->pEnd = cabac->pStart + (left > 0 ? left : 0);
    cabac->pCur = cabac->pStart;
    loadWindow(cabac);
}

int32_t DecodeTerminate(CabacState* c) {
    c->uiRange -= 2;
    const int32_t scaled = static_cast<int32_t>(c->uiRange << 17);
    if (c->iOffset >= scaled) return 1;
    if (c->uiRange < 256) {
        c->uiRange <<= 1;
        setOffset(c, offsetOf(c) << 1);
        if (!(offsetOf(c) & 0xFFFF)) refillAfterShift(c);
    }
    return 0;
}

const uint8_t* CabacConsumedEnd(const CabacState* c) {
    // The fetched bits not yet consumed lie between the marker and bit 17:
    // sixteen with the marker in bit 0 (two bytes back), eight to fifteen
    // with it in bits 1..8 (one byte back), fewer above.
    const uint8_t* p = c->pCur;
    if (c->iOffset & 1) --p;
    if (c->iOffset & 0x1FF) --p;
    return p;
}

void ResyncCabacDecoder(CabacState* c, const uint8_t** restart, int32_t skip) {
    const uint8_t* p = CabacConsumedEnd(c);
    if (c->pEnd - p < skip) {
        *restart = nullptr;
        return;
    }
    *restart = p;
    c->pStart = p + skip;
    c->pCur = c->pStart;
    loadWindow(c);
}

namespace {

void initContexts(DecObj* dec) {
    const SliceHeader* sh = &dec->stSlice;
    InitCabacContexts(dec->pCabac, CabacInitType(sh->slice_type, sh->cabac_init_flag), sh->SliceQpY);
}

}  // namespace

void StartCtu(DecObj* dec, int32_t ctbAddrTs) {
    const PpsRecord* pps = dec->pActivePps;
    const SliceHeader* sh = &dec->stSlice;
    CabacState* cabac = dec->pCabac;
    const int32_t ctbAddrRs = pps->piCtbAddrTsToRs[ctbAddrTs];
    const bool segmentStart = ctbAddrTs == pps->piCtbAddrRsToTs[sh->slice_segment_address];
    const bool tileStart =
        ctbAddrTs == 0 || (pps->tiles_enabled_flag && pps->piTileId[ctbAddrTs] != pps->piTileId[ctbAddrTs - 1]);
    const int32_t widthInCtbs = dec->pActiveSps->PicWidthInCtbsY;
    const bool rowStart = pps->entropy_coding_sync_enabled_flag && ctbAddrRs % widthInCtbs == 0;
    // A picture one CTB wide has no second CTB to keep contexts behind:
    // with WPP each of its rows starts afresh (without WPP its contexts
    // simply go on).
    if (tileStart || (segmentStart && !sh->dependent_slice_segment_flag) || (rowStart && widthInCtbs == 1)) {
        initContexts(dec);
    } else if (rowStart) {
        // Any other row takes the contexts kept behind the second CTB of
        // the row above, a dependent segment that starts the row too. In a
        // conforming stream that CTB is in the row's slice (a slice that
        // begins inside a row ends in it); where a stream breaks that rule
        // ffmpeg and libde265 take the kept contexts all the same.
        std::memcpy(cabac->aucContexts, dec->pWppContexts, CABAC_CONTEXTS);
    }
    // A dependent segment elsewhere goes on with the contexts its
    // predecessor left.
    if (segmentStart) {
        InitCabacDecoder(&dec->stReader, cabac);
    } else if (tileStart || rowStart) {
        const uint8_t* restart = nullptr;
        ResyncCabacDecoder(cabac, &restart, 0);
    }
}

void StartWppRow(DecObj* dec, const uint8_t* substream, const uint8_t* keptContexts) {
    CabacState* cabac = dec->pCabac;
    std::memcpy(cabac->aucContexts, keptContexts, CABAC_CONTEXTS);
    cabac->pStart = substream;
    cabac->pEnd = dec->stReader.pData + dec->stReader.iLength;
    cabac->pCur = substream;
    loadWindow(cabac);
}

void SaveWppContexts(DecObj* dec, int32_t ctbAddrTs) {
    const PpsRecord* pps = dec->pActivePps;
    if (!pps->entropy_coding_sync_enabled_flag) return;
    if (pps->piCtbAddrTsToRs[ctbAddrTs] % dec->pActiveSps->PicWidthInCtbsY != 1) return;
    std::memcpy(dec->pWppContexts, dec->pCabac->aucContexts, CABAC_CONTEXTS);
}
