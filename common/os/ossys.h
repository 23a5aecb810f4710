// System figures, page-granular memory and GUIDs of the portable OS layer.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <list>

uint32_t GetCPUCount();
uint32_t GetProcessorCount();
// Read once and kept for the process.
uint32_t GetPageSize();
// Per cent of physical memory in use.
uint32_t GetMemoryLoad();
// Per cent of processor time not idle since the previous call (since the
// system started on the first call); 0 when the times cannot be read or no
// processor time passed. Calls from two threads share one interval.
int32_t GetCPUUsage();

// Page-aligned, zero-filled memory (VirtualAlloc's arguments, e.g.
// MEM_COMMIT | MEM_RESERVE and PAGE_READWRITE); null on failure.
void* AllocPages(void* address, uint32_t size, uint32_t allocationType, uint32_t protection);
// MEM_RELEASE with size 0 frees a whole block from AllocPages.
bool FreePages(void* address, uint32_t size, uint32_t freeType);

// A new random (version 4) GUID.
bool CreateGUID(GUID* out);

// An entry of the platform's activity list: a kind first, a one-byte flag
// last.
struct OSActiveEntry {
    uint32_t kind = 0;
    uint8_t flag = 0;
};
// Copies the entries of kind 1 with flag 0 into `out` (cleared first) and
// returns their count. This platform keeps no such list: always 0.
int32_t CollectActiveEntries(std::list<OSActiveEntry>* out);

// Two fixed answers of the layer.
bool ConstantTrue();
bool ConstantFalse();
