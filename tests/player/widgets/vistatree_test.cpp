// The skinned tree: its mouse rules, the indentation its bands reach over,
// the band pieces it paints (sampled from flat-colour test pictures, each
// piece and each part of a piece in a colour of its own), the check box it
// toggles and the skin icon it shows. Where the tree should act as a plain
// QTreeWidget does, one is the oracle.
#include "player/widgets/vistatree.h"
#include "tests/player/widgets/widgetapp.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using widgettest::Grab;
using widgettest::ShowActive;

namespace {

// The colours of one test band piece: its top-left 10 x 34 (`inner`), the
// rest of its top-left 14 x 36 (`rim`).
struct PieceColours {
    QRgb inner, rim;
};

PieceColours Piece(const char* name) {
    QImage image(QString(":/skin/tree_%1.png").arg(name));
    EXPECT_FALSE(image.isNull()) << name;
    return {image.pixel(0, 0), image.pixel(12, 0)};
}

// What the test pictures hold beyond the part any control may show.
QRgb Outside() { return QImage(":/skin/tree_selected_l.png").pixel(15, 39); }

constexpr QRgb kBackground = 0xff102030;  // the canvas the delegate paints on

// A tree of `columns` columns of the given widths, with a parent, a child
// and a grandchild (all texts empty, so no glyph lies over a band), all
// expanded. Item highlights are transparent, so that the bands under
// selected rows show.
struct TreeFixture {
    std::unique_ptr<VistaTreeWidget> tree = std::make_unique<VistaTreeWidget>();
    QTreeWidgetItem* parent = nullptr;
    QTreeWidgetItem* child = nullptr;
    QTreeWidgetItem* grandchild = nullptr;

    explicit TreeFixture(const std::vector<int>& widths) {
        tree->setColumnCount(int(widths.size()));
        for (size_t i = 0; i < widths.size(); ++i) tree->setColumnWidth(int(i), widths[i]);
        parent = new QTreeWidgetItem(tree.get());
        child = new QTreeWidgetItem(parent);
        grandchild = new QTreeWidgetItem(child);
        tree->expandAll();
        QPalette p = tree->palette();
        p.setColor(QPalette::Highlight, Qt::transparent);
        tree->setPalette(p);
        tree->resize(400, 200);
    }
    VistaDelegate* delegate() const { return static_cast<VistaDelegate*>(tree->itemDelegate()); }
    QModelIndex index(QTreeWidgetItem* item, int column = 0) const {
        QTreeWidgetItem* up = item->parent();
        return up ? tree->model()->index(up->indexOfChild(item), column, index(up))
                  : tree->model()->index(tree->indexOfTopLevelItem(item), column);
    }
};

// The delegate's painting of one cell at `rect` on a 400 x 60 canvas.
QImage PaintCell(const VistaDelegate* delegate, const QTreeView* view, const QModelIndex& index, QRect rect,
                 QStyle::State state) {
    QImage canvas(400, 60, QImage::Format_ARGB32);
    canvas.fill(kBackground);
    QStyleOptionViewItem option;
    option.rect = rect;
    option.state = QStyle::State_Enabled | state;
    option.widget = view;
    option.direction = Qt::LeftToRight;
    option.palette = view ? view->palette() : QApplication::palette();
    option.palette.setColor(QPalette::Highlight, Qt::transparent);
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    {
        QPainter painter(&canvas);
        delegate->paint(&painter, option, index);
    }
    return canvas;
}

// The colour of each pixel of a row of the canvas from x0 to x1 (exclusive),
// as runs: (first x, colour).
std::vector<std::pair<int, QRgb>> Runs(const QImage& image, int y, int x0, int x1) {
    std::vector<std::pair<int, QRgb>> runs;
    for (int x = x0; x < x1; ++x) {
        const QRgb c = image.pixel(x, y);
        if (runs.empty() || runs.back().second != c) runs.emplace_back(x, c);
    }
    return runs;
}

std::string Describe(const std::vector<std::pair<int, QRgb>>& runs) {
    std::string s;
    for (const auto& r : runs) s += std::to_string(r.first) + ":" + QString::number(r.second, 16).toStdString() + " ";
    return s;
}

}  // namespace

// ---------------------------------------------------------------- mouse

