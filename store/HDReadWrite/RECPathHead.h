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
// - a main copy that is a head for the region gives its stored GUID; a
//   recording host first writes it over a backup that does not hold it
//   whole (nothing is registered when that fails);
// - a backup standing in for the main copy gives its GUID; a recording
//   host first writes it over the main copy (nothing is registered when
//   the card refuses that write as a whole: out for a moment). A main copy
//   whose own sector refuses that write (CInitialHD::MainRewrite::
//   OwnSector) is damage: the backup's GUID is given all the same, the
//   main copy stays as it is, and the path's opening tells the host
//   (TakeMainHeadRefusal). A read-only host writes nothing either way;
// - a copy that cannot be read whole is an error: nothing is formatted;
// - a main copy that is a whole head for another capacity or sector size
//   (a card made for another size) is formatted under a new GUID by a
//   recording host;
// - a region where neither copy is a head is formatted under a new GUID by
//   a recording host only when it shows nothing of a store at the places
//   this capacity's layout gives (FindStoreTrace). One that does is not
//   formatted and gives the GUID it waits under for an explicit format
//   (CInitialHD::GetPathGUIDForFormat): registered, it does not open, so
//   it takes no recording and nothing of it is written;
// - under the read-only setting, or when the format fails or is refused,
//   nothing is formatted and the result is all-zero.
// Every refusal is logged with the device and the offset. *refused (when
// given) tells an all-zero result that the card did not answer (the device
// not opened, the main copy not read) or refused putting a copy right: a
// card out for a moment, worth a try again.
GUID PrepareRECPathHead(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize,
                        bool* refused = nullptr);

// Whether the last adding step of the region at `startOffset` on `path`
// (PrepareRECPathHead) found the main copy of its disk head refused to its
// rewrite by a sector of its own, not told since: the opening of the path
// tells the host once (OnWriteFail with the path and REC_FILE_REF_LOGS).
// Asking forgets it.
bool TakeMainHeadRefusal(const char* path, uint64_t startOffset);
