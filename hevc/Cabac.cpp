#include "hevc/Cabac.h"

#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/SliceHeader.h"

#include <cstring>

namespace {

// rangeTabLps[pStateIdx][qRangeIdx].
constexpr uint8_t kRangeLpsByState[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

constexpr uint8_t kTransIdxLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                      13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                      24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                      33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

struct RangeTable {
    uint8_t v[4][128];
    constexpr RangeTable() : v() {
        for (int q = 0; q < 4; ++q)
            for (int s = 0; s < 128; ++s) v[q][s] = kRangeLpsByState[s >> 1][q];
    }
};

// Entry s (0..127) of `next` is the context byte after an MPS, entry
// -s-1 the one after an LPS; stored with an offset of 128.
struct TransitionTable {
    uint8_t next[256];
    constexpr TransitionTable() : next() {
        for (int s = 0; s < 128; ++s) {
            const int p = s >> 1, mps = s & 1;
            const int pMps = p < 62 ? p + 1 : p;
            next[128 + s] = static_cast<uint8_t>(pMps * 2 + mps);
            const int pLps = kTransIdxLps[p];
            const int mpsAfterLps = p == 0 ? 1 - mps : mps;
            next[128 - s - 1] = static_cast<uint8_t>(pLps * 2 + mpsAfterLps);
        }
    }
};

// Left shifts that bring v (0..511) to at least 256.
struct RenormTable {
    uint8_t shift[512];
    constexpr RenormTable() : shift() {
        for (int v = 0; v < 512; ++v) {
            int n = 0;
            while (n < 9 && (v << n) < 256) ++n;
            shift[v] = static_cast<uint8_t>(n);
        }
    }
};

constexpr RangeTable kRange;
constexpr TransitionTable kTransition;
constexpr RenormTable kRenorm;

// Two more bytes under the bits still held: the marker sits at bit 16 or
// above when this runs, and moves 16 places down.
// The fetch pointer runs at most a few bytes past the segment's end (a
// corrupt segment would drive it on forever): enough that the engine's
// position stays exact up to the segment's last bit, and within the slack
// behind every stream buffer.
constexpr int32_t FETCH_BEYOND_END = 2;

inline void advance(CabacState* c) {
    if (c->pCur < c->pEnd + FETCH_BEYOND_END) c->pCur += 2;
}

// The register's arithmetic is done unsigned: a segment whose first nine
// bits are 510 or 511 (which no encoder writes) leaves the offset above the
// range for good, and it then grows past 32 bits; wrapping keeps that
// defined, and such a segment's bins are garbage anyway.
inline uint32_t offsetOf(const CabacState* c) { return static_cast<uint32_t>(c->iOffset); }
inline void setOffset(CabacState* c, uint32_t o) { c->iOffset = static_cast<int32_t>(o); }

inline void refill(CabacState* c) {
    const uint32_t o = offsetOf(c);
    // Negative when the two bytes are below 0x7FFF: it borrows from the
    // marker above, which it replaces.
    const uint32_t fresh = (((uint32_t{c->pCur[0]} << 8) + c->pCur[1]) << 1) - 0xFFFFu;
    const uint32_t markerMask = (o ^ (o - 1)) >> 15;
    setOffset(c, o + (fresh << (7 - kRenorm.shift[markerMask])));
    advance(c);
}

// The 16-bit fetch of the bypass and terminate bins: the marker is at bit
// 16 when it runs.
inline void refillAfterShift(CabacState* c) {
    setOffset(c, offsetOf(c) + (uint32_t{c->pCur[0]} << 9) + (uint32_t{c->pCur[1]} << 1) - 0xFFFFu);
    advance(c);
}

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

int32_t DecodeDecision(CabacState* c, uint8_t* context) {
    const uint32_t s = *context;
    const uint32_t lps = kRange.v[(c->uiRange >> 6) & 3][s];
    uint32_t range = c->uiRange - lps;
    const uint32_t scaled = range << 17;
    uint32_t offset = offsetOf(c);
    // All ones on the LPS path: the offset lies beyond the MPS interval.
    const uint32_t mask = static_cast<uint32_t>(static_cast<int32_t>(scaled - offset) >> 31);
    offset -= scaled & mask;
    range ^= (range ^ lps) & mask;
    const uint32_t index = s ^ mask;
    *context = kTransition.next[(128 + index) & 0xFF];
    const int32_t bin = static_cast<int32_t>(index & 1);
    const int32_t shift = kRenorm.shift[range];
    c->uiRange = range << shift;
    setOffset(c, offset << shift);
    if (!(offsetOf(c) & 0xFFFF)) refill(c);
    return bin;
}

int32_t DecodeBypass(CabacState* c) {
    setOffset(c, offsetOf(c) << 1);
    if (!(offsetOf(c) & 0xFFFF)) refillAfterShift(c);
    const int32_t scaled = static_cast<int32_t>(c->uiRange << 17);
    if (c->iOffset >= scaled) {
        setOffset(c, offsetOf(c) - static_cast<uint32_t>(scaled));
        return 1;
    }
    return 0;
}

uint32_t DecodeBypassBits(CabacState* c, int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(DecodeBypass(c));
    return v;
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

void SaveWppContexts(DecObj* dec, int32_t ctbAddrTs) {
    const PpsRecord* pps = dec->pActivePps;
    if (!pps->entropy_coding_sync_enabled_flag) return;
    if (pps->piCtbAddrTsToRs[ctbAddrTs] % dec->pActiveSps->PicWidthInCtbsY != 1) return;
    std::memcpy(dec->pWppContexts, dec->pCabac->aucContexts, CABAC_CONTEXTS);
}
