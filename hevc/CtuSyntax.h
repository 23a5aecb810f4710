// The syntax of one coding tree unit, parsed into records that the
// reconstruction and the in-loop filters consume later: SAO parameters,
// coding units with their prediction units and intra modes, transform
// units with their coefficients, PCM samples. Parsing writes no picture
// sample.
#pragma once

#include "hevc/SaoParams.h"

#include <cstdint>

struct DecObj;

enum PredMode : int32_t {
    MODE_INTER = 0,
    MODE_INTRA = 1,
    MODE_SKIP = 2,
};

enum PartMode : int32_t {
    PART_2Nx2N = 0,
    PART_2NxN = 1,
    PART_Nx2N = 2,
    PART_NxN = 3,
    PART_2NxnU = 4,
    PART_2NxnD = 5,
    PART_nLx2N = 6,
    PART_nRx2N = 7,
};

enum InterPredIdc : int32_t {
    PRED_L0 = 0,
    PRED_L1 = 1,
    PRED_BI = 2,
};

struct PuRecord {
    int32_t merge_flag;
    int32_t merge_idx;
    int32_t inter_pred_idc;
    int32_t ref_idx_l0;
    int32_t ref_idx_l1;
    int32_t mvp_l0_flag;
    int32_t mvp_l1_flag;
    int16_t MvdL0[2];
    int16_t MvdL1[2];
};

struct CuRecord {
    int32_t x0;
    int32_t y0;
    uint8_t log2CbSize;
    uint8_t cu_transquant_bypass_flag;
    uint8_t cu_skip_flag;
    uint8_t rqt_root_cbf;             // 1 unless decoded as 0
    int32_t CuPredMode;               // PredMode
    int32_t PartMode;
    int32_t aiIntraLumaMode[4];       // of the four partitions (one without NxN)
    int32_t iIntraChromaMode;
    uint8_t pcm_flag;
    uint8_t QpY;                      // Qp'Y, Qp'Cb, Qp'Cr: written where QPs are derived
    uint8_t QpCb;
    uint8_t QpCr;
    int32_t iNumTu;
    PuRecord pu[4];
    uint8_t IntraSplitFlag;
    uint8_t MaxTrafoDepth;
};

struct TuRecord {
    int32_t x0;
    int32_t y0;
    // 1 + the largest raster index of a coded coefficient, per component.
    int32_t aiCount[3];
    // 1 + the largest column of a coded coefficient, rounded up to 4.
    int32_t aiColumns[3];
    uint8_t log2TrafoSize;            // luma
    uint8_t cbf_cb;
    uint8_t cbf_cr;
    uint8_t cbf_luma;
    uint8_t transform_skip_flag[3];
};


constexpr int32_t CTU_MAX_CUS = 64;
constexpr int32_t CTU_MAX_TUS = 256;

struct CtuRecord {
    int32_t iCtbX;                    // column and row index
    int32_t iCtbY;
    int32_t iX;                       // in luma samples
    int32_t iY;
    int32_t MinCbLog2SizeY;
    int32_t MinTbLog2SizeY;
    int32_t CtbLog2SizeY;
    int32_t CtbSizeY;
    int32_t iChromaCtbWidth;
    int32_t iChromaCtbHeight;
    int32_t end_of_slice_segment_flag;
    int32_t iNumCu;
    int32_t iNumTu;
    int32_t iLeftLimit;               // the tile column's x limits
    int32_t iRightLimit;
    int32_t iBottomLimit;             // CTB bottom clipped to the picture
    // Neighbour flags; available means inside the picture, in the same
    // slice and in the same tile.
    uint8_t bAboveAvailable;
    uint8_t bLeftAvailable;
    uint8_t bAboveLeftAvailable;
    uint8_t bAboveRightAvailable;
    uint8_t bLeftOtherTile;
    uint8_t bLeftOtherSlice;
    uint8_t bAboveOtherTile;
    uint8_t bAboveOtherSlice;
    // Transform blocks one after another in parsing order, each a dense
    // square of its own size; PCM samples too.
    alignas(16) int16_t asCoeffY[64 * 64];
    alignas(16) int16_t asCoeffCb[32 * 32];
    alignas(16) int16_t asCoeffCr[32 * 32];
    CuRecord astCu[CTU_MAX_CUS];
    TuRecord astTu[CTU_MAX_TUS];
    int32_t iNalIndex;
};

// Neighbour flags, tile limits, QP-group start and the slice maps of the
// CTB at raster address ctbAddrRs.
void SetupCtu(DecObj* dec, CtuRecord* ctu, int32_t ctbAddrRs);

// SAO syntax, coding quadtree and the end of the CTU: 0 or
// IH265D_ERR_SLICE_DATA after its message.
int32_t DecodeCtuSyntax(DecObj* dec, CtuRecord* ctu);

// At a picture's first slice: the per-picture maps the parser relies on.
void ClearPictureMaps(DecObj* dec);
