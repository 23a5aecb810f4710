#include "common/image/yuy2rgb.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

TEST(Yuy2Rgb, PixelTable) {
    struct Case {
        int y, u, v;
        Rgb rgb;
    } cases[] = {
        {128, 128, 128, {128, 128, 128}},
        {255, 128, 128, {255, 255, 255}},
        {16, 128, 128, {16, 16, 16}},
        {255, 255, 128, {255, 211, 255}},  // blue sum beyond 255 is clamped
        {0, 128, 255, {178, 0, 0}},        // green below 0 is clamped
        {100, 0, 0, {0, 235, 0}},
        {200, 200, 50, {90, 231, 255}},
    };
    for (const auto& c : cases) {
        uint8_t out[3];
        Yuy2PixelToRgb(static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.u), static_cast<uint8_t>(c.v), out);
        EXPECT_EQ(out[0], c.rgb.r) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(out[1], c.rgb.g) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(out[2], c.rgb.b) << c.y << "," << c.u << "," << c.v;
    }
}

TEST(Yuy2Rgb, GroupGivesTwoPixels) {
    const uint8_t row[4] = {128, 128, 255, 128};
    uint8_t rgb[6];
    Yuy2RowToRgb(row, 2, rgb);
    const uint8_t expected[6] = {128, 128, 128, 255, 255, 255};
    EXPECT_EQ(0, memcmp(rgb, expected, 6));
}

// An odd width leaves the last pixel half a group: it reads only its own two
// bytes (the row sits in a heap block of exactly width × 2 bytes, so the
// sanitizer build sees any byte beyond) and takes its left neighbour's chroma.
TEST(Yuy2Rgb, OddWidthStaysInsideTheRow) {
    for (int width : {1, 3, 5}) {
        std::unique_ptr<uint8_t[]> row(new uint8_t[width * 2]);
        for (int i = 0; i < width * 2; ++i) row[i] = static_cast<uint8_t>(40 + 30 * i);
        std::vector<uint8_t> rgb(width * 3);
        Yuy2RowToRgb(row.get(), width, rgb.data());
        uint8_t last[3];
        const uint8_t* tail = row.get() + (width - 1) * 2;
        if (width == 1)
            Yuy2PixelToRgb(tail[0], 128, 128, last);
        else
            Yuy2PixelToRgb(tail[0], tail[-3], tail[-1], last);
        EXPECT_EQ(0, memcmp(&rgb[(width - 1) * 3], last, 3)) << "width " << width;
    }
}

}  // namespace
