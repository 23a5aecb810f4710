/*
 * Paints tree rows over a highlight band made of three skin pictures, and toggles check boxes
 * itself. The tree's constructor installs the delegate; drawRow fills a row's background, then the
 * base class has the delegate paint each cell: band first, then Qt's content, then an optional
 * centred icon. Painting and editorEvent both take the content rectangle from contentOption, so a
 * check box is hit where it is drawn; a change to that shift must stay in this one place.
 */
#include "player/widgets/vistatree.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {

// The three pieces of one band.
struct Band {
    QPixmap left, middle, right;
};

// Builds names such as ":/skin/tree_hover_m.png". A picture that fails to load gives a null
// pixmap, which draws nothing.
Band loadBand(bool selected) {
    const QString kind = selected ? QStringLiteral("selected") : QStringLiteral("hover");
    return Band{QPixmap(QString(":/skin/tree_%1_l.png").arg(kind)),
                QPixmap(QString(":/skin/tree_%1_m.png").arg(kind)),
                QPixmap(QString(":/skin/tree_%1_r.png").arg(kind))};
}

// A piece stretched over its target; a target with no width (a cell too
// narrow for the margins) shows nothing rather than a mirrored picture.
void drawPiece(QPainter* painter, const QRect& target, const QPixmap& piece, const QRect& source) {
    if (target.width() <= 0 || target.height() <= 0) return;
    painter->drawPixmap(target, piece, source);
}

constexpr int kCheckShift = 14;  // the room a checkable item's content gives up at the left
constexpr int kSkinIcon = 22;

}  // namespace

// ---------------------------------------------------------------- delegate

VistaDelegate::VistaDelegate(QTreeView* view, QObject* parent) : QStyledItemDelegate(parent), m_view(view) {}
VistaDelegate::~VistaDelegate() = default;

// Counts the ancestors up to the invalid root index, plus one step when the root is decorated. An
// item two levels below the top, with indentation 20 and a decorated root, gives 3 * 20 = 60.
int VistaDelegate::levelIndent(const QModelIndex& index) const {
    if (!m_view) return 0;
    int steps = 0;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++steps;
    if (m_view->rootIsDecorated()) ++steps;
    return m_view->indentation() * steps;
}

QStyleOptionViewItem VistaDelegate::contentOption(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem content(option);
    content.state &= ~QStyle::State_HasFocus;
    // Only the left edge moves, so the content gets 14 pixels narrower and keeps its right edge.
    // Column 0 alone is shifted, even if other columns carry a check state.
    if (index.column() == 0 && index.data(Qt::CheckStateRole).isValid())
        content.rect.setLeft(content.rect.left() + kCheckShift);
    return content;
}

void VistaDelegate::paintBand(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    const bool active = option.state & QStyle::State_Active;

    // Row mode: the view selects whole rows; the band then runs over the
    // visible sections as one piece.
    const auto* view = qobject_cast<const QTreeView*>(option.widget);
    // Outside row mode first and last stay false, so each highlighted cell gets just the middle
    // piece, without ends.
    const bool rowMode = view && view->selectionBehavior() == QAbstractItemView::SelectRows && index.model();
    bool single = false, first = false, last = false;
    if (rowMode) {
        const QHeaderView* header = view->header();
        single = header->count() - header->hiddenSectionCount() == 1;
        // Ends are found by visual position among the visible sections, not by logical index. With
        // three unmoved sections and section 0 hidden, section 1 is first and section 2 is last.
        const int here = header->visualIndex(index.column());
        first = last = true;
        for (int logical = 0; logical < header->count(); ++logical) {
            if (header->isSectionHidden(logical)) continue;
            const int visual = header->visualIndex(logical);
            if (visual < here) first = false;
            if (visual > here) last = false;
        }
    }

    QSize size = option.rect.size();
    if (rowMode && size.width() < 8) size.setWidth(8);
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    // With a size equal to the cell this returns the cell unchanged. Alignment matters only for a
    // cell widened to 8 pixels: a 4-pixel cell aligned left, in a left-to-right layout, keeps its
    // left edge and runs 4 pixels past its right one.
    QRect band = QStyle::alignedRect(option.direction,
                                     alignment.isValid() ? Qt::Alignment(alignment.toInt()) : Qt::AlignLeft, size,
                                     option.rect);
    band.adjust(0, 1, 0, -1);

    if (rowMode && single) {
        // The band starts back at the row's beginning, left of the indentation; setLeft keeps the
        // right edge, so the width grows by the same amount.
        band.setLeft(band.left() - levelIndent(index));
        const int x = band.x(), y = band.y(), w = band.width(), h = band.height();
        // At most one of the two is true. A selected row under the pointer shows the selected band
        // in an active window and the hover band in an inactive one.
        const bool showSelected = selected && (active || !hover);
        const bool showHover = hover && (!selected || !active);
        if (!showSelected && !showHover) return;
        const Band pieces = loadBand(showSelected);
        const QRect source(0, 0, 14, 36);
        // The band keeps 7 pixels free at both ends. For w = 200 the left piece covers 7 to 20,
        // the middle 21 to 178 and the right 179 to 192, relative to x. At w = 42 or less the
        // middle vanishes.
        drawPiece(painter, QRect(x + 7, y, 14, h), pieces.left, source);
        drawPiece(painter, QRect(x + 21, y, w - 42, h), pieces.middle, source);
        drawPiece(painter, QRect(x + w - 21, y, 14, h), pieces.right, source);
        return;
    }

    if (!selected && !hover) return;
    // With several sections selection wins over hover, whether the window is active or not.
    const Band pieces = loadBand(selected);
    const QRect source(0, 0, 10, 34);
    const int x = band.x(), y = band.y(), w = band.width(), h = band.height();
    if (first) {
        const int indent = levelIndent(index);
        // Needs more than 17 pixels, the 7-pixel margin plus the 10-pixel end; otherwise the end
        // piece is squeezed over the whole band. With w = 100 and no indent, the end covers 7 to
        // 16 and the middle runs from 17 to the cell's right edge, where the next section's band
        // continues it.
        if (w + indent - 7 > 10) {
            drawPiece(painter, QRect(x - indent + 7, y, 10, h), pieces.left, source);
            drawPiece(painter, QRect(x - indent + 17, y, w + indent - 17, h), pieces.middle, source);
        } else {
            drawPiece(painter, band, pieces.left, source);
        }
    } else if (last) {
        // Mirror of the first cell: for w = 100 the middle covers 0 to 82 and the end 83 to 92,
        // leaving 7 pixels free.
        if (w > 17) {
            drawPiece(painter, QRect(x, y, w - 17, h), pieces.middle, source);
            drawPiece(painter, QRect(x + w - 17, y, 10, h), pieces.right, source);
        } else {
            drawPiece(painter, band, pieces.right, source);
        }
    } else {
        drawPiece(painter, band, pieces.middle, source);
    }
}

void VistaDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    paintBand(painter, option, index);
    QStyledItemDelegate::paint(painter, contentOption(option, index), index);

    // The role may hold other data: a value that does not read as a string starting with the skin
    // prefix draws no icon.
    const QString icon = index.data(Qt::UserRole).toString();
    if (icon.startsWith(QLatin1String(":/skin/"), Qt::CaseSensitive)) {
        const QRect& r = option.rect;
        painter->save();
        // Centred in the full cell, not in the shifted content: a 60 x 40 cell puts the icon 19
        // pixels in and 9 down. Only the picture's top-left 22 x 22 pixels are used.
        painter->drawPixmap(QRect(r.x() + (r.width() - kSkinIcon) / 2, r.y() + (r.height() - kSkinIcon) / 2, kSkinIcon,
                                  kSkinIcon),
                            QPixmap(icon), QRect(0, 0, kSkinIcon, kSkinIcon));
        painter->restore();
    }
}

bool VistaDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    const Qt::ItemFlags flags = model->flags(index);
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled) || !(option.state & QStyle::State_Enabled))
        return false;
    const QVariant check = index.data(Qt::CheckStateRole);
    if (!check.isValid()) return false;
    switch (event->type()) {
    // Only mouse events may pass, because the cast to QMouseEvent below relies on it.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        break;
    default:
        return false;
    }
    // The box is where painting puts it: at the left of the content's
    // rectangle, as the style lays out a checkable item.
    QStyleOptionViewItem content = contentOption(option, index);
    // Fills in the item's features, among them the check indicator; without that the style would
    // report no box to hit.
    initStyleOption(&content, index);
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &content, widget);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!box.contains(mouse->pos())) return false;
    // Other mouse events inside the box are consumed without a change, so the state flips once per
    // click, on the left button's release.
    if (event->type() != QEvent::MouseButtonRelease || mouse->button() != Qt::LeftButton) return true;
    // A partially checked item becomes checked.
    const Qt::CheckState next = check.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    return model->setData(index, next, Qt::CheckStateRole);
}

// ---------------------------------------------------------------- tree

VistaTreeWidget::VistaTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(32, 32));
    setUniformRowHeights(true);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // With no indentation levelIndent() returns 0 and children line up with their parents, unless
    // a caller sets another value later.
    setIndentation(0);

    QPalette colours = palette();
    colours.setColor(QPalette::AlternateBase, QColor(255, 255, 255));
    colours.setColor(QPalette::Base, QColor(236, 243, 244));
    colours.setColor(QPalette::Window, QColor(255, 255, 255));
    colours.setColor(QPalette::Text, QColor(75, 80, 88));
    setPalette(colours);

    setFrameStyle(QFrame::StyledPanel);
    setStyleSheet(
        "VistaTreeWidget { border-left: 1px solid rgb(101,203,241);\t\t\t\t   "
        "border-top: 1px solid rgb(205,213,214);}");

    // The first argument is the view to measure, the second the owner: setItemDelegate does not
    // take ownership, so the parent deletes the delegate.
    setItemDelegate(new VistaDelegate(this, this));

    QHeaderView* head = header();
    head->setSectionsMovable(false);
    head->setStretchLastSection(false);
    head->setDefaultAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    head->setTextElideMode(Qt::ElideRight);
}
VistaTreeWidget::~VistaTreeWidget() = default;

void VistaTreeWidget::mousePressEvent(QMouseEvent* event) {
    // Other buttons never reach the base class, so a right or middle press does not change the
    // selection.
    if (event->button() == Qt::LeftButton) QTreeView::mousePressEvent(event);
}

void VistaTreeWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) QTreeView::mouseDoubleClickEvent(event);
}

void VistaTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Rows are numbered among their siblings, so the striping restarts under each parent. A row
    // with children is filled again in the dark colour, which therefore has to come second; both
    // fills precede the base call so that the cells are drawn over them.
    if (!header()->stretchLastSection() && index.row() % 2 != 0) painter->fillRect(option.rect, QColor(255, 255, 255));
    if (model()->hasChildren(index)) painter->fillRect(option.rect, QColor(19, 20, 24));
    QTreeView::drawRow(painter, option, index);
}
