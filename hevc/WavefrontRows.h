// Wavefront rows: a picture of one slice segment with WPP whose CTB rows
// are parsed at once, each from its own substream (where the slice
// header's entry point puts it) on the row's own arithmetic decoder.
// A row parses, reconstructs and filters each CTU once the row above is
// two CTUs ahead, so parsing keeps no row waiting for the whole row above.
// The workers take the rows CTU by CTU as the row scheduler hands them out.
#pragma once

#include "hevc/Cabac.h"

#include <cstdint>

struct DecObj;

// What a CTB row carries from one CTU to the next, whichever worker takes
// it: its engine (with the QP prediction) and the contexts it keeps behind
// its second CTU for the row below. A cache line of its own each, as
// different workers hold neighbouring rows.
struct alignas(64) WavefrontRow {
    CabacState stCabac;
    uint8_t aucKeptContexts[CABAC_CONTEXTS];
};

// For the listed picture whose first slice segment's header was just
// parsed from dec->stReader: whether its rows can be a wavefront (one
// slice without tiles, WPP, an entry point per CTB row that lies inside
// the payload, the dropped escape bytes all noted), with each row's
// substream in dec->ppRowSubstreams.
bool FindRowSubstreams(DecObj* dec);

// The rows of such a picture on the workers, which take them from the row
// scheduler. Each row's arithmetic decoder is its own, started from the
// instance's (which holds the slice's QP); the workers say nothing. 0,
// with the instance's engine then the last row's as if it had parsed the
// picture; −1 when a job could not be run. A row that fails (a syntax
// error, or a substream that does not end where the next row's begins)
// sets bMainError, and the caller then decodes the picture again with its
// rows parsed in order.
int32_t DispatchWavefront(DecObj* dec);
