#!/usr/bin/python3
"""The writer's intra rows (hevcwriter.py: PCM, residual-free intra coding
units, tiles, dependent slice segments, WPP) with the deblocking filter
disabled in the PPS (SAO is off in every writer stream), so that every
output sample is the reconstruction alone and ffmpeg's pictures compare
with the decoder's before it has in-loop filters. Their slices keep the
standard's rules for slices with tiles and WPP (a slice inside one tile
or made of whole tiles; with WPP one that starts inside a CTB row ends in
it), on which ffmpeg's neighbour availability relies.

Library:
    ROWS: name -> function() returning (Annex-B bytes, [raw pictures or None])
"""

import hevcsets
import hevcwriter
from hevcwriter import Layout, intra_stream, _pcm_fields


class FiltersOffLayout(Layout):
    """A Layout whose PPS disables deblocking. The slice headers then carry
    no loop-filter-across-slices flag, which pps_loop_filter_across_slices_
    enabled_flag 0 tells the writer."""

    def __init__(self, **f):
        f["pps_loop_filter_across_slices_enabled_flag"] = 0
        super().__init__(**f)

    def sets(self):
        f = {k: v for k, v in self.f.items() if k not in hevcwriter.PPS_FIELDS}
        p = {k: self.f[k] for k in hevcwriter.PPS_FIELDS if k in self.f}
        p["sign_data_hiding_enabled_flag"] = 0
        p["deblocking"] = (0, 1, 0, 0)
        return [hevcsets.vps(), hevcsets.sps(**f), hevcsets.pps(**p)]


def _pcm_tiles_uniform():
    return intra_stream(FiltersOffLayout(pic_width_in_luma_samples=128, pic_height_in_luma_samples=64,
                                         pcm=_pcm_fields(0), tiles={"columns": 2, "rows": 2}), pcm_share=2)


def _tiles_explicit():
    return intra_stream(FiltersOffLayout(pic_width_in_luma_samples=160, pic_height_in_luma_samples=96,
                                         pcm=_pcm_fields(0, bits=(7, 5)),
                                         tiles={"columns": 3, "rows": 2, "widths": [1, 3], "heights": [2]}))


def _dependent_wpp():
    layout = FiltersOffLayout(pic_width_in_luma_samples=96, pic_height_in_luma_samples=96, pcm=_pcm_fields(0),
                              entropy_coding_sync_enabled_flag=1, dependent_slice_segments_enabled_flag=1)
    # Segments that start inside a CTB row end in it, as the standard asks
    # with WPP: dependent at a row start (its contexts from the row above,
    # in the same slice), independent inside a row and at a row start,
    # dependent inside a row.
    return intra_stream(layout, segments=((0, False), (3, True), (5, False), (6, False), (7, True)))


def _dependent_tiles():
    layout = FiltersOffLayout(pic_width_in_luma_samples=128, pic_height_in_luma_samples=64,
                              pcm=_pcm_fields(0, sizes=(1, 0)), log2_min_luma_coding_block_size_minus3=1,
                              log2_diff_max_min_luma_coding_block_size=0,
                              log2_diff_max_min_luma_transform_block_size=2,
                              tiles={"columns": 2, "rows": 1}, dependent_slice_segments_enabled_flag=1)
    # Each slice and segment inside one tile, or holding whole tiles.
    return intra_stream(layout, segments=((0, False), (2, True), (5, False), (16, False), (20, True)))


def _pcm_wpp_one_column():
    return intra_stream(FiltersOffLayout(pic_width_in_luma_samples=32, pic_height_in_luma_samples=96,
                                         pcm=_pcm_fields(0), entropy_coding_sync_enabled_flag=1), pcm_share=2)


ROWS = {
    "wi_pcm_tiles_uniform": _pcm_tiles_uniform,
    "wi_tiles_explicit": _tiles_explicit,
    "wi_dependent_wpp": _dependent_wpp,
    "wi_dependent_tiles": _dependent_tiles,
    "wi_pcm_wpp_one_column": _pcm_wpp_one_column,
}
