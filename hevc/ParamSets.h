// The parameter-set records: what the decoder keeps of each video,
// sequence and picture parameter set, and of the SEI messages it uses.
// Field names follow the H.265 syntax element or variable they hold;
// values of the form "x_minus1" are mostly kept as x. Every record begins
// with its valid flag; a set is parsed straight into the slot of its id,
// the flag cleared first and set only when the whole set is accepted.
#pragma once

#include <cstdint>

constexpr int32_t MAX_SUB_LAYERS = 7;
constexpr int32_t MAX_DEC_PIC_BUFFERING = 17;   // sps_max_dec_pic_buffering_minus1 + 1 at most
constexpr int32_t MAX_RPS_PICS = 17;            // entries of one short-term list
constexpr int32_t MAX_SHORT_TERM_RPS = 64;      // num_short_term_ref_pic_sets below 65
constexpr int32_t MAX_LONG_TERM_SPS = 32;
constexpr int32_t MAX_CPB = 32;
constexpr int32_t MAX_LAYERS = 2;               // layered streams: base layer and one more
constexpr int32_t MAX_TILE_COLUMNS = 20;        // the standard's level limits; see the PPS check
constexpr int32_t USER_DATA_MAX = 2048;

struct ProfileTierLevel {
    int32_t general_profile_space;
    int32_t general_tier_flag;
    int32_t general_profile_idc;
    uint32_t general_profile_compatibility_flags;  // bit j holds flag [j]
    int32_t general_progressive_source_flag;
    int32_t general_interlaced_source_flag;
    int32_t general_non_packed_constraint_flag;
    int32_t general_frame_only_constraint_flag;
    int32_t general_level_idc;
    int32_t sub_layer_profile_present_flag[MAX_SUB_LAYERS];
    int32_t sub_layer_level_present_flag[MAX_SUB_LAYERS];
    int32_t sub_layer_profile_space[MAX_SUB_LAYERS];
    int32_t sub_layer_tier_flag[MAX_SUB_LAYERS];
    int32_t sub_layer_profile_idc[MAX_SUB_LAYERS];
    uint32_t sub_layer_profile_compatibility_flags[MAX_SUB_LAYERS];
    int32_t sub_layer_level_idc[MAX_SUB_LAYERS];
};

struct SubLayerHrd {
    uint32_t bit_rate_value_minus1[MAX_CPB];
    uint32_t cpb_size_value_minus1[MAX_CPB];
    uint32_t cpb_size_du_value_minus1[MAX_CPB];
    uint32_t bit_rate_du_value_minus1[MAX_CPB];
    uint8_t cbr_flag[MAX_CPB];
};

struct HrdParameters {
    int32_t nal_hrd_parameters_present_flag;
    int32_t vcl_hrd_parameters_present_flag;
    int32_t sub_pic_hrd_params_present_flag;
    int32_t tick_divisor_minus2;
    int32_t du_cpb_removal_delay_increment_length_minus1;
    int32_t sub_pic_cpb_params_in_pic_timing_sei_flag;
    int32_t dpb_output_delay_du_length_minus1;
    int32_t bit_rate_scale;
    int32_t cpb_size_scale;
    int32_t cpb_size_du_scale;
    int32_t initial_cpb_removal_delay_length_minus1;
    int32_t au_cpb_removal_delay_length_minus1;
    int32_t dpb_output_delay_length_minus1;
    int32_t fixed_pic_rate_general_flag[MAX_SUB_LAYERS];
    int32_t fixed_pic_rate_within_cvs_flag[MAX_SUB_LAYERS];
    int32_t elemental_duration_in_tc_minus1[MAX_SUB_LAYERS];
    int32_t low_delay_hrd_flag[MAX_SUB_LAYERS];
    int32_t cpb_cnt_minus1[MAX_SUB_LAYERS];
    SubLayerHrd nal[MAX_SUB_LAYERS];
    SubLayerHrd vcl[MAX_SUB_LAYERS];
};

