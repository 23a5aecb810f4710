/*
 * Shows pictures in a window through Direct3D 9, with a mark text over them and a GDI frame around
 * them. VideoProc copies a picture into one offscreen surface shared by the channels, and
 * DrawChannel stretches it over a back buffer of desktop size, then presents that into the
 * channel's rectangle. Initial must come first, then a format from SetChannelFormat and a
 * rectangle from ResetChannels or SetFullRect; until then nothing is drawn. Drawing only flags a
 * lost device in m_deviceLost, and the next VideoProc rebuilds it. Locks nest in the order device,
 * rectangles, mark, and the device lock must be re-entrant.
 */
#include "player/ControlFile/display/VideoDisplayD3D.h"

#include "common/log/logcall.h"
#include "common/text/convert.h"
#include "platform/win/codepage.h"
#include "platform/win/sync.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// With a foreground window present throughout, Initial makes 11 attempts with 10 pauses of 500 ms,
// so it gives up after about 5 seconds plus the attempts themselves.
constexpr int kCountedRetries = 10;
constexpr DWORD kRetryPauseMs = 500;
constexpr COLORREF kBorderColour = RGB(30, 25, 20);
constexpr COLORREF kMarkColour = RGB(192, 192, 192);
constexpr int kMarkFontHeight = 30;
constexpr int kMarkX = 10;
// Measured from the bottom of m_fullRect up to the top of the text, so the 30-pixel font leaves 10
// pixels beneath it.
constexpr int kMarkAboveBottom = 40;

// Pictures drawn by all displays of the process, for the trace messages.
std::atomic<int> g_drawCount{0};

// Checks against the array size, not m_channelCount, so a channel that passes can index the
// per-channel arrays even if Initial has not run.
bool validChannel(int channel) { return channel >= 0 && channel < CVideoDisplayD3D::kMaxChannels; }

