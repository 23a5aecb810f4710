/*
 * Lets frameless windows be moved by a title band and resized by their edges. The helper's event
 * filter looks up the NcWindowState of the watched window and hands it mouse, hover and leave
 * events without consuming them. A left press records the edges hit and the pointer's offset,
 * moves then resize or move the window or its rubber band, and the release applies the band. The
 * helper owns the options and its windows' states point to them, while the edge width is shared by
 * all helpers.
 */
#include "player/widgets/ncframelesshelper.h"

#include <QGuiApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>
#include <QWindow>

namespace {

int g_edgeWidth = 5;

// The title band in window coordinates: 50 pixels high inside a 5-pixel
// margin.
QRect titleBand(const QWidget* window) {
    // For a window 300 wide this covers x 5 to 294 and y 5 to 54. The margin is fixed and does not
    // follow edgeWidth().
    return QRect(5, 5, window->width() - 10, 50);
}

// A Wayland compositor ignores a client's own placement of its windows.
bool windowSystemPlaces() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

void NcBorderHit::update(const QPoint& global, const QRect& frame, int edge) {
    const int px = global.x();
    const int py = global.y();
    const int x = frame.x();
    const int y = frame.y();
    const int w = frame.width();
    const int h = frame.height();
    // Both ends are inclusive. With x = 100, w = 200 and an edge of 5, left holds for 100 to 105
    // and right for 295 to 300, one pixel past the frame. In a very narrow frame both can hold.
    left = x <= px && px <= x + edge;
    right = x + w - edge <= px && px <= x + w;
    top = y <= py && py <= y + edge;
    bottom = y + h - edge <= py && py <= y + h;
    topLeft = top && left;
    bottomLeft = bottom && left;
    topRight = top && right;
    bottomRight = bottom && right;
    anyEdge = left || right || top || bottom;
}

NcWindowState::NcWindowState(NcFramelessOptions* options, QWidget* window)
    : options(options), m_widget(window), savedFlags(window->windowFlags()) {
    const bool visible = window->isVisible();
    // Tracking brings moves with no button down; WA_Hover below adds hover moves, which arrive
    // even while the pointer is over a child widget.
    window->setMouseTracking(true);
    // The window type stays: a parented dialog given bare hint flags would
    // become a child widget inside its parent.
    window->setWindowFlags(window->windowType() | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    window->setAttribute(Qt::WA_Hover);
    updateRubberBand();
    // Setting the flags hid the window.
    if (visible) window->show();
}

NcWindowState::~NcWindowState() {
    if (m_widget) {
        const bool visible = m_widget->isVisible();
        m_widget->setMouseTracking(false);
        m_widget->setWindowFlags(savedFlags);
        m_widget->setAttribute(Qt::WA_Hover, false);
        if (visible) m_widget->show();
    }
    delete rubberBand;
}

// A band exists while either option is on. It can therefore be null or go away between events,
// which is why the drag code tests the pointer as well as the option.
void NcWindowState::updateRubberBand() {
    if (!options->rubberBandOnMove && !options->rubberBandOnResize) {
        delete rubberBand;
        rubberBand = nullptr;
    } else if (!rubberBand) {
        // Without a parent: a top-level band in global coordinates.
        rubberBand = new QRubberBand(QRubberBand::Rectangle);
    }
}

void NcWindowState::handleEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        pressed(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) released();
        break;
    case QEvent::MouseMove:
        moved(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::Leave:
        // During a drag the pointer can run ahead of the window, so the cursor stays as it is.
        if (!leftPressed) m_widget->unsetCursor();
        break;
    case QEvent::HoverMove:
        if (options->resizable) {
            updateCursorShape(m_widget->mapToGlobal(static_cast<QHoverEvent*>(event)->pos()));
        }
        break;
    default:
        break;
    }
}

void NcWindowState::pressed(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    leftPressed = true;
    systemDragTried = false;
    const QRect frame = m_widget->frameGeometry();
    pressHit.update(event->globalPos(), frame, NcFramelessHelper::edgeWidth());
    dragOffset = event->globalPos() - frame.topLeft();
    const bool band = pressHit.anyEdge ? options->rubberBandOnResize : options->rubberBandOnMove;
    if (band && rubberBand) {
        // Starting on the frame means that a release without a move leaves the window where it
        // was.
        rubberBand->setGeometry(frame);
        rubberBand->show();
    }
    // A press can hit an edge and the title band at once, for example at (20, 5) in the window
    // with an edge of 5; moved() asks about the edge first.
    if (titleBand(m_widget).contains(event->pos())) titlePressed = true;
}

void NcWindowState::released() {
    leftPressed = false;
    titlePressed = false;
    pressHit.reset();
    if (rubberBand && rubberBand->isVisible()) {
        rubberBand->hide();
        m_widget->setGeometry(rubberBand->geometry());
    }
}

void NcWindowState::moved(QMouseEvent* event) {
    if (leftPressed && !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a modal dialog took it, for one): the
        // drag is over, or the window would follow a bare pointer.
        released();
    }
    if (leftPressed) {
        if (options->resizable && pressHit.anyEdge) {
            if (!options->rubberBandOnResize && systemDrag()) return;
            resizeTo(event->globalPos());
        } else if (options->movable && titlePressed) {
            if (!options->rubberBandOnMove && systemDrag()) return;
            moveTo(event->globalPos());
        }
        return;
    }
    if (options->resizable) updateCursorShape(event->globalPos());
}

