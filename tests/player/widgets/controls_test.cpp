// The styled controls and the application style, driven by QTest input on
// the offscreen platform. Where a control should act as its Qt base does, a
// plain Qt widget under the same input is the oracle; looks are compared as
// grabs of the same widget in two states, never with stored pictures.
#include "player/widgets/kyrcombobox.h"
#include "player/widgets/kyrcontrols.h"
#include "player/widgets/kyrstyle.h"
#include "player/widgets/morecontrols.h"
#include "tests/player/widgets/widgetapp.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>

using widgettest::Grab;
using widgettest::ShowActive;

namespace {

// A 200-pixel slider over 0..100 with page step 10, shown as its own window
// so that input can go through the window as the window system sends it.
template <class Slider>
std::unique_ptr<Slider> MakeSlider(Qt::Orientation orientation = Qt::Horizontal, int value = 0) {
    auto slider = std::make_unique<Slider>(orientation, nullptr);
    // The range is set before the value, because setValue clamps to the range in force at that
    // moment.
    slider->setRange(0, 100);
    slider->setPageStep(10);
    slider->setValue(value);
    // Two pixels stand for one unit: x = 150 is 150 * 100 / 200 = 75. The upright slider is 200
    // wide as well, so the same x falls inside it too.
    slider->setFixedSize(200, orientation == Qt::Horizontal ? 24 : 200);
    slider->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(slider.get()));
    return slider;
}

// What one press did, read at two moments: the repeating action and the down state last only while
// the button is held, so they are taken before the release.
struct PressResult {
    int valueHeld;      // while the button is still down
    int valueReleased;  // after the release
    QAbstractSlider::SliderAction repeat;  // what the slider repeats while held
    bool down;
};

// What a slider repeats while its button is held (protected in Qt).
struct RepeatOf : QSlider {
    // Protected access needs the member named through the derived class, yet the resulting pointer
    // is to a member of the base that declares it. It can be applied to a plain QSlider without a
    // cast, and no RepeatOf is made.
    static SliderAction of(const QSlider* s) { return (s->*(&RepeatOf::repeatAction))(); }
};

// The input goes to the window, so Qt itself finds the receiver. The slider has to be a shown
// window of its own: then windowHandle() is not null and the window's coordinates are the
// slider's.
PressResult Press(QSlider* slider, Qt::MouseButton button, QPoint at) {
    QWindow* window = slider->windowHandle();
    QTest::mousePress(window, button, Qt::NoModifier, at);
    PressResult r{slider->value(), 0, RepeatOf::of(slider), slider->isSliderDown()};
    QTest::mouseRelease(window, button, Qt::NoModifier, at);
    r.valueReleased = slider->value();
    return r;
}

}  // namespace

TEST(Slider, ClicksFarFromTheValueJumpThereAndSignalWhatTheSliderShows) {
    struct Case {
        int x;
        int value;  // set and signalled
    } cases[] = {{150, 75}, {199, 99} /* 99.5 truncated, never 100 */, {60, 30}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        // The click at x = 0 asks for 0, so that slider starts at 50; starting from 0 the distance
        // would be 0, within a page step and no jump.
        auto slider = MakeSlider<KYRSlider>(Qt::Horizontal, c.x == 0 ? 50 : 0);
        QSignalSpy spy(slider.get(), &KYRSlider::sig_clicked);
        // -1 is outside the range, so a signal that never came cannot pass for one. The lambda
        // reads the slider during the signal, which shows that the value is set before the signal
        // goes out.
        int shownWhenSignalled = -1;
        QObject::connect(slider.get(), &KYRSlider::sig_clicked, [&] { shownWhenSignalled = slider->value(); });
        PressResult r = Press(slider.get(), Qt::LeftButton, QPoint(c.x, 12));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.value);
        EXPECT_EQ(shownWhenSignalled, c.value);
        // Taken clicks go no further: no page step, nothing repeating while held.
        EXPECT_EQ(r.valueHeld, c.value);
        EXPECT_EQ(r.repeat, QAbstractSlider::SliderNoAction);
        EXPECT_FALSE(r.down);
        EXPECT_EQ(r.valueReleased, c.value);
    }
}

