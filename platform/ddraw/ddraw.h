// DirectDraw 7, as far as the split-screen display uses it, over Qt images.
//
// Surfaces are plain memory: off-screen plain surfaces in the display
// format (32-bit X8R8G8B8) or in the FOURCC YUY2; the primary surface has no
// memory of its own: a blit onto it draws into the window its clipper is set
// to (windows lie at the screen's origin), which the widget then paints on
// the GUI thread. Blits scale by nearest pixel and honour a source colour
// key. GDI drawing on a surface (GetDC) works for the display format only.
// Surfaces are never lost; a surface is not made for threads: its owner
// serialises the calls.
#pragma once

#include "platform/d3d9/wingdi.h"
#include "platform/win/wintypes.h"

constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DDERR_UNSUPPORTEDFORMAT = static_cast<HRESULT>(0x88760230u);
constexpr HRESULT DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601AEu);
constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2u);
constexpr HRESULT DDERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);
constexpr HRESULT DDERR_NOCLIPPERATTACHED = static_cast<HRESULT>(0x88760242u);

constexpr DWORD DDSCL_NORMAL = 0x00000008;

constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;

constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;

constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_RGB = 0x00000040;

constexpr DWORD DDBLT_KEYSRC = 0x00008000;
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;

struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;  // a pixel value of the surface's format
    DWORD dwColorSpaceHighValue;
};

struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};

struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    void* lpSurface;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
};

struct DDBLTFX;

class IDirectDrawClipper {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // The window blits onto the primary surface draw into.
    virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
    virtual HRESULT GetHWnd(HWND* window) = 0;

protected:
    virtual ~IDirectDrawClipper() = default;
};

class IDirectDrawSurface7 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Scales the source rectangle (null: all of it) onto the destination
    // rectangle (null: all of it); with DDBLT_KEYSRC source pixels equal to
    // the source's colour key are left out. The source is a display-format
    // or YUY2 surface, the destination a display-format or the primary
    // surface. DDERR_INVALIDPARAMS for rectangles outside the surfaces.
    virtual HRESULT Blt(const RECT* dest, IDirectDrawSurface7* source, const RECT* sourceRect, DWORD flags,
                        DDBLTFX* fx) = 0;
    // The whole surface only; rows lie lPitch bytes apart.
    virtual HRESULT Lock(const RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) = 0;
    virtual HRESULT Unlock(const RECT* rect) = 0;
    virtual HRESULT GetDC(HDC* dc) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT IsLost() = 0;
    virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
    virtual HRESULT SetColorKey(DWORD flags, const DDCOLORKEY* key) = 0;
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) = 0;

protected:
    virtual ~IDirectDrawSurface7() = default;
};

class IDirectDraw7 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // One primary surface (DDSCAPS_PRIMARYSURFACE, of the display mode's
    // size) or off-screen plain surfaces of the given width and height, in
    // the display format unless a YUY2 FOURCC or 32-bit RGB pixel format is
    // given; a source colour key with DDSD_CKSRCBLT.
    virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, void* outer) = 0;
    virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, void* outer) = 0;
    // The display mode: the primary screen's size in the display format.
    virtual HRESULT GetDisplayMode(DDSURFACEDESC2* desc) = 0;

protected:
    virtual ~IDirectDraw7() = default;
};

// A new DirectDraw object; DDERR_GENERIC before any window was registered
// (no display mode known yet).
HRESULT DirectDrawCreateEx(void* driver, IDirectDraw7** out, const void* iid, void* outer);
