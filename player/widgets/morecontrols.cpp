/*
 * Implements thin Qt controls that differ from their bases in a validator, a cursor, a sheet or a
 * paint step. The text edits install their validators in init(), which each of their constructors
 * calls. The command buttons turn clicked() into sig_CMDIDSel and build on HandCursorButton, whose
 * enter and leave handlers run before BoardButton swaps its sheet. The eliding label and the text
 * link also adjust themselves while painting.
 */
#include "player/widgets/morecontrols.h"

#include "player/widgets/nofocus.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegExp>
#include <QRegExpValidator>
#include <QStyleOptionButton>

namespace {

// The parent owns the validator. It matches the whole text whether or not the pattern has anchors,
// and a text that could still grow into a match counts as intermediate, so typing can go on.
QRegExpValidator* patternValidator(const char* pattern, QObject* parent) {
    return new QRegExpValidator(QRegExp(QString::fromLatin1(pattern), Qt::CaseSensitive, QRegExp::RegExp), parent);
}

}  // namespace

// ---------------------------------------------------------------- label

KYRElidedLabel::KYRElidedLabel(QWidget* parent, Qt::WindowFlags f) : KYRLabel(parent, f) {}
KYRElidedLabel::KYRElidedLabel(const QString& text, QWidget* parent, Qt::WindowFlags f) : KYRLabel(text, parent, f) {}
KYRElidedLabel::~KYRElidedLabel() = default;

void KYRElidedLabel::setElideMode(Qt::TextElideMode mode) { m_elideMode = mode; }

void KYRElidedLabel::paintEvent(QPaintEvent* event) {
    const QFontMetrics metrics = fontMetrics();
    // Setting the same text again changes nothing and asks for no paint, so
    // a text that is already short enough for width() settles at once.
    if (metrics.horizontalAdvance(text()) > contentsRect().width())
        setText(metrics.elidedText(text(), m_elideMode, width()));
    QLabel::paintEvent(event);
}

// ---------------------------------------------------------------- edits

PortLineEdit::PortLineEdit(QWidget* parent) : KYRLineEdit(parent) { init(); }
PortLineEdit::PortLineEdit(const QString& text, QWidget* parent) : KYRLineEdit(text, parent) { init(); }
PortLineEdit::~PortLineEdit() = default;

void PortLineEdit::init() {
    m_validator = new QIntValidator(0, 65535, this);
    // In the system's locale the validator would also take "6,553", which
    // reads as no number at all (toInt gives 0).
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    m_validator->setLocale(plain);
    setValidator(m_validator);
}

void PortLineEdit::setBottom(int bottom) { m_validator->setBottom(bottom); }
void PortLineEdit::setTop(int top) { m_validator->setTop(top); }
void PortLineEdit::setRange(int bottom, int top) { m_validator->setRange(bottom, top); }

void PortLineEdit::keyPressEvent(QKeyEvent* event) {
    // QIntValidator by itself takes a leading '+', so the key is dropped before QLineEdit handles
    // it.
    if (event->key() == Qt::Key_Plus) return;
    QLineEdit::keyPressEvent(event);
}

PhoneNumLineEdit::PhoneNumLineEdit(QWidget* parent) : KYRLineEdit(parent) { init(); }
PhoneNumLineEdit::PhoneNumLineEdit(const QString& text, QWidget* parent) : KYRLineEdit(text, parent) { init(); }
PhoneNumLineEdit::~PhoneNumLineEdit() = default;

// An empty edit is intermediate rather than acceptable, since the pattern wants at least one
// digit.
void PhoneNumLineEdit::init() {
    setMaxLength(15);
    setValidator(patternValidator("[0-9]+$", this));
}

EMailLineEdit::EMailLineEdit(QWidget* parent) : KYRLineEdit(parent) { init(); }
EMailLineEdit::EMailLineEdit(const QString& text, QWidget* parent) : KYRLineEdit(text, parent) { init(); }
EMailLineEdit::~EMailLineEdit() = default;

void EMailLineEdit::init() {
    setMaxLength(60);
    // The '-' of the name's class is escaped: written between '.' and '+'
    // it would make a range from '+' to '.', which lets ',' in.
    setValidator(patternValidator("^([a-zA-Z0-9_.+\\-])+@([a-zA-Z0-9-.])+\\.([a-zA-Z0-9]{2,4})+$", this));
}

// ---------------------------------------------------------------- command buttons

HandCursorButton::HandCursorButton(const QString& text, bool arrowOnFocusOut, QWidget* parent)
    : KYRButton(text, parent), m_arrowOnFocusOut(arrowOnFocusOut) {}