struct RepFormat {
    int32_t pic_width_vps_in_luma_samples;
    int32_t pic_height_vps_in_luma_samples;
    int32_t chroma_and_bit_depth_vps_present_flag;
    int32_t chroma_format_vps_idc;
    int32_t separate_colour_plane_vps_flag;
    int32_t bit_depth_vps_luma_minus8;
    int32_t bit_depth_vps_chroma_minus8;
    int32_t conformance_window_vps_flag;
    uint32_t conf_win_vps_left_offset;
    uint32_t conf_win_vps_right_offset;
    uint32_t conf_win_vps_top_offset;
    uint32_t conf_win_vps_bottom_offset;
};

// The extension of a layered stream's VPS, for its base layer and at most
// one further layer.
struct VpsExtension {
    int32_t splitting_flag;
    int32_t scalability_mask_flag[16];
    int32_t NumScalabilityTypes;
    int32_t dimension_id_len_minus1[16];
    int32_t vps_nuh_layer_id_present_flag;
    int32_t layer_id_in_nuh[MAX_LAYERS];
    int32_t dimension_id[MAX_LAYERS][16];
    int32_t view_id_len;
    int32_t NumViews;
    int32_t view_id_val[MAX_LAYERS];
    int32_t direct_dependency_flag[MAX_LAYERS][MAX_LAYERS];
    int32_t NumDirectRefLayers[MAX_LAYERS];
    int32_t NumIndependentLayers;
    int32_t num_add_layer_sets;
    int32_t vps_sub_layers_max_minus1_present_flag;
    int32_t sub_layers_vps_max_minus1[MAX_LAYERS];
    int32_t max_tid_ref_present_flag;
    int32_t max_tid_il_ref_pics_plus1[MAX_LAYERS][MAX_LAYERS];
    int32_t default_ref_layers_active_flag;
    int32_t vps_num_profile_tier_level_minus1;
    int32_t num_add_olss;
    int32_t default_output_layer_idc;
    int32_t NumOutputLayerSets;
    int32_t vps_num_rep_formats_minus1;
    RepFormat rep_format[MAX_LAYERS];
    int32_t rep_format_idx_present_flag;
    int32_t vps_rep_format_idx[MAX_LAYERS];
    int32_t max_one_active_ref_layer_flag;
    int32_t vps_poc_lsb_aligned_flag;
    int32_t poc_lsb_not_present_flag[MAX_LAYERS];
    int32_t direct_dep_type_len_minus2;
    int32_t direct_dependency_all_layers_flag;
    int32_t direct_dependency_type[MAX_LAYERS][MAX_LAYERS];
};

struct VpsRecord {
    int32_t bValid;
    int32_t vps_video_parameter_set_id;
    int32_t vps_base_layer_internal_flag;
    int32_t vps_base_layer_available_flag;
    int32_t vps_max_layers_minus1;
    int32_t vps_max_sub_layers_minus1;
    int32_t vps_temporal_id_nesting_flag;
    ProfileTierLevel ptl;
    int32_t vps_sub_layer_ordering_info_present_flag;
    int32_t vps_max_dec_pic_buffering[MAX_SUB_LAYERS];  // minus1 + 1
    int32_t vps_max_num_reorder_pics[MAX_SUB_LAYERS];
    uint32_t vps_max_latency_increase_plus1[MAX_SUB_LAYERS];
    int32_t vps_max_layer_id;
    int32_t vps_num_layer_sets_minus1;
    int32_t layer_id_included_flag[MAX_LAYERS][MAX_LAYERS];
    int32_t NumLayersInIdList[MAX_LAYERS];
    int32_t LayerSetLayerIdList[MAX_LAYERS][MAX_LAYERS];
    int32_t vps_timing_info_present_flag;
    uint32_t vps_num_units_in_tick;   // 1001 when absent
    uint32_t vps_time_scale;          // 60000 when absent
    int32_t vps_poc_proportional_to_timing_flag;
    uint32_t vps_num_ticks_poc_diff_one_minus1;
    int32_t vps_num_hrd_parameters;
    int32_t hrd_layer_set_idx;        // of the first HRD set
    int32_t cprms_present_flag;
    HrdParameters hrd;                // the first HRD set; later ones are checked, not kept
    int32_t vps_extension_flag;
    VpsExtension ext;
};

