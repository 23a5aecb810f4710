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

struct CabacState {
    int32_t iOffset;             // window in bits 17..25, fetched bits, marker
    uint32_t uiRange;            // 256..510 after every renormalisation
    const uint8_t* pStart;       // first byte of the current arithmetic-coded segment
    const uint8_t* pCur;         // next byte to fetch
    const uint8_t* pEnd;         // end of the current segment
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

int32_t DecodeDecision(CabacState* cabac, uint8_t* context);
int32_t DecodeBypass(CabacState* cabac);
// n (0..32) bypass bins as a number, the first bin most significant.
uint32_t DecodeBypassBits(CabacState* cabac, int32_t n);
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
// After the CTU syntax: with WPP, the contexts behind the second CTB of a
// row are kept for the row below.
void SaveWppContexts(DecObj* dec, int32_t ctbAddrTs);
