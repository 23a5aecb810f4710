#include "hevc/Dispatch.h"

#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"
#include "hevc/RowDecode.h"

#include <cstring>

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
    r.iLastEndOfSlice = dec->pCtuRecord->end_of_slice_segment_flag;
    ReportAcceptedUnit(dec, SLICE_DATA_REPORT, &r);
}

// The reader set on a unit's payload, unescaped in place (with a record,
// where bytes were dropped noted there).
BitReader* openUnit(DecObj* dec, uint8_t* unit, int32_t length, EscapeRecord* record = nullptr) {
    const int32_t payload = RemoveEmulationPrevention(unit, length, unit + 2, record);
    BitReader* br = &dec->stReader;
    InitBitReader(br, unit + 2, payload, length + 4);
    return br;
}

// The payload of a unit whose header is in dec->stNal, by its type.
// Slice data goes to the single-threaded CTU loop, or in a threaded
// instance's list decode to the picture driver, which hands the rows to
// the workers where it can.
int32_t decodePayload(DecObj* dec, uint8_t* unit, int32_t length, bool listed) {
    const bool vcl = IsDecodedVcl(dec->stNal.iNalUnitType);
    BitReader* br = openUnit(dec, unit, length, listed && vcl && dec->stEscapes.piOffsets ? &dec->stEscapes : nullptr);
    if (!vcl) return DecodeNonSliceUnit(dec, br);
    int32_t rc = DecodeSliceHeader(dec, br, &dec->stSlice);
    if (rc == 0 && dec->pCurPic) dec->pCurPic->iCodedBytes = dec->iPictureBytes;
    // Slices of a picture that is neither output nor kept (a leading
    // picture skipped at a start of decoding) are parsed no further.
    if (rc == 0 && dec->pCurPic && dec->pCurPic->iFlags != 0 && dec->stGeometry.bFirstSliceSeen) {
        rc = CheckPictureSize(dec, &dec->stGeometry);
        if (rc == 0) rc = listed ? DecodePictureMT(dec) : DecodeSliceData(dec);
        if (dec->pfnAcceptedUnit) reportSliceData(dec, br, rc);
    }
    return rc;
}

// The bytes a VCL unit adds to its picture's count; a picture's first
// slice starts the count afresh.
void countPictureBytes(DecObj* dec, const uint8_t* unit, int32_t length, int32_t nextStartCodeLength) {
    if (length > 2 && (unit[2] & 0x80)) dec->iPictureBytes = 0;
    dec->stLastVclNal = dec->stNal;
    dec->iPictureBytes += length + nextStartCodeLength;
}

// ---- The threaded instance's list of the units of a picture ----

bool isFirstSlice(const uint8_t* unit, int32_t length, int32_t type) {
    return IsDecodedVcl(type) && length > 2 && (unit[2] & 0x80);
}

void emptyList(NalList* list) {
    list->llBytes = 0;
    list->llTotalBytes = 0;
    list->iCount = 0;
    list->iIndex = 0;
}

int32_t appendToList(DecObj* dec, const uint8_t* unit, int32_t length, int32_t nextStartCodeLength) {
    NalList* list = &dec->stNalList;
    if (list->iCount >= MAX_NAL_LIST - 1) {
        DEC_WARN(dec, "The NAL Num is %d,should be less than MAX_SLICE_NUM-1 !", list->iCount);
        return -1;
    }
    if (list->llBytes + length > dec->stNalListBuffer.llSize) {
        DEC_WARN(dec, "The Stream address offset is %d,should be less than MAXDecoderByte !",
                 static_cast<int32_t>(list->llBytes + length));
        return -1;
    }
    std::memcpy(dec->stNalListBuffer.pBuf + list->llBytes, unit, static_cast<size_t>(length));
    list->llBytes += length;
    list->llTotalBytes += length + nextStartCodeLength;
    const int32_t i = list->iCount++;
    list->aiEnd[i] = static_cast<int32_t>(list->llBytes);
    list->aiStartCodes[i] = (i ? list->aiStartCodes[i - 1] : 0) + nextStartCodeLength;
    list->aucType[i] = static_cast<uint8_t>(dec->stNal.iNalUnitType);
    list->aucFirstSlice[i] = isFirstSlice(unit, length, dec->stNal.iNalUnitType) ? 1 : 0;
    list->auiTimeStamp[i][0] = dec->auiTimeStamp[0][0];
    list->auiTimeStamp[i][1] = dec->auiTimeStamp[0][1];
    return 0;
}

// The header of a listed unit, already checked when it was listed.
void restoreHeader(DecObj* dec, const uint8_t* unit) {
    NalHeader* h = &dec->stNal;
    h->iForbiddenZero = unit[0] >> 7;
    h->iNalUnitType = (unit[0] >> 1) & 0x3F;
    h->iLayerId = ((unit[0] & 1) << 5) | (unit[1] >> 3);
    h->iTemporalId = (unit[1] & 7) - 1;
}

