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

// The row job of a wavefront (argument the worker's copy of the
// instance). A row whose parse does not end where the next row's
// substream begins stops with its error flags, as does a syntax error: the
// caller then decodes the picture again with its rows parsed in order.
int32_t WavefrontRowJob(void* worker);
