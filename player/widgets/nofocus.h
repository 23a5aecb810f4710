// Controls of the widget set never show keyboard focus: they draw what their
// Qt base draws, from the base's own style option, with the focus bit
// cleared - so a focused control looks exactly like one without focus.
#pragma once

#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QWidget>

inline void drawWithoutFocus(QWidget* control, QStyle::ControlElement element, QStyleOption& option) {
    option.state &= ~QStyle::State_HasFocus;
    QStylePainter(control).drawControl(element, option);
}
