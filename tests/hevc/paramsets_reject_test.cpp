// Parameter sets the decoder must refuse, one fault each, and the edge
// cases it must take: each set (written by tests/tools/hevcsets.py) gives
// its code and message, and a refused set leaves its slot invalid, so the
// set that depends on it fails with "not exist".
#include "tests/hevc/support/harness.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Written {
    std::vector<uint8_t> stream;     // up to and including the set under test
    std::vector<uint8_t> dependent;  // the unit that refers to it
};

const std::map<std::string, Written>& writtenCases() {
    static const std::map<std::string, Written> cases = [] {
        std::map<std::string, Written> m;
        std::istringstream lines(testsupport::RunPython({testsupport::TestTool("hevcsets.py"), "cases"}));
        std::string name, stream, dependent;
        while (lines >> name >> stream >> dependent) m[name] = {hevctest::FromHex(stream), hevctest::FromHex(dependent)};
        return m;
    }();
    return cases;
}

constexpr int NONE = -1;

struct Case {
    const char* name;
    int32_t result;
    int level;            // of the message: 0 error, 1 warning, NONE for no message
    const char* message;  // a part of it
    std::function<void(IH265D_InitParam&)> params;
};

void defaults(IH265D_InitParam&) {}

const Case kCases[] = {
    {"vps_max_layers", IH265D_ERR_VPS, 0, "The value of vps_max_layers_minus1 is 2, should be equal to 0 or 1!", defaults},
    {"vps_sub_layers", IH265D_ERR_VPS, 0, "The value of vps_max_sub_layers_minus1 is 7, which should be in the range of 0~6!", defaults},
    {"vps_nesting", IH265D_ERR_VPS, 1,
     "when vps_max_sub_layers_minus1 is equal to 0,The value of vps_temporal_id_nesting_flag should be equal to 1, but now it is 0!",
     defaults},
    {"vps_dec_pic_buffering_17", IH265D_OK, NONE, "", defaults},
    {"vps_dec_pic_buffering_18", IH265D_ERR_VPS, 0,
     "The value of vps_max_dec_pic_buffering[0] is 18, should be in the range of 1 ~ 18!", defaults},
    {"vps_reorder", IH265D_ERR_VPS, 0,
     "The value of vps_num_reorder_pics[0] is bigger than  vps_max_dec_pic_buffering[0]-1!", defaults},
    {"vps_max_layer_id", IH265D_ERR_VPS, 0, "The value of vps_max_layer_id is 2, now it supposed to be 1!", defaults},
    {"vps_layer_sets", IH265D_ERR_VPS, 0,
     "The value of vps_num_layer_sets_minus1 is 2, now it supposed to be in the range of 0~1!", defaults},
    {"vps_hrd_count", IH265D_ERR_VPS, 0,
     "The value of vps_num_hrd_parameters is 1025, it should be in the range of 0~1024!", defaults},
    {"vps_truncated", IH265D_ERR_VPS, 0,
     "The value of vps_max_latency_increase_plus1[0] is out of the range of 0~2^32-1!", defaults},
    {"vps_tid_above_sub_layers", IH265D_ERR_VPS, 0,
     "The value of iNalTemporalID is 1, which should not be bigger than vps_max_sub_layers_minus1", defaults},

    {"sps_no_vps", IH265D_ERR_SPS, 0, "The ID of VPS that current SPS refered is 0, which is not exist!", defaults},
    {"sps_vps_id_above_max", IH265D_ERR_SPS, 0,
     "The value of sps_video_parameter_set_id is 1, which is more than the value of iMaxVPSNumMinus1,Please enlarge "
     "the parameter of iMaxVPSNum !",
     [](IH265D_InitParam& p) { p.iMaxVPSNum = 1; }},
    {"sps_id_16", IH265D_ERR_SPS, 0, "The value of sps_seq_parameter_set_id is 16, should be less than 16!", defaults},
    {"sps_chroma_422", IH265D_ERR_SPS, 0, "The value of chroma_format_idc is 2, should be equal to 1!", defaults},
    {"sps_bit_depth_10", IH265D_ERR_SPS, 0, "The value of bit_depth_luma is 10, should be equal to 8!", defaults},
    // Beyond the created maximum at the set itself, before a PPS builds its
    // tables from it.
    {"sps_width_above_max", IH265D_ERR_MAX_WIDTH, 0, "PicWidthInSamplesY is 256, should be less than or equal to 128!",
     defaults},
    {"sps_height_above_max", IH265D_ERR_MAX_HEIGHT, 0,
     "PicHeightInSamplesY is 256, should be less than or equal to 128!", defaults},
    // 1088 coded lines fit a maximum of 1080, which is rounded up to 64.
    {"sps_height_1088", IH265D_OK, NONE, "", [](IH265D_InitParam& p) { p.iMaxWidth = 64, p.iMaxHeight = 1080; }},
    {"sps_conformance_window", IH265D_ERR_SPS, 0, "The value of conf_win_left_offset and conf_win_right_offset is error!",
     defaults},
    {"sps_poc_lsb_17", IH265D_ERR_SPS, 0, "The value of log2_max_pic_order_cnt_lsb is 17, should be less than 17!",
     defaults},
    {"sps_dec_pic_buffering_18", IH265D_ERR_SPS, 0,
     "The value of pstSPS->temporal_layer[0].sps_max_dec_pic_buffering is 18, should be less than 18!", defaults},
    {"sps_dec_pic_buffering_above_vps", IH265D_ERR_SPS, 0,
     "The value of pstSPS->temporal_layer[0].sps_max_dec_pic_buffering is 6, should not be bigger than "
     "vps_max_dec_pic_buffering!",
     defaults},
    {"sps_reorder", IH265D_ERR_SPS, 0,
     "The value of pstSPS->temporal_layer[0].sps_max_num_reorder_pics is 5, should be less than 17!", defaults},
    {"sps_reorder_above_vps", IH265D_ERR_SPS, NONE, "", defaults},
    // x265 writes a latency under its VPS's and leaves the SPS's 0 without
    // B-frames: a warning, not a refusal.
    {"sps_latency_zero_under_vps_value", IH265D_OK, 1,
     "The value of sps_max_latency_increase_plus1 is 0, it should not be equal to 0!", defaults},
    {"sps_latency_truncated", IH265D_ERR_SPS, 0,
     "The value of sps_max_latency_increase_plus1 is 4294967295, out of the range of 0~2^32-2!", defaults},
    {"sps_min_cb_7", IH265D_ERR_SPS, 0, "The value of log2_min_coding_block_size is 7, should be in the range of 3~6!",
     defaults},
    {"sps_width_not_min_cb", IH265D_ERR_SPS, 0,
     "The value of pic_width_in_luma_samples is 60, should be bigger than 0 and shall be an integer multiple of "
     "MinCbSizeY!",
     defaults},
    {"sps_min_tb_not_below_min_cb", IH265D_ERR_SPS, 0,
     "the value of log2_min_transform_block_size should less than log2_min_coding_block_size!", defaults},
    // 8x8 CTBs would overflow the tables kept per 16x16 block.
    {"sps_ctb_8", IH265D_ERR_SPS, 0, "The value of log2_ctb_size is 3, it should be in the range of 4~6!", defaults},
    {"sps_ctb_128", IH265D_ERR_SPS, 0, "The value of log2_ctb_size is 7, it should be in the range of 4~6!", defaults},
    // A difference that would wrap a 32-bit sum back into range.
    {"sps_ctb_diff_wraps", IH265D_ERR_SPS, 0, "The value of log2_ctb_size is 2147483647, it should be in the range of 4~6!",
     defaults},
    {"sps_max_tb", IH265D_ERR_SPS, 0, "the value of iLog2MaxTrafoSize is error!", defaults},
    {"sps_tb_diff_wraps", IH265D_ERR_SPS, 0, "the value of iLog2MaxTrafoSize is error!", defaults},
    {"sps_hierarchy_inter", IH265D_ERR_SPS, 0,
     "the value of max_transform_hierarchy_depth_inter is 5,it should be less than 5 !", defaults},
    {"sps_pcm_depth", IH265D_ERR_SPS, 0, "the value of pcm_bit_depth_luma is error !", defaults},
    // PCM blocks of 32 under a minimum coding block of 64 are legal.
    {"sps_pcm_min_32_with_64_cb", IH265D_OK, NONE, "", defaults},
    // 64x64 PCM blocks: beyond the PCM store kernels' sizes.
    {"sps_pcm_max_64", IH265D_ERR_SPS, 0, "the value of log2_diff_max_min_pcm_luma_coding_block_size is error !",
     defaults},
    {"sps_rps_count_65", IH265D_ERR_SPS, 0, "the value of num_short_term_ref_pic_sets is 65,it should be less than 65 !",
     defaults},
    {"sps_rps_negative", IH265D_ERR_SPS, 0,
     "the value of num_negative_pics is 6,it should be less than sps_max_dec_pic_buffering !", defaults},
    {"sps_rps_total", IH265D_ERR_SPS, 0, "the value of num_positive_pics is out of the range!", defaults},
    {"sps_rps_delta", IH265D_ERR_SPS, 0, "the value of delta_poc_s0_minus1 is 32768,it should be less than 32768 !",
     defaults},
    {"sps_rps_predicted", IH265D_OK, NONE, "", defaults},
    // A predicted set one entry longer than its full reference.
    {"sps_rps_predicted_too_many", IH265D_ERR_SPS, 0,
     "the value of num_negative_pics is 18,it should be less than sps_max_dec_pic_buffering !", defaults},
    {"sps_rps_predicted_abs_delta", IH265D_ERR_SPS, 0,
     "the value of abs_delta_rps_minus1 is 32768,it should be in the range of 0~32767 !", defaults},
    {"sps_long_term_33", IH265D_ERR_SPS, 0,
     "the value of num_long_term_ref_pics_sps is 33,it should be in the range of 0~32 !", defaults},
    {"sps_scaling_dc_0", IH265D_ERR_SPS, 0, "the value of scaling_list_dc_coef should be in the range of 1~255 !",
     defaults},
    {"sps_scaling_delta_128", IH265D_ERR_SPS, 0,
     "the value of scaling_list_delta_coef should be in the range of -128~127 !", defaults},
    {"sps_scaling_coef_0", IH265D_ERR_SPS, 0, "the value of ScalingList should be bigger than 0 !", defaults},
    {"sps_scaling_pred_delta", IH265D_ERR_SPS, 0,
     "the value of scaling_list_pred_matrix_id_delta should be in the range of 0~iMatrixId !", defaults},
    {"sps_vui_chroma_loc", IH265D_ERR_SPS, 0, "the value of chroma_sample_loc_type_top_field is error !", defaults},
    {"sps_vui_field_seq", IH265D_ERR_SPS, 0, "the value of field_seq_flag is error !", defaults},
    {"sps_vui_display_window", IH265D_ERR_SPS, 0, "the value of default display window offsets is error !", defaults},
    {"sps_vui_units_in_tick_0", IH265D_ERR_SPS, 0, "the value of vui_num_units_in_tick is error !", defaults},
    {"sps_vui_segmentation", IH265D_ERR_SPS, 0,
     "the value of min_spatial_segmentation_idc is 4096,it should be in the range of 0~4095!", defaults},
    {"sps_vui_hrd_cpb_sizes", IH265D_ERR_SPS, 0,
     "The value of cpb_size_value_minus1[i] is greater than cpb_size_value_minus1[i-1]!", defaults},
    {"sps_vui_hrd_bit_rates", IH265D_ERR_SPS, 0,
     "The value of bit_rate_value_minus1[i] is less than bit_rate_value_minus1[i-1]!", defaults},

    {"pps_id_64", IH265D_ERR_PPS, 0, "the value of pps_pic_parameter_set_id is 64, it should be less than 64 !", defaults},
    {"pps_sps_missing", IH265D_ERR_PPS, 0, "The ID of SPS that current PPS refered is 1, which is not exist!", defaults},
    {"pps_ref_idx_15", IH265D_ERR_PPS, 0,
     "the value of num_ref_idx_l0_default_active_minus1 is 15, it should be less than 15!", defaults},
    {"pps_init_qp", IH265D_ERR_PPS, 0, "the value of init_qp_minus26 is 26, it should be in the range of -26 to 25!",
     defaults},
    {"pps_qp_delta_depth", IH265D_ERR_PPS, 0,
     "the value of diff_cu_qp_delta_depth is 3, it should be in the range of 0 to 2!", defaults},
    {"pps_cb_offset", IH265D_ERR_PPS, 0, "the value of pps_cb_qp_offset is 13, it should be in the range of -12 to 12!",
     defaults},
    {"pps_tiles_and_wpp", IH265D_ERR_PPS, 0, "tile and wpp can not be both open!", defaults},
    {"pps_tile_columns", IH265D_ERR_PPS, 0,
     "the value of num_tile_columns is 3,it should not be bigger than iPicWidthInCtbsY!", defaults},
    {"pps_tiles_1x1", IH265D_ERR_PPS, 0, "num_tile_columns and num_tile_rows should not be both equal to 1!", defaults},
    {"pps_tile_widths", IH265D_ERR_PPS, 0, "column_width[1] of tile is 0, it should be bigger than 0!", defaults},
    // Coded widths whose 32-bit sum would wrap into range.
    {"pps_tile_widths_wrap", IH265D_ERR_PPS, 0, "column_width[1] of tile is", defaults},
    {"pps_tiles_narrow", IH265D_OK, 1, "column_width[0] of tile is 32, it should be bigger than 256!", defaults},
    {"pps_beta_offset", IH265D_ERR_PPS, 0, "the value of pps_beta_offset is 14,it should be in the range of -12~12!",
     defaults},
    {"pps_scaling_without_sps", IH265D_ERR_PPS, 0,
     "the value of pps_scaling_list_data_present_flag is 1,it should be equal to 0 when scaling_list_enabled_flag is "
     "equal to 0!",
     defaults},
    {"pps_merge_level", IH265D_ERR_PPS, 0,
     "the value of log2_parallel_merge_level is 6,it should not be bigger than CtbLog2SizeY!", defaults},
    {"pps_header_extension", IH265D_OK, 1,
     "The value of slice_segment_header_extension_present_flag is 1, it should be equal to 0!", defaults},
};

