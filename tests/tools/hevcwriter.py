#!/usr/bin/python3
"""A small H.265 writer for what x265 does not make: intra pictures of PCM
and residual-free intra coding units, tiles (uniform and explicit),
dependent slice segments (also at WPP row starts), slices that begin inside
a CTB row, PCM with its loop filter on or off, and P pictures of skipped
coding units whose headers carry long-term references and list
modifications. Written from the standard's encoder description (its
arithmetic encoder, context initialisation and syntax), independent of the
decoder's code; ffmpeg decodes what it writes.

Library:
    Layout(**sps_and_pps_fields): the sets and what the writer derives
    Layout.sets() -> [VPS, SPS, PPS units]
    Layout.picture(...) -> the slice units of one picture, and the PCM
        samples they carry (PcmSamples)
    ROWS: name -> function() returning (Annex-B bytes, the Layout, the
        PcmSamples of each picture)

    FIXTURES: name -> function() returning the bytes of a small stream for
        the rules of reference sets, picture management and header checks

Usage:
    hevcwriter.py fixture NAME         the fixture's bytes as hex
    hevcwriter.py fixtures             every fixture: "fixture NAME HEX", then its
                                       access units as hevcbits.py units gives them
    hevcwriter.py list
    hevcwriter.py make ROW OUT         the row's stream
"""

import sys

from hevcbits import BitWriter, annexb, escape, nal_unit, pack_bits

NAL_TRAIL_R, NAL_IDR_W_RADL, NAL_CRA = 1, 19, 21

RANGE_LPS = [
    (128, 176, 208, 240), (128, 167, 197, 227), (128, 158, 187, 216), (123, 150, 178, 205), (116, 142, 169, 195),
    (111, 135, 160, 185), (105, 128, 152, 175), (100, 122, 144, 166), (95, 116, 137, 158), (90, 110, 130, 150),
    (85, 104, 123, 142), (81, 99, 117, 135), (77, 94, 111, 128), (73, 89, 105, 122), (69, 85, 100, 116),
    (66, 80, 95, 110), (62, 76, 90, 104), (59, 72, 86, 99), (56, 69, 81, 94), (53, 65, 77, 89), (51, 62, 73, 85),
    (48, 59, 69, 80), (46, 56, 66, 76), (43, 53, 63, 72), (41, 50, 59, 69), (39, 48, 56, 65), (37, 45, 54, 62),
    (35, 43, 51, 59), (33, 41, 48, 56), (32, 39, 46, 53), (30, 37, 43, 50), (29, 35, 41, 48), (27, 33, 39, 45),
    (26, 31, 37, 43), (24, 30, 35, 41), (23, 28, 33, 39), (22, 27, 32, 37), (21, 26, 30, 35), (20, 24, 29, 33),
    (19, 23, 27, 31), (18, 22, 26, 30), (17, 21, 25, 28), (16, 20, 23, 27), (15, 19, 22, 25), (14, 18, 21, 24),
    (14, 17, 20, 23), (13, 16, 19, 22), (12, 15, 18, 21), (12, 14, 17, 20), (11, 14, 16, 19), (11, 13, 15, 18),
    (10, 12, 15, 17), (10, 12, 14, 16), (9, 11, 13, 15), (9, 11, 12, 14), (8, 10, 12, 14), (8, 9, 11, 13),
    (7, 9, 11, 12), (7, 9, 10, 12), (7, 8, 10, 11), (6, 8, 9, 11), (6, 7, 9, 10), (6, 7, 8, 9), (2, 2, 2, 2)]
TRANS_LPS = [0, 0, 1, 2, 2, 4, 4, 5, 6, 7, 8, 9, 9, 11, 11, 12, 13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22,
             22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33, 33, 33, 34, 34, 35, 35,
             35, 36, 36, 36, 37, 37, 37, 38, 38, 63]

# The initial values of the contexts the writer codes, per init type.
INIT = {
    "split_cu": ([139, 141, 157], [107, 139, 126], [107, 139, 126]),
    "cu_skip": ([154, 154, 154], [197, 185, 201], [197, 185, 201]),
    "part_mode": ([184], [154], [154]),
    "prev_intra": ([184], [154], [183]),
    "chroma_mode": ([63], [152], [152]),
    "split_transform": ([153, 138, 138], [124, 138, 94], [224, 167, 122]),
    "cbf_luma": ([111, 141], [153, 111], [153, 111]),
    "cbf_chroma": ([94, 138, 182, 154], [149, 107, 167, 154], [149, 92, 167, 154]),
    # For the coding units that carry a fault (see _Picture.fault).
    "cu_qp_delta": ([154, 154], [154, 154], [154, 154]),
    "last_x": ([110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63],
               [125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108],
               [125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79, 108, 123, 93]),
    "greater1": ([140, 92, 137, 138, 140, 152, 138, 139, 153, 74, 149, 92, 139, 107, 122, 152, 140, 179, 166, 182,
                  140, 227, 122, 197],
                 [154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 137, 169, 194, 166, 167,
                  154, 167, 137, 182],
                 [154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 122, 169, 208, 166, 167,
                  154, 152, 167, 182]),
    "greater2": ([138, 153, 136, 167, 152, 152], [107, 167, 91, 122, 107, 167], [107, 167, 91, 107, 107, 167]),
    "pred_mode": ([154], [149], [134]),
    "merge_flag": ([154], [110], [154]),
    "mvd_greater0": ([154], [140], [169]),
    "mvd_greater1": ([154], [198], [198]),
}
INIT["last_y"] = INIT["last_x"]


