/*
 * Encodes synthetic YUY2 frames with WriteYuy2Jpeg and judges the files with external tools:
 * ffprobe reports the format and size, and ffmpeg decodes the picture back to RGB. Each synthetic
 * frame carries both the packed input and the RGB it should look like, so the decoded picture can
 * be scored against it by signal-to-noise ratio. Further tests cover the quality setting,
 * non-ASCII paths, refused arguments and errors raised inside libjpeg, after which the writer must
 * still work.
 */
#include "common/image/yuy2jpeg.h"

#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::Quote;
using testsupport::RunCommand;

// Widens char by char without decoding UTF-8, so it suits ASCII paths only; the test with a
// non-ASCII name appends that part as a wide literal instead.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The colour conversion written out independently of the code under test.
int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
void referenceRgb(int y, int u, int v, uint8_t* out) {
    const int du = u - 128, dv = v - 128;
    out[0] = static_cast<uint8_t>(clampByte((y * 256 + 359 * dv) >> 8));
    out[1] = static_cast<uint8_t>(clampByte((y * 256 - 88 * du - 183 * dv) >> 8));
    out[2] = static_cast<uint8_t>(clampByte((y * 256 + 454 * du) >> 8));
}

// Both buffers describe the same picture: two bytes per pixel going in, three per pixel expected
// back, neither with row padding.
struct Frame {
    int width, height;
    std::vector<uint8_t> yuy2;  // exactly width × height × 2 bytes
    std::vector<uint8_t> rgb;   // what the frame should look like
};

// Smooth luma and chroma: little is lost to the encoder's 4:2:0 chroma.
Frame gradientFrame(int width, int height) {
    Frame f{width, height, std::vector<uint8_t>(size_t(width) * height * 2), std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            uint8_t* g = &f.yuy2[(size_t(y) * width + x) * 2];
            // Chroma stays within 98 to 157 and stored luma within 30 to 228, so the casts below
            // lose nothing.
            const int u = 128 + (x * 60) / width - 30;
            const int v = 128 + (y * 60) / height - 30;
            const int y0 = 30 + (x * 180) / width + (y * 20) / height;
            const int y1 = 30 + ((x + 1) * 180) / width + (y * 20) / height;
            g[0] = static_cast<uint8_t>(y0);
            g[1] = static_cast<uint8_t>(u);
            // With an odd width the last group has only its first two bytes in the row. Writing
            // the other two would spill into the next row and, on the last row, past the end of
            // the buffer.
            if (x + 1 < width) {
                g[2] = static_cast<uint8_t>(y1);
                g[3] = static_cast<uint8_t>(v);
            }
        }
    }
    // The expected colours are derived from the finished packed bytes rather than from the
    // formulas above, so they include the sharing of chroma between two pixels.
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = &f.yuy2[size_t(y) * width * 2];
        for (int x = 0; x < width; ++x) {
            // Clearing the lowest bit gives the even pixel that starts the group, whose chroma
            // both pixels use.
            const int gx = x & ~1;
            int u = 128, v = 128;
            if (gx + 1 < width) {
                u = row[gx * 2 + 1];
                v = row[gx * 2 + 3];
            } else if (gx >= 2) {  // a trailing half group shares its left neighbour's chroma
                // For width 33 the last pixel has gx = 32, and its chroma comes from bytes 61 and
                // 63 of the row, the u and v of the group starting at pixel 30. A frame one pixel
                // wide has no neighbour and keeps the neutral 128.
                u = row[gx * 2 - 3];
                v = row[gx * 2 - 1];
            }
            referenceRgb(row[x * 2], u, v, &f.rgb[(size_t(y) * width + x) * 3]);
        }
    }
    return f;
}

// One-pixel vertical stripes in grey: a row that started half a group off
// would swap dark and bright.
Frame stripeFrame(int width, int height) {
    Frame f{width, height, std::vector<uint8_t>(size_t(width) * height * 2), std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Neutral chroma makes red, green and blue equal to the luma, so the expected picture
            // needs no conversion. If the stripes were swapped, each sample would be off by 180,
            // about 3 dB, far below the 45 dB demanded.
            const uint8_t luma = x % 2 ? 220 : 40;
            f.yuy2[(size_t(y) * width + x) * 2] = luma;
            f.yuy2[(size_t(y) * width + x) * 2 + 1] = 128;
            std::fill_n(&f.rgb[(size_t(y) * width + x) * 3], 3, luma);
        }
    return f;
}

// Dropping the section wrappers leaves plain key=value lines, which is what ParseKeyValues is
// given.
std::map<std::string, std::string> probe(const std::string& path) {
    std::string out = RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,pix_fmt "
                                 "-of default=noprint_wrappers=1 " + Quote(path));
    return testsupport::ParseKeyValues(out);
}

