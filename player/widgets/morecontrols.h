// The rest of the widget set's thin controls: a label that elides, edits
// that only take ports, phone numbers or e-mail addresses, link-like buttons
// that carry a command id, and a few Qt widgets under names of their own
// (with small fixed settings) so that style sheets can select them.
// GUI thread only; every control belongs to the parent it is built with.
#pragma once

#include "player/widgets/kyrcombobox.h"
#include "player/widgets/kyrcontrols.h"

#include <QFrame>
#include <QIntValidator>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>

// A label whose text, when wider than its contents, is shortened with an
// ellipsis (at the right unless told otherwise) as it is painted. The
// shortened text replaces the full one: the label keeps it afterwards, even
// once it has room again.
class KYRElidedLabel : public KYRLabel {
    Q_OBJECT

public:
    explicit KYRElidedLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    explicit KYRElidedLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~KYRElidedLabel() override;

    void setElideMode(Qt::TextElideMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};

// A TCP/UDP port: decimal digits only, 0 to 65535 unless the range is
// changed; '+' cannot be typed. Group separators ("6,553") are refused in
// every locale, so that an acceptable text always reads as its number.
class PortLineEdit : public KYRLineEdit {
    Q_OBJECT

public:
    explicit PortLineEdit(QWidget* parent = nullptr);
    explicit PortLineEdit(const QString& text, QWidget* parent = nullptr);
    ~PortLineEdit() override;

    void setBottom(int bottom);
    void setTop(int top);
    void setRange(int bottom, int top);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void init();
    QIntValidator* m_validator = nullptr;  // child of the edit
};

// At most 15 digits, nothing else.
class PhoneNumLineEdit : public KYRLineEdit {
    Q_OBJECT

public:
    explicit PhoneNumLineEdit(QWidget* parent = nullptr);
    explicit PhoneNumLineEdit(const QString& text, QWidget* parent = nullptr);
    ~PhoneNumLineEdit() override;

private:
    void init();
};

// At most 60 characters of the form name@host.top: the name of letters,
// digits and "_.+-", the host of letters, digits and ".-", the top part of
// two to four letters or digits (repeated).
class EMailLineEdit : public KYRLineEdit {
    Q_OBJECT

public:
    explicit EMailLineEdit(QWidget* parent = nullptr);
    explicit EMailLineEdit(const QString& text, QWidget* parent = nullptr);
    ~EMailLineEdit() override;

private:
    void init();
};

// What the link-like buttons share: the hand cursor while the pointer is
// over the button, the arrow again once it leaves - and, unless the button
// is a keyboard key, once the button loses the focus. No meta-object of its
// own: sheets select the concrete class names.
class HandCursorButton : public KYRButton {
protected:
    HandCursorButton(const QString& text, bool arrowOnFocusOut, QWidget* parent);

    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_arrowOnFocusOut;
};

// A button that names a command; a click marks it clicked and signals the
// button itself.
class LinkButton : public HandCursorButton {
    Q_OBJECT

public:
    explicit LinkButton(const QString& cmdId, QWidget* parent = nullptr);
    LinkButton(const QString& text, const QString& cmdId, QWidget* parent = nullptr);
    ~LinkButton() override;

    QString cmdId() const;
    void setCmdId(const QString& cmdId);
    void setClicked(bool clicked);

signals:
    void sig_CMDIDSel(LinkButton* button);

protected slots:
    void slot_clicked();

private:
    QString m_cmdId;
    bool m_bClicked = false;
};

// A button that names a command and swaps between two style sheets of the
// caller's as the pointer enters and leaves it; a click signals the command
// id.
class BoardButton : public HandCursorButton {
    Q_OBJECT

public:
    explicit BoardButton(const QString& cmdId, QWidget* parent = nullptr);
    BoardButton(const QString& text, const QString& cmdId, QWidget* parent = nullptr);
    ~BoardButton() override;

