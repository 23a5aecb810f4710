// The Direct3D display on Qt's offscreen platform, read back from the
// window it draws into: blank and solid colours, nearest-pixel scaling, the
// mark text, empty rectangles, the format rules, a size change drawn in one
// step, pictures shorter than their format, and drawing from a timer-like
// thread while the GUI thread works the display too.
#include "player/ControlFile/display/VideoDisplayD3D.h"

#include "common/image/yuy2rgb.h"
#include "tests/platform/d3d9/videoapp.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace videotest;

namespace {

const uint32_t kBackground = Rgb(30, 25, 20);
const uint32_t kMark = Rgb(192, 192, 192);

uint32_t Expected(uint8_t y, uint8_t u, uint8_t v) {
    uint8_t rgb[3];
    Yuy2PixelToRgb(y, u, v, rgb);
    return Rgb(rgb[0], rgb[1], rgb[2]);
}

// The display as the pipeline sets it up: one channel on a 400 x 300
// window, laid out and blanked.
struct Fixture {
    VideoWindow window{400, 300};
    CVideoDisplayD3D display;
    Fixture() {
        EXPECT_TRUE(display.Initial(window.hwnd, 1, 0, 0, 400, 300));
        EXPECT_TRUE(display.ResetChannels(1, 1));
        display.SetChannelState(0, 0, true);
    }
    ~Fixture() { display.Release(); }
    // What the display step does with one decoded picture.
    bool Show(int width, int height, const std::vector<uint8_t>& picture) {
        if (display.NeedsNewSurface(width, height)) {
            const BITMAPINFOHEADER format = Yuy2Format(width, height);
            EXPECT_TRUE(display.SetChannelFormat(0, &format));
        }
        return display.VideoProc(0, picture.data(), static_cast<int>(picture.size()));
    }
};

bool Uniform(const QImage& image, uint32_t rgb) { return CountRgb(image, rgb) == image.width() * image.height(); }

TEST(VideoDisplayD3D, BlankChannelShowsOnlyTheBackground) {
    Fixture f;
    EXPECT_TRUE(Uniform(f.window.Image(), kBackground));
    ASSERT_TRUE(f.Show(64, 48, SolidYuy2(64, 48, 235, 128, 128)));
    EXPECT_TRUE(Uniform(f.window.Image(), Expected(235, 128, 128)));
    // Blanked again: background until the next picture.
    f.display.ClearChannel(0);
    EXPECT_TRUE(Uniform(f.window.Image(), kBackground));
    f.display.RedrawBlankChannels();
    EXPECT_TRUE(Uniform(f.window.Image(), kBackground));
    ASSERT_TRUE(f.Show(64, 48, SolidYuy2(64, 48, 235, 128, 128)));
    EXPECT_TRUE(Uniform(f.window.Image(), Expected(235, 128, 128)));
    // The widget paints what the window holds.
    EXPECT_EQ(f.window.Painted(), f.window.Image());
}

TEST(VideoDisplayD3D, SolidColoursFillTheWindow) {
    Fixture f;
    const struct {
        uint8_t y, u, v;
    } colours[] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34},
                   {41, 240, 110}, {0, 0, 0},       {255, 255, 255}, {128, 0, 255}};
    for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v));
        ASSERT_TRUE(f.Show(320, 240, SolidYuy2(320, 240, c.y, c.u, c.v)));
        EXPECT_TRUE(Uniform(f.window.Image(), Expected(c.y, c.u, c.v)));
    }
}

TEST(VideoDisplayD3D, NearestPixelScalingKeepsHardEdges) {
    Fixture f;
    // A 2 x 2 checkerboard: dark and light luma, grey chroma.
    const std::vector<uint8_t> board = {16, 128, 235, 128, 235, 128, 16, 128};
    ASSERT_TRUE(f.Show(2, 2, board));
    const QImage shown = f.window.Image();
    const uint32_t dark = Expected(16, 128, 128), light = Expected(235, 128, 128);
    EXPECT_EQ(CountRgb(shown, dark) + CountRgb(shown, light), 400 * 300) << "blended pixels";
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            if (std::abs(x - 200) <= 1 || std::abs(y - 150) <= 1) continue;  // the edges themselves
            const bool darkQuadrant = (x < 200) == (y < 150);
            ASSERT_EQ(Rgb(shown, x, y), darkQuadrant ? dark : light) << x << "," << y;
        }
    }
}

