// The Direct3D objects: surfaces in plain memory, a device with an RGB32
// back buffer that presents into its window's image.
#include "platform/d3d9/d3d9.h"

#include "common/image/yuy2rgb.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/testhooks.h"

#include <QPainter>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace d3d9 {
namespace {

// Longest side of a surface or back buffer; at 4 bytes a pixel a row then takes at most 65536
// bytes, well within an int.
constexpr UINT kMaxSide = 16384;
constexpr int kPitchAlign = 64;  // as video memory pads its rows

bool isRgb(D3DFORMAT f) {
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R8G8B8 || f == D3DFMT_R5G6B5;
}

// Bytes of pixel data in a row, without padding. 0 means the format is not supported, which
// CreateOffscreenPlainSurface relies on. A YUY2 row of 5 pixels needs 3 groups, 12 bytes.
int bytesPerRow(D3DFORMAT f, UINT width) {
    switch (f) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8: return static_cast<int>(width) * 4;
    case D3DFMT_R8G8B8: return static_cast<int>(width) * 3;
    case D3DFMT_R5G6B5: return static_cast<int>(width) * 2;
    case D3DFMT_L8: return static_cast<int>(width);
    case D3DFMT_YUY2: return static_cast<int>((width + 1) / 2) * 4;  // whole Y0 U Y1 V groups
    default: return 0;
    }
}

// YUY2 has no counterpart here, so such surfaces are read through rowRgb32 and never painted on.
// D3DFMT_R8G8B8 stores blue first in memory, which Qt calls BGR888.
QImage::Format imageFormat(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_X8R8G8B8: return QImage::Format_RGB32;
    case D3DFMT_A8R8G8B8: return QImage::Format_ARGB32;
    case D3DFMT_R8G8B8: return QImage::Format_BGR888;
    case D3DFMT_R5G6B5: return QImage::Format_RGB16;
    case D3DFMT_L8: return QImage::Format_Grayscale8;
    default: return QImage::Format_Invalid;
    }
}

// RECT excludes its right and bottom edges while QRect's corner points are inclusive, hence the -
// 1: left 0 and right 640 give a width of 640.
QRect toQRect(const RECT& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// Guards only the pointer below. The observer itself is called outside the lock, on a shared copy
// of the pointer.
std::mutex g_observerLock;
std::shared_ptr<const std::function<void(const testhooks::StretchedPicture&)>> g_observer;

// A format, a size and the pixel memory it owns. The memory is lent out either through LockRect or
// through GetDC, not both at once, and the device refuses to draw with a surface that is lent out.
class Surface : public RefCounted<IDirect3DSurface9> {
public:
    // The row size is rounded up to a multiple of 64 bytes: 100 pixels of X8R8G8B8 take 400 bytes
    // and get a pitch of 448. Callers must step through rows by the pitch, not by the width.
    Surface(D3DFORMAT format, D3DPOOL pool, UINT width, UINT height)
        : m_format(format), m_pool(pool), m_width(width), m_height(height),
          m_pitch((bytesPerRow(format, width) + kPitchAlign - 1) / kPitchAlign * kPitchAlign),
          m_bits(static_cast<size_t>(m_pitch) * height) {}

    ~Surface() override {
        // A DC that was not released is freed here, while the image it was made on still exists.
        if (m_dc) FreeDC(m_dc);
    }

    HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{m_format, m_pool, m_width, m_height};
        return D3D_OK;
    }

    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
        // Only the whole surface can be locked, so a rectangle is refused, as is a lock while
        // another lock or a DC is out.
        if (!locked || rect || m_locked || m_dc) return D3DERR_INVALIDCALL;
        m_locked = true;
        locked->Pitch = m_pitch;
        locked->pBits = m_bits.data();
        return D3D_OK;
    }

    HRESULT UnlockRect() override {
        if (!m_locked) return D3DERR_INVALIDCALL;
        m_locked = false;
        return D3D_OK;
    }

    HRESULT GetDC(HDC* dc) override {
        if (!dc || !isRgb(m_format) || m_locked || m_dc) return D3DERR_INVALIDCALL;
        // Kept in a member because the DC is given the image's address; a local image would be
        // gone when GetDC returns.
        m_dcImage = view();
        m_dc = NewSurfaceDC(&m_dcImage);
        *dc = m_dc;
        return D3D_OK;
    }

    HRESULT ReleaseDC(HDC dc) override {
        if (!m_dc || dc != m_dc) return D3DERR_INVALIDCALL;
        // The DC goes first and its image after it, since the DC was made on that image.
        FreeDC(m_dc);
        m_dc = nullptr;
        m_dcImage = QImage();
        return D3D_OK;
    }

    // The rows without their padding.
    std::vector<uint8_t> packedBytes() const {
        const size_t row = static_cast<size_t>(bytesPerRow(m_format, m_width));
        std::vector<uint8_t> packed(row * m_height);
        for (UINT y = 0; y < m_height; ++y)
            std::copy_n(m_bits.data() + size_t(y) * m_pitch, row, packed.data() + size_t(y) * row);
        return packed;
    }

    D3DFORMAT format() const { return m_format; }
    QRect whole() const { return QRect(0, 0, static_cast<int>(m_width), static_cast<int>(m_height)); }
    bool busy() const { return m_locked || m_dc; }

    // The memory as an image that paints straight into it (RGB and
    // luminance formats).
    QImage view() {
        // QImage neither copies nor owns this memory, so the result is valid only while the
        // surface lives.
        return QImage(m_bits.data(), static_cast<int>(m_width), static_cast<int>(m_height), m_pitch,
                      imageFormat(m_format));
    }

    // Row `y` as RGB32 pixels (the whole width).
    void rowRgb32(int y, QRgb* out, std::vector<uint8_t>& scratch) {
        const uint8_t* row = m_bits.data() + static_cast<size_t>(y) * m_pitch;
        if (m_format == D3DFMT_YUY2) {
            // The converter's output has three bytes per pixel, read as red, green, blue. The
            // caller passes the same scratch buffer for each row, so it is allocated once.
            scratch.resize(static_cast<size_t>(m_width) * 3);
            Yuy2RowToRgb(row, static_cast<int>(m_width), scratch.data());
            for (UINT x = 0; x < m_width; ++x) out[x] = qRgb(scratch[3 * x], scratch[3 * x + 1], scratch[3 * x + 2]);
            return;
        }
        const QImage line =
            QImage(row, static_cast<int>(m_width), 1, m_pitch, imageFormat(m_format)).convertToFormat(QImage::Format_RGB32);
        std::copy_n(reinterpret_cast<const QRgb*>(line.constScanLine(0)), m_width, out);
    }

    // A part of the surface as an RGB32 image to draw from.
    QImage pictureOf(const QRect& part) {
        QImage rgb(part.size(), QImage::Format_RGB32);
        // Whole rows are converted and the part is cut out afterwards, so the part may begin in
        // the middle of a YUY2 group, at an odd column.
        std::vector<QRgb> row(m_width);
        std::vector<uint8_t> scratch;
        for (int y = 0; y < part.height(); ++y) {
            rowRgb32(part.y() + y, row.data(), scratch);
            std::copy_n(row.begin() + part.x(), part.width(), reinterpret_cast<QRgb*>(rgb.scanLine(y)));
        }
        return rgb;
    }

