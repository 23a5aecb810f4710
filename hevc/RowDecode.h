// Threaded picture decoding: the picture driver of a threaded instance's
// list decode, the row dispatchers that hand CTB rows to the workers, the
// row jobs, and the padding of finished rows.
#pragma once

#include <cstdint>

struct DecObj;

// Slice data of a listed picture's first slice: the picture's rows go to
// the workers, which take its later slice segments from the list as they
// reach them. Pictures at most 3 CTBs wide, and pictures of several
// slices with several tile rows, switch the instance to one thread for
// good and are decoded slice by slice on the caller's thread. 0, −1 when
// a row failed (the picture stays incomplete, the error flags set), or
// the slice loop's error.
int32_t DecodePictureMT(DecObj* dec);

// The dispatchers: every CTB row of the region (the picture, or a tile
// whose first CTB is firstCtbTs in tile scan) to the ring of workers.
// 0, or −1 when a job reported an error; a row's decoding error sets
// bMainError and ends the dispatch.
int32_t DispatchSingleSliceRows(DecObj* dec, int32_t ctuCount);
int32_t DispatchTileRows(DecObj* dec, int32_t tileWidth, int32_t tileHeight, int32_t firstCtbTs);
// The same for pictures of several slice segments, whose rows take the
// later segments from the picture's list where the CTU before ended its
// own (the whole picture without tiles; a tile of a picture with one tile
// row). The list decode then goes on behind the last unit the rows took.
int32_t DispatchPictureRows(DecObj* dec);
int32_t DispatchTileRowsMultiSlice(DecObj* dec, int32_t tileWidth, int32_t tileHeight, int32_t firstCtbTs);

// The row job of a one-slice picture or tile: argument the worker's copy
// of the instance. Always 0; a failure sets the worker's error flags.
int32_t SingleSliceRowJob(void* worker);
int32_t TileRowJob(void* worker);
// Their multi-slice forms: each CTU keeps the slice segment it belongs to
// (per CTB column of the worker), which its reconstruction and filters
// read. A row without tiles must be a whole picture row.
int32_t RowJobMultiSlice(void* worker);
int32_t TileRowJobMultiSlice(void* worker);

// The worker's row of n CTUs stops: its error flags, and everything a row
// below may wait for (completion, parse hand-over) published.
void StopRow(DecObj* worker, int32_t row, int32_t n);

// A worker's copy of the instance brought up to date with the picture:
// everything before its own part (see DecObj). The worker must be idle.
void RefreshWorker(const DecObj* dec, DecObj* worker);

// A row job's start: the worker's error flag cleared and the row's CTU
// count in *n; a row without CTUs, or wider than its region, stops at
// once (false).
bool BeginRow(DecObj* worker, int32_t* n);

// Parses CTU m of the worker's row of a one-slice picture or tile, its
// engine started (StartCtu or a wavefront row's start): its record, its
// syntax, the contexts WPP keeps. False on a syntax error or an end of the
// slice before the picture's last CTU.
bool ParseSingleSliceCtu(DecObj* worker, int32_t m);

// Reconstruction, motion storage and the filters of a parsed CTU of the
// worker's row (CTB row `row`), and the margins of the rows the filters
// are done with.
struct CtuRecord;
void CompleteRowCtu(DecObj* worker, CtuRecord* ctu, int32_t row);

// Left and right margins of the CTB row at luma row y, all three planes.
void PadCtuRows(DecObj* dec, int32_t ctbSize, int32_t y);

// Slice data start shared by the CTU loop and the picture driver: at the
// picture's first slice the per-picture maps are cleared, and an
// independent slice starts from its own QP.
void StartSliceData(DecObj* dec);
