/*
 * Gives the Qt controls their own class names and adjusts how a few of them paint and react. The
 * button and the check box fill a style option as Qt does and pass it to a shared helper for
 * painting. The slider replaces far clicks with a direct jump and ignores mouse moves; the line
 * edit and the menu only set attributes once, in init.
 */
#include "player/widgets/kyrcontrols.h"

#include "player/widgets/nofocus.h"

#include <QMouseEvent>
#include <QStyleOptionButton>

#include <cmath>
#include <cstdint>
#include <cstdlib>

KYRLabel::KYRLabel(QWidget* parent, Qt::WindowFlags f) : QLabel(parent, f) {}
KYRLabel::KYRLabel(const QString& text, QWidget* parent, Qt::WindowFlags f) : QLabel(text, parent, f) {}
KYRLabel::~KYRLabel() = default;

KYRLineEdit::KYRLineEdit(QWidget* parent) : QLineEdit(parent) { init(); }
KYRLineEdit::KYRLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) { init(); }
KYRLineEdit::~KYRLineEdit() = default;

void KYRLineEdit::init() {
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

KYRButton::KYRButton(QWidget* parent) : QPushButton(parent) {}
KYRButton::KYRButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}
KYRButton::~KYRButton() = default;

void KYRButton::paintEvent(QPaintEvent*) {
    QStyleOptionButton option;
    initStyleOption(&option);
    drawWithoutFocus(this, QStyle::CE_PushButton, option);
}

KYRPushButton::KYRPushButton(QWidget* parent) : KYRButton(parent) {}
KYRPushButton::KYRPushButton(const QString& text, QWidget* parent) : KYRButton(text, parent) {}
KYRPushButton::~KYRPushButton() = default;

KYRCheckBox::KYRCheckBox(QWidget* parent) : QCheckBox(parent) {}
KYRCheckBox::KYRCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}
KYRCheckBox::~KYRCheckBox() = default;

void KYRCheckBox::paintEvent(QPaintEvent*) {
    QStyleOptionButton option;
    initStyleOption(&option);
    drawWithoutFocus(this, QStyle::CE_CheckBox, option);
}

KYRSlider::KYRSlider(QWidget* parent) : QSlider(parent) {}
KYRSlider::KYRSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}
KYRSlider::~KYRSlider() = default;

void KYRSlider::mousePressEvent(QMouseEvent* event) {
    // The width is the divisor below, so a slider without width leaves the press to QSlider.
    if (event->button() == Qt::LeftButton && isEnabled() && width() > 0) {
        // In double precision and clamped to the range before it becomes an
        // int: a press reported outside the widget, or a range as wide as
        // int, must not overflow.
        double v = double(event->x()) / width() * (double(maximum()) - double(minimum())) + minimum();
        // With width 200 and range 0 to 1000, a press at x = 50 gives 250. At x = 210 it gives
        // 1050, which the clamp brings down to 1000.
        v = std::trunc(v);
        if (v < minimum()) v = minimum();
        if (v > maximum()) v = maximum();
        const int clicked = static_cast<int>(v);
        // Subtracted in 64 bits, since two int positions can lie further apart than an int holds.
        // A press near the value goes on to QSlider, so one on the handle does not make it jump.
        if (std::llabs(int64_t(clicked) - int64_t(value())) > pageStep()) {
            setValue(clicked);
            event->accept();
            emit sig_clicked(clicked);
            return;
        }
    }
    QSlider::mousePressEvent(event);
}

// Not passing the move on is what prevents dragging: QSlider may have taken the handle at the
// press but never learns that the mouse moved.
void KYRSlider::mouseMoveEvent(QMouseEvent*) {}

KYRMenu::KYRMenu(QWidget* parent) : QMenu(parent) { init(); }
KYRMenu::KYRMenu(const QString& title, QWidget* parent) : QMenu(title, parent) { init(); }
KYRMenu::~KYRMenu() = default;

void KYRMenu::init() {
    // Adds to the present flags, as setWindowFlags replaces them all and the menu would otherwise
    // lose its popup window type. On Windows a translucent background also needs the frameless
    // flag.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}
