// Moving and resizing top-level windows that have no system frame. A window
// handed to the helper loses its frame; the helper then watches its mouse
// and hover events, shows resize cursors on its borders, resizes it when a
// border or corner is dragged and moves it when its title band (the top 50
// pixels inside a 5-pixel margin) is dragged. A rubber band can show the
// new outline instead, the window jumping to it on release. One helper can
// serve several windows.
//
// Everything happens through Qt events and setGeometry, which places a
// frameless window on X11 and offscreen. A Wayland compositor places its
// windows itself, so there an ordinary drag is handed to the compositor
// (QWindow::startSystemMove / startSystemResize) at its first move.
#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>

class QEvent;
class QMouseEvent;
class QRubberBand;
class QWidget;
class NcWindowState;

// The options of one helper and its windows.
struct NcFramelessOptions {
    QHash<QWidget*, NcWindowState*> windows;  // the served windows; records owned
    bool movable = true;                // the title band moves the window
    bool resizable = true;              // the borders resize it and set cursors
    bool rubberBandOnResize = false;    // a resize drags a rubber band
    bool rubberBandOnMove = false;      // a move drags a rubber band
};

// Where a global point lies relative to a window's frame rectangle. An edge
// counts from the rectangle's border up to the edge width inside it, bounds
// included; each edge looks at one axis only.
struct NcBorderHit {
    bool anyEdge = false;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool topLeft = false;
    bool bottomLeft = false;
    bool topRight = false;
    bool bottomRight = false;

    void reset() { *this = NcBorderHit(); }
    void update(const QPoint& global, const QRect& frame, int edge);
};

// One served window.
class NcWindowState {
public:
    // Makes the window frameless (keeping its window type), hover-aware and
    // mouse-tracked, with its visibility as before.
    NcWindowState(NcFramelessOptions* options, QWidget* window);
    // Gives the window its former flags, hover attribute, mouse tracking and
    // visibility back, unless the window is already gone (forgetWidget).
    ~NcWindowState();
    NcWindowState(const NcWindowState&) = delete;
    NcWindowState& operator=(const NcWindowState&) = delete;

    // Makes or deletes the rubber band as the options ask.
    void updateRubberBand();
    void handleEvent(QEvent* event);
    QWidget* widget() const { return m_widget; }
    // The window is being destroyed: touch it no more.
    void forgetWidget() { m_widget = nullptr; }

private:
    void pressed(QMouseEvent* event);
    void released();
    void moved(QMouseEvent* event);
    // Hands the drag to the window system where it places the windows
    // itself; true when it took the drag.
    bool systemDrag();
    void resizeTo(const QPoint& global);
    void moveTo(const QPoint& global);
    void updateCursorShape(const QPoint& global);

    NcFramelessOptions* options;
    QRubberBand* rubberBand = nullptr;
    bool leftPressed = false;
    QWidget* m_widget;
    QPoint dragOffset;
    NcBorderHit pressHit;
    NcBorderHit moveHit;
    bool cursorChanged = false;
    Qt::WindowFlags savedFlags;
    bool titlePressed = false;
    bool systemDragTried = false;
};

class NcFramelessHelper : public QObject {
public:
    explicit NcFramelessHelper(QObject* parent = nullptr);
    // Restores every window still served.
    ~NcFramelessHelper() override;

    // Starts serving the window; nothing when it is served already.
    void attachTo(QWidget* window);
    // Stops serving the window and restores it; nothing when not served.
    void detachFrom(QWidget* window);

    void setMovable(bool movable);
    bool isMovable() const;
    void setResizable(bool resizable);
    bool isResizable() const;
    void setRubberBandOnMove(bool on);
    bool rubberBandOnMove() const;
    void setRubberBandOnResize(bool on);
    bool rubberBandOnResize() const;

    // The border width in pixels, one value for every helper and window of
    // the process (initially 5); a negative width is ignored.
    static void setEdgeWidth(int width);
    static int edgeWidth();

protected:
    // Never consumes an event: the window sees every event too.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateRubberBands();
    // The window emits destroyed(): drop its record without touching it.
    void windowDestroyed(QWidget* window);

    NcFramelessOptions* d;
};
