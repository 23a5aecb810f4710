// The channel renders and the render: fit modes and pan, the five-region
// view at 3840 x 2160 and 1920 x 1080, the channel layouts, selection,
// channel bookkeeping, the bounded picture queue, and two channels composed
// side by side on Qt's offscreen platform.
#include "player/Common/avplayer/ChannelRender.h"
#include "player/Common/avplayer/VideoRender.h"
#include "common/image/yuy2rgb.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/player/Common/avplayer/frameworktest.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace videotest;

namespace {

std::tuple<LONG, LONG, LONG, LONG> T(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

BITMAPINFOHEADER Format(int w, int h) { return Yuy2Format(w, h); }

TEST(ChannelRender, FitModesPlaceThePicture) {
    const RECT area{0, 0, 959, 539};
    const struct {
        int mode, w, h, panX;
        std::tuple<LONG, LONG, LONG, LONG> display;
        std::tuple<LONG, LONG, LONG, LONG> source;  // fit mode 3 only
    } cases[] = {
        {2, 1920, 1080, 0, {0, 0, 958, 539}, {}},
        {2, 1080, 1080, 0, {210, 0, 749, 539}, {}},
        {0, 1080, 1080, 0, {210, 0, 749, 539}, {}},  // square: as mode 2
        {0, 1920, 1080, 0, {0, 0, 959, 539}, {}},    // otherwise: as mode 1
        {1, 1080, 1080, 0, {0, 0, 959, 539}, {}},
        {2, 1080, 1920, 0, {328, 0, 631, 539}, {}},   // narrower than the area
        {2, 1920, 540, 0, {0, 135, 959, 404}, {}},    // wider than the area
        {3, 1920, 1080, 0, {0, 0, 960, 540}, {480, 270, 1440, 810}},
        {3, 1920, 1080, 10, {0, 0, 960, 540}, {490, 270, 1450, 810}},  // pan moves the crop
        {3, 320, 240, 10, {0, 0, 959, 540}, {0, 0, 320, 240}},         // smaller: no crop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.w << "x" << c.h << " pan " << c.panX);
        kyr::VideoChannelRender r(0);
        const BITMAPINFOHEADER f = Format(c.w, c.h);
        r.setFormat(&f);
        r.setRect(nullptr, &area);
        r.applyShowFit(c.mode, c.panX, 0);
        r.computeLayout();
        RECT d{};
        ASSERT_TRUE(r.getDisplayRect(&d));
        EXPECT_EQ(T(d), c.display);
        if (c.mode == 3) {
            EXPECT_EQ(T(r.sourceRect()), c.source);
        }
    }
}

TEST(ChannelRender, FiveRegionViewTakesTheCornersAndTheCentreAtTwiceTheirSize) {
    const struct {
        int w, h;
        RECT area;
        std::tuple<LONG, LONG, LONG, LONG> source0, centre, target0, target3, target4;
    } cases[] = {
        {3840, 2160, {0, 0, 1920, 1080}, {460, 162, 864, 648}, {1536, 810, 2304, 1350}, {0, 0, 808, 972},
         {1112, 108, 1920, 1080}, {192, 0, 1728, 1080}},
        {1920, 1080, {0, 0, 1920, 1080}, {152, 70, 364, 232}, {816, 453, 1104, 594}, {0, 0, 424, 324},
         {1496, 756, 1920, 1080}, {672, 399, 1248, 681}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        kyr::VideoChannelRender r(0);
        const BITMAPINFOHEADER f = Format(c.w, c.h);
        r.setFormat(&f);
        r.setRect(nullptr, &c.area);
        r.computeFiveRegions();
        RECT s[5], t[5];
        r.fiveRegions(s, t);
        EXPECT_EQ(T(s[0]), c.source0);
        EXPECT_EQ(T(s[4]), c.centre);
        EXPECT_EQ(T(t[0]), c.target0);
        EXPECT_EQ(T(t[3]), c.target3);
        EXPECT_EQ(T(t[4]), c.target4);
        // The other corners mirror corner 0 in the picture, all on even
        // columns (whole YUY2 pixel pairs).
        EXPECT_EQ(s[1].left, (c.w - s[0].right) & ~1);
        EXPECT_EQ(s[2].top, c.h - s[0].bottom);
        for (const RECT& x : s) {
            EXPECT_EQ(x.left % 2, 0);
            EXPECT_EQ(x.right % 2, 0);
        }
    }
}

// Counts the pictures drawn and remembers the last one's first byte.
struct CountingRender : kyr::VideoChannelRender {
    CountingRender() : kyr::VideoChannelRender(0) {}
    int draws = 0;
    int lastByte = -1;
    void drawFrame(const BYTE* data, int length) override {
        ++draws;
        lastByte = length > 0 ? data[0] : -1;
    }
};

kyr::_decode_frameInfo Picture(BYTE value) {
    kyr::_decode_frameInfo f;
    f.nLength = 4;
    f.pData = new BYTE[4]{value, value, value, value};
    return f;
}

TEST(ChannelRender, QueueKeepsNinePicturesAndShowsTheCurrentOneAgain) {
    frameworktest::LogFolder log;
    CountingRender r;
    for (BYTE i = 1; i <= 9; ++i) {
        kyr::_decode_frameInfo f = Picture(i);
        ASSERT_TRUE(r.appendFrame(&f));
    }
    EXPECT_EQ(r.queuedFrames(), 9u);
    kyr::_decode_frameInfo tenth = Picture(10);
    ASSERT_TRUE(r.appendFrame(&tenth));
    EXPECT_EQ(r.queuedFrames(), 9u);  // picture 1 went
    EXPECT_FALSE(log.Lines("loss frame, numberOfpackets: 8").empty());
    // A record without a picture is refused, after the drop that makes room.
    kyr::_decode_frameInfo none;
    EXPECT_FALSE(r.appendFrame(&none));
    EXPECT_EQ(r.queuedFrames(), 8u);  // picture 2 went too

    r.showNextFrame();
    EXPECT_EQ(r.lastByte, 3);
    for (int i = 0; i < 7; ++i) r.showNextFrame();
    EXPECT_EQ(r.lastByte, 10);
    EXPECT_EQ(r.queuedFrames(), 0u);
    // Nothing new: the current picture again.
    r.showNextFrame();
    EXPECT_EQ(r.draws, 9);
    EXPECT_EQ(r.lastByte, 10);
}

// A render whose channel list a test may fill directly.
struct OpenRender : kyr::VideoRender {
    void push(int channel) { m_channels.pushBack(std::make_shared<kyr::VideoChannelRender>(channel)); }
};

// The channel's area as set by the render (fit mode 1 shows the picture
// over its whole area).
std::tuple<LONG, LONG, LONG, LONG> AreaOf(kyr::VideoRender& render, int channel) {
    auto c = render.findChannel(channel);
    if (!c) return {-1, -1, -1, -1};
    c->applyShowFit(1, 0, 0);
    c->computeLayout();
    RECT r{};
    c->getDisplayRect(&r);
    return T(r);
}

TEST(VideoRender, LaysChannelsOutAndFollowsTheSelection) {
    const struct {
        int kind;
        RECT rect;
        std::tuple<LONG, LONG, LONG, LONG> ch0, ch1;
    } cases[] = {
        {2, {0, 0, 1280, 720}, {0, 0, 640, 720}, {640, 0, 1280, 720}},
        {2, {100, 0, 1380, 720}, {100, 0, 690, 720}, {690, 0, 1380, 720}},  // halves of the right edge
        {1, {0, 0, 1280, 720}, {0, 0, 1280, 720}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " left " << c.rect.left);
        OpenRender render;
        render.push(0);
        render.push(1);
        render.setLayoutKind(c.kind);
        ASSERT_TRUE(render.setWindow(nullptr, &c.rect));
        EXPECT_EQ(AreaOf(render, 0), c.ch0);
        EXPECT_EQ(AreaOf(render, 1), c.ch1);
        RECT r{};
        kyr::VideoLayout layout(&render);
        EXPECT_EQ(layout.computeRect(2, &r), false);
        // The selected channel takes the whole rectangle.
        render.selectChannel(1);
        render.setWindow(nullptr, &c.rect);
        EXPECT_EQ(AreaOf(render, 1), T(c.rect));
        EXPECT_EQ(AreaOf(render, 0), std::make_tuple(0, 0, 0, 0));
        render.selectChannel(-1);
        render.setWindow(nullptr, &c.rect);
        EXPECT_EQ(AreaOf(render, 0), c.ch0);
        EXPECT_EQ(AreaOf(render, 1), c.ch1);
    }
}

TEST(VideoRender, KeepsOneRenderPerChannelAndRemovesEveryMatch) {
    OpenRender render;
    const RECT rect{0, 0, 640, 480};
    render.setWindow(nullptr, &rect);
    const BITMAPINFOHEADER small = Format(64, 48), large = Format(128, 96);
    ASSERT_TRUE(render.addChannel(0, &small));
    auto first = render.findChannel(0);
    ASSERT_TRUE(render.addChannel(0, &large));  // only the format changes
    EXPECT_EQ(render.channelCount(), 1u);
    EXPECT_EQ(render.findChannel(0), first);
    render.push(3);
    render.push(3);
    EXPECT_EQ(render.channelCount(), 3u);
    render.removeChannel(3);
    EXPECT_EQ(render.channelCount(), 1u);
    EXPECT_FALSE(render.findChannel(3));
    // Channels without a render refuse.
    kyr::_decode_frameInfo f = Picture(1);
    EXPECT_FALSE(render.appendFrame(5, &f));
    RECT r;
    EXPECT_FALSE(render.getChannelRect(5, &r));
    render.setFiveRegionView(5, true);
    kyr::FreeFramePayload(&f);
    // The frame limit reaches existing and later channels.
    render.setMaxFrames(2);
    for (BYTE i = 0; i < 5; ++i) {
        kyr::_decode_frameInfo p = Picture(i);
        ASSERT_TRUE(render.appendFrame(0, &p));
    }
    EXPECT_EQ(render.findChannel(0)->queuedFrames(), 3u);
    render.removeAllChannels();
    EXPECT_EQ(render.channelCount(), 0u);
}

TEST(VideoD3DRender, MakesChannelsOnlyOnADeviceAndTakesOnlyYuy2) {
    kyr::VideoD3DRender render;
    EXPECT_FALSE(render.createChannel(0));  // no device yet
    EXPECT_TRUE(render.supportsFormat(MAKEFOURCC('X', 'X', 'X', 'X')));
    const BITMAPINFOHEADER f = Format(64, 48);
    EXPECT_FALSE(render.addChannel(0, &f));

    VideoWindow window(320, 240);
    const RECT rect{0, 0, 320, 240};
    ASSERT_TRUE(render.setWindow(window.hwnd, &rect));
    ASSERT_TRUE(render.hasDevice());
    auto c = std::dynamic_pointer_cast<kyr::VideoD3DChannelRender>(render.createChannel(0));
    ASSERT_TRUE(c);
    // Pictures are copied two bytes a pixel: other formats are refused.
    BITMAPINFOHEADER rgb = f;
    rgb.biCompression = 0;
    rgb.biBitCount = 24;
    EXPECT_FALSE(c->setFormat(&rgb));
    BITMAPINFOHEADER other = f;
    other.biCompression = MAKEFOURCC('U', 'Y', 'V', 'Y');
    EXPECT_FALSE(c->setFormat(&other));
    EXPECT_TRUE(c->setFormat(&f));
    // A picture shorter than its format is not read past its end.
    std::vector<BYTE> shortPicture(100, 0x80);
    c->drawFrame(shortPicture.data(), static_cast<int>(shortPicture.size()));
}

uint32_t Expected(uint8_t y, uint8_t u, uint8_t v) {
    uint8_t rgb[3];
    Yuy2PixelToRgb(y, u, v, rgb);
    return Rgb(rgb[0], rgb[1], rgb[2]);
}

TEST(VideoD3DRender, ComposesTwoChannelsSideBySideWithTheCallbacks) {
    VideoWindow window(400, 200);
    kyr::VideoD3DRender render;
    render.setLayoutKind(2);
    const RECT rect{0, 0, 400, 200};
    ASSERT_TRUE(render.setWindow(window.hwnd, &rect));
    std::vector<std::tuple<int, LONG, LONG, LONG, LONG>> drawn;
    int rendered = 0;
    render.setRenderCallback([&](HDC dc, const RECT* r) {
        EXPECT_NE(dc, nullptr);
        EXPECT_EQ(T(*r), T(rect));
        ++rendered;
    });
    render.setDrawCallback([&](int channel, HDC, const RECT* r) {
        drawn.emplace_back(channel, r->left, r->top, r->right, r->bottom);
    });
    const BITMAPINFOHEADER f = Format(32, 16);
    ASSERT_TRUE(render.addChannel(0, &f));
    ASSERT_TRUE(render.addChannel(1, &f));
    const struct {
        uint8_t y, u, v;
    } colour[2] = {{81, 90, 240}, {145, 54, 34}};
    for (int ch = 0; ch < 2; ++ch) {
        const auto yuy2 = SolidYuy2(32, 16, colour[ch].y, colour[ch].u, colour[ch].v);
        kyr::_decode_frameInfo p;
        p.nLength = static_cast<uint32_t>(yuy2.size());
        p.pData = new BYTE[yuy2.size()];
        std::copy(yuy2.begin(), yuy2.end(), p.pData);
        ASSERT_TRUE(render.appendFrame(ch, &p));
    }
    render.displayFrame();
    EXPECT_EQ(rendered, 1);
    // Fit mode 0 stretches each picture over its half.
    const std::vector<std::tuple<int, LONG, LONG, LONG, LONG>> halves = {{0, 0, 0, 200, 200},
                                                                         {1, 200, 0, 400, 200}};
    EXPECT_EQ(drawn, halves);
    const QImage image = window.Image();
    ASSERT_EQ(image.size(), QSize(400, 200));
    EXPECT_EQ(Rgb(image, 100, 100), Expected(81, 90, 240));
    EXPECT_EQ(Rgb(image, 300, 100), Expected(145, 54, 34));
    EXPECT_EQ(Rgb(image, 5, 5), Expected(81, 90, 240));
    EXPECT_EQ(Rgb(image, 395, 195), Expected(145, 54, 34));
    // The five-region view of one channel fills its corners and centre.
    render.setFiveRegionView(0, true);
    render.displayFrame();
    EXPECT_EQ(Rgb(window.Image(), 300, 100), Expected(145, 54, 34));
    render.removeAllChannels();
    EXPECT_FALSE(render.hasDevice());
}

}  // namespace
