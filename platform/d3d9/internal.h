// What the Direct3D objects, the device contexts and the window registry of
// this stand-in share among themselves.
#pragma once

#include "platform/d3d9/wingdi.h"

#include <QImage>
#include <QSize>
#include <atomic>
#include <functional>

class QPainter;

namespace platform {
namespace d3d9 {

// A COM-like object: made with one reference, deleted by the last Release.
template <class Interface>
class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Paints into the window's image on the calling thread. The image has the
// client area's current size when `draw` runs. False for a handle that is
// not live. The widget repaints later (RequestRepaint).
bool DrawIntoWindow(HWND window, const std::function<void(QPainter&, const QSize& client)>& draw);
// Asks the widget, by a queued call, to paint the window image again.
void RequestRepaint(HWND window);
// The client area's size; false for a handle that is not live.
bool ClientSize(HWND window, QSize* size);
// The primary screen's size when a window was last registered; false
// before any was.
bool DisplayModeSize(QSize* size);

// Device contexts. A surface context paints on the image (which must
// outlive it); a window context paints through DrawIntoWindow.
HDC NewSurfaceDC(QImage* image);
HDC NewWindowDC(HWND window);
// The window a context was made for (null for surface contexts and for
// handles that are not live contexts).
bool IsLiveDC(HDC dc, HWND* window);
void FreeDC(HDC dc);

}  // namespace d3d9
}  // namespace platform
