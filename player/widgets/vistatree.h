// A tree list painted from the skin: whole-row single selection; a selected
// or hovered row gets a rounded band (left cap, stretched middle, right cap)
// from the pictures ":/skin/tree_selected_{l,m,r}.png" and
// ":/skin/tree_hover_{l,m,r}.png"; parent rows are dark; an item may show a
// small skin icon (its Qt::UserRole text, when that is a ":/skin/" path) and
// a check box that toggles with the left mouse button.
//
// Band geometry, with x, y, w, h the cell less one pixel at top and bottom:
// - a tree showing one column uses the top-left 14 x 36 of each picture;
//   the band reaches left over the item's indentation (levelIndent) and
//   keeps a 7-pixel margin at both ends: left cap 14 wide at x + 7, middle
//   from x + 21 to x + w - 21, right cap 14 wide at x + w - 21;
// - with several columns the top-left 10 x 34 is used: the first column
//   holds the left cap (over the indentation, 7 pixels in) and the middle,
//   the last the middle and a 10-pixel right cap ending 7 pixels before
//   the edge, any other column the middle; a first column too narrow for
//   the cap shows only the cap stretched over the cell, and so does a last
//   column of 17 pixels or less.
// The selected band shows when the row is selected and the window is
// active or the pointer is elsewhere; otherwise the hover band shows while
// the pointer is on the row.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QTreeWidget>

class VistaDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // `view` may be null: then nothing is indented and only the plain band
    // rules apply.
    VistaDelegate(QTreeView* view, QObject* parent);
    ~VistaDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Toggles the check box on a left release over the drawn box; every
    // other mouse event over the box is taken without change; keys never
    // toggle.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // How far the item's content is indented in the view: one step per
    // ancestor, one more when the root is decorated; 0 without a view.
    int levelIndent(const QModelIndex& index) const;

private:
    // The option the item's content is painted with: without focus, and
    // for a checkable item of column 0 moved 14 pixels right.
    QStyleOptionViewItem contentOption(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintBand(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QPointer<QTreeView> m_view;  // not owned; null once the view is gone
};

class VistaTreeWidget : public QTreeWidget {
    Q_OBJECT

public:
    explicit VistaTreeWidget(QWidget* parent = nullptr);
    ~VistaTreeWidget() override;

protected:
    // Only the left button selects, opens or expands; other buttons do nothing.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
