// One NAL unit at a time: its header, then the parser of its type.
#pragma once

#include <cstdint>

struct DecObj;

// Result of DecodeNalu when the unit starts a new picture and the previous
// one must be finished first; the unit is not consumed.
constexpr int32_t NALU_PICTURE_BOUNDARY = 2;

// Decodes the unit (header included, start code not) in place. The length
// of the start code behind it counts towards the picture's coded bytes.
// 0, NALU_PICTURE_BOUNDARY or an error code.
int32_t DecodeNalu(DecObj* dec, uint8_t* unit, int32_t length, int32_t nextStartCodeLength);

// A threaded instance's flush: `unit` (may be null), which no start code
// follows, ends the listed picture, which is decoded now. A unit that
// begins the next picture gives NALU_PICTURE_BOUNDARY and is not consumed.
int32_t FlushNalList(DecObj* dec, uint8_t* unit, int32_t length);
