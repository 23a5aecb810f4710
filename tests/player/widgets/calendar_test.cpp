// The calendar panel: its layout, its navigation at the ends of its range, its
// first and last buttons and the days it marks.
#include "player/widgets/calendar.h"
#include "player/widgets/kyrcontrols.h"
#include "tests/player/widgets/widgetapp.h"

#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QTextCharFormat>
#include <gtest/gtest.h>

namespace {

// The panel's parts, found as a style sheet would find them.
struct Panel {
    // findChild() gives null when no child has exactly that object name, so renaming a part in the
    // panel shows up in complete(). The calendar is found by its type alone.
    explicit Panel(KYRCalendarWidget* p)
        : panel(p),
          bar(p->findChild<QLabel*>("navigationBar")),
          calendar(p->findChild<QCalendarWidget*>()),
          previous(p->findChild<KYRButton*>("leftButton")),
          next(p->findChild<KYRButton*>("righButton")),
          month(p->findChild<QLabel*>("monthShown")),
          year(p->findChild<QLabel*>("yearShown")) {
        // The first and last buttons are told apart only by their order among the panel's direct
        // children, so creating them the other way round would swap them here. value() gives null
        // for a missing button, where at() would fail.
        const auto buttons = p->findChildren<KYRPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        first = buttons.value(0);
        last = buttons.value(1);
    }
    // To be asserted before a part is used, since any of the pointers may be null.
    bool complete() const { return bar && calendar && previous && next && month && year && first && last; }

    KYRCalendarWidget* panel;
    QLabel* bar;
    QCalendarWidget* calendar;
    KYRButton* previous;
    KYRButton* next;
    QLabel* month;
    QLabel* year;
    KYRPushButton* first = nullptr;
    KYRPushButton* last = nullptr;
};

// Month names depend on the machine's locale, so the expected text is computed instead of written
// out.
QString ShortMonth(int month) { return QLocale::system().monthName(month, QLocale::ShortFormat); }

}  // namespace

TEST(Calendar, PanelLaysOutItsPartsBySize) {
    struct Case {
        int w, h;
    } cases[] = {{400, 300}, {521, 417}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        KYRCalendarWidget widget;
        Panel p(&widget);
        ASSERT_TRUE(p.complete());
        // Qt holds back the resize event of a hidden widget until it is shown, so the geometry is
        // read only after the window is exposed.
        widget.resize(c.w, c.h);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // The bar and the calendar leave 14 pixels on the left and 15 on the right. The two panel
        // widths give bars of 371 and 492 pixels, one odd and one even, so the halving for month
        // and year is tested with and without rounding: 371 / 2 is 185, which puts the month at
        // 125.
        const int nw = c.w - 29;
        EXPECT_EQ(p.bar->geometry(), QRect(14, 13, nw, 37));
        EXPECT_EQ(p.calendar->geometry(), QRect(14, 50, c.w - 29, c.h - 105));
        EXPECT_EQ(p.first->geometry(), QRect(14, c.h - 45, 100, 35));
        EXPECT_EQ(p.last->geometry(), QRect(c.w - 115, c.h - 45, 100, 35));
        // The arrows, month and year are placed relative to the bar, their parent, not to the
        // panel. The next arrow starts 36 pixels before the bar's end, which with its width of 26
        // leaves the same 10 pixels that the previous arrow has on its side.
        EXPECT_EQ(p.previous->geometry(), QRect(10, 6, 26, 26));
        EXPECT_EQ(p.month->geometry(), QRect(nw / 2 - 60, 5, 60, 30));
        EXPECT_EQ(p.year->geometry(), QRect(nw / 2, 5, 60, 30));
        EXPECT_EQ(p.next->geometry(), QRect(nw - 36, 6, 26, 26));
    }
    // The figures of the 400 x 300 panel written out.
    KYRCalendarWidget widget;
    Panel p(&widget);
    widget.resize(400, 300);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_EQ(p.calendar->geometry(), QRect(14, 50, 371, 195));
    EXPECT_EQ(p.first->pos(), QPoint(14, 255));
    EXPECT_EQ(p.last->pos(), QPoint(285, 255));
    EXPECT_EQ(p.bar->width(), 371);
    EXPECT_EQ(p.month->x(), 125);
    EXPECT_EQ(p.year->x(), 185);
    EXPECT_EQ(p.next->x(), 335);
}

