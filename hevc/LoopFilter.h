// The in-loop filters: deblocking (boundary strengths gathered per CTU
// while its coding and transform units are at hand, the edges filtered
// once the picture is reconstructed: all vertical edges, then all
// horizontal ones) and SAO on the deblocked picture.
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

// Boundary strengths of the CTU's edges on the 8x8 grid, after its
// reconstruction and motion storage.
void ComputeBoundaryStrength(DecObj* dec, const CtuRecord* ctu);

// Deblocking and SAO of the reconstructed current picture.
void FilterPicture(DecObj* dec);
