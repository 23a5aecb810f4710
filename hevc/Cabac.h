// The arithmetic decoder of slice segment data and its context variables.
//
// The engine keeps the standard's 9-bit ivlOffset in bits 17..25 of a
// 32-bit register; below it sit the stream bits already fetched but not
// yet consumed, and under those one marker bit (the register's lowest set
// bit). Bits are fetched 16 at a time when the marker reaches bit 16, so
// no bin costs a per-bit loop, and the marker tells at any moment how many
// fetched bits are still unconsumed (needed to restart at a byte).
#pragma once

#include <cstdint>

struct DecObj;
struct BitReader;

constexpr int32_t CABAC_CONTEXTS = 183;

// Where each syntax element's context variables start. Indices 11, 19,
// 29, 30, 32, 33 and 160..182 belong to no element.
enum CabacContext : int32_t {
    CTX_SAO_MERGE = 0,
    CTX_SAO_TYPE = 1,
    CTX_SPLIT_CU = 2,            // + condL + condA
    CTX_TRANSQUANT_BYPASS = 5,
    CTX_CU_SKIP = 6,             // + condL + condA
    CTX_CU_QP_DELTA = 9,         // first bin; 10 for the rest
    CTX_PRED_MODE = 12,
    CTX_PART_MODE = 13,          // 13..16: bins 0, 1, 2 at the minimum size, the AMP bin
    CTX_PREV_INTRA_LUMA = 17,
    CTX_INTRA_CHROMA = 18,
    CTX_MERGE_FLAG = 20,
    CTX_MERGE_IDX = 21,
    CTX_INTER_PRED = 22,         // + ctDepth for the first bin; 26 for the second
    CTX_REF_IDX = 27,            // bins 0 and 1
    CTX_MVD_GREATER0 = 31,
    CTX_MVD_GREATER1 = 34,
    CTX_MVP_FLAG = 35,
    CTX_RQT_ROOT_CBF = 36,
    CTX_SPLIT_TRANSFORM = 37,    // 42 - log2TrafoSize
    CTX_CBF_LUMA = 40,           // + (trafoDepth == 0)
    CTX_CBF_CHROMA = 42,         // + trafoDepth
    CTX_TRANSFORM_SKIP = 46,     // luma; 47 chroma
    CTX_LAST_X_PREFIX = 48,
    CTX_LAST_Y_PREFIX = 66,
    CTX_CODED_SUB_BLOCK = 84,    // + csbfCtx, chroma + 2
    CTX_SIG_COEFF = 88,          // + sigCtx (chroma + 27)
    CTX_GREATER1 = 130,          // chroma from 146
    CTX_GREATER2 = 154,          // chroma from 158
};

// The engine's registers: all that a bin reads and changes besides its
// context variable. A parser that decodes many bins in a row runs on a
// local copy: the context stores are byte stores, which may alias
// anything, so registers kept in memory would be reloaded after every bin.
struct CabacEngine {
    int32_t iOffset;             // window in bits 17..25, fetched bits, marker
    uint32_t uiRange;            // 256..510 after every renormalisation
    const uint8_t* pCur;         // next byte to fetch
    const uint8_t* pEnd;         // end of the current segment
};

struct CabacState : CabacEngine {
    const uint8_t* pStart;       // first byte of the current arithmetic-coded segment
    int32_t iFirstQgFlag;        // the next quantization group is the first of a slice, tile or WPP row
    int32_t iLastQpY;            // qPY_PREV
    int32_t iCuQpDeltaVal;
    int32_t iCtDepth;            // coding-quadtree depth of the coding unit being parsed
    int32_t iIsCuQpDeltaCoded;
    int32_t iCurIntraLumaMode;   // of the transform unit being parsed
    uint8_t aucContexts[CABAC_CONTEXTS];  // pStateIdx * 2 + valMps
};

// The init type of a slice: 0 for I; P 1 (2 with cabac_init_flag); B 2 (1 with it).
int32_t CabacInitType(int32_t sliceType, int32_t cabacInitFlag);

// Sets every context variable from the slice's QP (clipped to 0..51).
void InitCabacContexts(CabacState* cabac, int32_t initType, int32_t sliceQpY);

// Starts the engine at the first byte of slice_segment_data: the reader
// stands just behind the slice header, before its alignment bit.
void InitCabacDecoder(const BitReader* br, CabacState* cabac);

