// One NAL unit at a time: its header, then the parser of its type.
#pragma once

#include <cstdint>

struct BitReader;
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

// A code that a threaded instance's list decode kept for a later call
// (a failed unit behind the list's first failure): true with *code.
bool TakePendingError(DecObj* dec, int32_t* code);

// A unit other than a slice segment, from the reader on its payload:
// parameter sets and SEI by their parsers, the ends of sequence and
// bitstream by their flag. 0 or the parser's error.
int32_t DecodeNonSliceUnit(DecObj* dec, BitReader* br);

// For the row workers of a picture of several slice segments: listed unit
// `index` with its header restored into dec->stNal, its payload unescaped
// in place (once: the list decode goes on behind the units the workers
// took) and dec->stReader set on it.
BitReader* OpenListedUnit(DecObj* dec, int32_t index);
