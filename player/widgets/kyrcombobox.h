// The styled combo box and the list view it pops up.
#pragma once

#include <QComboBox>
#include <QListView>
#include <QStyledItemDelegate>

// Paints its items without a focus rectangle.
class KYRListViewDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit KYRListViewDelegate(QObject* parent = nullptr);
    ~KYRListViewDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Alternating rows, items not editable, painted by a KYRListViewDelegate.
class KYRListView : public QListView {
    Q_OBJECT

public:
    explicit KYRListView(QWidget* parent = nullptr);
    ~KYRListView() override;
};

// A combo box without focus rectangle whose popup is a KYRListView, installed
// at the first opening (not at construction). At every opening the popup is
// as wide as the box's minimum size hint when it scrolls (more items than
// maxVisibleItems()), and 24 pixels narrower otherwise.
class KYRComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit KYRComboBox(QWidget* parent = nullptr);
    ~KYRComboBox() override;

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Gives the box no context menu and a KYRListView as its popup.
    void InitPopupView();

private:
    bool m_bPopupInstalled = false;
};
