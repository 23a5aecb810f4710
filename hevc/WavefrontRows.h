// Wavefront rows: a picture of one slice segment with WPP whose CTB rows
// are parsed at once, each from its own substream (where the slice
// header's entry point puts it) on its worker's own arithmetic decoder.
// A row parses, reconstructs and filters each CTU once the row above is
// two CTUs ahead, so parsing keeps no row waiting for the whole row above.
#pragma once

#include <cstdint>

struct DecObj;

// For the listed picture whose first slice segment's header was just
// parsed from dec->stReader: whether its rows can be a wavefront (one
// slice without tiles, WPP, an entry point per CTB row that lies inside
// the payload, the dropped escape bytes all noted), with each row's
// substream in dec->ppRowSubstreams.
bool FindRowSubstreams(DecObj* dec);

// The rows of such a picture on the workers, worker k taking rows k,
// k + count, ... one after the other by itself. Each row's arithmetic
// decoder is its worker's own, started from the instance's (which holds
// the slice's QP); the workers say nothing. 0, or −1 when a job could not
// be run; a row that fails (a syntax error, or a substream that does not
// end where the next row's begins) sets bMainError, and the caller then
// decodes the picture again with its rows parsed in order.
int32_t DispatchWavefront(DecObj* dec);
