#include "player/Common/avcodec/H265Scan.h"

#include <cstdint>

namespace {

// The last four bytes seen, with the forbidden bit and the top bit of
// nuh_layer_id cleared: 00 00 01 and the first NAL header byte.
constexpr uint32_t kHeaderMask = 0xFFFFFF7E;
constexpr uint32_t kFirstVcl = 0x100;  // types 0 .. 31
constexpr uint32_t kLastVcl = 0x13E;
constexpr uint32_t kVps = 0x140;
constexpr uint32_t kSps = 0x142;
constexpr uint32_t kPps = 0x144;

}  // namespace

int FindFirstH265Picture(const BYTE* data, unsigned length, unsigned* end) {
    *end = 0;
    if (!data || length <= 4) return -1;
    uint32_t window = 0xFFFFFFFF;
    bool parameterSetSeen = false;
    bool sliceSeen = false;
    for (unsigned i = 0; i < length; ++i) {
        // Byte i is the second header byte of a unit whose start code the
        // window holds.
        const uint32_t unit = window & kHeaderMask;
        if (unit >= kFirstVcl && unit <= kLastVcl) {
            if (!parameterSetSeen && !sliceSeen) {
                sliceSeen = true;
            } else if (i + 1 < length && (data[i + 1] & 0x80)) {
                // first_slice_segment_in_pic_flag: a new picture begins.
                *end = i - 4;
                return 0;
            }
        } else if (unit == kVps || unit == kSps || unit == kPps) {
            if (!sliceSeen) {
                if (parameterSetSeen) {
                    *end = i - 4;
                    return 0;
                }
                parameterSetSeen = true;
            }
        }
        window = (window << 8) | data[i];
    }
    *end = length;
    return -1;
}