// A press is taken over when it is the left button, on an enabled slider, more than one page step
// from the value; each row breaks one of these conditions. Both sliders get the same start and the
// same press, so whatever the plain one does is the expectation.
TEST(Slider, OtherPressesActAsOnAPlainSliderAndNeverSignal) {
    struct Case {
        const char* what;
        Qt::MouseButton button;
        int x;
        int value;
        bool enabled;
    } cases[] = {
        {"within one page step", Qt::LeftButton, 15, 0, true},  // 7.5 -> 7, |7 - 0| <= 10
        {"on the handle", Qt::LeftButton, 100, 50, true},
        {"exactly one page step away", Qt::LeftButton, 120, 50, true},  // 60 - 50 = 10
        {"right button", Qt::RightButton, 150, 0, true},
        {"middle button", Qt::MiddleButton, 150, 0, true},
        {"disabled", Qt::LeftButton, 150, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ours = MakeSlider<KYRSlider>(Qt::Horizontal, c.value);
        auto plain = MakeSlider<QSlider>(Qt::Horizontal, c.value);
        ours->setEnabled(c.enabled);
        plain->setEnabled(c.enabled);
        QSignalSpy spy(ours.get(), &KYRSlider::sig_clicked);
        PressResult a = Press(ours.get(), c.button, QPoint(c.x, 12));
        PressResult b = Press(plain.get(), c.button, QPoint(c.x, 12));
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(a.valueHeld, b.valueHeld);
        EXPECT_EQ(a.repeat, b.repeat);
        EXPECT_EQ(a.down, b.down);
        EXPECT_EQ(a.valueReleased, b.valueReleased);
    }
}

// Width and height are both 200, so the result tells which one counts: x = 150 gives 75, while y =
// 10 would give 5, or 95 counted from the bottom.
TEST(Slider, AVerticalSliderTakesTheHorizontalPosition) {
    auto slider = MakeSlider<KYRSlider>(Qt::Vertical, 0);
    QSignalSpy spy(slider.get(), &KYRSlider::sig_clicked);
    PressResult r = Press(slider.get(), Qt::LeftButton, QPoint(150, 10));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 75);
    EXPECT_EQ(r.valueReleased, 75);
}

TEST(Slider, TheHandleCannotBeDragged) {
    auto ours = MakeSlider<KYRSlider>(Qt::Horizontal, 50);
    auto plain = MakeSlider<QSlider>(Qt::Horizontal, 50);
    for (QSlider* s : {static_cast<QSlider*>(ours.get()), static_cast<QSlider*>(plain.get())}) {
        QWindow* window = s->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 12));
        // The pointer travels 80 pixels from the middle of the handle, at least 40 units, so the
        // plain slider should end near 90; the bound of 80 below leaves some room.
        for (int x = 110; x <= 180; x += 10) QTest::mouseMove(window, QPoint(x, 12));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(180, 12));
    }
    EXPECT_GT(plain->value(), 80);  // the same input drags a plain slider
    EXPECT_EQ(ours->value(), 50);
}

