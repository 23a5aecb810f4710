/*
 * Places channel renders inside a window's rectangle, passes decoded pictures to them and, in the
 * Direct3D form, composes them onto one back buffer that is then presented. setWindow stores the
 * window and rectangle and gives each channel its area, which the layout works out by asking the
 * render for its rectangle and layout kind. The Direct3D form makes its device in setWindow and
 * can make channels only while it has one, so setWindow or createDevice goes before addChannel.
 * Pictures then arrive through appendFrame, and each displayFrame shows the next one of every
 * channel.
 */
#include "player/Common/avplayer/VideoRender.h"

#include "platform/win/sync.h"

namespace kyr {
namespace {

constexpr int kDeviceAttempts = 10;  // counted failures before giving up
constexpr DWORD kDeviceRetryMs = 500;

}  // namespace

// ---- VideoLayout ----

bool VideoLayout::computeRect(int channel, RECT* out) {
    if (!m_render || !out) return false;
    RECT area;
    // This call and getLayoutKind take the render's mutex. setWindow and addChannel already hold
    // it when they come here, so the mutex has to stay re-entrant.
    m_render->getRect(&area);
    if (m_render->getLayoutKind() == 2) return splitRect(channel, &area, out);
    return singleRect(channel, &area, out);
}

bool VideoLayout::singleRect(int channel, const RECT* area, RECT* out) {
    if (channel != 0 || !area || !out) return false;
    *out = *area;
    return true;
}

// With left 0 and right 641, channel 0 gets columns 0 to 320 and channel 1 gets 321 to 641. Both
// are 320 wide, and the odd column in the middle belongs to neither.
bool VideoLayout::splitRect(int channel, const RECT* area, RECT* out) {
    if (!area || !out) return false;
    // The halves come from the right edge alone.
    if (channel == 0) {
        *out = RECT{area->left, area->top, area->right / 2, area->bottom};
        return true;
    }
    if (channel == 1) {
        *out = RECT{area->right - area->right / 2, area->top, area->right, area->bottom};
        return true;
    }
    return false;
}

// ---- VideoRender ----

VideoRender::VideoRender() : m_layout(std::make_shared<VideoLayout>(this)) {}

VideoRender::~VideoRender() { VideoRender::removeAllChannels(); }

void VideoRender::applyShowFit(int mode, int panX, int panY) {
    MutexGuard g(m_mutex);
    // Only the mode is remembered. addChannel gives it to channels made later, with a pan of 0, 0.
    m_fitMode = mode;
    m_channels.forEach([&](Channel& c) { c->applyShowFit(mode, panX, panY); });
}

void VideoRender::setShowFit(int mode, int panX, int panY) {
    applyShowFit(mode, panX, panY);
    // The channels' pause, taken once and outside the mutex so that the
    // display step goes on meanwhile.
    Sleep(10);
}

void VideoRender::setShowFit(int mode) {
    applyShowFit(mode, 0, 0);
    Sleep(100);
}

bool VideoRender::createDevice() { return false; }

void VideoRender::removeAllChannels() {
    MutexGuard g(m_mutex);
    m_channels.forEach([](Channel& c) { c->close(); }, true);
}

bool VideoRender::supportsFormat(uint32_t) { return false; }

bool VideoRender::setWindow(HWND window, const RECT* rect) {
    MutexGuard g(m_mutex);
    m_window = window;
    m_rect = rect ? *rect : RECT{};
    const RECT none{};
    // A selection goes before the layout: the selected channel gets the whole rectangle and the
    // others an empty one.
    if (m_selected != -1) {
        const int selected = m_selected;
        m_channels.forEach([&](Channel& c) { c->setRect(window, c->channel() == selected ? &m_rect : &none); });
        return true;
    }
    m_channels.forEach([&](Channel& c) {
        RECT r{};
        // A channel the layout has no place for, such as channel 1 in the single layout, gets an
        // empty area instead of keeping its old one.
        if (!m_layout->computeRect(c->channel(), &r)) r = RECT{};
        c->setRect(window, &r);
    });
    return true;
}

void VideoRender::clearWindow() {
    MutexGuard g(m_mutex);
    m_window = nullptr;
    m_rect = RECT{};
    m_channels.forEach([](Channel& c) { c->clearRect(); });
}

void VideoRender::getRect(RECT* out) {
    if (!out) return;
    MutexGuard g(m_mutex);
    *out = m_rect;
}

int VideoRender::getLayoutKind() {
    MutexGuard g(m_mutex);
    return m_layoutKind;
}

// Only stores the kind. The channels already there keep their areas until setWindow computes them
// again. Returns the render itself, so that calls can be chained.
VideoRender* VideoRender::setLayoutKind(int kind) {
    MutexGuard g(m_mutex);
    m_layoutKind = kind;
    return this;
}

VideoRender::Channel VideoRender::createChannel(int channel) {
    MutexGuard g(m_mutex);
    auto c = std::make_shared<VideoChannelRender>(channel);
    c->setDrawCallback(m_drawCallback);
    c->setQueueLimit(m_frameLimit);
    return c;
}

// The shared pointer keeps the channel alive when another thread removes it from the list
// meanwhile. appendFrame depends on that, as it works on the channel without the mutex.
VideoRender::Channel VideoRender::findChannel(int channel) {
    return m_channels.findIf([channel](const Channel& c) { return c && c->channel() == channel; });
}

void VideoRender::setFiveRegionView(bool on) {
    MutexGuard g(m_mutex);
    m_channels.forEach([on](Channel& c) { c->setFiveRegionView(on); });
}

void VideoRender::setFiveRegionView(int channel, bool on) {
    MutexGuard g(m_mutex);
    if (Channel c = findChannel(channel)) c->setFiveRegionView(on);
}

bool VideoRender::addChannel(int channel, const BITMAPINFOHEADER* format) {
    {
        MutexGuard g(m_mutex);
        const int found = m_channels.applyFirstIf([channel](const Channel& c) { return c && c->channel() == channel; },
                                                  [format](Channel& c) {
                                                      c->setFormat(format);
                                                      return false;
                                                  });
        if (found > 0) return true;
        // A virtual call: the Direct3D form makes its own kind of channel, and returns null while
        // it has no device, which makes the whole add fail.
        Channel c = createChannel(channel);
        if (!c) return false;
        RECT r{};
        // The result needs no check: a layout that has no place for the channel leaves the
        // rectangle as it is, so the channel starts with an empty area.
        m_layout->computeRect(channel, &r);
        c->setRect(m_window, &r);
        c->applyShowFit(m_fitMode, 0, 0);
        c->setFormat(format);
        if (!m_channels.pushBack(c)) return false;
    }
    // A new channel's fit pause, after the mutex is released.
    Sleep(100);
    return true;
}

void VideoRender::removeChannel(int channel) {
    // Holding the mutex keeps the display step from showing the channel while it is being closed.
    MutexGuard g(m_mutex);
    m_channels.removeIf([channel](const Channel& c) { return c && c->channel() == channel; },
                        [](Channel& c) { c->close(); });
}

bool VideoRender::getChannelRect(int channel, RECT* out) {
    MutexGuard g(m_mutex);
    Channel c = findChannel(channel);
    if (!c) return false;
    return c->getDisplayRect(out);
}

bool VideoRender::appendFrame(int channel, const _decode_frameInfo* frame) {
    Channel c = findChannel(channel);
    if (!c) return false;
    return c->appendFrame(frame);
}

void VideoRender::resetDevice() {
    MutexGuard g(m_mutex);
    m_channels.forEach([](Channel& c) { c->clearFrames(); });
}

void VideoRender::displayFrame() {
    MutexGuard g(m_mutex);
    m_channels.forEach([](Channel& c) { c->showNextFrame(); });
}

void VideoRender::selectChannel(int channel) {
    MutexGuard g(m_mutex);
    m_selected = channel;
}

void VideoRender::setMaxFrames(int n) {
    MutexGuard g(m_mutex);
    m_frameLimit = n;
    m_channels.forEach([n](Channel& c) { c->setQueueLimit(n); });
}

void VideoRender::setRenderCallback(const RenderCallback& callback) {
    MutexGuard g(m_mutex);
    m_renderCallback = callback;
}

// Channels get the callback when createChannel makes them, so existing ones are not told of a new
// one. The Direct3D display step reads the member itself and uses the new callback from its next
// run.
void VideoRender::setDrawCallback(const DrawCallback& callback) {
    MutexGuard g(m_mutex);
    m_drawCallback = callback;
}

// ---- VideoD3DRender ----

VideoD3DRender::VideoD3DRender() = default;

// The device has to go here: once the base destructor runs, this class's members are gone and its
// overrides are no longer reached.
VideoD3DRender::~VideoD3DRender() { VideoD3DRender::removeAllChannels(); }

// Releases in the reverse order of creation, the back buffer before its device and the device
// before the Direct3D object. Each pointer is cleared, so a second call, or one after a
// half-finished createDevice, does no harm.
void VideoD3DRender::releaseDevice() {
    if (m_backBuffer) m_backBuffer->Release();
    m_backBuffer = nullptr;
    if (m_device) m_device->Release();
    m_device = nullptr;
    if (m_d3d) m_d3d->Release();
    m_d3d = nullptr;
    m_mode = D3DDISPLAYMODE{};
}

bool VideoD3DRender::hasDevice() {
    MutexGuard g(m_mutex);
    return m_device != nullptr;
}

// Builds the Direct3D object, the device and the back buffer from nothing, waiting and trying
// again when the device is refused. Whenever it returns false all three pointers are null, so the
// next setWindow makes a new attempt.
bool VideoD3DRender::createDevice() {
    MutexGuard g(m_mutex);
    releaseDevice();
    int failures = 0;
    for (;;) {
        m_d3d = Direct3DCreate9(31);
        if (!m_d3d) return false;
        D3DCAPS9 caps{};
        m_d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
        D3DDISPLAYMODE mode{};
        m_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
        D3DPRESENT_PARAMETERS params{};
        // The back buffer has the size of the desktop, not of the window, so a window moved or
        // resized within that size needs no new device.
        params.BackBufferWidth = mode.Width;
        params.BackBufferHeight = mode.Height;
        params.BackBufferFormat = D3DFMT_UNKNOWN;
        params.BackBufferCount = 1;
        params.MultiSampleType = D3DMULTISAMPLE_NONE;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // The device draws into the render's window: this desktop has no
        // foreground window to take it from.
        params.hDeviceWindow = m_window;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = FALSE;
        // Without this flag GetDC on the back buffer fails, and the overlay callbacks in
        // displayFrame would never run.
        params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        params.FullScreen_RefreshRateInHz = 0;
        params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                &params, &m_device) == D3D_OK &&
            m_device) {
            if (m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_backBuffer) != D3D_OK) {
                m_backBuffer = nullptr;
                releaseDevice();
                return false;
            }
            m_mode = mode;
            break;
        }
        m_device = nullptr;
        m_d3d->Release();
        m_d3d = nullptr;
        // Tested before the wait: when every failure is counted, the eleventh one returns, after
        // ten waits or 5 seconds.
        if (failures >= kDeviceAttempts) return false;
        Sleep(kDeviceRetryMs);
        // Failures count only while some window is in the foreground. When there is none, the
        // attempts go on without a limit.
        if (GetForegroundWindow()) ++failures;
    }
    // Channels made on an earlier device move to the new one; their
    // surfaces are made again by their next picture.
    IDirect3DDevice9* device = m_device;
    m_channels.forEach([device](Channel& c) {
        if (auto* d3d = dynamic_cast<VideoD3DChannelRender*>(c.get())) {
            d3d->releaseSurface();
            d3d->setDevice(device);
        }
    });
    return true;
}

