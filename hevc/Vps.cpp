// video_parameter_set_rbsp().
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

#include <cstring>

namespace {

// Parses a video parameter set straight into its slot of the decoder's VPS table. DecodeVPS clears
// the slot, reads the fields in bitstream order and hands the ordering, timing and extension parts
// to helpers that continue from the same bit reader. Range checks come before a value is used as
// an index or loop bound. Once the slot is cleared, a failure goes through fail, which leaves the
// record marked invalid; bValid is set only after the last check.
int32_t fail(VpsRecord* vps) {
    vps->bValid = 0;
    return IH265D_ERR_VPS;
}

int32_t decodeOrderingInfo(DecObj* dec, BitReader* br, VpsRecord* vps) {
    vps->vps_sub_layer_ordering_info_present_flag = static_cast<int32_t>(ReadBit(br));
    const int32_t maxSub = vps->vps_max_sub_layers_minus1;
    // Without the flag only the highest sub-layer's values are in the stream, so the loop runs
    // once, at maxSub.
    for (int32_t i = vps->vps_sub_layer_ordering_info_present_flag ? 0 : maxSub; i <= maxSub; ++i) {
        const uint32_t bufMinus1 = ReadUe(br);
        // The comparison is made on the unsigned value, so a huge code is refused before the cast
        // to a signed integer below.
        if (bufMinus1 >= MAX_DEC_PIC_BUFFERING) {
            DEC_ERROR(dec, "The value of vps_max_dec_pic_buffering[%d] is %d, should be in the range of 1 ~ %d!", i,
                      static_cast<int32_t>(bufMinus1 + 1), MAX_DEC_PIC_BUFFERING + 1);
            return -1;
        }
        vps->vps_max_dec_pic_buffering[i] = static_cast<int32_t>(bufMinus1) + 1;
        const uint32_t reorder = ReadUe(br);
        // Reordering may use at most the buffer size minus one; since that was bounded above, this
        // check also keeps the cast below in range.
        if (reorder > bufMinus1) {
            DEC_ERROR(dec, "The value of vps_num_reorder_pics[%d] is bigger than  vps_max_dec_pic_buffering[%d]-1!", i,
                      i);
            return -1;
        }
        vps->vps_max_num_reorder_pics[i] = static_cast<int32_t>(reorder);
        vps->vps_max_latency_increase_plus1[i] = ReadUe(br);
        if (vps->vps_max_latency_increase_plus1[i] == UE_INVALID) {
            DEC_ERROR(dec, "The value of vps_max_latency_increase_plus1[%d] is out of the range of 0~2^32-1!", i);
            return -1;
        }
    }
    // Sub-layers without their own values take the highest one's; so do the
    // sub-layers above the VPS's, for the SPS comparisons.
    for (int32_t i = 0; i < MAX_SUB_LAYERS; ++i) {
        // True for the entries the loop above has read. With maxSub 2 and the flag clear, only
        // entry 2 qualifies and the rest copy it; with the flag set, entries 0 to 2 keep their own
        // values.
        const bool own = i == maxSub || (vps->vps_sub_layer_ordering_info_present_flag && i < maxSub);
        if (own) continue;
        vps->vps_max_dec_pic_buffering[i] = vps->vps_max_dec_pic_buffering[maxSub];
        vps->vps_max_num_reorder_pics[i] = vps->vps_max_num_reorder_pics[maxSub];
        vps->vps_max_latency_increase_plus1[i] = vps->vps_max_latency_increase_plus1[maxSub];
    }
    return 0;
}

int32_t decodeTimingInfo(DecObj* dec, BitReader* br, VpsRecord* vps) {
    vps->vps_timing_info_present_flag = static_cast<int32_t>(ReadBit(br));
    // Returning here leaves the default tick and time scale that DecodeVPS put in the record
    // before parsing.
    if (!vps->vps_timing_info_present_flag) return 0;
    vps->vps_num_units_in_tick = ReadBits(br, 32);
    // A zero here or in the time scale is only warned about: it replaces the default and parsing
    // goes on.
    if (vps->vps_num_units_in_tick == 0)
        DEC_WARN(dec, "The value of vps_num_units_in_tick is %d, should be bigger than 0!", 0);
    vps->vps_time_scale = ReadBits(br, 32);
    if (vps->vps_time_scale == 0) DEC_WARN(dec, "The value of vps_time_scale is %d, should be bigger than 0!", 0);
    vps->vps_poc_proportional_to_timing_flag = static_cast<int32_t>(ReadBit(br));
    if (vps->vps_poc_proportional_to_timing_flag) {
        vps->vps_num_ticks_poc_diff_one_minus1 = ReadUe(br);
        if (vps->vps_num_ticks_poc_diff_one_minus1 == UE_INVALID) {
            DEC_ERROR(dec, "The value of vps_num_ticks_poc_diff_one_minus1 is out of the range of 0~2^32-1!");
            return -1;
        }
    }
    const uint32_t numHrd = ReadUe(br);
    // Bounds the loop below, which reads one HRD set per round.
    if (numHrd > 1024) {
        DEC_ERROR(dec, "The value of vps_num_hrd_parameters is %d, it should be in the range of 0~1024!",
                  static_cast<int32_t>(numHrd));
        return -1;
    }
    if (numHrd > 1)
        DEC_WARN(dec, "The value of vps_num_hrd_parameters is %d, it should not be bigger than 1!",
                 static_cast<int32_t>(numHrd));
    vps->vps_num_hrd_parameters = static_cast<int32_t>(numHrd);
    for (uint32_t i = 0; i < numHrd; ++i) {
        const uint32_t layerSet = ReadUe(br);
        if (layerSet > 1023) {
            DEC_ERROR(dec, "The value of hrd_layer_set_idx is %d, it should be in the range of 0~1023!",
                      static_cast<int32_t>(layerSet));
            return -1;
        }
        if (layerSet != 0)
            DEC_WARN(dec, "The value of hrd_layer_set_idx is %d, it should be equal to 0!", static_cast<int32_t>(layerSet));
        // The flag is not sent for the first set, which has no earlier one to take common
        // parameters from, so it is inferred as 1.
        const int32_t cprms = i > 0 ? static_cast<int32_t>(ReadBit(br)) : 1;
        if (i == 0 && cprms != 1)
            DEC_WARN(dec, "The value of cprms_present_flag[0] is %d, should be equal to 1!", cprms);
        // Only the first set is kept; the others are read to reach what follows.
        HrdParameters scratch;
        HrdParameters* hrd = &vps->hrd;
        if (i == 0) {
            vps->hrd_layer_set_idx = static_cast<int32_t>(layerSet);
            vps->cprms_present_flag = cprms;
        } else {
            // Starting from a copy of the first set gives defined values to the fields DecodeHRD
            // does not write when the common parameters are absent.
            scratch = vps->hrd;
            hrd = &scratch;
        }
        if (DecodeHRD(dec, br, cprms, vps->vps_max_sub_layers_minus1, hrd) != 0) return -1;
    }
    return 0;
}

}  // namespace