TEST(VideoDisplayD3D, MarkText) {
    Fixture f;
    const std::vector<uint8_t> black = SolidYuy2(320, 240, 0, 128, 128);
    auto shownWith = [&](bool show, const char* text) {
        f.display.ShowMark(show);
        f.display.SetMarkText(text);
        EXPECT_TRUE(f.Show(320, 240, black));
        return f.window.Image();
    };
    const QImage marked = shownWith(true, "CAM 01");
    EXPECT_GT(CountRgb(marked, kMark), 20);
    // Drawn at 40 back-buffer pixels above the full rectangle's bottom, and
    // scaled with the picture: only in the band where it belongs.
    QSize mode = QSize(0, 0);
    {
        IDirect3D9* d3d = Direct3DCreate9(31);
        D3DDISPLAYMODE m;
        ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &m), D3D_OK);
        mode = QSize(static_cast<int>(m.Width), static_cast<int>(m.Height));
        d3d->Release();
    }
    const int top = (300 - 40) * 300 / mode.height();
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            if (Rgb(marked, x, y) == kMark) {
                ASSERT_GE(y, top - 1);
                ASSERT_LE(y, top + 30 * 300 / mode.height() + 1);
            }

    EXPECT_EQ(CountRgb(shownWith(false, "CAM 01"), kMark), 0);
    EXPECT_EQ(CountRgb(shownWith(true, ""), kMark), 0);
    EXPECT_EQ(CountRgb(shownWith(true, nullptr), kMark), 0);

    // 20 characters keep the first 16, all of them.
    const QImage twenty = shownWith(true, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(twenty, shownWith(true, "ABCDEFGHIJKLMNOP"));
    EXPECT_NE(twenty, shownWith(true, "ABCDEFGHIJKLMNO"));
}

TEST(VideoDisplayD3D, EmptyRectangleDrawsNothing) {
    Fixture f;
    ASSERT_TRUE(f.Show(64, 48, SolidYuy2(64, 48, 235, 128, 128)));
    const QImage before = f.window.Image();
    f.display.SetFullRect(100, 100, 100, 200);
    EXPECT_TRUE(f.Show(64, 48, SolidYuy2(64, 48, 16, 128, 128)));
    EXPECT_EQ(f.window.Image(), before);
    // A rectangle again: the next picture shows in it.
    f.display.SetFullRect(0, 0, 200, 150);
    EXPECT_TRUE(f.Show(64, 48, SolidYuy2(64, 48, 16, 128, 128)));
    const QImage after = f.window.Image();
    EXPECT_EQ(Rgb(after, 100, 75), Expected(16, 128, 128));
    EXPECT_EQ(Rgb(after, 300, 225), Expected(235, 128, 128));
}

