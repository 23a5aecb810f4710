#!/usr/bin/python3
"""H.265 parameter sets written from fields: the tests' way to make sets
that no encoder here writes (damaged ones, layered ones, rare syntax).

Each writer takes keyword overrides of a plain 64x64, 8-bit, 4:2:0 set
and returns the NAL unit (header included, no start code). Field names
are the standard's syntax element names; values of "_minus1" elements
are given as coded.

Library:
    vps(**f), sps(**f), pps(**f), sei(payloads)
    slice_unit(**pps_fields) -> a whole intra picture under such a PPS
    stream(*units) -> Annex-B bytes
    CASES: name -> (units before the unit under test, unit under test,
                    the unit that depends on it)
    VALID: name -> units: sets that use syntax the encoder here does not,
                    for the comparison with ffmpeg's reading
    layered(rep_width, rep_height) -> units of a two-layer stream: a VPS
                    with its extension, sets and a slice for each layer

Usage:
    hevcsets.py cases    one line per case: "NAME HEX_UNDER_TEST HEX_DEPENDENT"
                         where HEX_UNDER_TEST is the whole stream up to and
                         including the unit under test
    hevcsets.py valid    one line per valid stream: "NAME HEX"
    hevcsets.py picture NAME   the valid stream NAME with a whole intra IDR
                         picture of the default 64x64 sets behind it, as hex
    hevcsets.py layered W H    the two-layer stream, layer 1 of W x H, as hex
"""

import sys

from hevcbits import BitWriter, annexb, nal_unit, sei_unit

NAL_VPS, NAL_SPS, NAL_PPS, NAL_IDR_W_RADL = 32, 33, 34, 19


def _ptl(w, f, max_sub_layers_minus1, profile_present=True):
    if profile_present:
        w.u(2, f.get("general_profile_space", 0))
        w.u(1, f.get("general_tier_flag", 0))
        w.u(5, f.get("general_profile_idc", 1))
        compat = f.get("general_profile_compatibility_flags", (1 << 1) | (1 << 2))
        for j in range(32):
            w.u(1, (compat >> j) & 1)
        w.u(1, f.get("general_progressive_source_flag", 1))
        w.u(1, f.get("general_interlaced_source_flag", 0))
        w.u(1, f.get("general_non_packed_constraint_flag", 0))
        w.u(1, f.get("general_frame_only_constraint_flag", 1))
        w.u(43, 0)
        w.u(1, 0)
    w.u(8, f.get("general_level_idc", 60))
    for _ in range(max_sub_layers_minus1):
        w.u(1, 0)  # sub_layer_profile_present_flag
        w.u(1, 0)  # sub_layer_level_present_flag
    if max_sub_layers_minus1 > 0:
        for _ in range(max_sub_layers_minus1, 8):
            w.u(2, 0)


def _ordering(w, f, prefix, max_sub):
    present = f.get(f"{prefix}_sub_layer_ordering_info_present_flag", 1)
    w.flag(present)
    for i in range(0 if present else max_sub, max_sub + 1):
        w.ue(f.get(f"{prefix}_max_dec_pic_buffering_minus1", [4] * 8)[i])
        w.ue(f.get(f"{prefix}_max_num_reorder_pics", [0] * 8)[i])
        w.ue(f.get(f"{prefix}_max_latency_increase_plus1", [0] * 8)[i])


def _hrd(w, h, common, max_sub):
    """hrd_parameters() from a dict: nal/vcl flags, one CPB per sub-layer
    unless h["cpb"] lists (bit_rate_value_minus1, cpb_size_value_minus1)."""
    nal = h.get("nal", 1)
    vcl = h.get("vcl", 0)
    if common:
        w.flag(nal)
        w.flag(vcl)
        if nal or vcl:
            w.flag(0)  # sub_pic_hrd_params_present_flag
            w.u(4, 0)
            w.u(4, 2)
            w.u(5, 18)
            w.u(5, 11)
            w.u(5, 5)
    cpbs = h.get("cpb", [(1000, 1000)])
    for _ in range(max_sub + 1):
        w.flag(1)  # fixed_pic_rate_general_flag
        w.ue(h.get("elemental_duration_in_tc_minus1", 0))
        # low_delay_hrd_flag is not coded with a fixed rate; cpb_cnt_minus1 is
        w.ue(h.get("cpb_cnt_minus1", len(cpbs) - 1))
        for present in (nal, vcl):
            if not present:
                continue
            for rate, size in cpbs:
                w.ue(rate)
                w.ue(size)
                w.flag(0)


