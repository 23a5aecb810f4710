#include "hevc/Dispatch.h"

#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

namespace {

void setErrorFlags(DecObj* dec) { dec->aiErrorFlag[0] = dec->aiErrorFlag[1] = 1; }

// Types with a meaning for this decoder: slices, parameter sets, the ends
// of sequence and bitstream, SEI. The rest (access unit delimiters, filler
// data, reserved and unspecified types) is legal and carries nothing to
// decode.
bool isHandled(int32_t type) {
    return IsDecodedVcl(type) || (type >= NAL_VPS && type <= NAL_PPS) || type == NAL_EOS || type == NAL_EOB ||
           type == NAL_SEI_PREFIX || type == NAL_SEI_SUFFIX;
}

void reportSliceData(DecObj* dec, const BitReader* br, int32_t rc) {
    SliceDataReport r{};
    r.iResult = rc;
    r.iCtuCount = dec->iCtuCount;
    r.llConsumedEnd = CabacConsumedEnd(dec->pCabac) - br->pData;
    int64_t end = br->iLength;
    while (end > 0 && br->pData[end - 1] == 0) --end;
    r.llSegmentEnd = end;
    r.iLastEndOfSlice = dec->stCtuRecord.end_of_slice_segment_flag;
    ReportAcceptedUnit(dec, SLICE_DATA_REPORT, &r);
}

}  // namespace

int32_t DecodeNalu(DecObj* dec, uint8_t* unit, int32_t length, int32_t nextStartCodeLength) {
    if (length > dec->stStream.llSize) return IH265D_INVALID_ARGUMENT;
    int32_t rc = DecodeNalHeader(dec, unit, length);
    if (rc != 0) {
        setErrorFlags(dec);
        return rc;
    }
    const NalHeader* nal = &dec->stNal;
    const int32_t type = nal->iNalUnitType;
    if (!isHandled(type)) {
        // Skipped before the picture-boundary test: these units neither end
        // a picture nor count in its bytes.
        DEC_WARN(dec, "The NAL type %d is not support !", type);
        return 0;
    }
    // Single-layer instances ignore the other layers; layered ones parse
    // their parameter sets but decode the base layer only.
    if (nal->iLayerId > 0 && (!dec->iMultiLayer || IsDecodedVcl(type))) return 0;

    const bool vcl = IsDecodedVcl(type);
    if (vcl) {
        const bool firstSlice = length > 2 && (unit[2] & 0x80);
        if (firstSlice) {
            if (!dec->bPictureBoundaryPending) {
                dec->bPictureBoundaryPending = 1;
                return NALU_PICTURE_BOUNDARY;
            }
            dec->bPictureBoundaryPending = 0;
            dec->iPictureBytes = 0;
        }
        dec->stLastVclNal = *nal;
        dec->iPictureBytes += length + nextStartCodeLength;
    }
    const int32_t payload = RemoveEmulationPrevention(unit, length, unit + 2);
    BitReader* br = &dec->stReader;
    InitBitReader(br, unit + 2, payload, length + 4);
    switch (type) {
        case NAL_VPS:
            rc = DecodeVPS(dec, br);
            break;
        case NAL_SPS:
            rc = DecodeSPS(dec, br);
            break;
        case NAL_PPS:
            rc = DecodePPS(dec, br);
            break;
        case NAL_SEI_PREFIX:
        case NAL_SEI_SUFFIX:
            DecodeSEI(dec, br);
            ReportAcceptedUnit(dec, type, dec->pSei);
            break;
        case NAL_EOS:
        case NAL_EOB:
            dec->bAfterEndOfSequence = 1;
            break;
        default:
            rc = DecodeSliceHeader(dec, br, &dec->stSlice);
            if (rc == 0 && dec->pCurPic) dec->pCurPic->iCodedBytes = dec->iPictureBytes;
            // Slices of a picture that is neither output nor kept (a
            // leading picture skipped at a start of decoding) are parsed
            // no further.
            if (rc == 0 && dec->pCurPic && dec->pCurPic->iFlags != 0 && dec->stGeometry.bFirstSliceSeen) {
                rc = CheckPictureSize(dec, &dec->stGeometry);
                if (rc == 0) rc = DecodeSliceData(dec);
                if (dec->pfnAcceptedUnit) reportSliceData(dec, br, rc);
            }
            break;
    }
    if (rc != 0) setErrorFlags(dec);
    return rc;
}
