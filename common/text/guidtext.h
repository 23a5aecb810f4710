// GUIDs as text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", Data1, Data2 and
// Data3 as numbers, then the eight Data4 bytes in order (the Windows byte
// order). The all-zero GUID stands for "no GUID".
#pragma once

#include "platform/win/wintypes.h"

#include <cstddef>

constexpr size_t kGuidTextSize = 39;  // 38 characters and the terminator

// A new random GUID; false when the system gives none.
bool NewGUID(GUID* out);

// Writes the 38 characters and the terminator; out holds at least 39 bytes.
// Always true for a GUID and a buffer.
bool GUIDToString(const GUID* guid, char* out);
// The same, refusing (false, nothing written) a buffer under 39 bytes.
bool GUIDToString(const GUID* guid, char* out, size_t size);

// Hex digits of either case; a field may have fewer digits than its width.
// Anything that does not give all 11 fields gives the all-zero GUID.
GUID StringToGUID(const char* text);