int32_t DecodeVPS(DecObj* dec, BitReader* br) {
    const int32_t id = static_cast<int32_t>(ReadBits(br, 4));
    // Checked before the table is touched, so a VPS with an id beyond the table leaves the stored
    // records as they were.
    if (id > dec->iMaxVPSNum - 1) {
        DEC_ERROR(dec,
                  "The value of vps_video_parameter_set_id is %d, which is more than the value of "
                  "iMaxVPSNumMinus1,Please enlarge the parameter of iMaxVPSNum !",
                  id);
        return IH265D_ERR_VPS;
    }
    VpsRecord* vps = &dec->pVpsTable[id];
    // Drops an earlier VPS with the same id, including its valid mark, even if the new one fails
    // later. The extension parser also relies on this: fields it finds absent from the stream stay
    // 0.
    std::memset(vps, 0, sizeof *vps);
    vps->vps_video_parameter_set_id = id;
    // Defaults for a VPS without timing info: 60000 / 1001 is about 59.94 ticks per second.
    vps->vps_num_units_in_tick = 1001;
    vps->vps_time_scale = 60000;
    if (dec->iMultiLayer) {
        vps->vps_base_layer_internal_flag = static_cast<int32_t>(ReadBit(br));
        vps->vps_base_layer_available_flag = static_cast<int32_t>(ReadBit(br));
    } else {
        // With layers off the two base-layer flags are passed over and taken as 1, whatever the
        // stream says.
        SkipBits(br, 2);
        vps->vps_base_layer_internal_flag = 1;
        vps->vps_base_layer_available_flag = 1;
    }
    vps->vps_max_layers_minus1 = static_cast<int32_t>(ReadBits(br, 6));
    if (vps->vps_max_layers_minus1 > 1) {
        DEC_ERROR(dec, "The value of vps_max_layers_minus1 is %d, should be equal to 0 or 1!", vps->vps_max_layers_minus1);
        return fail(vps);
    }
    vps->vps_max_sub_layers_minus1 = static_cast<int32_t>(ReadBits(br, 3));
    // Three bits hold 0 to 7, so only 7 is refused. The value indexes the sub-layer arrays from
    // here on.
    if (vps->vps_max_sub_layers_minus1 > 6) {
        DEC_ERROR(dec, "The value of vps_max_sub_layers_minus1 is %d, which should be in the range of 0~6!",
                  vps->vps_max_sub_layers_minus1);
        return fail(vps);
    }
    // The NAL unit carrying the VPS cannot belong to a higher temporal sub-layer than the VPS
    // declares.
    if (vps->vps_max_sub_layers_minus1 < dec->stNal.iTemporalId) {
        DEC_ERROR(dec, "The value of iNalTemporalID is %d, which should not be bigger than vps_max_sub_layers_minus1",
                  dec->stNal.iTemporalId);
        return fail(vps);
    }
    vps->vps_temporal_id_nesting_flag = static_cast<int32_t>(ReadBit(br));
    // With a single sub-layer the flag has to be 1; otherwise the VPS is rejected, though the
    // message is logged as a warning.
    if (vps->vps_max_sub_layers_minus1 == 0 && vps->vps_temporal_id_nesting_flag != 1) {
        DEC_WARN(dec,
                 "when vps_max_sub_layers_minus1 is equal to 0,The value of vps_temporal_id_nesting_flag should be "
                 "equal to 1, but now it is %d!",
                 vps->vps_temporal_id_nesting_flag);
        return fail(vps);
    }
    SkipBits(br, 16);  // vps_reserved_0xffff_16bits
    if (DecodeProfileTierLevel(dec, br, 1, vps->vps_max_sub_layers_minus1, &vps->ptl) != 0) return fail(vps);
    if (decodeOrderingInfo(dec, br, vps) != 0) return fail(vps);
    vps->vps_max_layer_id = static_cast<int32_t>(ReadBits(br, 6));
    // Keeps layer ids to 0 and 1, which bounds the inner loop over the inclusion flags below.
    if (vps->vps_max_layer_id >= 2) {
        DEC_ERROR(dec, "The value of vps_max_layer_id is %d, now it supposed to be 1!", vps->vps_max_layer_id);
        return fail(vps);
    }
    const uint32_t layerSets = ReadUe(br);
    if (layerSets >= 2) {
        DEC_ERROR(dec, "The value of vps_num_layer_sets_minus1 is %d, now it supposed to be in the range of 0~1!",
                  static_cast<int32_t>(layerSets));
        return fail(vps);
    }
    vps->vps_num_layer_sets_minus1 = static_cast<int32_t>(layerSets);
    // Layer set 0 is the base layer alone.
    vps->NumLayersInIdList[0] = 1;
    vps->LayerSetLayerIdList[0][0] = 0;
    // Packs the ids of the included layers to the front of the list. For a highest id of 1, flags
    // 0, 1 give the list {1} with length 1, and flags 1, 1 give {0, 1} with length 2.
    for (int32_t i = 1; i <= vps->vps_num_layer_sets_minus1; ++i) {
        int32_t n = 0;
        for (int32_t j = 0; j <= vps->vps_max_layer_id; ++j) {
            vps->layer_id_included_flag[i][j] = static_cast<int32_t>(ReadBit(br));
            if (vps->layer_id_included_flag[i][j]) vps->LayerSetLayerIdList[i][n++] = j;
        }
        vps->NumLayersInIdList[i] = n;
    }
    if (decodeTimingInfo(dec, br, vps) != 0) return fail(vps);
    vps->vps_extension_flag = static_cast<int32_t>(ReadBit(br));
    if (vps->vps_extension_flag) {
        // The extension starts on a byte boundary, so the padding after the flag must be passed
        // first.
        AlignBits(br);
        // The extension is parsed only with layers on and exactly two layers declared. In other
        // cases it is ignored and the VPS is still accepted.
        if (dec->iMultiLayer && vps->vps_max_layers_minus1 == 1 && DecodeVPSExtension(dec, br, vps) != 0)
            return fail(vps);
        // vps_extension2_flag and vps_extension_data_flag carry nothing we use.
    }
    // Set before the report, so the record handed over there is already marked valid.
    vps->bValid = 1;
    ReportAcceptedUnit(dec, NAL_VPS, vps);
    return 0;
}
