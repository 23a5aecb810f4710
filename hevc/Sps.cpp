// seq_parameter_set_rbsp().
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// DecodeSPS ends with this once the table entry has been wiped. Clearing bValid keeps a partly
// filled record from passing as a usable set, and the caller can return the error code in the same
// statement.
int32_t fail(SpsRecord* sps) {
    sps->bValid = 0;
    return IH265D_ERR_SPS;
}

// A value for a "%d" of a message, whatever a damaged unit made of it.
int32_t printable(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Picture size, chroma format, bit depths and conformance window: coded in
// the SPS, or, for a layer-1 SPS of a layered stream, taken from the VPS's
// representation format.
int32_t decodeFormat(DecObj* dec, BitReader* br, SpsRecord* sps, const VpsRecord* vps) {
    // The window offsets start at 0 so that a set without a conformance window runs through the
    // same range checks below as one that has it.
    uint32_t chroma, width, height, left = 0, right = 0, top = 0, bottom = 0, depthY, depthC;
    if (sps->MultiLayerExtSpsFlag) {
        sps->update_rep_format_flag = static_cast<int32_t>(ReadBit(br));
        // Layer 1 uses the format the VPS assigns to it unless the SPS carries its own 8-bit
        // index. Either way only an index into the VPS's list is taken, not the sizes themselves.
        int32_t idx = vps->ext.vps_rep_format_idx[1];
        if (sps->update_rep_format_flag) idx = static_cast<int32_t>(ReadBits(br, 8));
        // The index is about to address rep_format, so it must be 0 or 1 and must not pass the
        // last format the VPS sent. With vps_num_rep_formats_minus1 at 0, an index of 1 is
        // refused.
        if (idx > 1 || idx > vps->ext.vps_num_rep_formats_minus1) {
            DEC_ERROR(dec, "The value of repFormatIdx is %d, now it should be larger than 1!", idx);
            return -1;
        }
        sps->sps_rep_format_idx = idx;
        const RepFormat& f = vps->ext.rep_format[idx];
        chroma = static_cast<uint32_t>(f.chroma_format_vps_idc);
        width = static_cast<uint32_t>(f.pic_width_vps_in_luma_samples);
        height = static_cast<uint32_t>(f.pic_height_vps_in_luma_samples);
        sps->conformance_window_flag = f.conformance_window_vps_flag;
        left = f.conf_win_vps_left_offset;
        right = f.conf_win_vps_right_offset;
        top = f.conf_win_vps_top_offset;
        bottom = f.conf_win_vps_bottom_offset;
        depthY = static_cast<uint32_t>(f.bit_depth_vps_luma_minus8);
        depthC = static_cast<uint32_t>(f.bit_depth_vps_chroma_minus8);
    } else {
        chroma = ReadUe(br);
        // This has to be tested before reading on: for chroma_format_idc 3 the syntax puts one
        // more flag ahead of the width, which is not read here, so the fields after it would be
        // misaligned.
        if (chroma != 1) {
            DEC_ERROR(dec, "The value of chroma_format_idc is %d, should be equal to 1!", static_cast<int32_t>(chroma));
            return -1;
        }
        width = ReadUe(br);
        height = ReadUe(br);
        sps->conformance_window_flag = static_cast<int32_t>(ReadBit(br));
        if (sps->conformance_window_flag) {
            left = ReadUe(br);
            right = ReadUe(br);
            top = ReadUe(br);
            bottom = ReadUe(br);
        }
        depthY = ReadUe(br);
        depthC = ReadUe(br);
    }
    // The coded branch has already made this test, so here it covers the value taken from the
    // VPS's representation format.
    if (chroma != 1) {
        DEC_ERROR(dec, "The value of chroma_format_idc is %d, should be equal to 1!", static_cast<int32_t>(chroma));
        return -1;
    }
    // The size is checked here, before anything sized for the maximum
    // picture is filled from the set (a PPS builds its tile tables from it).
    if (width > static_cast<uint32_t>(dec->iMaxWidth)) {
        // The two size errors return their own codes instead of -1. DecodeSPS turns only -1 into
        // the general SPS error and hands these on unchanged, so a caller can tell an oversized
        // picture from a damaged set.
        DEC_ERROR(dec, "PicWidthInSamplesY is %d, should be less than or equal to %d!", printable(width), dec->iMaxWidth);
        return IH265D_ERR_MAX_WIDTH;
    }
    if (height > static_cast<uint32_t>(dec->iMaxHeight)) {
        DEC_ERROR(dec, "PicHeightInSamplesY is %d, should be less than or equal to %d!", printable(height),
                  dec->iMaxHeight);
        return IH265D_ERR_MAX_HEIGHT;
    }
    sps->chroma_format_idc = 1;
    sps->SubWidthShift = 1;
    sps->SubHeightShift = 1;
    sps->pic_width_in_luma_samples = static_cast<int32_t>(width);
    sps->pic_height_in_luma_samples = static_cast<int32_t>(height);
    // The offsets count chroma samples: twice as many luma samples.
    const uint32_t halfW = width / 2, halfH = height / 2;
    // Each offset must stay below half the luma size, the size of a 4:2:0 chroma plane. A width or
    // height of 0 or 1 also ends here, since its half is 0 and even an offset of 0 reaches it.
    if (left >= halfW || right >= halfW || top >= halfH || bottom >= halfH) {
        DEC_ERROR(dec, "The value of conf_win_left_offset or conf_win_right_offset is error!");
        return -1;
    }
    // Both sides together must leave at least one chroma column. At width 1920 the half is 960, so
    // offsets 500 and 459 pass and 500 and 460 do not. The rows are treated alike: height 1088
    // with a bottom offset of 4 crops 8 luma rows and leaves 1080.
    if (uint64_t{left} + right >= halfW) {
        DEC_ERROR(dec, "The value of conf_win_left_offset and conf_win_right_offset is error!");
        return -1;
    }
    if (uint64_t{top} + bottom >= halfH) {
        DEC_ERROR(dec, "The value of conf_win_top_offset and conf_win_bottom_offset is error!");
        return -1;
    }
    sps->conf_win_left_offset = static_cast<int32_t>(left);
    sps->conf_win_right_offset = static_cast<int32_t>(right);
    sps->conf_win_top_offset = static_cast<int32_t>(top);
    sps->conf_win_bottom_offset = static_cast<int32_t>(bottom);
    // The coded values are depths minus 8, so 0 is the only one accepted. The fixed depths of 8
    // and the zero QP offsets stored below follow from that.
    if (depthY != 0) {
        DEC_ERROR(dec, "The value of bit_depth_luma is %d, should be equal to 8!", printable(int64_t{depthY} + 8));
        return -1;
    }
    if (depthC != 0) {
        DEC_ERROR(dec, "The value of bit_depth_chroma is %d, should be equal to 8!", printable(int64_t{depthC} + 8));
        return -1;
    }
    sps->BitDepthY = 8;
    sps->BitDepthC = 8;
    sps->QpBdOffsetY = 0;
    sps->QpBdOffsetC = 0;
    return 0;
}

// Fills the buffering, reorder and latency limits for all MAX_SUB_LAYERS entries, not just the
// coded ones, so an entry above sps_max_sub_layers_minus1 still holds usable limits. The VPS
// limits are upper bounds for buffering and reordering, and neither may fall from one sub-layer to
// the next.
int32_t decodeOrderingInfo(DecObj* dec, BitReader* br, SpsRecord* sps, const VpsRecord* vps) {
    const int32_t maxSub = sps->sps_max_sub_layers_minus1;
    if (sps->MultiLayerExtSpsFlag) {
        // A layer-1 SPS of a layered stream carries none: the VPS's hold.
        for (int32_t i = 0; i < MAX_SUB_LAYERS; ++i) {
            sps->sps_max_dec_pic_buffering[i] = vps->vps_max_dec_pic_buffering[i];
            sps->sps_max_num_reorder_pics[i] = vps->vps_max_num_reorder_pics[i];
            sps->sps_max_latency_increase_plus1[i] = vps->vps_max_latency_increase_plus1[i];
        }
        return 0;
    }
    sps->sps_sub_layer_ordering_info_present_flag = static_cast<int32_t>(ReadBit(br));
    // Without the present flag only one group is coded, and it belongs to the highest sub-layer.
    // The loop then starts at maxSub and runs once; with the flag it runs from 0 to maxSub.
    for (int32_t i = sps->sps_sub_layer_ordering_info_present_flag ? 0 : maxSub; i <= maxSub; ++i) {
        const uint32_t bufMinus1 = ReadUe(br);
        if (bufMinus1 >= MAX_DEC_PIC_BUFFERING) {
            DEC_ERROR(dec, "The value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering is %d, should be less than %d!",
                      i, printable(int64_t{bufMinus1} + 1), MAX_DEC_PIC_BUFFERING + 1);
            return -1;
        }
        // The record holds the number of pictures, one more than the coded value, so a coded 4 is
        // stored as 5. The bound on the coded value was tested first, which keeps the cast and the
        // addition in range.
        const int32_t buffering = static_cast<int32_t>(bufMinus1) + 1;
        if (buffering > vps->vps_max_dec_pic_buffering[i]) {
            DEC_ERROR(dec,
                      "The value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering is %d, should not be bigger "
                      "than vps_max_dec_pic_buffering!",
                      i, buffering);
            return -1;
        }
        // Entry i - 1 has been parsed only when all sub-layers are coded, hence the test of the
        // flag before the comparison.
        if (i > 0 && sps->sps_sub_layer_ordering_info_present_flag && buffering < sps->sps_max_dec_pic_buffering[i - 1]) {
            DEC_ERROR(dec,
                      "The value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering should not be less than The "
                      "value of pstSPS->temporal_layer[%d].sps_max_dec_pic_buffering!",
                      i, i - 1);
            return -1;
        }
        sps->sps_max_dec_pic_buffering[i] = buffering;
        const uint32_t reorder = ReadUe(br);
        // A picture can wait behind at most all the other buffered ones: with 5 buffers, bufMinus1
        // is 4 and a reorder count of 4 is the largest accepted.
        if (reorder > bufMinus1) {
            DEC_ERROR(dec, "The value of pstSPS->temporal_layer[%d].sps_max_num_reorder_pics is %d, should be less than 17!",
                      i, printable(reorder));
            return -1;
        }
        if (static_cast<int32_t>(reorder) > vps->vps_max_num_reorder_pics[i]) return -1;
        if (i > 0 && sps->sps_sub_layer_ordering_info_present_flag &&
            static_cast<int32_t>(reorder) < sps->sps_max_num_reorder_pics[i - 1]) {
            DEC_ERROR(dec,
                      "The value of pstSPS->temporal_layer[%d].sps_max_num_reorder_pics is %d should not be less than "
                      "The value of pstSPS->temporal_layer[%d].sps_max_num_reorder_pics!",
                      i, static_cast<int32_t>(reorder), i - 1);
            return -1;
        }
        sps->sps_max_num_reorder_pics[i] = static_cast<int32_t>(reorder);
        const uint32_t latency = ReadUe(br);
        // Nearly the whole unsigned range is legal for this element, so no ordinary upper limit
        // would catch a failed read, and the reader's invalid value is tested by name.
        if (latency == UE_INVALID) {
            DEC_ERROR(dec, "The value of sps_max_latency_increase_plus1 is %lld, out of the range of 0~2^32-2!",
                      static_cast<long long>(latency));
            return -1;
        }
        // The standard asks for a value under a VPS that has one; a missing
        // one only costs the output latency bound, which is not used here.
        if (latency == 0 && vps->vps_max_latency_increase_plus1[i] != 0)
            DEC_WARN(dec, "The value of sps_max_latency_increase_plus1 is %lld, it should not be equal to 0!",
                     static_cast<long long>(latency));
        sps->sps_max_latency_increase_plus1[i] = latency;
    }
    // Entries without coded values take those of the highest sub-layer. With maxSub 2 and the flag
    // set, entries 0 to 2 are kept and the later ones copy entry 2; with the flag clear, 0 and 1
    // copy it as well.
    for (int32_t i = 0; i < MAX_SUB_LAYERS; ++i) {
        const bool own = i == maxSub || (sps->sps_sub_layer_ordering_info_present_flag && i < maxSub);
        if (own) continue;
        sps->sps_max_dec_pic_buffering[i] = sps->sps_max_dec_pic_buffering[maxSub];
        sps->sps_max_num_reorder_pics[i] = sps->sps_max_num_reorder_pics[maxSub];
        sps->sps_max_latency_increase_plus1[i] = sps->sps_max_latency_increase_plus1[maxSub];
    }
    return 0;
}

// Coding and transform block sizes. Each log2 difference is checked
// before it is added, so a damaged value cannot wrap into range.
int32_t decodeBlockSizes(DecObj* dec, BitReader* br, SpsRecord* sps) {
    const uint32_t minCbMinus3 = ReadUe(br);
    if (minCbMinus3 > 3) {
        DEC_ERROR(dec, "The value of log2_min_coding_block_size is %d, should be in the range of 3~6!",
                  printable(int64_t{minCbMinus3} + 3));
        return -1;
    }
    sps->MinCbLog2SizeY = static_cast<int32_t>(minCbMinus3) + 3;
    sps->MinCbSizeY = 1 << sps->MinCbLog2SizeY;
    const uint32_t diffCb = ReadUe(br);
    // The sum is made in 64 bits because diffCb has not been bounded yet: in 32 bits, 3 plus
    // 0xFFFFFFFF would wrap to 2. Its range is tested further down, and until then it is kept out
    // of the record.
    const int64_t ctbLog2 = sps->MinCbLog2SizeY + int64_t{diffCb};
    const int32_t width = sps->pic_width_in_luma_samples;
    const int32_t height = sps->pic_height_in_luma_samples;
    // Whole minimum coding blocks must cover the picture, which makes the divisions at the end of
    // this function exact. A height of 1080 fits blocks of 8 (135 rows) but not blocks of 16,
    // where 8 lines are left over.
    if (width <= 0 || width % sps->MinCbSizeY != 0) {
        DEC_ERROR(dec,
                  "The value of pic_width_in_luma_samples is %d, should be bigger than 0 and shall be an integer "
                  "multiple of MinCbSizeY!",
                  width);
        return -1;
    }
    if (height <= 0 || height % sps->MinCbSizeY != 0) {
        DEC_ERROR(dec,
                  "The value of pic_height_in_luma_samples is %d, should be bigger than 0 and shall be an integer "
                  "multiple of MinCbSizeY!",
                  height);
        return -1;
    }
    const uint32_t minTbMinus2 = ReadUe(br);
    if (minTbMinus2 > 3) {
        DEC_ERROR(dec, "The value of log2_min_transform_block_size is %d, it should be in the range of 2~5!",
                  printable(int64_t{minTbMinus2} + 2));
        return -1;
    }
    sps->MinTbLog2SizeY = static_cast<int32_t>(minTbMinus2) + 2;
    // The smallest transform block must be strictly smaller than the smallest coding block. With
    // 8x8 coding blocks, log2 size 3, only 4x4 transform blocks, log2 size 2, remain possible.
    if (sps->MinTbLog2SizeY >= sps->MinCbLog2SizeY) {
        DEC_ERROR(dec, "the value of log2_min_transform_block_size should less than log2_min_coding_block_size!");
        return -1;
    }
    // Every profile asks for 16x16 to 64x64 CTBs; the per-16x16 maps and
    // the tile tables rely on it.
    if (ctbLog2 < 4 || ctbLog2 > 6) {
        DEC_ERROR(dec, "The value of log2_ctb_size is %d, it should be in the range of 4~6!", printable(ctbLog2));
        return -1;
    }
    sps->log2_diff_max_min_luma_coding_block_size = static_cast<int32_t>(diffCb);
    sps->CtbLog2SizeY = static_cast<int32_t>(ctbLog2);
    sps->CtbSizeY = 1 << sps->CtbLog2SizeY;
    const uint32_t diffTb = ReadUe(br);
    const int64_t maxTb = sps->MinTbLog2SizeY + int64_t{diffTb};
    // Transform blocks end at 32x32 and cannot exceed the CTB: the limit is 5 for 64x64 CTBs and 4
    // for 16x16 ones. The difference is unsigned, so the maximum cannot fall below the minimum.
    if (maxTb > std::min(sps->CtbLog2SizeY, 5)) {
        DEC_ERROR(dec, "the value of iLog2MaxTrafoSize is error!");
        return -1;
    }
    sps->MaxTbLog2SizeY = static_cast<int32_t>(maxTb);
    const uint32_t depthInter = ReadUe(br);
    // Four is the most halvings there can be between a 64x64 CTB and a 4x4 transform block, so 5
    // and above is refused for inter here and for intra below.
    if (depthInter >= 5) {
        DEC_ERROR(dec, "the value of max_transform_hierarchy_depth_inter is %d,it should be less than 5 !",
                  printable(depthInter));
        return -1;
    }
    sps->max_transform_hierarchy_depth_inter = static_cast<int32_t>(depthInter);
    const uint32_t depthIntra = ReadUe(br);
    if (depthIntra >= 5) {
        DEC_ERROR(dec, "the value of max_transform_hierarchy_depth_intra is %d,it should be less than 5 !",
                  printable(depthIntra));
        return -1;
    }
    sps->max_transform_hierarchy_depth_intra = static_cast<int32_t>(depthIntra);
    const int32_t ctb = sps->CtbSizeY;
    // CTB counts round up, since the last column and row may be only partly inside the picture.
    // For 1920x1080 with 64x64 CTBs this gives 30 by 17, or 510 CTBs, with 56 luma lines in the
    // bottom row. The counts of minimum coding blocks need no rounding.
    sps->PicWidthInCtbsY = (width + ctb - 1) / ctb;
    sps->PicHeightInCtbsY = (height + ctb - 1) / ctb;
    sps->PicSizeInCtbsY = sps->PicWidthInCtbsY * sps->PicHeightInCtbsY;
    sps->PicWidthInMinCbsY = width / sps->MinCbSizeY;
    sps->PicHeightInMinCbsY = height / sps->MinCbSizeY;
    return 0;
}

// Leaves the record's lists filled on each successful path: flat when scaling lists are off, the
// defaults when they are on without list data, and otherwise what DecodeScalingList makes of the
// coded data.
int32_t decodeScaling(DecObj* dec, BitReader* br, SpsRecord* sps) {
    sps->scaling_list_enabled_flag = static_cast<int32_t>(ReadBit(br));
    if (!sps->scaling_list_enabled_flag) {
        SetFlatScalingLists(&sps->scaling);
        return 0;
    }
    // The defaults go in before the remaining flags are read, because two of the paths below
    // return without parsing any list data.
    SetDefaultScalingLists(&sps->scaling);
    if (sps->MultiLayerExtSpsFlag) {
        // This flag is present only in a layer-1 style SPS. When it is set, a 6-bit layer id
        // follows in place of the list data and its present flag, so reading on would take bits of
        // the next element.
        sps->sps_infer_scaling_list_flag = static_cast<int32_t>(ReadBit(br));
        if (sps->sps_infer_scaling_list_flag) {
            sps->sps_scaling_list_ref_layer_id = static_cast<int32_t>(ReadBits(br, 6));
            return 0;
        }
    }
    sps->sps_scaling_list_data_present_flag = static_cast<int32_t>(ReadBit(br));
    if (sps->sps_scaling_list_data_present_flag && DecodeScalingList(dec, br, &sps->scaling) != 0) return -1;
    return 0;
}

// Reads the PCM sample depths and block sizes. When PCM is off nothing more is coded, and the
// fields keep the zeros DecodeSPS put there. It needs the bit depths and the coding block sizes,
// so decodeFormat and decodeBlockSizes must have run.
int32_t decodePcm(DecObj* dec, BitReader* br, SpsRecord* sps) {
    sps->pcm_enabled_flag = static_cast<int32_t>(ReadBit(br));
    if (!sps->pcm_enabled_flag) return 0;
    sps->PcmBitDepthY = static_cast<int32_t>(ReadBits(br, 4)) + 1;
    sps->PcmBitDepthC = static_cast<int32_t>(ReadBits(br, 4)) + 1;
    // Four bits plus 1 can express depths 1 to 16, but PCM samples may not be deeper than the
    // decoded ones. With 8-bit video a coded 7 passes and a coded 8 does not.
    if (sps->PcmBitDepthY > sps->BitDepthY) {
        DEC_ERROR(dec, "the value of pcm_bit_depth_luma is error !");
        return -1;
    }
    if (sps->PcmBitDepthC > sps->BitDepthC) {
        DEC_ERROR(dec, "the value of pcm_sample_bit_depth_chroma is error !");
        return -1;
    }
    // PCM coding blocks lie between Min(MinCbLog2SizeY, 5) and
    // Min(CtbLog2SizeY, 5): the PCM store kernels go up to 32x32.
    const int32_t maxPcm = std::min(sps->CtbLog2SizeY, 5);
    // With 8x8 minimum coding blocks and 64x64 CTBs the smallest PCM block may have log2 size 3, 4
    // or 5. With 64x64 minimum coding blocks both limits become 5 and only 32x32 is left.
    const int64_t minLog2 = int64_t{ReadUe(br)} + 3;
    if (minLog2 < std::min(sps->MinCbLog2SizeY, 5) || minLog2 > maxPcm) {
        DEC_ERROR(dec, "the value of log2_min_pcm_coding_block_size is error !");
        return -1;
    }
    // minLog2 is already 64 bits wide, so an arbitrarily large coded difference cannot wrap the
    // sum below the limit.
    const int64_t maxLog2 = minLog2 + ReadUe(br);
    if (maxLog2 > maxPcm) {
        DEC_ERROR(dec, "the value of log2_diff_max_min_pcm_luma_coding_block_size is error !");
        return -1;
    }
    sps->Log2MinIpcmCbSizeY = static_cast<int32_t>(minLog2);
    sps->Log2MaxIpcmCbSizeY = static_cast<int32_t>(maxLog2);
    sps->pcm_loop_filter_disabled_flag = static_cast<int32_t>(ReadBit(br));
    return 0;
}

// Parses the candidate reference picture sets that slice headers can select by index. Both counts
// are checked before they are stored, because they bound the writes into the record's fixed
// arrays.
int32_t decodeReferenceSets(DecObj* dec, BitReader* br, SpsRecord* sps) {
    const uint32_t count = ReadUe(br);
    if (count > MAX_SHORT_TERM_RPS) {
        DEC_ERROR(dec, "the value of num_short_term_ref_pic_sets is %d,it should be less than 65 !", printable(count));
        return -1;
    }
    sps->num_short_term_ref_pic_sets = static_cast<int32_t>(count);
    // The sets are parsed in index order because a set may be coded as a difference from an
    // earlier one, which must then be complete.
    for (int32_t i = 0; i < sps->num_short_term_ref_pic_sets; ++i)
        if (DecodeShortTermRps(dec, br, sps, i) != 0) return -1;
    sps->long_term_ref_pics_present_flag = static_cast<int32_t>(ReadBit(br));
    if (sps->long_term_ref_pics_present_flag) {
        const uint32_t lt = ReadUe(br);
        if (lt > MAX_LONG_TERM_SPS) {
            DEC_ERROR(dec, "the value of num_long_term_ref_pics_sps is %d,it should be in the range of 0~32 !",
                      printable(lt));
            return -1;
        }
        sps->num_long_term_ref_pics_sps = static_cast<int32_t>(lt);
        for (int32_t i = 0; i < sps->num_long_term_ref_pics_sps; ++i) {
            // These LSBs have no length of their own: each takes log2_max_pic_order_cnt_lsb bits,
            // 4 to 16. DecodeSPS must have stored that length before calling, or the reader would
            // lose its place.
            sps->lt_ref_pic_poc_lsb_sps[i] = ReadBits(br, sps->log2_max_pic_order_cnt_lsb);
            sps->used_by_curr_pic_lt_sps_flag[i] = static_cast<int32_t>(ReadBit(br));
        }
    }
    return 0;
}

// Reads the extension flags and the bodies of the range and multilayer extensions. It returns
// nothing because no value here can reject the set, and flags that are not coded stay 0 from the
// wipe in DecodeSPS.
void decodeExtensions(BitReader* br, SpsRecord* sps) {
    sps->sps_extension_present_flag = static_cast<int32_t>(ReadBit(br));
    if (!sps->sps_extension_present_flag) return;
    // The presence flags of all extensions come together ahead of the first body, so they are read
    // as a block before any of them is acted upon.
    sps->sps_range_extension_flag = static_cast<int32_t>(ReadBit(br));
    sps->sps_multilayer_extension_flag = static_cast<int32_t>(ReadBit(br));
    sps->sps_3d_extension_flag = static_cast<int32_t>(ReadBit(br));
    sps->sps_scc_extension_flag = static_cast<int32_t>(ReadBit(br));
    sps->sps_extension_4bits = static_cast<int32_t>(ReadBits(br, 4));
    if (sps->sps_range_extension_flag) {
        sps->transform_skip_rotation_enabled_flag = static_cast<int32_t>(ReadBit(br));
        sps->transform_skip_context_enabled_flag = static_cast<int32_t>(ReadBit(br));
        sps->implicit_rdpcm_enabled_flag = static_cast<int32_t>(ReadBit(br));
        sps->explicit_rdpcm_enabled_flag = static_cast<int32_t>(ReadBit(br));
        sps->extended_precision_processing_flag = static_cast<int32_t>(ReadBit(br));
        sps->intra_smoothing_disabled_flag = static_cast<int32_t>(ReadBit(br));
        sps->high_precision_offsets_enabled_flag = static_cast<int32_t>(ReadBit(br));
        sps->persistent_rice_adaptation_enabled_flag = static_cast<int32_t>(ReadBit(br));
        sps->cabac_bypass_alignment_enabled_flag = static_cast<int32_t>(ReadBit(br));
    }
    if (sps->sps_multilayer_extension_flag) sps->inter_view_mv_vert_constraint_flag = static_cast<int32_t>(ReadBit(br));
    // The 3D, screen-content and later extensions: the rest of the unit is
    // not read.
}

}  // namespace