bool rectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The bytes of one row of a tightly packed picture of `format`: YUY2 (and
// any other four-character code) has 2 bytes per pixel, uncompressed
// pictures their bit count. Negative for sizes that make no picture.
int64_t rowBytes(const BITMAPINFOHEADER& format) {
    // Values 0 to 3 are the plain, run-length and bit-field codes of Windows bitmaps;
    // four-character codes are far larger numbers. Widening before the multiplication keeps a huge
    // width from overflowing 32 bits.
    if (format.biCompression > 3) return int64_t(format.biWidth) * 2;
    // Rows are not padded to 4 bytes as in a DIB: 24-bit pictures 357 wide give 1071 bytes, not
    // 1072.
    return int64_t(format.biWidth) * format.biBitCount / 8;
}

// Nulling the pointer makes a second release harmless, and the null tests in VideoProc and
// DrawChannel rely on it to notice that something must be rebuilt.
template <class T>
void releaseInto(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

// Zeroed formats and empty rectangles make GetSourceRect refuse a channel until both have been
// set.
CVideoDisplayD3D::CVideoDisplayD3D() {
    std::memset(m_formats, 0, sizeof m_formats);
    std::memset(m_rects, 0, sizeof m_rects);
    std::memset(m_states, 0, sizeof m_states);
    std::memset(m_markText, 0, sizeof m_markText);
}

CVideoDisplayD3D::~CVideoDisplayD3D() {
    // The owner releases first; doing it again does nothing.
    Release();
}

// Windowed presentation with a back buffer as large as the desktop mode, whatever the window's
// size; Present does the scaling. m_modeWidth, m_modeHeight and m_window must be set before the
// call.
D3DPRESENT_PARAMETERS CVideoDisplayD3D::PresentParameters(UINT interval) const {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = m_modeWidth;
    pp.BackBufferHeight = m_modeHeight;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = m_window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = FALSE;
    // DrawMarkText calls GetDC on the back buffer, which Direct3D 9 allows only when the buffer is
    // lockable.
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.FullScreen_RefreshRateInHz = 0;
    pp.PresentationInterval = interval;
    return pp;
}

// Retries until a device is made, holding the device lock all the while, so drawing calls from
// other threads wait. It sets m_fullRect but gives no channel a rectangle.
bool CVideoDisplayD3D::Initial(HWND window, int channelCount, int left, int top, int right, int bottom) {
    CScopeLock device(&m_deviceLock);
    m_behaviourFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    for (int retries = 0;;) {
        m_d3d = Direct3DCreate9(31);
        if (!m_d3d) return false;
        D3DDISPLAYMODE mode{};
        const HRESULT modeResult = m_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
        if (modeResult < 0) {
            KYR_LOG(2, "GetAdapterDisplayMode failed 0x%08X", static_cast<unsigned>(modeResult));
            mode = D3DDISPLAYMODE{};
        } else {
            KYR_LOG(2,
                    "GetAdapterDisplayMode success. displayMode.Width = %d, displayMode.Height = %d, "
                    "displayMode.RefreshRate = %d, displayMode.Format = %d",
                    static_cast<int>(mode.Width), static_cast<int>(mode.Height), static_cast<int>(mode.RefreshRate),
                    static_cast<int>(mode.Format));
        }
        m_modeWidth = mode.Width;
        m_modeHeight = mode.Height;
        m_window = window;
        D3DPRESENT_PARAMETERS pp = PresentParameters(D3DPRESENT_INTERVAL_IMMEDIATE);
        IDirect3DDevice9* made = nullptr;
        const HRESULT hr = m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, m_behaviourFlags, &pp, &made);
        if (hr >= 0 && made) {
            m_device = made;
            break;
        }
        releaseInto(made);
        // Each attempt starts from a new Direct3D object, so this one has to go before the loop
        // creates the next.
        releaseInto(m_d3d);
        if (retries >= kCountedRetries) return false;
        Sleep(kRetryPauseMs);
        // While nothing has the foreground (a locked desktop) the device
        // cannot be made yet; such waits do not count.
        if (GetForegroundWindow()) ++retries;
    }
    // GetBackBuffer adds a reference, which ReleaseDeviceObjects must drop before the device can
    // really go away.
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_backBuffer);
    m_channelCount = channelCount;
    {
        CScopeLock rects(&m_rectLock);
        m_fullRect = RECT{left, top, right, bottom};
    }
    m_window = window;
    return true;
}

// Surfaces go before the device because they keep it alive. The caller holds the device lock.
void CVideoDisplayD3D::ReleaseDeviceObjects() {
    releaseInto(m_surface);
    releaseInto(m_backBuffer);
    releaseInto(m_device);
}

void CVideoDisplayD3D::Release() {
    CScopeLock device(&m_deviceLock);
    ReleaseDeviceObjects();
    releaseInto(m_d3d);
}

// Builds a new device instead of resetting the old one. Does nothing and returns 0 unless
// m_deviceLost is set, so a caller that finds no device must set the flag first. On failure the
// flag stays set and m_device stays null, which makes the next VideoProc try again. m_surface is
// left null after success; VideoProc remakes it from the stored format.
HRESULT CVideoDisplayD3D::RecreateDevice() {
    if (m_deviceLost.load() == 0) return 0;
    CScopeLock device(&m_deviceLock);
    ReleaseDeviceObjects();
    if (!m_d3d) return D3DERR_INVALIDCALL;  // released: nothing to rebuild with
    D3DDISPLAYMODE mode{};
    m_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    m_modeWidth = mode.Width;
    m_modeHeight = mode.Height;
    D3DPRESENT_PARAMETERS pp = PresentParameters(D3DPRESENT_INTERVAL_DEFAULT);
    IDirect3DDevice9* made = nullptr;
    HRESULT hr = m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window, m_behaviourFlags, &pp, &made);
    if (hr < 0 || !made) {
        releaseInto(made);
        // CreateDevice may write actual values back into the structure, so it is filled afresh
        // before the fallback to the reference rasteriser.
        pp = PresentParameters(D3DPRESENT_INTERVAL_DEFAULT);
        hr = m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, m_window, m_behaviourFlags, &pp, &made);
    }
    if (hr < 0 || !made) {
        releaseInto(made);
        return hr < 0 ? hr : D3DERR_INVALIDCALL;
    }
    m_device = made;
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_backBuffer);
    m_deviceLost = 0;
    return 0;
}