int32_t decodeAll(hevctest::Decoder& decoder, const std::vector<uint8_t>& bytes) {
    IH265D_InArgs in{};
    in.pStream = bytes.data();
    in.iStreamLen = static_cast<int32_t>(bytes.size());
    IH265D_OutArgs out{};
    return IH265D_DecodeStream(decoder.handle(), &in, &out);
}

TEST(HevcParameterSets, RefusedWithTheirCodeAndMessageLeavingTheSlotInvalid) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto it = writtenCases().find(c.name);
        ASSERT_NE(it, writtenCases().end()) << "hevcsets.py has no case " << c.name;
        IH265D_InitParam params = hevctest::DefaultParams(128, 128);
        c.params(params);
        hevctest::Decoder decoder(params);
        ASSERT_EQ(decoder.createResult(), IH265D_OK);
        const auto& state = decoder.state();
        EXPECT_EQ(decodeAll(decoder, it->second.stream), c.result) << state.allMessages();
        if (c.level != NONE) {
            EXPECT_TRUE(state.sawAtLevel(c.level, std::string("IH265D_Decode : ") + c.message)) << state.allMessages();
        }
        for (const auto& m : state.messages) {
            EXPECT_EQ(m.second.back(), '\n');
            if (c.result == IH265D_OK) {
                EXPECT_EQ(m.first, 1) << "an accepted set gives warnings only: " << m.second;
            }
        }
        const size_t before = state.messages.size();
        const int32_t dependent = decodeAll(decoder, it->second.dependent);
        bool missing = false;
        for (size_t i = before; i < state.messages.size(); ++i)
            missing |= state.messages[i].second.find("which is not exist!") != std::string::npos;
        if (c.result == IH265D_OK) {
            EXPECT_EQ(dependent, IH265D_OK) << state.allMessages();
            EXPECT_FALSE(missing);
        } else {
            EXPECT_NE(dependent, IH265D_OK);
            EXPECT_TRUE(missing) << state.allMessages();
        }
    }
}

