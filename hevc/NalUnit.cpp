/*
 * Finds units in a byte stream, reads their two-byte header and strips the escape bytes from their
 * payload. The three steps are independent: the search and the stripping work on plain byte
 * buffers, and only the header step touches the decoder, leaving its fields in dec->stNal. Header
 * oddities are mostly just logged; a short unit or a zero temporal id field is refused.
 */
#include "hevc/NalUnit.h"

#include "hevc/DecObj.h"
#include "hevc/Log.h"

bool FindStartCode(const uint8_t* bytes, int64_t length, int64_t* position, int32_t* codeLength) {
    for (int64_t i = 0; i + 3 <= length; ++i) {
        // The middle byte is tested first because a nonzero value there rules out two positions at
        // once, letting the scan advance by two.
        if (bytes[i + 1] != 0) {
            ++i;  // neither this nor the next position can start a code
            continue;
        }
        if (bytes[i] != 0) continue;
        // The longer code is tried first; otherwise 00 00 00 01 would be reported one byte late
        // with length 3. Of any further leading zeros, only the last three belong to the code.
        if (i + 4 <= length && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
            *position = i;
            *codeLength = 4;
            return true;
        }
        if (bytes[i + 2] == 1) {
            *position = i;
            *codeLength = 3;
            return true;
        }
    }
    // The outputs are left unwritten here.
    return false;
}

int32_t RemoveEmulationPrevention(const uint8_t* unit, int32_t length, uint8_t* dest, EscapeRecord* record) {
    int32_t out = 0;
    int32_t zeros = 0;
    if (record) record->iCount = 0;
    // Output starts at dest[0] while input starts at unit[2], and at most one byte is written per
    // byte read, so stripping in place never overwrites unread input.
    for (int32_t i = 2; i < length; ++i) {
        const uint8_t b = unit[i];
        // 00 00 03 01 becomes 00 00 01. After three zeros the count is 3, so a following 03 is
        // kept as data.
        if (zeros == 2 && b == 0x03) {
            zeros = 0;
            if (record) {
                // Counting continues past the capacity, so a caller can detect a truncated list by
                // comparing the two.
                if (record->iCount < record->iCapacity) record->piOffsets[record->iCount] = i - 2;
                ++record->iCount;
            }
            continue;
        }
        dest[out++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

int32_t DecodeNalHeader(DecObj* dec, const uint8_t* unit, int32_t length) {
    if (length < 2) {
        DEC_ERROR(dec, "The NAL unit is %d bytes long, shorter than its header!", length);
        return IH265D_ERR_NAL_HEADER;
    }
    // Bytes 40 01 give type 32 (VPS), layer 0 and temporal id 0.
    const uint32_t word = (uint32_t{unit[0]} << 8) | unit[1];
    NalHeader* h = &dec->stNal;
    h->iForbiddenZero = static_cast<int32_t>(word >> 15);
    h->iNalUnitType = static_cast<int32_t>((word >> 9) & 0x3F);
    h->iLayerId = static_cast<int32_t>((word >> 3) & 0x3F);
    const int32_t tidPlus1 = static_cast<int32_t>(word & 7);
    h->iTemporalId = tidPlus1 - 1;
    if (h->iForbiddenZero)
        DEC_WARN(dec, "The value of forbidden_zero_bit is %d, should be 0!", h->iForbiddenZero);
    if (h->iLayerId > 1)
        DEC_WARN(dec, "The value of nuh_layer_id is %d, should be equal to 0 or 1!", h->iLayerId);
    // The fields are already stored at this point, so a refused header leaves iTemporalId at -1.
    if (tidPlus1 == 0) {
        DEC_ERROR(dec, "The value of nuh_temporal_id is %d, should be in the range of 0~6!", h->iTemporalId);
        return IH265D_ERR_NAL_HEADER;
    }
    const int32_t type = h->iNalUnitType;
    if (h->iTemporalId != 0 && type >= NAL_BLA_W_LP && type <= NAL_RSV_IRAP_VCL23)
        DEC_WARN(dec,
                 "The value of nuh_temporal_id is %d, it should be equal to 0 when nal_unit_type is in the range of "
                 "BLA_W_LP~RSV_IRAP_VCL23!",
                 h->iTemporalId);
    if (h->iTemporalId == 0 && (type == NAL_TSA_R || type == NAL_STSA_N))
        DEC_WARN(dec,
                 "The value of nuh_temporal_id is %d, it should not be equal to 0 when nal_unit_type is in the range "
                 "of TSA_R~STSA_N!",
                 h->iTemporalId);
    if (h->iTemporalId != 0 && (type == NAL_VPS || type == NAL_SPS || type == NAL_EOS || type == NAL_EOB))
        DEC_WARN(dec,
                 "The value of nuh_temporal_id is %d, it should not be equal to 0 when nal_unit_type is equal to "
                 "VPS_NUT or SPS_NUT or EOS_NUT or EOB_NUT!",
                 h->iTemporalId);
    return 0;
}
