#include "hevc/Poc.h"

#include "hevc/DecObj.h"

void PreparePocState(DecObj* dec, int32_t nalType) {
    PocState* s = &dec->stPoc;
    if (IsIdr(nalType) || !s->bHaveLastPic) {
        s->iPrevTid0Poc = 0;
        s->bHavePrevTid0 = 0;
        return;
    }
    // RASL, RADL and sub-layer non-reference pictures never become
    // prevTid0Pic (the TSA_N and STSA_N ones cannot have TemporalId 0).
    const int32_t t = s->iLastPicNalType;
    const bool excluded = t == NAL_TRAIL_N || (t >= NAL_RADL_N && t <= 14);
    if (s->iLastPicTemporalId == 0 && !excluded) {
        s->iPrevTid0Poc = s->iLastPicPoc;
        s->bHavePrevTid0 = 1;
    }
}

int64_t DerivePoc(DecObj* dec, int32_t pocLsb, int32_t log2MaxPocLsb, int32_t noRaslOutputFlag) {
    const int64_t maxLsb = int64_t{1} << log2MaxPocLsb;
    if (IsIrap(dec->stNal.iNalUnitType) && noRaslOutputFlag) return pocLsb;
    // prevTid0Pic's LSBs are the low bits of its POC, its MSB the rest
    // (floored, so a negative POC keeps the LSBs it was coded with).
    const int64_t prev = dec->stPoc.iPrevTid0Poc;
    const int64_t prevLsb = prev & (maxLsb - 1);
    const int64_t prevMsb = prev - prevLsb;
    int64_t msb = prevMsb;
    if (pocLsb < prevLsb && prevLsb - pocLsb >= maxLsb / 2)
        msb = prevMsb + maxLsb;
    else if (pocLsb > prevLsb && pocLsb - prevLsb > maxLsb / 2)
        msb = prevMsb - maxLsb;
    return msb + pocLsb;
}
