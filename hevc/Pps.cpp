// pic_parameter_set_rbsp(). A PPS's tile tables and dequantisation
// factors are built from its SPS when the PPS is parsed, so a PPS is sent
// after the SPS it refers to.
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Saturates instead of truncating, both for the %d of the messages and for fields stored without a
// range check: a coded 4294967295 becomes 2147483647 and not -1.
int32_t printable(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Column widths (or row heights) in CTBs into `sizes`: uniform, or the
// coded ones with the last taking what is left. -1 when the coded ones
// leave nothing for the last.
int32_t tileSizes(DecObj* dec, BitReader* br, int32_t count, int32_t total, int32_t uniform, int32_t* sizes,
                  const char* what) {
    if (uniform) {
        // Each size is the difference of two rounded-down boundaries, so the sizes add up to
        // `total` exactly. 10 CTBs in 3 tiles have boundaries 0, 3, 6 and 10, which gives sizes 3,
        // 3 and 4.
        for (int32_t i = 0; i < count; ++i)
            sizes[i] = static_cast<int32_t>(((int64_t{i} + 1) * total) / count - (int64_t{i} * total) / count);
        return 0;
    }
    // The sum is kept in 64 bits because a single coded size can already reach 2^32; a 32-bit sum
    // could wrap and slip past the check below.
    int64_t used = 0;
    for (int32_t i = 0; i < count - 1; ++i) {
        const int64_t size = int64_t{ReadUe(br)} + 1;
        used += size;
        sizes[i] = printable(size);
    }
    // Every coded size is at least 1, so one oversized entry is enough to push this below 1 and no
    // check per entry is needed. With 10 CTBs, coded sizes 4 and 3 leave 3 for the last, while 6
    // and 4 leave 0 and fail.
    const int64_t last = total - used;
    if (last < 1) {
        // Only the first letter of `what` is looked at: 'c' selects the column message, anything
        // else the row message.
        if (what[0] == 'c')
            DEC_ERROR(dec, "column_width[%d] of tile is %d, it should be bigger than 0!", count - 1, printable(last));
        else
            DEC_ERROR(dec, "row_height[%d] of tile is %d, it should be bigger than 64!", count - 1, printable(last));
        return -1;
    }
    sizes[count - 1] = static_cast<int32_t>(last);
    return 0;
}

// Reads the tile grid in bitstream order: both counts, the uniform flag, the widths, the heights,
// then the loop filter flag. The counts are limited by the picture size in CTBs before they are
// stored, and that also bounds the loops in tileSizes. Returns -1 after a message, 0 otherwise.
int32_t decodeTiles(DecObj* dec, BitReader* br, const SpsRecord* sps, PpsRecord* pps) {
    const int64_t columns = int64_t{ReadUe(br)} + 1;
    const int64_t rows = int64_t{ReadUe(br)} + 1;
    // Compared in 64 bits before narrowing, so a huge count cannot turn negative and pass. A tile
    // is at least one CTB wide, hence the limit.
    if (columns > sps->PicWidthInCtbsY) {
        DEC_ERROR(dec, "the value of num_tile_columns is %d,it should not be bigger than iPicWidthInCtbsY!",
                  printable(columns));
        return -1;
    }
    if (rows > sps->PicHeightInCtbsY) {
        DEC_ERROR(dec, "the value of num_tile_rows is %d,it should not be bigger than iPicHeightInCtbsY!",
                  printable(rows));
        return -1;
    }
    // A single tile has to be coded with tiles_enabled_flag 0; decodeBody then sets up the 1x1
    // grid itself.
    if (columns == 1 && rows == 1) {
        DEC_ERROR(dec, "num_tile_columns and num_tile_rows should not be both equal to 1!");
        return -1;
    }
    pps->num_tile_columns = static_cast<int32_t>(columns);
    pps->num_tile_rows = static_cast<int32_t>(rows);
    pps->uniform_spacing_flag = static_cast<int32_t>(ReadBit(br));
    // The sizes go into arrays of the decoder and not into the PPS, so the next PPS parsed
    // overwrites them. They must be used before that, which decodeBody does by calling
    // BuildTileScan at its end.
    if (tileSizes(dec, br, pps->num_tile_columns, sps->PicWidthInCtbsY, pps->uniform_spacing_flag,
                  dec->piColumnWidth, "column") != 0)
        return -1;
    if (tileSizes(dec, br, pps->num_tile_rows, sps->PicHeightInCtbsY, pps->uniform_spacing_flag, dec->piRowHeight,
                  "row") != 0)
        return -1;
    // Tiles narrower than 256 or lower than 64 luma samples are reported but still accepted. Three
    // CTBs of 64 make 192 samples and draw the warning; four make 256 and do not.
    for (int32_t i = 0; i < pps->num_tile_columns; ++i)
        if (dec->piColumnWidth[i] * sps->CtbSizeY < 256)
            DEC_WARN(dec, "column_width[%d] of tile is %d, it should be bigger than 256!", i,
                     dec->piColumnWidth[i] * sps->CtbSizeY);
    for (int32_t i = 0; i < pps->num_tile_rows; ++i)
        if (dec->piRowHeight[i] * sps->CtbSizeY < 64)
            DEC_WARN(dec, "row_height[%d] of tile is %d, it should be bigger than 64!", i,
                     dec->piRowHeight[i] * sps->CtbSizeY);
    pps->loop_filter_across_tiles_enabled_flag = static_cast<int32_t>(ReadBit(br));
    return 0;
}

// Fields that are not coded keep the 0 from the memset in DecodePPS: without the control flag, the
// filter stays enabled with zero offsets and no override.
int32_t decodeDeblocking(DecObj* dec, BitReader* br, PpsRecord* pps) {
    pps->deblocking_filter_control_present_flag = static_cast<int32_t>(ReadBit(br));
    if (!pps->deblocking_filter_control_present_flag) return 0;
    pps->deblocking_filter_override_enabled_flag = static_cast<int32_t>(ReadBit(br));
    pps->pps_deblocking_filter_disabled_flag = static_cast<int32_t>(ReadBit(br));
    // With the filter disabled the two offsets are absent from the bitstream; reading them anyway
    // would shift every later field.
    if (pps->pps_deblocking_filter_disabled_flag) return 0;
    // The offset is coded halved. A coded 6 becomes 12 and passes, a coded 7 becomes 14 and fails.
    // Doubling in 64 bits cannot overflow for any coded value.
    const int64_t beta = int64_t{ReadSe(br)} * 2;
    if (beta < -12 || beta > 12) {
        DEC_ERROR(dec, "the value of pps_beta_offset is %d,it should be in the range of -12~12!", printable(beta));
        return -1;
    }
    const int64_t tc = int64_t{ReadSe(br)} * 2;
    if (tc < -12 || tc > 12) {
        DEC_ERROR(dec, "the value of pps_tc_offset is %d,it should be in the range of -12~12!", printable(tc));
        return -1;
    }
    pps->pps_beta_offset = static_cast<int32_t>(beta);
    pps->pps_tc_offset = static_cast<int32_t>(tc);
    return 0;
}

// Depends on transform_skip_enabled_flag, which decodeBody has read before, to know whether the
// first element is present at all.
int32_t decodeRangeExtension(DecObj* dec, BitReader* br, PpsRecord* pps) {
    if (pps->transform_skip_enabled_flag) pps->log2_max_transform_skip_block_size_minus2 = printable(ReadUe(br));
    pps->cross_component_prediction_enabled_flag = static_cast<int32_t>(ReadBit(br));
    pps->chroma_qp_offset_list_enabled_flag = static_cast<int32_t>(ReadBit(br));
    if (pps->chroma_qp_offset_list_enabled_flag) {
        pps->diff_cu_chroma_qp_offset_depth = printable(ReadUe(br));
        const uint32_t lenMinus1 = ReadUe(br);
        // Checked before the loop, which writes lenMinus1 + 1 entries to each list: at most six
        // pairs get through.
        if (lenMinus1 > 5) {
            DEC_ERROR(dec, "the value of chroma_qp_offset_list_len_minus1 is %d, it should be in the range of 0~5!",
                      printable(lenMinus1));
            return -1;
        }
        pps->chroma_qp_offset_list_len_minus1 = static_cast<int32_t>(lenMinus1);
        for (uint32_t i = 0; i <= lenMinus1; ++i) {
            pps->cb_qp_offset_list[i] = ReadSe(br);
            pps->cr_qp_offset_list[i] = ReadSe(br);
        }
    }
    pps->log2_sao_offset_scale_luma = printable(ReadUe(br));
    pps->log2_sao_offset_scale_chroma = printable(ReadUe(br));
    return 0;
}

// Keeps the flags, the reference layer id and the offset count; the offsets themselves are only
// stepped over.
int32_t decodeMultilayerExtension(DecObj* dec, BitReader* br, PpsRecord* pps) {
    pps->poc_reset_info_present_flag = static_cast<int32_t>(ReadBit(br));
    pps->pps_infer_scaling_list_flag = static_cast<int32_t>(ReadBit(br));
    if (pps->pps_infer_scaling_list_flag) pps->pps_scaling_list_ref_layer_id = static_cast<int32_t>(ReadBits(br, 6));
    const uint32_t offsets = ReadUe(br);
    if (offsets > 63) {
        DEC_ERROR(dec, "the value of num_ref_loc_offsets is %d, it should be in the range of 0~63!", printable(offsets));
        return -1;
    }
    pps->num_ref_loc_offsets = static_cast<int32_t>(offsets);
    // The element lengths vary, so every value has to be decoded even though it is dropped;
    // otherwise the colour mapping flag below would be read from the wrong position.
    for (uint32_t i = 0; i < offsets; ++i) {
        SkipBits(br, 6);  // ref_loc_offset_layer_id
        if (ReadBit(br))  // scaled_ref_layer_offset_present_flag
            for (int k = 0; k < 4; ++k) ReadSe(br);
        if (ReadBit(br))  // ref_region_offset_present_flag
            for (int k = 0; k < 4; ++k) ReadSe(br);
        if (ReadBit(br))  // resample_phase_set_present_flag
            for (int k = 0; k < 4; ++k) ReadUe(br);
    }
    pps->colour_mapping_enabled_flag = static_cast<int32_t>(ReadBit(br));
    // The colour mapping table is not read: nothing behind it is used.
    return 0;
}

// All the extension flags come first and the payloads follow in the same order, range before
// multilayer. This is the last part of the PPS that is read, so stopping early leaves no later
// field misplaced.
int32_t decodeExtensions(DecObj* dec, BitReader* br, PpsRecord* pps) {
    pps->pps_extension_present_flag = static_cast<int32_t>(ReadBit(br));
    if (!pps->pps_extension_present_flag) return 0;
    pps->pps_range_extension_flag = static_cast<int32_t>(ReadBit(br));
    pps->pps_multilayer_extension_flag = static_cast<int32_t>(ReadBit(br));
    pps->pps_3d_extension_flag = static_cast<int32_t>(ReadBit(br));
    pps->pps_scc_extension_flag = static_cast<int32_t>(ReadBit(br));
    pps->pps_extension_4bits = static_cast<int32_t>(ReadBits(br, 4));
    if (pps->pps_range_extension_flag && decodeRangeExtension(dec, br, pps) != 0) return -1;
    if (pps->pps_multilayer_extension_flag && decodeMultilayerExtension(dec, br, pps) != 0) return -1;
    // The 3D, screen-content and later extensions: the rest of the unit is
    // not read.
    return 0;
}

// The set proper, into the slot `pps`; -1 after its message.
int32_t decodeBody(DecObj* dec, BitReader* br, PpsRecord* pps) {
    // The unsigned test against 16 runs first, so the cast in the second test cannot yield a
    // negative number. The second test keeps the index inside the number of SPS slots the decoder
    // was set up with.
    const uint32_t spsId = ReadUe(br);
    if (spsId >= 16 || static_cast<int32_t>(spsId) > dec->iMaxSPSNum - 1) {
        DEC_ERROR(dec, "the value of pps_seq_parameter_set_id is %d, it should be less than iMaxSPSNum - 1!",
                  printable(spsId));
        return -1;
    }
    const SpsRecord* sps = &dec->pSpsTable[spsId];
    // Everything below takes limits from this SPS, such as the CTB size, the picture size and the
    // bit depth, so an empty or failed slot cannot be used.
    if (!sps->bValid) {
        DEC_ERROR(dec, "The ID of SPS that current PPS refered is %d, which is not exist!", static_cast<int32_t>(spsId));
        return -1;
    }
    pps->pps_seq_parameter_set_id = static_cast<int32_t>(spsId);
    pps->dependent_slice_segments_enabled_flag = static_cast<int32_t>(ReadBit(br));
    pps->output_flag_present_flag = static_cast<int32_t>(ReadBit(br));
    pps->num_extra_slice_header_bits = static_cast<int32_t>(ReadBits(br, 3));
    pps->sign_data_hiding_enabled_flag = static_cast<int32_t>(ReadBit(br));
    pps->cabac_init_present_flag = static_cast<int32_t>(ReadBit(br));
    const uint32_t l0 = ReadUe(br);
    // At most 14 is accepted, and the value is stored plus one, so the default number of active
    // references lies in 1 to 15.
    if (l0 >= 15) {
        DEC_ERROR(dec, "the value of num_ref_idx_l0_default_active_minus1 is %d, it should be less than 15!",
                  printable(l0));
        return -1;
    }
    const uint32_t l1 = ReadUe(br);
    if (l1 >= 15) {
        DEC_ERROR(dec, "the value of num_ref_idx_l1_default_active_minus1 is %d, it should be less than 15!",
                  printable(l1));
        return -1;
    }
    pps->num_ref_idx_l0_default_active = static_cast<int32_t>(l0) + 1;
    pps->num_ref_idx_l1_default_active = static_cast<int32_t>(l1) + 1;
    // The lower limit moves with the luma bit depth: it is -26 when QpBdOffsetY is 0 and -38 when
    // it is 12.
    const int32_t initQp = ReadSe(br);
    if (initQp < -(26 + sps->QpBdOffsetY) || initQp > 25) {
        DEC_ERROR(dec, "the value of init_qp_minus26 is %d, it should be in the range of -26 to 25!", initQp);
        return -1;
    }
    pps->init_qp_minus26 = initQp;
    pps->constrained_intra_pred_flag = static_cast<int32_t>(ReadBit(br));
    pps->transform_skip_enabled_flag = static_cast<int32_t>(ReadBit(br));
    pps->cu_qp_delta_enabled_flag = static_cast<int32_t>(ReadBit(br));
    // Without CU-level deltas the depth stays 0, which makes UpdateQp treat a whole CTB as one
    // quantisation group.
    if (pps->cu_qp_delta_enabled_flag) {
        const uint32_t depth = ReadUe(br);
        // UpdateQp subtracts the depth from CtbLog2SizeY to get the group size, and this limit
        // stops a group from becoming smaller than the minimum coding block. With 64x64 CTBs and
        // 8x8 minimum blocks, depth 3 is the largest allowed and gives 8x8 groups.
        if (depth > static_cast<uint32_t>(sps->log2_diff_max_min_luma_coding_block_size)) {
            DEC_ERROR(dec, "the value of diff_cu_qp_delta_depth is %d, it should be in the range of 0 to %d!",
                      printable(depth), sps->log2_diff_max_min_luma_coding_block_size);
            return -1;
        }
        pps->diff_cu_qp_delta_depth = static_cast<int32_t>(depth);
    }
    // This offset and the next are stored before they are checked. A rejected value stays in the
    // slot, but DecodePPS marks that slot invalid.
    pps->pps_cb_qp_offset = ReadSe(br);
    if (pps->pps_cb_qp_offset < -12 || pps->pps_cb_qp_offset > 12) {
        DEC_ERROR(dec, "the value of pps_cb_qp_offset is %d, it should be in the range of -12 to 12!",
                  pps->pps_cb_qp_offset);
        return -1;
    }
    pps->pps_cr_qp_offset = ReadSe(br);
    if (pps->pps_cr_qp_offset < -12 || pps->pps_cr_qp_offset > 12) {
        DEC_ERROR(dec, "the value of pps_cr_qp_offset is %d, it should be in the range of -12 to 12!",
                  pps->pps_cr_qp_offset);
        return -1;
    }
    pps->pps_slice_chroma_qp_offsets_present_flag = static_cast<int32_t>(ReadBit(br));
    pps->weighted_pred_flag = static_cast<int32_t>(ReadBit(br));
    pps->weighted_bipred_flag = static_cast<int32_t>(ReadBit(br));
    pps->transquant_bypass_enabled_flag = static_cast<int32_t>(ReadBit(br));
    pps->tiles_enabled_flag = static_cast<int32_t>(ReadBit(br));
    pps->entropy_coding_sync_enabled_flag = static_cast<int32_t>(ReadBit(br));
    if (pps->tiles_enabled_flag && pps->entropy_coding_sync_enabled_flag) {
        DEC_ERROR(dec, "tile and wpp can not be both open!");
        return -1;
    }
    // Values for a picture without tiles. They are set explicitly because the memset leaves 0,
    // which would mean no tiles at all and no filtering across their edges; decodeTiles overwrites
    // them when tiles are on.
    pps->num_tile_columns = 1;
    pps->num_tile_rows = 1;
    pps->uniform_spacing_flag = 1;
    pps->loop_filter_across_tiles_enabled_flag = 1;
    if (pps->tiles_enabled_flag) {
        if (decodeTiles(dec, br, sps, pps) != 0) return -1;
    } else {
        // One tile covering the whole picture, so that the two arrays match the 1x1 grid and hold
        // nothing from an earlier PPS in their first entries.
        dec->piColumnWidth[0] = sps->PicWidthInCtbsY;
        dec->piRowHeight[0] = sps->PicHeightInCtbsY;
    }
    pps->pps_loop_filter_across_slices_enabled_flag = static_cast<int32_t>(ReadBit(br));
    if (decodeDeblocking(dec, br, pps) != 0) return -1;
    pps->pps_scaling_list_data_present_flag = static_cast<int32_t>(ReadBit(br));
    if (pps->pps_scaling_list_data_present_flag) {
        if (!sps->scaling_list_enabled_flag) {
            DEC_ERROR(dec,
                      "the value of pps_scaling_list_data_present_flag is %d,it should be equal to 0 when "
                      "scaling_list_enabled_flag is equal to 0!",
                      pps->pps_scaling_list_data_present_flag);
            return -1;
        }
        // The defaults go in before the coded data is parsed into the same lists.
        SetDefaultScalingLists(&pps->scaling);
        if (DecodeScalingList(dec, br, &pps->scaling) != 0) return -1;
    }
    pps->lists_modification_present_flag = static_cast<int32_t>(ReadBit(br));
    // Coded minus 2. With 64x64 CTBs, where CtbLog2SizeY is 6, a coded 4 is the largest accepted:
    // the merge region may not exceed a CTB.
    const int64_t parMrg = int64_t{ReadUe(br)} + 2;
    if (parMrg > sps->CtbLog2SizeY) {
        DEC_ERROR(dec, "the value of log2_parallel_merge_level is %d,it should not be bigger than CtbLog2SizeY!",
                  printable(parMrg));
        return -1;
    }
    pps->Log2ParMrgLevel = static_cast<int32_t>(parMrg);
    pps->slice_segment_header_extension_present_flag = static_cast<int32_t>(ReadBit(br));
    if (pps->slice_segment_header_extension_present_flag)
        DEC_WARN(dec, "The value of slice_segment_header_extension_present_flag is %d, it should be equal to 0!",
                 pps->slice_segment_header_extension_present_flag);
    if (decodeExtensions(dec, br, pps) != 0) return -1;
    // Reached only after every check has passed. It runs while the decoder's tile size arrays
    // still belong to this PPS.
    BuildTileScan(dec, sps, pps);
    // Records the picture and CTB dimensions the tables were built for, since the SPS slot can
    // change later while this PPS stays.
    pps->iTablesWidthInCtbs = sps->PicWidthInCtbsY;
    pps->iTablesHeightInCtbs = sps->PicHeightInCtbsY;
    pps->iTablesCtbLog2Size = sps->CtbLog2SizeY;
    // Lists sent in the PPS take precedence over those of the SPS. The factors are built even when
    // scaling lists are off; Dequantize looks at them only when scaling_list_enabled_flag is set.
    BuildScalingFactors(pps->pps_scaling_list_data_present_flag ? &pps->scaling : &sps->scaling, &pps->factors);
    return 0;
}

}  // namespace