TEST(Tree, OnlyTheLeftButtonSelectsOrExpands) {
    struct Case {
        const char* what;
        Qt::MouseButton button;
        bool doubleClick;
        bool acts;  // selects (press) or collapses the expanded parent (double-click)
    } cases[] = {
        {"left press", Qt::LeftButton, false, true},      {"right press", Qt::RightButton, false, false},
        {"middle press", Qt::MiddleButton, false, false}, {"left double-click", Qt::LeftButton, true, true},
        {"right double-click", Qt::RightButton, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TreeFixture f({200});
        ShowActive(f.tree.get());
        f.tree->setCurrentItem(f.grandchild);
        QSignalSpy selections(f.tree.get(), &QTreeWidget::itemSelectionChanged);
        QWidget* viewport = f.tree->viewport();
        const QPoint at = f.tree->visualItemRect(f.parent).center();
        if (c.doubleClick) {
            // The row was clicked before, so that a double-click on it is
            // one to the view whatever its button.
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
            ASSERT_EQ(f.tree->currentItem(), f.parent);
            // As the window system sends a double-click: the second press
            // comes as the double-click event.
            QTest::mousePress(viewport, c.button, Qt::NoModifier, at);
            QTest::mouseRelease(viewport, c.button, Qt::NoModifier, at);
            QTest::mouseDClick(viewport, c.button, Qt::NoModifier, at);
            QTest::mouseRelease(viewport, c.button, Qt::NoModifier, at);
            EXPECT_EQ(f.parent->isExpanded(), !c.acts);
        } else {
            QTest::mousePress(viewport, c.button, Qt::NoModifier, at);
            EXPECT_EQ(f.tree->currentItem(), c.acts ? f.parent : f.grandchild);
            EXPECT_EQ(f.parent->isSelected(), c.acts);
            EXPECT_EQ(selections.count(), c.acts ? 1 : 0);
            QTest::mouseRelease(viewport, c.button, Qt::NoModifier, at);
        }
    }
}

// ---------------------------------------------------------------- bands

TEST(Tree, TheIndentationCountsAncestorsAndTheDecoratedRoot) {
    TreeFixture f({200});
    f.tree->setIndentation(20);
    struct Case {
        const char* what;
        QTreeWidgetItem* item;
        bool decorated;
        int indent;
    } cases[] = {
        {"grandchild, decorated", f.grandchild, true, 60}, {"grandchild", f.grandchild, false, 40},
        {"child, decorated", f.child, true, 40},           {"top level, decorated", f.parent, true, 20},
        {"top level", f.parent, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.tree->setRootIsDecorated(c.decorated);
        EXPECT_EQ(f.delegate()->levelIndent(f.index(c.item)), c.indent);
    }
    VistaDelegate viewless(nullptr, nullptr);
    EXPECT_EQ(viewless.levelIndent(f.index(f.grandchild)), 0);
}

TEST(Tree, InTheTreeTheBandOfADeepRowReachesOverItsIndentation) {
    TreeFixture f({300});
    f.tree->setIndentation(20);
    f.tree->setRootIsDecorated(true);
    ShowActive(f.tree.get());
    f.tree->setCurrentItem(f.grandchild);
    const QRect cell = f.tree->visualItemRect(f.grandchild);
    const QImage shot = Grab(f.tree->viewport());
    const PieceColours left = Piece("selected_l");
    const int y = cell.top() + 2;
    // 60 of indentation less the 7-pixel margin: the cap begins 53 pixels
    // left of the cell.
    EXPECT_EQ(cell.left(), 60);
    EXPECT_NE(shot.pixel(cell.left() - 54, y), left.inner) << Describe(Runs(shot, y, 0, 40));
    EXPECT_EQ(shot.pixel(cell.left() - 53, y), left.inner) << Describe(Runs(shot, y, 0, 40));
    EXPECT_EQ(shot.pixel(cell.left() - 53 + 9, y), left.inner);
    EXPECT_EQ(shot.pixel(cell.left() - 53 + 10, y), left.rim);
}

TEST(Tree, BandPiecesLieWhereTheirColumnsPutThem) {
    // x, y, w, h of the band: the cell less one pixel at top and bottom.
    const QRect cell(50, 10, 200, 22);
    const int y = cell.top() + 2;  // a row of the pieces' inner part
    const PieceColours sl = Piece("selected_l"), sm = Piece("selected_m"), sr = Piece("selected_r");
    const PieceColours hl = Piece("hover_l"), hm = Piece("hover_m"), hr = Piece("hover_r");
    struct Run {
        int x;
        QRgb colour;
    };
    struct Case {
        const char* what;
        std::vector<int> widths;  // of the tree's columns
        int column;
        QRect cell;
        QStyle::State state;
        bool viewless;
        std::vector<Run> runs;  // from cell.left() - 20 to cell.right() + 20
    } cases[] = {
        {"one column, selected (14 x 36 pieces, 7-pixel margins)",
         {200}, 0, cell, QStyle::State_Selected | QStyle::State_Active, false,
         // The middle stretches 14 pixels over 158: its rim begins at the
         // first pixel whose centre maps past source column 10, 71 + 113.
         {{30, kBackground}, {57, sl.inner}, {67, sl.rim}, {71, sm.inner}, {184, sm.rim}, {229, sr.inner},
          {239, sr.rim}, {243, kBackground}}},
        {"one column, hovered", {200}, 0, cell, QStyle::State_MouseOver | QStyle::State_Active, false,
         {{30, kBackground}, {57, hl.inner}, {67, hl.rim}, {71, hm.inner}, {184, hm.rim}, {229, hr.inner},
          {239, hr.rim}, {243, kBackground}}},
        {"one column, selected and hovered in an inactive window: the hover band", {200}, 0, cell,
         QStyle::State_Selected | QStyle::State_MouseOver, false,
         {{30, kBackground}, {57, hl.inner}, {67, hl.rim}, {71, hm.inner}, {184, hm.rim}, {229, hr.inner},
          {239, hr.rim}, {243, kBackground}}},
        {"one column, selected and hovered in the active window", {200}, 0, cell,
         QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_Active, false,
         {{30, kBackground}, {57, sl.inner}, {67, sl.rim}, {71, sm.inner}, {184, sm.rim}, {229, sr.inner},
          {239, sr.rim}, {243, kBackground}}},
        {"one column, selected in an inactive window", {200}, 0, cell, QStyle::State_Selected, false,
         {{30, kBackground}, {57, sl.inner}, {67, sl.rim}, {71, sm.inner}, {184, sm.rim}, {229, sr.inner},
          {239, sr.rim}, {243, kBackground}}},
        {"one column, neither", {200}, 0, cell, QStyle::State_Active, false, {{30, kBackground}}},
        {"three columns, first (10 x 34 pieces)", {200, 200, 200}, 0, cell, QStyle::State_Selected, false,
         {{30, kBackground}, {57, sl.inner}, {67, sm.inner}, {250, kBackground}}},
        {"three columns, middle", {200, 200, 200}, 1, cell, QStyle::State_Selected, false,
         {{30, kBackground}, {50, sm.inner}, {250, kBackground}}},
        {"three columns, last", {200, 200, 200}, 2, cell, QStyle::State_MouseOver, false,
         {{30, kBackground}, {50, hm.inner}, {233, hr.inner}, {243, kBackground}}},
        {"three columns, last of 18 pixels", {200, 200, 18}, 2, QRect(50, 10, 18, 22), QStyle::State_Selected, false,
         {{30, kBackground}, {50, sm.inner}, {51, sr.inner}, {61, kBackground}}},
        {"three columns, last of 17 pixels: the cap alone", {200, 200, 17}, 2, QRect(50, 10, 17, 22),
         QStyle::State_Selected, false, {{30, kBackground}, {50, sr.inner}, {67, kBackground}}},
        {"three columns, last of 5 pixels", {200, 200, 5}, 2, QRect(50, 10, 5, 22), QStyle::State_Selected, false,
         {{30, kBackground}, {50, sr.inner}, {58, kBackground}}},  // a band at least 8 wide
        {"no view: the middle over the cell", {200}, 0, cell, QStyle::State_Selected, true,
         {{30, kBackground}, {50, sm.inner}, {250, kBackground}}},
    };
    const QRgb outside = Outside();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TreeFixture f(c.widths);
        const QModelIndex index = f.index(f.parent, c.column);
        QImage canvas = PaintCell(f.delegate(), c.viewless ? nullptr : f.tree.get(), index, c.cell, c.state);
        std::vector<std::pair<int, QRgb>> want;
        for (const Run& r : c.runs) want.emplace_back(r.x, r.colour);
        const auto got = Runs(canvas, y, c.cell.left() - 20, c.cell.right() + 21);
        EXPECT_EQ(Describe(got), Describe(want));
        // Never more than the top-left 14 x 36 of a picture; every row of
        // the band but the top and bottom ones is covered.
        for (int yy = 0; yy < canvas.height(); ++yy)
            for (int x = 0; x < canvas.width(); ++x) ASSERT_NE(canvas.pixel(x, yy), outside) << x << "," << yy;
        if (c.runs.size() > 1) {
            EXPECT_EQ(canvas.pixel(c.cell.center().x(), c.cell.top()), kBackground);
            EXPECT_NE(canvas.pixel(c.cell.center().x(), c.cell.top() + 1), kBackground);
            EXPECT_NE(canvas.pixel(c.cell.center().x(), c.cell.bottom() - 1), kBackground);
            EXPECT_EQ(canvas.pixel(c.cell.center().x(), c.cell.bottom()), kBackground);
        }
    }
}

TEST(Tree, ParentRowsAreDarkSelectedOrNot) {
    TreeFixture f({100});
    auto* second = new QTreeWidgetItem(f.tree.get());  // a second top-level row, no children
    ShowActive(f.tree.get());
    for (QTreeWidgetItem* selected : {f.parent, f.child}) {
        f.tree->setCurrentItem(selected);
        const QImage shot = Grab(f.tree->viewport());
        // Right of the only column, where no item paints.
        auto colourOf = [&](QTreeWidgetItem* item) {
            return QColor(shot.pixel(300, f.tree->visualItemRect(item).center().y()));
        };
        EXPECT_EQ(colourOf(f.parent), QColor(19, 20, 24));
        EXPECT_EQ(colourOf(f.child), QColor(19, 20, 24));  // a parent too
        EXPECT_NE(colourOf(f.grandchild), QColor(19, 20, 24));
        EXPECT_NE(colourOf(second), QColor(19, 20, 24));
    }
}

// ---------------------------------------------------------------- check box and icon

namespace {

// The rectangle of the viewport in which two grabs differ.
QRect Difference(const QImage& a, const QImage& b) {
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) r |= QRect(x, y, 1, 1);
    return r;
}

}  // namespace