TEST(VideoDisplayD3D, FormatsTheSurfaceTakes) {
    Fixture f;
    struct Case {
        const char* what;
        DWORD compression;
        WORD bits;
        LONG width, height;
        bool accepted;
    } cases[] = {
        {"YUY2", MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 320, 240, true},
        {"odd YUY2 width", MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 321, 240, true},
        {"run-length 8", 1, 8, 320, 240, false},
        {"run-length 4", 2, 4, 320, 240, false},
        {"bit fields", 3, 16, 320, 240, false},
        {"uncompressed 8", 0, 8, 320, 240, true},
        {"uncompressed 12", 0, 12, 320, 240, false},
        {"uncompressed 16", 0, 16, 320, 240, true},
        {"uncompressed 24", 0, 24, 320, 240, true},
        {"uncompressed 32", 0, 32, 320, 240, true},
        {"a code no surface has", MAKEFOURCC('H', '2', '6', '4'), 16, 320, 240, false},
        {"no size", MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 0, 0, false},
        {"top-down (negative height)", MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 320, -240, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BITMAPINFOHEADER format = Yuy2Format(static_cast<int>(c.width), static_cast<int>(c.height));
        format.biCompression = c.compression;
        format.biBitCount = c.bits;
        EXPECT_EQ(f.display.SetChannelFormat(0, &format), c.accepted);
    }
    BITMAPINFOHEADER format = Yuy2Format(320, 240);
    EXPECT_FALSE(f.display.SetChannelFormat(37, &format));
    EXPECT_FALSE(f.display.SetChannelFormat(-1, &format));
    EXPECT_FALSE(f.display.SetChannelFormat(0, nullptr));

    // Compared with channel 0's format, 320 x 240.
    ASSERT_TRUE(f.display.SetChannelFormat(0, &format));
    const struct {
        int width, height;
        bool needed;
    } sizes[] = {{320, 240, false}, {0, 0, false},   {0, 120, false},  {160, 0, false},
                 {160, 120, true},  {320, 120, true}, {160, 240, true}, {640, 480, true}};
    for (const auto& s : sizes) EXPECT_EQ(f.display.NeedsNewSurface(s.width, s.height), s.needed) << s.width << "x" << s.height;
}

TEST(VideoDisplayD3D, UncompressedPicturesShowToo) {
    Fixture f;
    BITMAPINFOHEADER format = Yuy2Format(8, 8);
    format.biCompression = BI_RGB;
    format.biBitCount = 32;
    ASSERT_TRUE(f.display.SetChannelFormat(0, &format));
    std::vector<uint8_t> picture(8 * 8 * 4);
    for (size_t i = 0; i < picture.size(); i += 4) picture[i] = 200, picture[i + 1] = 100, picture[i + 2] = 50;
    ASSERT_TRUE(f.display.VideoProc(0, picture.data(), static_cast<int>(picture.size())));
    EXPECT_TRUE(Uniform(f.window.Image(), Rgb(50, 100, 200)));  // bytes B, G, R
}

TEST(VideoDisplayD3D, SizeChangeIsDrawnInTheSameStep) {
    Fixture f;
    ASSERT_TRUE(f.Show(320, 240, SolidYuy2(320, 240, 81, 90, 240)));
    ASSERT_TRUE(f.Show(160, 120, SolidYuy2(160, 120, 41, 240, 110)));
    EXPECT_TRUE(Uniform(f.window.Image(), Expected(41, 240, 110)));
    ASSERT_TRUE(f.Show(640, 480, SolidYuy2(640, 480, 145, 54, 34)));
    EXPECT_TRUE(Uniform(f.window.Image(), Expected(145, 54, 34)));
}

// A picture whose length does not cover its format (it came with another
// size) is not read past its end: it is not drawn at all. Run under
// AddressSanitizer, a read past the buffer fails the test.
TEST(VideoDisplayD3D, ShortPicturesAreNotDrawn) {
    Fixture f;
    ASSERT_TRUE(f.Show(320, 240, SolidYuy2(320, 240, 235, 128, 128)));
    const QImage before = f.window.Image();
    const size_t full = 320 * 240 * 2;
    const struct {
        size_t bytes;
        int length;
        bool drawn;
    } cases[] = {{160 * 120 * 2, 160 * 120 * 2, false},
                 {full - 1, static_cast<int>(full - 1), false},
                 {full, 0, false},
                 {full, -1, false},
                 {full, static_cast<int>(full), true},
                 {full + 64, static_cast<int>(full + 64), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, length " << c.length);
        // Exactly the bytes given, on the heap, so a read beyond them shows.
        std::unique_ptr<uint8_t[]> picture(new uint8_t[c.bytes]);
        std::fill(picture.get(), picture.get() + c.bytes, uint8_t(16));
        for (size_t i = 1; i < c.bytes; i += 2) picture[i] = 128;
        EXPECT_EQ(f.display.VideoProc(0, picture.get(), c.length), c.drawn);
        if (!c.drawn) {
            EXPECT_EQ(f.window.Image(), before);
        }
    }
}

TEST(VideoDisplayD3D, RefusedCalls) {
    Fixture f;
    const std::vector<uint8_t> picture = SolidYuy2(64, 48, 235, 128, 128);
    // No format yet: no surface can be made.
    EXPECT_FALSE(f.display.VideoProc(0, picture.data(), static_cast<int>(picture.size())));
    EXPECT_TRUE(Uniform(f.window.Image(), kBackground));
    // Channels outside the 37 slots, and no picture.
    EXPECT_FALSE(f.display.VideoProc(37, picture.data(), static_cast<int>(picture.size())));
    EXPECT_FALSE(f.display.VideoProc(-1, picture.data(), static_cast<int>(picture.size())));
    EXPECT_FALSE(f.display.VideoProc(0, nullptr, 100));
    f.display.SetChannelState(37, 0, true);
    f.display.SetChannelState(0, 8, true);
    f.display.ClearChannel(-1);
    // After Release nothing is drawn and nothing breaks.
    ASSERT_TRUE(f.Show(64, 48, picture));
    f.display.Release();
    EXPECT_FALSE(f.display.VideoProc(0, picture.data(), static_cast<int>(picture.size())));
    f.display.ClearChannel(0);
}

// The timer thread draws while the GUI thread lays the display out, blanks
// it and changes the mark; and the drawing never waits for the GUI thread.
TEST(VideoDisplayD3D, DrawingFromTheTimerThreadBesideTheGuiThread) {
    Fixture f;
    f.display.ShowMark(true);
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    auto timer = std::async(std::launch::async, [&] {
        const std::vector<uint8_t> a = SolidYuy2(160, 120, 81, 90, 240), b = SolidYuy2(176, 144, 41, 240, 110);
        for (int i = 0; !stop.load() || i < 200; ++i) {
            if (f.Show(i % 2 ? 160 : 176, i % 2 ? 120 : 144, i % 2 ? a : b)) ++drawn;
            if (i > 100000) break;
        }
    });
    for (int i = 0; i < 200; ++i) {
        f.display.SetFullRect(0, 0, 400 - i % 50, 300);
        f.display.RedrawBlankChannels();
        if (i % 20 == 0) f.display.SetChannelState(0, 0, true);
        f.display.SetMarkText(i % 2 ? "EVEN" : "ODD");
        // Paints the window image now. Posted repaints are taken only after
        // the drawing thread has ended: Qt's event queue synchronises through
        // locks ThreadSanitizer cannot see into.
        f.window.widget.repaint();
    }
    stop = true;
    ASSERT_EQ(timer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    DeliverPosted();
    EXPECT_GE(drawn.load(), 200);

    // With the GUI thread not running its loop at all, drawing still goes on.
    auto blocked = std::async(std::launch::async, [&] {
        for (int i = 0; i < 50; ++i) f.Show(160, 120, SolidYuy2(160, 120, 16, 128, 128));
    });
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    DeliverPosted();
}

}  // namespace
