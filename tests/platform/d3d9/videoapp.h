// What the video tests share: a QApplication on Qt's offscreen platform for
// the whole test binary, a registered widget to draw into, and pictures.
#pragma once

#include "platform/d3d9/videowindow.h"
#include "platform/win/mediatypes.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace videotest {

// Delivers what other threads posted to the GUI thread (repaints).
void DeliverPosted();

// A shown widget of the given size, registered as a window.
struct VideoWindow {
    QWidget widget;
    HWND hwnd = nullptr;
    VideoWindow(int width, int height);
    // What the window shows (its image), and what the widget paints.
    QImage Image() const;
    QImage Painted();
};

// A YUY2 picture of one colour, and its format.
std::vector<uint8_t> SolidYuy2(int width, int height, uint8_t y, uint8_t u, uint8_t v);
BITMAPINFOHEADER Yuy2Format(int width, int height);

// The RGB value of an image pixel, without alpha.
inline uint32_t Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; }
inline uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// How many pixels of the image have this RGB value.
int CountRgb(const QImage& image, uint32_t rgb);

}  // namespace videotest