// The engine's tables and its two frequent bins, inline: the syntax
// parsers decode most of a picture's bins through them.
namespace cabacengine {

// rangeTabLps[pStateIdx][qRangeIdx].
inline constexpr uint8_t kRangeLpsByState[64][4] = {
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

inline constexpr uint8_t kTransIdxLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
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

inline constexpr RangeTable kRange{};
inline constexpr TransitionTable kTransition{};
inline constexpr RenormTable kRenorm{};

// Two more bytes under the bits still held: the marker sits at bit 16 or
// above when this runs, and moves 16 places down.
// The fetch pointer runs at most a few bytes past the segment's end (a
// corrupt segment would drive it on forever): enough that the engine's
// position stays exact up to the segment's last bit, and within the slack
// behind every stream buffer.
inline constexpr int32_t FETCH_BEYOND_END = 2;

inline void advance(CabacEngine* c) {
    if (c->pCur < c->pEnd + FETCH_BEYOND_END) c->pCur += 2;
}

// The register's arithmetic is done unsigned: a segment whose first nine
// bits are 510 or 511 (which no encoder writes) leaves the offset above the
// range for good, and it then grows past 32 bits; wrapping keeps that
// defined, and such a segment's bins are garbage anyway.
inline uint32_t offsetOf(const CabacEngine* c) { return static_cast<uint32_t>(c->iOffset); }
inline void setOffset(CabacEngine* c, uint32_t o) { c->iOffset = static_cast<int32_t>(o); }

inline void refill(CabacEngine* c) {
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
inline void refillAfterShift(CabacEngine* c) {
    setOffset(c, offsetOf(c) + (uint32_t{c->pCur[0]} << 9) + (uint32_t{c->pCur[1]} << 1) - 0xFFFFu);
    advance(c);
}

}  // namespace cabacengine

inline int32_t DecodeDecision(CabacEngine* c, uint8_t* context) {
    using namespace cabacengine;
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

// Without a branch on the bin: bypass bins (signs, suffixes) are close to
// random, and a mispredicted jump costs more than the arithmetic.
inline int32_t DecodeBypass(CabacEngine* c) {
    using namespace cabacengine;
    uint32_t offset = offsetOf(c) << 1;
    setOffset(c, offset);
    if (!(offset & 0xFFFF)) {
        refillAfterShift(c);
        offset = offsetOf(c);
    }
    // Compared as signed numbers, as ever: the same bins where a corrupt
    // segment has driven the offset past 31 bits.
    const uint32_t scaled = c->uiRange << 17;
    const uint32_t bin = static_cast<int32_t>(offset) >= static_cast<int32_t>(scaled);
    setOffset(c, offset - (scaled & (0u - bin)));
    return static_cast<int32_t>(bin);
}

// n (0..32) bypass bins as a number, the first bin most significant.
inline uint32_t DecodeBypassBits(CabacEngine* c, int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(DecodeBypass(c));
    return v;
}

int32_t DecodeTerminate(CabacState* cabac);

// Restarts the engine at the byte behind the last consumed bit plus `skip`
// bytes, and gives that position (behind the last consumed bit) in
// *restart. When the segment has fewer than `skip` bytes left, *restart is
// null and the engine stays as it was.
void ResyncCabacDecoder(CabacState* cabac, const uint8_t** restart, int32_t skip);

// The byte behind the last bit the engine has consumed: where the next
// substream, or PCM samples, begin.
const uint8_t* CabacConsumedEnd(const CabacState* cabac);

// Before the CTU syntax of the CTB at tile-scan address ctbAddrTs:
// initialises or restores the contexts and starts or restarts the engine
// where a slice segment, a tile or a WPP row begins.
void StartCtu(DecObj* dec, int32_t ctbAddrTs);
// Before the first CTU of a WPP row parsed on its own engine: the
// contexts the row above kept, and the engine started at the row's
// substream (from the slice header's entry point) inside the slice
// segment's payload that dec->stReader holds.
void StartWppRow(DecObj* dec, const uint8_t* substream, const uint8_t* keptContexts);
// After the CTU syntax: with WPP, the contexts behind the second CTB of a
// row are kept for the row below.
void SaveWppContexts(DecObj* dec, int32_t ctbAddrTs);