private:
    D3DFORMAT m_format;
    D3DPOOL m_pool;
    UINT m_width;
    UINT m_height;
    // Must stay declared before m_bits: members are initialised in this order, and the size of
    // m_bits is computed from the pitch.
    int m_pitch;
    std::vector<uint8_t> m_bits;
    bool m_locked = false;
    HDC m_dc = nullptr;
    QImage m_dcImage;
};

// The rectangle `r` of `s`, or all of it; false when it does not lie inside.
bool partOf(Surface* s, const RECT* r, QRect* out) {
    if (!r) {
        *out = s->whole();
        return true;
    }
    // Empty and reversed rectangles are refused here; the right and bottom limits are left to
    // contains below.
    if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top) return false;
    *out = toQRect(*r);
    return s->whole().contains(*out);
}

// Nearest-pixel scaling onto an RGB32 target: each target pixel takes the
// source pixel under its centre. Every source row is converted once, and
// target rows that fall on the same source row are copied.
void stretchNearest(Surface* from, const QRect& src, QImage& target, const QRect& dst) {
    // The source column for each target column, worked out once for all rows. With 2 source pixels
    // on 4 target pixels the columns are 0, 0, 1, 1; with 4 on 2 they are 1 and 3.
    std::vector<int> columns(static_cast<size_t>(dst.width()));
    for (int x = 0; x < dst.width(); ++x)
        columns[x] = src.x() + static_cast<int>((int64_t(2 * x + 1) * src.width()) / (2 * int64_t(dst.width())));
    std::vector<QRgb> row(static_cast<size_t>(from->whole().width()));
    std::vector<uint8_t> scratch;
    // No source row has this number, so the first target row is always converted and never copied
    // from a row above it.
    int converted = -1;
    for (int y = 0; y < dst.height(); ++y) {
        const int sy = src.y() + static_cast<int>((int64_t(2 * y + 1) * src.height()) / (2 * int64_t(dst.height())));
        QRgb* out = reinterpret_cast<QRgb*>(target.scanLine(dst.y() + y)) + dst.x();
        // Source rows never go backwards as y grows, so remembering the last one is enough to find
        // repeats.
        if (sy == converted) {
            const QRgb* above = reinterpret_cast<const QRgb*>(target.constScanLine(dst.y() + y - 1)) + dst.x();
            std::copy_n(above, dst.width(), out);
            continue;
        }
        from->rowRgb32(sy, row.data(), scratch);
        converted = sy;
        for (int x = 0; x < dst.width(); ++x) out[x] = row[columns[x]];
    }
}

