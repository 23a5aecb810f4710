// Whole seconds since 1970 of a frame's FILETIME, as block times, key-frame
// entries and file times keep them (0 for a time before 1970).
#pragma once

#include <cstdint>

uint32_t FrameSeconds(uint64_t fileTime);
