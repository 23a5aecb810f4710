// The frameless-window helper on the offscreen platform, where setGeometry
// places a top-level window at once. Mouse input is sent as QMouseEvents
// with explicit buttons (or through QTest's QWindow functions), windows are
// attached before they are first shown, and every point is measured from
// frameGeometry().
#include "player/widgets/ncframelesshelper.h"

#include <QApplication>
#include <QDialog>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QRubberBand>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

void SendMouse(QWidget* window, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, window->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

void Press(QWidget* w, const QPoint& global) {
    SendMouse(w, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
}
void Drag(QWidget* w, const QPoint& global) {
    SendMouse(w, QEvent::MouseMove, global, Qt::NoButton, Qt::LeftButton);
}
void Hover(QWidget* w, const QPoint& global) {
    SendMouse(w, QEvent::MouseMove, global, Qt::NoButton, Qt::NoButton);
}
void Release(QWidget* w, const QPoint& global) {
    SendMouse(w, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton);
}

std::vector<QRubberBand*> RubberBands() {
    std::vector<QRubberBand*> bands;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (QRubberBand* band = qobject_cast<QRubberBand*>(w)) bands.push_back(band);
    }
    return bands;
}

class Frameless : public ::testing::Test {
protected:
    void SetUp() override {
        window->setGeometry(100, 100, 400, 300);
        helper->attachTo(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QRect frame() const { return window->frameGeometry(); }
    // A point of the frame rectangle, from its top-left corner.
    QPoint at(int dx, int dy) const { return frame().topLeft() + QPoint(dx, dy); }
    // The same, a negative value counting from the right or bottom side
    // (-1 is the frame's last column or row).
    QPoint inside(int dx, int dy) const {
        const QRect f = frame();
        return at(dx >= 0 ? dx : f.width() + dx, dy >= 0 ? dy : f.height() + dy);
    }
    // A window keeps WA_SetCursor after unsetCursor; its shape tells.
    bool hasCursor() const { return window->cursor().shape() != Qt::ArrowCursor; }

    std::unique_ptr<NcFramelessHelper> helper = std::make_unique<NcFramelessHelper>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

TEST_F(Frameless, PressOnABorderResizesAndOnlyThere) {
    struct Case {
        const char* name;
        int px, py;  // press point; a negative value counts from the far side
        int mx, my;  // then dragged by
        int dl, dt, dr, db;  // how the frame's edges moved
    };
    // The pointer becomes the dragged edge: a press 5 pixels inside the
    // left edge dragged 20 to the left leaves the edge 15 further left.
    const Case cases[] = {
        {"left, 5 inside", 5, 150, -20, 0, -15, 0, 0, 0},
        {"left, 6 inside", 6, 150, -20, 0, 0, 0, 0, 0},
        {"right, 5 inside", -5, 150, 20, 0, 0, 0, 16, 0},
        {"right, 6 inside", -6, 150, 20, 0, 0, 0, 0, 0},
        {"top, 5 inside", 150, 5, 0, -20, 0, -15, 0, 0},
        {"top, 6 inside is the title band", 150, 6, 0, -20, 0, -20, 0, -20},
        {"bottom, 5 inside", 150, -5, 0, 20, 0, 0, 0, 16},
        {"bottom, 6 inside", 150, -6, 0, 20, 0, 0, 0, 0},
        {"top-left corner", 2, 2, -10, -10, -8, -8, 0, 0},
        {"top-right corner", -2, 2, 10, -10, 0, -8, 9, 0},
        {"bottom-left corner", 2, -2, -10, 10, -8, 0, 0, 9},
        {"bottom-right corner", -2, -2, 10, 10, 0, 0, 9, 9},
        {"inside, below the title band", 200, 150, 30, 30, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->setGeometry(100, 100, 400, 300);
        const QRect before = frame();
        const QPoint press = inside(c.px, c.py);
        Press(window.get(), press);
        Drag(window.get(), press + QPoint(c.mx, c.my));
        Release(window.get(), press + QPoint(c.mx, c.my));
        const QRect expected(before.topLeft() + QPoint(c.dl, c.dt), before.bottomRight() + QPoint(c.dr, c.db));
        EXPECT_EQ(frame(), expected);
    }
}

TEST_F(Frameless, EdgeWidthIsSharedAndNeverNegative) {
    EXPECT_EQ(NcFramelessHelper::edgeWidth(), 5);
    helper->setEdgeWidth(-1);
    EXPECT_EQ(NcFramelessHelper::edgeWidth(), 5);
    NcFramelessHelper other;
    other.setEdgeWidth(8);  // any helper sets it for all
    const QRect before = frame();
    Press(window.get(), at(8, 150));
    Drag(window.get(), at(8, 150) + QPoint(-10, 0));
    Release(window.get(), at(0, 150));
    NcFramelessHelper::setEdgeWidth(5);
    EXPECT_EQ(frame().left(), before.left() - 2);
    EXPECT_EQ(frame().right(), before.right());
}

TEST_F(Frameless, TitleBandMovesKeepingThePressPointUnderThePointer) {
    const QPoint press = at(20, 30);
    Press(window.get(), press);
    for (const QPoint& by : {QPoint(37, -11), QPoint(50, 20), QPoint(-80, 5)}) {
        Drag(window.get(), press + by);
        EXPECT_EQ(frame().topLeft(), press + by - QPoint(20, 30));
        EXPECT_EQ(frame().size(), QSize(400, 300));
    }
    Release(window.get(), press + QPoint(-80, 5));
    const QRect after = frame();
    Hover(window.get(), press + QPoint(40, 40));
    EXPECT_EQ(frame(), after);

    // Below the band nothing moves.
    Press(window.get(), at(20, 60));
    Drag(window.get(), at(20, 60) + QPoint(30, 30));
    Release(window.get(), at(20, 60));
    EXPECT_EQ(frame(), after);

    // Nor when moving is off.
    helper->setMovable(false);
    EXPECT_FALSE(helper->isMovable());
    Press(window.get(), at(20, 30));
    Drag(window.get(), at(20, 30) + QPoint(30, 30));
    Release(window.get(), at(20, 30));
    EXPECT_EQ(frame(), after);
}

TEST_F(Frameless, TitleBandMovesWithQTestWindowInput) {
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint start = frame().topLeft();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    // Window coordinates: the window moves under the pointer, so the
    // pointer's new place is given relative to where the window stands now.
    QTest::mouseMove(handle, QPoint(20 + 40, 30 + 25));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    EXPECT_EQ(frame().topLeft(), start + QPoint(40, 25));
}

TEST_F(Frameless, ResizeStopsAtTheMinimumSizeAndNeverTurnsInsideOut) {
    struct Case {
        const char* name;
        int px, py;       // press, negative from the far side
        int fx, fy;       // first drag, to this frame point (before the drag)
        int sx, sy;       // second drag, past the minimum
    };
    // 400 x 300 with a minimum of 120 x 100: the first drag leaves 200
    // pixels, the second would leave 51.
    const Case cases[] = {
        {"right edge", -3, 150, 199, 150, 50, 150},
        {"left edge", 3, 150, 200, 150, 349, 150},
        {"bottom edge", 150, -3, 150, 199, 150, 50},
        {"top edge", 200, 3, 200, 100, 200, 249},
    };
    window->setMinimumSize(120, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->setGeometry(100, 100, 400, 300);
        const QRect f = frame();
        const QPoint press = inside(c.px, c.py);
        Press(window.get(), press);
        Drag(window.get(), f.topLeft() + QPoint(c.fx, c.fy));
        const QRect first = frame();
        EXPECT_TRUE(first.width() == 200 || first.height() == 200) << first.width() << "x" << first.height();
        Drag(window.get(), f.topLeft() + QPoint(c.sx, c.sy));
        EXPECT_EQ(frame(), first);
        Release(window.get(), f.topLeft() + QPoint(c.sx, c.sy));
    }

    // Without a minimum, a drag past the opposite edge is dropped, and one
    // short of it is taken.
    window->setMinimumSize(0, 0);
    window->setGeometry(100, 100, 400, 300);
    const QRect f = frame();
    Press(window.get(), at(f.width() - 3, 150));
    Drag(window.get(), f.topLeft() + QPoint(-30, 150));
    EXPECT_EQ(frame(), f);
    Drag(window.get(), f.topLeft() + QPoint(10, 150));
    EXPECT_EQ(frame(), QRect(f.topLeft(), QSize(11, f.height())));
    Release(window.get(), f.topLeft() + QPoint(10, 150));
}

TEST_F(Frameless, RubberBandsTakeTheDragAndTheWindowFollowsOnRelease) {
    EXPECT_TRUE(RubberBands().empty());
    helper->setRubberBandOnResize(true);
    ASSERT_EQ(RubberBands().size(), 1u);
    QRubberBand* band = RubberBands()[0];
    const QRect before = frame();

    Press(window.get(), at(before.width() - 3, 150));
    EXPECT_TRUE(band->isVisible());
    EXPECT_EQ(band->geometry(), before);
    Drag(window.get(), at(before.width() + 40, 150));
    Drag(window.get(), at(before.width() + 60, 170));
    EXPECT_EQ(frame(), before);
    const QRect outline = band->geometry();
    EXPECT_EQ(outline, QRect(before.topLeft(), QSize(before.width() + 61, before.height())));
    Release(window.get(), at(before.width() + 60, 170));
    EXPECT_FALSE(band->isVisible());
    EXPECT_EQ(frame(), outline);

    // A move without a band on moving moves the window itself.
    Press(window.get(), at(20, 30));
    EXPECT_FALSE(band->isVisible());
    Drag(window.get(), at(30, 40));
    Release(window.get(), at(30, 40));
    EXPECT_EQ(frame().topLeft(), outline.topLeft() + QPoint(10, 10));

    helper->setRubberBandOnMove(true);
    helper->setRubberBandOnResize(false);
    EXPECT_TRUE(helper->rubberBandOnMove());
    EXPECT_FALSE(helper->rubberBandOnResize());
    ASSERT_EQ(RubberBands().size(), 1u);
    const QRect moved = frame();
    Press(window.get(), at(20, 30));
    Drag(window.get(), at(20, 30) + QPoint(-50, 70));
    EXPECT_EQ(frame(), moved);
    EXPECT_EQ(RubberBands()[0]->geometry(), moved.translated(-50, 70));
    Release(window.get(), at(20, 30) + QPoint(-50, 70));
    EXPECT_EQ(frame(), moved.translated(-50, 70));

    helper->setRubberBandOnMove(false);
    EXPECT_TRUE(RubberBands().empty());
}

TEST_F(Frameless, CursorShowsTheBorderUnderThePointer) {
    struct Case {
        const char* name;
        int x, y;  // negative from the far side
        bool set;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {"top-left", 1, 1, true, Qt::SizeFDiagCursor},
        {"bottom-right", -1, -1, true, Qt::SizeFDiagCursor},
        {"top-right", -1, 1, true, Qt::SizeBDiagCursor},
        {"bottom-left", 1, -1, true, Qt::SizeBDiagCursor},
        {"left", 4, 150, true, Qt::SizeHorCursor},
        {"right", -4, 150, true, Qt::SizeHorCursor},
        {"top", 200, 3, true, Qt::SizeVerCursor},
        {"bottom", 200, -3, true, Qt::SizeVerCursor},
        {"inside", 200, 150, false, Qt::ArrowCursor},
        {"title band", 200, 30, false, Qt::ArrowCursor},
    };
    for (bool hoverEvents : {false, true}) {
        SCOPED_TRACE(hoverEvents ? "hover events" : "mouse moves");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QPoint global = inside(c.x, c.y);
            if (hoverEvents) {
                const QPoint local = window->mapFromGlobal(global);
                QHoverEvent event(QEvent::HoverMove, local, local);
                QApplication::sendEvent(window.get(), &event);
            } else {
                Hover(window.get(), global);
            }
            EXPECT_EQ(hasCursor(), c.set);
            EXPECT_EQ(window->cursor().shape(), c.shape);
        }
    }

    // Leaving unsets it; so does a window that may not be resized (no shape
    // is set at all).
    Hover(window.get(), at(2, 150));
    ASSERT_TRUE(hasCursor());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window.get(), &leave);
    EXPECT_FALSE(hasCursor());
    helper->setResizable(false);
    EXPECT_FALSE(helper->isResizable());
    Hover(window.get(), at(2, 150));
    EXPECT_FALSE(hasCursor());
    // Nor does a resize start.
    const QRect before = frame();
    Press(window.get(), at(2, 150));
    Drag(window.get(), at(-20, 150));
    Release(window.get(), at(-20, 150));
    EXPECT_EQ(frame(), before);
}

TEST_F(Frameless, MaximisedWindowShowsNoResizeCursor) {
    Hover(window.get(), at(2, 150));
    ASSERT_TRUE(hasCursor());
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    Hover(window.get(), at(2, 150));
    EXPECT_FALSE(hasCursor());
    Hover(window.get(), at(1, 1));
    EXPECT_FALSE(hasCursor());
}

// A release lost to someone else (a modal dialog, for one) ends the drag at
// the next move without the left button.
TEST_F(Frameless, MoveWithoutTheButtonEndsALostDrag) {
    const QPoint press = at(20, 30);
    Press(window.get(), press);
    Drag(window.get(), press + QPoint(10, 10));
    const QRect dropped = frame();
    ASSERT_EQ(dropped.topLeft(), press + QPoint(10, 10) - QPoint(20, 30));
    Hover(window.get(), press + QPoint(60, 60));
    EXPECT_EQ(frame(), dropped);
    // The button coming back down without a press starts nothing either.
    Drag(window.get(), press + QPoint(90, 90));
    EXPECT_EQ(frame(), dropped);

    // With a rubber band the band's outline is taken, as on a release.
    helper->setRubberBandOnMove(true);
    const QPoint press2 = at(20, 30);
    Press(window.get(), press2);
    Drag(window.get(), press2 + QPoint(-25, 15));
    EXPECT_EQ(frame(), dropped);
    Hover(window.get(), press2 + QPoint(100, 100));
    EXPECT_EQ(frame(), dropped.translated(-25, 15));
    EXPECT_FALSE(RubberBands()[0]->isVisible());
}

TEST(FramelessAttach, AttachDetachAndRestore) {
    struct Case {
        const char* name;
        bool shown;
        bool hiddenAgain;
    };
    const Case cases[] = {
        {"visible window", true, false},
        {"never shown", false, false},
        {"shown, then hidden", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setGeometry(100, 100, 300, 200);
        if (c.shown) window.show();
        if (c.hiddenAgain) window.hide();
        const Qt::WindowFlags saved = window.windowFlags();
        const bool visible = window.isVisible();

        NcFramelessHelper helper;
        helper.detachFrom(&window);  // not served: nothing
        EXPECT_EQ(window.windowFlags(), saved);
        EXPECT_FALSE(window.hasMouseTracking());

        helper.attachTo(&window);
        const Qt::WindowFlags served = window.windowFlags();
        EXPECT_EQ(served, window.windowType() | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
        EXPECT_EQ(window.windowType(), Qt::Window);
        EXPECT_TRUE(window.testAttribute(Qt::WA_Hover));
        EXPECT_TRUE(window.hasMouseTracking());
        EXPECT_EQ(window.isVisible(), visible);

        helper.attachTo(&window);  // served already: nothing
        EXPECT_EQ(window.windowFlags(), served);

        helper.detachFrom(&window);
        EXPECT_EQ(window.windowFlags(), saved);
        EXPECT_FALSE(window.testAttribute(Qt::WA_Hover));
        EXPECT_FALSE(window.hasMouseTracking());
        EXPECT_EQ(window.isVisible(), visible);

        // Once detached, a title drag moves nothing.
        if (visible) {
            const QPoint before = window.frameGeometry().topLeft();
            Press(&window, before + QPoint(20, 30));
            Drag(&window, before + QPoint(60, 60));
            Release(&window, before + QPoint(60, 60));
            EXPECT_EQ(window.frameGeometry().topLeft(), before);
        }
    }
}

TEST(FramelessAttach, HelperDestructorRestoresItsWindows) {
    QWidget a, b;
    const Qt::WindowFlags savedA = a.windowFlags();
    b.setWindowFlags(Qt::Tool);
    const Qt::WindowFlags savedB = b.windowFlags();
    b.show();
    {
        NcFramelessHelper helper;
        helper.setRubberBandOnResize(true);
        helper.attachTo(&a);
        helper.attachTo(&b);
        EXPECT_EQ(b.windowType(), Qt::Tool);
        EXPECT_EQ(RubberBands().size(), 2u);
    }
    EXPECT_EQ(a.windowFlags(), savedA);
    EXPECT_EQ(b.windowFlags(), savedB);
    EXPECT_TRUE(b.isVisible());
    EXPECT_TRUE(RubberBands().empty());
}

// A window destroyed while served leaves the helper: nothing touches it
// afterwards (AddressSanitizer watches), and its rubber band goes with it.
TEST(FramelessAttach, DestroyedWindowLeavesTheHelper) {
    {
        SCOPED_TRACE("helper outlives the window");
        NcFramelessHelper helper;
        helper.setRubberBandOnMove(true);
        QWidget* doomed = new QWidget;
        helper.attachTo(doomed);
        doomed->show();
        EXPECT_EQ(RubberBands().size(), 1u);
        delete doomed;
        EXPECT_TRUE(RubberBands().empty());
        // A new window may even come back at the same address.
        QWidget next;
        helper.attachTo(&next);
        EXPECT_TRUE(next.hasMouseTracking());
        EXPECT_EQ(RubberBands().size(), 1u);
    }
    {
        SCOPED_TRACE("helper as the window's child");
        QWidget* window = new QWidget;
        QPointer<QObject> helper = new NcFramelessHelper(window);
        static_cast<NcFramelessHelper*>(helper.data())->attachTo(window);
        window->show();
        delete window;
        EXPECT_TRUE(helper.isNull());
    }
    {
        SCOPED_TRACE("window detached after its death");
        NcFramelessHelper helper;
        QWidget* doomed = new QWidget;
        helper.attachTo(doomed);
        delete doomed;
        helper.detachFrom(doomed);  // only a key now: nothing happens
    }
}

// A parented dialog stays a dialog window: its type is kept.
TEST(FramelessAttach, ParentedDialogStaysAWindow) {
    QWidget parent;
    parent.setGeometry(50, 50, 600, 500);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QDialog dialog(&parent);
    dialog.setGeometry(150, 150, 300, 200);
    const Qt::WindowFlags saved = dialog.windowFlags();
    NcFramelessHelper helper;
    helper.attachTo(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);

    const QPoint press = dialog.frameGeometry().topLeft() + QPoint(20, 30);
    Press(&dialog, press);
    Drag(&dialog, press + QPoint(33, 44));
    Release(&dialog, press + QPoint(33, 44));
    EXPECT_EQ(dialog.frameGeometry().topLeft(), press + QPoint(33, 44) - QPoint(20, 30));

    helper.detachFrom(&dialog);
    EXPECT_EQ(dialog.windowFlags(), saved);
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
