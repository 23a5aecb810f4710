// The registry of video windows: each registered widget has a window image
// that any thread may draw into under the window's lock, and an event
// filter (living on the GUI thread) that keeps the client size and paints
// the image.
#include "platform/d3d9/internal.h"
#include "platform/d3d9/videowindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace d3d9 {
namespace {

class WindowFilter;

struct WindowState {
    std::mutex lock;
    QImage image;              // the client area as drawn so far; null until the first drawing;
                               // never shared: each thread works on it under the lock
    QSize client;              // the widget's size, set on the GUI thread
    QRgb background = 0;       // fills parts of the image no drawing reached yet
    WindowFilter* filter = nullptr;  // null once the widget is gone
};

std::mutex g_lock;
uintptr_t g_lastId = 0;
QSize g_displayMode;
std::map<HWND, std::shared_ptr<WindowState>>& windows() {
    static auto* all = new std::map<HWND, std::shared_ptr<WindowState>>;
    return *all;
}
std::map<QWidget*, HWND>& widgets() {
    static auto* all = new std::map<QWidget*, HWND>;
    return *all;
}

std::shared_ptr<WindowState> find(HWND window) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = windows().find(window);
    return it == windows().end() ? nullptr : it->second;
}

class WindowFilter : public QObject {
    Q_OBJECT
public:
    WindowFilter(QWidget* widget, HWND window, std::shared_ptr<WindowState> state)
        : QObject(widget), m_widget(widget), m_window(window), m_state(std::move(state)) {
        widget->installEventFilter(this);
    }

    ~WindowFilter() override {
        {
            std::lock_guard<std::mutex> g(m_state->lock);
            m_state->filter = nullptr;
        }
        std::lock_guard<std::mutex> g(g_lock);
        windows().erase(m_window);
        widgets().erase(m_widget);
    }

    // Called with the window's lock held, so that the filter cannot be
    // destroyed meanwhile; the repaint runs later on the GUI thread. The
    // call carries no data of ours: what the drawing thread hands over goes
    // through the window's lock only.
    void post() { QMetaObject::invokeMethod(this, "repaintWidget", Qt::QueuedConnection); }

    Q_INVOKABLE void repaintWidget() { m_widget->update(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_widget) return false;
        if (event->type() == QEvent::Resize) {
            std::lock_guard<std::mutex> g(m_state->lock);
            m_state->client = m_widget->size();
        } else if (event->type() == QEvent::Paint) {
            // Painted under the window's lock: the image is never shared
            // with a drawing thread, and a drawing thread waits at most for
            // this one blit.
            std::lock_guard<std::mutex> g(m_state->lock);
            if (m_state->image.isNull()) return false;
            QPainter painter(m_widget);
            // Grown since the last drawing: the new part shows the background.
            if (m_state->image.size() != m_widget->size())
                painter.fillRect(m_widget->rect(), QColor::fromRgb(m_state->background));
            painter.drawImage(0, 0, m_state->image);
            return true;
        }
        return false;
    }

private:
    QWidget* m_widget;
    HWND m_window;
    std::shared_ptr<WindowState> m_state;
};

}  // namespace

HWND RegisterVideoWindow(QWidget* widget) {
    if (!widget || QThread::currentThread() != widget->thread()) return nullptr;
    auto state = std::make_shared<WindowState>();
    HWND window;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (QGuiApplication::primaryScreen()) g_displayMode = QGuiApplication::primaryScreen()->size();
        auto known = widgets().find(widget);
        if (known != widgets().end()) return known->second;
        window = reinterpret_cast<HWND>(++g_lastId << 4);
        windows()[window] = state;
        widgets()[widget] = window;
    }
    std::lock_guard<std::mutex> g(state->lock);
    state->client = widget->size();
    state->background = widget->palette().color(widget->backgroundRole()).rgb();
    state->filter = new WindowFilter(widget, window, state);
    return window;
}

QImage WindowImage(HWND window) {
    std::shared_ptr<WindowState> s = find(window);
    if (!s) return QImage();
    std::lock_guard<std::mutex> g(s->lock);
    return s->image.copy();
}

bool DrawIntoWindow(HWND window, const std::function<void(QPainter&, const QSize&)>& draw) {
    std::shared_ptr<WindowState> s = find(window);
    if (!s) return false;
    std::lock_guard<std::mutex> g(s->lock);
    if (s->client.isEmpty()) return true;  // nothing of the window can be seen
    if (s->image.size() != s->client) {
        QImage resized(s->client, QImage::Format_RGB32);
        resized.fill(s->background);
        if (!s->image.isNull()) {
            QPainter copy(&resized);
            copy.drawImage(0, 0, s->image);
        }
        s->image = resized;
    }
    QPainter painter(&s->image);
    draw(painter, s->client);
    return true;
}

void RequestRepaint(HWND window) {
    std::shared_ptr<WindowState> s = find(window);
    if (!s) return;
    std::lock_guard<std::mutex> g(s->lock);
    if (s->filter) s->filter->post();
}

bool ClientSize(HWND window, QSize* size) {
    std::shared_ptr<WindowState> s = find(window);
    if (!s) return false;
    std::lock_guard<std::mutex> g(s->lock);
    *size = s->client;
    return true;
}

bool DisplayModeSize(QSize* size) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_displayMode.isEmpty()) return false;
    *size = g_displayMode;
    return true;
}

}  // namespace d3d9
}  // namespace platform

BOOL IsWindow(HWND window) { return platform::d3d9::find(window) ? TRUE : FALSE; }

HWND GetForegroundWindow() {
    // A pseudo handle: the only question asked is whether any window has
    // the foreground, and on this desktop one always has.
    static int foreground;
    return &foreground;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    QSize size;
    if (!rect || !platform::d3d9::ClientSize(window, &size)) return FALSE;
    *rect = RECT{0, 0, size.width(), size.height()};
    return TRUE;
}

#include "window.moc"
