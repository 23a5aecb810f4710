// vps_extension() of a layered stream, for the base layer and one more
// layer: read so that a layer-1 SPS finds its representation format, and
// checked against what this decoder takes on. Only the base layer is
// decoded.
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

namespace {

// Reads the extension in bitstream order, storing in vps->ext what is needed later and reading
// past the rest just to keep the bit position right. DecodeVPSExtension runs the steps: layers and
// their dependencies, output layer sets, representation formats, then buffer sizes. The order is
// fixed by the syntax and by the data, since the number of bits in a later part depends on counts
// and flags from earlier ones. OutputLayerSets lives only for one call and carries the layer
// choices from the set parser to the buffer-size step. The record must have been cleared
// beforehand, because absent fields are not written.
constexpr int32_t MAX_OUTPUT_LAYER_SETS = 5;
constexpr uint32_t MAX_EXTENSION_PTLS = 64;

// The per output-layer-set data the later syntax depends on.
struct OutputLayerSets {
    // The layer set that output layer set i is built on.
    int32_t lsIdx[MAX_OUTPUT_LAYER_SETS];
    // The second index is a position in that layer set's id list, not a layer id; the same holds
    // for necessary.
    int32_t outputLayer[MAX_OUTPUT_LAYER_SETS][MAX_LAYERS];
    int32_t necessary[MAX_OUTPUT_LAYER_SETS][MAX_LAYERS];
};

// The index (0 or 1) of the layer with this nuh_layer_id.
int32_t layerIndexOf(const VpsExtension* e, int32_t nuhLayerId) {
    // An id that matches no entry yields 0, so it is treated as the base layer.
    for (int32_t i = 0; i < MAX_LAYERS; ++i)
        if (e->layer_id_in_nuh[i] == nuhLayerId) return i;
    return 0;
}

int32_t decodeLayers(DecObj* dec, BitReader* br, VpsRecord* vps) {
    VpsExtension* e = &vps->ext;
    const int32_t maxLayersMinus1 = vps->vps_max_layers_minus1;
    if (maxLayersMinus1 > 1) {
        DEC_ERROR(dec, "pstVPS->vps_max_layers_minus1 is %d, it should be in the range of 0~1!", maxLayersMinus1);
        return -1;
    }
    // The second layer's profile and level are decoded into a temporary only to move the reader
    // past them.
    if (maxLayersMinus1 > 0 && vps->vps_base_layer_internal_flag) {
        ProfileTierLevel ptl{};
        DecodeProfileTierLevel(dec, br, 0, vps->vps_max_sub_layers_minus1, &ptl);
    }
    e->splitting_flag = static_cast<int32_t>(ReadBit(br));
    e->NumScalabilityTypes = 0;
    for (int32_t i = 0; i < 16; ++i) {
        e->scalability_mask_flag[i] = static_cast<int32_t>(ReadBit(br));
        e->NumScalabilityTypes += e->scalability_mask_flag[i];
    }
    // With splitting on, the length of the last dimension is not sent: two types with the flag set
    // give one length to read.
    for (int32_t j = 0; j < e->NumScalabilityTypes - e->splitting_flag; ++j)
        e->dimension_id_len_minus1[j] = static_cast<int32_t>(ReadBits(br, 3));
    e->vps_nuh_layer_id_present_flag = static_cast<int32_t>(ReadBit(br));
    e->layer_id_in_nuh[0] = 0;
    for (int32_t i = 1; i <= maxLayersMinus1; ++i) {
        // Without explicit ids a layer's id is its index.
        e->layer_id_in_nuh[i] = e->vps_nuh_layer_id_present_flag ? static_cast<int32_t>(ReadBits(br, 6)) : i;
        // With splitting on, no dimension ids are in the stream and the entries stay 0.
        if (!e->splitting_flag)
            for (int32_t j = 0; j < e->NumScalabilityTypes; ++j)
                e->dimension_id[i][j] = static_cast<int32_t>(ReadBits(br, e->dimension_id_len_minus1[j] + 1));
    }
    // Views: the scalability type 1 (multiview) tells layers apart by view
    // order index; without it every layer belongs to one view.
    int32_t viewDimension = -1;
    // Finds the position of type 1 among the types present, since dimension ids are stored by that
    // position. With mask flags 0 and 1 set, the view dimension is 1; with flags 1 and 2 set, it
    // is 0.
    for (int32_t t = 0, j = 0; t < 16; ++t) {
        if (!e->scalability_mask_flag[t]) continue;
        if (t == 1) viewDimension = j;
        ++j;
    }
    e->NumViews = 1;
    // The base layer's dimension ids are never read and stay 0, so a second view exists when layer
    // 1 has a nonzero view order index.
    if (viewDimension >= 0 && maxLayersMinus1 > 0 && !e->splitting_flag &&
        e->dimension_id[1][viewDimension] != e->dimension_id[0][viewDimension])
        e->NumViews = 2;
    if (e->NumViews > 2) {
        DEC_ERROR(dec, "uiNumViews is %d, it should be in the range of 0~2!", e->NumViews);
        return -1;
    }
    e->view_id_len = static_cast<int32_t>(ReadBits(br, 4));
    if (e->view_id_len > 0)
        for (int32_t i = 0; i < e->NumViews; ++i) e->view_id_val[i] = static_cast<int32_t>(ReadBits(br, e->view_id_len));
    e->NumIndependentLayers = 0;
    for (int32_t i = 0; i <= maxLayersMinus1; ++i) {
        e->NumDirectRefLayers[i] = 0;
        // A layer can depend only on layers before it. Layer 0 has no flags to read and so always
        // counts as independent; layer 1 adds a second independent layer when its flag is 0.
        for (int32_t j = 0; j < i; ++j) {
            e->direct_dependency_flag[i][j] = static_cast<int32_t>(ReadBit(br));
            e->NumDirectRefLayers[i] += e->direct_dependency_flag[i][j];
        }
        if (e->NumDirectRefLayers[i] == 0) ++e->NumIndependentLayers;
    }
    // The count of additional layer sets is in the stream only when there is more than one
    // independent layer. A nonzero count is refused, which is why the field is set to 0 below.
    if (e->NumIndependentLayers > 1) {
        const uint32_t addSets = ReadUe(br);
        if (addSets != 0) {
            DEC_ERROR(dec, "The value of vps_num_add_layer_sets is %d, it should be equal to 0!", static_cast<int32_t>(addSets));
            return -1;
        }
    }
    e->num_add_layer_sets = 0;
    e->vps_sub_layers_max_minus1_present_flag = static_cast<int32_t>(ReadBit(br));
    for (int32_t i = 0; i <= maxLayersMinus1; ++i) {
        // The VPS-wide limit is the default; a value sent for the layer may lower it but not
        // exceed it.
        e->sub_layers_vps_max_minus1[i] = vps->vps_max_sub_layers_minus1;
        if (!e->vps_sub_layers_max_minus1_present_flag) continue;
        e->sub_layers_vps_max_minus1[i] = static_cast<int32_t>(ReadBits(br, 3));
        if (e->sub_layers_vps_max_minus1[i] > vps->vps_max_sub_layers_minus1) {
            DEC_ERROR(dec, "The value of sub_layers_vps_max_minus1 is %d, it should be in the range of 0~max_sub_layers_minus1!",
                      e->sub_layers_vps_max_minus1[i]);
            return -1;
        }
    }
    e->max_tid_ref_present_flag = static_cast<int32_t>(ReadBit(br));
    // The first index is the reference layer and the second the dependent one, the reverse of
    // direct_dependency_flag. Pairs without a direct dependency have no bits here.
    if (e->max_tid_ref_present_flag)
        for (int32_t i = 0; i < maxLayersMinus1; ++i)
            for (int32_t j = i + 1; j <= maxLayersMinus1; ++j)
                if (e->direct_dependency_flag[j][i])
                    e->max_tid_il_ref_pics_plus1[i][j] = static_cast<int32_t>(ReadBits(br, 3));
    e->default_ref_layers_active_flag = static_cast<int32_t>(ReadBit(br));
    return 0;
}

int32_t decodeOutputLayerSets(DecObj* dec, BitReader* br, VpsRecord* vps, OutputLayerSets* ols) {
    VpsExtension* e = &vps->ext;
    const uint32_t ptls = ReadUe(br);
    if (ptls >= MAX_EXTENSION_PTLS) {
        DEC_ERROR(dec, "The value of vps_num_profile_tier_level_minus1 is %d, it should be less than %d!",
                  static_cast<int32_t>(ptls), static_cast<int32_t>(MAX_EXTENSION_PTLS));
        return -1;
    }
    e->vps_num_profile_tier_level_minus1 = static_cast<int32_t>(ptls);
    // With an internal base layer, entry 0 is the VPS's own and entry 1 was read in decodeLayers,
    // so reading resumes at 2; otherwise it resumes at 1. The contents are dropped.
    for (int32_t i = vps->vps_base_layer_internal_flag ? 2 : 1; i <= e->vps_num_profile_tier_level_minus1; ++i) {
        const int32_t present = static_cast<int32_t>(ReadBit(br));
        ProfileTierLevel ptl{};
        DecodeProfileTierLevel(dec, br, present, vps->vps_max_sub_layers_minus1, &ptl);
    }
    const int32_t numLayerSets = vps->vps_num_layer_sets_minus1 + 1 + e->num_add_layer_sets;
    // With a single layer set nothing is sent, num_add_olss stays 0 and the loop below has no
    // rounds.
    if (numLayerSets > 1) {
        const uint32_t addOlss = ReadUe(br);
        // Refusing a large count here keeps the sum below from overflowing.
        if (addOlss >= MAX_OUTPUT_LAYER_SETS) {
            DEC_ERROR(dec, "The value of NumOutputLayerSets is %d, now it supposed to be 3",
                      static_cast<int32_t>(addOlss < 0x7FFFFFFF ? addOlss + numLayerSets : 0x7FFFFFFF));
            return -1;
        }
        e->num_add_olss = static_cast<int32_t>(addOlss);
        e->default_output_layer_idc = static_cast<int32_t>(ReadBits(br, 2));
    }
    e->NumOutputLayerSets = e->num_add_olss + numLayerSets;
    // The total may be at most 4: two layer sets plus 2 additional output sets pass, plus 3 are
    // refused.
    if (e->NumOutputLayerSets >= MAX_OUTPUT_LAYER_SETS) {
        DEC_ERROR(dec, "The value of NumOutputLayerSets is %d, now it supposed to be 3", e->NumOutputLayerSets);
        return -1;
    }
    ols->lsIdx[0] = 0;
    ols->outputLayer[0][0] = 1;
    ols->necessary[0][0] = 1;
    for (int32_t i = 1; i < e->NumOutputLayerSets; ++i) {
        // The first output layer sets map one to one to the layer sets. With two layer sets,
        // additional ones use layer set 1 and no index is read for them.
        int32_t ls = i;
        if (numLayerSets > 2 && i >= numLayerSets)
            ls = static_cast<int32_t>(ReadBits(br, CeilLog2(static_cast<uint32_t>(numLayerSets - 1)))) + 1;
        else if (i >= numLayerSets)
            ls = 1;
        if (ls >= numLayerSets) ls = numLayerSets - 1;
        ols->lsIdx[i] = ls;
        const int32_t layers = vps->NumLayersInIdList[ls];
        // Additional sets, and all sets from 1 up when the default idc is 2, carry one output flag
        // per layer. For the others the flags follow from the idc: 0 outputs every layer, another
        // value only the last in the list, which has the highest id.
        if (i > vps->vps_num_layer_sets_minus1 || e->default_output_layer_idc == 2) {
            for (int32_t j = 0; j < layers; ++j) ols->outputLayer[i][j] = static_cast<int32_t>(ReadBit(br));
        } else {
            for (int32_t j = 0; j < layers; ++j)
                ols->outputLayer[i][j] = e->default_output_layer_idc == 0 || j == layers - 1;
        }
        // A layer is needed when it is output or an output layer depends on it.
        int32_t outputs = 0, highest = 0;
        for (int32_t j = 0; j < layers; ++j) {
            ols->necessary[i][j] = ols->outputLayer[i][j];
            if (ols->outputLayer[i][j]) {
                ++outputs;
                highest = vps->LayerSetLayerIdList[ls][j];
            }
        }
        // Going from the highest layer down lets a layer marked on the way pass the mark on to its
        // own references. If only layer 1 is output and it depends on layer 0, both end up
        // necessary.
        for (int32_t j = layers - 1; j >= 0; --j) {
            if (!ols->necessary[i][j]) continue;
            const int32_t idx = layerIndexOf(e, vps->LayerSetLayerIdList[ls][j]);
            for (int32_t k = 0; k < j; ++k)
                if (e->direct_dependency_flag[idx][layerIndexOf(e, vps->LayerSetLayerIdList[ls][k])])
                    ols->necessary[i][k] = 1;
        }
        // Each necessary layer has an index into the profile list, sized by the list's length:
        // three entries take 2 bits, a single entry none.
        for (int32_t j = 0; j < layers; ++j)
            if (ols->necessary[i][j] && e->vps_num_profile_tier_level_minus1 > 0)
                SkipBits(br, CeilLog2(static_cast<uint32_t>(e->vps_num_profile_tier_level_minus1 + 1)));
        // The flag exists only when exactly one layer is output and that layer has direct
        // references; highest is then that layer's id.
        if (outputs == 1 && e->NumDirectRefLayers[layerIndexOf(e, highest)] > 0) SkipBits(br, 1);  // alt_output_layer_flag
    }
    return 0;
}

void readRepFormat(BitReader* br, RepFormat* f) {
    f->pic_width_vps_in_luma_samples = static_cast<int32_t>(ReadBits(br, 16));
    f->pic_height_vps_in_luma_samples = static_cast<int32_t>(ReadBits(br, 16));
    f->chroma_and_bit_depth_vps_present_flag = static_cast<int32_t>(ReadBit(br));
    // When the flag is 0 the chroma and bit depth fields keep what the record held before, which
    // is 0 after the clearing in DecodeVPS.
    if (f->chroma_and_bit_depth_vps_present_flag) {
        f->chroma_format_vps_idc = static_cast<int32_t>(ReadBits(br, 2));
        if (f->chroma_format_vps_idc == 3) f->separate_colour_plane_vps_flag = static_cast<int32_t>(ReadBit(br));
        f->bit_depth_vps_luma_minus8 = static_cast<int32_t>(ReadBits(br, 4));
        f->bit_depth_vps_chroma_minus8 = static_cast<int32_t>(ReadBits(br, 4));
    }
    f->conformance_window_vps_flag = static_cast<int32_t>(ReadBit(br));
    if (f->conformance_window_vps_flag) {
        f->conf_win_vps_left_offset = ReadUe(br);
        f->conf_win_vps_right_offset = ReadUe(br);
        f->conf_win_vps_top_offset = ReadUe(br);
        f->conf_win_vps_bottom_offset = ReadUe(br);
    }
}

void decodeDpbSizes(BitReader* br, const VpsRecord* vps, const OutputLayerSets* ols) {
    const VpsExtension* e = &vps->ext;
    // Nothing read in this function is kept; it only brings the reader to the dependency types
    // that follow. Output layer set 0 has no sizes in the stream.
    for (int32_t i = 1; i < e->NumOutputLayerSets; ++i) {
        const int32_t ls = ols->lsIdx[i];
        // The number of sub-layer rounds is set by the layer with the most sub-layers in the set.
        int32_t maxSub = 0;
        for (int32_t k = 0; k < vps->NumLayersInIdList[ls]; ++k) {
            const int32_t s = e->sub_layers_vps_max_minus1[layerIndexOf(e, vps->LayerSetLayerIdList[ls][k])];
            if (s > maxSub) maxSub = s;
        }
        const int32_t flagInfo = static_cast<int32_t>(ReadBit(br));
        for (int32_t j = 0; j <= maxSub; ++j) {
            // Sub-layer 0 is present without a flag; higher ones have a flag only when flagInfo is
            // set and are absent otherwise. With maxSub 2 and flagInfo 0, just one group of sizes
            // is read.
            const int32_t present = (j > 0 && flagInfo) ? static_cast<int32_t>(ReadBit(br)) : j == 0;
            if (!present) continue;
            // A base layer supplied from outside has no buffer size here, and neither has a layer
            // the set does not need.
            for (int32_t k = 0; k < vps->NumLayersInIdList[ls]; ++k)
                if (ols->necessary[i][k] && (vps->vps_base_layer_internal_flag || vps->LayerSetLayerIdList[ls][k] != 0))
                    ReadUe(br);  // max_vps_dec_pic_buffering_minus1
            ReadUe(br);          // max_vps_num_reorder_pics
            ReadUe(br);          // max_vps_latency_increase_plus1
        }
    }
}

}  // namespace

