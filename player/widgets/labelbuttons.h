// Buttons built from labels: a rounded panel holding an icon label and a
// text label, with four looks (normal, under the pointer, pressed,
// disabled), each a set of literal style sheets. TextBesideIconButton shows
// a 32 x 32 icon left of its text, cut from a strip of four cells (normal,
// hover, pressed, disabled, left to right); TextUnderIconButton shows its
// whole picture at 22 x 22 above its text.
//
// A left press shows the pressed look; a left release inside the button
// shows the hover look and signals clicked(); a release outside signals
// nothing. A disabled button ignores the pointer and the focus and shows
// the disabled look, which is applied when the button becomes disabled (or
// is built disabled) - never while painting, where a new sheet would ask
// for another paint for ever. Painting centres the two labels together.
//
// The shared base carries no meta-object of its own: the sheets select the
// concrete class names. GUI thread only.
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

class LabelButton : public QLabel {
public:
    // Shows the icon file (a strip of cells, or a whole picture).
    void setIcon(const QString& iconPath);
    void setText(const QString& text);

protected:
    enum Look { Normal, Hover, Pressed, Disabled, Looks };
    struct Sheets {
        const char* button[Looks];
        const char* icon[Looks];  // with %1 for the icon path
        const char* text[Looks];
        QSize iconSize;
        bool textUnder;  // else beside
    };

    LabelButton(const Sheets& sheets, const QString& iconPath, const QString& text, QWidget* parent);

    virtual void emitClicked() = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLook(Look look);
    void placeLabels();

    const Sheets& m_sheets;
    Look m_look = Normal;
    QLabel* m_iconLabel;  // children of the button
    QLabel* m_textLabel;
    QString m_iconPath;
    QString m_text;
};

class TextBesideIconButton : public LabelButton {
    Q_OBJECT

public:
    explicit TextBesideIconButton(QWidget* parent = nullptr);
    explicit TextBesideIconButton(const QString& text, QWidget* parent = nullptr);
    TextBesideIconButton(const QString& iconPath, const QString& text, QWidget* parent = nullptr);
    ~TextBesideIconButton() override;

signals:
    void clicked();

protected:
    void emitClicked() override;

private:
    static const Sheets s_sheets;
};

class TextUnderIconButton : public LabelButton {
    Q_OBJECT

public:
    explicit TextUnderIconButton(QWidget* parent = nullptr);
    explicit TextUnderIconButton(const QString& text, QWidget* parent = nullptr);
    TextUnderIconButton(const QString& iconPath, const QString& text, QWidget* parent = nullptr);
    ~TextUnderIconButton() override;

signals:
    void clicked();

protected:
    void emitClicked() override;

private:
    static const Sheets s_sheets;
};
