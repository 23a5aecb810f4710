/*
 * Reads the profile, tier and level fields of a parameter set into the caller's struct, first the
 * general ones and then those of each lower sub-layer; bits of no interest are skipped so that the
 * reader ends exactly behind the structure.
 */
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

int32_t DecodeProfileTierLevel(DecObj* dec, BitReader* br, int32_t profilePresent, int32_t maxSubLayersMinus1,
                               ProfileTierLevel* ptl) {
    // Without the profile part only the level is read, and the general profile fields keep what
    // the caller had in them.
    if (profilePresent) {
        ptl->general_profile_space = static_cast<int32_t>(ReadBits(br, 2));
        if (ptl->general_profile_space != 0)
            DEC_WARN(dec, "The value of general_profile_space is %d, should be equal to 0!", ptl->general_profile_space);
        ptl->general_tier_flag = static_cast<int32_t>(ReadBit(br));
        ptl->general_profile_idc = static_cast<int32_t>(ReadBits(br, 5));
        ptl->general_profile_compatibility_flags = 0;
        // The first flag read lands in bit 0, so compatibility with profile j is tested as bit j.
        for (int j = 0; j < 32; ++j) ptl->general_profile_compatibility_flags |= ReadBit(br) << j;
        ptl->general_progressive_source_flag = static_cast<int32_t>(ReadBit(br));
        ptl->general_interlaced_source_flag = static_cast<int32_t>(ReadBit(br));
        ptl->general_non_packed_constraint_flag = static_cast<int32_t>(ReadBit(br));
        ptl->general_frame_only_constraint_flag = static_cast<int32_t>(ReadBit(br));
        SkipBits(br, 44);  // the constraint flags of later profiles and reserved bits
    }
    ptl->general_level_idc = static_cast<int32_t>(ReadBits(br, 8));
    // The presence flags of all sub-layers come before any sub-layer data, hence two loops.
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        ptl->sub_layer_profile_present_flag[i] = static_cast<int32_t>(ReadBit(br));
        ptl->sub_layer_level_present_flag[i] = static_cast<int32_t>(ReadBit(br));
    }
    // Pads the flags to eight pairs: with 2 sub-layers, 4 flag bits are followed by 12 reserved
    // ones.
    if (maxSubLayersMinus1 > 0) SkipBits(br, 2 * (8 - maxSubLayersMinus1));  // reserved_zero_2bits
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (ptl->sub_layer_profile_present_flag[i]) {
            ptl->sub_layer_profile_space[i] = static_cast<int32_t>(ReadBits(br, 2));
            ptl->sub_layer_tier_flag[i] = static_cast<int32_t>(ReadBit(br));
            ptl->sub_layer_profile_idc[i] = static_cast<int32_t>(ReadBits(br, 5));
            ptl->sub_layer_profile_compatibility_flags[i] = 0;
            for (int j = 0; j < 32; ++j) ptl->sub_layer_profile_compatibility_flags[i] |= ReadBit(br) << j;
            SkipBits(br, 4 + 44);  // source and constraint flags, reserved bits
        }
        if (ptl->sub_layer_level_present_flag[i]) ptl->sub_layer_level_idc[i] = static_cast<int32_t>(ReadBits(br, 8));
    }
    return 0;
}