void HandCursorButton::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    // The pointer may still be over the button; the hand then returns with the next enter event.
    if (m_arrowOnFocusOut) setCursor(Qt::ArrowCursor);
}
void HandCursorButton::enterEvent(QEvent* event) {
    KYRButton::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}
void HandCursorButton::leaveEvent(QEvent* event) {
    KYRButton::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

// A lone string is the command id, not the caption as in QPushButton. The connection is made in
// the constructor delegated to, so it is made once.
LinkButton::LinkButton(const QString& cmdId, QWidget* parent) : LinkButton(QString(), cmdId, parent) {}
LinkButton::LinkButton(const QString& text, const QString& cmdId, QWidget* parent)
    : HandCursorButton(text, true, parent), m_cmdId(cmdId) {
    connect(this, &QAbstractButton::clicked, this, &LinkButton::slot_clicked);
}
LinkButton::~LinkButton() = default;

QString LinkButton::cmdId() const { return m_cmdId; }
void LinkButton::setCmdId(const QString& cmdId) { m_cmdId = cmdId; }
void LinkButton::setClicked(bool clicked) { m_bClicked = clicked; }

void LinkButton::slot_clicked() {
    // Set before the signal, so a receiver that calls setClicked(false) is not overruled
    // afterwards.
    m_bClicked = true;
    emit sig_CMDIDSel(this);
}

BoardButton::BoardButton(const QString& cmdId, QWidget* parent) : BoardButton(QString(), cmdId, parent) {}
BoardButton::BoardButton(const QString& text, const QString& cmdId, QWidget* parent)
    : HandCursorButton(text, true, parent), m_cmdId(cmdId) {
    connect(this, &QAbstractButton::clicked, this, &BoardButton::slot_clicked);
}
BoardButton::~BoardButton() = default;

QString BoardButton::cmdId() const { return m_cmdId; }
void BoardButton::setCmdId(const QString& cmdId) { m_cmdId = cmdId; }
void BoardButton::setHoverStyleSheet(const QString& sheet) { m_hoverSheet = sheet; }
// Takes effect even while the pointer is over the button, replacing the hover sheet until the
// pointer enters again.
void BoardButton::setNormalStyleSheet(const QString& sheet) {
    m_normalSheet = sheet;
    setStyleSheet(m_normalSheet);
}

void BoardButton::slot_clicked() { emit sig_CMDIDSel(m_cmdId); }

void BoardButton::enterEvent(QEvent* event) {
    HandCursorButton::enterEvent(event);
    // Replaces the whole sheet, so a caller has to give both sheets: a hover sheet never set is
    // empty and strips the button's own styling until the pointer leaves. A sheet set directly
    // through setStyleSheet lasts until the next enter or leave.
    setStyleSheet(m_hoverSheet);
}
void BoardButton::leaveEvent(QEvent* event) {
    HandCursorButton::leaveEvent(event);
    setStyleSheet(m_normalSheet);
}

KeyboardButton::KeyboardButton(QWidget* parent) : KeyboardButton(QString(), parent) {}
// With false, losing the focus leaves the cursor alone; the arrow returns when the pointer leaves.
KeyboardButton::KeyboardButton(const QString& text, QWidget* parent) : HandCursorButton(text, false, parent) {}
KeyboardButton::~KeyboardButton() = default;

KYRLinkButton::KYRLinkButton(const QString& cmdId, QWidget* parent)
    : HandCursorButton(QString(), true, parent), m_cmdId(cmdId) {
    connect(this, &QAbstractButton::clicked, this, &KYRLinkButton::slot_clicked);
}
KYRLinkButton::KYRLinkButton(const QString& text, const QString& cmdId, QWidget* parent)
    : KYRLinkButton(cmdId, parent) {
    QAbstractButton::setText(text);
    fitToText();
}
KYRLinkButton::~KYRLinkButton() = default;

QString KYRLinkButton::cmdId() const { return m_cmdId; }
void KYRLinkButton::setCmdId(const QString& cmdId) { m_cmdId = cmdId; }

void KYRLinkButton::setText(const QString& text) {
    QAbstractButton::setText(text);
    fitToText();
}

// A fixed size sets minimum and maximum alike, so a layout cannot stretch the link beyond its
// words. There is no padding: an advance of 40 and a font height of 16 give 40 x 16, and an empty
// text gives width 0.
void KYRLinkButton::fitToText() {
    const QFontMetrics metrics(font());
    setFixedSize(metrics.horizontalAdvance(text()), metrics.height());
}

void KYRLinkButton::slot_clicked() { emit sig_CMDIDSel(m_cmdId); }

void KYRLinkButton::paintEvent(QPaintEvent* event) {
    // A text changed through the base class, or a new font, refits here;
    // once fitted, fitting again changes nothing and asks for no paint.
    fitToText();
    KYRButton::paintEvent(event);
}

// ---------------------------------------------------------------- Qt controls under own names

KYRToolButton::KYRToolButton(QWidget* parent) : QToolButton(parent) {
    setIconSize(QSize(22, 22));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}
KYRToolButton::KYRToolButton(const QString& text, QWidget* parent) : KYRToolButton(parent) { setText(text); }
KYRToolButton::~KYRToolButton() = default;

KYRRadioButton::KYRRadioButton(QWidget* parent) : QRadioButton(parent) {}
KYRRadioButton::KYRRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}
KYRRadioButton::~KYRRadioButton() = default;

