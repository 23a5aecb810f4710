/*
 * Splits one push button into a plain area and a menu area. The constructor cuts Qt's own
 * press-to-menu connection, mousePressEvent opens the menu instead, and the event filter installed
 * on the menu places it as it is shown. m_bPressed links input to painting: a press sets it, a
 * release or the closing of the menu clears it.
 */
#include "player/widgets/toolbutton.h"

#include "player/widgets/kyrcontrols.h"
#include "player/widgets/nofocus.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleOptionButton>

namespace {

constexpr int kArrowWidth = 23;  // the arrow area and one cell of the picture

// Flush right and centred vertically: a 100 x 30 button gives x 77, y 3.
QRect arrowSquare(const QRect& r) {
    return QRect(r.x() + r.width() - kArrowWidth, r.y() + (r.height() - kArrowWidth) / 2, kArrowWidth, kArrowWidth);
}

}  // namespace

ToolButton::ToolButton(const QString& text, bool withMenu, QWidget* parent)
    : QPushButton(text, parent), m_bWithMenu(withMenu) {
    if (m_bWithMenu) {
        auto* menu = new KYRMenu(this);
        setMenu(menu);
        // QPushButton opens its menu on every press; only the arrow area may.
        disconnect(this, SIGNAL(pressed()), this, SLOT(_q_popupPressed()));
        menu->installEventFilter(this);
    }
}
ToolButton::~ToolButton() = default;

void ToolButton::paintEvent(QPaintEvent*) {
    QStyleOptionButton option;
    initStyleOption(&option);
    const bool over = option.state & QStyle::State_MouseOver;
    drawWithoutFocus(this, QStyle::CE_PushButton, option);
    if (!menu()) return;
    QPainter painter(this);
    const QPixmap arrows(":/skin/combox_arrow.png");
    const QRect r = rect();
    // One free pixel stays between separator and arrow: at width 100 the separator covers x 74 and
    // 75, the arrow starts at 77.
    const QRect separator(r.x() + r.width() - 26, r.y(), 2, r.height());
    const QRect square = arrowSquare(r);
    if (m_bPressed || over) painter.fillRect(separator, QColor(61, 64, 69));
    const int cell = !m_bPressed && over ? 1 : 0;
    painter.drawPixmap(square, arrows, QRect(cell * kArrowWidth, 0, kArrowWidth, kArrowWidth));
}

void ToolButton::mousePressEvent(QMouseEvent* event) {
    m_bPressed = true;
    QAbstractButton::mousePressEvent(event);
    if (menu() && event->pos().x() >= width() - kArrowWidth && rect().contains(event->pos())) {
        update();
        // Returns once the menu has closed - by then a chosen action may
        // have deleted the button.
        const QPointer<ToolButton> alive(this);
        showMenu();
        // The open menu takes the mouse, so the matching release may never reach
        // mouseReleaseEvent.
        if (alive) m_bPressed = false;
    }
}

void ToolButton::mouseReleaseEvent(QMouseEvent* event) {
    m_bPressed = false;
    QAbstractButton::mouseReleaseEvent(event);
}

bool ToolButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu() && event->type() == QEvent::Show) {
        // The Show event arrives after showMenu() has chosen a position, so this move has the last
        // word.
        menu()->move(mapToGlobal(QPoint(0, 0)) + QPoint(width() - 24, height()));
        return true;
    }
    return false;
}
