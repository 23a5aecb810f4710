// GDI device contexts, fonts and pens over QPainter.
#include "platform/d3d9/internal.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QString>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace platform {
namespace d3d9 {
namespace {

// Implements the GDI calls that draw on a surface image or a registered window, using QPainter.
// Handles are the addresses of heap objects, and two sets under one mutex record which are live,
// so each call looks its handle up before using it. A context holds the state that drawing reads:
// font, pen, background mode, text colour and current position. Drawing calls copy what they need
// from it and pass a closure to paint(), which picks the target. Drawing into a window shows up on
// the widget only after ReleaseDC has asked for a repaint.
struct GdiObject {
    enum Kind { Font, Pen, Brush } kind;
    QFont font;
    QPen pen;
    QColor brush;
};

// The objects a fresh context has selected, as GDI's stock font and pen.
GdiObject* stockFont() {
    static GdiObject* f = new GdiObject{GdiObject::Font, QFont(), QPen(), QColor()};
    return f;
}
GdiObject* stockPen() {
    static GdiObject* p = new GdiObject{GdiObject::Pen, QFont(), QPen(Qt::black, 1), QColor()};
    return p;
}

// One of image and window is set by the function that makes the context, and paint() chooses its
// target by testing image first. The font and pen are borrowed: freeing a context leaves them
// alive.
struct DeviceContext {
    QImage* image = nullptr;  // a surface context
    HWND window = nullptr;    // a window context
    GdiObject* font = stockFont();
    GdiObject* pen = stockPen();
    int bkMode = OPAQUE;
    COLORREF textColour = RGB(0, 0, 0);
    QPoint position;
};

// Guards the two sets, not the fields of the objects in them. It is not recursive, so code that
// holds it must not call context(), object() or add().
std::mutex g_lock;
std::set<DeviceContext*> g_contexts;
std::set<GdiObject*> g_objects;

// The handle is only compared with the live addresses and not dereferenced, so null or an already
// freed handle gives null.
DeviceContext* context(HDC dc) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_contexts.find(reinterpret_cast<DeviceContext*>(dc));
    return it == g_contexts.end() ? nullptr : *it;
}

GdiObject* object(HGDIOBJ h) {
    GdiObject* o = reinterpret_cast<GdiObject*>(h);
    // Stock objects are not in g_objects, so they are recognised here. That lets a caller select
    // them back, while DeleteObject refuses them.
    if (o == stockFont() || o == stockPen()) return o;
    std::lock_guard<std::mutex> g(g_lock);
    return g_objects.count(o) ? o : nullptr;
}

// From here the set records the object as live, and it stays allocated until DeleteObject.
HGDIOBJ add(GdiObject* o) {
    std::lock_guard<std::mutex> g(g_lock);
    g_objects.insert(o);
    return reinterpret_cast<HGDIOBJ>(o);
}

// A COLORREF keeps red in the lowest byte: 0x000000FF is pure red and 0x00FF0000 pure blue, the
// reverse of Qt's QRgb order.
QColor colour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Runs `draw` with a painter on the context's target.
bool paint(DeviceContext* dc, const std::function<void(QPainter&)>& draw) {
    if (dc->image) {
        QPainter painter(dc->image);
        draw(painter);
        return true;
    }
    // The window's lock is held while draw runs, so draw must not call anything that takes that
    // lock again, such as RequestRepaint. The result is also true when the client area is empty
    // and draw was not run.
    return DrawIntoWindow(dc->window, [&](QPainter& painter, const QSize&) { draw(painter); });
}

QFont makeFont(int height, int weight, bool italic, bool underline, bool strikeOut, const QString& face) {
    QFont font(face.isEmpty() ? QStringLiteral("Arial") : face);
    font.setStyleHint(QFont::SansSerif);
    // Weights strictly between FW_NORMAL (400) and FW_BOLD (700) become DemiBold, so 600 is
    // DemiBold while 400 and lighter are Normal.
    font.setWeight(weight >= FW_BOLD ? QFont::Bold : weight > FW_NORMAL ? QFont::DemiBold : QFont::Normal);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    int pixels = std::abs(height);
    if (pixels == 0) pixels = 16;
    font.setPixelSize(pixels);
    if (height > 0) {
        // A positive height is the whole cell (ascent and descent); Qt's
        // pixel size is the em, which is smaller.
        const int cell = QFontMetrics(font).height();
        // Scales the em by the ratio of wanted to measured height. For height 20 with a measured
        // cell of 23, this gives 400 / 23 = 17 pixels. A negative height skips this step and is
        // used as the em size itself.
        if (cell > 0) font.setPixelSize(std::max(1, pixels * pixels / cell));
    }
    return font;
}

HFONT newFont(int height, int weight, bool italic, bool underline, bool strikeOut, const QString& face) {
    return add(
        new GdiObject{GdiObject::Font, makeFont(height, weight, italic, underline, strikeOut, face), QPen(), QColor()});
}

}  // namespace

