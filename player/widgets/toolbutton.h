// A push button that may carry a drop-down menu (a KYRMenu) behind an arrow
// in its rightmost 23 pixels. Only a press in that arrow area opens the
// menu, which then shows under the arrow (its top-left at the button's
// bottom edge, 24 pixels left of its right edge); a press elsewhere acts as
// on a plain push button. The arrow is drawn from the skin's picture
// ":/skin/combox_arrow.png": its first 23 x 23 cell normally and while
// pressed, the second under the pointer, with a separator left of the
// arrow while pressed or under the pointer.
// GUI thread only.
#pragma once

#include <QPushButton>

class ToolButton : public QPushButton {
    Q_OBJECT

public:
    ToolButton(const QString& text, bool withMenu, QWidget* parent = nullptr);
    ~ToolButton() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bPressed = false;
    bool m_bWithMenu;
};
