// The parsers of the non-VCL units the decoder uses, and their parts. Each
// set parser returns 0 or its set's code (IH265D_ERR_VPS, _SPS, _PPS) after
// printing what was wrong; the parts return 0 or -1 and leave the code to
// the set that contains them.
#pragma once

#include "hevc/ParamSets.h"

#include <cstdint>

struct DecObj;
struct BitReader;

int32_t DecodeVPS(DecObj* dec, BitReader* br);
int32_t DecodeSPS(DecObj* dec, BitReader* br);
int32_t DecodePPS(DecObj* dec, BitReader* br);
void DecodeSEI(DecObj* dec, BitReader* br);

int32_t DecodeProfileTierLevel(DecObj* dec, BitReader* br, int32_t profilePresent, int32_t maxSubLayersMinus1,
                               ProfileTierLevel* ptl);
int32_t DecodeHRD(DecObj* dec, BitReader* br, int32_t commonInfPresent, int32_t maxSubLayersMinus1,
                  HrdParameters* hrd);
// The values a VUI takes when the SPS carries none, or before it is read.
void SetVuiDefaults(SpsRecord* sps);
int32_t DecodeVUI(DecObj* dec, BitReader* br, SpsRecord* sps, const VpsRecord* vps);
int32_t DecodeVPSExtension(DecObj* dec, BitReader* br, VpsRecord* vps);
int32_t DecodeRepFormats(DecObj* dec, BitReader* br, VpsRecord* vps);

// scaling_list_data() into `lists`.
int32_t DecodeScalingList(DecObj* dec, BitReader* br, ScalingLists* lists);
// The default lists of the standard (flat 16 for 4x4, the intra and inter
// tables for the larger sizes, DC 16).
void SetDefaultScalingLists(ScalingLists* lists);
// Every list and DC value 16: what a decoder without scaling lists uses.
void SetFlatScalingLists(ScalingLists* lists);
// The dequantisation factors of every size, matrix and qP % 6.
void BuildScalingFactors(const ScalingLists* lists, ScalingFactors* factors);
// The 4x4 (log2Size 2) or 8x8 (3) up-right diagonal scan: position i's x
// and y.
void DiagonalScan(int32_t log2Size, int32_t i, int32_t* x, int32_t* y);

// st_ref_pic_set(idx) of `sps` into sps->stRps[idx]; the slice header's own
// set has idx == num_short_term_ref_pic_sets.
int32_t DecodeShortTermRps(DecObj* dec, BitReader* br, SpsRecord* sps, int32_t idx);

// Fills the PPS's tile tables from the column widths and row heights.
void BuildTileScan(DecObj* dec, const SpsRecord* sps, PpsRecord* pps);

// Create-time allocations of the parameter-set stores; they also clear
// the active sets.
void AllocVPSStore(DecObj* dec);
void AllocSPSStore(DecObj* dec);
void AllocPPSStore(DecObj* dec);
void AllocSeiStore(DecObj* dec);
// Points a PPS slot at its part of the tile-table block.
void AttachPpsTileTables(DecObj* dec, PpsRecord* pps, int32_t id);