def vps(**f):
    w = BitWriter()
    max_sub = f.get("vps_max_sub_layers_minus1", 0)
    w.u(4, f.get("vps_video_parameter_set_id", 0))
    w.u(1, f.get("vps_base_layer_internal_flag", 1))
    w.u(1, f.get("vps_base_layer_available_flag", 1))
    w.u(6, f.get("vps_max_layers_minus1", 0))
    w.u(3, max_sub)
    w.u(1, f.get("vps_temporal_id_nesting_flag", 1))
    w.u(16, 0xFFFF)
    _ptl(w, f, max_sub)
    _ordering(w, f, "vps", max_sub)
    max_layer_id = f.get("vps_max_layer_id", 0)
    w.u(6, max_layer_id)
    sets = f.get("vps_num_layer_sets_minus1", 0)
    w.ue(sets)
    for _ in range(sets):
        for j in range(max_layer_id + 1):
            w.u(1, 1)
    timing = f.get("vps_timing", None)
    w.flag(timing is not None)
    if timing is not None:
        w.u(32, timing.get("vps_num_units_in_tick", 1))
        w.u(32, timing.get("vps_time_scale", 25))
        poc = timing.get("vps_poc_proportional_to_timing_flag", 0)
        w.flag(poc)
        if poc:
            w.ue(timing.get("vps_num_ticks_poc_diff_one_minus1", 0))
        hrds = timing.get("hrd", [])
        w.ue(timing.get("vps_num_hrd_parameters", len(hrds)))
        for i, h in enumerate(hrds):
            w.ue(h.get("hrd_layer_set_idx", 0))
            if i > 0:
                w.flag(1)
            _hrd(w, h, True, max_sub)
    ext = f.get("vps_extension", None)
    w.flag(ext is not None)
    if ext is not None:
        while not w.byte_aligned():
            w.u(1, 1)  # vps_extension_alignment_bit_equal_to_one
        ext(w)
    if f.get("truncate_after_bits") is not None:
        w.bits = w.bits[:f["truncate_after_bits"]]
        w.align_zero()
        return nal_unit(NAL_VPS, w.data(), layer=f.get("nuh_layer_id", 0))
    w.trailing_bits()
    return nal_unit(NAL_VPS, w.data(), tid=f.get("nuh_temporal_id", 0))


def _scaling_list_data(w, lists):
    """scaling_list_data() from {(sizeId, matrixId): spec}: spec is
    ("pred", delta) or ("coefs", dc_minus8, [coefficient deltas]); every
    other matrix refers to its default (pred_matrix_id_delta 0)."""
    for size_id in range(4):
        for matrix_id in range(0, 6, 3 if size_id == 3 else 1):
            spec = lists.get((size_id, matrix_id), ("pred", 0))
            if spec[0] == "pred":
                w.flag(0)
                w.ue(spec[1])
            else:
                w.flag(1)
                if size_id > 1:
                    w.se(spec[1])
                for d in spec[2]:
                    w.se(d)


def _st_ref_pic_set(w, idx, rps, num_sets):
    """rps: {"neg": [(delta_poc_s0_minus1, used)], "pos": [...]} or
    {"pred": (delta_idx_minus1, sign, abs_minus1, [(used, use_delta)])}."""
    if idx != 0:
        w.flag("pred" in rps)
    if "pred" in rps:
        delta_idx_minus1, sign, abs_minus1, flags = rps["pred"]
        if idx == num_sets:
            w.ue(delta_idx_minus1)
        w.u(1, sign)
        w.ue(abs_minus1)
        for used, use_delta in flags:
            w.flag(used)
            if not used:
                w.flag(use_delta)
        return
    neg, pos = rps.get("neg", []), rps.get("pos", [])
    w.ue(rps.get("num_negative_pics", len(neg)))
    w.ue(rps.get("num_positive_pics", len(pos)))
    for d, used in neg + pos:
        w.ue(d)
        w.flag(used)