def init_contexts(init_type, qp):
    qp = max(0, min(51, qp))
    ctx = {}
    for name, per_type in INIT.items():
        states = []
        for v in per_type[init_type]:
            m, n = (v >> 4) * 5 - 45, ((v & 15) << 3) - 16
            pre = max(1, min(126, ((m * qp) >> 4) + n))
            states.append([pre - 64, 1] if pre > 63 else [63 - pre, 0])
        ctx[name] = states
    return ctx


class CabacEncoder:
    """The standard's arithmetic encoder: 10-bit low register, outstanding
    bits, flush at termination."""

    def __init__(self):
        self.bits = []
        self.restart()

    def restart(self):
        self.low, self.range, self.outstanding, self.first = 0, 510, 0, True

    def _put(self, b):
        if self.first:
            self.first = False
        else:
            self.bits.append(b)
        while self.outstanding:
            self.bits.append(1 - b)
            self.outstanding -= 1

    def _renorm(self):
        while self.range < 256:
            if self.low < 256:
                self._put(0)
            elif self.low >= 512:
                self.low -= 512
                self._put(1)
            else:
                self.low -= 256
                self.outstanding += 1
            self.range <<= 1
            self.low <<= 1

    def decision(self, state, b):
        p, mps = state
        lps = RANGE_LPS[p][(self.range >> 6) & 3]
        self.range -= lps
        if b != mps:
            self.low += self.range
            self.range = lps
            if p == 0:
                state[1] = 1 - mps
            state[0] = TRANS_LPS[p]
        else:
            state[0] = min(p + 1, 62)
        self._renorm()

    def bypass(self, b):
        self.low <<= 1
        if b:
            self.low += self.range
        if self.low >= 1024:
            self._put(1)
            self.low -= 1024
        elif self.low < 512:
            self._put(0)
        else:
            self.low -= 512
            self.outstanding += 1

    def terminate(self, b):
        self.range -= 2
        if b:
            self.low += self.range
            # Flush: the last bit written is 1, the stop or alignment bit.
            self.range = 2
            self._renorm()
            self._put((self.low >> 9) & 1)
            self.bits += [(self.low >> 8) & 1, 1]
            while len(self.bits) % 8:
                self.bits.append(0)
            self.restart()
        else:
            self._renorm()

    def raw_bits(self, bits):
        """Bits outside the arithmetic code (PCM samples), from a byte boundary."""
        assert len(self.bits) % 8 == 0
        self.bits += bits

    def data(self):
        return pack_bits(self.bits)


def _log2(n):
    return n.bit_length() - 1


# The Layout fields that belong to the PPS; the rest go to the SPS.
PPS_FIELDS = ("tiles", "entropy_coding_sync_enabled_flag", "dependent_slice_segments_enabled_flag",
              "lists_modification_present_flag", "pps_loop_filter_across_slices_enabled_flag",
              "slice_segment_header_extension_present_flag", "diff_cu_qp_delta_depth", "init_qp_minus26",
              "deblocking")
# What the slice headers carry in their extension when the PPS has one.
HEADER_EXTENSION = b"\xff\x00\x81"