TEST(Calendar, PanelIsBuiltAsASheetExpectsIt) {
    KYRCalendarWidget widget;
    Panel p(&widget);
    ASSERT_TRUE(p.complete());
    EXPECT_EQ(p.previous->parent(), p.bar);
    EXPECT_EQ(p.next->parent(), p.bar);
    for (KYRButton* arrow : {p.previous, p.next}) {
        EXPECT_EQ(arrow->minimumSize(), QSize(26, 26));
        EXPECT_EQ(arrow->maximumSize(), QSize(26, 26));
        EXPECT_EQ(arrow->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(p.month->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(p.first->text(), QString("IDCS_FIRST"));  // no language file: the keys
    EXPECT_EQ(p.last->text(), QString("IDCS_LAST"));
    EXPECT_TRUE(p.calendar->isGridVisible());
    EXPECT_FALSE(p.calendar->isNavigationBarVisible());
    EXPECT_FALSE(p.calendar->isDateEditEnabled());
    EXPECT_EQ(p.calendar->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    EXPECT_EQ(p.calendar->minimumDate(), QDate(1970, 1, 1));
    EXPECT_EQ(p.calendar->maximumDate(), QDate(2100, 12, 31));
    // Qt's own object name for the table inside a QCalendarWidget, which has no public accessor.
    // The colours below are set on that table's palette, so it has to be found first.
    QWidget* view = p.calendar->findChild<QWidget*>("qt_calendar_calendarview");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(view->palette().color(QPalette::Active, QPalette::Base), QColor(32, 32, 32));
    EXPECT_EQ(view->palette().color(QPalette::Inactive, QPalette::Text), QColor(172, 172, 172));
    EXPECT_EQ(view->palette().color(QPalette::Disabled, QPalette::Text), QColor(58, 58, 58));
    EXPECT_EQ(p.calendar->weekdayTextFormat(Qt::Sunday).foreground().color(), QColor(172, 172, 172));
    const QDate today = QDate::currentDate();
    EXPECT_EQ(p.month->text(), ShortMonth(today.month()));
    EXPECT_EQ(p.year->text(), QString::number(today.year()));

    MyQCalendarWidget plain;
    // The metaobject gives the base class's name as long as MyQCalendarWidget has no Q_OBJECT
    // macro. Adding the macro would change the name that is checked here.
    EXPECT_STREQ(plain.metaObject()->className(), "QCalendarWidget");
}

TEST(Calendar, ArrowsStopAtTheEndsOfTheRange) {
    KYRCalendarWidget widget;
    Panel p(&widget);
    ASSERT_TRUE(p.complete());
    widget.resize(400, 300);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // The steps build on each other, each starting from the page the one before left, so their
    // order matters. The arrows turn the page without touching the selection: after "next month"
    // the page is February 1970 while 1 January stays selected. Only the first and last buttons
    // select a date.
    struct Step {
        const char* what;
        QPushButton* press;
        QDate selected;
        int year, month;
        bool previousEnabled, nextEnabled;
    } steps[] = {
        {"first", p.first, QDate(1970, 1, 1), 1970, 1, false, true},
        {"next month", p.next, QDate(1970, 1, 1), 1970, 2, true, true},
        {"back to January 1970", p.previous, QDate(1970, 1, 1), 1970, 1, false, true},
        {"last", p.last, QDate(2100, 12, 31), 2100, 12, true, false},
        {"previous month", p.previous, QDate(2100, 12, 31), 2100, 11, true, true},
        {"forth to December 2100", p.next, QDate(2100, 12, 31), 2100, 12, true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        QTest::mouseClick(s.press, Qt::LeftButton);
        EXPECT_EQ(widget.selectedDate(), s.selected);
        EXPECT_EQ(p.calendar->yearShown(), s.year);
        EXPECT_EQ(p.calendar->monthShown(), s.month);
        EXPECT_EQ(p.year->text(), QString::number(s.year));
        EXPECT_EQ(p.month->text(), ShortMonth(s.month));
        EXPECT_EQ(p.previous->isEnabled(), s.previousEnabled);
        EXPECT_EQ(p.next->isEnabled(), s.nextEnabled);
    }
    // Narrowing the range moves the ends the arrows stop at.
    widget.setMinimumDate(QDate(2100, 11, 5));
    // The page is December 2100 at this point, so one click reaches November. That month holds the
    // new minimum, so the arrow goes off there even though the minimum is the 5th: the ends are
    // judged by month, not by day.
    QTest::mouseClick(p.previous, Qt::LeftButton);
    EXPECT_EQ(p.calendar->monthShown(), 11);
    EXPECT_FALSE(p.previous->isEnabled());
    widget.setMaximumDate(QDate(2100, 11, 20));
    EXPECT_EQ(p.calendar->maximumDate(), QDate(2100, 11, 20));
}

TEST(Calendar, TodayAndTheFourDaysAfterAreMarked) {
    const QDate today = QDate::currentDate();
    KYRCalendarWidget widget;
    Panel p(&widget);
    ASSERT_TRUE(p.complete());
    const QColor marked(26, 69, 85);
    QTextCharFormat todays = p.calendar->dateTextFormat(today);
    EXPECT_EQ(todays.foreground().color(), QColor(Qt::green));
    EXPECT_EQ(todays.background().color(), marked);
    // The marked days are today and the next four. Only today gets a text colour as well; the day
    // before and the fifth day after are checked further down to stay plain.
    for (int i = 1; i <= 4; ++i) {
        QTextCharFormat f = p.calendar->dateTextFormat(today.addDays(i));
        EXPECT_EQ(f.background().color(), marked) << i;
        EXPECT_EQ(f.background().style(), Qt::SolidPattern) << i;
        // Asks whether the property is set, because foreground() returns a default brush for a
        // format without one, and its colour would say nothing about that.
        EXPECT_FALSE(f.hasProperty(QTextFormat::ForegroundBrush)) << i;
    }
    EXPECT_FALSE(p.calendar->dateTextFormat(today.addDays(5)).hasProperty(QTextFormat::BackgroundBrush));
    EXPECT_FALSE(p.calendar->dateTextFormat(today.addDays(-1)).hasProperty(QTextFormat::BackgroundBrush));

    // A new background replaces the whole format; an invalid date, which Qt
    // takes for "every date", changes nothing.
    widget.setDateBackground(today, QColor(192, 0, 0));
    EXPECT_EQ(p.calendar->dateTextFormat(today).background().color(), QColor(192, 0, 0));
    // Today's green text is gone because the new format holds only a background and is not merged
    // into the old one.
    EXPECT_FALSE(p.calendar->dateTextFormat(today).hasProperty(QTextFormat::ForegroundBrush));
    widget.setDateBackground(QDate(), QColor(0, 0, 192));
    EXPECT_EQ(p.calendar->dateTextFormat(today).background().color(), QColor(192, 0, 0));
    EXPECT_EQ(p.calendar->dateTextFormat(today.addDays(4)).background().color(), marked);
    // Without an argument, dateTextFormat() returns the map of all dates with a format of their
    // own. It still has five entries: recolouring today replaced its entry, and the invalid date
    // neither added one nor cleared the map.
    EXPECT_EQ(p.calendar->dateTextFormat().size(), 5);
}