// Parses one PPS into the slot chosen by its id. A bad id is refused before any slot is touched;
// from then on the old content of the slot is gone, even if the new set turns out to be invalid.
int32_t DecodePPS(DecObj* dec, BitReader* br) {
    const uint32_t id = ReadUe(br);
    if (id >= 64) {
        DEC_ERROR(dec, "the value of pps_pic_parameter_set_id is %d, it should be less than 64 !", printable(id));
        return IH265D_ERR_PPS;
    }
    // The syntax allows 64 ids, but the table holds only iMaxPPSNum; with 16 slots, id 15 fits and
    // id 16 is refused.
    if (static_cast<int32_t>(id) > dec->iMaxPPSNum - 1) {
        DEC_ERROR(dec,
                  "The value of pps_pic_parameter_set_id is %d, which is more than the value of "
                  "iMaxPPSNumMinus1,Please enlarge the parameter of iMaxPPSNum !",
                  static_cast<int32_t>(id));
        return IH265D_ERR_PPS;
    }
    PpsRecord* pps = &dec->pPpsTable[id];
    // Clearing gives every element that is not coded the value 0, and no field of the previous PPS
    // with this id survives.
    std::memset(pps, 0, sizeof *pps);
    // Has to follow the memset, which would wipe whatever this puts into the record, and to
    // precede decodeBody, which builds the tile tables.
    AttachPpsTileTables(dec, pps, static_cast<int32_t>(id));
    pps->pps_pic_parameter_set_id = static_cast<int32_t>(id);
    if (decodeBody(dec, br, pps) != 0) {
        pps->bValid = 0;
        return IH265D_ERR_PPS;
    }
    // Set last, so a slot counts as valid only once its fields and its derived tables are
    // complete. The unit is reported after that.
    pps->bValid = 1;
    ReportAcceptedUnit(dec, NAL_PPS, pps);
    return 0;
}