class Layout:
    """Sets made by hevcsets.py from the given fields (SAO off, PCM, tiles,
    WPP, dependent slices as asked), and the geometry the writer derives."""

    def __init__(self, **f):
        self.f = dict(f)
        self.f.setdefault("sample_adaptive_offset_enabled_flag", 0)
        self.f.setdefault("sps_temporal_mvp_enabled_flag", 0)
        self.width = self.f.get("pic_width_in_luma_samples", 64)
        self.height = self.f.get("pic_height_in_luma_samples", 64)
        self.min_cb = self.f.get("log2_min_luma_coding_block_size_minus3", 0) + 3
        self.ctb_log2 = self.min_cb + self.f.get("log2_diff_max_min_luma_coding_block_size", 2)
        self.ctb = 1 << self.ctb_log2
        self.min_tb = self.f.get("log2_min_luma_transform_block_size_minus2", 0) + 2
        self.max_tb = self.min_tb + self.f.get("log2_diff_max_min_luma_transform_block_size", 3)
        self.depth_intra = self.f.get("max_transform_hierarchy_depth_intra", 1)
        self.log2_lsb = self.f.get("log2_max_pic_order_cnt_lsb_minus4", 4) + 4
        pcm = self.f.get("pcm")
        self.pcm = None
        if pcm is not None:
            lo = pcm.get("log2_min_pcm_luma_coding_block_size_minus3", 0) + 3
            self.pcm = (lo, lo + pcm.get("log2_diff_max_min_pcm_luma_coding_block_size", 1),
                        pcm.get("pcm_sample_bit_depth_luma_minus1", 7) + 1,
                        pcm.get("pcm_sample_bit_depth_chroma_minus1", 7) + 1)
        self.wpp = self.f.get("entropy_coding_sync_enabled_flag", 0)
        self.w_ctbs = (self.width + self.ctb - 1) // self.ctb
        self.h_ctbs = (self.height + self.ctb - 1) // self.ctb
        tiles = self.f.get("tiles")
        self.tiles = tiles
        if tiles is None:
            cols, rows = [self.w_ctbs], [self.h_ctbs]
        elif tiles.get("widths") is None:
            c, r = tiles["columns"], tiles["rows"]
            cols = [((i + 1) * self.w_ctbs) // c - (i * self.w_ctbs) // c for i in range(c)]
            rows = [((j + 1) * self.h_ctbs) // r - (j * self.h_ctbs) // r for j in range(r)]
        else:
            cols = list(tiles["widths"]) + [self.w_ctbs - sum(tiles["widths"])]
            rows = list(tiles["heights"]) + [self.h_ctbs - sum(tiles["heights"])]
        col_bd, row_bd = [0], [0]
        for v in cols:
            col_bd.append(col_bd[-1] + v)
        for v in rows:
            row_bd.append(row_bd[-1] + v)
        # Tile scan: tile by tile, raster inside each tile.
        self.ts_to_rs, self.tile_of_rs = [], {}
        for tj in range(len(rows)):
            for ti in range(len(cols)):
                for y in range(row_bd[tj], row_bd[tj + 1]):
                    for x in range(col_bd[ti], col_bd[ti + 1]):
                        self.ts_to_rs.append(y * self.w_ctbs + x)
                        self.tile_of_rs[y * self.w_ctbs + x] = tj * len(cols) + ti
        self.rs_to_ts = {rs: ts for ts, rs in enumerate(self.ts_to_rs)}

    def sets(self):
        # hevcsets builds its own cases with this writer: imported here.
        import hevcsets
        f = {k: v for k, v in self.f.items() if k not in PPS_FIELDS}
        p = {k: self.f[k] for k in PPS_FIELDS if k in self.f}
        p["sign_data_hiding_enabled_flag"] = 0
        v = {}
        if "sps_max_num_reorder_pics" in f:
            v["vps_max_num_reorder_pics"] = f["sps_max_num_reorder_pics"]
        return [hevcsets.vps(**v), hevcsets.sps(**f), hevcsets.pps(**p)]

    def picture(self, nal_type=NAL_IDR_W_RADL, poc_lsb=0, segments=((0, False),), kind="I", seed=1, pcm_share=2,
                header=None):
        """The slice segment units of one picture: segments are (first CTB
        in tile scan, dependent); kind "I" codes PCM (about pcm_share in 4
        where allowed) and residual-free intra CUs, "P" skipped CUs. header
        holds the P header's reference fields. Returns (units, planes) with
        PcmSamples: the picture's PCM samples (as 8-bit samples) and masks
        marking them."""
        pic = _Picture(self, nal_type, poc_lsb, kind, seed, pcm_share, header or {})
        units = [pic.segment(start, dep, segments[i + 1][0] if i + 1 < len(segments) else len(self.ts_to_rs))
                 for i, (start, dep) in enumerate(segments)]
        return units, PcmSamples(pic.planes, pic.pcm_mask)


class PcmSamples:
    def __init__(self, planes, masks):
        self.planes, self.masks = planes, masks


class _Picture:
    def __init__(self, layout, nal_type, poc_lsb, kind, seed, pcm_share, header):
        self.l, self.nal_type, self.poc_lsb, self.kind = layout, nal_type, poc_lsb, kind
        self.header = header
        self.rand = seed * 2654435761 & 0xFFFFFFFF
        self.pcm_share = pcm_share
        self.depth = {}       # (x, y) of each min CB -> its depth
        self.skip = {}
        self.slice_of_ctb = {}
        w, h = layout.width, layout.height
        self.planes = [bytearray(w * h), bytearray(w * h // 4), bytearray(w * h // 4)]
        self.pcm_mask = [bytearray(w * h), bytearray(w * h // 4), bytearray(w * h // 4)]
        self.ctx = None
        self.wpp_saved = None
        self.slice_addr = 0
        # The first coding unit may carry a value whose prefix of bypass
        # ones (32) is too long for any legal value: "level" (a luma
        # coefficient of an intra CU), "qp_delta" (cu_qp_delta_abs of one) or
        # "mvd" (abs_mvd_minus2 of an inter CU in a P picture).
        self.fault = header.get("fault")
        # The last CTU without its end_of_slice_segment_flag.
        self.no_end = header.get("no_end", False)
        # PCM samples cycling through these values instead of random ones
        # (zero runs make the unit need emulation-prevention bytes).
        self.pcm_pattern = header.get("pcm_pattern")
        self.pcm_count = 0

    def _next(self):
        self.rand = (self.rand * 1103515245 + 12345) & 0xFFFFFFFF
        return self.rand >> 16

    def _available(self, x, y, cur_rs):
        l = self.l
        if x < 0 or y < 0 or x >= l.width or y >= l.height:
            return False
        rs = (y >> l.ctb_log2) * l.w_ctbs + (x >> l.ctb_log2)
        if rs == cur_rs:
            return True
        return (rs in self.slice_of_ctb and self.slice_of_ctb[rs] == self.slice_addr
                and l.tile_of_rs[rs] == l.tile_of_rs[cur_rs] and l.rs_to_ts[rs] < l.rs_to_ts[cur_rs])

    def _mincb(self, x, y):
        m = self.l.min_cb
        return (x >> m, y >> m)

    # --- headers ---------------------------------------------------------

    def _header(self, w, first, dependent, address, entry_sizes):
        l = self.l
        w.flag(first)
        if 16 <= self.nal_type <= 23:
            w.flag(0)
        w.ue(0)
        if not first:
            if l.f.get("dependent_slice_segments_enabled_flag"):
                w.flag(dependent)
            w.u(max(1, (len(l.ts_to_rs) - 1).bit_length()) if len(l.ts_to_rs) > 1 else 0, address)
        if not dependent:
            w.ue(2 if self.kind == "I" else 1)
            if self.nal_type not in (19, 20):
                w.u(l.log2_lsb, self.poc_lsb)
                h = self.header
                st = h.get("st_rps")  # (negative deltas with used flags) or an SPS index
                if isinstance(st, int):
                    w.flag(1)
                    n = len(l.f.get("rps", []))
                    if n > 1:
                        w.u((n - 1).bit_length(), st)
                    else:
                        assert st == 0
                else:
                    w.flag(0)
                    neg = st or []
                    if l.f.get("rps"):
                        w.flag(0)  # inter_ref_pic_set_prediction_flag
                    w.ue(len(neg))
                    w.ue(0)
                    prev = 0
                    for delta, used in neg:
                        w.ue(prev - delta - 1)
                        prev = delta
                        w.flag(used)
                if l.f.get("long_term") is not None:
                    lt = h.get("long_term", [])
                    if l.f["long_term"]:
                        w.ue(0)  # num_long_term_sps
                    w.ue(len(lt))
                    for lsb, used, msb_cycle in lt:
                        w.u(l.log2_lsb, lsb)
                        w.flag(used)
                        w.flag(msb_cycle is not None)
                        if msb_cycle is not None:
                            w.ue(msb_cycle)
                if l.f.get("sps_temporal_mvp_enabled_flag"):
                    w.flag(self.header.get("collocated_ref_idx") is not None)
            if l.f.get("sample_adaptive_offset_enabled_flag"):
                w.flag(0)  # slice_sao_luma_flag
                w.flag(0)  # slice_sao_chroma_flag
            if self.kind == "P":
                h = self.header
                active = h.get("num_ref_idx_active", 1)
                w.flag(1)  # num_ref_idx_active_override_flag
                w.ue(active - 1)
                total = h.get("num_pic_total_curr", 1)
                if l.f.get("lists_modification_present_flag") and total > 1:
                    entries = h.get("list_entry_l0")
                    w.flag(entries is not None)
                    for e in entries or []:
                        w.u((total - 1).bit_length(), e)
                if h.get("collocated_ref_idx") is not None and active > 1:
                    w.ue(h["collocated_ref_idx"])
                w.ue(h.get("five_minus_max_num_merge_cand", 4))
            w.se(0)      # slice_qp_delta
            if l.f.get("pps_loop_filter_across_slices_enabled_flag", 1):
                # slice_loop_filter_across_slices_enabled_flag: 0 for the
                # slices (by address) the header names.
                w.flag(0 if address in self.header.get("closed_slices", ()) else 1)
        # A header may claim more entry points than its data has, or put
        # the first one off by some bytes.
        entry_sizes = entry_sizes + [1] * self.header.get("extra_entry_points", 0)
        if entry_sizes and self.header.get("entry_shift"):
            entry_sizes = [entry_sizes[0] + self.header["entry_shift"]] + entry_sizes[1:]
        if l.tiles is not None or l.wpp:
            w.ue(len(entry_sizes))
            if entry_sizes:
                bits = max(1, max(s - 1 for s in entry_sizes).bit_length())
                w.ue(bits - 1)
                for s in entry_sizes:
                    w.u(bits, s - 1)
        if l.f.get("slice_segment_header_extension_present_flag"):
            w.ue(len(HEADER_EXTENSION))
            w.raw(HEADER_EXTENSION)
        w.trailing_bits()  # byte_alignment()

    # --- slice data --------------------------------------------------------

    def segment(self, start, dependent, end):
        l = self.l
        if not dependent:
            self.slice_addr = l.ts_to_rs[start]
        enc = CabacEncoder()
        substreams = []
        init_type = 0 if self.kind == "I" else 1
        for ts in range(start, end):
            rs = l.ts_to_rs[ts]
            x_ctb, y_ctb = rs % l.w_ctbs, rs // l.w_ctbs
            tile_start = ts == 0 or l.tile_of_rs[rs] != l.tile_of_rs[l.ts_to_rs[ts - 1]]
            row_start = l.wpp and x_ctb == 0
            # A row start takes the contexts kept behind the second CTB of
            # the row above, unless it starts a tile, an independent
            # segment or a picture one CTB wide. (The standard asks for that
            # CTB to be in the row's slice, which it always is where slices
            # that begin inside a row end in it, as they must; ffmpeg and
            # libde265 take the kept contexts even where they do not.)
            if tile_start or (ts == start and not dependent) or (row_start and l.w_ctbs == 1):
                self.ctx = init_contexts(init_type, 26 + l.f.get("init_qp_minus26", 0))
            elif row_start:
                self.ctx = {k: [list(s) for s in v] for k, v in self.wpp_saved.items()}
            self.slice_of_ctb[rs] = self.slice_addr
            self._quadtree(enc, rs, x_ctb << l.ctb_log2, y_ctb << l.ctb_log2, l.ctb_log2, 0)
            if l.wpp and x_ctb == 1:
                self.wpp_saved = {k: [list(s) for s in v] for k, v in self.ctx.items()}
            last = ts == end - 1
            enc.terminate(1 if last and not self.no_end else 0)
            if not last:
                nxt = l.ts_to_rs[ts + 1]
                if (l.tiles is not None and l.tile_of_rs[nxt] != l.tile_of_rs[rs]) or (l.wpp and nxt % l.w_ctbs == 0):
                    enc.terminate(1)  # end_of_subset_one_bit
                    substreams.append(len(enc.bits) // 8)
        data = enc.data()
        bounds = [0] + substreams + [len(data)]
        entry_sizes = [len(escape(data[bounds[i]:bounds[i + 1]])) for i in range(len(bounds) - 2)]
        w = BitWriter()
        self._header(w, start == 0, dependent, l.ts_to_rs[start], entry_sizes)
        return nal_unit(self.nal_type, w.data() + data)

    def _quadtree(self, enc, rs, x0, y0, log2, depth):
        l = self.l
        size = 1 << log2
        inside = x0 + size <= l.width and y0 + size <= l.height
        if inside and log2 > l.min_cb:
            split = self._next() % 3 == 0 if log2 < l.ctb_log2 else self._next() % 4 != 0
            if self.pcm_share >= 4 and l.pcm is not None:
                split = log2 > l.pcm[1] or (split and log2 > l.pcm[0])
            inc = 0
            for nx, ny in ((x0 - 1, y0), (x0, y0 - 1)):
                if self._available(nx, ny, rs) and self.depth.get(self._mincb(nx, ny), 0) > depth:
                    inc += 1
            enc.decision(self.ctx["split_cu"][inc], split)
        else:
            split = log2 > l.min_cb
        if split:
            half = size // 2
            for k in range(4):
                x, y = x0 + (k & 1) * half, y0 + (k >> 1) * half
                if x < l.width and y < l.height:
                    self._quadtree(enc, rs, x, y, log2 - 1, depth + 1)
            return
        if self.kind == "P":
            inc = sum(1 for nx, ny in ((x0 - 1, y0), (x0, y0 - 1))
                      if self._available(nx, ny, rs) and self.skip.get(self._mincb(nx, ny), 0))
            fault = self.fault == "mvd"
            enc.decision(self.ctx["cu_skip"][inc], 0 if fault else 1)
            self._fill(x0, y0, size, depth, 0 if fault else 1)
            if fault:
                self.fault = None
                enc.decision(self.ctx["pred_mode"][0], 0)  # inter
                enc.decision(self.ctx["part_mode"][0], 1)  # PART_2Nx2N
                enc.decision(self.ctx["merge_flag"][0], 0)
                enc.decision(self.ctx["mvd_greater0"][0], 1)  # x
                enc.decision(self.ctx["mvd_greater0"][0], 0)  # y
                enc.decision(self.ctx["mvd_greater1"][0], 1)  # x
                self._too_long(enc)
            return
        if log2 == l.min_cb:
            enc.decision(self.ctx["part_mode"][0], 1)  # PART_2Nx2N
        pcm_ok = l.pcm is not None and l.pcm[0] <= log2 <= l.pcm[1]
        use_pcm = pcm_ok and self._next() % 4 < self.pcm_share
        if pcm_ok:
            enc.terminate(1 if use_pcm else 0)
        if use_pcm:
            self._pcm(enc, x0, y0, size)
        else:
            enc.decision(self.ctx["prev_intra"][0], 1)
            enc.bypass(0)        # mpm_idx 0
            enc.decision(self.ctx["chroma_mode"][0], 0)  # as luma
            self._transform_tree(enc, log2, 0, True, True)
        self._fill(x0, y0, size, depth, 0)

    def _fill(self, x0, y0, size, depth, skip):
        step = 1 << self.l.min_cb
        for y in range(y0, y0 + size, step):
            for x in range(x0, x0 + size, step):
                self.depth[self._mincb(x, y)] = depth
                self.skip[self._mincb(x, y)] = skip

    def _transform_tree(self, enc, log2, depth, parent_cb, parent_cr):
        l = self.l
        if log2 <= l.max_tb and log2 > l.min_tb and depth < l.depth_intra:
            split = 0
            enc.decision(self.ctx["split_transform"][5 - log2], split)
        else:
            split = log2 > l.max_tb
        if log2 > 2:
            for parent in (parent_cb, parent_cr):
                if depth == 0 or parent:
                    enc.decision(self.ctx["cbf_chroma"][depth], 0)
        if split:
            for _ in range(4):
                self._transform_tree(enc, log2 - 1, depth + 1, False, False)
            return
        fault, self.fault = self.fault, None
        enc.decision(self.ctx["cbf_luma"][1 if depth == 0 else 0], 1 if fault else 0)
        if fault == "qp_delta":
            for i in range(5):
                enc.decision(self.ctx["cu_qp_delta"][0 if i == 0 else 1], 1)
            self._too_long(enc)
        elif fault == "level":
            # One coefficient, at (0, 0): both last-position prefixes 0; its
            # greater-1 and greater-2 flags 1, its sign, then the remainder.
            offset = 3 * (log2 - 2) + ((log2 - 1) >> 2)
            enc.decision(self.ctx["last_x"][offset], 0)
            enc.decision(self.ctx["last_y"][offset], 0)
            enc.decision(self.ctx["greater1"][1], 1)
            enc.decision(self.ctx["greater2"][0], 1)
            enc.bypass(0)
            self._too_long(enc)

    @staticmethod
    def _too_long(enc):
        """32 prefix ones, then a zero and suffix bits that would read as a
        small number if the value were cut to 32 bits."""
        for _ in range(32):
            enc.bypass(1)
        for _ in range(34):
            enc.bypass(0)

    def _pcm(self, enc, x0, y0, size):
        l = self.l
        depth_y, depth_c = l.pcm[2], l.pcm[3]
        bits = []

        def put(value, n):
            bits.extend((value >> (n - 1 - i)) & 1 for i in range(n))

        def sample():
            if self.pcm_pattern is None:
                return self._next()
            self.pcm_count += 1
            return self.pcm_pattern[(self.pcm_count - 1) % len(self.pcm_pattern)]

        for y in range(size):
            for x in range(size):
                v = sample() & ((1 << depth_y) - 1)
                put(v, depth_y)
                self.planes[0][(y0 + y) * l.width + x0 + x] = v << (8 - depth_y)
                self.pcm_mask[0][(y0 + y) * l.width + x0 + x] = 1
        for plane in (1, 2):
            for y in range(size // 2):
                for x in range(size // 2):
                    v = sample() & ((1 << depth_c) - 1)
                    put(v, depth_c)
                    self.planes[plane][(y0 // 2 + y) * (l.width // 2) + x0 // 2 + x] = v << (8 - depth_c)
                    self.pcm_mask[plane][(y0 // 2 + y) * (l.width // 2) + x0 // 2 + x] = 1
        enc.raw_bits(bits)


def _pcm_fields(loop_filter_disabled, bits=(8, 8), sizes=(0, 1)):
    return {"pcm_sample_bit_depth_luma_minus1": bits[0] - 1, "pcm_sample_bit_depth_chroma_minus1": bits[1] - 1,
            "log2_min_pcm_luma_coding_block_size_minus3": sizes[0],
            "log2_diff_max_min_pcm_luma_coding_block_size": sizes[1],
            "pcm_loop_filter_disabled_flag": loop_filter_disabled}


def intra_stream(layout, pictures=2, segments=((0, False),), pcm_share=2, header=None):
    """An intra-only stream of the layout: an IDR picture, then trailing
    pictures (header: the pictures' header fields). Returns (stream,
    layout, each picture's PcmSamples)."""
    units = layout.sets()
    pcm = []
    for i in range(pictures):
        nal_type = NAL_IDR_W_RADL if i == 0 else NAL_TRAIL_R
        slice_units, samples = layout.picture(nal_type, i, segments, "I", seed=i + 1, pcm_share=pcm_share,
                                              header=header)
        units += slice_units
        pcm.append(samples)
    return annexb(units), layout, pcm


def _row_pcm_tiles_uniform():
    return intra_stream(Layout(pic_width_in_luma_samples=128, pic_height_in_luma_samples=64,
                               pcm=_pcm_fields(1), tiles={"columns": 2, "rows": 2,
                                                          "loop_filter_across_tiles_enabled_flag": 0}),
                        pcm_share=4)


def _row_tiles_closed():
    # No filtering across tile boundaries while PCM blocks are filtered:
    # every edge inside a tile deblocks, none on a tile boundary does (QP
    # 51 lets the filters change most edges).
    return intra_stream(Layout(pic_width_in_luma_samples=112, pic_height_in_luma_samples=80, init_qp_minus26=25,
                               log2_diff_max_min_luma_coding_block_size=1,
                               log2_diff_max_min_luma_transform_block_size=2, pcm=_pcm_fields(0),
                               tiles={"columns": 3, "rows": 2, "widths": [2, 3], "heights": [3],
                                      "loop_filter_across_tiles_enabled_flag": 0}))


def _row_tiles_explicit():
    return intra_stream(Layout(pic_width_in_luma_samples=160, pic_height_in_luma_samples=96,
                               pcm=_pcm_fields(0, bits=(7, 5)),
                               tiles={"columns": 3, "rows": 2, "widths": [1, 3], "heights": [2]}))


def _row_dependent_wpp():
    # Segments: the picture's first, a dependent one at a row start, an
    # independent one inside a row, a dependent one inside the next row.
    # The slice that begins inside row 1 goes on into row 2, which the
    # standard does not allow with WPP: row 2 still takes the contexts
    # kept behind the second CTB of row 1, in another slice, as ffmpeg and
    # libde265 decode it.
    layout = Layout(pic_width_in_luma_samples=96, pic_height_in_luma_samples=96, pcm=_pcm_fields(0),
                    entropy_coding_sync_enabled_flag=1, dependent_slice_segments_enabled_flag=1)
    return intra_stream(layout, segments=((0, False), (3, True), (5, False), (7, True)))


def _row_dependent_tiles():
    layout = Layout(pic_width_in_luma_samples=128, pic_height_in_luma_samples=64, pcm=_pcm_fields(1, sizes=(1, 0)),
                    log2_min_luma_coding_block_size_minus3=1, log2_diff_max_min_luma_coding_block_size=0,
                    log2_diff_max_min_luma_transform_block_size=2,
                    tiles={"columns": 2, "rows": 1}, dependent_slice_segments_enabled_flag=1)
    return intra_stream(layout, segments=((0, False), (2, True), (5, False)))


def _slices_layout(**f):
    # 8x4 CTBs of 16: pictures wide enough for a threaded instance's rows.
    # QP 51 lets the deblocking filter change most edges.
    return Layout(pic_width_in_luma_samples=128, pic_height_in_luma_samples=64, pcm=_pcm_fields(0),
                  log2_diff_max_min_luma_coding_block_size=1, log2_diff_max_min_luma_transform_block_size=2,
                  dependent_slice_segments_enabled_flag=1, init_qp_minus26=25, **f)


def _row_slices_rows():
    # Slices over several CTB rows that end inside a row, dependent
    # segments inside rows and at a row start; two slices are not filtered
    # across their left and upper boundaries, so each CTU's deblocking
    # depends on its own slice's header.
    return intra_stream(_slices_layout(), pictures=3,
                        segments=((0, False), (5, False), (11, True), (16, True), (19, False), (30, False)),
                        header={"closed_slices": (5, 19)})


def _row_slices_one_row():
    # One CTB row of three segments: a threaded instance keeps one row
    # worker from then on.
    return intra_stream(Layout(pic_width_in_luma_samples=128, pic_height_in_luma_samples=16, pcm=_pcm_fields(0),
                               log2_diff_max_min_luma_coding_block_size=1,
                               log2_diff_max_min_luma_transform_block_size=2,
                               dependent_slice_segments_enabled_flag=1, init_qp_minus26=25),
                        pictures=1, segments=((0, False), (3, False), (5, True)), header={"closed_slices": (3,)})


def _row_slices_wpp():
    # With WPP a slice that begins inside a row ends with it; dependent
    # segments at a row start and inside a row.
    return intra_stream(_slices_layout(entropy_coding_sync_enabled_flag=1), pictures=3,
                        segments=((0, False), (8, True), (12, False), (16, False), (19, True), (24, False)))


def _row_wpp_escapes():
    # PCM samples in runs of three zeros: substreams with emulation-
    # prevention bytes, which the entry points count.
    return intra_stream(_slices_layout(entropy_coding_sync_enabled_flag=1), pictures=3,
                        header={"pcm_pattern": [0, 0, 0] + [128] * 13})


def _row_wpp_entry_off():
    # The first entry point one byte behind its substream: decoding in
    # order does not read it.
    return intra_stream(_slices_layout(entropy_coding_sync_enabled_flag=1), pictures=2, header={"entry_shift": 1})


def _row_tiles_slices():
    # Two tile columns (5 and 3 CTBs), each holding slices: one ending
    # inside the first tile, one ending with it (a dependent segment
    # inside), one over the whole second tile (a dependent segment inside).
    return intra_stream(_slices_layout(tiles={"columns": 2, "rows": 1, "widths": [5], "heights": []}),
                        pictures=3, segments=((0, False), (7, False), (13, True), (20, False), (26, True)),
                        header={"closed_slices": (10, 5)})  # raster addresses of the slices at 7 and 20


def _row_slices_closed():
    # Slices that begin inside CTB rows, none filtered across (the flag
    # inferred 0 from the PPS), PCM blocks filtered, QP 45 and the PPS's
    # beta and tC offsets (+6, +4) so that most edges change.
    layout = Layout(pic_width_in_luma_samples=96, pic_height_in_luma_samples=64, init_qp_minus26=19,
                    pps_loop_filter_across_slices_enabled_flag=0, deblocking=(0, 0, 3, 2), pcm=_pcm_fields(0))
    return intra_stream(layout, segments=((0, False), (2, False), (4, False)))


def _row_pcm_wpp_one_column():
    return intra_stream(Layout(pic_width_in_luma_samples=32, pic_height_in_luma_samples=96, pcm=_pcm_fields(1),
                               entropy_coding_sync_enabled_flag=1), pcm_share=4)


def p_stream(layout, pictures, nal_types=None, eos_before=()):
    """An IDR, then pictures given as (POC LSB, kind, header fields); an
    end-of-sequence unit before the pictures whose index is in eos_before."""
    units = layout.sets()
    units += layout.picture(NAL_IDR_W_RADL, 0, kind="I", seed=1)[0]
    for i, (lsb, kind, header) in enumerate(pictures):
        if i in eos_before:
            units.append(nal_unit(36, b""))
        nal_type = (nal_types or {}).get(i, NAL_TRAIL_R)
        units += layout.picture(nal_type, lsb, kind=kind, seed=i + 2, header=header)[0]
    return annexb(units)


def _one_ref(delta=-1):
    return {"st_rps": [(delta, 1)]}


def _fixture_cra_start():
    """A CRA starting the stream, a RASL picture that refers to a picture
    before it, a trailing picture."""
    layout = Layout()
    units = layout.sets()
    units += layout.picture(NAL_CRA, 8, kind="I", seed=1)[0]
    units += layout.picture(9, 6, kind="P", seed=2, header=_one_ref(-2))[0]
    units += layout.picture(NAL_TRAIL_R, 9, kind="P", seed=3, header=_one_ref(-1))[0]
    return annexb(units)


def _fixture_after_eos(irap):
    layout = Layout(sps_max_num_reorder_pics=[2] * 8)
    return p_stream(layout, [(1, "P", _one_ref()), (2, "P", _one_ref()), (0, "I", {})],
                    nal_types={2: irap}, eos_before=(2,))


def _fixture_slices(order=(0, 1, 2), last_tid=0, last_kind="I", last_header=None, wpp=0):
    """An intra IDR picture of three slices (CTBs 0, 1..2 and 3 of a 64x64
    picture) sent in the given order, its last slice written with the
    given TemporalId, kind and header fields; then an intra picture of POC
    1 that decodes."""
    layout = Layout(entropy_coding_sync_enabled_flag=wpp)
    units = layout.sets()
    segments = ((0, False), (1, False), (3, False))
    slices = layout.picture(NAL_IDR_W_RADL, 0, segments, "I")[0]
    last = layout.picture(NAL_IDR_W_RADL, 0, segments, last_kind, header=last_header)[0][2]
    slices[2] = last[:1] + bytes([(last[1] & ~7) | (last_tid + 1)]) + last[2:]
    units += [slices[i] for i in order]
    units += layout.picture(NAL_TRAIL_R, 1, kind="I", seed=2)[0]
    return annexb(units)


def _fixture_own_reference_missing():
    """Display order, reorder bound 2: entry 0 (POC 0) loses its reference
    mark at POC 2 and leaves at POC 3's output opportunity; POC 3 names a
    picture never decoded, entry 0 stands in for it, and POC 3 then takes
    entry 0 as the first free one."""
    layout = Layout(sps_max_num_reorder_pics=[2] * 8)
    return p_stream(layout, [(1, "P", _one_ref()), (2, "P", _one_ref()),
                             (3, "P", {"st_rps": [(-1, 1), (-10, 1)], "num_ref_idx_active": 2,
                                       "num_pic_total_curr": 2}),
                             (4, "P", _one_ref(-2))])


def _fixture_no_end_two_sps():
    import hevcsets
    layout = Layout()
    units = layout.sets()
    units.insert(2, hevcsets.sps(sps_seq_parameter_set_id=1))
    units += layout.picture(NAL_IDR_W_RADL, 0, kind="I", seed=1)[0]
    units += layout.picture(NAL_TRAIL_R, 1, kind="I", seed=2, header={"no_end": True})[0]
    units += layout.picture(NAL_TRAIL_R, 2, kind="I", seed=3)[0]
    return annexb(units)


_FOLL = {"st_rps": None}
FIXTURES = {
    # Long-term references and a modified list: L0 = [POC 0 (long-term), POC 1].
    "long_term_list_modification": lambda: p_stream(
        Layout(long_term=[], lists_modification_present_flag=1),
        [(1, "P", _one_ref()), (2, "P", {"st_rps": [(-1, 1)], "long_term": [(0, 1, None)], "num_ref_idx_active": 2,
                                         "num_pic_total_curr": 2, "list_entry_l0": [1, 0]})]),
    # The same long-term picture named by its full POC (MSB cycle 0).
    "long_term_full_poc": lambda: p_stream(
        Layout(long_term=[]),
        [(1, "P", _one_ref()), (2, "P", {"st_rps": [(-1, 1)], "long_term": [(0, 1, 0)], "num_ref_idx_active": 2,
                                         "num_pic_total_curr": 2})]),
    # Reference sets that keep four pictures: with four DPB entries the
    # fifth picture takes entry 0 from its picture.
    "keeps_four": lambda: p_stream(Layout(), [
        (1, "P", _one_ref()), (2, "P", {"st_rps": [(-1, 1), (-2, 0)]}),
        (3, "P", {"st_rps": [(-1, 1), (-2, 0), (-3, 0)]}),
        (4, "P", {"st_rps": [(-1, 1), (-2, 0), (-3, 0), (-4, 0)]}), (5, "P", _one_ref())]),
    # The same, but the fifth picture uses POC 0 of entry 0, which the full
    # buffer gives up to it.
    "evicts_a_reference": lambda: p_stream(Layout(), [
        (1, "P", _one_ref()), (2, "P", {"st_rps": [(-1, 1), (-2, 0)]}),
        (3, "P", {"st_rps": [(-1, 1), (-2, 0), (-3, 0)]}),
        (4, "P", {"st_rps": [(-1, 1), (-2, 0), (-3, 0), (-4, 1)], "num_ref_idx_active": 2, "num_pic_total_curr": 2}),
        (5, "P", _one_ref(-2))]),
    # A P picture whose reference (POC -1) was never decoded.
    "missing_reference": lambda: p_stream(Layout(), [(1, "P", _one_ref(-2)), (2, "P", _one_ref())]),
    "own_reference_missing": _fixture_own_reference_missing,
    "cra_start": _fixture_cra_start,
    "cra_after_eos": lambda: _fixture_after_eos(NAL_CRA),
    "idr_after_eos": lambda: _fixture_after_eos(NAL_IDR_W_RADL),
    # Header faults.
    "st_rps_idx_beyond": lambda: p_stream(Layout(rps=[{"neg": [(0, 1)]}] * 3), [(1, "P", {"st_rps": 3})]),
    "msb_cycle_too_large": lambda: p_stream(
        Layout(long_term=[]), [(1, "P", {"st_rps": [(-1, 1)], "long_term": [(0, 1, (1 << 24) + 1)]})]),
    "collocated_beyond_list": lambda: p_stream(
        Layout(sps_temporal_mvp_enabled_flag=1),
        [(1, "P", _one_ref()), (2, "P", {"st_rps": [(-1, 1), (-2, 1)], "num_ref_idx_active": 2,
                                         "collocated_ref_idx": 2})]),
    "merge_candidates_zero": lambda: p_stream(Layout(), [(1, "P", {"st_rps": [(-1, 1)],
                                                                  "five_minus_max_num_merge_cand": 5})]),
    # Values whose codes are too long for any legal value.
    "level_too_long": lambda: p_stream(Layout(), [(1, "I", {"fault": "level"})]),
    "qp_delta_too_long": lambda: p_stream(Layout(diff_cu_qp_delta_depth=0), [(1, "I", {"fault": "qp_delta"})]),
    "mvd_too_long": lambda: p_stream(Layout(), [(1, "P", {"st_rps": [(-1, 1)], "fault": "mvd"})]),
    "temporal_id_mismatch": lambda: _fixture_slices(last_tid=1),
    "idr_coded_as_p": lambda: _fixture_slices(last_kind="P"),
    # As many entry points as CTB rows (two), where a row start can begin
    # at most one substream fewer.
    "entry_points_beyond_rows": lambda: _fixture_slices(wpp=1, last_header={"extra_entry_points": 2}),
    "slice_out_of_order": lambda: _fixture_slices(order=(0, 2, 1)),
    # A picture whose last CTU does not end its slice, with one sequence
    # parameter set, and with a second one (id 1) known as well.
    "no_end_of_slice": lambda: p_stream(Layout(), [(1, "I", {"no_end": True}), (2, "I", {})]),
    "no_end_of_slice_two_sps": _fixture_no_end_two_sps,
}

ROWS = {
    "w_pcm_tiles_uniform": _row_pcm_tiles_uniform,
    "w_tiles_explicit": _row_tiles_explicit,
    "w_tiles_closed": _row_tiles_closed,
    "w_dependent_wpp": _row_dependent_wpp,
    "w_dependent_tiles": _row_dependent_tiles,
    "w_pcm_wpp_one_column": _row_pcm_wpp_one_column,
    "w_slices_rows": _row_slices_rows,
    "w_slices_one_row": _row_slices_one_row,
    "w_slices_wpp": _row_slices_wpp,
    "w_wpp_escapes": _row_wpp_escapes,
    "w_wpp_entry_off": _row_wpp_entry_off,
    "w_tiles_slices": _row_tiles_slices,
    "w_slices_closed": _row_slices_closed,
}


def main(argv):
    if argv[:1] == ["list"]:
        print("\n".join(ROWS))
        return 0
    if len(argv) == 2 and argv[0] == "fixture":
        print(FIXTURES[argv[1]]().hex())
        return 0
    if argv == ["fixtures"]:
        from hevcbits import access_unit_lines
        for name, make in FIXTURES.items():
            data = make()
            print(f"fixture {name} {data.hex()}")
            print("\n".join(access_unit_lines(data)))
        return 0
    if len(argv) == 3 and argv[0] == "make":
        with open(argv[2], "wb") as f:
            f.write(ROWS[argv[1]]()[0])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
