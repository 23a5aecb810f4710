// What the parts of the CTU parser share.
#pragma once

#include "hevc/DecObj.h"

// residual_coding() of one block into `coeffs` (a dense square of the
// block's size), recording its coefficient count and columns in the
// transform unit: 0 or IH265D_ERR_SLICE_DATA after its message.
int32_t DecodeResidual(DecObj* dec, TuRecord* tu, int32_t log2Size, int32_t cIdx, int16_t* coeffs, int32_t scanIdx,
                       int32_t transquantBypass);
