// hrd_parameters(): the buffering model of a VPS or a VUI. Nothing in the
// decoder uses it; it is parsed to reach what follows and checked so that
// a damaged set is refused.
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

namespace {

// Reads one entry per coded picture buffer in bitstream order and stores it before checking it, so
// on -1 the record keeps the entries read so far. Each entry from the second on is compared with
// the one before it.
int32_t decodeSubLayerHrd(DecObj* dec, BitReader* br, int32_t cpbCount, int32_t subPic, SubLayerHrd* s) {
    for (int32_t j = 0; j < cpbCount; ++j) {
        s->bit_rate_value_minus1[j] = ReadUe(br);
        if (s->bit_rate_value_minus1[j] == UE_INVALID) {
            DEC_ERROR(dec, "The value of bit_rate_value_minus1 is out of the range of 0~2^32-2!");
            return -1;
        }
        s->cpb_size_value_minus1[j] = ReadUe(br);
        if (s->cpb_size_value_minus1[j] == UE_INVALID) {
            DEC_ERROR(dec, "The value of cpb_size_value_minus1 is out of the range of 0~2^32-2!");
            return -1;
        }
        // The sub-picture pair sits between the buffer size and the CBR flag. subPic must match
        // the flag read from the stream, or all the bits that follow are read out of step.
        if (subPic) {
            s->cpb_size_du_value_minus1[j] = ReadUe(br);
            if (s->cpb_size_du_value_minus1[j] == UE_INVALID) {
                DEC_ERROR(dec, "The value of cpb_size_du_value_minus1 is out of the range of 0~2^32-2!");
                return -1;
            }
            s->bit_rate_du_value_minus1[j] = ReadUe(br);
            if (s->bit_rate_du_value_minus1[j] == UE_INVALID) {
                DEC_ERROR(dec, "The value of bit_rate_du_value_minus1 is out of the range of 0~2^32-2!");
                return -1;
            }
        }
        // Read before the comparisons, so the entry is complete when they run; entry 0 has no
        // predecessor and skips them.
        s->cbr_flag[j] = static_cast<uint8_t>(ReadBit(br));
        if (j == 0) continue;
        // Bit rates must rise strictly: 999 after 999 is refused, 1000 after 999 passes.
        if (s->bit_rate_value_minus1[j] <= s->bit_rate_value_minus1[j - 1]) {
            DEC_ERROR(dec, "The value of bit_rate_value_minus1[i] is less than bit_rate_value_minus1[i-1]!");
            return -1;
        }
        // Sizes run the other way and may repeat: 500, 500, 400 passes, 501 after 500 does not.
        if (s->cpb_size_value_minus1[j] > s->cpb_size_value_minus1[j - 1]) {
            DEC_ERROR(dec, "The value of cpb_size_value_minus1[i] is greater than cpb_size_value_minus1[i-1]!");
            return -1;
        }
        // Tested behind subPic because without it these arrays were not filled by this call.
        if (subPic && s->bit_rate_du_value_minus1[j] <= s->bit_rate_du_value_minus1[j - 1]) {
            DEC_ERROR(dec, "The value of bit_rate_du_value_minus1[i] is not bigger than bit_rate_du_value_minus1[i-1]!");
            return -1;
        }
        if (subPic && s->cpb_size_du_value_minus1[j] > s->cpb_size_du_value_minus1[j - 1]) {
            DEC_ERROR(dec, "The value of cpb_size_du_value_minus1[i] is greater than cpb_size_du_value_minus1[i-1]!");
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Fills h in syntax order and returns 0, or -1 at the first refused value. With commonInfPresent 0
// the common fields stay as the caller left them, yet the loop still takes the NAL, VCL and
// sub-picture flags from h, so they must be set beforehand.
int32_t DecodeHRD(DecObj* dec, BitReader* br, int32_t commonInfPresent, int32_t maxSubLayersMinus1,
                  HrdParameters* h) {
    if (commonInfPresent) {
        h->nal_hrd_parameters_present_flag = static_cast<int32_t>(ReadBit(br));
        h->vcl_hrd_parameters_present_flag = static_cast<int32_t>(ReadBit(br));
        if (h->nal_hrd_parameters_present_flag || h->vcl_hrd_parameters_present_flag) {
            h->sub_pic_hrd_params_present_flag = static_cast<int32_t>(ReadBit(br));
            if (h->sub_pic_hrd_params_present_flag) {
                h->tick_divisor_minus2 = static_cast<int32_t>(ReadBits(br, 8));
                h->du_cpb_removal_delay_increment_length_minus1 = static_cast<int32_t>(ReadBits(br, 5));
                h->sub_pic_cpb_params_in_pic_timing_sei_flag = static_cast<int32_t>(ReadBit(br));
                h->dpb_output_delay_du_length_minus1 = static_cast<int32_t>(ReadBits(br, 5));
            }
            h->bit_rate_scale = static_cast<int32_t>(ReadBits(br, 4));
            h->cpb_size_scale = static_cast<int32_t>(ReadBits(br, 4));
            // The flag is asked a second time because this scale follows the two general scales in
            // the stream.
            if (h->sub_pic_hrd_params_present_flag) h->cpb_size_du_scale = static_cast<int32_t>(ReadBits(br, 4));
            h->initial_cpb_removal_delay_length_minus1 = static_cast<int32_t>(ReadBits(br, 5));
            h->au_cpb_removal_delay_length_minus1 = static_cast<int32_t>(ReadBits(br, 5));
            h->dpb_output_delay_length_minus1 = static_cast<int32_t>(ReadBits(br, 5));
        }
    }
    // The bound is inclusive: a value of 0 still reads one sub-layer.
    for (int32_t i = 0; i <= maxSubLayersMinus1; ++i) {
        h->fixed_pic_rate_general_flag[i] = static_cast<int32_t>(ReadBit(br));
        // A general flag of 1 implies this one, and then no bit is sent for it.
        h->fixed_pic_rate_within_cvs_flag[i] = 1;
        if (!h->fixed_pic_rate_general_flag[i]) h->fixed_pic_rate_within_cvs_flag[i] = static_cast<int32_t>(ReadBit(br));
        // The low-delay bit is present only when the rate is not fixed; otherwise 0 is inferred,
        // which makes the buffer count below be read.
        h->low_delay_hrd_flag[i] = 0;
        if (h->fixed_pic_rate_within_cvs_flag[i]) {
            const uint32_t d = ReadUe(br);
            // Compared while still unsigned: after the cast a value of 2^31 or more would be
            // negative and pass a signed test.
            if (d >= 2048) {
                DEC_ERROR(dec, "The value of elemental_duration_in_tc_minus1[%d] is %d, should be less than 2048!", i,
                          static_cast<int32_t>(d));
                return -1;
            }
            h->elemental_duration_in_tc_minus1[i] = static_cast<int32_t>(d);
        } else {
            h->low_delay_hrd_flag[i] = static_cast<int32_t>(ReadBit(br));
        }
        // Low delay sends no count, which leaves one buffer.
        h->cpb_cnt_minus1[i] = 0;
        if (!h->low_delay_hrd_flag[i]) {
            const uint32_t c = ReadUe(br);
            // Bounds cpbCount at MAX_CPB, the number of entries that decodeSubLayerHrd will write.
            if (c >= MAX_CPB) {
                DEC_ERROR(dec, "The value of cpb_cnt_minus1[%d] is %d, should be less than 32!", i,
                          static_cast<int32_t>(c));
                return -1;
            }
            h->cpb_cnt_minus1[i] = static_cast<int32_t>(c);
        }
        const int32_t cpbCount = h->cpb_cnt_minus1[i] + 1;
        // NAL entries precede VCL entries, and both use the same count; either set may be absent.
        if (h->nal_hrd_parameters_present_flag &&
            decodeSubLayerHrd(dec, br, cpbCount, h->sub_pic_hrd_params_present_flag, &h->nal[i]) != 0)
            return -1;
        if (h->vcl_hrd_parameters_present_flag &&
            decodeSubLayerHrd(dec, br, cpbCount, h->sub_pic_hrd_params_present_flag, &h->vcl[i]) != 0)
            return -1;
    }
    return 0;
}
