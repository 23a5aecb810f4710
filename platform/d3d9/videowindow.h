// Widgets as the windows that Direct3D and GDI draw into.
//
// RegisterVideoWindow, called on the widget's (GUI) thread, gives a widget
// its HWND. From then on the widget paints what was presented or drawn into
// it (the window image), and its size is the client area that drawing
// threads see. The handle dies with the widget. The widget is never asked
// for a native window.
#pragma once

#include "platform/d3d9/wingdi.h"

#include <QImage>

class QWidget;

namespace platform {
namespace d3d9 {

// The widget's handle (the same one for a widget registered twice); null
// when called on another thread than the widget's or for no widget.
HWND RegisterVideoWindow(QWidget* widget);

// A copy of what the window shows now: its client area as drawn so far
// (null image before anything was drawn, or for a handle that is not live).
QImage WindowImage(HWND window);

}  // namespace d3d9
}  // namespace platform
