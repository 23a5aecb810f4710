/*
 * Implements a clickable label made of an icon label and a text label, drawn in one of four looks.
 * Mouse, focus and enabled-state events choose the look, and applyLook stores it and puts the
 * matching sheets on the button and both children. Positions are not kept up by the setters: each
 * paint measures the children and places them. The two concrete classes at the end add only their
 * sheets, their icon size, the arrangement and the clicked signal.
 */
#include "player/widgets/labelbuttons.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>

LabelButton::LabelButton(const Sheets& sheets, const QString& iconPath, const QString& text, QWidget* parent)
    : QLabel(parent), m_sheets(sheets), m_iconPath(iconPath), m_text(text) {
    m_iconLabel = new QLabel(this);
    m_textLabel = new QLabel(m_text, this);
    setIcon(m_iconPath);
    // A button built inside a disabled parent is disabled from the start,
    // before any change of the enabled state could tell it.
    applyLook(isEnabled() ? Normal : Disabled);
}

void LabelButton::setIcon(const QString& iconPath) {
    // Uses the present look, so an icon exchanged while the button is hovered or disabled appears
    // in the right state at once. The sheet text is copied, which leaves its %1 in place for the
    // next path.
    m_iconLabel->setStyleSheet(QString(m_sheets.icon[m_look]).arg(iconPath));
    m_iconLabel->resize(m_sheets.iconSize);
    m_iconPath = iconPath;
}

void LabelButton::setText(const QString& text) {
    // Nothing is moved here; placeLabels reads the text back from the label at the button's next
    // paint.
    m_textLabel->setText(text);
    m_text = text;
}

// The look is the index into all three tables, so their entries must stand in the order of the
// Look values.
void LabelButton::applyLook(Look look) {
    m_look = look;
    setStyleSheet(m_sheets.button[look]);
    m_iconLabel->setStyleSheet(QString(m_sheets.icon[look]).arg(m_iconPath));
    m_textLabel->setStyleSheet(m_sheets.text[look]);
}

void LabelButton::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && isEnabled()) {
        // Accepted after the base call, which may have left the event ignored; an ignored press
        // would go on to the parent widget.
        event->accept();
        applyLook(Pressed);
    }
}

void LabelButton::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Letting go outside the button cancels the click.
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->pos())) {
        event->accept();
        // Set before the signal: a receiver that disables the button gets the Disabled look
        // through changeEvent, and a later Hover would paint over it.
        applyLook(Hover);
        emitClicked();
    }
}

void LabelButton::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    if (isEnabled()) applyLook(Normal);
}

void LabelButton::enterEvent(QEvent* event) {
    QLabel::enterEvent(event);
    // Without the check a disabled button would light up when the mouse crosses it.
    if (isEnabled()) applyLook(Hover);
}

void LabelButton::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (isEnabled()) applyLook(Normal);
}

void LabelButton::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // applyLook sets style sheets, which cause change events of their own. Reacting to
    // EnabledChange alone keeps this from calling itself again.
    if (event->type() == QEvent::EnabledChange) applyLook(isEnabled() ? Normal : Disabled);
}

void LabelButton::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    placeLabels();
}

// Centres icon and text as one block. Content larger than the button gives negative offsets and is
// cut off at both sides.
void LabelButton::placeLabels() {
    // Moving a label to where it already is changes nothing, so the paint
    // that a first placement causes places nothing anew.
    const int w = width();
    const int h = height();
    const int iw = m_iconLabel->width();
    const int ih = m_iconLabel->height();
    const QFontMetrics metrics = m_textLabel->fontMetrics();
    const int tw = metrics.horizontalAdvance(m_textLabel->text());
    const int th = metrics.height();
    if (m_sheets.textUnder) {
        // In an 80 by 80 button with a 22 by 22 icon and text of 40 by 16, top is (80 - 22 - 16 -
        // 6) / 2 = 18, so the icon goes to (29, 18) and the text to (20, 46).
        const int top = (h - ih - th - 6) / 2;
        m_iconLabel->move((w - iw) / 2, top);
        m_textLabel->setGeometry((w - tw) / 2, top + ih + 6, tw, th);
    } else {
        // In a 160 by 40 button with a 32 by 32 icon and text of 60 by 16, left is (160 - 32 - 60
        // - 14) / 2 = 27; the icon goes to (27, 4) and the text to (73, 12).
        const int left = (w - iw - tw - 14) / 2;
        m_iconLabel->move(left, (h - ih) / 2);
        m_textLabel->setGeometry(left + iw + 14, (h - th) / 2, tw, th);
    }
}

