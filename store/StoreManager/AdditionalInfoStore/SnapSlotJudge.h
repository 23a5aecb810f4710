// The judge of a snapshot file's index slots as a reader lists them. A
// slot's time lies inside the times of the block holding its frame's record
// head (the block info's, or the file head's where the block info has none
// yet): the writer widens a block's times by every frame begun in it. A
// slot whose time lies outside them names a key that reads nothing unless a
// frame begun in its block bears that key (a block's times may have been
// narrowed or be damaged themselves), and the snapshot it held is then
// hidden. The block's own frames say which one: the one frame begun there
// with the slot's id that no other slot lists. Only the blocks of such
// slots are read, so a sound file costs no read.
#pragma once

#include "store/StoreManager/AdditionalInfoStore/AdditionalFileFormat.h"

#include <cstdint>
#include <vector>

class CAdditionalReadWrite;

// Judges the listed slots of `entries` (the file's index) against the
// blocks' times `blocks` and, for a slot outside them, the frames begun in
// its block: a slot that one such frame answers takes that frame's time;
// one that none does is marked in `unsound` (sized like `entries`), not to
// be listed. A slot of a block marked bad, past the file, or whose block
// cannot be read or is of another use stays as it is.
void JudgeSnapIndexSlots(CAdditionalReadWrite* file, const AdditionalFileHead& head,
                         const std::vector<AdditionalBlockInfo>& blocks, std::vector<SnapFaceIndex>* entries,
                         std::vector<uint8_t>* unsound);
