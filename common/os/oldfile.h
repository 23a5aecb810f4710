// File helpers of the player's older utility unit: error lines, closing and
// freeing in one call, and the card's file names.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes "<text> <number> : <message of errno>" and a line end to the
// standard error stream, as perror does; the "<text> <number> " part is cut
// at 199 bytes.
void ReportError(const char* text, int32_t number);

// Closes *stream (when set) and sets it to null; then for each of the
// `count` further arguments, each a void** to a malloc'd block: when the
// argument is not null, frees the block and sets the pointer to null.
// Returns count.
uint32_t CloseFileAndFree(FILE** stream, uint32_t count, ...);

// The last `width` decimal digits of |value| into out[0..width-1], most
// significant first, zero-padded; no terminator.
void WriteDigits(int32_t value, int32_t width, char* out);

// The card's file paths, with '/' between the parts (our form of the
// camera's layout): with a root, "<root>/<drive as 2 digits>", else
// "<'A'+drive>:"; then "/<index as 8 digits>.dat" for a data file or
// "/reclog.bin". E.g. /media/card/03/00000012.dat, E:/reclog.bin.
// The whole `size` bytes are cleared first; false (and an empty text) when
// the path and its terminator do not fit in `size`.
bool BuildCardFilePath(char* buffer, uint32_t size, int32_t drive, const char* root, bool dataFile, int32_t index);
// The same ending after `root` as it stands; `drive` is not used. False for
// a null root.
bool BuildCardFilePathIn(char* buffer, uint32_t size, int32_t drive, bool dataFile, int32_t index, const char* root);

// Packs the 8 characters after the first of /proc/sys/kernel/version's first
// line into 4 bits each (the first in the top bits); false when the file
// cannot be read.
bool ReadKernelVersion(uint32_t* out);
