// Which copy of the file table (area 0) the store believes, sector by
// sector. The table is kept twice, and flash damage comes by sectors (a
// run of zeroes or garbage, a whole page), so a sector is taken whole from
// one copy: the main copy where every entry in it is sound, else the
// backup's where every entry there is sound. A sector sound in neither copy
// cannot be trusted: no file of it is free or taken for recording, and
// nothing is written over it.
#pragma once

#include "store/HDReadWrite/DiskHead.h"

#include <cstdint>

// The entry can stand at `position`: its index is its position; its status,
// stream type and bad-block mark are values the format has; its reserved
// bytes are zero; and, closed, it does not end before it starts (an end of
// 0 is no end: readers take such a file as still open).
bool IsSoundFileInfoEntry(const FileInfoEntry& entry, uint32_t position);

// The `count` entries at `bytes` (entry `first` onwards) are all sound.
bool IsSoundFileInfoSector(const uint8_t* bytes, uint32_t first, uint32_t count);

enum class FileTableCopy { Main, Backup, Neither };

// The copy of one sector that is taken; a copy that could not be read is
// passed as nullptr.
FileTableCopy ChooseFileTableCopy(const uint8_t* main, const uint8_t* backup, uint32_t first, uint32_t count);