// Replaces the one shared surface, whichever channel is given. The format is stored before
// anything can fail, so that VideoProc can make the surface later if there is no device now.
bool CVideoDisplayD3D::SetChannelFormat(int channel, const BITMAPINFOHEADER* format) {
    if (!validChannel(channel) || !format) return false;
    CScopeLock device(&m_deviceLock);
    m_formats[channel] = *format;
    D3DFORMAT surfaceFormat;
    if (format->biCompression > 3) {
        // Direct3D uses the same four-character codes as format values, so the code passes through
        // unchanged.
        surfaceFormat = format->biCompression;  // a four-character code: YUY2 from every decoder
    } else if (format->biCompression == BI_RGB) {
        switch (format->biBitCount) {
        case 8: surfaceFormat = D3DFMT_L8; break;
        case 16: surfaceFormat = D3DFMT_R5G6B5; break;
        case 24: surfaceFormat = D3DFMT_R8G8B8; break;
        case 32: surfaceFormat = D3DFMT_X8R8G8B8; break;
        default: return false;
        }
    } else {
        return false;  // run-length and bit-field formats
    }
    releaseInto(m_surface);
    if (!m_device) return false;
    const HRESULT hr = m_device->CreateOffscreenPlainSurface(static_cast<UINT>(format->biWidth),
                                                             static_cast<UINT>(format->biHeight), surfaceFormat,
                                                             D3DPOOL_DEFAULT, &m_surface, nullptr);
    if (hr < 0) m_surface = nullptr;
    return m_surface != nullptr;
}

// Compares with channel 0's format only. A zero width or height gives false: with 352x288 stored,
// 704x576 gives true and 0x576 gives false.
bool CVideoDisplayD3D::NeedsNewSurface(int width, int height) {
    CScopeLock device(&m_deviceLock);
    return width != 0 && height != 0 && (width != m_formats[0].biWidth || height != m_formats[0].biHeight);
}

// Returns true once the picture has been copied and DrawChannel called; that does not prove it
// reached the screen, since a loss found while presenting is only flagged.
bool CVideoDisplayD3D::VideoProc(int channel, const BYTE* picture, int length) {
    if (!validChannel(channel) || !picture) return false;
    CScopeLock device(&m_deviceLock);
    if (!m_device) {
        // Without the flag RecreateDevice would return 0 at once and leave m_device null.
        m_deviceLost = 1;
        if (RecreateDevice() < 0) return false;
    }
    // D3DERR_DEVICENOTRESET means the device can be restored now. While it is still
    // D3DERR_DEVICELOST a rebuild would be too early, so none is tried.
    if (m_deviceLost.load() && m_device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) {
        if (RecreateDevice() < 0) return false;
    }
    if (!m_surface) {
        // Reached after each rebuild, which drops the surface. The picture that triggers this is
        // lost, and the next one is shown.
        SetChannelFormat(channel, &m_formats[channel]);
        if (!m_surface) m_deviceLost = 1;
        return false;  // this picture is not shown
    }
    // A picture shorter than its format (one that came with another size)
    // would be read past its end.
    const BITMAPINFOHEADER& format = m_formats[channel];
    const int64_t row = rowBytes(format);
    // For 352x288 in 24 bits a row is 1056 bytes, so at least 304128 bytes are needed; YUY2 of
    // that size needs 202752.
    if (row <= 0 || format.biHeight <= 0 || int64_t(length) < row * format.biHeight) return false;
    if (!CopyToSurface(channel, picture)) return false;
    // Bit 0 marks the channel blank; a picture ends that, otherwise DrawChannel would show only
    // the background.
    m_states[channel] &= static_cast<uint8_t>(~1u);
    // Kept in a local so that both messages carry the same number even when another display counts
    // in between.
    const int count = ++g_drawCount;
    KYR_LOG(0, "begin Draw, iCount = %d", count);
    DrawChannel(channel);
    KYR_LOG(0, "end Draw, iCount = %d", count);
    return true;
}