TEST(Tree, TheCheckBoxTogglesOnALeftReleaseOverTheDrawnBoxOnly) {
    TreeFixture f({300});
    f.parent->setCheckState(0, Qt::Checked);
    ShowActive(f.tree.get());
    QWidget* viewport = f.tree->viewport();
    const QImage checked = Grab(viewport);
    f.parent->setCheckState(0, Qt::Unchecked);
    const QImage unchecked = Grab(viewport);
    // Where the box's mark is drawn; the mark lies inside the box.
    const QRect mark = Difference(checked, unchecked);
    ASSERT_FALSE(mark.isEmpty());
    const QRect cell = f.tree->visualItemRect(f.parent);
    EXPECT_TRUE(cell.contains(mark));
    EXPECT_LT(mark.left(), cell.left() + 40);  // at the cell's left, after the 14-pixel shift
    const QPoint box = mark.center();
    // The middle of the cell, where a square of its own once lay.
    const QPoint middle(cell.x() + (cell.width() + 1) / 2 + 6, cell.y() + cell.height() / 2);

    struct Case {
        const char* what;
        Qt::MouseButton button;
        QPoint press, release;
        bool toggles;
    } cases[] = {
        {"left click on the box", Qt::LeftButton, box, box, true},
        {"left click on the box again", Qt::LeftButton, box, box, true},
        {"left click in the middle of the cell", Qt::LeftButton, middle, middle, false},
        {"right click on the box", Qt::RightButton, box, box, false},
        {"pressed on the box, released off it", Qt::LeftButton, box, middle, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Qt::CheckState before = f.parent->checkState(0);
        QTest::mousePress(viewport, c.button, Qt::NoModifier, c.press);
        EXPECT_EQ(f.parent->checkState(0), before);  // never on the press
        QTest::mouseRelease(viewport, c.button, Qt::NoModifier, c.release);
        EXPECT_EQ(f.parent->checkState(0) != before, c.toggles);
    }

    // Space toggles a plain tree's box, never this one's.
    QTreeWidget plain;
    auto* plainItem = new QTreeWidgetItem(&plain);
    plainItem->setCheckState(0, Qt::Unchecked);
    for (QTreeWidget* tree : {static_cast<QTreeWidget*>(f.tree.get()), &plain}) {
        ShowActive(tree);
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->setFocus();
        const Qt::CheckState before = tree->topLevelItem(0)->checkState(0);
        QTest::keyClick(tree->viewport(), Qt::Key_Space);
        EXPECT_EQ(tree->topLevelItem(0)->checkState(0) != before, tree == &plain);
    }
}

TEST(Tree, ASkinIconIsTheTopLeftOfItsPictureCentredInTheCell) {
    struct Case {
        const char* path;
        QRect cell;
        bool shown;
    } cases[] = {
        {":/skin/icon.png", QRect(50, 10, 100, 40), true},
        {":/skin/icon.png", QRect(51, 11, 101, 41), true},  // odd halves rounded toward zero
        {":/Skin/icon.png", QRect(50, 10, 100, 40), false},  // the picture exists; the prefix differs in case
        {"icon.png", QRect(50, 10, 100, 40), false},
    };
    const QRgb icon = QImage(":/skin/icon.png").pixel(0, 0);
    ASSERT_FALSE(QImage(":/Skin/icon.png").isNull());
    const QRgb outside = Outside();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.cell.width()));
        TreeFixture f({200});
        f.parent->setData(0, Qt::UserRole, QString(c.path));
        const QImage canvas = PaintCell(f.delegate(), f.tree.get(), f.index(f.parent), c.cell, QStyle::State_None);
        const QRect square(c.cell.x() + (c.cell.width() - 22) / 2, c.cell.y() + (c.cell.height() - 22) / 2, 22, 22);
        QRect drawn;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                ASSERT_NE(canvas.pixel(x, y), outside);
                if (canvas.pixel(x, y) == icon) drawn |= QRect(x, y, 1, 1);
            }
        EXPECT_EQ(drawn, c.shown ? square : QRect());
    }
}