TEST(HevcParameterSets, EveryWrittenCaseIsInTheTable) {
    for (const auto& w : writtenCases()) {
        bool listed = false;
        for (const Case& c : kCases) listed |= w.first == c.name;
        EXPECT_TRUE(listed) << w.first;
    }
}

}  // namespace

namespace {

// SEI units whose payload sizes run past their end stop there with a
// warning; what earlier messages set stays.
TEST(HevcSei, APayloadPastTheEndOfItsUnitStopsTheUnit) {
    const std::vector<uint8_t> mastering = {0x4E, 0x01, 0x89, 0x18, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44,
                                            0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04,
                                            0x05, 0x06, 0x07, 0x08, 0x80};
    const std::vector<uint8_t> cut = {0x4E, 0x01, 0x89, 0x18, 0x21, 0x21, 0x21, 0x21, 0x21, 0x80};
    std::vector<uint8_t> run = {0x4E, 0x01};
    run.insert(run.end(), 20000, 0xFF);
    run.push_back(0x80);
    std::vector<uint8_t> stream;
    const std::vector<uint8_t> sets = hevctest::FromHex(
        testsupport::RunPython({testsupport::TestTool("hevcsets.py"), "picture", "vps_timing_and_hrd"}));
    // The sets, then the SEI units, then the slice (the last unit).
    const std::vector<uint8_t>& written = sets;
    size_t slice = written.size();
    for (size_t i = 0; i + 4 <= written.size(); ++i)
        if (written[i] == 0 && written[i + 1] == 0 && written[i + 2] == 0 && written[i + 3] == 1) slice = i;
    stream.assign(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(slice));
    for (const std::vector<uint8_t>* unit : std::vector<const std::vector<uint8_t>*>{&mastering, &cut, &run}) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit->begin(), unit->end());
    }
    stream.insert(stream.end(), written.begin() + static_cast<std::ptrdiff_t>(slice), written.end());
    hevctest::Decoder decoder(hevctest::DefaultParams(64, 64));
    const std::vector<hevctest::Picture> pictures = decoder.decode(stream, hevctest::Feed::Chunks);
    ASSERT_EQ(pictures.size(), 1u) << decoder.state().allMessages();
    EXPECT_EQ(pictures[0].primariesX[0], 0x1111u);
    EXPECT_EQ(pictures[0].primariesY[2], 0x6666u);
    EXPECT_EQ(pictures[0].whitePointX, 0x7777u);
    EXPECT_EQ(pictures[0].maxLuminance, 0x01020304u);
    EXPECT_EQ(pictures[0].minLuminance, 0x05060708u);
    EXPECT_TRUE(decoder.state().sawAtLevel(1, "IH265D_Decode : The SEI payload size 24 is beyond the end of the NAL unit!\n"))
        << decoder.state().allMessages();
    EXPECT_TRUE(decoder.state().sawAtLevel(1, "IH265D_Decode : The SEI payload size 0 is beyond the end of the NAL unit!\n"));
}

}  // namespace