// Gives up the device as well, so addChannel fails afterwards until a new one is made, which the
// next setWindow does.
void VideoD3DRender::removeAllChannels() {
    MutexGuard g(m_mutex);
    releaseDevice();
    VideoRender::removeAllChannels();
}

bool VideoD3DRender::supportsFormat(uint32_t) { return true; }

bool VideoD3DRender::setWindow(HWND window, const RECT* rect) {
    MutexGuard g(m_mutex);
    VideoRender::setWindow(window, rect);
    // Made once only. Another window can use the same device, because Present is told the window
    // for each frame.
    if (!m_d3d) createDevice();
    return true;
}

VideoRender::Channel VideoD3DRender::createChannel(int channel) {
    MutexGuard g(m_mutex);
    if (!m_device) return Channel();
    auto c = std::make_shared<VideoD3DChannelRender>(channel, m_device);
    c->setDrawCallback(m_drawCallback);
    return c;
}

// Replaces the whole device instead of calling its own Reset, which fails while surfaces in the
// default pool still exist. createDevice hands the new device to the channels; the pictures queued
// before are lost.
void VideoD3DRender::resetDevice() {
    MutexGuard g(m_mutex);
    m_channels.forEach([](Channel& c) { c->clearFrames(); });
    releaseDevice();
    createDevice();
}

