// The disk-head step of adding or checking a record storage path, as the
// exported interface takes it: the region's head decides the path GUID.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// Never writes: the stored path GUID when the head is valid for the
// capacity and holds together, else the all-zero GUID (also when the head
// cannot be read whole).
GUID CheckRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize);

// The path GUID under which the region can be registered, or the all-zero
// GUID when it cannot:
// - a head valid for the capacity gives its stored GUID;
// - a head that cannot be read whole, or a head of this capacity whose
//   layout does not hold together, is an error: nothing is formatted;
// - any other head (none, another format, another capacity or sector size)
//   is formatted under a new GUID by a recording host; under the read-only
//   setting, or when the format fails or is refused, nothing is formatted
//   and the result is all-zero.
GUID PrepareRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize);
