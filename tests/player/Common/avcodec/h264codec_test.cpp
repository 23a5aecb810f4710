// The two H.264 decoders (the vendor wrapper CVanta_VideoCodec and the
// Ostrid264 class) against ffmpeg: libx264 streams fed access unit by access
// unit, each picture taken back to 4:2:0 and compared byte for byte with
// ffmpeg's decoding of the same stream.
#include "platform/ostrid264/Ostrid264.h"
#include "player/Common/avcodec/Vanta_VideoCodec.h"
#include "tests/player/Common/avcodec/mediastreams.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

using mediatest::Bytes;
using mediatest::StreamFormat;

struct Size {
    int width, height;
    bool operator<(const Size& o) const { return width != o.width ? width < o.width : height < o.height; }
};

// The test streams, made on first use in each test program: 320x240 with a
// key frame every 10 pictures, and a short 1080p one with two key frames.
class H264Streams : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete streams_;
        delete dir_;
        streams_ = nullptr;
        dir_ = nullptr;
    }
    static const mediatest::Stream& StreamOf(Size size) {
        if (!dir_) {
            dir_ = new testsupport::TempDir("velaro-h264");
            streams_ = new std::map<Size, mediatest::Stream>;
        }
        auto found = streams_->find(size);
        if (found != streams_->end()) return found->second;
        const bool large = size.width > 1000;
        return (*streams_)[size] =
                   mediatest::MakeStream(*dir_, "H264", size.width, size.height, large ? 4 : 25, large ? 2 : 10);
    }

    static testsupport::TempDir* dir_;
    static std::map<Size, mediatest::Stream>* streams_;
};
testsupport::TempDir* H264Streams::dir_ = nullptr;
std::map<Size, mediatest::Stream>* H264Streams::streams_ = nullptr;

using DecoderMaker = std::function<std::unique_ptr<CDecodeBase>()>;

const std::vector<std::pair<const char*, DecoderMaker>>& Decoders() {
    static const std::vector<std::pair<const char*, DecoderMaker>> makers = {
        {"CVanta_VideoCodec", [] { return std::unique_ptr<CDecodeBase>(new CVanta_VideoCodec); }},
        {"COstrid246Dec", [] { return std::unique_ptr<CDecodeBase>(new COstrid246Dec); }},
    };
    return makers;
}

// Starts a decoder for pictures of width x height the way the pipeline does.
void Begin(CDecodeBase& decoder, int width, int height) {
    const BITMAPINFOHEADER in = StreamFormat(width, height);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(decoder.decGetFormat(&in, &out), 0);
    ASSERT_EQ(decoder.decBegin(&in, &out), 0);
}

TEST_F(H264Streams, EveryPictureEqualsFfmpegs) {
    for (Size size : {Size{320, 240}, Size{1920, 1080}}) {
        const mediatest::Stream& stream = StreamOf(size);
        const Bytes reference = mediatest::FfmpegPictures(stream.file, "h264", "yuv420p");
        const size_t pictureBytes = static_cast<size_t>(size.width) * size.height * 3 / 2;
        ASSERT_EQ(reference.size(), pictureBytes * stream.units.size());
        for (const auto& [name, make] : Decoders()) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            std::unique_ptr<CDecodeBase> decoder = make();
            Begin(*decoder, size.width, size.height);
            Bytes picture(static_cast<size_t>(size.width) * size.height * 2);
            for (size_t i = 0; i < stream.units.size(); ++i) {
                int length = -1;
                const Bytes& unit = stream.units[i];
                // One unit in, its picture out in the same call.
                ASSERT_EQ(decoder->decDecode(unit.data(), static_cast<int>(unit.size()), picture.data(), &length, 1), 0)
                    << "unit " << i;
                ASSERT_EQ(length, static_cast<int>(picture.size()));
                const Bytes got = mediatest::Yuy2To420(picture, size.width, size.height);
                const Bytes want(reference.begin() + i * pictureBytes, reference.begin() + (i + 1) * pictureBytes);
                ASSERT_TRUE(got == want) << "picture " << i << " differs at " << mediatest::FirstDifference(got, want);
            }
            EXPECT_EQ(decoder->decEnd(), 0);
            EXPECT_EQ(decoder->decEnd(), 0);
        }
    }
}

// Announced and decoded sizes disagree, both ways: no picture (result 1),
// nothing written into the caller's buffer, which is exactly the announced
// size (the sanitizer build would see a write past it).
TEST_F(H264Streams, PictureOfAnotherSizeIsNotWritten) {
    const struct {
        Size announced, stream;
    } cases[] = {{{320, 240}, {1920, 1080}}, {{1920, 1080}, {320, 240}}};
    for (const auto& c : cases) {
        const mediatest::Stream& stream = StreamOf(c.stream);
        for (const auto& [name, make] : Decoders()) {
            SCOPED_TRACE(std::string(name) + " announced " + std::to_string(c.announced.width));
            std::unique_ptr<CDecodeBase> decoder = make();
            Begin(*decoder, c.announced.width, c.announced.height);
            const int bytes = c.announced.width * c.announced.height * 2;
            std::unique_ptr<BYTE[]> picture(new BYTE[bytes]);
            std::fill(picture.get(), picture.get() + bytes, BYTE{0xA5});
            for (const Bytes& unit : stream.units) {
                int length = -1;
                EXPECT_EQ(decoder->decDecode(unit.data(), static_cast<int>(unit.size()), picture.get(), &length, 1), 1);
                EXPECT_EQ(length, bytes);
            }
            EXPECT_TRUE(std::all_of(picture.get(), picture.get() + bytes, [](BYTE b) { return b == 0xA5; }));
            decoder->decEnd();
        }
    }
}