class Device : public RefCounted<IDirect3DDevice9> {
public:
    // Takes over the caller's reference to the back buffer; the destructor releases it.
    Device(HWND window, Surface* backBuffer) : m_window(window), m_backBuffer(backBuffer) {}
    ~Device() override { m_backBuffer->Release(); }

    HRESULT TestCooperativeLevel() override { return D3D_OK; }

    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) override {
        if (!out || swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
        // The caller gets a reference of its own and must release it; the surface can then outlive
        // the device.
        m_backBuffer->AddRef();
        *out = m_backBuffer;
        return D3D_OK;
    }

    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** out, HANDLE* shared) override {
        if (!out || shared) return D3DERR_INVALIDCALL;
        *out = nullptr;
        // From here on a failure leaves *out null, because it was cleared just above.
        if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return D3DERR_INVALIDCALL;
        if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
        if (bytesPerRow(format, width) == 0) return D3DERR_NOTAVAILABLE;
        *out = new Surface(format, pool, width, height);
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float, DWORD) override {
        // The count and the array must agree: either both are given or neither is, which means the
        // whole target.
        if ((count > 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
        if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;  // no depth or stencil buffers exist
        if (m_backBuffer->busy()) return D3DERR_INVALIDCALL;
        QImage target = m_backBuffer->view();
        if (count == 0) {
            // Format_RGB32 expects its unused top byte to be 0xFF, so the colour's alpha is
            // overwritten: 0x00102030 is stored as 0xFF102030.
            target.fill(colour | 0xFF000000u);
            return D3D_OK;
        }
        // The painter clips rectangles that reach beyond the back buffer, so they need no check.
        // As with RECT, x2 and y2 are exclusive.
        QPainter p(&target);
        for (DWORD i = 0; i < count; ++i)
            p.fillRect(QRect(QPoint(rects[i].x1, rects[i].y1), QPoint(rects[i].x2 - 1, rects[i].y2 - 1)),
                       QColor::fromRgb(colour));
        return D3D_OK;
    }

    HRESULT BeginScene() override {
        if (m_inScene) return D3DERR_INVALIDCALL;
        m_inScene = true;
        return D3D_OK;
    }

    HRESULT EndScene() override {
        if (!m_inScene) return D3DERR_INVALIDCALL;
        m_inScene = false;
        return D3D_OK;
    }

    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* target,
                        const RECT* targetRect, D3DTEXTUREFILTERTYPE filter) override {
        // The casts rely on both surfaces having been made by this implementation; null stays null
        // and is refused below.
        Surface* from = static_cast<Surface*>(source);
        Surface* to = static_cast<Surface*>(target);
        // The source may have any supported format, including YUY2, but the target must be RGB.
        // Copying within one surface is refused, and so is a surface that is locked or has a DC
        // out.
        if (!from || !to || from == to || !isRgb(to->format()) || from->busy() || to->busy()) return D3DERR_INVALIDCALL;
        if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
        QRect src, dst;
        if (!partOf(from, sourceRect, &src) || !partOf(to, targetRect, &dst)) return D3DERR_INVALIDCALL;
        // Runs after all the checks, so the observer sees only accepted calls, and before any
        // drawing.
        observe(*from);
        QImage canvas = to->view();
        // Without linear filtering an X8R8G8B8 target is filled directly by stretchNearest. Other
        // cases convert the source to RGB32 first and let QPainter scale it and convert it to the
        // target's format.
        if (filter != D3DTEXF_LINEAR && canvas.format() == QImage::Format_RGB32) {
            stretchNearest(from, src, canvas, dst);
            return D3D_OK;
        }
        // Holds only the requested part, so linear filtering cannot blend in source pixels from
        // outside the rectangle.
        const QImage picture = from->pictureOf(src);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform, filter == D3DTEXF_LINEAR);
        p.drawImage(dst, picture);
        return D3D_OK;
    }

    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND window, const RGNDATA*) override {
        if (m_backBuffer->busy()) return D3DERR_INVALIDCALL;
        QRect src;
        if (!partOf(m_backBuffer, sourceRect, &src)) return D3DERR_INVALIDCALL;
        const HWND into = window ? window : m_window;
        // Wraps the back buffer's memory without copying it.
        const QImage picture = m_backBuffer->view();
        const bool drawn = DrawIntoWindow(into, [&](QPainter& p, const QSize& client) {
            // Without a destination the picture fills the client area, scaled if the sizes differ:
            // a 640 x 480 back buffer in an 800 x 600 window is enlarged.
            const QRect dst = destRect ? toQRect(*destRect) : QRect(QPoint(0, 0), client);
            if (dst.isEmpty()) return;
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(dst, picture, src);
        });
        if (!drawn) return D3DERR_INVALIDCALL;
        // Asked for only once the picture has been drawn, and for the window drawn into, which may
        // be the one passed to this call.
        RequestRepaint(into);
        return D3D_OK;
    }

