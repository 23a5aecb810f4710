// What a picture area holds when its head is not one for it.
//
// Cards fail by runs of bytes, a sector or a page, so a damaged head does
// not mean a damaged file: the owner table and the index still stand where
// a format for the area's capacity put them, and every field of that
// layout follows from the capacity and the index entry size (28 or 44
// bytes). The probe looks there for both sizes. An index entry counts as a
// picture when it is sound and its picture owns blocks
// (PictureEntryJudge::HasBlocks: valid byte 1, an id the owner table names,
// a block count from 1 to the data blocks, a time): the owner table and the
// index are written together by a flush, so old or foreign bytes meet these
// only by a chance nobody meets.
// An area in which no entry counts holds no store (it is blank, zeroed or
// holds another file system) and may be laid out anew.
#pragma once

#include "store/AVPReadWrite/PictureFileHead.h"

#include <cstdint>

class CPReadWrite;

enum class PictureArea {
    Head,        // the head is one for the area
    Pictures,    // the head is not, and pictures stand where the capacity places them
    NoStore,     // the head is not, and no picture stands anywhere the capacity places one
    OtherSize,   // a complete head for a capacity of another number of blocks
    Foreign,     // a head that checks, but with a layout this store could never lay for the capacity
    Unreadable,  // the head, the owner table or the index could not be read
};

// Reads the area's head and, when it is not a head for the area, its owner
// table and index as the capacity places them. *head gets the card's head,
// except for Pictures: then the head a format for the capacity lays with
// the entry size that shows more pictures (on a tie the store's own),
// counting the entries up to the last one that counts as a picture (the
// card's count may be what was hit; the reader skips the unsound entries
// among them), with the pictures' times and the status full.
PictureArea ProbePictureArea(CPReadWrite* file, uint64_t capacity, PictureFileHead* head);