// Parses one SPS into the table entry named by its own id. That id comes late in the syntax, so
// the values before it wait in locals. An error up to then leaves the table as it was; a later one
// costs the entry its earlier content and leaves it invalid. The helpers run in bitstream order,
// each leaving the reader where the next begins.
int32_t DecodeSPS(DecObj* dec, BitReader* br) {
    const int32_t vpsId = static_cast<int32_t>(ReadBits(br, 4));
    if (vpsId > dec->iMaxVPSNum - 1) {
        DEC_ERROR(dec,
                  "The value of sps_video_parameter_set_id is %d, which is more than the value of "
                  "iMaxVPSNumMinus1,Please enlarge the parameter of iMaxVPSNum !",
                  vpsId);
        return IH265D_ERR_SPS;
    }
    const VpsRecord* vps = &dec->pVpsTable[vpsId];
    // The VPS must have been accepted earlier, because its limits, and in a layered stream its
    // format and profile too, are used while parsing this set.
    if (!vps->bValid) {
        DEC_ERROR(dec, "The ID of VPS that current SPS refered is %d, which is not exist!", vpsId);
        return IH265D_ERR_SPS;
    }
    const int32_t layerId = dec->stNal.iLayerId;
    const int32_t subLayersField = static_cast<int32_t>(ReadBits(br, 3));
    // Above layer 0, the value 7 in this 3-bit field is not a count but marks an SPS that leaves
    // much to the VPS. In layer 0 the same 7 is taken as a count and refused just below.
    const int32_t multiLayerExt = layerId != 0 && subLayersField == 7;
    const int32_t maxSubLayersMinus1 = multiLayerExt ? vps->vps_max_sub_layers_minus1 : subLayersField;
    if (maxSubLayersMinus1 > 6) {
        DEC_ERROR(dec, "The value of sps_max_sub_layers_minus1 is %d, should be less than 7 !", maxSubLayersMinus1);
        return IH265D_ERR_SPS;
    }
    // The VPS flag serves as the inferred value and is replaced when the SPS codes its own. A
    // coded flag that disagrees with the VPS only draws a warning and is stored as read.
    int32_t nesting = vps->vps_temporal_id_nesting_flag;
    ProfileTierLevel ptl{};
    if (!multiLayerExt) {
        nesting = static_cast<int32_t>(ReadBit(br));
        if (nesting != 1 && (maxSubLayersMinus1 == 0 || vps->vps_temporal_id_nesting_flag == 1))
            DEC_WARN(dec,
                     "when sps_max_sub_layers_minus1 is equal to 0 or vps_temporal_id_nesting_flag is equal to 1,The "
                     "value of sps_temporal_id_nesting_flag should be equal to 1, but now it is %d!",
                     nesting);
        DecodeProfileTierLevel(dec, br, 1, maxSubLayersMinus1, &ptl);
    } else {
        ptl = vps->ptl;
    }
    const uint32_t id = ReadUe(br);
    if (id >= 16) {
        DEC_ERROR(dec, "The value of sps_seq_parameter_set_id is %d, should be less than 16!", printable(id));
        return IH265D_ERR_SPS;
    }
    // The syntax allows ids 0 to 15, but the table may have been set up with fewer entries, so the
    // id is held against that size too before it is used as an index.
    if (static_cast<int32_t>(id) > dec->iMaxSPSNum - 1) {
        DEC_ERROR(dec,
                  "The value of sps_seq_parameter_set_id is %d, which is more than the value of "
                  "iMaxSPSNumMinus1,Please enlarge the parameter of iMaxSPSNum !",
                  static_cast<int32_t>(id));
        return IH265D_ERR_SPS;
    }
    SpsRecord* sps = &dec->pSpsTable[id];
    // The helpers rely on this wipe: a syntax element that is absent reads as 0, and bValid is 0
    // until the whole set has been accepted. Nothing of an earlier set with the same id survives.
    std::memset(sps, 0, sizeof *sps);
    sps->iLayerId = layerId;
    sps->sps_video_parameter_set_id = vpsId;
    sps->sps_max_sub_layers_minus1 = maxSubLayersMinus1;
    sps->sps_temporal_id_nesting_flag = nesting;
    sps->ptl = ptl;
    sps->sps_seq_parameter_set_id = static_cast<int32_t>(id);
    // This must be set before the helpers run, since decodeFormat, decodeOrderingInfo and
    // decodeScaling choose their syntax by it.
    sps->MultiLayerExtSpsFlag = multiLayerExt;

    const int32_t formatRc = decodeFormat(dec, br, sps, vps);
    if (formatRc != 0) {
        sps->bValid = 0;
        return formatRc == -1 ? IH265D_ERR_SPS : formatRc;
    }
    // The coded range 0 to 12 gives LSB lengths of 4 to 16 bits, so POC LSBs wrap after 16
    // pictures at the least and 65536 at the most.
    const uint32_t pocLsbMinus4 = ReadUe(br);
    if (pocLsbMinus4 > 12) {
        DEC_ERROR(dec, "The value of log2_max_pic_order_cnt_lsb is %d, should be less than 17!",
                  printable(int64_t{pocLsbMinus4} + 4));
        return fail(sps);
    }
    sps->log2_max_pic_order_cnt_lsb = static_cast<int32_t>(pocLsbMinus4) + 4;
    if (decodeOrderingInfo(dec, br, sps, vps) != 0) return fail(sps);
    if (decodeBlockSizes(dec, br, sps) != 0) return fail(sps);
    if (decodeScaling(dec, br, sps) != 0) return fail(sps);
    sps->amp_enabled_flag = static_cast<int32_t>(ReadBit(br));
    sps->sample_adaptive_offset_enabled_flag = static_cast<int32_t>(ReadBit(br));
    if (decodePcm(dec, br, sps) != 0) return fail(sps);
    if (decodeReferenceSets(dec, br, sps) != 0) return fail(sps);
    sps->sps_temporal_mvp_enabled_flag = static_cast<int32_t>(ReadBit(br));
    sps->strong_intra_smoothing_enabled_flag = static_cast<int32_t>(ReadBit(br));
    // The defaults are set whether or not a VUI follows, so its fields are defined for a set
    // without one. They must come before DecodeVUI, or they would overwrite what it parsed.
    SetVuiDefaults(sps);
    sps->vui_parameters_present_flag = static_cast<int32_t>(ReadBit(br));
    if (sps->vui_parameters_present_flag && DecodeVUI(dec, br, sps, vps) != 0) return fail(sps);
    decodeExtensions(br, sps);
    // The set becomes valid only after its last element, and before it is reported, so the
    // receiver sees a finished record.
    sps->bValid = 1;
    ReportAcceptedUnit(dec, NAL_SPS, sps);
    return 0;
}
