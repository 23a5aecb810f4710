// The decoder interface's shared parts: the derived output format, the
// YUY2-to-RGB24 conversion against a Python copy of its formula, and the
// table of decoder types.
#include "platform/ostrid264/Ostrid264.h"
#include "player/Common/avcodec/DecoderTypes.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Common/avcodec/Vanta_MJPEGCodec.h"
#include "player/Common/avcodec/Vanta_VideoCodec.h"
#ifdef VELARO_WITH_H265_DECODER
#include "player/Common/avcodec/Vanta_VideoCodecH265.h"
#endif
#include "tests/support/command.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <typeinfo>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(DecodeFormat, OutputFormatIsYuy2OfTheInputSize) {
    const struct {
        LONG width, height;
        DWORD sizeImage;
    } cases[] = {{0, 0, 0}, {320, 240, 153600}, {1920, 1080, 4147200}, {2, 1, 4}};
    for (const auto& c : cases) {
        BITMAPINFOHEADER in{40, c.width, c.height, 3, 12, MAKEFOURCC('H', '2', '6', '4'), 77, 11, 12, 13, 14};
        for (CDecodeBase* decoder : std::initializer_list<CDecodeBase*>{new CVanta_VideoCodec, new CVanta_MJPEGCodec,
                                                                        new COstrid246Dec}) {
            BITMAPINFOHEADER out{};
            EXPECT_EQ(decoder->decGetFormat(&in, &out), 0);
            EXPECT_EQ(out.biSize, 40u);
            EXPECT_EQ(out.biWidth, c.width);
            EXPECT_EQ(out.biHeight, c.height);
            EXPECT_EQ(out.biPlanes, 1);
            EXPECT_EQ(out.biBitCount, 16);
            EXPECT_EQ(out.biCompression, MAKEFOURCC('Y', 'U', 'Y', '2'));
            EXPECT_EQ(out.biSizeImage, c.sizeImage);
            EXPECT_EQ(out.biXPelsPerMeter, 11);
            EXPECT_EQ(out.biClrImportant, 14u);
            EXPECT_EQ(decoder->decSetParam(1, nullptr), 0);
            // Nothing was made: ending is harmless, deleting through the
            // interface frees the whole object.
            EXPECT_EQ(decoder->decEnd(), 0);
            delete decoder;
        }
    }
}

// Writes width x height of BGR, bottom-up, for each YUY2 picture.
const char kRgbFormula[] = R"(
import sys
src, dst, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(src, "rb").read()
def clamp(v):
    return int(min(max(v, 0.0), 255.0))
def bgr(y, u, v):
    d, e = v - 128, u - 128
    return bytes((clamp(y + 1.779 * e), clamp(y - 0.3455 * e - 0.7169 * d), clamp(y + 1.4075 * d)))
out = bytearray()
for r in range(h):
    row = data[(h - 1 - r) * w * 2:(h - r) * w * 2]
    for x in range(0, w - 1, 2):
        y0, u, y1, v = row[2 * x:2 * x + 4]
        out += bgr(y0, u, v) + bgr(y1, u, v)
    if w % 2:
        last = row[2 * (w - 1)]
        out += bgr(last, 128, 128) if w == 1 else bgr(last, row[2 * w - 5], row[2 * w - 3])
open(dst, "wb").write(out)
)";

