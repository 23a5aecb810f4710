// vui_parameters() of an SPS. Of it the decoder uses the sample aspect
// ratio (reported with each picture); the rest is parsed, checked and kept.
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

// Fills an SPS's VUI fields from the bitstream, after first giving some of them the values that
// hold when their syntax is absent. DecodeVUI calls SetVuiDefaults, then reads fields strictly in
// bitstream order, since each presence flag decides which bits come next. Some out-of-range values
// are replaced by a neutral one and decoding goes on; others log an error and return -1, leaving
// the fields read so far in the record. The checks lean on SPS fields such as bit depths, chroma
// format, picture size and profile flags, which must be set beforehand.
void SetVuiDefaults(SpsRecord* sps) {
    VuiParameters* v = &sps->vui;
    v->video_format = 5;
    v->colour_primaries = 2;
    v->transfer_characteristics = 2;
    v->matrix_coeffs = 2;
    v->motion_vectors_over_pic_boundaries_flag = 1;
    v->max_bytes_per_pic_denom = 2;
    v->max_bits_per_min_cu_denom = 1;
    v->log2_max_mv_length_horizontal = 15;
    v->log2_max_mv_length_vertical = 15;
    // Inferred as 1 only if the profile marks the source both progressive and interlaced.
    // DecodeVUI later overwrites this with the coded bit and refuses a 0 in that same case.
    v->frame_field_info_present_flag =
        sps->ptl.general_progressive_source_flag && sps->ptl.general_interlaced_source_flag;
}