// Scaling lists as coded (up-right diagonal order), after prediction:
// sizeId 0 uses 16 coefficients, the others 64; sizeId 3 has the two
// matrices 0 (intra) and 1 (inter).
struct ScalingLists {
    uint8_t aucList[4][6][64];
    uint8_t aucDc[4][6];   // sizeId 2 and 3: scaling_list_dc_coef_minus8 + 8
};

struct ShortTermRps {
    int32_t bValid;
    int32_t inter_ref_pic_set_prediction_flag;
    int32_t NumNegativePics;
    int32_t NumPositivePics;
    int32_t NumDeltaPocs;
    int32_t DeltaPocS0[MAX_RPS_PICS];
    int32_t DeltaPocS1[MAX_RPS_PICS];
    uint8_t UsedByCurrPicS0[MAX_RPS_PICS];
    uint8_t UsedByCurrPicS1[MAX_RPS_PICS];
};

struct VuiParameters {
    int32_t aspect_ratio_info_present_flag;
    int32_t aspect_ratio_idc;
    int32_t sar_width;
    int32_t sar_height;
    int32_t overscan_info_present_flag;
    int32_t overscan_appropriate_flag;
    int32_t video_signal_type_present_flag;
    int32_t video_format;
    int32_t video_full_range_flag;
    int32_t colour_description_present_flag;
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coeffs;
    int32_t chroma_loc_info_present_flag;
    int32_t chroma_sample_loc_type_top_field;
    int32_t chroma_sample_loc_type_bottom_field;
    int32_t neutral_chroma_indication_flag;
    int32_t field_seq_flag;
    int32_t frame_field_info_present_flag;
    int32_t default_display_window_flag;
    uint32_t def_disp_win_left_offset;
    uint32_t def_disp_win_right_offset;
    uint32_t def_disp_win_top_offset;
    uint32_t def_disp_win_bottom_offset;
    int32_t vui_timing_info_present_flag;
    uint32_t vui_num_units_in_tick;
    uint32_t vui_time_scale;
    int32_t vui_poc_proportional_to_timing_flag;
    uint32_t vui_num_ticks_poc_diff_one_minus1;
    int32_t vui_hrd_parameters_present_flag;
    HrdParameters hrd;
    int32_t bitstream_restriction_flag;
    int32_t tiles_fixed_structure_flag;
    int32_t motion_vectors_over_pic_boundaries_flag;
    int32_t restricted_ref_pic_lists_flag;
    int32_t min_spatial_segmentation_idc;
    int32_t max_bytes_per_pic_denom;
    int32_t max_bits_per_min_cu_denom;
    int32_t log2_max_mv_length_horizontal;
    int32_t log2_max_mv_length_vertical;
};