void VideoD3DRender::displayFrame() {
    MutexGuard g(m_mutex);
    if (!m_device) return;
    // Opaque black, so that parts of the window covered by no channel, or by one without a
    // picture, come out black.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    m_device->BeginScene();
    IDirect3DSurface9* back = m_backBuffer;
    m_channels.forEach([back](Channel& c) {
        c->showNextFrame();
        if (auto* d3d = dynamic_cast<VideoD3DChannelRender*>(c.get())) d3d->presentTo(back);
    });
    m_device->EndScene();
    // The overlays are drawn with GDI on the finished scene: first the render callback for the
    // whole rectangle, then the draw callback for each channel's display area. The device context
    // has to be given back before Present.
    HDC dc = nullptr;
    if (back && back->GetDC(&dc) == D3D_OK) {
        if (m_renderCallback) m_renderCallback(dc, &m_rect);
        if (m_drawCallback) {
            m_channels.forEach([&](Channel& c) {
                RECT r{};
                c->getDisplayRect(&r);
                m_drawCallback(c->channel(), dc, &r);
            });
        }
        back->ReleaseDC(dc);
    }
    // Source and target are the same rectangle, since the channels were drawn at window
    // coordinates; the picture is therefore not scaled again here.
    const HRESULT hr = m_device->Present(&m_rect, &m_rect, m_window, nullptr);
    // A lost device can be replaced only once it reports that it is ready for a reset. Until then
    // the step just ends, and the next one asks again.
    if (hr == D3DERR_DEVICELOST && m_device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) resetDevice();
}

}  // namespace kyr
