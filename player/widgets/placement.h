// Where the floating dialogs of the widget set go when they are shown.
#pragma once

#include <QPoint>
#include <QWidget>

// Moves the dialog to its parent's position (for a top-level parent, where
// its frame lies on the screen) plus the offset. A dialog without parent is
// left where the window system puts it.
inline void moveFromParent(QWidget* dialog, const QWidget* parent, const QPoint& offset) {
    if (parent) dialog->move(parent->pos() + offset);
}

// The offset that centres the dialog over its parent by both sizes as they
// are now, halves rounded toward zero; (0, 0) without parent.
inline QPoint centreOffset(const QWidget* dialog, const QWidget* parent) {
    if (!parent) return QPoint();
    return QPoint((parent->width() - dialog->width()) / 2, (parent->height() - dialog->height()) / 2);
}
