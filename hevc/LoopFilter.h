// The in-loop filters, deblocking and SAO, run CTU by CTU right after each
// CTU's reconstruction. The result equals the picture-level process (all
// vertical edges, then all horizontal ones, then SAO on the deblocked
// picture): horizontal edges wait for the next CTU's vertical edges, and
// SAO runs one CTU column and one CTB row behind deblocking.
#pragma once

#include "hevc/KernelTable.h"

#include <cstdint>

struct DecObj;
struct CtuRecord;
struct SaoParams;

// The neighbours of each SAO edge class: [class][a, b][x, y].
extern const int8_t kSaoEdgeNeighbours[4][2][2];

// The portable kernels.
void SaoBandC8(uint8_t* samples, int32_t stride, const SaoParams* sao, int32_t width, int32_t height,
               int32_t component);
void SaoEdgeC8(uint8_t* samples, const uint8_t* deblocked, int32_t stride, const SaoParams* sao, const int32_t* edges,
               int32_t width, int32_t height, int32_t component);
void InstallLoopFilterKernelsC(KernelTable* table);

// Per CTB row: the horizontal strengths of the last 8 columns (two
// 4-column units per 4-row unit) of the CTU filtered last in that row.
constexpr int32_t kSavedBsPerRow = 32;

// Boundary strengths of the CTU's edges on the 8x8 grid, after its
// reconstruction and motion storage, per 4x4 unit of the CTU ([row][column]):
// its left edge in bsV, its top edge in bsH.
void ComputeBoundaryStrength(DecObj* dec, const CtuRecord* ctu, uint8_t bsV[16][16], uint8_t bsH[16][16]);

// Deblocking of the CTU at (x0, y0): its vertical edges, then its
// horizontal edges from 8 columns before it to 8 columns before its end.
void DeblockCtu(DecObj* dec, const CtuRecord* ctu, int32_t x0, int32_t y0, const uint8_t bsV[16][16],
                const uint8_t bsH[16][16]);

// SAO of the CTU at luma position (x, y), all three components; its
// neighbourhood must be deblocked.
void ApplySaoCtu(DecObj* dec, int32_t x, int32_t y);

// Puts back the deblocked samples of PCM and transquant-bypass blocks of
// one component of the CTU at (x, y) that SAO changed.
void RestorePcmBypassSamples(DecObj* dec, int32_t x, int32_t y, int32_t component);

// The filters of the picture as far as this CTU completes them; called
// after its reconstruction and motion storage.
void FilterCtu(DecObj* dec, const CtuRecord* ctu);