int32_t DecodeRepFormats(DecObj* dec, BitReader* br, VpsRecord* vps) {
    VpsExtension* e = &vps->ext;
    const uint32_t count = ReadUe(br);
    // The code is the count minus one, so at most two formats are accepted.
    if (count > 1) {
        DEC_ERROR(dec, "The value of vps_num_rep_formats_minus1 is %d, it should not be larger than 1!",
                  static_cast<int32_t>(count));
        return -1;
    }
    e->vps_num_rep_formats_minus1 = static_cast<int32_t>(count);
    for (uint32_t i = 0; i <= count; ++i) readRepFormat(br, &e->rep_format[i]);
    e->rep_format_idx_present_flag = count > 0 ? static_cast<int32_t>(ReadBit(br)) : 0;
    // By default a layer uses the format with its own index, capped at the last one: two formats
    // give 0 and 1, a single format gives 0 for both layers.
    for (int32_t i = 0; i <= vps->vps_max_layers_minus1; ++i)
        e->vps_rep_format_idx[i] = i < e->vps_num_rep_formats_minus1 ? i : e->vps_num_rep_formats_minus1;
    // An internal base layer gets no explicit index and keeps its default of 0. With two formats
    // each index takes CeilLog2(2) = 1 bit.
    if (e->rep_format_idx_present_flag)
        for (int32_t i = vps->vps_base_layer_internal_flag ? 1 : 0; i <= vps->vps_max_layers_minus1; ++i)
            e->vps_rep_format_idx[i] = static_cast<int32_t>(ReadBits(br, CeilLog2(count + 1)));
    return 0;
}