TEST(Slider, KeysAndTheWheelMoveItAsAPlainSliderWithoutSignal) {
    auto ours = MakeSlider<KYRSlider>(Qt::Horizontal, 40);
    auto plain = MakeSlider<QSlider>(Qt::Horizontal, 40);
    QSignalSpy spy(ours.get(), &KYRSlider::sig_clicked);
    // The steps build on each other, all on one pair of sliders: from 40 the keys lead to 41, 51,
    // 50, 100 and 0. The wheel follows "home" so that it has room to go up, and "wheel back" comes
    // after it so that there is something to go down.
    struct Step {
        const char* what;
        std::function<void(QSlider*)> act;
    } steps[] = {
        {"right", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Right); }},
        {"page up", [](QSlider* s) { QTest::keyClick(s, Qt::Key_PageUp); }},
        {"left", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Left); }},
        {"end", [](QSlider* s) { QTest::keyClick(s, Qt::Key_End); }},
        {"home", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Home); }},
        {"wheel",
         [](QSlider* s) {
             // 120 is one notch of a common wheel, in the eighths of a degree that angleDelta
             // counts. sendEvent takes no ownership, so the event can live on the stack.
             QWheelEvent wheel(QPointF(100, 12), QPointF(s->mapToGlobal(QPoint(100, 12))), QPoint(), QPoint(0, 120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(s, &wheel);
         }},
        {"wheel back",
         [](QSlider* s) {
             QWheelEvent wheel(QPointF(100, 12), QPointF(s->mapToGlobal(QPoint(100, 12))), QPoint(), QPoint(0, -240),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(s, &wheel);
         }},
    };
    int moved = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Two sliders that both stand still are equal too, so the plain slider's moves are
        // counted, and below every step must have made one.
        const int before = plain->value();
        step.act(ours.get());
        step.act(plain.get());
        EXPECT_EQ(ours->value(), plain->value());
        moved += plain->value() != before;
    }
    EXPECT_EQ(moved, int(std::size(steps)));
    EXPECT_EQ(spy.count(), 0);
}

// ---------------------------------------------------------------- looks

namespace {

// Grabs of a control in a shown, active window with and without keyboard
// focus.
std::pair<QImage, QImage> FocusGrabs(QWidget* control) {
    // The control is only borrowed, by a window on this stack. A QWidget deletes its children, so
    // the control must be taken out again before the function ends. `other` is declared after the
    // window, so it is destroyed first and detaches itself.
    QWidget window;
    QHBoxLayout layout(&window);
    QLineEdit other;  // somewhere else for the focus to be
    control->setParent(&window);
    layout.addWidget(control);
    layout.addWidget(&other);
    ShowActive(&window);
    control->setFocus();
    // The focus change and the repaint it asks for are handled before the picture is taken.
    // hasFocus() is true only in an active window, hence ShowActive above; without the check, two
    // equal pictures could mean that the focus never came.
    QApplication::processEvents();
    EXPECT_TRUE(control->hasFocus());
    QImage focused = Grab(control);
    other.setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(control->hasFocus());
    QImage unfocused = Grab(control);
    control->setParent(nullptr);
    return {focused, unfocused};
}

}  // namespace

