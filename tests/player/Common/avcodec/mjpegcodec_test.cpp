// The Motion JPEG wrapper against ffmpeg: 4:2:0 and 4:2:2 JPEG streams, each
// picture compared with ffmpeg's raw planes of the same picture put through
// a Python copy of the wrapper's row-pair rule (4:2:2 pictures pass over
// every other chroma row).
#include "player/Common/avcodec/Vanta_MJPEGCodec.h"
#include "tests/player/Common/avcodec/mediastreams.h"

#include <gtest/gtest.h>

namespace {

using mediatest::Bytes;

// Reads raw planar pictures and writes each as YUY2 by the row-pair rule:
// rows in pairs sharing a chroma row; the chroma advances by width / 2 per
// pair, or by width when there is a chroma row per luma row.
const char kRowPairRule[] = R"(
import sys
raw, out, w, h, every_row = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
data = open(raw, "rb").read()
crows = h if every_row else (h + 1) // 2
cw = w // 2
size = w * h + 2 * cw * crows
result = bytearray()
for start in range(0, len(data), size):
    Y = data[start:start + w * h]
    U = data[start + w * h:start + w * h + cw * crows]
    V = data[start + w * h + cw * crows:start + size]
    pic = bytearray(w * h * 2)
    c = 0
    for r in range(0, h, 2):
        row = bytearray(2 * w)
        for x in range(w // 2):
            row[4 * x:4 * x + 4] = bytes((Y[r * w + 2 * x], U[c + x], Y[r * w + 2 * x + 1], V[c + x]))
        pic[r * 2 * w:(r + 1) * 2 * w] = row
        if r + 1 < h:
            for x in range(w):
                row[2 * x] = Y[(r + 1) * w + x]
            pic[(r + 1) * 2 * w:(r + 2) * 2 * w] = row
        c += w if every_row else w // 2
    result += pic
open(out, "wb").write(result)
)";

TEST(MJPEGCodec, PicturesFollowTheRowPairRule) {
    testsupport::TempDir dir("velaro-mjpeg");
    const struct {
        const char* pixelFormat;
        bool chromaEveryRow;
    } cases[] = {{"yuvj420p", false}, {"yuvj422p", true}};
    const int width = 160, height = 120;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelFormat);
        const std::string file = dir.file(std::string(c.pixelFormat) + ".mjpeg");
        int status = -1;
        testsupport::RunCommand("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.24"
                                " -pix_fmt " + std::string(c.pixelFormat) + " -c:v mjpeg -q:v 4 -f mjpeg " +
                                    testsupport::Quote(file),
                                &status);
        ASSERT_EQ(status, 0);
        const std::vector<Bytes> units = mediatest::CutUnits(file, "MJPG");
        ASSERT_EQ(units.size(), 6u);

        const Bytes raw = mediatest::FfmpegPictures(file, "mjpeg", "");
        const std::string rawFile = dir.file("raw"), yuy2File = dir.file("yuy2");
        testsupport::WriteFileText(rawFile, std::string(raw.begin(), raw.end()));
        testsupport::PythonOutput(kRowPairRule, {rawFile, yuy2File, std::to_string(width), std::to_string(height),
                                                 c.chromaEveryRow ? "1" : "0"});
        const Bytes expected = testsupport::ReadFileBytes(yuy2File);
        const size_t pictureBytes = static_cast<size_t>(width) * height * 2;
        ASSERT_EQ(expected.size(), pictureBytes * units.size());

        CVanta_MJPEGCodec decoder;
        const BITMAPINFOHEADER in = mediatest::StreamFormat(width, height);
        BITMAPINFOHEADER out{};
        decoder.decGetFormat(&in, &out);
        ASSERT_EQ(decoder.decBegin(&in, &out), 0);
        Bytes picture(pictureBytes);
        for (size_t i = 0; i < units.size(); ++i) {
            int length = 0;
            ASSERT_EQ(decoder.decDecode(units[i].data(), static_cast<int>(units[i].size()), picture.data(), &length, 1),
                      0);
            const Bytes want(expected.begin() + i * pictureBytes, expected.begin() + (i + 1) * pictureBytes);
            ASSERT_TRUE(picture == want) << "picture " << i << ": " << mediatest::FirstDifference(picture, want);
        }
        // A picture of another size than announced is not written.
        BITMAPINFOHEADER small = in;
        small.biWidth = 80;
        small.biHeight = 60;
        decoder.decGetFormat(&small, &out);
        ASSERT_EQ(decoder.decBegin(&small, &out), 0);
        Bytes tooSmall(80 * 60 * 2, 0x5A);
        int length = 0;
        EXPECT_EQ(decoder.decDecode(units[0].data(), static_cast<int>(units[0].size()), tooSmall.data(), &length, 1), 1);
        EXPECT_EQ(length, 80 * 60 * 2);
        EXPECT_TRUE(std::all_of(tooSmall.begin(), tooSmall.end(), [](uint8_t b) { return b == 0x5A; }));
        decoder.decEnd();
    }
}

}  // namespace
