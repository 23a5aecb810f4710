// Windows and the GDI drawing the video display uses, over Qt.
//
// A window (HWND) is a QWidget registered with RegisterVideoWindow on the
// GUI thread (videowindow.h); nothing here asks the widget for a native
// window. What a window shows is kept as an image of its client area; any
// thread may draw into it (Direct3D's Present, a window device context), and
// the widget is then asked, by a queued call, to paint that image on the GUI
// thread. No drawing call waits for the GUI thread's event loop; at most it
// waits for a paint of the image that is under way.
//
// Device contexts come from GetDC on a window or from a Direct3D surface
// (d3d9.h). Supported: fonts (CreateFontA/W), solid pens, text output with a
// transparent or opaque background, and lines.
#pragma once

#include "platform/win/mediatypes.h"
#include "platform/win/wintypes.h"

typedef void* HWND;
typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HBRUSH;
typedef DWORD COLORREF;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16, "RECT is 16 bytes");

struct SIZE {
    LONG cx;
    LONG cy;
};

// The colour table entry after a BITMAPINFOHEADER; with BI_BITFIELDS the
// three masks take its place.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Font weights, character sets, families and precisions.
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD VARIABLE_PITCH = 2;
constexpr DWORD FF_SWISS = 2 << 4;

// Pen styles.
constexpr int PS_SOLID = 0;

// StretchDIBits: colours given as RGB values; copy the source.
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BI_BITFIELDS = 3;

// GetSystemMetrics: the primary screen's width and height.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// A device context for the client area of a registered window; null for
// any other handle. Give it back with ReleaseDC, which shows what was drawn.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// Never null: there is always a window the user works in.
HWND GetForegroundWindow();
BOOL IsWindow(HWND window);
// The client area as (0, 0, width, height).
BOOL GetClientRect(HWND window, RECT* rect);

// Height above 0: the cell height; below 0: the character height; both in
// pixels. Weight 700 and above is bold.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);
HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
// Fills the rectangle (right and bottom excluded) with the brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// The size of the text's cell in the selected font.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// Draws a bottom-up (height above 0) or top-down DIB scaled into the
// destination rectangle: 24 or 32 bits per pixel, BI_RGB or BI_BITFIELDS
// with the masks 0xFF0000, 0xFF00, 0xFF. The number of rows drawn; 0 for
// any other format.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// The primary screen's size as the display mode (0 before any window was
// registered).
int GetSystemMetrics(int index);
// Windows lie at the screen's origin here: client and screen coordinates
// are the same.
BOOL ClientToScreen(HWND window, POINT* point);
// Returns the object it replaces (a stock object at first); null for a
// handle that is not a live font or pen.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF colour);
// The text's cell has its top left corner at (x, y).
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// A line from the current position up to, not including, (x, y), which
// becomes the current position.
BOOL LineTo(HDC dc, int x, int y);
