/*
 * Turns parsed parameter sets, SEI values and slice headers into text, one name=value line per
 * entry under a heading such as @SPS. CollectDumps takes a record with its NAL type, casts it and
 * appends the matching dump to a collector. The conditions follow HEVC syntax, so optional
 * elements are printed where their flags call for them, and values held in derived form are turned
 * back into coded ones. Reference picture sets, tile tables and scaling factors are added in
 * derived form. A slice dump reads the decoder's active SPS and PPS, and a PPS dump needs its SPS,
 * so these must be in place first.
 */
#include "tests/hevc/support/paramdump.h"

#include "hevc/ParamSetParse.h"

#include <sstream>

namespace hevctest {

namespace {

// Appends to a string it does not own, which must outlive it. The order of the calls is the order
// of the lines.
class Dump {
public:
    explicit Dump(std::string* out) : m_out(out) {}
    // Small integer types are promoted to int by std::to_string, so a flag held in a byte prints
    // as 0 or 1 and not as a character.
    template <typename T>
    void operator()(const std::string& name, T value) {
        *m_out += name + "=" + std::to_string(value) + "\n";
    }
    void text(const std::string& name, const std::string& value) { *m_out += name + "=" + value + "\n"; }

private:
    std::string* m_out;
};

std::string idx(const std::string& name, int i) { return name + "[" + std::to_string(i) + "]"; }
// Built on the form with one index: name "a" with 2 and 1 gives a[2][1].
std::string idx(const std::string& name, int i, int j) { return idx(name, i) + "[" + std::to_string(j) + "]"; }

template <typename T>
std::string joined(const T* values, int n) {
    std::string s;
    // The blank goes before each value but the first, so none trails: 3 and 5 give "3 5". A count
    // of 0 gives an empty string, and the entry then ends at its equals sign.
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(values[i]);
    return s;
}

void dumpPtl(Dump& d, const ProfileTierLevel& p, int maxSubLayersMinus1) {
    d("general_profile_space", p.general_profile_space);
    d("general_tier_flag", p.general_tier_flag);
    d("general_profile_idc", p.general_profile_idc);
    // Flag j is bit j counted from the lowest: a stored value of 6 prints 1 for flags 1 and 2 and
    // 0 for the other thirty.
    for (int j = 0; j < 32; ++j) d(idx("general_profile_compatibility_flag", j), (p.general_profile_compatibility_flags >> j) & 1);
    d("general_progressive_source_flag", p.general_progressive_source_flag);
    d("general_interlaced_source_flag", p.general_interlaced_source_flag);
    d("general_non_packed_constraint_flag", p.general_non_packed_constraint_flag);
    d("general_frame_only_constraint_flag", p.general_frame_only_constraint_flag);
    d("general_level_idc", p.general_level_idc);
    // The presence flags of all sub-layers come before the first level, as in the syntax, hence
    // two loops. The highest sub-layer is described by the general values, so with
    // maxSubLayersMinus1 0 neither loop runs.
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        d(idx("sub_layer_profile_present_flag", i), p.sub_layer_profile_present_flag[i]);
        d(idx("sub_layer_level_present_flag", i), p.sub_layer_level_present_flag[i]);
    }
    for (int i = 0; i < maxSubLayersMinus1; ++i)
        if (p.sub_layer_level_present_flag[i]) d(idx("sub_layer_level_idc", i), p.sub_layer_level_idc[i]);
}

// `count` is the number of CPB entries, already one more than the coded cpb_cnt_minus1. With
// subPic set, the two decoding unit values go between the CPB size and cbr_flag.
void dumpSubLayerHrd(Dump& d, const SubLayerHrd& s, int count, int subPic) {
    for (int j = 0; j < count; ++j) {
        d(idx("bit_rate_value_minus1", j), s.bit_rate_value_minus1[j]);
        d(idx("cpb_size_value_minus1", j), s.cpb_size_value_minus1[j]);
        if (subPic) {
            d(idx("cpb_size_du_value_minus1", j), s.cpb_size_du_value_minus1[j]);
            d(idx("bit_rate_du_value_minus1", j), s.bit_rate_du_value_minus1[j]);
        }
        d(idx("cbr_flag", j), s.cbr_flag[j]);
    }
}

void dumpHrd(Dump& d, const HrdParameters& h, int common, int maxSubLayersMinus1) {
    // Covers only the part shared by the sub-layers; the loop further down runs either way. Both
    // callers here pass 1.
    if (common) {
        d("nal_hrd_parameters_present_flag", h.nal_hrd_parameters_present_flag);
        d("vcl_hrd_parameters_present_flag", h.vcl_hrd_parameters_present_flag);
        // Scales and delay lengths are coded only when NAL or VCL parameters follow that use them.
        if (h.nal_hrd_parameters_present_flag || h.vcl_hrd_parameters_present_flag) {
            d("sub_pic_hrd_params_present_flag", h.sub_pic_hrd_params_present_flag);
            if (h.sub_pic_hrd_params_present_flag) {
                d("tick_divisor_minus2", h.tick_divisor_minus2);
                d("du_cpb_removal_delay_increment_length_minus1", h.du_cpb_removal_delay_increment_length_minus1);
                d("sub_pic_cpb_params_in_pic_timing_sei_flag", h.sub_pic_cpb_params_in_pic_timing_sei_flag);
                d("dpb_output_delay_du_length_minus1", h.dpb_output_delay_du_length_minus1);
            }
            d("bit_rate_scale", h.bit_rate_scale);
            d("cpb_size_scale", h.cpb_size_scale);
            // The flag is tested a second time because this element stands after cpb_size_scale in
            // the syntax, away from the other sub-picture elements.
            if (h.sub_pic_hrd_params_present_flag) d("cpb_size_du_scale", h.cpb_size_du_scale);
            d("initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1);
            d("au_cpb_removal_delay_length_minus1", h.au_cpb_removal_delay_length_minus1);
            d("dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
        }
    }
    // The end is included: maxSubLayersMinus1 0 still describes one sub-layer.
    for (int i = 0; i <= maxSubLayersMinus1; ++i) {
        d(idx("fixed_pic_rate_general_flag", i), h.fixed_pic_rate_general_flag[i]);
        // Printed only when coded, but the next test reads it in both cases. The record must
        // therefore hold the inferred 1 when the general flag is 1, else the wrong branch is
        // printed.
        if (!h.fixed_pic_rate_general_flag[i]) d(idx("fixed_pic_rate_within_cvs_flag", i), h.fixed_pic_rate_within_cvs_flag[i]);
        if (h.fixed_pic_rate_within_cvs_flag[i])
            d(idx("elemental_duration_in_tc_minus1", i), h.elemental_duration_in_tc_minus1[i]);
        else
            d(idx("low_delay_hrd_flag", i), h.low_delay_hrd_flag[i]);
        // low_delay_hrd_flag is read even when the branch above printed the duration instead, so
        // the record has to hold 0 for it then.
        if (!h.low_delay_hrd_flag[i]) d(idx("cpb_cnt_minus1", i), h.cpb_cnt_minus1[i]);
        // The NAL block of a sub-layer comes before its VCL block, and both have the same number
        // of entries: a cpb_cnt_minus1 of 0 gives one.
        if (h.nal_hrd_parameters_present_flag)
            dumpSubLayerHrd(d, h.nal[i], h.cpb_cnt_minus1[i] + 1, h.sub_pic_hrd_params_present_flag);
        if (h.vcl_hrd_parameters_present_flag)
            dumpSubLayerHrd(d, h.vcl[i], h.cpb_cnt_minus1[i] + 1, h.sub_pic_hrd_params_present_flag);
    }
}

// Takes the whole SPS and not just its VUI, because the HRD part needs the number of sub-layers.
void dumpVui(Dump& d, const SpsRecord& s) {
    const VuiParameters& v = s.vui;
    d("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
    if (v.aspect_ratio_info_present_flag) {
        d("aspect_ratio_idc", v.aspect_ratio_idc);
        // For 255 the ratio is written out as a width and a height; other values stand for
        // themselves and have no such fields.
        if (v.aspect_ratio_idc == 255) {
            d("sar_width", v.sar_width);
            d("sar_height", v.sar_height);
        }
    }
    d("overscan_info_present_flag", v.overscan_info_present_flag);
    if (v.overscan_info_present_flag) d("overscan_appropriate_flag", v.overscan_appropriate_flag);
    d("video_signal_type_present_flag", v.video_signal_type_present_flag);
    if (v.video_signal_type_present_flag) {
        d("video_format", v.video_format);
        d("video_full_range_flag", v.video_full_range_flag);
        d("colour_description_present_flag", v.colour_description_present_flag);
        if (v.colour_description_present_flag) {
            d("colour_primaries", v.colour_primaries);
            d("transfer_characteristics", v.transfer_characteristics);
            d("matrix_coefficients", v.matrix_coeffs);
        }
    }
    d("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
    if (v.chroma_loc_info_present_flag) {
        d("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
        d("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
    }
    d("neutral_chroma_indication_flag", v.neutral_chroma_indication_flag);
    d("field_seq_flag", v.field_seq_flag);
    d("frame_field_info_present_flag", v.frame_field_info_present_flag);
    d("default_display_window_flag", v.default_display_window_flag);
    // These offsets are separate from the SPS's own conformance window, which DumpSps prints under
    // conf_win names.
    if (v.default_display_window_flag) {
        d("def_disp_win_left_offset", v.def_disp_win_left_offset);
        d("def_disp_win_right_offset", v.def_disp_win_right_offset);
        d("def_disp_win_top_offset", v.def_disp_win_top_offset);
        d("def_disp_win_bottom_offset", v.def_disp_win_bottom_offset);
    }
    d("vui_timing_info_present_flag", v.vui_timing_info_present_flag);
    // HRD parameters are nested inside the timing information, so without timing neither they nor
    // their presence flag get a line.
    if (v.vui_timing_info_present_flag) {
        d("vui_num_units_in_tick", v.vui_num_units_in_tick);
        d("vui_time_scale", v.vui_time_scale);
        d("vui_poc_proportional_to_timing_flag", v.vui_poc_proportional_to_timing_flag);
        if (v.vui_poc_proportional_to_timing_flag) d("vui_num_ticks_poc_diff_one_minus1", v.vui_num_ticks_poc_diff_one_minus1);
        d("vui_hrd_parameters_present_flag", v.vui_hrd_parameters_present_flag);
        // The 1 asks for the common part, which HRD parameters in the VUI always carry.
        if (v.vui_hrd_parameters_present_flag) dumpHrd(d, v.hrd, 1, s.sps_max_sub_layers_minus1);
    }
    d("bitstream_restriction_flag", v.bitstream_restriction_flag);
    if (v.bitstream_restriction_flag) {
        d("tiles_fixed_structure_flag", v.tiles_fixed_structure_flag);
        d("motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
        d("restricted_ref_pic_lists_flag", v.restricted_ref_pic_lists_flag);
        d("min_spatial_segmentation_idc", v.min_spatial_segmentation_idc);
        d("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
        d("max_bits_per_min_cu_denom", v.max_bits_per_min_cu_denom);
        d("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
        d("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
    }
}

// sizeId 3's two matrices carry the standard's numbers 0 and 3.
int standardMatrix(int sizeId, int m) { return sizeId == 3 ? m * 3 : m; }

void dumpScalingLists(Dump& d, const ScalingLists& l) {
    // Size ids 0 to 3 stand for 4x4 up to 32x32. The last has two matrices and the others six,
    // which makes 20 lists.
    for (int s = 0; s < 4; ++s)
        for (int m = 0; m < (s == 3 ? 2 : 6); ++m) {
            // A 4x4 list has 16 coefficients. The larger sizes all have 64, since they are coded
            // as an 8x8 list and scaled up. For size 3 the second matrix prints as
            // ScalingList[3][3].
            d.text(idx("ScalingList", s, standardMatrix(s, m)), joined(l.aucList[s][m], s == 0 ? 16 : 64));
            // Only 16x16 and 32x32 have a DC value of their own, so 8 such lines are printed.
            if (s > 1) d(idx("ScalingDc", s, standardMatrix(s, m)), l.aucDc[s][m]);
        }
}

// The factors of qP % 6 == 0 divided by its level scale (40): the
// standard's ScalingFactor. Every other qP % 6 must be the same factor
// times its own level scale, else the entry says which one is not.
void dumpFactors(Dump& d, const ScalingFactors& f) {
    // Indexed by qP % 6. A factor of 16 is held as 640 for remainder 0 and as 720 for remainder 1,
    // and prints as 16.
    static const int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
    // `auto` lets one body serve tables with rows of 16, 64, 256 or 1024 entries. table[q][i] is
    // the product for remainder q at position i.
    auto emit = [&](int s, int m, auto table, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            const int base = table[0][i] / kLevelScale[0];
            // Checked position by position. For a factor of 16, remainder 2 must hold 816; with
            // 817 at position 0 the entry reads "qP%6=2 differs at 0". The return drops the text
            // gathered so far, so a table gives either its factors or one message.
            for (int q = 1; q < 6; ++q)
                if (table[q][i] != base * kLevelScale[q])
                    return d.text(idx("ScalingFactor", s, standardMatrix(s, m)),
                                  "qP%6=" + std::to_string(q) + " differs at " + std::to_string(i));
            text += (i ? " " : "") + std::to_string(base);
        }
        d.text(idx("ScalingFactor", s, standardMatrix(s, m)), text);
    };
    for (int m = 0; m < 6; ++m) emit(0, m, f.as4x4[m], 16);
    for (int m = 0; m < 6; ++m) emit(1, m, f.as8x8[m], 64);
    for (int m = 0; m < 6; ++m) emit(2, m, f.as16x16[m], 256);
    // Two matrices only, printed with the numbers 0 and 3.
    for (int m = 0; m < 2; ++m) emit(3, m, f.as32x32[m], 1024);
}

}  // namespace

std::string DumpVps(const VpsRecord& v) {
    std::string out = "@VPS\n";
    Dump d(&out);
    d("vps_video_parameter_set_id", v.vps_video_parameter_set_id);
    d("vps_base_layer_internal_flag", v.vps_base_layer_internal_flag);
    d("vps_base_layer_available_flag", v.vps_base_layer_available_flag);
    d("vps_max_layers_minus1", v.vps_max_layers_minus1);
    d("vps_max_sub_layers_minus1", v.vps_max_sub_layers_minus1);
    d("vps_temporal_id_nesting_flag", v.vps_temporal_id_nesting_flag);
    dumpPtl(d, v.ptl, v.vps_max_sub_layers_minus1);
    d("vps_sub_layer_ordering_info_present_flag", v.vps_sub_layer_ordering_info_present_flag);
    // With the flag at 0 one set of values is coded, for the highest sub-layer, so the loop starts
    // at its last index. For vps_max_sub_layers_minus1 2 that prints index 2 alone; with the flag
    // at 1 it prints 0, 1 and 2.
    for (int i = v.vps_sub_layer_ordering_info_present_flag ? 0 : v.vps_max_sub_layers_minus1;
         i <= v.vps_max_sub_layers_minus1; ++i) {
        // The record holds the buffer count itself, so a count of 5 prints as the coded 4.
        d(idx("vps_max_dec_pic_buffering_minus1", i), v.vps_max_dec_pic_buffering[i] - 1);
        d(idx("vps_max_num_reorder_pics", i), v.vps_max_num_reorder_pics[i]);
        d(idx("vps_max_latency_increase_plus1", i), v.vps_max_latency_increase_plus1[i]);
    }
    d("vps_max_layer_id", v.vps_max_layer_id);
    d("vps_num_layer_sets_minus1", v.vps_num_layer_sets_minus1);
    // Layer set 0 is not coded, so the sets start at 1 and a vps_num_layer_sets_minus1 of 0 prints
    // no line.
    for (int i = 1; i <= v.vps_num_layer_sets_minus1; ++i)
        for (int j = 0; j <= v.vps_max_layer_id; ++j) d(idx("layer_id_included_flag", i, j), v.layer_id_included_flag[i][j]);
    d("vps_timing_info_present_flag", v.vps_timing_info_present_flag);
    if (v.vps_timing_info_present_flag) {
        d("vps_num_units_in_tick", v.vps_num_units_in_tick);
        d("vps_time_scale", v.vps_time_scale);
        d("vps_poc_proportional_to_timing_flag", v.vps_poc_proportional_to_timing_flag);
        if (v.vps_poc_proportional_to_timing_flag) d("vps_num_ticks_poc_diff_one_minus1", v.vps_num_ticks_poc_diff_one_minus1);
        d("vps_num_hrd_parameters", v.vps_num_hrd_parameters);
        // Whatever the count says, one HRD structure is printed, under index 0. The first one
        // always carries the common part, hence the 1.
        if (v.vps_num_hrd_parameters > 0) {
            d(idx("hrd_layer_set_idx", 0), v.hrd_layer_set_idx);
            dumpHrd(d, v.hrd, 1, v.vps_max_sub_layers_minus1);
        }
    }
    d("vps_extension_flag", v.vps_extension_flag);
    return out;
}

std::string DumpSps(const SpsRecord& s) {
    std::string out = "@SPS\n";
    Dump d(&out);
    d("sps_video_parameter_set_id", s.sps_video_parameter_set_id);
    d("sps_max_sub_layers_minus1", s.sps_max_sub_layers_minus1);
    d("sps_temporal_id_nesting_flag", s.sps_temporal_id_nesting_flag);
    dumpPtl(d, s.ptl, s.sps_max_sub_layers_minus1);
    d("sps_seq_parameter_set_id", s.sps_seq_parameter_set_id);
    d("chroma_format_idc", s.chroma_format_idc);
    d("pic_width_in_luma_samples", s.pic_width_in_luma_samples);
    d("pic_height_in_luma_samples", s.pic_height_in_luma_samples);
    d("conformance_window_flag", s.conformance_window_flag);
    if (s.conformance_window_flag) {
        d("conf_win_left_offset", s.conf_win_left_offset);
        d("conf_win_right_offset", s.conf_win_right_offset);
        d("conf_win_top_offset", s.conf_win_top_offset);
        d("conf_win_bottom_offset", s.conf_win_bottom_offset);
    }
    // The record holds the real bit depth: 8 prints as 0 and 10 as 2.
    d("bit_depth_luma_minus8", s.BitDepthY - 8);
    d("bit_depth_chroma_minus8", s.BitDepthC - 8);
    // Held as the full log2, so 8, for 256 values of the LSB part, prints as 4.
    d("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb - 4);
    d("sps_sub_layer_ordering_info_present_flag", s.sps_sub_layer_ordering_info_present_flag);
    // The same rule as in DumpVps: with the flag at 0 only the highest sub-layer has values.
    for (int i = s.sps_sub_layer_ordering_info_present_flag ? 0 : s.sps_max_sub_layers_minus1;
         i <= s.sps_max_sub_layers_minus1; ++i) {
        d(idx("sps_max_dec_pic_buffering_minus1", i), s.sps_max_dec_pic_buffering[i] - 1);
        d(idx("sps_max_num_reorder_pics", i), s.sps_max_num_reorder_pics[i]);
        d(idx("sps_max_latency_increase_plus1", i), s.sps_max_latency_increase_plus1[i]);
    }
    // Block sizes are held as log2 of the samples, and a smallest coding block of 8x8 has log2 3
    // and prints as 0.
    d("log2_min_luma_coding_block_size_minus3", s.MinCbLog2SizeY - 3);
    d("log2_diff_max_min_luma_coding_block_size", s.log2_diff_max_min_luma_coding_block_size);
    d("log2_min_luma_transform_block_size_minus2", s.MinTbLog2SizeY - 2);
    // Rebuilt from the two sizes the record keeps: largest 5 and smallest 2, that is 32x32 and
    // 4x4, print as 3.
    d("log2_diff_max_min_luma_transform_block_size", s.MaxTbLog2SizeY - s.MinTbLog2SizeY);
    d("max_transform_hierarchy_depth_inter", s.max_transform_hierarchy_depth_inter);
    d("max_transform_hierarchy_depth_intra", s.max_transform_hierarchy_depth_intra);
    d("scaling_list_enabled_flag", s.scaling_list_enabled_flag);
    if (s.scaling_list_enabled_flag) d("sps_scaling_list_data_present_flag", s.sps_scaling_list_data_present_flag);
    d("amp_enabled_flag", s.amp_enabled_flag);
    d("sample_adaptive_offset_enabled_flag", s.sample_adaptive_offset_enabled_flag);
    d("pcm_enabled_flag", s.pcm_enabled_flag);
    // The PCM fields mean something only with the flag set. Sizes of log2 3 to 5 print as 0 for
    // the smallest and 2 for the difference.
    if (s.pcm_enabled_flag) {
        d("pcm_sample_bit_depth_luma_minus1", s.PcmBitDepthY - 1);
        d("pcm_sample_bit_depth_chroma_minus1", s.PcmBitDepthC - 1);
        d("log2_min_pcm_luma_coding_block_size_minus3", s.Log2MinIpcmCbSizeY - 3);
        d("log2_diff_max_min_pcm_luma_coding_block_size", s.Log2MaxIpcmCbSizeY - s.Log2MinIpcmCbSizeY);
        d("pcm_loop_filter_disabled_flag", s.pcm_loop_filter_disabled_flag);
    }
    d("num_short_term_ref_pic_sets", s.num_short_term_ref_pic_sets);
    d("long_term_ref_pics_present_flag", s.long_term_ref_pics_present_flag);
    if (s.long_term_ref_pics_present_flag) {
        d("num_long_term_ref_pics_sps", s.num_long_term_ref_pics_sps);
        // The two arrays run in parallel: entry i of the second says whether the current picture
        // may use the picture that entry i of the first names.
        for (int i = 0; i < s.num_long_term_ref_pics_sps; ++i) {
            d(idx("lt_ref_pic_poc_lsb_sps", i), s.lt_ref_pic_poc_lsb_sps[i]);
            d(idx("used_by_curr_pic_lt_sps_flag", i), s.used_by_curr_pic_lt_sps_flag[i]);
        }
    }
    d("sps_temporal_mvp_enabled_flag", s.sps_temporal_mvp_enabled_flag);
    d("strong_intra_smoothing_enabled_flag", s.strong_intra_smoothing_enabled_flag);
    d("vui_parameters_present_flag", s.vui_parameters_present_flag);
    if (s.vui_parameters_present_flag) dumpVui(d, s);
    d("sps_extension_present_flag", s.sps_extension_present_flag);
    if (s.sps_extension_present_flag) {
        d("sps_range_extension_flag", s.sps_range_extension_flag);
        d("sps_multilayer_extension_flag", s.sps_multilayer_extension_flag);
        d("sps_3d_extension_flag", s.sps_3d_extension_flag);
        d("sps_scc_extension_flag", s.sps_scc_extension_flag);
        d("sps_extension_4bits", s.sps_extension_4bits);
    }
    // Printed after the extension flags and in derived form: one set can be coded as a difference
    // from another, and these are the lists that result, not the coded elements.
    for (int i = 0; i < s.num_short_term_ref_pic_sets; ++i) {
        const ShortTermRps& r = s.stRps[i];
        d(idx("NumNegativePics", i), r.NumNegativePics);
        d(idx("NumPositivePics", i), r.NumPositivePics);
        // Negative pictures at distances 1 and 3 print as "-1 -3". A set without positive pictures
        // still gets its S1 lines, with nothing behind the equals sign.
        d.text(idx("DeltaPocS0", i), joined(r.DeltaPocS0, r.NumNegativePics));
        d.text(idx("UsedByCurrPicS0", i), joined(r.UsedByCurrPicS0, r.NumNegativePics));
        d.text(idx("DeltaPocS1", i), joined(r.DeltaPocS1, r.NumPositivePics));
        d.text(idx("UsedByCurrPicS1", i), joined(r.UsedByCurrPicS1, r.NumPositivePics));
    }
    // Printed whatever scaling_list_enabled_flag says, so the lists in the record must be filled
    // in either way.
    dumpScalingLists(d, s.scaling);
    return out;
}

// `s` is used for the number of CTBs in the picture and must be the SPS this PPS refers to, as
// that number sets how far piCtbAddrRsToTs is read.
std::string DumpPps(const PpsRecord& p, const SpsRecord& s) {
    std::string out = "@PPS\n";
    Dump d(&out);
    d("pps_pic_parameter_set_id", p.pps_pic_parameter_set_id);
    d("pps_seq_parameter_set_id", p.pps_seq_parameter_set_id);
    d("dependent_slice_segments_enabled_flag", p.dependent_slice_segments_enabled_flag);
    d("output_flag_present_flag", p.output_flag_present_flag);
    d("num_extra_slice_header_bits", p.num_extra_slice_header_bits);
    d("sign_data_hiding_enabled_flag", p.sign_data_hiding_enabled_flag);
    d("cabac_init_present_flag", p.cabac_init_present_flag);
    // The record holds the counts, so a default of one active picture prints as 0.
    d("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active - 1);
    d("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active - 1);
    d("init_qp_minus26", p.init_qp_minus26);
    d("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
    d("transform_skip_enabled_flag", p.transform_skip_enabled_flag);
    d("cu_qp_delta_enabled_flag", p.cu_qp_delta_enabled_flag);
    if (p.cu_qp_delta_enabled_flag) d("diff_cu_qp_delta_depth", p.diff_cu_qp_delta_depth);
    d("pps_cb_qp_offset", p.pps_cb_qp_offset);
    d("pps_cr_qp_offset", p.pps_cr_qp_offset);
    d("pps_slice_chroma_qp_offsets_present_flag", p.pps_slice_chroma_qp_offsets_present_flag);
    d("weighted_pred_flag", p.weighted_pred_flag);
    d("weighted_bipred_flag", p.weighted_bipred_flag);
    d("transquant_bypass_enabled_flag", p.transquant_bypass_enabled_flag);
    d("tiles_enabled_flag", p.tiles_enabled_flag);
    d("entropy_coding_sync_enabled_flag", p.entropy_coding_sync_enabled_flag);
    if (p.tiles_enabled_flag) {
        d("num_tile_columns_minus1", p.num_tile_columns - 1);
        d("num_tile_rows_minus1", p.num_tile_rows - 1);
        d("uniform_spacing_flag", p.uniform_spacing_flag);
        // Uniform spacing follows from the tile counts alone, so only explicit sizes have elements
        // of their own.
        if (!p.uniform_spacing_flag) {
            // Sizes are differences of neighbouring boundaries, in CTBs: boundaries 0, 4 and 10
            // print column_width_minus1[0]=3. The last column and row are not coded, since they
            // take what is left of the picture.
            for (int i = 0; i < p.num_tile_columns - 1; ++i)
                d(idx("column_width_minus1", i), p.piColBd[i + 1] - p.piColBd[i] - 1);
            for (int i = 0; i < p.num_tile_rows - 1; ++i)
                d(idx("row_height_minus1", i), p.piRowBd[i + 1] - p.piRowBd[i] - 1);
        }
        d("loop_filter_across_tiles_enabled_flag", p.loop_filter_across_tiles_enabled_flag);
    }
    d("pps_loop_filter_across_slices_enabled_flag", p.pps_loop_filter_across_slices_enabled_flag);
    d("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
    if (p.deblocking_filter_control_present_flag) {
        d("deblocking_filter_override_enabled_flag", p.deblocking_filter_override_enabled_flag);
        d("pps_deblocking_filter_disabled_flag", p.pps_deblocking_filter_disabled_flag);
        if (!p.pps_deblocking_filter_disabled_flag) {
            // The record holds the offsets already doubled, so -6 prints as the coded -3.
            d("pps_beta_offset_div2", p.pps_beta_offset / 2);
            d("pps_tc_offset_div2", p.pps_tc_offset / 2);
        }
    }
    d("pps_scaling_list_data_present_flag", p.pps_scaling_list_data_present_flag);
    d("lists_modification_present_flag", p.lists_modification_present_flag);
    // Held as the full log2: level 2, which is 4x4, prints as 0.
    d("log2_parallel_merge_level_minus2", p.Log2ParMrgLevel - 2);
    d("slice_segment_header_extension_present_flag", p.slice_segment_header_extension_present_flag);
    d("pps_extension_present_flag", p.pps_extension_present_flag);
    if (p.pps_extension_present_flag) {
        d("pps_range_extension_flag", p.pps_range_extension_flag);
        d("pps_multilayer_extension_flag", p.pps_multilayer_extension_flag);
        d("pps_3d_extension_flag", p.pps_3d_extension_flag);
        d("pps_scc_extension_flag", p.pps_scc_extension_flag);
        d("pps_extension_4bits", p.pps_extension_4bits);
    }
    // n columns have n + 1 boundaries, the last being the picture's edge. These tables are printed
    // without tiles as well, so counts and boundaries must be filled in then too.
    d.text("ColBd", joined(p.piColBd, p.num_tile_columns + 1));
    d.text("RowBd", joined(p.piRowBd, p.num_tile_rows + 1));
    // Entry i is the tile scan address of the CTB with raster address i. A picture of 4x2 CTBs
    // with two tile columns of width 2 prints "0 1 4 5 2 3 6 7".
    d.text("CtbAddrRsToTs", joined(p.piCtbAddrRsToTs, s.PicSizeInCtbsY));
    dumpFactors(d, p.factors);
    return out;
}

// Prints all the fields on each call, whichever message the unit brought, so a value not set by
// this unit shows what the record holds for it.
std::string DumpSei(const SeiRecord& e) {
    std::string out = "@SEI\n";
    Dump d(&out);
    for (int c = 0; c < 3; ++c) {
        d(idx("display_primaries_x", c), e.auiPrimariesX[c]);
        d(idx("display_primaries_y", c), e.auiPrimariesY[c]);
    }
    d("white_point_x", e.uiWhitePointX);
    d("white_point_y", e.uiWhitePointY);
    d("max_display_mastering_luminance", e.uiMaxLuminance);
    d("min_display_mastering_luminance", e.uiMinLuminance);
    d("max_content_light_level", e.uiMaxContentLight);
    d("max_pic_average_light_level", e.uiMaxPicAverageLight);
    return out;
}

// Both active sets are dereferenced at once, so the decoder must have activated them for this
// slice. They decide which elements its header had.
std::string DumpSlice(const SliceHeader& h, const DecObj& dec) {
    std::string out = "@SLICE\n";
    Dump d(&out);
    const NalHeader& nal = dec.stNal;
    const SpsRecord& sps = *dec.pActiveSps;
    const PpsRecord& pps = *dec.pActivePps;
    const int type = nal.iNalUnitType;
    d("nal_unit_type", type);
    d("first_slice_segment_in_pic_flag", h.first_slice_segment_in_pic_flag);
    // Types 16 to 23 are the random access point types, and only their headers carry this flag.
    if (type >= 16 && type <= 23) d("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
    d("slice_pic_parameter_set_id", h.slice_pic_parameter_set_id);
    // The first segment starts at address 0 and cannot be dependent, so neither element is in its
    // header.
    if (!h.first_slice_segment_in_pic_flag) {
        if (pps.dependent_slice_segments_enabled_flag) d("dependent_slice_segment_flag", h.dependent_slice_segment_flag);
        d("slice_segment_address", h.slice_segment_address);
    }
    // A dependent segment takes these values from the slice segment before it; its own header does
    // not have them.
    if (!h.dependent_slice_segment_flag) {
        d("slice_type", h.slice_type);
        if (pps.output_flag_present_flag) d("pic_output_flag", h.pic_output_flag);
        // An IDR picture refers to no earlier picture and its POC LSBs are 0, so neither these nor
        // the reference sets are coded.
        if (!IsIdr(type)) {
            d("slice_pic_order_cnt_lsb", h.slice_pic_order_cnt_lsb);
            d("short_term_ref_pic_set_sps_flag", h.short_term_ref_pic_set_sps_flag);
            // With a single set in the SPS there is nothing to choose and the index is not coded.
            if (h.short_term_ref_pic_set_sps_flag && sps.num_short_term_ref_pic_sets > 1)
                d("short_term_ref_pic_set_idx", h.short_term_ref_pic_set_idx);
            if (sps.long_term_ref_pics_present_flag) {
                if (sps.num_long_term_ref_pics_sps > 0) d("num_long_term_sps", h.num_long_term_sps);
                d("num_long_term_pics", h.num_long_term_pics);
                // Pictures picked from the SPS come first, then those written in the header, under
                // one running index. With one of the first kind and two of the second, index 0 can
                // print lt_idx_sps and indices 1 and 2 print poc_lsb_lt.
                for (int i = 0; i < h.num_long_term_sps + h.num_long_term_pics; ++i) {
                    if (i < h.num_long_term_sps) {
                        // Left out when the SPS lists a single candidate, because the index then
                        // takes no bits.
                        if (sps.num_long_term_ref_pics_sps > 1) d(idx("lt_idx_sps", i), h.lt_idx_sps[i]);
                    } else {
                        d(idx("poc_lsb_lt", i), h.PocLsbLt[i]);
                        d(idx("used_by_curr_pic_lt_flag", i), h.UsedByCurrPicLt[i]);
                    }
                    d(idx("delta_poc_msb_present_flag", i), h.delta_poc_msb_present_flag[i]);
                    if (h.delta_poc_msb_present_flag[i]) d(idx("delta_poc_msb_cycle_lt", i), h.delta_poc_msb_cycle_lt[i]);
                }
            }
            if (sps.sps_temporal_mvp_enabled_flag) d("slice_temporal_mvp_enabled_flag", h.slice_temporal_mvp_enabled_flag);
        }
        if (sps.sample_adaptive_offset_enabled_flag) {
            d("slice_sao_luma_flag", h.slice_sao_luma_flag);
            d("slice_sao_chroma_flag", h.slice_sao_chroma_flag);
        }
        if (h.slice_type != 2) {
            d("num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag);
            // Without the override the counts come from the PPS and are not in the header. Only a
            // B slice has a second list.
            if (h.num_ref_idx_active_override_flag) {
                d("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active - 1);
                if (h.slice_type == 0) d("num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active - 1);
            }
            // With one picture to refer to there is no order to change, so the flags are absent.
            if (pps.lists_modification_present_flag && h.NumPicTotalCurr > 1) {
                d("ref_pic_list_modification_flag_l0", h.ref_pic_list_modification_flag_l0);
                if (h.ref_pic_list_modification_flag_l0)
                    for (int i = 0; i < h.num_ref_idx_l0_active; ++i) d(idx("list_entry_l0", i), h.list_entry_l0[i]);
                if (h.slice_type == 0) {
                    d("ref_pic_list_modification_flag_l1", h.ref_pic_list_modification_flag_l1);
                    if (h.ref_pic_list_modification_flag_l1)
                        for (int i = 0; i < h.num_ref_idx_l1_active; ++i) d(idx("list_entry_l1", i), h.list_entry_l1[i]);
                }
            }
            if (h.slice_type == 0) d("mvd_l1_zero_flag", h.mvd_l1_zero_flag);
            if (pps.cabac_init_present_flag) d("cabac_init_flag", h.cabac_init_flag);
            if (h.slice_temporal_mvp_enabled_flag) {
                if (h.slice_type == 0) d("collocated_from_l0_flag", h.collocated_from_l0_flag);
                // In a P slice the flag is not coded but still picks the list here, so the record
                // must hold the inferred 1. A list with one entry needs no index.
                if ((h.collocated_from_l0_flag ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active) > 1)
                    d("collocated_ref_idx", h.collocated_ref_idx);
            }
            // Each PPS flag governs one slice type: weighted_pred_flag P slices,
            // weighted_bipred_flag B slices.
            if ((pps.weighted_pred_flag && h.slice_type == 1) || (pps.weighted_bipred_flag && h.slice_type == 0)) {
                const PredWeightTable& w = h.pwt;
                d("luma_log2_weight_denom", w.luma_log2_weight_denom);
                // The record holds the resulting chroma denominator: chroma 5 with luma 6 prints
                // as -1.
                d("delta_chroma_log2_weight_denom", w.ChromaLog2WeightDenom - w.luma_log2_weight_denom);
                for (int x = 0; x < (h.slice_type == 0 ? 2 : 1); ++x) {
                    const std::string l = x ? "l1" : "l0";
                    const int n = x ? h.num_ref_idx_l1_active : h.num_ref_idx_l0_active;
                    // All luma flags come first, then all chroma flags, then the weights, as in
                    // the syntax. Joining the three loops would change the order of the lines.
                    for (int i = 0; i < n; ++i) d(idx("luma_weight_" + l + "_flag", i), w.luma_weight_flag[x][i]);
                    for (int i = 0; i < n; ++i) d(idx("chroma_weight_" + l + "_flag", i), w.chroma_weight_flag[x][i]);
                    for (int i = 0; i < n; ++i) {
                        if (w.luma_weight_flag[x][i]) {
                            // The weight for a factor of one is 1 << denominator. With denominator
                            // 6 that is 64, so a LumaWeight of 70 prints as 6.
                            d(idx("delta_luma_weight_" + l, i), w.LumaWeight[x][i] - (1 << w.luma_log2_weight_denom));
                            d(idx("luma_offset_" + l, i), w.LumaOffset[x][i]);
                        }
                        if (w.chroma_weight_flag[x][i])
                            for (int j = 0; j < 2; ++j)
                                d(idx("delta_chroma_weight_" + l, i, j),
                                  w.ChromaWeight[x][i][j] - (1 << w.ChromaLog2WeightDenom));
                    }
                }
            }
            // The record holds the number of candidates: 3 prints as 2.
            d("five_minus_max_num_merge_cand", 5 - h.MaxNumMergeCand);
        }
        d("slice_qp_delta", h.slice_qp_delta);
        if (pps.pps_slice_chroma_qp_offsets_present_flag) {
            d("slice_cb_qp_offset", h.slice_cb_qp_offset);
            d("slice_cr_qp_offset", h.slice_cr_qp_offset);
        }
        if (pps.deblocking_filter_override_enabled_flag) d("deblocking_filter_override_flag", h.deblocking_filter_override_flag);
        // Without an override the header has no deblocking values of its own, and what the record
        // holds gets no line.
        if (h.deblocking_filter_override_flag) {
            d("slice_deblocking_filter_disabled_flag", h.slice_deblocking_filter_disabled_flag);
            if (!h.slice_deblocking_filter_disabled_flag) {
                // Held doubled, as in the PPS: 4 prints as 2.
                d("slice_beta_offset_div2", h.slice_beta_offset / 2);
                d("slice_tc_offset_div2", h.slice_tc_offset / 2);
            }
        }
        // Coded only when SAO or deblocking works on the slice. The disabled flag is read even
        // when it had no line above, so the record must then hold the value taken over from the
        // PPS.
        if (pps.pps_loop_filter_across_slices_enabled_flag &&
            (h.slice_sao_luma_flag || h.slice_sao_chroma_flag || !h.slice_deblocking_filter_disabled_flag))
            d("slice_loop_filter_across_slices_enabled_flag", h.slice_loop_filter_across_slices_enabled_flag);
    }
    // Outside the dependent block, because each slice segment has entry points of its own. The
    // offsets themselves get no line, only their number and their length in bits.
    if (pps.tiles_enabled_flag || pps.entropy_coding_sync_enabled_flag) {
        d("num_entry_point_offsets", h.num_entry_point_offsets);
        if (h.num_entry_point_offsets > 0) d("offset_len_minus1", h.offset_len - 1);
    }
    // Derived, not coded, and printed once per picture, provided the decoder already has a current
    // picture.
    if (h.first_slice_segment_in_pic_flag && dec.pCurPic) d("PicOrderCntVal", dec.pCurPic->iPoc);
    return out;
}

// `context` must point to a DumpCollector whose `dec` is set. The casts rely on nalType telling
// truly what `record` points to.
void CollectDumps(void* context, int32_t nalType, const void* record) {
    auto* c = static_cast<DumpCollector*>(context);
    if (nalType == SLICE_DATA_REPORT) {
        // Kept as a copy instead of text, so it stays usable after the callback returns.
        c->sliceData.push_back(*static_cast<const SliceDataReport*>(record));
        return;
    }
    if (IsDecodedVcl(nalType)) {
        // With `slices` off the header is dropped, yet the return still keeps slice types out of
        // the switch.
        if (c->slices) c->text += DumpSlice(*static_cast<const SliceHeader*>(record), *c->dec);
        return;
    }
    switch (nalType) {
        case NAL_VPS:
            c->text += DumpVps(*static_cast<const VpsRecord*>(record));
            break;
        case NAL_SPS:
            c->text += DumpSps(*static_cast<const SpsRecord*>(record));
            break;
        case NAL_PPS: {
            const auto* pps = static_cast<const PpsRecord*>(record);
            // The SPS is looked up by the id in the PPS, so it must be in the table before the PPS
            // is reported.
            c->text += DumpPps(*pps, c->dec->pSpsTable[pps->pps_seq_parameter_set_id]);
            break;
        }
        // Prefix and suffix units report the same kind of record, so one dump serves both.
        case NAL_SEI_PREFIX:
        case NAL_SEI_SUFFIX:
            c->text += DumpSei(*static_cast<const SeiRecord*>(record));
            break;
        default:
            break;
    }
}

}  // namespace hevctest