def _vui(w, v):
    w.flag("aspect_ratio_idc" in v)
    if "aspect_ratio_idc" in v:
        w.u(8, v["aspect_ratio_idc"])
        if v["aspect_ratio_idc"] == 255:
            w.u(16, v["sar_width"])
            w.u(16, v["sar_height"])
    w.flag(0)  # overscan_info_present_flag
    signal = v.get("video_signal", None)
    w.flag(signal is not None)
    if signal is not None:
        fmt, full, colour = signal
        w.u(3, fmt)
        w.u(1, full)
        w.flag(colour is not None)
        if colour is not None:
            for c in colour:
                w.u(8, c)
    loc = v.get("chroma_loc", None)
    w.flag(loc is not None)
    if loc is not None:
        w.ue(loc[0])
        w.ue(loc[1])
    w.flag(0)  # neutral_chroma_indication_flag
    w.flag(v.get("field_seq_flag", 0))
    w.flag(v.get("frame_field_info_present_flag", 0))
    window = v.get("default_display_window", None)
    w.flag(window is not None)
    if window is not None:
        for o in window:
            w.ue(o)
    timing = v.get("timing", None)
    w.flag(timing is not None)
    if timing is not None:
        w.u(32, timing[0])
        w.u(32, timing[1])
        w.flag(0)  # vui_poc_proportional_to_timing_flag
        hrd = v.get("hrd", None)
        w.flag(hrd is not None)
        if hrd is not None:
            _hrd(w, hrd, True, 0)
    restriction = v.get("restriction", None)
    w.flag(restriction is not None)
    if restriction is not None:
        w.flag(0)
        w.flag(1)
        w.flag(0)
        for value in restriction:
            w.ue(value)


def sps(**f):
    w = BitWriter()
    max_sub = f.get("sps_max_sub_layers_minus1", 0)
    w.u(4, f.get("sps_video_parameter_set_id", 0))
    w.u(3, max_sub)
    w.u(1, f.get("sps_temporal_id_nesting_flag", 1))
    _ptl(w, f, max_sub)
    w.ue(f.get("sps_seq_parameter_set_id", 0))
    chroma = f.get("chroma_format_idc", 1)
    w.ue(chroma)
    if chroma == 3:
        w.flag(0)
    w.ue(f.get("pic_width_in_luma_samples", 64))
    w.ue(f.get("pic_height_in_luma_samples", 64))
    window = f.get("conformance_window", None)
    w.flag(window is not None)
    if window is not None:
        for o in window:
            w.ue(o)
    w.ue(f.get("bit_depth_luma_minus8", 0))
    w.ue(f.get("bit_depth_chroma_minus8", 0))
    w.ue(f.get("log2_max_pic_order_cnt_lsb_minus4", 4))
    _ordering(w, f, "sps", max_sub)
    w.ue(f.get("log2_min_luma_coding_block_size_minus3", 0))
    w.ue(f.get("log2_diff_max_min_luma_coding_block_size", 2))
    w.ue(f.get("log2_min_luma_transform_block_size_minus2", 0))
    w.ue(f.get("log2_diff_max_min_luma_transform_block_size", 3))
    w.ue(f.get("max_transform_hierarchy_depth_inter", 1))
    w.ue(f.get("max_transform_hierarchy_depth_intra", 1))
    lists = f.get("scaling_lists", None)
    w.flag(f.get("scaling_list_enabled_flag", lists is not None))
    if f.get("scaling_list_enabled_flag", lists is not None):
        w.flag(lists is not None)
        if lists is not None:
            _scaling_list_data(w, lists)
    w.flag(f.get("amp_enabled_flag", 0))
    w.flag(f.get("sample_adaptive_offset_enabled_flag", 1))
    pcm = f.get("pcm", None)
    w.flag(pcm is not None)
    if pcm is not None:
        w.u(4, pcm.get("pcm_sample_bit_depth_luma_minus1", 7))
        w.u(4, pcm.get("pcm_sample_bit_depth_chroma_minus1", 7))
        w.ue(pcm.get("log2_min_pcm_luma_coding_block_size_minus3", 0))
        w.ue(pcm.get("log2_diff_max_min_pcm_luma_coding_block_size", 1))
        w.flag(pcm.get("pcm_loop_filter_disabled_flag", 0))
    sets = f.get("rps", [])
    w.ue(f.get("num_short_term_ref_pic_sets", len(sets)))
    for i, rps in enumerate(sets):
        _st_ref_pic_set(w, i, rps, len(sets))
    lt = f.get("long_term", None)
    w.flag(lt is not None)
    if lt is not None:
        w.ue(f.get("num_long_term_ref_pics_sps", len(lt)))
        bits = f.get("log2_max_pic_order_cnt_lsb_minus4", 4) + 4
        for lsb, used in lt:
            w.u(bits, lsb)
            w.flag(used)
    w.flag(f.get("sps_temporal_mvp_enabled_flag", 1))
    w.flag(f.get("strong_intra_smoothing_enabled_flag", 1))
    vui = f.get("vui", None)
    w.flag(vui is not None)
    if vui is not None:
        _vui(w, vui)
    w.flag(0)  # sps_extension_present_flag
    if f.get("truncate_after_bits") is not None:
        w.bits = w.bits[:f["truncate_after_bits"]]
        w.align_zero()
        return nal_unit(NAL_SPS, w.data())
    w.trailing_bits()
    return nal_unit(NAL_SPS, w.data())


