// NAL units in an Annex-B byte stream: start codes, the two-byte header and
// emulation prevention.
#pragma once

#include <cstdint>

struct DecObj;

enum NalUnitType : int32_t {
    NAL_TRAIL_N = 0,
    NAL_TRAIL_R = 1,
    NAL_TSA_N = 2,
    NAL_TSA_R = 3,
    NAL_STSA_N = 4,
    NAL_STSA_R = 5,
    NAL_RADL_N = 6,
    NAL_RADL_R = 7,
    NAL_RASL_N = 8,
    NAL_RASL_R = 9,
    NAL_RSV_VCL_N10 = 10,
    NAL_RSV_VCL_R15 = 15,
    NAL_BLA_W_LP = 16,
    NAL_BLA_W_RADL = 17,
    NAL_BLA_N_LP = 18,
    NAL_IDR_W_RADL = 19,
    NAL_IDR_N_LP = 20,
    NAL_CRA_NUT = 21,
    NAL_RSV_IRAP_VCL22 = 22,
    NAL_RSV_IRAP_VCL23 = 23,
    NAL_RSV_VCL31 = 31,
    NAL_VPS = 32,
    NAL_SPS = 33,
    NAL_PPS = 34,
    NAL_AUD = 35,
    NAL_EOS = 36,
    NAL_EOB = 37,
    NAL_FD = 38,
    NAL_SEI_PREFIX = 39,
    NAL_SEI_SUFFIX = 40,
};

// Slice segments the decoder decodes (0..9 and 16..21); the reserved VCL
// types are not among them.
inline bool IsDecodedVcl(int32_t type) { return (type >= 0 && type <= 9) || (type >= 16 && type <= 21); }
inline bool IsIrap(int32_t type) { return type >= 16 && type <= 23; }
inline bool IsIdr(int32_t type) { return type == NAL_IDR_W_RADL || type == NAL_IDR_N_LP; }

struct NalHeader {
    int32_t iForbiddenZero;
    int32_t iNalUnitType;
    int32_t iLayerId;
    int32_t iTemporalId;   // nuh_temporal_id_plus1 - 1
};

// The first start code at or after the beginning: its position and length
// (4 for 00 00 00 01, 3 for 00 00 01). With exactly three bytes left only
// 00 00 01 counts. False when there is none.
bool FindStartCode(const uint8_t* bytes, int64_t length, int64_t* position, int32_t* codeLength);

// Copies the unit's payload (all behind its 2-byte header) to `dest`
// without its emulation-prevention bytes and returns the payload length;
// `dest` may be the payload itself. A 03 is dropped only right after
// exactly two zero bytes. With a record, the offsets of the dropped bytes
// are noted there.
struct EscapeRecord;
int32_t RemoveEmulationPrevention(const uint8_t* unit, int32_t length, uint8_t* dest,
                                  EscapeRecord* record = nullptr);

// Where emulation-prevention bytes were dropped from a unit's payload:
// their offsets in the payload as it came (behind the 2-byte header), in
// order, as far as the capacity goes; the count includes any beyond it.
// Threaded decoding maps the slice header's entry points, which count the
// dropped bytes, onto the payload without them.
struct EscapeRecord {
    int32_t* piOffsets;
    int32_t iCapacity;
    int32_t iCount;
};

// Fills the instance's current header from the unit's first two bytes;
// 0 or IH265D_ERR_NAL_HEADER (also for a unit shorter than its header).
int32_t DecodeNalHeader(DecObj* dec, const uint8_t* unit, int32_t length);