// The units the row workers of a picture of several slice segments took
// (from..to): their bytes count in the picture's, as if the list decode
// had decoded them; an end of sequence among them is noted; the parameter
// sets among them, which the rows pass over, are decoded now. 0, or the
// first parameter set's error.
int32_t accountTakenUnits(DecObj* dec, int32_t from, int32_t to) {
    const NalList* list = &dec->stNalList;
    for (int32_t j = from; j <= to; ++j) {
        const int32_t begin = list->aiEnd[j - 1];
        const int32_t type = list->aucType[j];
        if (IsDecodedVcl(type))
            countPictureBytes(dec, dec->stNalListBuffer.pBuf + begin, list->aiEnd[j] - begin,
                              list->aiStartCodes[j] - list->aiStartCodes[j - 1]);
        else if (type == NAL_EOS || type == NAL_EOB)
            dec->bAfterEndOfSequence = 1;
    }
    if (dec->pCurPic) dec->pCurPic->iCodedBytes = dec->iPictureBytes;
    int32_t rc = 0;
    for (int32_t j = from; j <= to; ++j) {
        const int32_t type = list->aucType[j];
        if (type < NAL_VPS || type > NAL_PPS) continue;
        const int32_t unitRc = DecodeNonSliceUnit(dec, OpenListedUnit(dec, j));
        if (unitRc != 0) {
            setErrorFlags(dec);
            if (rc == 0) rc = unitRc;
        }
    }
    return rc;
}

// The code of a failed unit: the first becomes the list decode's result;
// later ones wait for the calls after it (one each, as one thread would
// give them), except in stream mode, whose call ends at its first failure
// on one thread as well.
void noteFailure(DecObj* dec, int32_t* rc, int32_t unitRc) {
    setErrorFlags(dec);
    if (*rc == 0) {
        *rc = unitRc;
        return;
    }
    NalList* list = &dec->stNalList;
    if (!dec->bStreamMode && list->iPendingErrors < MAX_PENDING_ERRORS)
        list->aiPendingErrors[list->iPendingErrors++] = unitRc;
}

// Every listed unit in order; the list is empty afterwards. A unit that
// fails is dropped, as on one thread, and the units behind it are still
// decoded (parameter sets repeated before the next IDR must not be lost
// with a broken picture); the first failure's code is returned, the error
// flags set, and the codes of later failures are kept for the next calls.
int32_t decodeList(DecObj* dec) {
    NalList* list = &dec->stNalList;
    const uint32_t stamp[2] = {dec->auiTimeStamp[0][0], dec->auiTimeStamp[0][1]};
    int32_t rc = 0;
    for (list->iIndex = 0; list->iIndex < list->iCount; ++list->iIndex) {
        const int32_t i = list->iIndex;
        const int32_t begin = i ? list->aiEnd[i - 1] : 0;
        const int32_t length = list->aiEnd[i] - begin;
        uint8_t* unit = dec->stNalListBuffer.pBuf + begin;
        restoreHeader(dec, unit);
        if (list->aucFirstSlice[i]) {
            dec->auiTimeStamp[0][0] = list->auiTimeStamp[i][0];
            dec->auiTimeStamp[0][1] = list->auiTimeStamp[i][1];
        }
        if (IsDecodedVcl(list->aucType[i]))
            countPictureBytes(dec, unit, length, list->aiStartCodes[i] - (i ? list->aiStartCodes[i - 1] : 0));
        // A picture that fell back to one thread goes on unit by unit.
        const int32_t unitRc = decodePayload(dec, unit, length, dec->iThreadMode == IH265D_ROW_THREADS);
        if (unitRc != 0) noteFailure(dec, &rc, unitRc);
        // The picture's rows took its later units: the list goes on behind them.
        if (list->iIndex > i) {
            const int32_t takenRc = accountTakenUnits(dec, i + 1, list->iIndex);
            if (takenRc != 0) noteFailure(dec, &rc, takenRc);
        }
    }
    dec->auiTimeStamp[0][0] = stamp[0];
    dec->auiTimeStamp[0][1] = stamp[1];
    emptyList(list);
    return rc;
}