// Returns 0 with the reader just behind the VUI, or -1 at the first refused value. vps is
// dereferenced only when timing info is present, but must then be valid.
int32_t DecodeVUI(DecObj* dec, BitReader* br, SpsRecord* sps, const VpsRecord* vps) {
    SetVuiDefaults(sps);
    VuiParameters* v = &sps->vui;
    v->aspect_ratio_info_present_flag = static_cast<int32_t>(ReadBit(br));
    if (v->aspect_ratio_info_present_flag) {
        v->aspect_ratio_idc = static_cast<int32_t>(ReadBits(br, 8));
        // 255 is the extended code: the ratio is sent explicitly as two 16-bit numbers instead of
        // coming from the standard's table.
        if (v->aspect_ratio_idc == 255) {
            v->sar_width = static_cast<int32_t>(ReadBits(br, 16));
            v->sar_height = static_cast<int32_t>(ReadBits(br, 16));
        }
    }
    v->overscan_info_present_flag = static_cast<int32_t>(ReadBit(br));
    if (v->overscan_info_present_flag) v->overscan_appropriate_flag = static_cast<int32_t>(ReadBit(br));
    v->video_signal_type_present_flag = static_cast<int32_t>(ReadBit(br));
    if (v->video_signal_type_present_flag) {
        v->video_format = static_cast<int32_t>(ReadBits(br, 3));
        // Three bits can hold 6 and 7, which are reserved; they become 5, unspecified, and are not
        // an error.
        if (v->video_format > 5) v->video_format = 5;
        v->video_full_range_flag = static_cast<int32_t>(ReadBit(br));
        v->colour_description_present_flag = static_cast<int32_t>(ReadBit(br));
        if (v->colour_description_present_flag) {
            v->colour_primaries = static_cast<int32_t>(ReadBits(br, 8));
            // Reserved primaries fall back to 2, unspecified, so an unknown colour description
            // does not cost the whole SPS. The transfer characteristics below are treated alike,
            // with 15 as their upper limit.
            if (v->colour_primaries == 0 || v->colour_primaries > 9) v->colour_primaries = 2;
            v->transfer_characteristics = static_cast<int32_t>(ReadBits(br, 8));
            if (v->transfer_characteristics == 0 || v->transfer_characteristics > 15) v->transfer_characteristics = 2;
            v->matrix_coeffs = static_cast<int32_t>(ReadBits(br, 8));
            // Value 8 (YCgCo) may need one more chroma bit than luma: 8-bit luma with 9-bit chroma
            // passes in 4:4:4, but is refused in 4:2:0.
            const bool equalDepths = sps->BitDepthC == sps->BitDepthY;
            const bool chroma444 = sps->chroma_format_idc == 3;
            if ((v->matrix_coeffs == 0 && !(equalDepths || chroma444)) ||
                (v->matrix_coeffs == 8 && !(equalDepths || (chroma444 && sps->BitDepthC == sps->BitDepthY + 1)))) {
                DEC_ERROR(dec, "the value of matrix_coeffs is error !");
                return -1;
            }
            if (v->video_full_range_flag && (v->matrix_coeffs == 3 || v->matrix_coeffs > 10)) v->matrix_coeffs = 2;
        }
    }
    v->chroma_loc_info_present_flag = static_cast<int32_t>(ReadBit(br));
    if (v->chroma_loc_info_present_flag) {
        // Chroma sample locations have a meaning only for 4:2:0, which is chroma_format_idc 1.
        if (sps->chroma_format_idc != 1) {
            DEC_ERROR(dec, "the value of chroma_loc_info_present_flag is error !");
            return -1;
        }
        // Both locations are read and checked as locals before either is stored, so a bad bottom
        // value leaves the top field untouched as well.
        const uint32_t top = ReadUe(br);
        if (top > 5) {
            DEC_ERROR(dec, "the value of chroma_sample_loc_type_top_field is error !");
            return -1;
        }
        const uint32_t bottom = ReadUe(br);
        if (bottom > 5) {
            DEC_ERROR(dec, "the value of chroma_sample_loc_type_bottom_field is error !");
            return -1;
        }
        v->chroma_sample_loc_type_top_field = static_cast<int32_t>(top);
        v->chroma_sample_loc_type_bottom_field = static_cast<int32_t>(bottom);
    }
    v->neutral_chroma_indication_flag = static_cast<int32_t>(ReadBit(br));
    v->field_seq_flag = static_cast<int32_t>(ReadBit(br));
    // A profile that promises frames only cannot carry pictures that are single fields.
    if (v->field_seq_flag && sps->ptl.general_frame_only_constraint_flag) {
        DEC_ERROR(dec, "the value of field_seq_flag is error !");
        return -1;
    }
    v->frame_field_info_present_flag = static_cast<int32_t>(ReadBit(br));
    // Field pictures, or a source marked both progressive and interlaced, need per-picture field
    // information to be shown properly, so the flag may not be 0 for them.
    if (!v->frame_field_info_present_flag &&
        (v->field_seq_flag ||
         (sps->ptl.general_progressive_source_flag && sps->ptl.general_interlaced_source_flag))) {
        DEC_ERROR(dec, "the value of frame_field_info_present_flag is error !");
        return -1;
    }
    v->default_display_window_flag = static_cast<int32_t>(ReadBit(br));
    if (v->default_display_window_flag) {
        v->def_disp_win_left_offset = ReadUe(br);
        v->def_disp_win_right_offset = ReadUe(br);
        v->def_disp_win_top_offset = ReadUe(br);
        v->def_disp_win_bottom_offset = ReadUe(br);
        // Summed in 64 bits because each offset can take nearly the full 32-bit range; 4294967295
        // + 1 would wrap to 0 and pass the check below.
        const uint64_t across = uint64_t{v->def_disp_win_left_offset} + v->def_disp_win_right_offset;
        const uint64_t down = uint64_t{v->def_disp_win_top_offset} + v->def_disp_win_bottom_offset;
        // The window must keep some width and height. In 4:2:0 an offset unit is two luma samples,
        // so for a width of 1920 a left and right sum of 959 passes, while 960 would leave
        // nothing.
        if (across >= static_cast<uint64_t>(sps->pic_width_in_luma_samples / 2) ||
            down >= static_cast<uint64_t>(sps->pic_height_in_luma_samples / 2)) {
            DEC_ERROR(dec, "the value of default display window offsets is error !");
            return -1;
        }
    }
    v->vui_timing_info_present_flag = static_cast<int32_t>(ReadBit(br));
    if (v->vui_timing_info_present_flag) {
        v->vui_num_units_in_tick = ReadBits(br, 32);
        // One clock tick lasts vui_num_units_in_tick / vui_time_scale seconds, for instance 1001 /
        // 60000. Zero in either would make the tick or its rate meaningless.
        if (v->vui_num_units_in_tick == 0) {
            DEC_ERROR(dec, "the value of vui_num_units_in_tick is error !");
            return -1;
        }
        v->vui_time_scale = ReadBits(br, 32);
        if (v->vui_time_scale == 0) {
            DEC_ERROR(dec, "the value of vui_time_scale is error !");
            return -1;
        }
        v->vui_poc_proportional_to_timing_flag = static_cast<int32_t>(ReadBit(br));
        // The VPS flag counts only if the VPS carried timing info. If it did and the flag is set,
        // the SPS must agree, both here and in the tick count below.
        const bool vpsPoc = vps->vps_timing_info_present_flag && vps->vps_poc_proportional_to_timing_flag;
        if (vpsPoc && !v->vui_poc_proportional_to_timing_flag) {
            DEC_ERROR(dec,
                      "the value of vui_poc_proportional_to_timing_flag should be equal to "
                      "vps_poc_proportional_to_timing_flag!");
            return -1;
        }
        if (v->vui_poc_proportional_to_timing_flag) {
            v->vui_num_ticks_poc_diff_one_minus1 = ReadUe(br);
            // Every value up to 2^32-2 is legal, so there is no smaller limit to test, only the
            // reader's mark for an invalid code.
            if (v->vui_num_ticks_poc_diff_one_minus1 == UE_INVALID) {
                DEC_ERROR(dec, "The value of vui_num_ticks_poc_diff_one_minus1 is out of the range of 0~2^32-2!");
                return -1;
            }
            if (vpsPoc && v->vui_num_ticks_poc_diff_one_minus1 != vps->vps_num_ticks_poc_diff_one_minus1) {
                DEC_ERROR(dec,
                          "The value of vui_num_ticks_poc_diff_one_minus1 is not equal to "
                          "vps_num_ticks_poc_diff_one_minus1!");
                return -1;
            }
        }
        // The HRD flag is nested in the timing info; without timing info the bit is not in the
        // stream and must not be read.
        v->vui_hrd_parameters_present_flag = static_cast<int32_t>(ReadBit(br));
        if (v->vui_hrd_parameters_present_flag &&
            DecodeHRD(dec, br, 1, sps->sps_max_sub_layers_minus1, &v->hrd) != 0) {
            DEC_ERROR(dec, "DecodeHRD is error !");
            return -1;
        }
    }
    // When this flag is 0, the restriction fields that SetVuiDefaults filled keep those values.
    v->bitstream_restriction_flag = static_cast<int32_t>(ReadBit(br));
    if (v->bitstream_restriction_flag) {
        v->tiles_fixed_structure_flag = static_cast<int32_t>(ReadBit(br));
        v->motion_vectors_over_pic_boundaries_flag = static_cast<int32_t>(ReadBit(br));
        v->restricted_ref_pic_lists_flag = static_cast<int32_t>(ReadBit(br));
        // The limit is tested on the unsigned value, before the cast: a huge code turned into
        // int32_t first could become negative and slip under 4095. The fields below follow the
        // same pattern.
        const uint32_t segmentation = ReadUe(br);
        if (segmentation > 4095) {
            DEC_ERROR(dec, "the value of min_spatial_segmentation_idc is %d,it should be in the range of 0~4095!",
                      static_cast<int32_t>(segmentation));
            return -1;
        }
        v->min_spatial_segmentation_idc = static_cast<int32_t>(segmentation);
        const uint32_t bytesDenom = ReadUe(br);
        if (bytesDenom > 16) {
            DEC_ERROR(dec, "the value of max_bytes_per_pic_denom is %d,it should be less than 17!",
                      static_cast<int32_t>(bytesDenom));
            return -1;
        }
        v->max_bytes_per_pic_denom = static_cast<int32_t>(bytesDenom);
        const uint32_t bitsDenom = ReadUe(br);
        if (bitsDenom > 16) {
            DEC_ERROR(dec, "the value of max_bits_per_min_cu_denom is %d,it should be less than 17!",
                      static_cast<int32_t>(bitsDenom));
            return -1;
        }
        v->max_bits_per_min_cu_denom = static_cast<int32_t>(bitsDenom);
        // A value n limits motion vector components to -2^n to 2^n-1 in quarter luma samples, so
        // 15 allows -32768 to 32767. The horizontal limit accepts 16, the vertical one stops at
        // 15.
        const uint32_t mvH = ReadUe(br);
        if (mvH > 16) {
            DEC_ERROR(dec, "the value of log2_max_mv_length_horizontal is %d,it should be less than 17!",
                      static_cast<int32_t>(mvH));
            return -1;
        }
        v->log2_max_mv_length_horizontal = static_cast<int32_t>(mvH);
        const uint32_t mvV = ReadUe(br);
        if (mvV > 15) {
            DEC_ERROR(dec, "the value of log2_max_mv_length_vertical is %d,it should be less than 16!",
                      static_cast<int32_t>(mvV));
            return -1;
        }
        v->log2_max_mv_length_vertical = static_cast<int32_t>(mvV);
    }
    return 0;
}