// Damaged and empty input gives no picture and leaves the decoder usable:
// the next key frame decodes to ffmpeg's picture again.
TEST_F(H264Streams, DamagedInputGivesNoPictureAndDecodingGoesOn) {
    const mediatest::Stream& stream = StreamOf({320, 240});
    const Bytes reference = mediatest::FfmpegPictures(stream.file, "h264", "yuv420p");
    const size_t pictureBytes = 320 * 240 * 3 / 2;
    Bytes garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7919 >> 3);
    const Bytes& keyFrame = stream.units[0];
    const Bytes cut(keyFrame.begin(), keyFrame.begin() + keyFrame.size() / 3);
    for (const auto& [name, make] : Decoders()) {
        SCOPED_TRACE(name);
        std::unique_ptr<CDecodeBase> decoder = make();
        Bytes picture(320 * 240 * 2);
        int length = -1;
        // Before decBegin there is no decoder; the length is still reported.
        EXPECT_EQ(decoder->decDecode(keyFrame.data(), static_cast<int>(keyFrame.size()), picture.data(), &length, 1),
                  1);
        Begin(*decoder, 320, 240);
        EXPECT_EQ(length, 0);  // the output format was not known yet
        struct {
            const char* what;
            const BYTE* data;
            int length;
        } bad[] = {
            {"nothing", nullptr, 0},
            {"length 0", keyFrame.data(), 0},
            {"noise", garbage.data(), static_cast<int>(garbage.size())},
            {"a key frame cut short", cut.data(), static_cast<int>(cut.size())},
        };
        for (const auto& b : bad) {
            EXPECT_EQ(decoder->decDecode(b.data, b.length, picture.data(), &length, 1), 1) << b.what;
            EXPECT_EQ(length, 320 * 240 * 2);
        }
        // Units 10 on: a key frame and what follows it decode as ffmpeg's.
        for (size_t i = 10; i < 13; ++i) {
            const Bytes& unit = stream.units[i];
            ASSERT_EQ(decoder->decDecode(unit.data(), static_cast<int>(unit.size()), picture.data(), &length, 1), 0);
            const Bytes want(reference.begin() + i * pictureBytes, reference.begin() + (i + 1) * pictureBytes);
            EXPECT_TRUE(mediatest::Yuy2To420(picture, 320, 240) == want) << "picture " << i;
        }
        decoder->decEnd();
    }
}

// decBegin again ends the old instance itself and starts over with the new
// formats.
TEST_F(H264Streams, BeginAgainStartsOver) {
    const mediatest::Stream& small = StreamOf({320, 240});
    for (const auto& [name, make] : Decoders()) {
        SCOPED_TRACE(name);
        std::unique_ptr<CDecodeBase> decoder = make();
        Begin(*decoder, 1920, 1080);
        Begin(*decoder, 320, 240);
        BITMAPINFOHEADER out{};
        EXPECT_EQ(decoder->decGetOutputFormat(&out), &out);
        EXPECT_EQ(out.biWidth, 320);
        EXPECT_EQ(out.biSizeImage, 320u * 240 * 2);
        Bytes picture(320 * 240 * 2);
        int length = 0;
        EXPECT_EQ(decoder->decDecode(small.units[0].data(), static_cast<int>(small.units[0].size()), picture.data(),
                                     &length, 1),
                  0);
        decoder->decEnd();
    }
}

// The vendor decoder is made for the picture's larger side in macroblocks.
class InspectableH264 : public CVanta_VideoCodec {
public:
    VANTA264_INFO Info() const {
        VANTA264_INFO info{};
        EXPECT_EQ(Vanta264DecGetInfo(m_hDecoder, &info), VANTA264_OK);
        return info;
    }
};

TEST(Vanta264Creation, AttributeWordsGiveTheLargerSideInMacroblocks) {
    const struct {
        int width, height;
        DWORD macroblocks;
    } cases[] = {{1920, 1080, 120}, {1080, 1920, 120}, {320, 240, 20}, {100, 50, 7}, {16, 16, 1}, {17, 8, 2}};
    for (const auto& c : cases) {
        InspectableH264 decoder;
        const BITMAPINFOHEADER in = StreamFormat(c.width, c.height);
        BITMAPINFOHEADER out{};
        decoder.decGetFormat(&in, &out);
        ASSERT_EQ(decoder.decBegin(&in, &out), 0);
        const VANTA264_INFO info = decoder.Info();
        const DWORD expected[8] = {0, 0, c.macroblocks, c.macroblocks, 2, 0, 0, 0};
        for (int w = 0; w < 8; ++w)
            EXPECT_EQ(info.adwAttributes[w], expected[w]) << c.width << "x" << c.height << " word " << w;
        decoder.decEnd();
    }
}

}  // namespace