TEST(Looks, FocusedControlsLookUnfocused) {
    struct Case {
        const char* what;
        std::unique_ptr<QWidget> ours;
        std::unique_ptr<QWidget> plain;
    };
    // Hands back the pointer it was given, so that making, filling and wrapping a box fit in one
    // table entry; the unique_ptr there becomes the owner.
    auto combo = [](QComboBox* c) {
        c->addItems({"first", "second"});
        return c;
    };
    Case cases[] = {
        {"button", std::make_unique<KYRButton>("Press"), std::make_unique<QPushButton>("Press")},
        {"push button", std::make_unique<KYRPushButton>("Press"), std::make_unique<QPushButton>("Press")},
        {"check box", std::make_unique<KYRCheckBox>("Check"), std::make_unique<QCheckBox>("Check")},
        {"radio button", std::make_unique<KYRRadioButton>("Radio"), std::make_unique<QRadioButton>("Radio")},
        {"combo box", std::unique_ptr<QWidget>(combo(new KYRComboBox)), std::unique_ptr<QWidget>(combo(new QComboBox))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.ours->setFocusPolicy(Qt::StrongFocus);
        c.plain->setFocusPolicy(Qt::StrongFocus);
        auto ours = FocusGrabs(c.ours.get());
        auto plain = FocusGrabs(c.plain.get());
        EXPECT_NE(plain.first, plain.second);  // this style does paint focus on the Qt widget
        EXPECT_EQ(ours.first, ours.second);
    }
}

TEST(Looks, TheCurrentItemOfTheListViewHasNoFocusFrame) {
    auto grabs = [](QListView* view) {
        QStandardItemModel model;
        for (const char* t : {"one", "two", "three"}) model.appendRow(new QStandardItem(t));
        view->setModel(&model);
        // setModel also creates the selection model, so it has to come first. NoUpdate makes the
        // second row current without selecting it, which keeps the selection colour out of the
        // pictures.
        view->selectionModel()->setCurrentIndex(model.index(1, 0), QItemSelectionModel::NoUpdate);
        auto g = FocusGrabs(view);
        // The model dies with this call while the view lives on, so the view lets go of it first.
        view->setModel(nullptr);
        return g;
    };
    KYRListView ours;
    QListView plain;
    plain.setAlternatingRowColors(true);
    auto a = grabs(&ours);
    auto b = grabs(&plain);
    EXPECT_NE(b.first, b.second);
    EXPECT_EQ(a.first, a.second);
}

TEST(Looks, ControlsCarryTheirClassNamesAndSettings) {
    KYRLabel label;
    KYRLineEdit edit;
    KYRButton button;
    KYRPushButton pushButton;
    KYRCheckBox check;
    KYRComboBox combo;
    KYRListView list;
    KYRSlider slider;
    KYRMenu menu;
    KYRStyle style;
    const std::pair<const QObject*, const char*> names[] = {
        {&label, "KYRLabel"},   {&edit, "KYRLineEdit"}, {&button, "KYRButton"},  {&pushButton, "KYRPushButton"},
        {&check, "KYRCheckBox"}, {&combo, "KYRComboBox"}, {&list, "KYRListView"}, {&slider, "KYRSlider"},
        {&menu, "KYRMenu"},     {&style, "KYRStyle"},   {list.itemDelegate(), "KYRListViewDelegate"},
    };
    // className() gives the nearest class with Q_OBJECT; a class without the macro would report
    // its Qt base here, and style sheets could not select it by name.
    for (const auto& n : names) EXPECT_STREQ(n.first->metaObject()->className(), n.second);
    EXPECT_TRUE(pushButton.inherits("KYRButton"));

    EXPECT_EQ(edit.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(edit.testAttribute(Qt::WA_MacShowFocusRect));
    EXPECT_TRUE(list.alternatingRowColors());
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list.itemDelegate()->parent(), &list);
    EXPECT_TRUE(menu.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(menu.windowFlags() & Qt::Popup);
    EXPECT_TRUE(menu.testAttribute(Qt::WA_TranslucentBackground));
    KYRMenu titled("Title");
    EXPECT_EQ(titled.title(), QString("Title"));
    EXPECT_TRUE(titled.windowFlags() & Qt::FramelessWindowHint);
}

TEST(Looks, SheetsSelectTheControlsByClassName) {
    QWidget window;
    window.setStyleSheet("KYRLabel { background-color: rgb(255, 0, 0); }");
    KYRLabel ours("text", &window);
    QLabel plain("text", &window);
    ours.setGeometry(0, 0, 60, 20);
    plain.setGeometry(0, 30, 60, 20);
    window.resize(60, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage picture = Grab(&window);
    // The first label covers y 0 to 19 and the second 30 to 49, so each point lies two pixels
    // inside the top left corner of one label.
    EXPECT_EQ(picture.pixelColor(2, 2), QColor(255, 0, 0));
    EXPECT_NE(picture.pixelColor(2, 32), QColor(255, 0, 0));
}

TEST(Looks, StyleChangesSmallIconsAndStripesBelowTheRowsOnly) {
    KYRStyle ours;
    // The plain Windows style is the yardstick: the sampled metrics and hints below must equal its
    // own, so an override that catches too much shows up.
    std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
    ASSERT_TRUE(windows);
    EXPECT_EQ(ours.pixelMetric(QStyle::PM_SmallIconSize), 32);
    for (auto metric : {QStyle::PM_LargeIconSize, QStyle::PM_ButtonMargin, QStyle::PM_ScrollBarExtent,
                        QStyle::PM_SliderLength, QStyle::PM_ToolBarIconSize})
        EXPECT_EQ(ours.pixelMetric(metric), windows->pixelMetric(metric)) << metric;
    // Item views take their default icon size from the small icons.
    EXPECT_EQ(ours.pixelMetric(QStyle::PM_ListViewIconSize), 32);
    EXPECT_EQ(ours.styleHint(QStyle::SH_ItemView_PaintAlternatingRowColorsForEmptyArea), 1);
    for (auto hint : {QStyle::SH_Slider_AbsoluteSetButtons, QStyle::SH_Slider_PageSetButtons,
                      QStyle::SH_ItemView_ActivateItemOnSingleClick, QStyle::SH_ComboBox_Popup})
        EXPECT_EQ(ours.styleHint(hint), windows->styleHint(hint)) << hint;
}

TEST(Looks, TreesContinueTheirStripesBelowTheLastRow) {
    // The colours of the empty area of a striped tree, row by row.
    auto emptyAreaColours = [](QStyle* style) {
        QTreeWidget tree;
        // setStyle takes no ownership, so the style has to outlive the tree; both callers keep
        // theirs until the end of the test.
        tree.setStyle(style);
        tree.setAlternatingRowColors(true);
        QPalette palette = tree.palette();
        palette.setColor(QPalette::Base, QColor(255, 255, 255));
        palette.setColor(QPalette::AlternateBase, QColor(200, 200, 200));
        tree.setPalette(palette);
        tree.setHeaderHidden(true);
        tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"row"}));
        tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"row"}));
        tree.resize(100, 300);
        tree.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&tree));
        // QRect::bottom() is the last line inside the rectangle, so + 1 is the first one below.
        // With rows 20 high, the two items end at 39, the empty area starts at 40 and the samples
        // fall at 50, 70, 90: the middle of each row that could follow.
        const int below = tree.visualItemRect(tree.topLevelItem(1)).bottom() + 1;
        const int rowHeight = tree.visualItemRect(tree.topLevelItem(1)).height();
        QImage picture = tree.viewport()->grab().toImage();
        std::vector<QColor> colours;
        for (int y = below + rowHeight / 2; y < picture.height() - 2; y += rowHeight)
            colours.push_back(picture.pixelColor(picture.width() - 5, y));
        return colours;
    };
    KYRStyle ours;
    std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
    std::vector<QColor> striped = emptyAreaColours(&ours);
    std::vector<QColor> plain = emptyAreaColours(windows.get());
    // Four samples see each colour at least twice, and an empty list cannot slip through the loop
    // below.
    ASSERT_GE(striped.size(), 4u);
    for (size_t i = 0; i < striped.size(); ++i)
        EXPECT_EQ(striped[i], i % 2 ? QColor(200, 200, 200) : QColor(255, 255, 255)) << i;  // row 2 is a base row
    for (const QColor& c : plain) EXPECT_EQ(c, QColor(255, 255, 255));
}

