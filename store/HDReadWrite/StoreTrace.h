// What of a record store a region whose two disk-head copies are both
// damaged still shows. A format lays the region out anew and loses what
// the old file table and index files list, so a region that shows any of
// it waits for an explicit format. Looked for at the places a head for the
// region's capacity and the store's settings gives (CInitialHD::InitHead):
// cards that plainly hold no store (blank, zeroed, another file system)
// show nothing there.
#pragma once

#include "store/HDReadWrite/DiskHead.h"
#include "store/HDReadWrite/DiskHeadCopy.h"

enum class StoreTrace {
    None,        // nothing of a store: the region may be formatted
    FileTable,   // a file-table sector (main or backup copy) whose entries
                 // each carry their own index and values of the format,
                 // one of them in use
    IndexHead,   // the whole head of an index file in area 1, 2 or 3
    IndexItems,  // a set bitmap bit in area 1, 2 or 3 whose slot holds an
                 // item (not zero, zero behind the item's size)
    Unreadable,  // a place could not be read: what it holds is not known
};

// The first trace found in `layout`'s file table (both copies), index heads
// and bitmaps, read through `read`; reads only inside those areas.
StoreTrace FindStoreTrace(const RegionReader& read, const DiskHead& layout);

// For log lines: "a file table with files in use", ...
const char* StoreTraceText(StoreTrace trace);
