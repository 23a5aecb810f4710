// Slice segment headers. What is parsed so far is the start of the header:
// enough to activate the parameter sets, classify the segment and start
// its picture.
#pragma once

#include <cstdint>

struct DecObj;
struct BitReader;

enum SliceType : int32_t {
    SLICE_B = 0,
    SLICE_P = 1,
    SLICE_I = 2,
};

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
};

// Parses a slice segment header from the reader; at a picture's first
// slice it also starts the picture. 0 or an error code.
int32_t DecodeSliceHeader(DecObj* dec, BitReader* br, SliceHeader* sh);
