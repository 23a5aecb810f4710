// Direct3D 9, as far as the video display uses it, over Qt images.
//
// Surfaces are plain memory. The back buffer is an RGB32 image; off-screen
// plain surfaces hold YUY2 (converted to RGB only when stretched onto an RGB
// surface) or one of the RGB formats and luminance. Every call composes on
// the calling thread; Present draws the back buffer into the window's image
// and asks the widget to repaint (wingdi.h). A device is not made for
// threads: its owner serialises the calls, as with a device made without
// D3DCREATE_MULTITHREADED.
//
// The display mode is the primary screen's size as seen when a window was
// last registered (and D3DERR_NOTAVAILABLE before any was). Devices are
// never lost: TestCooperativeLevel and Present report success.
#pragma once

#include "platform/d3d9/wingdi.h"
#include "platform/win/mediatypes.h"
#include "platform/win/wintypes.h"

typedef DWORD D3DFORMAT;
typedef DWORD D3DCOLOR;
typedef DWORD D3DDEVTYPE;
typedef DWORD D3DPOOL;
typedef DWORD D3DBACKBUFFER_TYPE;
typedef DWORD D3DSWAPEFFECT;
typedef DWORD D3DMULTISAMPLE_TYPE;
typedef DWORD D3DTEXTUREFILTERTYPE;

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_R8G8B8 = 20;    // bytes B, G, R
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;  // 32-bit words 0xAARRGGBB
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_L8 = 50;
constexpr D3DFORMAT D3DFMT_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;
constexpr D3DDEVTYPE D3DDEVTYPE_REF = 2;
constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
constexpr D3DPOOL D3DPOOL_MANAGED = 1;
constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;
constexpr D3DPOOL D3DPOOL_SCRATCH = 3;
constexpr D3DBACKBUFFER_TYPE D3DBACKBUFFER_TYPE_MONO = 0;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_DISCARD = 1;
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONE = 0;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_POINT = 1;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_LINEAR = 2;

constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x00000001;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0x00000000;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
constexpr DWORD D3DCLEAR_TARGET = 0x00000001;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);

struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;   // 0: the window's client width
    UINT BackBufferHeight;  // 0: the window's client height
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DPOOL Pool;
    UINT Width;
    UINT Height;
};

struct D3DRECT {
    LONG x1;
    LONG y1;
    LONG x2;
    LONG y2;
};

// What the render asks of an adapter; nothing more is reported.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
};

struct RGNDATA;

class IDirect3DSurface9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // The whole surface only (rect null); rows lie Pitch bytes apart, and
    // the pitch may be larger than a row.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;
    // RGB surfaces only; drawing on the context changes the surface.
    virtual HRESULT GetDC(HDC* dc) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;

protected:
    virtual ~IDirect3DSurface9() = default;
};

class IDirect3DDevice9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                  IDirect3DSurface9** backBuffer) = 0;
    // Width and height from 1 to 16384.
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, HANDLE* shared) = 0;
    // Fills the back buffer (or the given rectangles of it) with the colour.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                          DWORD stencil) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // Scales a rectangle of one surface onto a rectangle of an RGB surface
    // (null: the whole surface), by nearest pixel (D3DTEXF_NONE, D3DTEXF_POINT)
    // or interpolated (D3DTEXF_LINEAR).
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* target,
                                const RECT* targetRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // Scales a rectangle of the back buffer (null: all of it) by nearest
    // pixel into a rectangle of the window's client area (null: all of it);
    // the window is the device's unless one is given.
    virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND window, const RGNDATA* dirty) = 0;

protected:
    virtual ~IDirect3DDevice9() = default;
};

class IDirect3D9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    // Windowed devices on a registered window only (hDeviceWindow, else the
    // focus window); D3DERR_INVALIDCALL otherwise. The back buffer is
    // X8R8G8B8.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;

protected:
    virtual ~IDirect3D9() = default;
};

// Null unless sdkVersion is 31 or 32.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
