/*
 * Decoded pictures of one channel go into a bounded queue, are taken out one per draw, and are
 * fitted into the channel's area of the window. showNextFrame takes the next picture, or keeps the
 * last one when the queue is empty, and hands it to drawFrame, which in the Direct3D class copies
 * it into a surface; presentTo then stretches that surface onto the target. Picture size and area
 * feed two cached layouts, so a change to either must clear both valid flags. A payload belongs to
 * the queue until nextFrame moves it to m_current, and is freed when its successor arrives.
 */
#include "player/Common/avplayer/ChannelRender.h"

#include "common/log/logcall.h"
#include "platform/win/sync.h"
#include "player/Common/avcodec/DecodeBase.h"
#include "player/Common/avcodec/LogThrottle.h"

#include <cstring>

namespace kyr {
namespace {

// One "loss frame" stamp for every channel render: a line at most every 5 s.
LogThrottle g_lossLine(5000);

LONG truncated(double v) { return static_cast<LONG>(v); }

// YUY2 pixel pairs: a positive odd edge moves one pixel left.
LONG even(LONG v) { return (v > 0 && (v & 1)) ? v - 1 : v; }

}  // namespace

// ---- VideoChannelRender ----

VideoChannelRender::VideoChannelRender(int channel) : m_channel(channel) {}

// The derived part is already gone here, so the clearFrames that close calls is the base version.
// A derived class has to free its own resources in its own destructor.
VideoChannelRender::~VideoChannelRender() { VideoChannelRender::close(); }

bool VideoChannelRender::getDisplayRect(RECT* out) {
    if (!out) return false;
    *out = m_display;
    return true;
}

bool VideoChannelRender::setFormat(const BITMAPINFOHEADER* format) {
    if (!format) return false;
    std::memcpy(&m_format, format, sizeof m_format);
    m_layoutValid = 0;
    m_fiveValid = 0;
    return true;
}

void VideoChannelRender::close() { clearFrames(); }

void VideoChannelRender::clearFrames() {
    m_frames.forEach([](_decode_frameInfo& f) { delete[] f.pData; }, true);
    releaseCurrentFrame();
}

bool VideoChannelRender::setRect(HWND window, const RECT* area) {
    if (!area) return false;
    m_window = window;
    m_area = *area;
    // The right and bottom edges count as inside, so an area from 0 to 799 is 800 wide. aspectRect
    // and computeFiveRegions work with right - left instead, without the extra one.
    m_areaWidth = area->right - area->left + 1;
    m_areaHeight = area->bottom - area->top + 1;
    m_layoutValid = 0;
    m_fiveValid = 0;
    return true;
}

void VideoChannelRender::clearRect() {
    m_window = nullptr;
    m_area = RECT{};
    m_areaWidth = 0;
    m_areaHeight = 0;
    m_layoutValid = 0;
    m_fiveValid = 0;
}

void VideoChannelRender::drawFrame(const BYTE*, int) {}

void VideoChannelRender::showNextFrame() {
    std::shared_ptr<_decode_frameInfo> current = nextFrame();
    if (current) drawFrame(current->pData, static_cast<int>(current->nLength));
}

// The result is kept until setFormat, setRect, clearRect or applyShowFit clears the flag, so
// calling this for every drawn picture costs nothing.
void VideoChannelRender::computeLayout() {
    if (m_layoutValid) return;
    int mode = m_fitMode;
    if (mode == 0) mode = (m_format.biWidth == m_format.biHeight) ? 2 : 1;
    if (mode == 1)
        stretchRect();
    else if (mode == 2)
        aspectRect();
    else
        oneToOneRect();
    m_layoutValid = 1;
}

void VideoChannelRender::stretchRect() { m_display = m_area; }

void VideoChannelRender::aspectRect() {
    const LONG w = m_format.biWidth;
    const LONG h = m_format.biHeight;
    const RECT a = m_area;
    // A format that has not been set yet has height 0; filling the area avoids the division below.
    if (h == 0) {
        m_display = a;
        return;
    }
    const float ratio = static_cast<float>(w) / static_cast<float>(h);
    const LONG aw = a.right - a.left;
    const LONG ah = a.bottom - a.top;
    // The width is tried first at full area height. A 640 x 320 picture (ratio 2) in an area 800 x
    // 600 would need 1200, which is too wide, so it gets the full 800, a height of 400 and 100
    // free above and below. A square picture needs 600, which fits, and gets 100 free on either
    // side.
    const LONG needW = static_cast<LONG>(static_cast<float>(ah) * ratio);
    if (needW > aw) {
        const LONG needH = static_cast<LONG>(static_cast<float>(aw) / ratio);
        m_display.left = a.left;
        m_display.right = a.right;
        m_display.top = a.top + (ah - needH) / 2;
        m_display.bottom = m_display.top + needH;
    } else {
        m_display.top = a.top;
        m_display.bottom = a.bottom;
        m_display.left = a.left + (aw - needW) / 2;
        m_display.right = m_display.left + needW;
    }
}

void VideoChannelRender::oneToOneRect() {
    const LONG w = m_format.biWidth;
    const LONG h = m_format.biHeight;
    const RECT a = m_area;
    m_areaWidth = a.right - a.left + 1;
    m_areaHeight = a.bottom - a.top + 1;
    // Placed at the area's top left, which is the window's origin when one
    // channel fills the window.
    m_display = RECT{a.left, a.top, a.left + m_areaWidth, a.top + m_areaHeight};
    if (w > m_areaWidth) {
        // A centred crop: 1920 picture pixels in an area of 800 give a source from 560 to 1360
        // without pan. The pan is added as it comes, so here it has to stay between -560 and 560
        // for the crop to lie inside the picture.
        m_source.left = (w - m_areaWidth) / 2 + m_panX;
        m_source.right = m_source.left + m_areaWidth;
    } else {
        // Nothing to crop on this axis, so the pan has no effect and the whole width is the
        // source.
        m_source.left = 0;
        m_source.right = w;
        m_display.left = a.left;
        m_display.right = a.left + (a.right - a.left);
    }
    if (h > m_areaHeight) {
        m_source.top = (h - m_areaHeight) / 2 + m_panY;
        m_source.bottom = m_source.top + m_areaHeight;
    } else {
        m_source.top = 0;
        m_source.bottom = h;
    }
}

// Picks four corner regions and a centre one from the picture and places each at twice its size in
// the area. The fractions are measured outwards from the picture's middle. For 1920 x 1080, a =
// 960 - 806.4 cut to 153 and b = 960 - 595.2 cut to 364; with the left edge made even the first
// region runs from 152 to 364, so it is 212 wide and its target 424.
void VideoChannelRender::computeFiveRegions() {
    if (m_fiveValid) return;
    const LONG w = m_format.biWidth;
    const LONG h = m_format.biHeight;
    const float hw = static_cast<float>(w / 2);
    const float hh = static_cast<float>(h / 2);
    const bool uhd = (w == 3840 && h == 2160);
    const double pa = uhd ? 0.76 : 0.84, pb = uhd ? 0.55 : 0.62, pc = uhd ? 0.85 : 0.87, pd = uhd ? 0.4 : 0.57;
    const double pcl = uhd ? 0.2 : 0.15, pct = uhd ? 0.25 : 0.16, pcr = uhd ? 0.2 : 0.15, pcb = uhd ? 0.25 : 0.1;
    const double dhw = hw, dhh = hh;
    const LONG a = truncated(dhw - dhw * pa);
    const LONG b = truncated(dhw - dhw * pb);
    const LONG c = truncated(dhh - dhh * pc);
    const LONG d = truncated(dhh - dhh * pd);
    const RECT centre{truncated(dhw - dhw * pcl), truncated(dhh - dhh * pct), truncated(dhw + dhw * pcr),
                      truncated(dhh + dhh * pcb)};
    const double w2 = 2.0 * dhw, h2 = 2.0 * dhh;
    RECT* s = m_fiveSources;
    // The other three corners mirror the first about the middle: an edge at a on the left becomes
    // 2 * hw - a on the right, and likewise for the rows.
    s[0] = RECT{a, c, b, d};
    s[1] = RECT{truncated(w2 - b), c, truncated(w2 - a), d};
    s[2] = RECT{a, truncated(h2 - d), b, truncated(h2 - c)};
    s[3] = RECT{truncated(w2 - b), truncated(h2 - d), truncated(w2 - a), truncated(h2 - c)};
    s[4] = centre;
    // Only the horizontal edges need this, because YUY2 pairs pixels along a row and not between
    // rows.
    for (RECT& r : m_fiveSources) {
        r.left = even(r.left);
        r.right = even(r.right);
    }
    const RECT ar = m_area;
    // The four corner targets share the size of the first region, measured after its edges were
    // made even, and each is anchored to its own corner of the area.
    const LONG W = 2 * (s[0].right - s[0].left);
    const LONG H = 2 * (s[0].bottom - s[0].top);
    RECT* t = m_fiveTargets;
    t[0] = RECT{ar.left, ar.top, ar.left + W, ar.top + H};
    t[1] = RECT{ar.right - W, ar.top, ar.right, ar.top + H};
    t[2] = RECT{ar.left, ar.bottom - H, ar.left + W, ar.bottom};
    t[3] = RECT{ar.right - W, ar.bottom - H, ar.right, ar.bottom};
    const LONG cx = ar.left + (ar.right - ar.left) / 2;
    const LONG cy = ar.top + (ar.bottom - ar.top) / 2;
    const LONG cw = s[4].right - s[4].left;
    const LONG ch = s[4].bottom - s[4].top;
    // Going out from the centre by the full source size on each side also gives twice the size.
    t[4] = RECT{cx - cw, cy - ch, cx + cw, cy + ch};
    m_fiveValid = 1;
}

void VideoChannelRender::fiveRegions(RECT sources[5], RECT targets[5]) const {
    for (int i = 0; i < 5; ++i) {
        sources[i] = m_fiveSources[i];
        targets[i] = m_fiveTargets[i];
    }
}

void VideoChannelRender::applyShowFit(int mode, int panX, int panY) {
    m_fitMode = mode;
    m_panX = panX;
    m_panY = panY;
    m_layoutValid = 0;
}

void VideoChannelRender::setShowFit(int mode, int panX, int panY) {
    applyShowFit(mode, panX, panY);
    Sleep(10);
}

void VideoChannelRender::setShowFit(int mode) {
    applyShowFit(mode, 0, 0);
    KYR_LOG_INFO("_showFit:%d", mode);
    Sleep(100);
}

bool VideoChannelRender::appendFrame(const _decode_frameInfo* frame) {
    const unsigned n = m_frames.size();
    // Tested before the push: with a limit of 8, nine pictures can wait and the next one drops the
    // oldest. One picture at most goes per call, so after the limit is lowered appending alone
    // does not shorten the queue.
    if (static_cast<int64_t>(n) > m_limit.load()) {
        _decode_frameInfo oldest;
        if (m_frames.popFront(&oldest)) {
            FreeFramePayload(&oldest);
            if (g_lossLine.Allow()) KYR_LOG_ERROR("loss frame, numberOfpackets: %d", static_cast<int>(m_frames.size()));
        }
    }
    if (!frame || !frame->pData) return false;
    return m_frames.pushBack(*frame);
}

// With an empty queue the picture on show is returned again, or null before the first one. The
// caller shares the record but not the life of its payload: once a later call takes a new picture,
// pData in the old record is null.
std::shared_ptr<_decode_frameInfo> VideoChannelRender::nextFrame() {
    _decode_frameInfo next;
    if (m_frames.popFront(&next)) {
        releaseCurrentFrame();
        m_current = std::make_shared<_decode_frameInfo>(next);
    }
    return m_current;
}

void VideoChannelRender::releaseCurrentFrame() {
    // The payload is freed by hand before the reference is dropped, since other holders may keep
    // the record itself alive.
    if (m_current) FreeFramePayload(m_current.get());
    m_current.reset();
}

// ---- VideoD3DChannelRender ----

VideoD3DChannelRender::VideoD3DChannelRender(int channel, IDirect3DDevice9* device)
    : VideoChannelRender(channel), m_device(device) {}

// The base destructor can no longer reach this class's clearFrames, so the surface has to be
// released here.
VideoD3DChannelRender::~VideoD3DChannelRender() { VideoD3DChannelRender::clearFrames(); }

bool VideoD3DChannelRender::setFormat(const BITMAPINFOHEADER* format) {
    if (!m_device || !format) return false;
    // The same format with a live surface needs no work. Without a surface the call goes on, which
    // is how drawFrame gets one made again.
    if (m_surface && std::memcmp(format, &m_format, sizeof m_format) == 0) return true;
    // Refused before anything is released, so the previous surface and format stay in use.
    if (format->biCompression != FOURCC_YUY2) return false;
    releaseSurface();
    const HRESULT hr = m_device->CreateOffscreenPlainSurface(static_cast<UINT>(format->biWidth),
                                                             static_cast<UINT>(format->biHeight), D3DFMT_YUY2,
                                                             D3DPOOL_DEFAULT, &m_surface, nullptr);
    if (hr != D3D_OK) m_surface = nullptr;
    // The format is kept even when the surface could not be made, so that the next drawFrame can
    // try again with it.
    std::memcpy(&m_format, format, sizeof m_format);
    m_layoutValid = 0;
    m_fiveValid = 0;
    return hr == D3D_OK;
}

void VideoD3DChannelRender::releaseSurface() {
    if (m_surface) m_surface->Release();
    m_surface = nullptr;
}

void VideoD3DChannelRender::clearFrames() {
    VideoChannelRender::clearFrames();
    releaseSurface();
}

void VideoD3DChannelRender::drawFrame(const BYTE* data, int length) {
    if (!m_surface) {
        // setFormat copies its argument into m_format, and memcpy must not be given the same
        // memory as source and destination, hence the local copy. A format never set is not YUY2,
        // so it is refused and nothing is drawn.
        const BITMAPINFOHEADER kept = m_format;
        setFormat(&kept);
        if (!m_surface) return;
    }
    // Two bytes per pixel: 1920 x 1080 needs 3840 * 1080 = 4147200 bytes. The 64-bit type keeps
    // the product from overflowing for large sizes.
    const int64_t rowBytes = int64_t(2) * m_format.biWidth;
    const int64_t rows = m_format.biHeight;
    // A picture shorter than its format is not copied: the copy would read
    // past its end.
    if (data && rowBytes > 0 && rows > 0 && int64_t(length) >= rowBytes * rows) {
        D3DLOCKED_RECT locked{};
        if (m_surface->LockRect(&locked, nullptr, 0) == D3D_OK) {
            if (locked.pBits) {
                BYTE* to = static_cast<BYTE*>(locked.pBits);
                // Copied row by row because the surface's pitch may be larger than the picture's
                // row.
                for (int64_t y = 0; y < rows; ++y)
                    std::memcpy(to + y * locked.Pitch, data + y * rowBytes, static_cast<size_t>(rowBytes));
            }
            m_surface->UnlockRect();
        }
    }
    HDC dc = nullptr;
    if (m_surface->GetDC(&dc) != D3D_OK) return;
    // Runs after the copy, so what the callback paints lies over the picture and is stretched with
    // it by presentTo. It is skipped when the surface gives no device context.
    if (m_drawCallback) m_drawCallback(m_channel, dc, &m_area);
    m_surface->ReleaseDC(dc);
}

void VideoD3DChannelRender::presentTo(IDirect3DSurface9* target) {
    if (!m_device || !m_surface || !target) return;
    // The five-region view takes precedence over every fit mode.
    if (m_fiveRegionView) {
        computeFiveRegions();
        for (int i = 0; i < 5; ++i)
            m_device->StretchRect(m_surface, &m_fiveSources[i], target, &m_fiveTargets[i], D3DTEXF_LINEAR);
        return;
    }
    computeLayout();
    if (m_fitMode == 3) {
        if (m_device->StretchRect(m_surface, &m_source, target, &m_display, D3DTEXF_LINEAR) < 0) {
            // After a failed stretch the source is widened by one pixel on each side and tried
            // once more, for example 560 to 1360 becomes 559 to 1361. The change is made in
            // m_source itself, so it lasts until the layout is computed again.
            m_source.left -= 1;
            m_source.right += 1;
            m_device->StretchRect(m_surface, &m_source, target, &m_display, D3DTEXF_LINEAR);
        }
        return;
    }
    const RECT whole{0, 0, m_format.biWidth, m_format.biHeight};
    m_device->StretchRect(m_surface, &whole, target, &m_display, D3DTEXF_LINEAR);
}

}  // namespace kyr