def pps(**f):
    w = BitWriter()
    w.ue(f.get("pps_pic_parameter_set_id", 0))
    w.ue(f.get("pps_seq_parameter_set_id", 0))
    w.flag(f.get("dependent_slice_segments_enabled_flag", 0))
    w.flag(f.get("output_flag_present_flag", 0))
    w.u(3, f.get("num_extra_slice_header_bits", 0))
    w.flag(f.get("sign_data_hiding_enabled_flag", 1))
    w.flag(f.get("cabac_init_present_flag", 0))
    w.ue(f.get("num_ref_idx_l0_default_active_minus1", 0))
    w.ue(f.get("num_ref_idx_l1_default_active_minus1", 0))
    w.se(f.get("init_qp_minus26", 0))
    w.flag(f.get("constrained_intra_pred_flag", 0))
    w.flag(f.get("transform_skip_enabled_flag", 0))
    depth = f.get("diff_cu_qp_delta_depth", None)
    w.flag(depth is not None)
    if depth is not None:
        w.ue(depth)
    w.se(f.get("pps_cb_qp_offset", 0))
    w.se(f.get("pps_cr_qp_offset", 0))
    w.flag(0)  # pps_slice_chroma_qp_offsets_present_flag
    w.flag(f.get("weighted_pred_flag", 0))
    w.flag(f.get("weighted_bipred_flag", 0))
    w.flag(f.get("transquant_bypass_enabled_flag", 0))
    tiles = f.get("tiles", None)
    w.flag(tiles is not None)
    w.flag(f.get("entropy_coding_sync_enabled_flag", 0))
    if tiles is not None:
        columns, rows = tiles["columns"], tiles["rows"]
        w.ue(columns - 1)
        w.ue(rows - 1)
        widths, heights = tiles.get("widths"), tiles.get("heights")
        w.flag(widths is None)
        if widths is not None:
            for c in widths:
                w.ue(c - 1)
            for r in heights:
                w.ue(r - 1)
        w.flag(tiles.get("loop_filter_across_tiles_enabled_flag", 1))
    w.flag(f.get("pps_loop_filter_across_slices_enabled_flag", 1))
    deblocking = f.get("deblocking", None)
    w.flag(deblocking is not None)
    if deblocking is not None:
        override, disabled, beta, tc = deblocking
        w.flag(override)
        w.flag(disabled)
        if not disabled:
            w.se(beta)
            w.se(tc)
    lists = f.get("scaling_lists", None)
    w.flag(lists is not None)
    if lists is not None:
        _scaling_list_data(w, lists)
    w.flag(f.get("lists_modification_present_flag", 0))
    w.ue(f.get("log2_parallel_merge_level_minus2", 0))
    w.flag(f.get("slice_segment_header_extension_present_flag", 0))
    w.flag(0)  # pps_extension_present_flag
    w.trailing_bits()
    return nal_unit(NAL_PPS, w.data())


def slice_unit(**pps_fields):
    """A whole intra IDR picture of the default 64x64 SPS (one slice unit)
    under a PPS with these fields: what a set's acceptance is shown by."""
    units, _ = _default_layout(**pps_fields).picture()
    assert len(units) == 1
    return units[0]


def _default_layout(**f):
    """The writer's layout of the default VPS and SPS here."""
    import hevcwriter
    return hevcwriter.Layout(sample_adaptive_offset_enabled_flag=1, sps_temporal_mvp_enabled_flag=1, **f)


def _header_start(pps_id, layer):
    """Only the start of a first slice segment header, enough to name its
    PPS: for layers no instance decodes."""
    w = BitWriter()
    w.flag(1)  # first_slice_segment_in_pic_flag
    w.flag(0)  # no_output_of_prior_pics_flag
    w.ue(pps_id)
    w.ue(2)  # slice_type I
    w.trailing_bits()
    return nal_unit(NAL_IDR_W_RADL, w.data(), layer=layer)


def stream(*units):
    return annexb(units)


def _sps_with_rps(sets, **f):
    return sps(rps=sets, **f)


def _lists_with(spec):
    return {(1, 0): spec}


V, S, P = vps(), sps(), pps()
_BASE = [V, S]