// Tried once for each press, as pressed() clears systemDragTried. False tells the caller to go on
// placing the window itself.
bool NcWindowState::systemDrag() {
    if (systemDragTried || !windowSystemPlaces()) return false;
    systemDragTried = true;
    QWindow* handle = m_widget->windowHandle();
    if (!handle) return false;
    bool taken;
    if (pressHit.anyEdge) {
        Qt::Edges edges;
        if (pressHit.left) edges |= Qt::LeftEdge;
        if (pressHit.right) edges |= Qt::RightEdge;
        if (pressHit.top) edges |= Qt::TopEdge;
        if (pressHit.bottom) edges |= Qt::BottomEdge;
        taken = handle->startSystemResize(edges);
    } else {
        taken = handle->startSystemMove();
    }
    if (taken) {
        // The window system owns the drag now and keeps the release.
        leftPressed = false;
        titlePressed = false;
        pressHit.reset();
    }
    return taken;
}

void NcWindowState::resizeTo(const QPoint& global) {
    // The band's own rectangle, not its frame geometry: where the window
    // system frames the band, that would grow the outline by the frame at
    // every move.
    const QRect current = options->rubberBandOnResize && rubberBand ? rubberBand->geometry()
                                                                     : m_widget->frameGeometry();
    int left = current.left();
    int top = current.top();
    // QRect's right() and bottom() name the last pixel inside, so the dragged edge lands on the
    // pointer's own pixel.
    int right = current.right();
    int bottom = current.bottom();
    const int px = global.x();
    const int py = global.y();
    // Corners come first: in a corner the single flags hold as well, and testing left before
    // topLeft would drop the vertical part.
    if (pressHit.topLeft) {
        left = px;
        top = py;
    } else if (pressHit.bottomLeft) {
        left = px;
        bottom = py;
    } else if (pressHit.topRight) {
        right = px;
        top = py;
    } else if (pressHit.bottomRight) {
        right = px;
        bottom = py;
    } else if (pressHit.left) {
        left = px;
    } else if (pressHit.right) {
        right = px;
    } else if (pressHit.top) {
        top = py;
    } else if (pressHit.bottom) {
        bottom = py;
    }
    QRect next(QPoint(left, top), QPoint(right, bottom));
    if (!next.isValid()) return;  // turned inside out
    // Below the minimum size the dragged edge stays where it stood.
    if (next.width() < m_widget->minimumWidth()) {
        // An unmoved left edge means the right one was dragged. With a minimum of 200 and a window
        // from 100 to 399, dragging the right edge to 250 leaves 151, so right goes back to 399.
        if (next.left() == current.left()) {
            next.setRight(current.right());
        } else {
            next.setLeft(current.left());
        }
    }
    // Checked apart from the width, so a corner drag can be held in one direction and go on in the
    // other.
    if (next.height() < m_widget->minimumHeight()) {
        if (next.top() == current.top()) {
            next.setBottom(current.bottom());
        } else {
            next.setTop(current.top());
        }
    }
    if (options->rubberBandOnResize && rubberBand) {
        rubberBand->setGeometry(next);
    } else {
        m_widget->setGeometry(next);
    }
}

