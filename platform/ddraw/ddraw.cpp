// DirectDraw over Qt images: memory surfaces, nearest-pixel keyed blits,
// and a primary surface that draws into its clipper's window.
#include "platform/ddraw/ddraw.h"

#include "common/image/yuy2rgb.h"
#include "platform/d3d9/internal.h"

#include <QPainter>
#include <atomic>
#include <cstring>
#include <vector>

namespace platform {
namespace ddraw {
using d3d9::RefCounted;

namespace {

constexpr DWORD kFourccYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// Row strides are rounded up to a multiple of this, so rows can end in padding. A 5-pixel RGB32
// row needs 20 bytes and gets a pitch of 32; a 5-pixel YUY2 row needs three pairs of 4 bytes, 12,
// and gets 16. Step from row to row by m_pitch, not by the width.
constexpr int kPitchAlign = 16;
// At this limit an RGB32 row is 65536 bytes and a whole surface 1 GiB, so the pitch and the casts
// of width and height to int stay in range.
constexpr DWORD kMaxSide = 16384;

// Hands a window from SetHWnd to the primary surface's Blt, which asks for it anew on each blit,
// so a changed handle counts from the next one. The atomic lets the handle be set and read on
// different threads; it does not keep the window alive.
class Clipper : public RefCounted<IDirectDrawClipper> {
public:
    HRESULT SetHWnd(DWORD, HWND window) override {
        m_window = window;
        return DD_OK;
    }
    HRESULT GetHWnd(HWND* window) override {
        if (!window) return DDERR_INVALIDPARAMS;
        *window = m_window;
        return DD_OK;
    }

private:
    std::atomic<HWND> m_window{nullptr};
};

// Serves both kinds of surface. An off-screen one owns its pixels in m_bits, which keeps its size
// for life, so the pointer from Lock and the images from view() stay good as long as the surface
// does. A primary one has pitch 0 and thus an empty m_bits, and the methods that hand out pixels
// refuse it. An open lock or device context shuts out blits and further access until it is given
// back.
class Surface : public RefCounted<IDirectDrawSurface7> {
public:
    // A primary surface (no memory) or an off-screen one.
    Surface(bool primary, bool yuy2, DWORD width, DWORD height)
        : m_primary(primary), m_yuy2(yuy2), m_width(width), m_height(height),
          m_pitch(primary ? 0 : ((yuy2 ? int((width + 1) / 2) * 4 : int(width) * 4) + kPitchAlign - 1) / kPitchAlign *
                                    kPitchAlign),
          m_bits(static_cast<size_t>(m_pitch) * height) {}

    ~Surface() override {
        // The context was made with a pointer to m_dcImage, so it must go here, before the members
        // are destroyed.
        if (m_dc) d3d9::FreeDC(m_dc);
        if (m_clipper) m_clipper->Release();
    }

    HRESULT Blt(const RECT* dest, IDirectDrawSurface7* source, const RECT* sourceRect, DWORD flags,
                DDBLTFX*) override {
        // The downcast holds only for surfaces made by CreateSurface below; another implementation
        // of the interface must not be passed in. A null source stays null and is caught by the
        // next test.
        Surface* from = static_cast<Surface*>(source);
        if (!from || from == this || from->m_primary || from->busy() || busy()) return DDERR_INVALIDPARAMS;
        QRect src;
        if (!from->partOf(sourceRect, &src)) return DDERR_INVALIDPARAMS;
        // Asking for a keyed blit from a source without a key gives a plain opaque copy, not an
        // error.
        const bool keyed = (flags & DDBLT_KEYSRC) && from->m_hasKey;
        if (m_primary) {
            HWND window = nullptr;
            if (!m_clipper || m_clipper->GetHWnd(&window) != DD_OK || !window) return DDERR_NOCLIPPERATTACHED;
            QSize client;
            if (!d3d9::ClientSize(window, &client)) return DDERR_INVALIDPARAMS;
            // The rectangle is used directly as client coordinates, with no offset for the
            // window's position, because windows lie at the screen's origin.
            const QRect dst = dest ? QRect(dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top)
                                   : QRect(QPoint(0, 0), client);
            if (dst.isEmpty()) return DDERR_INVALIDPARAMS;
            // Scaling is finished before DrawIntoWindow is entered, so the callback only has to
            // draw a ready picture.
            const QImage picture = from->scaled(src, dst.size(), keyed);
            // QPainter blends by source-over unless told otherwise, so keyed pixels, which have
            // alpha 0, leave what the window showed before.
            if (!d3d9::DrawIntoWindow(window, [&](QPainter& p, const QSize&) { p.drawImage(dst.topLeft(), picture); }))
                return DDERR_INVALIDPARAMS;
            d3d9::RequestRepaint(window);
            return DD_OK;
        }
        // view() describes the memory as 32-bit pixels, which does not fit YUY2's packed pairs, so
        // YUY2 surfaces serve as sources only.
        if (m_yuy2) return DDERR_UNSUPPORTEDFORMAT;
        QRect dst;
        if (!partOf(dest, &dst)) return DDERR_INVALIDPARAMS;
        const QImage picture = from->scaled(src, dst.size(), keyed);
        // The canvas wraps m_bits without copying, so painting on it changes the surface itself.
        // The painter is declared after the canvas and so ends first, as Qt requires of a paint
        // device.
        QImage canvas = view();
        QPainter p(&canvas);
        p.drawImage(dst.topLeft(), picture);
        return DD_OK;
    }

