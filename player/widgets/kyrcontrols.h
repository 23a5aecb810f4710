// The player's styled controls: thin subclasses of the Qt widgets that carry
// their own class names, so that style sheets select them by type ("KYRLabel
// { ... }"), and that never paint a focus rectangle - a focused control looks
// exactly like one without focus, while focus itself moves as usual.
// GUI thread only; every control belongs to the parent it is built with.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

class KYRLabel : public QLabel {
    Q_OBJECT

public:
    explicit KYRLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    explicit KYRLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~KYRLabel() override;
};

// No context menu.
class KYRLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit KYRLineEdit(QWidget* parent = nullptr);
    explicit KYRLineEdit(const QString& text, QWidget* parent = nullptr);
    ~KYRLineEdit() override;

private:
    void init();
};

class KYRButton : public QPushButton {
    Q_OBJECT

public:
    explicit KYRButton(QWidget* parent = nullptr);
    explicit KYRButton(const QString& text, QWidget* parent = nullptr);
    ~KYRButton() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A KYRButton under a class name of its own, for sheets that style it apart.
class KYRPushButton : public KYRButton {
    Q_OBJECT

public:
    explicit KYRPushButton(QWidget* parent = nullptr);
    explicit KYRPushButton(const QString& text, QWidget* parent = nullptr);
    ~KYRPushButton() override;
};

class KYRCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit KYRCheckBox(QWidget* parent = nullptr);
    explicit KYRCheckBox(const QString& text, QWidget* parent = nullptr);
    ~KYRCheckBox() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A position slider that jumps to where it is clicked and cannot be dragged.
//
// A left click on an enabled slider maps its x position linearly onto the
// range (v = x / width * (maximum - minimum) + minimum, truncated toward
// zero; the horizontal position whatever the orientation). When v lies more
// than one page step from the value, the click is taken: the value becomes v
// and sig_clicked(v) follows, so that a receiver reading value() sees v; the
// press then goes no further, so QSlider neither steps by a page nor starts
// repeating while the button is held. Any other press (another button, a
// disabled slider, a click within one page step) is QSlider's as usual.
// Keys and the wheel move it as they move a QSlider.
class KYRSlider : public QSlider {
    Q_OBJECT

public:
    explicit KYRSlider(QWidget* parent = nullptr);
    explicit KYRSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~KYRSlider() override;

signals:
    void sig_clicked(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

// Frameless, with a translucent background outside what the style sheet
// paints.
class KYRMenu : public QMenu {
    Q_OBJECT

public:
    explicit KYRMenu(QWidget* parent = nullptr);
    explicit KYRMenu(const QString& title, QWidget* parent = nullptr);
    ~KYRMenu() override;

private:
    void init();
};