HDC NewSurfaceDC(QImage* image) {
    auto* dc = new DeviceContext;
    dc->image = image;
    std::lock_guard<std::mutex> g(g_lock);
    g_contexts.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

HDC NewWindowDC(HWND window) {
    auto* dc = new DeviceContext;
    dc->window = window;
    std::lock_guard<std::mutex> g(g_lock);
    g_contexts.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

bool IsLiveDC(HDC h, HWND* window) {
    DeviceContext* dc = context(h);
    if (!dc) return false;
    if (window) *window = dc->window;
    return true;
}

void FreeDC(HDC h) {
    DeviceContext* dc = reinterpret_cast<DeviceContext*>(h);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Erasing first makes a second call with the same handle return here instead of deleting
        // twice.
        if (!g_contexts.erase(dc)) return;
    }
    delete dc;
}

}  // namespace d3d9
}  // namespace platform

using platform::d3d9::DeviceContext;
using platform::d3d9::GdiObject;

HDC GetDC(HWND window) {
    if (!IsWindow(window)) return nullptr;
    return platform::d3d9::NewWindowDC(window);
}

int ReleaseDC(HWND window, HDC dc) {
    HWND owner = nullptr;
    // A surface context has a null owner, so it is refused here, as is a context made for another
    // window.
    if (!platform::d3d9::IsLiveDC(dc, &owner) || !owner || owner != window) return 0;
    platform::d3d9::FreeDC(dc);
    platform::d3d9::RequestRepaint(window);
    return 1;
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
    return platform::d3d9::newFont(height, weight, italic, underline, strikeOut,
                                   faceName ? QString::fromWCharArray(faceName) : QString());
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
    return platform::d3d9::newFont(height, weight, italic, underline, strikeOut,
                                   faceName ? QString::fromUtf8(faceName) : QString());
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    // The style is ignored and each pen is solid. A width below 1 becomes 1, because Qt would
    // treat 0 as a cosmetic pen.
    QPen pen(platform::d3d9::colour(colour), width < 1 ? 1 : width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return platform::d3d9::add(new GdiObject{GdiObject::Pen, QFont(), pen, QColor()});
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    return platform::d3d9::add(new GdiObject{GdiObject::Brush, QFont(), QPen(), platform::d3d9::colour(colour)});
}

int FillRect(HDC h, const RECT* rect, HBRUSH brush) {
    DeviceContext* dc = platform::d3d9::context(h);
    GdiObject* b = platform::d3d9::object(brush);
    if (!dc || !rect || !b || b->kind != GdiObject::Brush) return 0;
    // Right and bottom are exclusive: left 10 and right 30 fill columns 10 to 29. An empty or
    // inverted rectangle counts as success without drawing.
    const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    const QColor fill = b->brush;
    if (r.isEmpty()) return 1;
    return platform::d3d9::paint(dc, [&](QPainter& p) { p.fillRect(r, fill); }) ? 1 : 0;
}

BOOL GetTextExtentPoint32W(HDC h, LPCWSTR text, int count, SIZE* size) {
    DeviceContext* dc = platform::d3d9::context(h);
    if (!dc || !text || count < 0 || !size) return FALSE;
    // Uses the same metrics as TextOutW, so the size matches the cell that an opaque TextOutW
    // fills.
    const QFontMetrics metrics(dc->font->font);
    size->cx = metrics.horizontalAdvance(QString::fromWCharArray(text, count));
    size->cy = metrics.height();
    return TRUE;
}

int StretchDIBits(HDC h, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
    DeviceContext* dc = platform::d3d9::context(h);
    if (!dc || !bits || !info || rop != SRCCOPY) return 0;
    const BITMAPINFOHEADER& f = info->bmiHeader;
    const int width = f.biWidth;
    const int height = f.biHeight < 0 ? -f.biHeight : f.biHeight;
    if (width <= 0 || height <= 0 || (f.biBitCount != 24 && f.biBitCount != 32)) return 0;
    if (f.biCompression == BI_BITFIELDS) {
        const DWORD* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
        // With BI_BITFIELDS only the masks that match Format_RGB32 are accepted, since the pixels
        // are used without conversion.
        if (f.biBitCount != 32 || masks[0] != 0xFF0000u || masks[1] != 0xFF00u || masks[2] != 0xFFu) return 0;
    } else if (f.biCompression != BI_RGB) {
        return 0;
    }
    // Rows of DIBs are padded to four bytes.
    const int stride = (width * (f.biBitCount / 8) + 3) & ~3;
    // This image wraps the caller's memory without copying it. That suffices because the drawing
    // is finished before the function returns.
    QImage picture(static_cast<const uchar*>(bits), width, height, stride,
                   f.biBitCount == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    // A positive biHeight means the rows are stored bottom first, so they are flipped into Qt's
    // top-down order. A negative one is already top-down.
    if (f.biHeight > 0) picture = picture.mirrored(false, true);
    const QRect from(xSrc, ySrc, srcWidth, srcHeight);
    const QRect to(xDest, yDest, destWidth, destHeight);
    const bool drawn = platform::d3d9::paint(dc, [&](QPainter& p) { p.drawImage(to, picture, from); });
    return drawn ? srcHeight : 0;
}

int GetSystemMetrics(int index) {
    QSize size;
    // Until a window has been registered there is no known screen size, and the result is 0.
    if (!platform::d3d9::DisplayModeSize(&size)) return 0;
    if (index == SM_CXSCREEN) return size.width();
    if (index == SM_CYSCREEN) return size.height();
    return 0;
}

// Leaves the point unchanged, so client coordinates serve as screen coordinates; only the
// arguments are checked.
BOOL ClientToScreen(HWND window, POINT* point) { return point && IsWindow(window) ? TRUE : FALSE; }

HGDIOBJ SelectObject(HDC h, HGDIOBJ selected) {
    DeviceContext* dc = platform::d3d9::context(h);
    GdiObject* o = platform::d3d9::object(selected);
    if (!dc || !o) return nullptr;
    if (o->kind == GdiObject::Brush) return nullptr;  // FillRect takes its brush directly
    // A reference to the pointer in the context, so that one assignment below replaces either the
    // font or the pen. The old object is returned for the caller to select back or delete.
    GdiObject*& slot = o->kind == GdiObject::Font ? dc->font : dc->pen;
    GdiObject* previous = slot;
    slot = o;
    return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ h) {
    GdiObject* o = reinterpret_cast<GdiObject*>(h);
    {
        std::lock_guard<std::mutex> g(platform::d3d9::g_lock);
        // Fails for stock objects, null and handles already deleted, because none of them is in
        // the set.
        if (!platform::d3d9::g_objects.erase(o)) return FALSE;
    }
    delete o;
    return TRUE;
}

int SetBkMode(HDC h, int mode) {
    DeviceContext* dc = platform::d3d9::context(h);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

COLORREF SetTextColor(HDC h, COLORREF colour) {
    DeviceContext* dc = platform::d3d9::context(h);
    if (!dc) return 0xFFFFFFFFu;  // CLR_INVALID
    const COLORREF previous = dc->textColour;
    dc->textColour = colour;
    return previous;
}

BOOL TextOutW(HDC h, int x, int y, LPCWSTR text, int count) {
    DeviceContext* dc = platform::d3d9::context(h);
    if (!dc || !text || count < 0) return FALSE;
    const QString s = QString::fromWCharArray(text, count);
    const QFont font = dc->font->font;
    const QColor ink = platform::d3d9::colour(dc->textColour);
    const bool opaque = dc->bkMode == OPAQUE;
    return platform::d3d9::paint(dc, [&](QPainter& p) {
        p.setFont(font);
        const QFontMetrics metrics(font);
        const QRect cell(x, y, metrics.horizontalAdvance(s), metrics.height());
        // The background is white in each case, as the context keeps no background colour.
        if (opaque) p.fillRect(cell, Qt::white);
        p.setPen(ink);
        // The given y is the top of the cell, but drawText wants the baseline. With y = 10 and an
        // ascent of 15 the text is drawn at 25.
        p.drawText(QPoint(x, y + metrics.ascent()), s);
    }) ? TRUE : FALSE;
}

BOOL MoveToEx(HDC h, int x, int y, POINT* previous) {
    DeviceContext* dc = platform::d3d9::context(h);
    if (!dc) return FALSE;
    if (previous) *previous = POINT{dc->position.x(), dc->position.y()};
    dc->position = QPoint(x, y);
    return TRUE;
}

BOOL LineTo(HDC h, int x, int y) {
    DeviceContext* dc = platform::d3d9::context(h);
    if (!dc) return FALSE;
    const QPoint from = dc->position;
    const QPoint to(x, y);
    const QPen pen = dc->pen->pen;
    // The end point becomes the next start, so successive calls draw a connected line. The
    // position moves even if painting then fails.
    dc->position = to;
    return platform::d3d9::paint(dc, [&](QPainter& p) {
        p.setPen(pen);
        p.drawLine(from, to);
    }) ? TRUE : FALSE;
}