TEST(DecodeFormat, Yuy2ToRgb24EqualsTheFormula) {
    testsupport::TempDir dir("velaro-rgb");
    std::mt19937 random(20240301);
    for (auto [width, height] : {std::pair{2, 1}, {4, 3}, {7, 5}, {1, 2}, {64, 48}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Bytes yuy2(static_cast<size_t>(width) * height * 2);
        for (uint8_t& b : yuy2) b = static_cast<uint8_t>(random());
        testsupport::WriteFileText(dir.file("in"), std::string(yuy2.begin(), yuy2.end()));
        testsupport::PythonOutput(kRgbFormula, {dir.file("in"), dir.file("out"), std::to_string(width),
                                                std::to_string(height)});
        const Bytes expected = testsupport::ReadFileBytes(dir.file("out"));
        ASSERT_EQ(expected.size(), static_cast<size_t>(width) * height * 3);

        CVanta_VideoCodec decoder;
        BITMAPINFOHEADER format{};
        format.biWidth = width;
        format.biHeight = height;
        Bytes rgb(expected.size(), 0);
        EXPECT_EQ(decoder.decYUY2ToRGB24(format, yuy2.data(), 0, rgb.data(), 0), 0);
        EXPECT_TRUE(rgb == expected);
        // In place: the source is the start of the destination buffer.
        Bytes shared(expected.size());
        std::memcpy(shared.data(), yuy2.data(), yuy2.size());
        CVanta_MJPEGCodec().decYUY2ToRGB24(format, shared.data(), 0, shared.data(), 0);
        EXPECT_TRUE(shared == expected);
    }
}

TEST(DecodeFormat, Yuy2ToRgb24GreyAndClamp) {
    BITMAPINFOHEADER format{};
    format.biWidth = 2;
    format.biHeight = 1;
    CVanta_VideoCodec decoder;
    const BYTE grey[4] = {128, 128, 128, 128};
    BYTE rgb[6] = {};
    decoder.decYUY2ToRGB24(format, grey, 0, rgb, 0);
    for (BYTE b : rgb) EXPECT_EQ(b, 128);
    const BYTE red[4] = {128, 128, 128, 255};
    decoder.decYUY2ToRGB24(format, red, 0, rgb, 0);
    EXPECT_EQ(rgb[2], 255);
    EXPECT_EQ(rgb[5], 255);
}

// Planes to YUY2 by row pairs, pixel by pixel: row r takes its own luma and
// the chroma row of the pair's first row (the chroma row of pair r / 2, or
// row r rounded down to even with a chroma row per luma row); an odd width's
// last pixel takes the U of the pair before it. Planes sit in blocks of their
// exact size, so reading past them shows in the sanitizer build.
TEST(DecodeFormat, PlanesToYuy2ByRowPairs) {
    const struct {
        int width, height;
        bool chromaEveryRow;
    } cases[] = {{4, 2, false}, {4, 3, false}, {6, 5, true}, {3, 2, false}, {1, 3, false}, {2, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.chromaEveryRow ? " 4:2:2" : ""));
        const int cw = c.width / 2;
        const int crows = c.chromaEveryRow ? c.height : (c.height + 1) / 2;
        std::unique_ptr<BYTE[]> y(new BYTE[c.width * c.height]);
        std::unique_ptr<BYTE[]> u(new BYTE[std::max(1, cw * crows)]);
        std::unique_ptr<BYTE[]> v(new BYTE[std::max(1, cw * crows)]);
        for (int i = 0; i < c.width * c.height; ++i) y[i] = static_cast<BYTE>(i);
        for (int i = 0; i < cw * crows; ++i) {
            u[i] = static_cast<BYTE>(100 + i);
            v[i] = static_cast<BYTE>(200 + i);
        }
        std::unique_ptr<BYTE[]> out(new BYTE[c.width * c.height * 2]);
        PlanarToYuy2(out.get(), y.get(), u.get(), v.get(), c.width, c.height, c.chromaEveryRow);
        for (int r = 0; r < c.height; ++r) {
            const int crow = c.chromaEveryRow ? r / 2 * 2 : r / 2;
            for (int x = 0; x < c.width; ++x) {
                const BYTE* px = out.get() + (r * c.width + x) * 2;
                EXPECT_EQ(px[0], y[r * c.width + x]) << r << "," << x;
                const int pair = x / 2;
                if (pair < cw) {
                    EXPECT_EQ(px[1], (x % 2 ? v : u)[crow * cw + pair]) << r << "," << x;
                } else {
                    EXPECT_EQ(px[1], cw > 0 ? u[crow * cw + cw - 1] : 128) << r << "," << x;
                }
            }
        }
    }
}

// The decoder each type makes, for a format record and for a key frame that
// changes the stream; they differ only for type 1.
TEST(DecoderTypes, BothColumnsOfTheTable) {
    const struct {
        uint32_t type;
        const std::type_info* forFormat;
        const std::type_info* forKeyFrame;
    } cases[] = {
        {0, &typeid(COstrid246Dec), &typeid(COstrid246Dec)},
        {1, &typeid(CVanta_VideoCodec), &typeid(COstrid246Dec)},
        {2, &typeid(CVanta_MJPEGCodec), &typeid(CVanta_MJPEGCodec)},
        {4, &typeid(COstrid246Dec), &typeid(COstrid246Dec)},
        {7, &typeid(COstrid246Dec), &typeid(COstrid246Dec)},
        {255, &typeid(COstrid246Dec), &typeid(COstrid246Dec)},
        {0xFFFFFFFFu, &typeid(COstrid246Dec), &typeid(COstrid246Dec)},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CDecodeBase> a(NewVideoDecoder(c.type, DecoderOccasion::FormatRecord));
        std::unique_ptr<CDecodeBase> b(NewVideoDecoder(c.type, DecoderOccasion::KeyFrameChange));
        ASSERT_TRUE(a && b) << c.type;
        EXPECT_TRUE(typeid(*a) == *c.forFormat) << "type " << c.type << " made " << typeid(*a).name();
        EXPECT_TRUE(typeid(*b) == *c.forKeyFrame) << "type " << c.type << " made " << typeid(*b).name();
    }
    for (DecoderOccasion occasion : {DecoderOccasion::FormatRecord, DecoderOccasion::KeyFrameChange}) {
        std::unique_ptr<CDecodeBase> h265(NewVideoDecoder(3, occasion));
#ifdef VELARO_WITH_H265_DECODER
        ASSERT_TRUE(h265);
        EXPECT_TRUE(typeid(*h265) == typeid(CVanta_VideoCodecH265));
#else
        EXPECT_FALSE(h265);
#endif
    }
}

TEST(FrameRecords, FrameTimeFromFileTime) {
    EXPECT_EQ(FrameTimeFromFileTime(116444736000000000ull), 0u);
    // 2024-03-01 10:00:00 UTC and 7 microseconds plus 3 units of 100 ns.
    EXPECT_EQ(FrameTimeFromFileTime(116444736000000000ull + 17092872000000000ull + 73), 1709287200000007ull);
    _encode_frame_info e;
    EXPECT_EQ(e.pData, nullptr);
    for (uint8_t b : e.extra) EXPECT_EQ(b, 0);
}

}  // namespace
