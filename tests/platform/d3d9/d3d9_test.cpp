// The Direct3D and GDI stand-in: surfaces and their rules, YUY2 stretched
// onto RGB, presenting into a registered widget from any thread without
// waiting for the GUI thread, window device contexts, and windows that die.
#include "platform/d3d9/d3d9.h"

#include "common/image/yuy2rgb.h"
#include "tests/platform/d3d9/videoapp.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace videotest;

namespace {

struct Direct3D {
    IDirect3D9* d3d = Direct3DCreate9(32);
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* backBuffer = nullptr;
    explicit Direct3D(HWND window, UINT width = 0, UINT height = 0) {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = window;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
        if (device) device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    }
    ~Direct3D() {
        if (backBuffer) backBuffer->Release();
        if (device) device->Release();
        d3d->Release();
    }
};

IDirect3DSurface9* Yuy2Surface(IDirect3DDevice9* device, int width, int height, const std::vector<uint8_t>& picture) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(width, height, D3DFMT_YUY2, D3DPOOL_DEFAULT, &s, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(s->LockRect(&locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < height; ++y)
        std::copy(picture.begin() + y * width * 2, picture.begin() + (y + 1) * width * 2,
                  static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
    EXPECT_EQ(s->UnlockRect(), D3D_OK);
    return s;
}

TEST(Direct3D, DevicesLiveOnRegisteredWindowsOnly) {
    VideoWindow window(320, 200);
    Direct3D ok(window.hwnd);
    ASSERT_NE(ok.device, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(ok.backBuffer->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Width, 320u);  // 0 asks for the client size
    EXPECT_EQ(desc.Height, 200u);

    D3DDISPLAYMODE mode;
    ASSERT_EQ(ok.d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_GT(mode.Width, 0u);
    EXPECT_GT(mode.Height, 0u);

    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    int notAWidget;
    pp.hDeviceWindow = &notAWidget;
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
    EXPECT_EQ(ok.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device), D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(Direct3DCreate9(9), nullptr);
    EXPECT_NE(GetForegroundWindow(), nullptr);
}

TEST(Direct3D, PlainSurfaces) {
    VideoWindow window(64, 64);
    Direct3D d(window.hwnd);
    struct Case {
        UINT width, height;
        D3DFORMAT format;
        HRESULT expected;
    } cases[] = {
        {2, 2, D3DFMT_YUY2, D3D_OK},
        {333, 17, D3DFMT_YUY2, D3D_OK},
        {16384, 1, D3DFMT_L8, D3D_OK},
        {7, 7, D3DFMT_R8G8B8, D3D_OK},
        {7, 7, D3DFMT_R5G6B5, D3D_OK},
        {7, 7, D3DFMT_X8R8G8B8, D3D_OK},
        {0, 7, D3DFMT_YUY2, D3DERR_INVALIDCALL},
        {7, 0, D3DFMT_YUY2, D3DERR_INVALIDCALL},
        {16385, 7, D3DFMT_YUY2, D3DERR_INVALIDCALL},
        {0xFFFFFFF0u, 7, D3DFMT_YUY2, D3DERR_INVALIDCALL},  // a negative width read unsigned
        {7, 7, MAKEFOURCC('H', '2', '6', '4'), D3DERR_NOTAVAILABLE},
        {7, 7, 41 /* D3DFMT_P8 */, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(d.device->CreateOffscreenPlainSurface(c.width, c.height, c.format, D3DPOOL_DEFAULT, &s, nullptr),
                  c.expected);
        EXPECT_EQ(s != nullptr, c.expected == D3D_OK);
        if (!s) continue;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(s->LockRect(&locked, nullptr, 0), D3D_OK);
        // Rows are padded, as in video memory: code must use the pitch.
        EXPECT_EQ(locked.Pitch % 64, 0);
        EXPECT_EQ(s->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
        HDC dc;
        EXPECT_EQ(s->GetDC(&dc), D3DERR_INVALIDCALL);  // locked
        EXPECT_EQ(s->UnlockRect(), D3D_OK);
        EXPECT_EQ(s->UnlockRect(), D3DERR_INVALIDCALL);
        s->Release();
    }
    HANDLE shared = nullptr;
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(d.device->CreateOffscreenPlainSurface(2, 2, D3DFMT_YUY2, D3DPOOL_DEFAULT, &s, &shared),
              D3DERR_INVALIDCALL);
}

// YUY2 reaches the back buffer through the common conversion; nearest
// pixel keeps hard edges, interpolation does not.
TEST(Direct3D, StretchYuy2OntoTheBackBuffer) {
    VideoWindow window(200, 100);
    Direct3D d(window.hwnd);
    // Two pixels in one group: dark left, light right.
    const std::vector<uint8_t> picture = {16, 90, 235, 240};
    IDirect3DSurface9* s = Yuy2Surface(d.device, 2, 1, picture);
    uint8_t dark[3], light[3];
    Yuy2PixelToRgb(16, 90, 240, dark);
    Yuy2PixelToRgb(235, 90, 240, light);
    const uint32_t darkRgb = Rgb(dark[0], dark[1], dark[2]), lightRgb = Rgb(light[0], light[1], light[2]);

    ASSERT_EQ(d.device->StretchRect(s, nullptr, d.backBuffer, nullptr, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    QImage shown = window.Image();
    EXPECT_EQ(CountRgb(shown, darkRgb), 100 * 100);
    EXPECT_EQ(CountRgb(shown, lightRgb), 100 * 100);
    EXPECT_EQ(Rgb(shown, 99, 50), darkRgb);
    EXPECT_EQ(Rgb(shown, 100, 50), lightRgb);

    ASSERT_EQ(d.device->StretchRect(s, nullptr, d.backBuffer, nullptr, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    shown = window.Image();
    EXPECT_LT(CountRgb(shown, darkRgb) + CountRgb(shown, lightRgb), 200 * 100);

    // Only RGB surfaces can be drawn on; rectangles must lie inside.
    IDirect3DSurface9* other = Yuy2Surface(d.device, 2, 1, picture);
    EXPECT_EQ(d.device->StretchRect(s, nullptr, other, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    const RECT outside{0, 0, 3, 1};
    EXPECT_EQ(d.device->StretchRect(s, &outside, d.backBuffer, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    other->Release();
    s->Release();
}

// Present composes on the calling thread and only asks the GUI thread to
// repaint: it returns while the GUI thread is busy, and the widget paints
// the same pixels once the GUI thread gets to it.
TEST(Direct3D, PresentFromAnotherThreadNeverWaitsForTheGuiThread) {
    VideoWindow window(160, 120);
    Direct3D d(window.hwnd, 80, 60);
    auto presented = std::async(std::launch::async, [&] {
        for (int i = 0; i < 50; ++i) {
            d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | (i * 5) << 16 | 0x0040, 1.0f, 0);
            const RECT half{0, 0, 80, 120};
            EXPECT_EQ(d.device->Present(nullptr, &half, nullptr, nullptr), D3D_OK);
        }
    });
    // The GUI thread does not run its event loop meanwhile.
    ASSERT_EQ(presented.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const QImage shown = window.Image();
    EXPECT_EQ(Rgb(shown, 10, 10), Rgb(245, 0, 0x40));
    EXPECT_EQ(shown, window.Painted());

    // A widget that grew shows its background where nothing was drawn yet;
    // the next drawing covers the new size.
    const uint32_t background = window.widget.palette().color(window.widget.backgroundRole()).rgb() & 0xFFFFFFu;
    window.widget.resize(200, 150);
    const QImage grown = window.Painted();
    EXPECT_EQ(Rgb(grown, 10, 10), Rgb(245, 0, 0x40));
    EXPECT_EQ(Rgb(grown, 190, 140), background);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(window.Image().size(), QSize(200, 150));
    EXPECT_EQ(Rgb(window.Image(), 190, 140), Rgb(245, 0, 0x40));
}

TEST(Direct3D, WindowDeviceContextsDrawLines) {
    VideoWindow window(100, 100);
    Direct3D d(window.hwnd);
    d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    d.device->Present(nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(window.hwnd);
    ASSERT_NE(dc, nullptr);
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 255, 0));
    HGDIOBJ previous = SelectObject(dc, pen);
    ASSERT_NE(previous, nullptr);
    MoveToEx(dc, 10, 50, nullptr);
    LineTo(dc, 90, 50);
    EXPECT_EQ(SelectObject(dc, previous), pen);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_EQ(ReleaseDC(window.hwnd, dc), 1);
    const QImage shown = window.Image();
    EXPECT_EQ(Rgb(shown, 50, 50), Rgb(0, 255, 0));
    EXPECT_EQ(Rgb(shown, 50, 40), 0u);
    EXPECT_EQ(shown, window.Painted());

    // Text on the back buffer: transparent leaves the background between
    // the letters, opaque fills the cell.
    HDC bb;
    ASSERT_EQ(d.backBuffer->GetDC(&bb), D3D_OK);
    HFONT font = CreateFontW(30, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, L"Arial");
    SelectObject(bb, font);
    SetTextColor(bb, RGB(255, 255, 255));
    EXPECT_EQ(SetBkMode(bb, TRANSPARENT), OPAQUE);
    EXPECT_TRUE(TextOutW(bb, 5, 5, L"II", 2));
    EXPECT_EQ(d.backBuffer->ReleaseDC(bb), D3D_OK);
    d.device->Present(nullptr, nullptr, nullptr, nullptr);
    const QImage text = window.Image();
    EXPECT_GT(CountRgb(text, Rgb(255, 255, 255)), 20);
    EXPECT_GT(CountRgb(text, 0), 100 * 100 - 400);
    DeleteObject(font);
}

TEST(Direct3D, AWindowDiesWithItsWidget) {
    auto* window = new VideoWindow(50, 50);
    const HWND hwnd = window->hwnd;
    EXPECT_EQ(platform::d3d9::RegisterVideoWindow(&window->widget), hwnd);
    Direct3D d(hwnd);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    delete window;
    DeliverPosted();  // the repaint that was asked for finds no widget
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetDC(hwnd), nullptr);
    EXPECT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_TRUE(platform::d3d9::WindowImage(hwnd).isNull());
    // Registering needs the widget's own thread.
    QWidget elsewhere;
    HWND fromWorker = reinterpret_cast<HWND>(1);
    std::thread([&] { fromWorker = platform::d3d9::RegisterVideoWindow(&elsewhere); }).join();
    EXPECT_EQ(fromWorker, nullptr);
}

}  // namespace