struct SpsRecord {
    int32_t bValid;
    int32_t iLayerId;   // nuh_layer_id of the unit that carried it
    int32_t sps_video_parameter_set_id;
    int32_t sps_max_sub_layers_minus1;
    int32_t sps_temporal_id_nesting_flag;
    ProfileTierLevel ptl;
    int32_t sps_seq_parameter_set_id;
    int32_t MultiLayerExtSpsFlag;
    int32_t update_rep_format_flag;
    int32_t sps_rep_format_idx;
    int32_t chroma_format_idc;          // always 1
    int32_t separate_colour_plane_flag;
    int32_t SubWidthShift;              // log2 SubWidthC
    int32_t SubHeightShift;
    int32_t pic_width_in_luma_samples;
    int32_t pic_height_in_luma_samples;
    int32_t conformance_window_flag;
    int32_t conf_win_left_offset;
    int32_t conf_win_right_offset;
    int32_t conf_win_top_offset;
    int32_t conf_win_bottom_offset;
    int32_t BitDepthY;
    int32_t BitDepthC;
    int32_t QpBdOffsetY;
    int32_t QpBdOffsetC;
    int32_t log2_max_pic_order_cnt_lsb;
    int32_t sps_sub_layer_ordering_info_present_flag;
    int32_t sps_max_dec_pic_buffering[MAX_SUB_LAYERS];  // minus1 + 1
    int32_t sps_max_num_reorder_pics[MAX_SUB_LAYERS];
    uint32_t sps_max_latency_increase_plus1[MAX_SUB_LAYERS];
    int32_t MinCbLog2SizeY;
    int32_t log2_diff_max_min_luma_coding_block_size;
    int32_t CtbLog2SizeY;
    int32_t CtbSizeY;
    int32_t MinCbSizeY;
    int32_t PicWidthInCtbsY;
    int32_t PicHeightInCtbsY;
    int32_t PicSizeInCtbsY;
    int32_t PicWidthInMinCbsY;
    int32_t PicHeightInMinCbsY;
    int32_t MinTbLog2SizeY;
    int32_t MaxTbLog2SizeY;
    int32_t max_transform_hierarchy_depth_inter;
    int32_t max_transform_hierarchy_depth_intra;
    int32_t scaling_list_enabled_flag;
    int32_t sps_infer_scaling_list_flag;
    int32_t sps_scaling_list_ref_layer_id;
    int32_t sps_scaling_list_data_present_flag;
    ScalingLists scaling;
    int32_t amp_enabled_flag;
    int32_t sample_adaptive_offset_enabled_flag;
    int32_t pcm_enabled_flag;
    int32_t PcmBitDepthY;
    int32_t PcmBitDepthC;
    int32_t Log2MinIpcmCbSizeY;
    int32_t Log2MaxIpcmCbSizeY;
    int32_t pcm_loop_filter_disabled_flag;
    int32_t num_short_term_ref_pic_sets;
    // The SPS's candidates, and behind them one slot for a slice header's own set.
    ShortTermRps stRps[MAX_SHORT_TERM_RPS + 1];
    int32_t long_term_ref_pics_present_flag;
    int32_t num_long_term_ref_pics_sps;
    uint32_t lt_ref_pic_poc_lsb_sps[MAX_LONG_TERM_SPS];
    int32_t used_by_curr_pic_lt_sps_flag[MAX_LONG_TERM_SPS];
    int32_t sps_temporal_mvp_enabled_flag;
    int32_t strong_intra_smoothing_enabled_flag;
    int32_t vui_parameters_present_flag;
    VuiParameters vui;
    int32_t sps_extension_present_flag;
    int32_t sps_range_extension_flag;
    int32_t sps_multilayer_extension_flag;
    int32_t sps_3d_extension_flag;
    int32_t sps_scc_extension_flag;
    int32_t sps_extension_4bits;
    // The range extension's flags are kept; no tool of it is decoded.
    int32_t transform_skip_rotation_enabled_flag;
    int32_t transform_skip_context_enabled_flag;
    int32_t implicit_rdpcm_enabled_flag;
    int32_t explicit_rdpcm_enabled_flag;
    int32_t extended_precision_processing_flag;
    int32_t intra_smoothing_disabled_flag;
    int32_t high_precision_offsets_enabled_flag;
    int32_t persistent_rice_adaptation_enabled_flag;
    int32_t cabac_bypass_alignment_enabled_flag;
    int32_t inter_view_mv_vert_constraint_flag;
};

// Dequantisation factors m x levelScale[qP % 6] in raster order, per
// transform size, matrix (intra Y, Cb, Cr, inter Y, Cb, Cr; for 32x32 intra
// Y and inter Y) and qP % 6.
struct ScalingFactors {
    int16_t as4x4[6][6][16];
    int16_t as8x8[6][6][64];
    int16_t as16x16[6][6][256];
    int16_t as32x32[2][6][1024];
};