# name -> (units before, unit under test, dependent unit)
CASES = {
    # Video parameter sets.
    "vps_max_layers": ([], vps(vps_max_layers_minus1=2), S),
    "vps_sub_layers": ([], vps(vps_max_sub_layers_minus1=7), S),
    "vps_nesting": ([], vps(vps_temporal_id_nesting_flag=0), S),
    "vps_dec_pic_buffering_17": ([], vps(vps_max_dec_pic_buffering_minus1=[16] * 7), S),
    "vps_dec_pic_buffering_18": ([], vps(vps_max_dec_pic_buffering_minus1=[17] * 7), S),
    "vps_reorder": ([], vps(vps_max_num_reorder_pics=[5] * 7), S),
    "vps_max_layer_id": ([], vps(vps_max_layer_id=2), S),
    "vps_layer_sets": ([], vps(vps_num_layer_sets_minus1=2), S),
    "vps_hrd_count": ([], vps(vps_timing={"vps_num_hrd_parameters": 1025}), S),
    "vps_truncated": ([], vps(truncate_after_bits=135), S),
    "vps_tid_above_sub_layers": ([], vps(nuh_temporal_id=1), S),
    # Sequence parameter sets.
    "sps_no_vps": ([], S, P),
    "sps_vps_id_above_max": ([V], sps(sps_video_parameter_set_id=1), P),
    "sps_id_16": ([V], sps(sps_seq_parameter_set_id=16), P),
    "sps_chroma_422": ([V], sps(chroma_format_idc=2), P),
    "sps_bit_depth_10": ([V], sps(bit_depth_luma_minus8=2), P),
    "sps_width_above_max": ([V], sps(pic_width_in_luma_samples=256), P),
    "sps_height_above_max": ([V], sps(pic_height_in_luma_samples=256), P),
    "sps_conformance_window": ([V], sps(conformance_window=(16, 16, 0, 0)), P),
    "sps_poc_lsb_17": ([V], sps(log2_max_pic_order_cnt_lsb_minus4=13), P),
    "sps_dec_pic_buffering_18": ([V], sps(sps_max_dec_pic_buffering_minus1=[17] * 7), P),
    "sps_dec_pic_buffering_above_vps": ([V], sps(sps_max_dec_pic_buffering_minus1=[5] * 7), P),
    "sps_reorder": ([V], sps(sps_max_num_reorder_pics=[5] * 7), P),
    "sps_reorder_above_vps": ([vps(vps_max_num_reorder_pics=[0] * 7)], sps(sps_max_num_reorder_pics=[1] * 7), P),
    "sps_latency_zero_under_vps_value": ([vps(vps_max_latency_increase_plus1=[5] * 7)], sps(), P),
    "sps_latency_truncated": ([V], sps(truncate_after_bits=149), P),
    "sps_height_1088": ([V], sps(pic_height_in_luma_samples=1088), P),
    "sps_min_cb_7": ([V], sps(log2_min_luma_coding_block_size_minus3=4), P),
    "sps_width_not_min_cb": ([V], sps(pic_width_in_luma_samples=60), P),
    "sps_min_tb_not_below_min_cb": ([V], sps(log2_min_luma_transform_block_size_minus2=1), P),
    "sps_ctb_8": ([V], sps(log2_diff_max_min_luma_coding_block_size=0, log2_diff_max_min_luma_transform_block_size=1), P),
    "sps_ctb_128": ([V], sps(log2_diff_max_min_luma_coding_block_size=4), P),
    "sps_ctb_diff_wraps": ([V], sps(log2_diff_max_min_luma_coding_block_size=(1 << 32) - 3), P),
    "sps_max_tb": ([V], sps(log2_diff_max_min_luma_transform_block_size=4), P),
    "sps_tb_diff_wraps": ([V], sps(log2_diff_max_min_luma_transform_block_size=(1 << 32) - 1), P),
    "sps_hierarchy_inter": ([V], sps(max_transform_hierarchy_depth_inter=5), P),
    "sps_pcm_depth": ([V], sps(pcm={"pcm_sample_bit_depth_luma_minus1": 8}), P),
    "sps_pcm_min_32_with_64_cb": ([V], sps(log2_min_luma_coding_block_size_minus3=3,
                                           log2_diff_max_min_luma_coding_block_size=0,
                                           log2_min_luma_transform_block_size_minus2=3,
                                           log2_diff_max_min_luma_transform_block_size=0,
                                           pcm={"log2_min_pcm_luma_coding_block_size_minus3": 2,
                                                "log2_diff_max_min_pcm_luma_coding_block_size": 0}), P),
    "sps_pcm_max_64": ([V], sps(log2_diff_max_min_luma_coding_block_size=3,
                                pcm={"log2_min_pcm_luma_coding_block_size_minus3": 0,
                                     "log2_diff_max_min_pcm_luma_coding_block_size": 3}), P),
    "sps_rps_count_65": ([V], sps(num_short_term_ref_pic_sets=65), P),
    "sps_rps_negative": ([V], _sps_with_rps([{"neg": [(0, 1)] * 6}]), P),
    "sps_rps_total": ([V], _sps_with_rps([{"neg": [(0, 1)] * 3, "pos": [(0, 1)] * 3}]), P),
    "sps_rps_delta": ([V], _sps_with_rps([{"neg": [(32768, 1)]}]), P),
    "sps_rps_predicted": ([V], _sps_with_rps([{"neg": [(0, 1), (0, 1)], "pos": [(0, 1)]},
                                              {"pred": (0, 1, 0, [(1, 1)] * 4)}]), P),
    # A prediction adds an entry to its reference: from a full set of 17
    # it would make 18.
    "sps_rps_predicted_too_many": ([vps(vps_max_dec_pic_buffering_minus1=[16] * 7)],
                                   _sps_with_rps([{"neg": [(0, 1)] * 17}, {"pred": (0, 1, 0, [(1, 1)] * 18)}],
                                                 sps_max_dec_pic_buffering_minus1=[16] * 7), P),
    "sps_rps_predicted_abs_delta": ([V], _sps_with_rps([{"neg": [(0, 1)]}, {"pred": (0, 0, 32768, [(1, 1)] * 2)}]), P),
    "sps_long_term_33": ([V], sps(long_term=[(0, 1)] * 33), P),
    "sps_scaling_dc_0": ([V], sps(scaling_lists={(2, 0): ("coefs", -8, [0] * 64)}), P),
    "sps_scaling_delta_128": ([V], sps(scaling_lists={(1, 0): ("coefs", 0, [128] + [0] * 63)}), P),
    "sps_scaling_coef_0": ([V], sps(scaling_lists={(1, 0): ("coefs", 0, [-8] + [0] * 63)}), P),
    "sps_scaling_pred_delta": ([V], sps(scaling_lists={(1, 2): ("pred", 3)}), P),
    "sps_vui_chroma_loc": ([V], sps(vui={"chroma_loc": (6, 0)}), P),
    "sps_vui_field_seq": ([V], sps(vui={"field_seq_flag": 1, "frame_field_info_present_flag": 1}), P),
    "sps_vui_display_window": ([V], sps(vui={"default_display_window": (16, 16, 0, 0)}), P),
    "sps_vui_units_in_tick_0": ([V], sps(vui={"timing": (0, 25)}), P),
    "sps_vui_segmentation": ([V], sps(vui={"restriction": (4096, 2, 1, 15, 15)}), P),
    "sps_vui_hrd_cpb_sizes": ([V], sps(vui={"timing": (1, 25), "hrd": {"cpb": [(1000, 1000), (2000, 2000)]}}), P),
    "sps_vui_hrd_bit_rates": ([V], sps(vui={"timing": (1, 25), "hrd": {"cpb": [(2000, 2000), (1000, 1000)]}}), P),
    # Picture parameter sets.
    "pps_id_64": (_BASE, pps(pps_pic_parameter_set_id=64), slice_unit()),
    "pps_sps_missing": (_BASE, pps(pps_seq_parameter_set_id=1), slice_unit()),
    "pps_ref_idx_15": (_BASE, pps(num_ref_idx_l0_default_active_minus1=15), slice_unit()),
    "pps_init_qp": (_BASE, pps(init_qp_minus26=26), slice_unit()),
    "pps_qp_delta_depth": (_BASE, pps(diff_cu_qp_delta_depth=3), slice_unit()),
    "pps_cb_offset": (_BASE, pps(pps_cb_qp_offset=13), slice_unit()),
    "pps_tiles_and_wpp": (_BASE, pps(tiles={"columns": 2, "rows": 1}, entropy_coding_sync_enabled_flag=1),
                          slice_unit()),
    "pps_tile_columns": (_BASE, pps(tiles={"columns": 3, "rows": 1}), slice_unit()),
    "pps_tiles_1x1": (_BASE, pps(tiles={"columns": 1, "rows": 1}), slice_unit()),
    "pps_tile_widths": (_BASE, pps(tiles={"columns": 2, "rows": 2, "widths": [2], "heights": [1]}), slice_unit()),
    "pps_tile_widths_wrap": (_BASE, pps(tiles={"columns": 2, "rows": 2, "widths": [1 << 32], "heights": [1]}),
                             slice_unit()),
    "pps_tiles_narrow": (_BASE, pps(tiles={"columns": 2, "rows": 2, "widths": [1], "heights": [1]}),
                         slice_unit(tiles={"columns": 2, "rows": 2, "widths": [1], "heights": [1]})),
    "pps_beta_offset": (_BASE, pps(deblocking=(0, 0, 7, 0)), slice_unit()),
    "pps_scaling_without_sps": (_BASE, pps(scaling_lists={}), slice_unit()),
    "pps_merge_level": (_BASE, pps(log2_parallel_merge_level_minus2=4), slice_unit()),
    "pps_header_extension": (_BASE, pps(slice_segment_header_extension_present_flag=1),
                             slice_unit(slice_segment_header_extension_present_flag=1)),
}


