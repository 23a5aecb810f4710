// The single-threaded CTU loop of a slice segment.
#include "hevc/DecObj.h"
#include "hevc/InterPred.h"
#include "hevc/LoopFilter.h"
#include "hevc/Log.h"
#include "hevc/Reconstruct.h"
#include "hevc/RowDecode.h"

#include <cstring>

namespace {

int32_t validSpsCount(const DecObj* dec) {
    int32_t n = 0;
    for (int32_t i = 0; i < dec->iMaxSPSNum; ++i) n += dec->pSpsTable[i].bValid ? 1 : 0;
    return n;
}

}  // namespace

int32_t DecodeSliceData(DecObj* dec) {
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const SliceHeader* sh = &dec->stSlice;
    const int32_t picSize = sps->PicSizeInCtbsY;
    StartSliceData(dec);
    const int32_t first = pps->piCtbAddrRsToTs[sh->slice_segment_address];
    // Slices arrive whole and in order: a slice begins at the next CTU.
    if (first != dec->iCtuCount) {
        DEC_ERROR(dec, "the Curcent iCtbAddrTs is %d,the last decode LcuCnt is %d!", first, dec->iCtuCount);
        return IH265D_ERR_SLICE_DATA;
    }
    CtuRecord* ctu = dec->pCtuRecord;
    for (;;) {
        const int32_t ctbAddrTs = dec->iCtuCount;
        if (ctbAddrTs >= picSize) {
            // The slice runs past the picture's last CTU: an error while
            // several sequences are known (it may belong to another one),
            // else the picture is taken as it is, marked.
            if (validSpsCount(dec) > 1) {
                DEC_ERROR(dec, "the iCtbAddrTs is %d,it should not be bigger than %d!", ctbAddrTs, picSize);
                return IH265D_ERR_SLICE_DATA;
            }
            DEC_WARN(dec, "the iCtbAddrTs is %d,it should not be bigger than %d!", ctbAddrTs, picSize);
            dec->bMissingReference = 1;
            break;
        }
        const int32_t ctbAddrRs = pps->piCtbAddrTsToRs[ctbAddrTs];
        if (ctbAddrRs >= picSize) {
            DEC_ERROR(dec, "the iCtbAddrRs is %d,it should not be bigger than %d!", ctbAddrRs, picSize);
            return IH265D_ERR_SLICE_DATA;
        }
        StartCtu(dec, ctbAddrTs);
        SetupCtu(dec, ctu, ctbAddrRs);
        const int32_t rc = DecodeCtuSyntax(dec, ctu);
        if (rc != 0) return rc;
        SaveWppContexts(dec, ctbAddrTs);
        ReconstructCtu(dec, ctu);
        StoreCtuMotion(dec, ctu);
        FilterCtu(dec, ctu);
        ++dec->iCtuCount;
        if (ctu->end_of_slice_segment_flag) break;
    }
    if (dec->iCtuCount == picSize) {
        ExtendPictureBorders(dec, IH265D_SINGLE_THREAD);  // margins of every row still to do
        std::memset(dec->stCtu.piBandRecordCount, 0, sizeof(int32_t) * static_cast<size_t>(dec->stCtu.iBands));
        dec->pCurPic->iState = 1;
    }
    return 0;
}
