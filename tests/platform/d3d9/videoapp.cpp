/*
 * Starts one QApplication for the whole test run and gives tests a registered widget whose content
 * can be read in two ways: the image kept for its window handle, and a fresh paint of the widget
 * itself. The remaining helpers build YUY2 input and count pixels in the results.
 */
#include "tests/platform/d3d9/videoapp.h"

#include <QApplication>
#include <QPixmap>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace videotest {
namespace {

class VideoApp : public ::testing::Environment {
public:
    void SetUp() override {
        // Must precede the constructor below, which reads the variable to pick its platform
        // plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt 5's offscreen platform never frees the screen it makes here;
        // that is Qt's, so the leak checker passes over what starting takes.
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        m_app = new QApplication(m_argc, m_argv);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    void TearDown() override { delete m_app; }

private:
    // QApplication keeps references to these, so they live as long as it does.
    int m_argc = 1;
    char m_name[16] = "video_test";
    char* m_argv[2] = {m_name, nullptr};
    QApplication* m_app = nullptr;
};

// googletest owns the environment and calls SetUp from RUN_ALL_TESTS, not during static
// initialisation.
const auto* const g_app = ::testing::AddGlobalTestEnvironment(new VideoApp);

}  // namespace

void DeliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

VideoWindow::VideoWindow(int width, int height) {
    widget.resize(width, height);
    widget.show();
    hwnd = platform::d3d9::RegisterVideoWindow(&widget);
    EXPECT_NE(hwnd, nullptr);
}

QImage VideoWindow::Image() const { return platform::d3d9::WindowImage(hwnd); }

QImage VideoWindow::Painted() {
    // Pending repaints run first; RGB32 then gives the grab a fixed format, as QImage equality
    // also compares formats.
    DeliverPosted();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

std::vector<uint8_t> SolidYuy2(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 2);
    // One step writes two pixels: 2x2 is 8 bytes, so two steps.
    for (size_t i = 0; i + 3 < p.size(); i += 4) {
        p[i] = y;
        p[i + 1] = u;
        p[i + 2] = y;
        p[i + 3] = v;
    }
    return p;
}

BITMAPINFOHEADER Yuy2Format(int width, int height) {
    BITMAPINFOHEADER f{};
    f.biSize = sizeof f;
    f.biWidth = width;
    f.biHeight = height;
    f.biPlanes = 1;
    f.biBitCount = 16;
    f.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    f.biSizeImage = static_cast<DWORD>(width * height * 2);
    return f;
}

int CountRgb(const QImage& image, uint32_t rgb) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Rgb(image, x, y) == rgb) ++n;
    return n;
}

}  // namespace videotest