// The button sheets select by class name, so the background does not spread to the child labels,
// and renaming the class means changing them too. In the icon sheets, "0 64 0 32" cuts 64 pixels
// off the right and 32 off the left, which leaves columns 32 to 64 of a strip 128 wide.
const LabelButton::Sheets TextBesideIconButton::s_sheets{
        {"TextBesideIconButton {border-radius: 4px;background-color:rgb(57,62,66);}",
         "TextBesideIconButton {border-radius: 4px;background-color:rgb(106,114,119);}",
         "TextBesideIconButton {border-radius: 4px;background-color:rgb(66,71,74);}",
         "TextBesideIconButton {border-radius: 4px;background-color:rgb(28,29,30);}"},
        // The cell of the strip is the middle slice the border widths leave.
        {"QLabel { border-image: url(%1) 0 96 0 0; }", "QLabel { border-image: url(%1) 0 64 0 32; }",
         "QLabel { border-image: url(%1) 0 32 0 64; }", "QLabel { border-image: url(%1) 0 0 0 96; }"},
        {" QLabel {background: transparent; color: rgb(161,161,161);} ",
         " QLabel {background: transparent; color: white;} ",
         " QLabel {background: transparent; color: rgb(161,161,161);} ",
         " QLabel {background: transparent; color: rgb(70,73,77);} "},
        QSize(32, 32),
        false};

// The icon sheet is the same for each look and shows the whole image, so only the background and
// the text colour tell the looks apart.
const LabelButton::Sheets TextUnderIconButton::s_sheets{
        {"TextUnderIconButton {border-radius: 4px;background-color:rgb(43,44,49);}",
         "TextUnderIconButton {border-radius: 4px;background-color:rgb(106,114,119);}",
         "TextUnderIconButton {border-radius: 4px;background-color:rgb(43,44,49);}",
         "TextUnderIconButton {border-radius: 4px;background-color:rgb(68,72,76);}"},
        {"QLabel { border-image: url(%1); }", "QLabel { border-image: url(%1); }", "QLabel { border-image: url(%1); }",
         "QLabel { border-image: url(%1); }"},
        {" QLabel {background: transparent; color: rgb(161,161,161);} ",
         " QLabel {background: transparent; color: white;} ",
         " QLabel {background: transparent; color: white;} ",
         " QLabel {background: transparent; color: rgb(43,44,49);} "},
        QSize(22, 22),
        true};

TextBesideIconButton::TextBesideIconButton(QWidget* parent) : TextBesideIconButton(QString(), QString(), parent) {}
TextBesideIconButton::TextBesideIconButton(const QString& text, QWidget* parent)
    : TextBesideIconButton(QString(), text, parent) {}
TextBesideIconButton::TextBesideIconButton(const QString& iconPath, const QString& text, QWidget* parent)
    : LabelButton(s_sheets, iconPath, text, parent) {}
TextBesideIconButton::~TextBesideIconButton() = default;

// Reached from LabelButton::mouseReleaseEvent, once the look is already set.
void TextBesideIconButton::emitClicked() { emit clicked(); }

TextUnderIconButton::TextUnderIconButton(QWidget* parent) : TextUnderIconButton(QString(), QString(), parent) {}
TextUnderIconButton::TextUnderIconButton(const QString& text, QWidget* parent)
    : TextUnderIconButton(QString(), text, parent) {}
TextUnderIconButton::TextUnderIconButton(const QString& iconPath, const QString& text, QWidget* parent)
    : LabelButton(s_sheets, iconPath, text, parent) {}
TextUnderIconButton::~TextUnderIconButton() = default;

void TextUnderIconButton::emitClicked() { emit clicked(); }
