/*
 * Writes pictures with WriteYuy2Bmp into a temporary folder and checks the result in two
 * independent ways. A Python script parses the headers into key and value pairs, and the raw bytes
 * of the file are compared with the palette and pixels that were passed in. The remaining tests
 * cover the failing side: refused arguments must return false without creating the file, and a
 * device that accepts no data must turn into a false result too.
 */
#include "common/image/yuy2bmp.h"

#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// The headers as Python's struct module reads them.
std::map<std::string, std::string> readHeaders(const std::string& path) {
    // A failing script does not stop the test here: the expectation prints the script's output,
    // and keys missing from the parsed map later read as empty strings, so the header comparisons
    // fail as well.
    int rc = 0;
    std::string out = testsupport::RunPython({testsupport::TestTool("bmp_header.py"), path}, &rc);
    EXPECT_EQ(rc, 0) << out;
    return testsupport::ParseKeyValues(out);
}

class Yuy2Bmp : public ::testing::Test {
protected:
    // A new fixture object is built for each test, so files of one test cannot satisfy the
    // existence checks of another.
    testsupport::TempDir dir;
};

TEST_F(Yuy2Bmp, HeadersAndPixels) {
    struct Case {
        int width, height, bits;
        bool palette;
        uint32_t stride;
    } cases[] = {
        {640, 480, 16, false, 1280},
        {5, 3, 24, false, 16},   // 15 bytes padded to 16
        {3, 2, 8, true, 4},
        {7, 4, 32, false, 28},
        {0, 0, 16, false, 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("f" + std::to_string(c.width) + "x" + std::to_string(c.bits) + ".bmp");
        // The extra element makes the vector allocate even for the 0x0 case, and pop_back keeps
        // that allocation, so data() stays non-null while size() is 0.
        std::vector<uint8_t> pixels(size_t(c.stride) * c.height + 1);  // never a null data pointer
        pixels.pop_back();
        // The step of 7 repeats only after 256 bytes, so in the small cases neighbouring rows
        // differ and a flipped or shifted row would be noticed.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
        std::vector<uint8_t> palette(1024);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(255 - i);
        ASSERT_TRUE(WriteYuy2Bmp(path.c_str(), pixels.data(), c.width, c.height, c.bits,
                                 c.palette ? palette.data() : nullptr));

        // The pixels start after 14 bytes of file header, 40 of info header and the palette of 256
        // four-byte entries, if there is one. For the 3x2 case at 8 bits that gives an offset of
        // 54 + 1024 = 1078, an image size of 4 * 2 = 8 and a file size of 1086.
        const uint32_t paletteSize = c.palette ? 1024 : 0;
        const uint32_t imageSize = c.stride * c.height;
        auto h = readHeaders(path);
        EXPECT_EQ(h["type"], "BM");
        EXPECT_EQ(h["file_size"], std::to_string(54 + paletteSize + imageSize));
        EXPECT_EQ(h["length"], h["file_size"]);
        EXPECT_EQ(h["reserved1"], "0");
        EXPECT_EQ(h["reserved2"], "0");
        EXPECT_EQ(h["offset"], std::to_string(54 + paletteSize));
        EXPECT_EQ(h["header_size"], "40");
        EXPECT_EQ(h["width"], std::to_string(c.width));
        EXPECT_EQ(h["height"], std::to_string(c.height));
        EXPECT_EQ(h["planes"], "1");
        EXPECT_EQ(h["bit_count"], std::to_string(c.bits));
        // Stored little-endian, this value is the bytes 59 55 59 32, the characters "YUY2" checked
        // on the next line. It is expected at all the tested bit depths, not just 16.
        EXPECT_EQ(h["compression"], "0x32595559");
        EXPECT_EQ(h["fourcc"], "YUY2");
        EXPECT_EQ(h["image_size"], std::to_string(imageSize));
        for (const char* zero : {"x_resolution", "y_resolution", "colors_used", "colors_important"})
            EXPECT_EQ(h[zero], "0") << zero;
        if (c.palette) {
            // The palette counts down from 255, so its first four bytes are ff fe fd fc.
            EXPECT_EQ(h["palette0"], "fffefdfc");
        }

        std::vector<uint8_t> file = testsupport::ReadFileBytes(path);
        // This has to hold before the comparisons below, which step through the file by fixed
        // offsets and would run past its end if it were short.
        ASSERT_EQ(file.size(), 54 + paletteSize + imageSize);
        if (c.palette) {
            EXPECT_TRUE(std::equal(palette.begin(), palette.end(), file.begin() + 54));
        }
        // The rows must be in the file in the order they have in memory, padding bytes included.
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + 54 + paletteSize));
    }
}

TEST_F(Yuy2Bmp, RefusedArgumentsMakeNoFile) {
    std::vector<uint8_t> pixels(64);
    // The refusals that name this path share it, so a single existence check after them covers
    // them all.
    const std::string path = dir.file("refused.bmp");
    EXPECT_FALSE(WriteYuy2Bmp(path.c_str(), pixels.data(), 4, 4, 8, nullptr));  // 8 bits need a palette
    EXPECT_FALSE(WriteYuy2Bmp(path.c_str(), nullptr, 4, 4, 16, nullptr));
    EXPECT_FALSE(WriteYuy2Bmp(nullptr, pixels.data(), 4, 4, 16, nullptr));
    EXPECT_FALSE(WriteYuy2Bmp(path.c_str(), pixels.data(), -4, 4, 16, nullptr));
    EXPECT_FALSE(WriteYuy2Bmp(path.c_str(), pixels.data(), 4, -4, 16, nullptr));
    // The declared sizes would not fit the 32-bit fields.
    EXPECT_FALSE(WriteYuy2Bmp(path.c_str(), pixels.data(), 0x40000000, 0x100, 32, nullptr));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(WriteYuy2Bmp(dir.file("no-such-folder/x.bmp").c_str(), pixels.data(), 4, 4, 16, nullptr));
}

// A write that does not reach the file is a failure, not a written picture.
TEST_F(Yuy2Bmp, WriteErrorsAreReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The 8192 bytes of pixels exceed a typical stdio buffer, so the error can show up during a
    // write. The tiny picture below makes only 54 + 4 = 58 bytes, which a buffered writer may hold
    // back until it flushes or closes, so that step's result has to count too.
    std::vector<uint8_t> pixels(64 * 64 * 2);
    EXPECT_FALSE(WriteYuy2Bmp("/dev/full", pixels.data(), 64, 64, 16, nullptr));
    std::vector<uint8_t> tiny(4);
    EXPECT_FALSE(WriteYuy2Bmp("/dev/full", tiny.data(), 2, 1, 16, nullptr));
}

}  // namespace
