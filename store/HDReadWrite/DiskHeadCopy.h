// Which copy of a record region's disk head a reader takes. The head is
// kept twice, at the region's start and in the last head-length bytes; a
// damaged main copy must not cost the recordings its backup still
// describes. Every reader that places reads by the head (the adding and
// checking step, the index areas, the record files, the space queries)
// takes the head through ReadDiskHeadFor, so that all of them agree.
#pragma once

#include "store/HDReadWrite/DiskHead.h"

#include <cstdint>
#include <functional>

class COSFile;

// What a region's heads say about it.
enum class DiskHeadCheck {
    Valid,        // a copy is a head for the region: the path may be used
    OtherLayout,  // the main copy is a whole head for another capacity or
                  // sector size (a card made for another size) and no
                  // backup of its path stands in: formatted by a recording
                  // host
    NoHead,       // neither copy is a head for the region (nothing,
                  // another format, or damage in both): formatted only
                  // when the region shows nothing of a store (StoreTrace.h)
    Unreadable,   // a copy that was needed could not be read whole
};

// Reads `size` bytes (a sector multiple, into a page-aligned buffer) at
// `offset` from the region's start; true only when all of them were read.
using RegionReader = std::function<bool(uint64_t offset, void* buffer, uint32_t size)>;

// A reader over an open device whose region starts at `startOffset`.
RegionReader DeviceRegionReader(COSFile& device, uint64_t startOffset);

// The copy is a head for a region of `capacity` bytes read with this sector
// size: right size, magic, version and sector size, the region's capacity,
// and a layout that holds together. Every field but the path GUID follows
// from the capacity and the sector size, so a copy that passes differs
// from a sound one at most in its path GUID.
bool IsDiskHeadFor(const DiskHead& head, uint64_t capacity, uint32_t sectorSize);

struct DiskHeadChoice {
    DiskHeadCheck check = DiskHeadCheck::Unreadable;
    // The copy taken when `check` is Valid; otherwise the main copy as read
    // (zero when it could not be read).
    DiskHead head{};
    // The main copy as read.
    DiskHead main{};
    // The backup as read (zero when it was not read).
    DiskHead backup{};
    // The backup was taken: the main copy is not a head for the region.
    bool fromBackup = false;
    // The main copy was taken and the backup's head length, read whole,
    // does not hold it as a format writes it (the head, then zeros). Only
    // looked at when asked for.
    bool backupDiffers = false;
    // The main copy could not be read: the device did not answer at its
    // first sectors (not a region that ends before its backup). The backup
    // may still have been taken (fromBackup): the main copy's sector
    // refuses its reads while the card answers the backup's.
    bool mainUnread = true;
};

// The main copy when it is a head for the region. Otherwise the backup (at
// capacity - head length) when it is one, whatever path GUID either copy
// names: a damaged main copy may have lost its GUID with the rest. The one
// exception is a main copy that is itself a whole head for another
// capacity or sector size, a card made for another size over this one: the
// backup then stands in only when it names that head's path GUID.
// `compareBackup` reads the backup behind a main copy that is taken too
// (backupDiffers). A main copy that cannot be read whole is read again
// after each read of the backup the card took; refused so as its own (a
// worn main sector on a card that answers), it is taken for a damaged one
// when the backup is a head for the region. Otherwise, and for a backup
// that is needed and cannot be read whole, Unreadable, never a reason to
// format. Reads nothing but the two head ranges.
DiskHeadChoice ReadDiskHeadFor(const RegionReader& read, uint64_t capacity, uint32_t sectorSize,
                               bool compareBackup = false);