// A unit of a threaded instance: collected until the next picture's first
// slice (or a flush) says the listed picture is whole, which is then
// decoded; the new picture's first slice is then NALU_PICTURE_BOUNDARY,
// not consumed, and listed when it is offered again.
int32_t listUnit(DecObj* dec, uint8_t* unit, int32_t length, int32_t nextStartCodeLength) {
    NalList* list = &dec->stNalList;
    const bool first = isFirstSlice(unit, length, dec->stNal.iNalUnitType);
    list->bFirstSlice = first ? 1 : 0;
    if (dec->bStreamMode) {
        // One call brings whole pictures: listed up to the call's last unit.
        int32_t rc = appendToList(dec, unit, length, nextStartCodeLength);
        if (rc == 0 && dec->bLastNal) rc = decodeList(dec);
        if (rc != 0) {
            setErrorFlags(dec);
            emptyList(list);
        }
        return rc;
    }
    if (list->iState == NAL_LIST_COLLECTING && first) list->iState = NAL_LIST_FIRST_SLICE;
    if (list->iState != NAL_LIST_COLLECTING) {
        const int32_t state = list->iState;
        // The final unit of a flush joins the list unless it begins the
        // next picture, which waits for the flush after this one.
        const bool boundary = first && list->iCount > 0;
        int32_t rc = 0;
        if (state == NAL_LIST_FLUSH && !boundary) rc = appendToList(dec, unit, length, nextStartCodeLength);
        list->iPrevState = state;
        list->iState = NAL_LIST_COLLECTING;
        if (rc == 0 && list->iCount > 0) {
            rc = decodeList(dec);
            if (rc != 0) {
                // The caller drops the unit with the failure: it begins
                // the next list instead.
                if (state != NAL_LIST_FLUSH || boundary) appendToList(dec, unit, length, nextStartCodeLength);
                return rc;
            }
            if (state == NAL_LIST_FIRST_SLICE || boundary) return NALU_PICTURE_BOUNDARY;
            return 0;
        }
        if (rc != 0) {
            setErrorFlags(dec);
            emptyList(list);
            return rc;
        }
        if (state == NAL_LIST_FLUSH) return 0;
    }
    const int32_t rc = appendToList(dec, unit, length, nextStartCodeLength);
    if (rc != 0) {
        setErrorFlags(dec);
        emptyList(list);
    }
    return rc;
}

}  // namespace

int32_t DecodeNonSliceUnit(DecObj* dec, BitReader* br) {
    const int32_t type = dec->stNal.iNalUnitType;
    switch (type) {
        case NAL_VPS:
            return DecodeVPS(dec, br);
        case NAL_SPS:
            return DecodeSPS(dec, br);
        case NAL_PPS:
            return DecodePPS(dec, br);
        case NAL_SEI_PREFIX:
        case NAL_SEI_SUFFIX:
            DecodeSEI(dec, br);
            ReportAcceptedUnit(dec, type, dec->pSei);
            return 0;
        case NAL_EOS:
        case NAL_EOB:
            dec->bAfterEndOfSequence = 1;
            return 0;
        default:
            // Listed units are of the handled types only.
            return 0;
    }
}

bool TakePendingError(DecObj* dec, int32_t* code) {
    NalList* list = &dec->stNalList;
    if (list->iPendingErrorsTaken >= list->iPendingErrors) {
        list->iPendingErrors = list->iPendingErrorsTaken = 0;
        return false;
    }
    *code = list->aiPendingErrors[list->iPendingErrorsTaken++];
    return true;
}

BitReader* OpenListedUnit(DecObj* dec, int32_t index) {
    const NalList* list = &dec->stNalList;
    const int32_t begin = index ? list->aiEnd[index - 1] : 0;
    uint8_t* unit = dec->stNalListBuffer.pBuf + begin;
    restoreHeader(dec, unit);
    return openUnit(dec, unit, list->aiEnd[index] - begin);
}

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
    if (dec->iThreadMode == IH265D_ROW_THREADS) return listUnit(dec, unit, length, nextStartCodeLength);

    if (IsDecodedVcl(type)) {
        if (length > 2 && (unit[2] & 0x80)) {
            if (!dec->bPictureBoundaryPending) {
                dec->bPictureBoundaryPending = 1;
                return NALU_PICTURE_BOUNDARY;
            }
            dec->bPictureBoundaryPending = 0;
        }
        countPictureBytes(dec, unit, length, nextStartCodeLength);
    }
    rc = decodePayload(dec, unit, length, false);
    if (rc != 0) setErrorFlags(dec);
    return rc;
}

int32_t FlushNalList(DecObj* dec, uint8_t* unit, int32_t length) {
    NalList* list = &dec->stNalList;
    list->iState = NAL_LIST_FLUSH;
    int32_t rc = unit && length > 0 ? DecodeNalu(dec, unit, length, 0) : 0;
    // A unit that never reached the list (skipped, or a broken header)
    // leaves the flush to be done here.
    if (list->iState == NAL_LIST_FLUSH) {
        list->iPrevState = NAL_LIST_FLUSH;
        list->iState = NAL_LIST_COLLECTING;
        if (list->iCount > 0) {
            const int32_t listed = decodeList(dec);
            if (rc == 0) rc = listed;
        }
    }
    return rc;
}