    HRESULT Lock(const RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE) override {
        if (m_primary || rect || !desc || busy()) return DDERR_INVALIDPARAMS;
        m_locked = true;
        describe(desc);
        // Must follow describe(), which clears the whole descriptor including this pointer.
        desc->lpSurface = m_bits.data();
        return DD_OK;
    }

    HRESULT Unlock(const RECT*) override {
        if (!m_locked) return DDERR_INVALIDPARAMS;
        m_locked = false;
        return DD_OK;
    }

    HRESULT GetDC(HDC* dc) override {
        if (!dc || m_primary || m_yuy2 || busy()) return DDERR_INVALIDPARAMS;
        // Kept as a member because the device context holds a pointer to it until ReleaseDC. The
        // image wraps m_bits, so GDI output lands in the surface with no copy back.
        m_dcImage = view();
        m_dc = d3d9::NewSurfaceDC(&m_dcImage);
        *dc = m_dc;
        return DD_OK;
    }

    HRESULT ReleaseDC(HDC dc) override {
        if (!m_dc || dc != m_dc) return DDERR_INVALIDPARAMS;
        // Freed before m_dcImage is replaced, since the context still points to that image.
        d3d9::FreeDC(m_dc);
        m_dc = nullptr;
        m_dcImage = QImage();
        return DD_OK;
    }

    HRESULT Restore() override { return DD_OK; }
    HRESULT IsLost() override { return DD_OK; }

    HRESULT SetClipper(IDirectDrawClipper* clipper) override {
        // Taking the new reference before dropping the old one keeps the clipper alive when the
        // same one is set again. Null just detaches the current one.
        if (clipper) clipper->AddRef();
        if (m_clipper) m_clipper->Release();
        m_clipper = clipper;
        return DD_OK;
    }

