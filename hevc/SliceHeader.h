// Slice segment headers: parsed, checked, and at a picture's first slice
// turned into its picture order count, reference sets and a started
// picture; then the CTU loop of each slice segment.
#pragma once

#include <cstdint>

struct DecObj;
struct BitReader;
struct ShortTermRps;

enum SliceType : int32_t {
    SLICE_B = 0,
    SLICE_P = 1,
    SLICE_I = 2,
};

constexpr int32_t MAX_REF_IDX = 15;       // num_ref_idx_lX_active at most
constexpr int32_t MAX_LONG_TERM_PICS = 33;  // num_long_term_sps + num_long_term_pics at most

struct PredWeightTable {
    int32_t luma_log2_weight_denom;
    int32_t ChromaLog2WeightDenom;
    // [list][reference index]; chroma [..][Cb, Cr].
    int16_t LumaWeight[2][MAX_REF_IDX];
    int16_t LumaOffset[2][MAX_REF_IDX];
    int16_t ChromaWeight[2][MAX_REF_IDX][2];
    int16_t ChromaOffset[2][MAX_REF_IDX][2];
    uint8_t luma_weight_flag[2][MAX_REF_IDX];
    uint8_t chroma_weight_flag[2][MAX_REF_IDX];
};

// One per instance, overwritten by each independent slice segment; a
// dependent segment keeps the fields of the last independent one.
struct SliceHeader {
    int32_t first_slice_segment_in_pic_flag;
    int32_t no_output_of_prior_pics_flag;
    int32_t slice_pic_parameter_set_id;
    int32_t dependent_slice_segment_flag;
    int32_t slice_segment_address;
    int32_t slice_type;
    int32_t pic_output_flag;          // 1 when absent
    int32_t colour_plane_id;
    int32_t slice_pic_order_cnt_lsb;
    int32_t short_term_ref_pic_set_sps_flag;
    int32_t short_term_ref_pic_set_idx;
    const ShortTermRps* pStRps;       // the chosen short-term set
    int32_t num_long_term_sps;
    int32_t num_long_term_pics;
    int32_t lt_idx_sps[MAX_LONG_TERM_PICS];
    int32_t PocLsbLt[MAX_LONG_TERM_PICS];
    int32_t UsedByCurrPicLt[MAX_LONG_TERM_PICS];
    int32_t delta_poc_msb_present_flag[MAX_LONG_TERM_PICS];
    uint32_t delta_poc_msb_cycle_lt[MAX_LONG_TERM_PICS];
    int32_t PocLt[MAX_LONG_TERM_PICS];  // the derived long-term POC (or the LSBs alone)
    int32_t slice_temporal_mvp_enabled_flag;
    int32_t slice_sao_luma_flag;
    int32_t slice_sao_chroma_flag;
    int32_t num_ref_idx_active_override_flag;
    int32_t num_ref_idx_l0_active;
    int32_t num_ref_idx_l1_active;
    int32_t ref_pic_list_modification_flag_l0;
    int32_t ref_pic_list_modification_flag_l1;
    int32_t list_entry_l0[MAX_REF_IDX];
    int32_t list_entry_l1[MAX_REF_IDX];
    int32_t mvd_l1_zero_flag;
    int32_t cabac_init_flag;
    int32_t collocated_from_l0_flag;  // 1 when absent
    int32_t collocated_ref_idx;
    PredWeightTable pwt;
    int32_t MaxNumMergeCand;
    int32_t slice_qp_delta;
    int32_t slice_cb_qp_offset;
    int32_t slice_cr_qp_offset;
    int32_t deblocking_filter_override_flag;
    int32_t slice_deblocking_filter_disabled_flag;
    int32_t slice_beta_offset;        // slice_beta_offset_div2 x 2
    int32_t slice_tc_offset;          // slice_tc_offset_div2 x 2
    int32_t slice_loop_filter_across_slices_enabled_flag;
    int32_t num_entry_point_offsets;
    int32_t offset_len;
    int64_t llEntryPointBitPos;       // where the offsets begin in the payload's bits
    int32_t slice_segment_header_extension_length;
    int32_t SliceQpY;
    int32_t NumPicTotalCurr;
};

// The start of a slice segment header, up to slice_segment_address, with
// its checks (the TemporalId of a later slice, the parameter sets, the
// address): dependent_slice_segment_flag, or IH265D_ERR_SLICE_HEADER.
int32_t DecodeSliceHeaderStart(DecObj* dec, BitReader* br, SliceHeader* sh);

// Parses a slice segment header from the reader; at a picture's first
// slice it also derives the POC and the reference sets and starts the
// picture. Every slice builds its reference lists. 0 or an error code.
int32_t DecodeSliceHeader(DecObj* dec, BitReader* br, SliceHeader* sh);

// pred_weight_table(): 0 or -1 after its message.
int32_t DecodePredWeightTable(DecObj* dec, BitReader* br, SliceHeader* sh);

// The CTU loop of one slice segment, single-threaded, from the reader
// standing behind its header: 0, IH265D_ERR_SLICE_DATA or a CTU syntax
// error. The picture completes at its last CTU.
int32_t DecodeSliceData(DecObj* dec);