TEST(Looks, ComboPopupIsInstalledAtFirstOpeningAndNarrowUnlessItScrolls) {
    // A combo box shows at most ten rows by default, so 10 items fit and 11 have to scroll. With a
    // minimum size hint of 200, the view's minimum width is 176 for 10 items and 200 for 11.
    struct Case {
        int items;
        int narrower;  // than the box's minimum size hint
    } cases[] = {{10, 24}, {11, 0}, {3, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        KYRComboBox combo;
        for (int i = 0; i < c.items; ++i) combo.addItem(QString("item %1 with some width").arg(i));
        combo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
        // This is the view Qt made itself. Installing another one deletes it, so the pointer is
        // not used once the popup has opened.
        QAbstractItemView* before = combo.view();
        EXPECT_FALSE(qobject_cast<KYRListView*>(before));
        EXPECT_EQ(combo.contextMenuPolicy(), Qt::DefaultContextMenu);
        combo.showPopup();
        QAbstractItemView* installed = combo.view();
        ASSERT_TRUE(qobject_cast<KYRListView*>(installed));
        EXPECT_EQ(installed->minimumWidth(), combo.minimumSizeHint().width() - c.narrower);
        EXPECT_EQ(combo.contextMenuPolicy(), Qt::NoContextMenu);
        combo.hidePopup();
        combo.showPopup();
        EXPECT_EQ(combo.view(), installed);  // made once
        combo.hidePopup();
    }
}