// Expects the device lock, an existing surface and a picture whose length VideoProc has checked.
// Copies row by row because the surface's pitch may exceed the picture's row: with rows of 1056
// bytes and a pitch of 1088, the source advances by 1056 and the target by 1088.
bool CVideoDisplayD3D::CopyToSurface(int channel, const BYTE* picture) {
    const BITMAPINFOHEADER& format = m_formats[channel];
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (m_surface->GetDesc(&desc) < 0 || m_surface->LockRect(&locked, nullptr, 0) < 0) return false;
    // The surface was made for this format; the limits only guard against
    // one made for another channel's.
    const size_t row = static_cast<size_t>(rowBytes(format));
    const size_t copy = std::min(row, static_cast<size_t>(locked.Pitch));
    const int rows = std::min(format.biHeight, static_cast<LONG>(desc.Height));
    BYTE* to = static_cast<BYTE*>(locked.pBits);
    for (int y = 0; y < rows; ++y) std::memcpy(to + size_t(y) * locked.Pitch, picture + size_t(y) * row, copy);
    m_surface->UnlockRect();
    return true;
}

// The source is the whole back buffer, not the picture's size, because DrawChannel has already
// stretched the picture over all of it. The caller holds the rectangle lock.
bool CVideoDisplayD3D::GetSourceRect(int channel, RECT* source) {
    const BITMAPINFOHEADER& format = m_formats[channel];
    if (rectEmpty(m_rects[channel]) || format.biWidth == 0 || format.biHeight == 0) return false;
    *source = RECT{0, 0, static_cast<LONG>(m_modeWidth), static_cast<LONG>(m_modeHeight)};
    return true;
}

// Draws from what m_surface holds, so it can also repaint without a new picture. A blank channel
// is still cleared and presented, which wipes its old picture.
void CVideoDisplayD3D::DrawChannel(int channel) {
    CScopeLock device(&m_deviceLock);
    // The back buffer is fetched and released together with the device, so this test also covers
    // the m_device calls below.
    if (!m_backBuffer) {
        m_deviceLost = 1;
        return;
    }
    CScopeLock rects(&m_rectLock);
    RECT source;
    if (!GetSourceRect(channel, &source) || !m_surface) return;
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    if (!(m_states[channel] & 1)) {
        m_device->BeginScene();
        // Scales to the full back buffer and converts the surface's format, such as YUY2, to that
        // of the buffer. The mark text must follow, or the picture would cover it.
        m_device->StretchRect(m_surface, nullptr, m_backBuffer, nullptr, D3DTEXF_POINT);
        DrawMarkText();
        m_device->EndScene();
    }
    if (m_device->Present(&source, &m_rects[channel], m_window, nullptr) == D3DERR_DEVICELOST) m_deviceLost = 1;
    DrawBorder(channel, false);
}

// Returns 1 when the text was drawn, 0 when it is hidden, empty or no device context is available.
// DrawChannel holds the rectangle lock that covers m_fullRect here.
int CVideoDisplayD3D::DrawMarkText() {
    bool show;
    char text[kMarkChars + 1];
    {
        // Working on a copy keeps the mark lock short, so ShowMark and SetMarkText do not wait for
        // the GDI calls.
        CScopeLock mark(&m_markLock);
        show = m_showMark;
        std::memcpy(text, m_markText, sizeof text);
    }
    if (!show || text[0] == '\0') return 0;
    HDC dc = nullptr;
    if (m_backBuffer->GetDC(&dc) < 0) return 0;
    HFONT font = CreateFontW(kMarkFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kMarkColour);
    std::wstring wide;
    kyr::toWide(text, wide, CP_ACP);
    // The position is in back-buffer pixels, so the text scales with the
    // picture when it is presented.
    TextOutW(dc, kMarkX, m_fullRect.bottom - kMarkAboveBottom, wide.c_str(), static_cast<int>(wide.size()));
    // GDI does not delete a font that is still selected, so the old one goes back first.
    SelectObject(dc, previous);
    DeleteObject(font);
    // The back buffer stays locked until its device context is released, and it could not be
    // presented before that.
    m_backBuffer->ReleaseDC(dc);
    return 1;
}

