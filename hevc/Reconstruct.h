// CTU reconstruction: the coding units of a parsed CTU turned into picture
// samples (prediction, then the residual of each transform block through
// the kernel table), the intra line buffers kept for the CTB row below, and
// the quantization parameters the CTU syntax derives while parsing.
#pragma once

#include <cstdint>

struct DecObj;
struct CtuRecord;
struct CuRecord;
struct KernelTable;

// What AddResidual needs of one component block.
struct TransformBlockInfo {
    int32_t cu_transquant_bypass_flag;
    int32_t transform_skip_flag;
    int32_t CuPredMode;
    int32_t iQp;             // Qp'Y, Qp'Cb or Qp'Cr
    int32_t iLog2Size;
    int32_t iMatrixId;       // cIdx for intra, 3 + cIdx for inter
    int32_t iCount;          // from the TuRecord
    int32_t iColumns;
};

// Every coding unit of the CTU, then the CTU's bottom rows into the intra
// line buffers.
void ReconstructCtu(DecObj* dec, CtuRecord* ctu);

// Dequantises and inverse-transforms one block, adding it in place to the
// prediction in dst. The coefficient block is scratch afterwards.
void AddResidual(DecObj* dec, const TransformBlockInfo* info, int32_t stride, int16_t* coeffs, uint8_t* dst);
void Dequantize(DecObj* dec, const TransformBlockInfo* info, int16_t* coeffs);
void InverseTransformTu(DecObj* dec, const TransformBlockInfo* info, int32_t stride, int16_t* coeffs, uint8_t* dst);

// QpY of the coding unit at (xCb, yCb) from its quantization group's
// prediction and the delta, kept as the parser's last QpY. Called where
// cu_qp_delta_abs was read (deltaCoded 1) and at the end of a coding unit
// whose quantization group has coded no delta yet (deltaCoded 0).
void UpdateQp(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t xCb, int32_t yCb, int32_t log2CbSize,
              int32_t cuQpDeltaVal, int32_t deltaCoded);
// Qp'Y, Qp'Cb and Qp'Cr of the coding unit from the last QpY.
void DeriveQp(DecObj* dec, CuRecord* cu);
// At the end of a coding unit's syntax: the QpY update a unit without a
// coded delta needs, the unit's QpY into the QP map, and its derived QPs.
void FinishCuQp(DecObj* dec, const CtuRecord* ctu, CuRecord* cu);

// Intra reconstruction of one coding unit: PCM samples stored, or each
// transform block predicted and its residual added in decoding order.
void ReconstructIntraCu(DecObj* dec, CtuRecord* ctu, int32_t cuIndex, int32_t lumaOffset, int32_t firstTu);

// The z-scan order address of the minimum transform block holding luma
// position (x, y) of the CTB.
int32_t ZScanOrderInCtb(const CtuRecord* ctu, int32_t x, int32_t y);

// The neighbour regions of a luma block of size N at (x, y).
struct IntraAvail {
    uint8_t bBelowLeft;
    uint8_t bLeft;
    uint8_t bTopLeft;
    uint8_t bTop;
    uint8_t bTopRight;
};
void DeriveIntraAvail(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t n, IntraAvail* avail);
// The kernel of an intra mode (planar, DC, the fixed directions, the
// other angles) on prepared reference arrays.
void RunIntraModeKernel(const KernelTable* k, int32_t log2Size, int32_t cIdx, int32_t mode, uint8_t* top, uint8_t* left,
                        int32_t stride, uint8_t* dst);
// Predicts one component block at (x, y) in the component's samples.
void PredictIntraTu(DecObj* dec, const CtuRecord* ctu, int32_t x, int32_t y, int32_t log2Size, int32_t cIdx,
                    int32_t mode, const IntraAvail* avail, int32_t stride, uint8_t* dst);
