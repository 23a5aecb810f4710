// sei_rbsp(): of all SEI messages the decoder keeps private user data
// (payload type 240), which goes with the next picture that starts, and
// the mastering display colour volume (137) and content light level (144),
// which go with every picture until replaced. Others are stepped over.
#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

namespace {

constexpr uint32_t SEI_MASTERING_DISPLAY = 137;
constexpr uint32_t SEI_CONTENT_LIGHT = 144;
constexpr uint32_t SEI_PRIVATE_USER_DATA = 240;

// A payload type or size: bytes of 255 add up until the last one.
uint32_t readSeiNumber(BitReader* br) {
    uint32_t value = 0;
    while (BitsLeft(br) >= 8 && PeekBits(br, 8) == 0xFF) {
        SkipBits(br, 8);
        value += 255;
    }
    return value + ReadBits(br, 8);
}

}  // namespace

void DecodeSEI(DecObj* dec, BitReader* br) {
    SeiRecord* sei = dec->pSei;
    do {
        const uint32_t type = readSeiNumber(br);
        const uint32_t size = readSeiNumber(br);
        if (BitsLeft(br) < 0 || int64_t{size} * 8 > BitsLeft(br)) {
            DEC_WARN(dec, "The SEI payload size %u is beyond the end of the NAL unit!", size);
            return;
        }
        if (size > USER_DATA_MAX) DEC_WARN(dec, "Lens of user data is bigger than MAX user data lens!");
        const int64_t end = br->llBitPos + int64_t{size} * 8;
        if (type == SEI_PRIVATE_USER_DATA) {
            const uint32_t kept = size < USER_DATA_MAX ? size : USER_DATA_MAX;
            for (uint32_t i = 0; i < kept; ++i) sei->aucUserData[i] = static_cast<uint8_t>(ReadBits(br, 8));
            sei->iUserDataLen = static_cast<int32_t>(kept);
        } else if (type == SEI_MASTERING_DISPLAY && size >= 24) {
            for (int c = 0; c < 3; ++c) {
                sei->auiPrimariesX[c] = ReadBits(br, 16);
                sei->auiPrimariesY[c] = ReadBits(br, 16);
            }
            sei->uiWhitePointX = ReadBits(br, 16);
            sei->uiWhitePointY = ReadBits(br, 16);
            sei->uiMaxLuminance = ReadBits(br, 32);
            sei->uiMinLuminance = ReadBits(br, 32);
        } else if (type == SEI_CONTENT_LIGHT && size >= 4) {
            sei->uiMaxContentLight = ReadBits(br, 16);
            sei->uiMaxPicAverageLight = ReadBits(br, 16);
        }
        br->llBitPos = end;
    } while (MoreRbspData(br));
}