struct PpsRecord {
    int32_t bValid;
    int32_t pps_pic_parameter_set_id;
    int32_t pps_seq_parameter_set_id;
    int32_t dependent_slice_segments_enabled_flag;
    int32_t output_flag_present_flag;
    int32_t num_extra_slice_header_bits;
    int32_t sign_data_hiding_enabled_flag;
    int32_t cabac_init_present_flag;
    int32_t num_ref_idx_l0_default_active;   // minus1 + 1
    int32_t num_ref_idx_l1_default_active;
    int32_t init_qp_minus26;
    int32_t constrained_intra_pred_flag;
    int32_t transform_skip_enabled_flag;
    int32_t cu_qp_delta_enabled_flag;
    int32_t diff_cu_qp_delta_depth;
    int32_t pps_cb_qp_offset;
    int32_t pps_cr_qp_offset;
    int32_t pps_slice_chroma_qp_offsets_present_flag;
    int32_t weighted_pred_flag;
    int32_t weighted_bipred_flag;
    int32_t transquant_bypass_enabled_flag;
    int32_t tiles_enabled_flag;
    int32_t entropy_coding_sync_enabled_flag;
    int32_t num_tile_columns;                // 1 without tiles
    int32_t num_tile_rows;
    int32_t uniform_spacing_flag;            // 1 without tiles
    int32_t loop_filter_across_tiles_enabled_flag;  // 1 without tiles
    int32_t pps_loop_filter_across_slices_enabled_flag;
    int32_t deblocking_filter_control_present_flag;
    int32_t deblocking_filter_override_enabled_flag;
    int32_t pps_deblocking_filter_disabled_flag;
    int32_t pps_beta_offset;                 // pps_beta_offset_div2 x 2
    int32_t pps_tc_offset;                   // pps_tc_offset_div2 x 2
    int32_t pps_scaling_list_data_present_flag;
    ScalingLists scaling;
    int32_t lists_modification_present_flag;
    int32_t Log2ParMrgLevel;
    int32_t slice_segment_header_extension_present_flag;
    int32_t pps_extension_present_flag;
    int32_t pps_range_extension_flag;
    int32_t pps_multilayer_extension_flag;
    int32_t pps_3d_extension_flag;
    int32_t pps_scc_extension_flag;
    int32_t pps_extension_4bits;
    int32_t log2_max_transform_skip_block_size_minus2;
    int32_t cross_component_prediction_enabled_flag;
    int32_t chroma_qp_offset_list_enabled_flag;
    int32_t diff_cu_chroma_qp_offset_depth;
    int32_t chroma_qp_offset_list_len_minus1;
    int32_t cb_qp_offset_list[6];
    int32_t cr_qp_offset_list[6];
    int32_t log2_sao_offset_scale_luma;
    int32_t log2_sao_offset_scale_chroma;
    int32_t poc_reset_info_present_flag;
    int32_t pps_infer_scaling_list_flag;
    int32_t pps_scaling_list_ref_layer_id;
    int32_t num_ref_loc_offsets;
    int32_t colour_mapping_enabled_flag;
    // Tile tables (in CTBs): colBd and rowBd hold num_tile_columns + 1 and
    // num_tile_rows + 1 boundaries; the three maps PicSizeInCtbsY entries.
    // Blocks of the pool sized for the rounded maximum picture.
    int32_t* piColBd;
    int32_t* piRowBd;
    int32_t* piCtbAddrRsToTs;
    int32_t* piCtbAddrTsToRs;
    int32_t* piTileId;
    // The picture the tables were built for: its SPS's size in CTBs and CTB
    // size at the time of the parse.
    int32_t iTablesWidthInCtbs;
    int32_t iTablesHeightInCtbs;
    int32_t iTablesCtbLog2Size;
    ScalingFactors factors;
};

struct SeiRecord {
    uint8_t aucUserData[USER_DATA_MAX];   // private user data (payload 240)
    int32_t iUserDataLen;                 // 0 once attached to a picture
    uint32_t auiPrimariesX[3];            // mastering display colour volume (137)
    uint32_t auiPrimariesY[3];
    uint32_t uiWhitePointX;
    uint32_t uiWhitePointY;
    uint32_t uiMaxLuminance;
    uint32_t uiMinLuminance;
    uint32_t uiMaxContentLight;           // content light level (144)
    uint32_t uiMaxPicAverageLight;
};