namespace {

// The units of an Annex-B stream whose start codes are all four bytes, each
// with its start code.
std::vector<std::vector<uint8_t>> unitsOf(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1) starts.push_back(i);
    starts.push_back(stream.size());
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k + 1 < starts.size(); ++k)
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           stream.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
    return units;
}

// A PPS's tile tables are those of the picture of the SPS it was parsed
// with: after an SPS of another size under the same id, a slice under the
// PPS is refused until the PPS comes again (its tables sent the slice data,
// and a threaded instance's rows, to CTBs of another picture).
TEST(HevcParameterSets, APpsParsedForAnotherPictureSizeIsRefusedUntilSentAgain) {
    auto picture = [](const char* name) {
        return unitsOf(hevctest::FromHex(testsupport::RunPython({testsupport::TestTool("hevcsets.py"), "picture", name})));
    };
    const auto small = picture("long_term");    // VPS, SPS 64x64, PPS, slice
    const auto large = picture("tiles_uniform");  // VPS, SPS 320x192, PPS, slice
    ASSERT_EQ(small.size(), 4u);
    ASSERT_EQ(large.size(), 4u);
    for (int32_t threads : {IH265D_SINGLE_THREAD, IH265D_ROW_THREADS}) {
        SCOPED_TRACE(threads);
        for (bool ppsAgain : {false, true}) {
            std::vector<uint8_t> stream;
            // The PPS parsed under the large SPS, then the small SPS and the
            // small picture.
            std::vector<std::vector<uint8_t>> units = {small[0], large[1], small[2], small[1]};
            if (ppsAgain) units.push_back(small[2]);
            units.push_back(small[3]);
            for (const auto& unit : units) stream.insert(stream.end(), unit.begin(), unit.end());
            IH265D_InitParam p = hevctest::DefaultParams(320, 192);
            p.eThreadType = threads;
            hevctest::Decoder decoder(p);
            const std::vector<hevctest::Picture> pictures = decoder.decode(stream, hevctest::Feed::Chunks);
            if (ppsAgain) {
                EXPECT_EQ(pictures.size(), 1u) << decoder.state().allMessages();
                EXPECT_TRUE(decoder.results().empty()) << decoder.state().allMessages();
            } else {
                EXPECT_TRUE(pictures.empty());
                EXPECT_TRUE(decoder.state().sawAtLevel(
                    0, "IH265D_Decode : The PPS 0 was parsed for a picture of 10x6 CTBs of 32, its SPS now has 2x2 CTBs of 32!\n"))
                    << decoder.state().allMessages();
            }
        }
    }
}

}  // namespace
