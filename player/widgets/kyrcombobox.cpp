/*
 * Draws a combo box and its popup rows without focus marks by clearing the focus state from a copy
 * of the style option before painting. The popup view is created at the first opening, and its
 * minimum width is set anew at each one.
 */
#include "player/widgets/kyrcombobox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

KYRListViewDelegate::KYRListViewDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
KYRListViewDelegate::~KYRListViewDelegate() = default;

void KYRListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem withoutFocus(option);
    withoutFocus.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, withoutFocus, index);
}

KYRListView::KYRListView(QWidget* parent) : QListView(parent) {
    setAlternatingRowColors(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new KYRListViewDelegate(this));
}
KYRListView::~KYRListView() = default;

KYRComboBox::KYRComboBox(QWidget* parent) : QComboBox(parent) { m_bPopupInstalled = false; }
KYRComboBox::~KYRComboBox() = default;

void KYRComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void KYRComboBox::InitPopupView() {
    setContextMenuPolicy(Qt::NoContextMenu);
    // The combo box takes ownership of the view, and the view owns its delegate.
    setView(new KYRListView(this));
}

void KYRComboBox::showPopup() {
    if (!m_bPopupInstalled) {
        InitPopupView();
        m_bPopupInstalled = true;
    }
    const int w = minimumSizeHint().width();
    // Worked out at each opening because the item count may have changed. With a hint of 100 and
    // room for 10 items, 11 items give 100 and 10 give 76; qMax keeps a hint below 24 from going
    // negative.
    view()->setMinimumWidth(count() > maxVisibleItems() ? w : qMax(0, w - 24));
    QComboBox::showPopup();
}
