// The order in which a group's writer filled its record files, as readers
// tell it from the file table: a frame cut at the end of one file goes on
// in the file the writer filled next, and readers find that one by this
// order alone. The writer keeps it true when it closes a file.
#pragma once

#include "store/AVPReadWrite/BlockFileFormat.h"

#include <cstdint>

// Whether the file table puts `a` before `b`: by end, a file still open
// (end 0) last, equal ends by start. Two files of one path in the same
// place (a file taken in the second the one before it was closed, whose
// first block is a slow channel's begun as early as that file began) go by
// use count, then by index: the writer takes the free file of the lowest
// index and, once none is free, the oldest closed one, whose use count the
// close raises past the files of the round before. Files of two paths in
// one place have no order.
bool WrittenBefore(const RECFileInfo& a, const RECFileInfo& b);

// The end `file` is closed with so that the table puts it after `before`,
// the file its writer filled before it: its own end, or that of `before`
// when the frames written into it are older (a channel whose frames wait
// longer for the card than another's: the earlier file holds the newer
// frames of the other), and the second after that when the two would
// still share a place. Its own end without `before` (end 0).
uint32_t EndAfter(const RECFileInfo& before, RECFileInfo file);

// The end `file` is cut back to when what lies after `bound` goes (the
// clock's second at a writable opening), so that the table still puts it
// after `before`, the file it put before it (as cut already): `bound`, or
// as much of its own end as that order needs (a file closed in the second
// before the clock's with the end of the file before it, or the second
// after that). Never more than its own end; `bound` without `before`.
uint32_t CutEndAfter(const RECFileInfo& before, RECFileInfo file, uint32_t bound);