void KYRRadioButton::paintEvent(QPaintEvent*) {
    QStyleOptionButton option;
    // Copies the button's state, text and icon into the option, as QRadioButton's own paintEvent
    // is not called.
    initStyleOption(&option);
    drawWithoutFocus(this, QStyle::CE_RadioButton, option);
}

KYREditComboBox::KYREditComboBox(QWidget* parent) : KYRComboBox(parent) {
    // Has to come first: lineEdit() is null until the box is editable.
    setEditable(true);
    QPalette palette = lineEdit()->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    lineEdit()->setPalette(palette);
}
KYREditComboBox::~KYREditComboBox() = default;

KYRSpinBox::KYRSpinBox(QWidget* parent) : QSpinBox(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    // Only the inner edit is made read-only; setReadOnly on the spin box itself would stop the
    // stepping too.
    lineEdit()->setReadOnly(true);
}
KYRSpinBox::~KYRSpinBox() = default;

KYRProgressBar::KYRProgressBar(QWidget* parent) : QProgressBar(parent) {}
KYRProgressBar::~KYRProgressBar() = default;

BorderImage::BorderImage(const QString& imagePath, QWidget* parent) : QFrame(parent) { setImage(imagePath); }
BorderImage::~BorderImage() = default;

void BorderImage::setImage(const QString& imagePath) {
    // The class name as selector keeps the picture off child widgets, and a new call replaces the
    // former sheet whole.
    setStyleSheet(QString("BorderImage {  border-image:url(%1); }").arg(imagePath));
}

AdaptImage::AdaptImage(const QString& imagePath, QWidget* parent) : QFrame(parent) { setImage(imagePath); }
AdaptImage::~AdaptImage() = default;

void AdaptImage::setImage(const QString& imagePath) {
    setStyleSheet(QString("AdaptImage { background: transparent; image:url(%1); }").arg(imagePath));
}

KYRScrollArea::KYRScrollArea(QWidget* parent) : QScrollArea(parent) {
    // The palette hands the colour down to children that inherit it, which the sheet's rule,
    // matching KYRScrollArea, does not.
    QPalette dark = palette();
    dark.setColor(QPalette::Base, QColor(20, 25, 30));
    dark.setColor(QPalette::Window, QColor(20, 25, 30));
    setPalette(dark);
    setStyleSheet("KYRScrollArea { background-color: rgb(20,25,30); }");
    setWidgetResizable(true);
    setFrameStyle(0);
}
KYRScrollArea::~KYRScrollArea() = default;

// ---------------------------------------------------------------- icon button

IconButton::IconButton(QWidget* parent) : KYRButton(parent) { init(); }
IconButton::IconButton(const QString& iconPath, QWidget* parent) : KYRButton(parent), m_iconPath(iconPath) { init(); }
IconButton::~IconButton() = default;

void IconButton::init() {
    // Created first because setIcon() uses it at once. A plain QLabel ignores mouse presses, so a
    // click on the icon reaches the button.
    m_iconLabel = new QLabel(this);
    setIcon(m_iconPath);
    setStyleSheet(
        "IconButton {border-radius: 2px; background-color:transparent;}"
        "                   IconButton:hover { background-color:rgb(115,122,132); }"
        "                    IconButton:pressed { background-color:rgb(66,71,74); }");
}

void IconButton::setIcon(const QString& iconPath) {
    m_iconLabel->setStyleSheet(QString("QLabel { border-image: url(%1); }").arg(iconPath));
    // Sets the size only; resizeEvent() does the centring.
    m_iconLabel->resize(18, 18);
    // init() passes m_iconPath itself, so this can be a self-assignment, which QString allows.
    m_iconPath = iconPath;
}

void IconButton::resizeEvent(QResizeEvent* event) {
    KYRButton::resizeEvent(event);
    // A width of 30 puts the icon at x = 6. Below 18 the offset turns negative, -4 for a width of
    // 10, and the icon is clipped on both sides.
    m_iconLabel->setGeometry((width() - 18) / 2, (height() - 18) / 2, 18, 18);
}
