// Repairs of interrupted record files that a read-only store holds in
// memory instead of writing them to the card. A file left open by its
// writer keeps a stale head and stale indexes on the card; the repaired
// head and indexes, and the shortened data lengths of the blocks whose last
// frame the repair cut off, are kept here under the file's path GUID and
// index, and the readers use them in place of what the card holds. A
// snapshot file repaired so is held as its repaired index section. The
// registry's lock is taken alone.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct HeldRepair {
    BlockFileHead head;
    std::vector<GUID> blockIndex;                 // head.wDataBlocksUsed entries
    std::vector<KeyframeIndexEntry> keyframes;    // head.dwKeyframesUsed entries
    std::map<uint32_t, uint32_t> cutDataLen;      // data block -> its data length after the cut
};

class CHeldRepairs {
public:
    // Replaces what was held for the file.
    static void Hold(const GUID& path, uint32_t index, std::shared_ptr<const HeldRepair> repair);
    // Null when nothing is held for the file.
    static std::shared_ptr<const HeldRepair> Find(const GUID& path, uint32_t index);
    // A snapshot file's repaired index section (its entries as stored);
    // null when none is held.
    static void HoldSnapshotIndex(const GUID& path, uint32_t index, std::shared_ptr<const std::vector<uint8_t>> entries);
    static std::shared_ptr<const std::vector<uint8_t>> FindSnapshotIndex(const GUID& path, uint32_t index);
    // The file is written again, or the path goes: what is held for it, of
    // either kind, goes.
    static void Drop(const GUID& path, uint32_t index);
    static void DropPath(const GUID& path);
    static void DropAll();
};