def _two_layer_extension(rep_width, rep_height):
    """vps_extension() of a base layer and one spatial layer that depends on
    it, with one representation format for the second layer."""
    def write(w):
        w.u(8, 60)  # profile_tier_level(0, 0): the level only
        w.flag(0)  # splitting_flag
        for i in range(16):
            w.flag(i == 2)  # scalability_mask_flag: spatial or quality
        w.u(3, 0)  # dimension_id_len_minus1[0]
        w.flag(0)  # vps_nuh_layer_id_present_flag
        w.u(1, 1)  # dimension_id[1][0]
        w.u(4, 0)  # view_id_len
        w.flag(1)  # direct_dependency_flag[1][0]
        w.flag(0)  # vps_sub_layers_max_minus1_present_flag
        w.flag(0)  # max_tid_ref_present_flag
        w.flag(1)  # default_ref_layers_active_flag
        w.ue(1)  # vps_num_profile_tier_level_minus1
        w.ue(0)  # num_add_olss
        w.u(2, 0)  # default_output_layer_idc
        w.u(1, 0)  # profile_tier_level_idx[1][0]
        w.u(1, 1)  # profile_tier_level_idx[1][1]
        w.ue(0)  # vps_num_rep_formats_minus1
        w.u(16, rep_width)
        w.u(16, rep_height)
        w.flag(1)  # chroma_and_bit_depth_vps_present_flag
        w.u(2, 1)
        w.u(4, 0)
        w.u(4, 0)
        w.flag(0)  # conformance_window_vps_flag
        w.flag(1)  # max_one_active_ref_layer_flag
        w.flag(0)  # vps_poc_lsb_aligned_flag
        w.flag(0)  # sub_layer_flag_info_present_flag[1]
        w.ue(4)  # max_vps_dec_pic_buffering_minus1[1][0][0]
        w.ue(4)  # max_vps_dec_pic_buffering_minus1[1][1][0]
        w.ue(0)  # max_vps_num_reorder_pics[1][0]
        w.ue(0)  # max_vps_latency_increase_plus1[1][0]
        w.ue(0)  # direct_dep_type_len_minus2
        w.flag(1)  # direct_dependency_all_layers_flag
        w.u(2, 0)  # direct_dependency_all_layers_type
        w.ue(0)  # vps_non_vui_extension_length
        w.flag(0)  # vps_vui_present_flag
    return write


