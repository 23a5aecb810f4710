// The disk-head step of adding or checking a record storage path, as the
// exported interface takes it: the region's head decides the path GUID.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// Never writes: the stored path GUID of the region's head (the main copy,
// or the backup standing in for it, ReadDiskHeadFor), else the all-zero
// GUID (also when a copy that was needed cannot be read whole).
GUID CheckRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize);

// The path GUID under which the region can be registered, or the all-zero
// GUID when it cannot; the one decision of adding a record path:
// - a main copy that is a head for the region gives its stored GUID;
// - a backup standing in for the main copy gives its GUID; a recording
//   host first writes it over the main copy (nothing is registered when
//   that fails), a read-only host writes nothing;
// - a copy that cannot be read whole, or a main copy of this capacity whose
//   layout does not hold together (with no backup to stand in), is an
//   error: nothing is formatted;
// - any other region (no head, another format, another capacity or sector
//   size) is formatted under a new GUID by a recording host; under the
//   read-only setting, or when the format fails or is refused, nothing is
//   formatted and the result is all-zero.
// Every refusal is logged with the device and the offset.
GUID PrepareRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize);
