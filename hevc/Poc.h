// Picture order counts and the state they are derived from.
#pragma once

#include <cstdint>

struct DecObj;

struct PocState {
    int32_t iPrevTid0Poc;        // POC of the previous TemporalId-0 picture
    int32_t bHavePrevTid0;
    int32_t iLastPicNalType;     // nal_unit_type of the last started picture
    int32_t iLastPicTemporalId;
    int32_t iLastPicPoc;
    int32_t bHaveLastPic;
};

// At a first slice: the previous picture becomes prevTid0Pic when it had
// TemporalId 0 and was no RASL, RADL or sub-layer non-reference picture; an
// IDR (or the first picture at all) clears the state.
void PreparePocState(DecObj* dec, int32_t nalType);

// PicOrderCntVal of a picture that is not an IDR, from its POC LSBs; in
// 64 bits, as a stream can walk it out of the 32-bit range.
int64_t DerivePoc(DecObj* dec, int32_t pocLsb, int32_t log2MaxPocLsb, int32_t noRaslOutputFlag);