// Raw rgb24 output has neither header nor row padding, so a good decode is exactly width * height
// * 3 bytes.
std::vector<uint8_t> decodeRgb(const std::string& path) {
    std::string out = RunCommand("ffmpeg -v error -i " + Quote(path) + " -f rawvideo -pix_fmt rgb24 -");
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Peak signal-to-noise ratio in dB; b must be at least as long as a, and a must not be empty. An
// error of 1 in each sample gives a mean square of 1 and about 48.1 dB. Identical data would
// divide by zero, so it is given a fixed 99.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    double mse = sum / a.size();
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class Yuy2Jpeg : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

// ffmpeg reads the files back: baseline JPEG of the frame's size, close to the
// frame the conversion describes.
TEST_F(Yuy2Jpeg, DecodesToTheFrame) {
    struct Case {
        const char* name;
        Frame frame;
        double minPsnr;
    } cases[] = {
        {"gradient", gradientFrame(64, 48), 40.0},
        {"gradient-odd", gradientFrame(33, 17), 35.0},
        {"stripes", stripeFrame(40, 8), 45.0},
        {"stripes-odd", stripeFrame(17, 5), 45.0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".jpg");
        ASSERT_TRUE(WriteYuy2Jpeg(wide(path).c_str(), c.frame.yuy2.data(), c.frame.width, c.frame.height, 100))
            << c.name;
        auto info = probe(path);
        EXPECT_EQ(info["codec_name"], "mjpeg") << c.name;
        EXPECT_EQ(info["width"], std::to_string(c.frame.width)) << c.name;
        EXPECT_EQ(info["height"], std::to_string(c.frame.height)) << c.name;
        // This is ffmpeg's name for full-range 4:2:0, so both the value range and the chroma
        // subsampling are pinned down.
        EXPECT_EQ(info["pix_fmt"], "yuvj420p") << c.name;
        std::vector<uint8_t> rgb = decodeRgb(path);
        // psnr indexes both vectors by the length of the first, so the sizes must match before it
        // is called.
        ASSERT_EQ(rgb.size(), c.frame.rgb.size()) << c.name;
        EXPECT_GE(psnr(rgb, c.frame.rgb), c.minPsnr) << c.name;
    }
}

TEST_F(Yuy2Jpeg, QualityReachesTheEncoder) {
    Frame f = gradientFrame(128, 96);
    const std::string low = dir.file("low.jpg"), high = dir.file("high.jpg");
    ASSERT_TRUE(WriteYuy2Jpeg(wide(low).c_str(), f.yuy2.data(), f.width, f.height, 10));
    ASSERT_TRUE(WriteYuy2Jpeg(wide(high).c_str(), f.yuy2.data(), f.width, f.height, 100));
    // A writer that ignored the quality argument would give two equal files; more than a factor of
    // two between 10 and 100 leaves no doubt.
    EXPECT_LT(std::filesystem::file_size(low) * 2, std::filesystem::file_size(high));
}

TEST_F(Yuy2Jpeg, WidePathIsUtf8) {
    Frame f = gradientFrame(16, 16);
    // These characters take two and three bytes in UTF-8, so the file is found under its narrow
    // name only if the wide path was converted properly.
    const std::wstring name = L"bild-\u00e4\u65e5\u672c.jpg";
    const std::wstring path = wide(dir.path()) + L"/" + name;
    ASSERT_TRUE(WriteYuy2Jpeg(path.c_str(), f.yuy2.data(), 16, 16, 90));
    EXPECT_TRUE(std::filesystem::exists(dir.file(u8"bild-\u00e4\u65e5\u672c.jpg")));
}

TEST_F(Yuy2Jpeg, RefusedArgumentsMakeNoFile) {
    Frame f = gradientFrame(8, 8);
    const std::string path = dir.file("refused.jpg");
    EXPECT_FALSE(WriteYuy2Jpeg(nullptr, f.yuy2.data(), 8, 8, 90));
    EXPECT_FALSE(WriteYuy2Jpeg(wide(path).c_str(), nullptr, 8, 8, 90));
    EXPECT_FALSE(WriteYuy2Jpeg(wide(path).c_str(), f.yuy2.data(), -8, 8, 90));
    EXPECT_FALSE(WriteYuy2Jpeg(wide(path).c_str(), f.yuy2.data(), 8, -1, 90));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(WriteYuy2Jpeg(wide(dir.file("no-such-folder/x.jpg")).c_str(), f.yuy2.data(), 8, 8, 90));
}

// Errors inside libjpeg (an empty image, a device that takes no bytes) end
// the call with false; the library's state and the file are released (the
// sanitizer build's leak check sees a missed destroy).
TEST_F(Yuy2Jpeg, LibraryErrorsFailCleanly) {
    Frame f = gradientFrame(8, 8);
    EXPECT_FALSE(WriteYuy2Jpeg(wide(dir.file("empty.jpg")).c_str(), f.yuy2.data(), 0, 8, 90));
    EXPECT_FALSE(WriteYuy2Jpeg(wide(dir.file("flat.jpg")).c_str(), f.yuy2.data(), 8, 0, 90));
    // A width of 70000 is beyond what libjpeg accepts. The frame holds just 8 * 8 * 2 = 128 bytes,
    // so the call has to fail before it reads a row of that width.
    EXPECT_FALSE(WriteYuy2Jpeg(wide(dir.file("huge.jpg")).c_str(), f.yuy2.data(), 70000, 1, 90));
    if (std::filesystem::exists("/dev/full")) {
        // A larger frame at full quality produces more output, so the device's refusal can arrive
        // while rows are still being compressed.
        Frame big = gradientFrame(256, 256);
        EXPECT_FALSE(WriteYuy2Jpeg(L"/dev/full", big.yuy2.data(), 256, 256, 100));
    }
    // The writer still works afterwards.
    EXPECT_TRUE(WriteYuy2Jpeg(wide(dir.file("after.jpg")).c_str(), f.yuy2.data(), 8, 8, 90));
}

}  // namespace