def _layer1_sps():
    """A layer-1 SPS that takes its format from the VPS (sps_ext_or_max_sub_layers_minus1 7)."""
    w = BitWriter()
    w.u(4, 0)
    w.u(3, 7)
    w.ue(1)  # sps_seq_parameter_set_id
    w.flag(0)  # update_rep_format_flag
    w.ue(4)  # log2_max_pic_order_cnt_lsb_minus4
    w.ue(0)
    w.ue(2)
    w.ue(0)
    w.ue(3)
    w.ue(1)
    w.ue(1)
    w.flag(0)  # scaling_list_enabled_flag
    w.flag(0)
    w.flag(1)
    w.flag(0)  # pcm_enabled_flag
    w.ue(0)  # num_short_term_ref_pic_sets
    w.flag(0)
    w.flag(1)
    w.flag(1)
    w.flag(0)  # vui_parameters_present_flag
    w.flag(0)  # sps_extension_present_flag
    w.trailing_bits()
    return nal_unit(NAL_SPS, w.data(), layer=1)


def layered(rep_width=128, rep_height=96):
    v = vps(vps_max_layers_minus1=1, vps_max_layer_id=1, vps_num_layer_sets_minus1=1,
            vps_extension=_two_layer_extension(rep_width, rep_height))
    layer1_pps = pps(pps_pic_parameter_set_id=1, pps_seq_parameter_set_id=1)
    return [v, S, _layer1_sps(), P, layer1_pps[:1] + bytes([layer1_pps[1] | 8]) + layer1_pps[2:], slice_unit(),
            _header_start(1, layer=1)]


_LISTS = {(0, 1): ("coefs", 0, [3, -1, 2, 0] * 4), (1, 0): ("coefs", 0, list(range(-3, 5)) * 8),
          (1, 2): ("pred", 2), (2, 4): ("coefs", 20, [1] * 64), (2, 5): ("pred", 1),
          (3, 3): ("coefs", -7, [2, -2] * 32)}