    QString cmdId() const;
    void setCmdId(const QString& cmdId);
    // Kept for the next time the pointer enters.
    void setHoverStyleSheet(const QString& sheet);
    // Kept for the next time the pointer leaves, and applied at once.
    void setNormalStyleSheet(const QString& sheet);

signals:
    void sig_CMDIDSel(QString cmdId);

protected slots:
    void slot_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_cmdId;
    QString m_hoverSheet;
    QString m_normalSheet;
};

// A key of an on-screen keyboard: the hand while the pointer is over it.
class KeyboardButton : public HandCursorButton {
    Q_OBJECT

public:
    explicit KeyboardButton(QWidget* parent = nullptr);
    explicit KeyboardButton(const QString& text, QWidget* parent = nullptr);
    ~KeyboardButton() override;
};

// A text link: exactly as large as its text in its font (refitted whenever
// the text is set through this class and at every paint); a click signals
// the command id.
class KYRLinkButton : public HandCursorButton {
    Q_OBJECT

public:
    // Not fitted: there is no text yet.
    explicit KYRLinkButton(const QString& cmdId, QWidget* parent = nullptr);
    KYRLinkButton(const QString& text, const QString& cmdId, QWidget* parent = nullptr);
    ~KYRLinkButton() override;

    QString cmdId() const;
    void setCmdId(const QString& cmdId);
    virtual void setText(const QString& text);

signals:
    void sig_CMDIDSel(QString cmdId);

protected slots:
    void slot_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitToText();
    QString m_cmdId;
};

// Icons of 22 x 22 with the text beside them.
class KYRToolButton : public QToolButton {
    Q_OBJECT

public:
    explicit KYRToolButton(QWidget* parent = nullptr);
    explicit KYRToolButton(const QString& text, QWidget* parent = nullptr);
    ~KYRToolButton() override;
};

// Paints no focus rectangle.
class KYRRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit KYRRadioButton(QWidget* parent = nullptr);
    explicit KYRRadioButton(const QString& text, QWidget* parent = nullptr);
    ~KYRRadioButton() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An editable KYRComboBox whose edit lets the box's own background show.
class KYREditComboBox : public KYRComboBox {
    Q_OBJECT

public:
    explicit KYREditComboBox(QWidget* parent = nullptr);
    ~KYREditComboBox() override;
};

// Changed by its arrows, keys and wheel only: the text cannot be edited and
// there is no context menu.
class KYRSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit KYRSpinBox(QWidget* parent = nullptr);
    ~KYRSpinBox() override;
};

class KYRProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit KYRProgressBar(QWidget* parent = nullptr);
    ~KYRProgressBar() override;
};

// A picture stretched over the whole frame as its border image.
class BorderImage : public QFrame {
    Q_OBJECT

public:
    explicit BorderImage(const QString& imagePath, QWidget* parent = nullptr);
    ~BorderImage() override;

    void setImage(const QString& imagePath);
};

// A picture scaled into the frame keeping its proportions, over a
// transparent background.
class AdaptImage : public QFrame {
    Q_OBJECT

public:
    explicit AdaptImage(const QString& imagePath, QWidget* parent = nullptr);
    ~AdaptImage() override;

    void setImage(const QString& imagePath);
};

// Dark (rgb(20,25,30)), frameless, its content resized with it.
class KYRScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit KYRScrollArea(QWidget* parent = nullptr);
    ~KYRScrollArea() override;
};

// A square button with an 18 x 18 icon in its middle, transparent, coloured
// under the pointer and while pressed.
class IconButton : public KYRButton {
    Q_OBJECT

public:
    explicit IconButton(QWidget* parent = nullptr);
    explicit IconButton(const QString& iconPath, QWidget* parent = nullptr);
    ~IconButton() override;

    void setIcon(const QString& iconPath);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void init();
    QLabel* m_iconLabel = nullptr;  // child of the button
    QString m_iconPath;
};
