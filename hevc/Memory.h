// Memory helpers of the decoder, also used by the player's main window:
// aligned blocks from a caller's allocation callback, zero pages from the
// system, and bounded fills and copies that answer errno-style codes
// instead of running past a buffer.
#pragma once

#include "hevc/IH265D.h"

#include <cstdint>

// Result codes of the bounded fills and copies (the errno values they mirror).
constexpr int32_t MEM_OK = 0;
constexpr int32_t MEM_EINVAL = 22;  // null destination, or null source
constexpr int32_t MEM_ERANGE = 34;  // no room, or more bytes than the room
constexpr int32_t MEM_EOVERLAP = 54;  // source and destination overlap

// Asks for size + alignment bytes, zeroes them and returns the first
// `alignment`-aligned address strictly after the start (an aligned start is
// advanced by a whole alignment); the advance (1..alignment) is kept in the
// byte before the result, so `alignment` is a power of two up to 128. Null
// when the callback fails or the request does not fit 32 bits.
void* AllocAligned(IH265D_MallocFxn mallocFxn, uint32_t userData, uint64_t size, uint32_t alignment);

// Gives the callback the block AllocAligned took; null is ignored.
void FreeAligned(IH265D_FreeFxn freeFxn, uint32_t userData, void* p);

// Page-aligned memory that reads as zero, straight from the system: no
// byte is written here, a page costs only when it is first written. Null
// when the system refuses. FreeZeroPages gives back a whole block by its
// start address; null is ignored.
void* AllocZeroPages(uint64_t bytes);
void FreeZeroPages(void* pages);

// Fills `count` bytes with `value`: MEM_ERANGE when destSize <= 0,
// MEM_EINVAL for a null destination; when count does not fit, the whole
// destination is filled and MEM_ERANGE returned.
int32_t SafeMemset(void* dest, int64_t destSize, int value, int64_t count);

// Copies `count` bytes: MEM_ERANGE when destSize <= 0, MEM_EINVAL for a null
// destination; a null source clears the destination (MEM_EINVAL), so does
// a count above the room (MEM_ERANGE) and an overlap (MEM_EOVERLAP); equal
// pointers copy nothing and succeed.
int32_t SafeMemcpy(void* dest, int64_t destSize, const void* src, int64_t count);

// SafeMemcpy without the overlap test.
int32_t BoundedCopy(void* dest, int64_t destSize, const void* src, int64_t count);
