// The H.265 wrapper around our decoder: what it asks the decoder for, and
// the calls that must give no picture. (Pictures are compared with ffmpeg
// once the decoder decodes slices.)
#include "player/Common/avcodec/Vanta_VideoCodecH265.h"
#include "tests/player/Common/avcodec/mediastreams.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

class InspectableH265 : public CVanta_VideoCodecH265 {
public:
    const IH265D_InitParam& InitParam() const { return m_stInitParam; }
    bool HasDecoder() const { return m_hDecoder != nullptr; }
};

TEST(H265Codec, CreateParameters) {
    InspectableH265 codec;
    const BITMAPINFOHEADER in = mediatest::StreamFormat(1920, 1080);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(codec.decGetFormat(&in, &out), 0);
    ASSERT_EQ(codec.decBegin(&in, &out), 0);
    ASSERT_TRUE(codec.HasDecoder());
    const IH265D_InitParam& p = codec.InitParam();
    EXPECT_EQ(p.uiUserData, 0u);
    EXPECT_EQ(p.iMaxWidth, 1920);
    EXPECT_EQ(p.iMaxHeight, 1080);
    EXPECT_EQ(p.iMaxRefNum, 2);
    EXPECT_EQ(p.iMaxVPSNum, 16);
    EXPECT_EQ(p.iMaxSPSNum, 16);
    EXPECT_EQ(p.iMaxPPSNum, 64);
    EXPECT_EQ(p.iBitDepth, 8);  // 8-bit planes for the 8-bit converters
    EXPECT_EQ(p.iMultiLayer, 0);
    EXPECT_EQ(p.eThreadType, IH265D_ROW_THREADS);
    EXPECT_EQ(p.eOutputOrder, IH265D_DECODE_ORDER);
    EXPECT_TRUE(p.MallocFxn && p.FreeFxn && p.LogFxn);
    // decGetFormat clears the record for the next decBegin.
    codec.decGetFormat(&in, &out);
    EXPECT_EQ(codec.InitParam().iMaxRefNum, 0);
    EXPECT_EQ(codec.decEnd(), 0);
    EXPECT_FALSE(codec.HasDecoder());
    EXPECT_EQ(codec.decEnd(), 0);
}

// No decoder (a size the decoder refuses), a flush with nothing waiting,
// and data that makes no picture: result 1, nothing written, the picture
// length reported every time.
TEST(H265Codec, CallsThatGiveNoPicture) {
    InspectableH265 codec;
    BITMAPINFOHEADER in = mediatest::StreamFormat(7, 7), out{};
    codec.decGetFormat(&in, &out);
    EXPECT_EQ(codec.decBegin(&in, &out), 1);
    EXPECT_FALSE(codec.HasDecoder());
    BITMAPINFOHEADER kept{};
    codec.decGetOutputFormat(&kept);
    EXPECT_EQ(kept.biWidth, 7);  // kept although the decoder was not made
    std::vector<BYTE> picture(7 * 7 * 2, 0x3C);
    int length = 0;
    const BYTE data[] = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
    EXPECT_EQ(codec.decDecode(data, sizeof data, picture.data(), &length, 1), 1);
    EXPECT_EQ(length, 7 * 7 * 2);

    in = mediatest::StreamFormat(64, 48);
    codec.decGetFormat(&in, &out);
    ASSERT_EQ(codec.decBegin(&in, &out), 0);
    picture.assign(64 * 48 * 2, 0x3C);
    EXPECT_EQ(codec.decDecode(nullptr, 0, picture.data(), &length, 1), 1);  // flush, nothing waiting
    EXPECT_EQ(length, 64 * 48 * 2);
    EXPECT_EQ(codec.decDecode(data, sizeof data, picture.data(), &length, 1), 1);
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](BYTE b) { return b == 0x3C; }));
    codec.decEnd();
}

}  // namespace
