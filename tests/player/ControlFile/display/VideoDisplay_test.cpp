// The split-screen display through a test class that supplies the
// DirectDraw object, on Qt's offscreen platform: cell layouts of every split
// mode (areas at the origin and away from it), the big cell, cell look-ups
// and selection, zoom sequences, the bit-rate texts, and pictures drawn one
// per cell.
#include "player/ControlFile/display/VideoDisplay.h"

#include "common/image/yuy2rgb.h"
#include "tests/platform/d3d9/videoapp.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace videotest;

namespace {

class TestDisplay : public CVideoDisplay {
public:
    using CVideoDisplay::SetStatusSurface;

protected:
    bool CreateDirectDraw() override { return DirectDrawCreateEx(nullptr, &m_ddraw, nullptr, nullptr) == DD_OK; }
};

std::tuple<LONG, LONG, LONG, LONG> T(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

uint64_t AllChannels(int n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

TEST(VideoDisplay, InitialTakesOneToSixtyFourChannels) {
    VideoWindow window(200, 100);
    const RECT rect{0, 0, 200, 100};
    for (int count : {0, -1, 65}) {
        TestDisplay d;
        EXPECT_FALSE(d.Initial(window.hwnd, count, &rect)) << count;
    }
    TestDisplay d;
    EXPECT_TRUE(d.Initial(window.hwnd, 64, &rect));
    EXPECT_EQ(d.CanUseFourcc(MAKEFOURCC('Y', 'U', 'Y', '2')), 1);
    EXPECT_EQ(d.CanUseFourcc(MAKEFOURCC('U', 'Y', 'V', 'Y')), 0);
    EXPECT_FALSE(d.SetSplitMode(5, 1));
    EXPECT_FALSE(d.SetSplitMode(0, 1));
    EXPECT_EQ(d.GetSplitMode(), 1);
}

TEST(VideoDisplay, SplitModesLayCellsInsideTheArea) {
    VideoWindow window(500, 500);
    for (const RECT area : {RECT{0, 0, 400, 400}, RECT{100, 100, 401, 300}, RECT{100, 50, 497, 463}}) {
        TestDisplay d;
        ASSERT_TRUE(d.Initial(window.hwnd, 36, &area));
        for (int mode : {1, 4, 6, 8, 9, 13, 16, 25, 36}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " area left " << area.left);
            ASSERT_TRUE(d.SetSplitMode(mode, AllChannels(36)));
            EXPECT_EQ(d.GetSplitMode(), mode);
            int cells = 0;
            long long covered = 0;
            for (int c = 0; c < 36; ++c) {
                const RECT r = d.CellOf(c);
                if (Empty(r)) continue;
                ++cells;
                covered += (long long)(r.right - r.left) * (r.bottom - r.top);
                EXPECT_GE(r.left, area.left);
                EXPECT_GE(r.top, area.top);
                EXPECT_LE(r.right, area.right);
                EXPECT_LE(r.bottom, area.bottom);
                for (int o = 0; o < c; ++o) EXPECT_FALSE(Overlap(r, d.CellOf(o))) << c << " and " << o;
            }
            EXPECT_EQ(cells, mode);
            // The cells tile the whole area.
            EXPECT_EQ(covered, (long long)(area.right - area.left) * (area.bottom - area.top));
        }
    }
}

TEST(VideoDisplay, LayoutsOfTheEdgeCases) {
    VideoWindow window(500, 500);
    {
        // Mode 13 in 400 x 400: 100 x 100 cells, the big one 200 x 200 at (100, 100).
        TestDisplay d;
        const RECT area{0, 0, 400, 400};
        ASSERT_TRUE(d.Initial(window.hwnd, 16, &area));
        ASSERT_TRUE(d.SetSplitMode(13, AllChannels(16)));
        EXPECT_EQ(T(d.CellOf(0)), std::make_tuple(0, 0, 100, 100));
        EXPECT_EQ(T(d.CellOf(5)), std::make_tuple(100, 100, 300, 300));
        EXPECT_EQ(d.BigChannel(), 5);
        EXPECT_EQ(T(d.CellOf(6)), std::make_tuple(300, 100, 400, 200));
        EXPECT_EQ(T(d.CellOf(12)), std::make_tuple(300, 300, 400, 400));
        EXPECT_TRUE(Empty(d.CellOf(13)));
        // The big cell goes to another channel; the two swap cells.
        EXPECT_EQ(d.SetBigChannel(0), 5);
        EXPECT_EQ(T(d.CellOf(0)), std::make_tuple(100, 100, 300, 300));
        EXPECT_EQ(T(d.CellOf(5)), std::make_tuple(0, 0, 100, 100));
        EXPECT_EQ(d.BigChannel(), 0);
    }
    {
        // 401 x 300: the first column takes the pixel left over, in a
        // 4 x 4 grid (101, 100, 100, 100) as in the 2 x 2 grid of mode 4
        // (201, 200).
        TestDisplay d;
        const RECT area{0, 0, 401, 300};
        ASSERT_TRUE(d.Initial(window.hwnd, 16, &area));
        ASSERT_TRUE(d.SetSplitMode(16, AllChannels(16)));
        EXPECT_EQ(T(d.CellOf(0)), std::make_tuple(0, 0, 101, 75));
        EXPECT_EQ(T(d.CellOf(1)), std::make_tuple(101, 0, 201, 75));
        EXPECT_EQ(T(d.CellOf(15)), std::make_tuple(301, 225, 401, 300));
        ASSERT_TRUE(d.SetSplitMode(4, AllChannels(16)));
        EXPECT_EQ(T(d.CellOf(0)), std::make_tuple(0, 0, 201, 150));
        EXPECT_EQ(T(d.CellOf(1)), std::make_tuple(201, 0, 401, 150));
        EXPECT_EQ(T(d.CellOf(3)), std::make_tuple(201, 150, 401, 300));
        EXPECT_TRUE(Empty(d.CellOf(4)));
        // Mask bit 0 clear: channel 0 gets no cell, channel 1 the first.
        ASSERT_TRUE(d.SetSplitMode(4, 0b1110));
        EXPECT_TRUE(Empty(d.CellOf(0)));
        EXPECT_EQ(T(d.CellOf(1)), std::make_tuple(0, 0, 201, 150));
        EXPECT_EQ(d.ChannelFromPoint(0, 0), 1);
        EXPECT_EQ(d.ChannelFromPoint(150, 200), 3);
        EXPECT_EQ(d.ChannelFromPoint(300, 200), -1);  // the fourth cell has no channel
        // Selecting: true when nothing changed.
        EXPECT_FALSE(d.SelectChannel(2));
        EXPECT_TRUE(d.SelectChannel(2));
        EXPECT_EQ(d.GetSelectedChannel(), 2);
        // Moved and resized: the layout follows.
        const RECT moved{100, 0, 301, 100};
        ASSERT_TRUE(d.SetDisplayRect(&moved));
        EXPECT_EQ(T(d.CellOf(1)), std::make_tuple(100, 0, 201, 50));
        EXPECT_EQ(T(d.CellOf(2)), std::make_tuple(201, 0, 301, 50));
    }
}

TEST(VideoDisplay, ZoomInAndOutReturnsToTheWholePicture) {
    VideoWindow window(400, 300);
    TestDisplay d;
    const RECT area{0, 0, 320, 240};
    ASSERT_TRUE(d.Initial(window.hwnd, 1, &area));
    ASSERT_TRUE(d.SetSplitMode(1, 1));
    const BITMAPINFOHEADER f = Yuy2Format(640, 480);
    ASSERT_TRUE(d.SetChannelFormat(0, &f));
    RECT r;
    SIZE size;
    EXPECT_FALSE(d.GetZoom(&size, &r));
    EXPECT_EQ(size.cx, 640);
    EXPECT_EQ(size.cy, 480);
    // (step, result, rectangle after)
    const struct {
        int step;
        bool result;
        std::tuple<LONG, LONG, LONG, LONG> rect;
    } steps[] = {
        {-1, false, {0, 0, 640, 480}},    // already whole
        {1, true, {80, 60, 560, 420}},    // in by a quarter
        {1, true, {140, 105, 500, 375}},  //
        {-1, true, {80, 60, 560, 420}},   // out by a third
        {-1, true, {0, 0, 640, 480}},     //
        {1, true, {80, 60, 560, 420}},    //
        {0, true, {0, 0, 640, 480}},      // reset
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        EXPECT_EQ(d.Zoom(s.step), s.result);
        d.GetZoom(nullptr, &r);
        EXPECT_EQ(T(r), s.rect);
    }
    // Panning stays inside the picture.
    ASSERT_TRUE(d.Zoom(1));
    d.DragZoom(-1000, 0);
    d.GetZoom(nullptr, &r);
    EXPECT_EQ(T(r), std::make_tuple(0, 60, 480, 420));
    d.DragZoom(5000, 5000);
    d.GetZoom(nullptr, &r);
    EXPECT_EQ(T(r), std::make_tuple(160, 120, 640, 480));
    // A smaller rectangle than 4 x 4 is not zoomed further.
    for (int i = 0; i < 20; ++i) d.Zoom(1);
    EXPECT_FALSE(d.Zoom(1));
    // Only the single-channel layout zooms.
    ASSERT_TRUE(d.SetSplitMode(4, 1));
    EXPECT_FALSE(d.Zoom(1));
    EXPECT_FALSE(d.GetZoom(nullptr, &r));
    // One-to-one: the cell-sized middle of the picture.
    ASSERT_TRUE(d.SetSplitMode(1, 1));
    d.SetOneToOne(true);
    EXPECT_TRUE(d.GetZoom(nullptr, &r));
    EXPECT_EQ(T(r), std::make_tuple(160, 120, 480, 360));
    d.SetOneToOne(false);
    EXPECT_FALSE(d.GetZoom(nullptr, &r));
}

TEST(VideoDisplay, BitRateTexts) {
    TestDisplay d;
    EXPECT_EQ(d.BitRateText(), "0Kbps");
    EXPECT_FALSE(d.BitRateShown());
    const struct {
        uint32_t bytes;
        const char* text;
    } cases[] = {{0, "0bps"},          {1000, "8000bps"},      {1023, "8184bps"},      {1024, "8Kbps"},
                 {2000, "15Kbps"},     {1048575, "8191Kbps"},  {1048576, "8.00Mbps"}, {3000000, "22.89Mbps"}};
    for (const auto& c : cases) {
        d.SetBitRate(c.bytes);
        EXPECT_EQ(d.BitRateText(), c.text) << c.bytes;
    }
    EXPECT_TRUE(d.BitRateShown());
}

uint32_t Expected(uint8_t y, uint8_t u, uint8_t v) {
    uint8_t rgb[3];
    Yuy2PixelToRgb(y, u, v, rgb);
    return Rgb(rgb[0], rgb[1], rgb[2]);
}

TEST(VideoDisplay, SplitModeFourShowsOnePicturePerCell) {
    VideoWindow window(400, 300);
    TestDisplay d;
    const RECT area{0, 0, 400, 300};
    ASSERT_TRUE(d.Initial(window.hwnd, 4, &area));
    ASSERT_TRUE(d.SetSplitMode(4, AllChannels(4)));
    const struct {
        uint8_t y, u, v;
    } colours[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    for (int c = 0; c < 4; ++c) {
        const BITMAPINFOHEADER f = Yuy2Format(64 + 16 * c, 48);
        ASSERT_TRUE(d.SetChannelFormat(c, &f));
        const auto picture = SolidYuy2(f.biWidth, 48, colours[c].y, colours[c].u, colours[c].v);
        // A picture shorter than its format is refused.
        EXPECT_FALSE(d.VideoProc(c, picture.data(), static_cast<int>(picture.size()) - 1));
        ASSERT_TRUE(d.VideoProc(c, picture.data(), static_cast<int>(picture.size())));
    }
    const QImage image = window.Image();
    ASSERT_FALSE(image.isNull());
    const int centres[4][2] = {{100, 75}, {300, 75}, {100, 225}, {300, 225}};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(Rgb(image, centres[c][0], centres[c][1]), Expected(colours[c].y, colours[c].u, colours[c].v));
        const RECT cell = d.CellOf(c);
        EXPECT_EQ(Rgb(image, cell.left + 3, cell.top + 3), Expected(colours[c].y, colours[c].u, colours[c].v));
    }
    // Blanked, a cell shows the blank colour and the others keep theirs.
    d.SetChannelState(1, 0, true);
    const QImage blanked = window.Image();
    EXPECT_EQ(Rgb(blanked, 300, 75), Rgb(30, 25, 20));
    EXPECT_EQ(Rgb(blanked, 100, 75), Expected(colours[0].y, colours[0].u, colours[0].v));
    // A status picture lies centred over the blank cell, its key colour
    // left out.
    IDirectDrawSurface7* status = nullptr;
    ASSERT_TRUE(d.CreateSurface(&status, 10, 10));
    HDC dc = nullptr;
    ASSERT_EQ(status->GetDC(&dc), DD_OK);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), key = CreateSolidBrush(CVideoDisplay::kColourKey);
    const RECT all{0, 0, 10, 10}, left{0, 0, 5, 10};
    FillRect(dc, &all, red);
    FillRect(dc, &left, key);
    status->ReleaseDC(dc);
    DeleteObject(red);
    DeleteObject(key);
    d.SetStatusSurface(0, status);
    d.SetChannelState(1, 2, true);
    const QImage withStatus = window.Image();
    EXPECT_EQ(Rgb(withStatus, 320, 75), Rgb(255, 0, 0));  // right half of the status picture
    EXPECT_EQ(Rgb(withStatus, 280, 75), Rgb(30, 25, 20));  // its keyed half shows the blank
    // Uncompressed 32-bit pictures are drawn too.
    BITMAPINFOHEADER rgb{};
    rgb.biSize = 40;
    rgb.biWidth = 8;
    rgb.biHeight = 8;
    rgb.biPlanes = 1;
    rgb.biBitCount = 32;
    ASSERT_TRUE(d.SetChannelFormat(3, &rgb));
    std::vector<uint32_t> pixels(64, 0x00336699u);
    ASSERT_TRUE(d.VideoProc(3, reinterpret_cast<const BYTE*>(pixels.data()), 64 * 4));
    EXPECT_EQ(Rgb(window.Image(), 300, 225), Rgb(0x33, 0x66, 0x99));
    // Formats no surface can show.
    rgb.biBitCount = 16;
    EXPECT_FALSE(d.SetChannelFormat(3, &rgb));
    rgb.biBitCount = 32;
    rgb.biCompression = 1;
    EXPECT_FALSE(d.SetChannelFormat(3, &rgb));
    EXPECT_TRUE(d.FormatChanged(64, 40));
    EXPECT_FALSE(d.FormatChanged(64, 48));
    d.Release();
}

}  // namespace