void NcWindowState::moveTo(const QPoint& global) {
    // Pressed at (130, 110) on a frame at (100, 100), the offset is (30, 10); a pointer at (150,
    // 120) then puts the top left corner at (120, 110).
    const QPoint topLeft = global - dragOffset;
    if (options->rubberBandOnMove && rubberBand) {
        rubberBand->move(topLeft);
    } else {
        m_widget->move(topLeft);
    }
}

void NcWindowState::updateCursorShape(const QPoint& global) {
    if (m_widget->isFullScreen() || m_widget->isMaximized()) {
        if (cursorChanged) m_widget->unsetCursor();
        return;
    }
    // moveHit is separate from pressHit, so following the pointer does not alter the edges of a
    // running drag.
    moveHit.update(global, m_widget->frameGeometry(), NcFramelessHelper::edgeWidth());
    Qt::CursorShape shape;
    if (moveHit.topLeft || moveHit.bottomRight) {
        shape = Qt::SizeFDiagCursor;
    } else if (moveHit.topRight || moveHit.bottomLeft) {
        shape = Qt::SizeBDiagCursor;
    } else if (moveHit.left || moveHit.right) {
        shape = Qt::SizeHorCursor;
    } else if (moveHit.top || moveHit.bottom) {
        shape = Qt::SizeVerCursor;
    } else {
        if (cursorChanged) {
            m_widget->unsetCursor();
            cursorChanged = false;
        }
        return;
    }
    m_widget->setCursor(shape);
    cursorChanged = true;
}

NcFramelessHelper::NcFramelessHelper(QObject* parent) : QObject(parent), d(new NcFramelessOptions) {}

NcFramelessHelper::~NcFramelessHelper() {
    for (auto it = d->windows.begin(); it != d->windows.end(); ++it) {
        // Deleting a state changes the window's flags and may show it, which sends events; the
        // filter goes first so that they do not come back here. d goes last, since the states
        // point to it.
        it.key()->removeEventFilter(this);
        delete it.value();
    }
    delete d;
}

void NcFramelessHelper::attachTo(QWidget* window) {
    // A second state for the same window would save the already frameless flags and restore those
    // at the end.
    if (!window || d->windows.contains(window)) return;
    d->windows.insert(window, new NcWindowState(d, window));
    window->installEventFilter(this);
    // The helper as context: the connection ends with the helper, and the
    // lambda only uses the pointer as a key, never the dying window.
    connect(window, &QObject::destroyed, this, [this, window] { windowDestroyed(window); });
}

void NcFramelessHelper::detachFrom(QWidget* window) {
    NcWindowState* state = d->windows.take(window);
    if (!state) return;
    window->removeEventFilter(this);
    disconnect(window, &QObject::destroyed, this, nullptr);
    delete state;
}

void NcFramelessHelper::windowDestroyed(QWidget* window) {
    NcWindowState* state = d->windows.take(window);
    if (!state) return;
    // Without this the state's destructor would restore flags on a window that is being destroyed.
    state->forgetWidget();
    delete state;
}

void NcFramelessHelper::setMovable(bool movable) { d->movable = movable; }
bool NcFramelessHelper::isMovable() const { return d->movable; }
void NcFramelessHelper::setResizable(bool resizable) { d->resizable = resizable; }
bool NcFramelessHelper::isResizable() const { return d->resizable; }

void NcFramelessHelper::setRubberBandOnMove(bool on) {
    d->rubberBandOnMove = on;
    updateRubberBands();
}

bool NcFramelessHelper::rubberBandOnMove() const { return d->rubberBandOnMove; }

void NcFramelessHelper::setRubberBandOnResize(bool on) {
    d->rubberBandOnResize = on;
    updateRubberBands();
}

bool NcFramelessHelper::rubberBandOnResize() const { return d->rubberBandOnResize; }

void NcFramelessHelper::updateRubberBands() {
    for (NcWindowState* state : qAsConst(d->windows)) state->updateRubberBand();
}

void NcFramelessHelper::setEdgeWidth(int width) {
    // Negative widths are ignored. Zero still hits the first pixel column and row, as the hit test
    // includes both ends.
    if (width >= 0) g_edgeWidth = width;
}

int NcFramelessHelper::edgeWidth() { return g_edgeWidth; }

bool NcFramelessHelper::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Leave:
        break;
    default:
        return false;
    }
    // A watched object that is no widget casts to null, and null is never a key because attachTo()
    // refuses it.
    if (NcWindowState* state = d->windows.value(qobject_cast<QWidget*>(watched))) state->handleEvent(event);
    return false;
}