    HRESULT SetColorKey(DWORD flags, const DDCOLORKEY* key) override {
        if (!(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
        // A null key switches keying off. Otherwise only the low value is used, so the key is a
        // single colour and not a range.
        m_hasKey = key != nullptr;
        // row() delivers pixels without their top byte, so the key loses it too: 0xFF00FF00 is
        // stored as 0x00FF00 and would otherwise never match.
        if (key) m_key = key->dwColorSpaceLowValue & 0xFFFFFFu;
        return DD_OK;
    }

    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override {
        if (!desc) return DDERR_INVALIDPARAMS;
        describe(desc);
        return DD_OK;
    }

private:
    // True while the pixels are lent out through Lock or GetDC. Neither can be nested or combined
    // with the other, and Blt refuses a busy surface on either side.
    bool busy() const { return m_locked || m_dc; }

    void describe(DDSURFACEDESC2* desc) const {
        std::memset(desc, 0, sizeof *desc);
        desc->dwSize = sizeof *desc;
        desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
        desc->dwWidth = m_width;
        desc->dwHeight = m_height;
        desc->lPitch = m_pitch;
        desc->ddpfPixelFormat.dwSize = sizeof desc->ddpfPixelFormat;
        if (m_yuy2) {
            desc->ddpfPixelFormat.dwFlags = DDPF_FOURCC;
            desc->ddpfPixelFormat.dwFourCC = kFourccYuy2;
        } else {
            desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
            desc->ddpfPixelFormat.dwRGBBitCount = 32;
            desc->ddpfPixelFormat.dwRBitMask = 0xFF0000;
            desc->ddpfPixelFormat.dwGBitMask = 0xFF00;
            desc->ddpfPixelFormat.dwBBitMask = 0xFF;
        }
        desc->ddsCaps.dwCaps = m_primary ? DDSCAPS_PRIMARYSURFACE : DDSCAPS_OFFSCREENPLAIN;
        if (m_hasKey) {
            desc->dwFlags |= DDSD_CKSRCBLT;
            desc->ddckCKSrcBlt.dwColorSpaceLowValue = desc->ddckCKSrcBlt.dwColorSpaceHighValue = m_key;
        }
    }

    // An image over m_bits, not a copy: it must not outlive the surface, and it suits the 32-bit
    // format only.
    QImage view() {
        return QImage(m_bits.data(), static_cast<int>(m_width), static_cast<int>(m_height), m_pitch,
                      QImage::Format_RGB32);
    }

    bool partOf(const RECT* r, QRect* out) const {
        const QRect whole(0, 0, static_cast<int>(m_width), static_cast<int>(m_height));
        if (!r) {
            *out = whole;
            return true;
        }
        // Empty and inverted rectangles are refused, not normalised. A rectangle reaching outside
        // the surface fails below, though `out` has been written by then.
        if (r->right <= r->left || r->bottom <= r->top) return false;
        *out = QRect(r->left, r->top, r->right - r->left, r->bottom - r->top);
        return whole.contains(*out);
    }

    // Row `y` as 0xRRGGBB values.
    void row(int y, std::vector<uint32_t>& out, std::vector<uint8_t>& scratch) const {
        const uint8_t* bits = m_bits.data() + static_cast<size_t>(y) * m_pitch;
        out.resize(m_width);
        if (m_yuy2) {
            scratch.resize(static_cast<size_t>(m_width) * 3);
            // The converter leaves three bytes per pixel, red first, which are packed into one
            // value here. With an odd width the last pair is still stored whole, as the pitch
            // allows for it.
            Yuy2RowToRgb(bits, static_cast<int>(m_width), scratch.data());
            for (DWORD x = 0; x < m_width; ++x)
                out[x] = uint32_t(scratch[3 * x]) << 16 | uint32_t(scratch[3 * x + 1]) << 8 | scratch[3 * x + 2];
            return;
        }
        const uint32_t* px = reinterpret_cast<const uint32_t*>(bits);
        // The unused top byte may hold anything after a Lock or GDI drawing; masking it keeps it
        // from spoiling the colour key comparison.
        for (DWORD x = 0; x < m_width; ++x) out[x] = px[x] & 0xFFFFFFu;
    }

    // The source part scaled to `size` by nearest pixel; keyed pixels are
    // transparent.
    QImage scaled(const QRect& src, const QSize& size, bool keyed) const {
        QImage out(size, QImage::Format_ARGB32);
        std::vector<uint32_t> line;
        std::vector<uint8_t> scratch;
        for (int y = 0; y < size.height(); ++y) {
            // Samples at the centre of each target row. Shrinking 4 rows to 2 picks 4/4 = 1 and
            // 12/4 = 3; stretching 2 rows to 4 picks 0, 0, 1, 1. The quotient stays below
            // src.height(), so a source part that passed partOf() is never left.
            const int sy = src.y() + static_cast<int>((int64_t(2 * y + 1) * src.height()) / (2 * int64_t(size.height())));
            row(sy, line, scratch);
            QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                const int sx =
                    src.x() + static_cast<int>((int64_t(2 * x + 1) * src.width()) / (2 * int64_t(size.width())));
                const uint32_t v = line[sx];
                // Alpha 0 marks a keyed pixel; the others are made fully opaque, as row() returns
                // no alpha.
                to[x] = (keyed && v == m_key) ? 0u : (0xFF000000u | v);
            }
        }
        return out;
    }

    const bool m_primary;
    const bool m_yuy2;
    const DWORD m_width;
    const DWORD m_height;
    // Must stay declared before m_bits, whose size is computed from it during construction.
    const int m_pitch;
    std::vector<uint8_t> m_bits;
    bool m_locked = false;
    HDC m_dc = nullptr;
    QImage m_dcImage;
    bool m_hasKey = false;
    uint32_t m_key = 0;
    // Holds a counted reference, released on replacement and in the destructor.
    IDirectDrawClipper* m_clipper = nullptr;
};

class DirectDraw : public RefCounted<IDirectDraw7> {
public:
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        // The flags must be exactly DDSCL_NORMAL, with nothing else set. The window may be null
        // and is only checked, not remembered.
        if (flags != DDSCL_NORMAL || (window && !IsWindow(window))) return DDERR_INVALIDPARAMS;
        return DD_OK;
    }

    HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, void*) override {
        if (!desc || !out) return DDERR_INVALIDPARAMS;
        *out = nullptr;
        QSize mode;
        if (!d3d9::DisplayModeSize(&mode)) return DDERR_GENERIC;
        // Decided before the size checks, because a primary surface takes its size from the
        // display mode and any width, height or pixel format in the descriptor is ignored.
        const bool primary = (desc->dwFlags & DDSD_CAPS) && (desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
        if (primary) {
            *out = new Surface(true, false, static_cast<DWORD>(mode.width()), static_cast<DWORD>(mode.height()));
            return DD_OK;
        }
        if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
        if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > kMaxSide || desc->dwHeight > kMaxSide)
            return DDERR_INVALIDPARAMS;
        bool yuy2 = false;
        // Without a pixel format the surface is 32-bit RGB. For a given RGB format only the bit
        // count is checked, not the masks.
        if (desc->dwFlags & DDSD_PIXELFORMAT) {
            const DDPIXELFORMAT& f = desc->ddpfPixelFormat;
            if (f.dwFlags & DDPF_FOURCC) {
                if (f.dwFourCC != kFourccYuy2) return DDERR_UNSUPPORTEDFORMAT;
                yuy2 = true;
            } else if (!(f.dwFlags & DDPF_RGB) || f.dwRGBBitCount != 32) {
                return DDERR_UNSUPPORTEDFORMAT;
            }
        }
        auto* s = new Surface(false, yuy2, desc->dwWidth, desc->dwHeight);
        // Cannot fail with this flag, so the result is not looked at.
        if (desc->dwFlags & DDSD_CKSRCBLT) s->SetColorKey(DDCKEY_SRCBLT, &desc->ddckCKSrcBlt);
        *out = s;
        return DD_OK;
    }

    HRESULT CreateClipper(DWORD, IDirectDrawClipper** out, void*) override {
        if (!out) return DDERR_INVALIDPARAMS;
        *out = new Clipper;
        return DD_OK;
    }

    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override {
        if (!desc) return DDERR_INVALIDPARAMS;
        QSize mode;
        if (!d3d9::DisplayModeSize(&mode)) return DDERR_GENERIC;
        std::memset(desc, 0, sizeof *desc);
        desc->dwSize = sizeof *desc;
        desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH;
        desc->dwWidth = static_cast<DWORD>(mode.width());
        desc->dwHeight = static_cast<DWORD>(mode.height());
        // Not rounded to kPitchAlign: a mode 1366 wide reports 5464, while a surface of that width
        // has a pitch of 5472. Use the pitch from Lock to walk a surface.
        desc->lPitch = mode.width() * 4;
        desc->ddpfPixelFormat.dwSize = sizeof desc->ddpfPixelFormat;
        desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc->ddpfPixelFormat.dwRGBBitCount = 32;
        desc->ddpfPixelFormat.dwRBitMask = 0xFF0000;
        desc->ddpfPixelFormat.dwGBitMask = 0xFF00;
        desc->ddpfPixelFormat.dwBBitMask = 0xFF;
        return DD_OK;
    }
};

}  // namespace
}  // namespace ddraw
}  // namespace platform

HRESULT DirectDrawCreateEx(void*, IDirectDraw7** out, const void*, void*) {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    QSize mode;
    // Fails early when there is no display mode yet; CreateSurface and GetDisplayMode ask again
    // for themselves, so a later change of mode is picked up.
    if (!platform::d3d9::DisplayModeSize(&mode)) return DDERR_GENERIC;
    *out = new platform::ddraw::DirectDraw;
    return DD_OK;
}