_HRD = {"nal": 1, "vcl": 1, "cpb": [(1000, 3000), (2000, 2000)]}

VALID = {
    "reference_sets": [V, sps(rps=[{"neg": [(0, 1), (1, 0)], "pos": [(2, 1)]},
                                   {"pred": (0, 1, 0, [(1, 1), (0, 1), (1, 1), (0, 0)])},
                                   {"pred": (0, 0, 3, [(1, 1), (0, 1), (1, 1), (1, 1)])},
                                   {"neg": [(3, 1)]}]), P],
    "long_term": [V, sps(long_term=[(5, 1), (9, 0), (255, 1)]), P],
    "scaling_lists": [V, sps(scaling_lists=_LISTS), pps(scaling_lists={(3, 0): ("pred", 0), (2, 1): ("coefs", 0, [1] * 64)}),
                      pps(pps_pic_parameter_set_id=1)],
    "scaling_defaults": [V, sps(scaling_list_enabled_flag=1), P],
    "tiles_uniform": [V, sps(pic_width_in_luma_samples=320, pic_height_in_luma_samples=192),
                      pps(tiles={"columns": 3, "rows": 2, "loop_filter_across_tiles_enabled_flag": 0})],
    "tiles_explicit": [V, sps(pic_width_in_luma_samples=320, pic_height_in_luma_samples=192),
                       pps(tiles={"columns": 3, "rows": 3, "widths": [1, 6], "heights": [2, 1]})],
    "pcm_and_window": [V, sps(pic_width_in_luma_samples=120, pic_height_in_luma_samples=72, conformance_window=(1, 3, 0, 2),
                              pcm={"log2_min_pcm_luma_coding_block_size_minus3": 0,
                                   "log2_diff_max_min_pcm_luma_coding_block_size": 2}), P],
    "vui": [V, sps(vui={"aspect_ratio_idc": 255, "sar_width": 64, "sar_height": 45,
                        "video_signal": (2, 1, (1, 1, 1)), "chroma_loc": (1, 1),
                        "default_display_window": (2, 4, 6, 8), "timing": (1001, 30000),
                        "hrd": _HRD, "restriction": (100, 2, 1, 15, 15)}), P],
    "vps_timing_and_hrd": [vps(vps_timing={"vps_num_units_in_tick": 1, "vps_time_scale": 50,
                                           "vps_poc_proportional_to_timing_flag": 1,
                                           "vps_num_ticks_poc_diff_one_minus1": 1, "hrd": [_HRD]}), S, P],
    "sub_layers": [vps(vps_max_sub_layers_minus1=2, vps_temporal_id_nesting_flag=0,
                       vps_max_dec_pic_buffering_minus1=[2, 3, 4], vps_max_num_reorder_pics=[0, 1, 2]),
                   sps(sps_max_sub_layers_minus1=2, sps_temporal_id_nesting_flag=0,
                       sps_max_dec_pic_buffering_minus1=[2, 3, 4], sps_max_num_reorder_pics=[0, 1, 2],
                       sps_max_latency_increase_plus1=[0, 3, 7]), P],
    "pps_fields": [V, S, pps(pps_pic_parameter_set_id=7, dependent_slice_segments_enabled_flag=1,
                             output_flag_present_flag=1, num_extra_slice_header_bits=2, cabac_init_present_flag=1,
                             num_ref_idx_l0_default_active_minus1=3, num_ref_idx_l1_default_active_minus1=1,
                             init_qp_minus26=-10, constrained_intra_pred_flag=1, transform_skip_enabled_flag=1,
                             diff_cu_qp_delta_depth=2, pps_cb_qp_offset=-4, pps_cr_qp_offset=5,
                             weighted_pred_flag=1, weighted_bipred_flag=1, transquant_bypass_enabled_flag=1,
                             entropy_coding_sync_enabled_flag=1, pps_loop_filter_across_slices_enabled_flag=0,
                             deblocking=(1, 0, -3, 6), lists_modification_present_flag=1,
                             log2_parallel_merge_level_minus2=2)],
}


def main(argv):
    if len(argv) == 3 and argv[0] == "layered":
        print(stream(*layered(int(argv[1]), int(argv[2]))).hex())
        return 0
    if len(argv) == 2 and argv[0] == "picture":
        print(stream(*VALID[argv[1]], slice_unit()).hex())
        return 0
    if argv == ["valid"]:
        for name, units in VALID.items():
            print(name, stream(*units).hex())
        return 0
    if argv == ["cases"]:
        for name, (before, unit, dependent) in CASES.items():
            print(name, stream(*before, unit).hex(), stream(dependent).hex())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