int32_t DecodeVPSExtension(DecObj* dec, BitReader* br, VpsRecord* vps) {
    VpsExtension* e = &vps->ext;
    // Cleared so that entries for sets or layers that are not filled in read as not output and not
    // necessary.
    OutputLayerSets ols{};
    if (decodeLayers(dec, br, vps) != 0) return -1;
    if (decodeOutputLayerSets(dec, br, vps, &ols) != 0) return -1;
    if (DecodeRepFormats(dec, br, vps) != 0) return -1;
    e->max_one_active_ref_layer_flag = static_cast<int32_t>(ReadBit(br));
    e->vps_poc_lsb_aligned_flag = static_cast<int32_t>(ReadBit(br));
    // Only layers without direct references carry this flag; for the others it stays 0.
    for (int32_t i = 1; i <= vps->vps_max_layers_minus1; ++i)
        if (e->NumDirectRefLayers[i] == 0) e->poc_lsb_not_present_flag[i] = static_cast<int32_t>(ReadBit(br));
    decodeDpbSizes(br, vps, &ols);
    const uint32_t typeLen = ReadUe(br);
    // The types are read with this value plus 2 bits, so the limit of 30 keeps a read within 32
    // bits.
    if (typeLen > 30) {
        DEC_ERROR(dec, "The value of vps_direct_dep_type_len_minus2 is %d, it should be in the range of 0~30!",
                  static_cast<int32_t>(typeLen));
        return -1;
    }
    e->direct_dep_type_len_minus2 = static_cast<int32_t>(typeLen);
    e->direct_dependency_all_layers_flag = static_cast<int32_t>(ReadBit(br));
    const int32_t lastLayer = vps->vps_max_layers_minus1 < MAX_LAYERS ? vps->vps_max_layers_minus1 : MAX_LAYERS - 1;
    // One type is sent for all pairs and stored even where no dependency flag is set. In the other
    // branch only pairs with the flag have a type, and the rest keep 0.
    if (e->direct_dependency_all_layers_flag) {
        const int32_t type = static_cast<int32_t>(ReadBits(br, e->direct_dep_type_len_minus2 + 2));
        for (int32_t i = 1; i <= lastLayer; ++i)
            for (int32_t j = 0; j < i; ++j) e->direct_dependency_type[i][j] = type;
    } else {
        // With an external base layer, pairs involving layer 0 are left out, so for two layers
        // nothing is read.
        for (int32_t i = vps->vps_base_layer_internal_flag ? 1 : 2; i <= lastLayer; ++i)
            for (int32_t j = vps->vps_base_layer_internal_flag ? 0 : 1; j < i; ++j)
                if (e->direct_dependency_flag[i][j])
                    e->direct_dependency_type[i][j] =
                        static_cast<int32_t>(ReadBits(br, e->direct_dep_type_len_minus2 + 2));
    }
    // The VPS VUI and further extension data are not read.
    return 0;
}