private:
    static void observe(const Surface& from) {
        std::shared_ptr<const std::function<void(const testhooks::StretchedPicture&)>> observer;
        {
            // The lock is held just long enough to copy the pointer, so the observer may itself
            // call SetStretchObserver without a deadlock.
            std::lock_guard<std::mutex> g(g_observerLock);
            observer = g_observer;
        }
        if (!observer) return;
        testhooks::StretchedPicture picture;
        picture.format = from.format();
        picture.width = static_cast<UINT>(from.whole().width());
        picture.height = static_cast<UINT>(from.whole().height());
        // The pixels are copied without row padding, and only when an observer is set, so normal
        // drawing does not pay for it.
        picture.bytes = from.packedBytes();
        (*observer)(picture);
    }

    HWND m_window;
    Surface* m_backBuffer;
    // Only makes BeginScene and EndScene alternate; the drawing calls do not look at it.
    bool m_inScene = false;
};

class Direct3D : public RefCounted<IDirect3D9> {
public:
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
        if (!mode || adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
        QSize size;
        // Only the size is asked for; the refresh rate and format reported below are fixed.
        if (!DisplayModeSize(&size)) return D3DERR_NOTAVAILABLE;
        *mode = D3DDISPLAYMODE{static_cast<UINT>(size.width()), static_cast<UINT>(size.height()), 60,
                               D3DFMT_X8R8G8B8};
        return D3D_OK;
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
        if (!caps || adapter != D3DADAPTER_DEFAULT || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
            return D3DERR_INVALIDCALL;
        *caps = D3DCAPS9{type, adapter};
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (!params || adapter != D3DADAPTER_DEFAULT || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
            return D3DERR_INVALIDCALL;
        // The window named in the parameters wins over the focus window. Present draws into it
        // unless given another one.
        const HWND window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
        QSize client;
        if (!params->Windowed || !ClientSize(window, &client)) return D3DERR_INVALIDCALL;
        if (params->BackBufferFormat != D3DFMT_UNKNOWN && params->BackBufferFormat != D3DFMT_X8R8G8B8 &&
            params->BackBufferFormat != D3DFMT_A8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        if (params->BackBufferCount > 1) return D3DERR_INVALIDCALL;
        // A size of 0 means the client area's size at this moment; the back buffer does not follow
        // later changes of the window.
        UINT width = params->BackBufferWidth ? params->BackBufferWidth : static_cast<UINT>(client.width());
        UINT height = params->BackBufferHeight ? params->BackBufferHeight : static_cast<UINT>(client.height());
        // A window without a client area still gets a back buffer of at least one pixel: 800 x 0
        // becomes 800 x 1.
        if (width == 0) width = 1;
        if (height == 0) height = 1;
        if (width > kMaxSide || height > kMaxSide) return D3DERR_OUTOFVIDEOMEMORY;
        // The parameters are filled in only after every check has passed, so a refused call leaves
        // them as they were. The caller reads the real values here: a request for A8R8G8B8 or for
        // 0 buffers comes back as X8R8G8B8 and 1.
        params->BackBufferWidth = width;
        params->BackBufferHeight = height;
        params->BackBufferFormat = D3DFMT_X8R8G8B8;
        params->BackBufferCount = 1;
        *device = new Device(window, new Surface(D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, width, height));
        return D3D_OK;
    }
};

}  // namespace

namespace testhooks {
void SetStretchObserver(std::function<void(const StretchedPicture&)> observer) {
    // A stretch already under way holds its own reference to the old observer, so that one may
    // still be running after this returns. An empty function removes the observer.
    std::lock_guard<std::mutex> g(g_observerLock);
    if (observer)
        g_observer = std::make_shared<const std::function<void(const StretchedPicture&)>>(std::move(observer));
    else
        g_observer.reset();
}
}  // namespace testhooks

}  // namespace d3d9
}  // namespace platform

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    // Other version numbers give null, so callers have to check the result.
    if (sdkVersion != 31 && sdkVersion != 32) return nullptr;
    return new platform::d3d9::Direct3D;
}