// Draws straight on the window, one pixel outside the rectangle: for 0,0,704,576 the lines run
// from -1,-1 to 705,577. Takes no lock itself; its callers hold the rectangle lock.
void CVideoDisplayD3D::DrawBorder(int channel, bool selected) {
    HDC dc = GetDC(m_window);
    if (!dc) return;
    HPEN pen = CreatePen(PS_SOLID, 2, kBorderColour);  // the same pen whether selected or not
    HGDIOBJ previous = SelectObject(dc, pen);
    const RECT& r = m_rects[channel];
    const LONG left = r.left - 1, top = r.top - 1, right = r.right + 1, bottom = r.bottom + 1;
    MoveToEx(dc, left, top, nullptr);
    LineTo(dc, right, top);
    LineTo(dc, right, bottom);
    LineTo(dc, left, bottom);
    LineTo(dc, left, top);
    SelectObject(dc, previous);
    DeleteObject(pen);
    ReleaseDC(m_window, dc);
}

void CVideoDisplayD3D::ClearBackground() {
    if (!m_device) return;
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    // Null rectangles present to the whole client area, not just one channel's part.
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
}

// The state is one byte, hence bits 0 to 7; setting bit 3 ors in 0x08. A change of bit 0, either
// way, wipes the whole window before the channel is redrawn.
void CVideoDisplayD3D::SetChannelState(int channel, int bit, bool value) {
    if (!validChannel(channel) || bit < 0 || bit > 7) return;
    CScopeLock device(&m_deviceLock);
    if (value)
        m_states[channel] |= static_cast<uint8_t>(1u << bit);
    else
        m_states[channel] &= static_cast<uint8_t>(~(1u << bit));
    if (bit == 0) ClearBackground();
    DrawChannel(channel);
}

// Ends with only bit 0 set, so the channel stays blank until its next picture clears that bit in
// VideoProc.
void CVideoDisplayD3D::ClearChannel(int channel) {
    if (!validChannel(channel)) return;
    {
        CScopeLock device(&m_deviceLock);
        m_states[channel] = 0;
    }
    SetChannelState(channel, 0, true);
}

// Channel 0 gets the full area and the others empty rectangles, for which DrawChannel draws
// nothing. Only the rectangle lock is held, so do not call DrawChannel from here: it would take
// the device lock in the wrong order.
bool CVideoDisplayD3D::ResetChannels(int count, uint64_t channelMask) {
    CScopeLock rects(&m_rectLock);
    for (int i = 0; i < std::min(m_channelCount, kMaxChannels); ++i) m_rects[i] = RECT{};
    m_rects[0] = m_fullRect;
    DrawBorder(0, false);
    return true;
}

// Draws nothing; the new area takes effect the next time channel 0 is presented.
void CVideoDisplayD3D::SetFullRect(int left, int top, int right, int bottom) {
    CScopeLock rects(&m_rectLock);
    m_fullRect = RECT{left, top, right, bottom};
    m_rects[0] = m_fullRect;
}

// Repaints only channels with bit 0 set; the others are repainted by their next picture.
void CVideoDisplayD3D::RedrawBlankChannels() {
    CScopeLock device(&m_deviceLock);
    for (int i = 0; i < std::min(m_channelCount, kMaxChannels); ++i) {
        if (m_states[i] & 1) DrawChannel(i);
    }
}

void CVideoDisplayD3D::ShowMark(bool show) {
    CScopeLock mark(&m_markLock);
    m_showMark = show;
}

void CVideoDisplayD3D::SetMarkText(const char* text) {
    CScopeLock mark(&m_markLock);
    std::memset(m_markText, 0, sizeof m_markText);
    // Copies at most kMarkChars characters; the zero left behind them by the memset ends a longer
    // text. Null leaves the text empty, and DrawMarkText then draws nothing.
    if (text) std::strncpy(m_markText, text, kMarkChars);
}
