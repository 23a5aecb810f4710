// Where the first unit of an H.265 byte stream ends: each parameter set
// before the first slice is a unit of its own, and a picture's unit ends
// where the next picture's first slice segment begins (parameter sets after
// a slice belong to the picture before them).
#pragma once

#include "platform/win/wintypes.h"

// 0 with *end the offset of the three-byte start code that begins the next
// unit (a fourth leading zero stays with the unit before). -1 when no such
// start is found: *end is then `length`, or 0 for null data or a length of 4
// or less.
int FindFirstH265Picture(const BYTE* data, unsigned length, unsigned* end);
