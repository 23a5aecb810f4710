/*
 * Surrounds a QCalendarWidget, whose own navigation bar is switched off, with a separate bar and
 * jump buttons. The inner calendar holds the selected date, the shown page and the limits; the
 * panel keeps no copy. Arrows and jump buttons only tell the calendar to move, and its
 * currentPageChanged signal leads back to slot_CalendarPageChanged, which updates the labels and
 * decides which arrows stay enabled.
 */
#include "player/widgets/calendar.h"

#include "common/qt/languagemanager.h"
#include "player/widgets/kyrcontrols.h"

#include <QLocale>
#include <QTextCharFormat>

namespace {

// Used twice: as the limits set at construction and as the targets of the first and last buttons.
const QDate kFirstDate(1970, 1, 1);
const QDate kLastDate(2100, 12, 31);
const QColor kMarkedDay(26, 69, 85);

}  // namespace

MyQCalendarWidget::MyQCalendarWidget(QWidget* parent) : QCalendarWidget(parent) {}
MyQCalendarWidget::~MyQCalendarWidget() = default;

KYRCalendarWidget::KYRCalendarWidget(QWidget* parent) : QFrame(parent, Qt::WindowFlags()) {
    const kyr::LanguageManager& lang = kyr::LanguageManager::instance();
    m_navigationBar = new QLabel(this);
    m_navigationBar->setObjectName(QStringLiteral("navigationBar"));
    m_calendar = new QCalendarWidget(this);
    m_btnPrevious = new KYRButton(m_navigationBar);
    m_btnPrevious->setObjectName(QStringLiteral("leftButton"));
    m_labelMonth = new QLabel(m_navigationBar);
    m_labelMonth->setObjectName(QStringLiteral("monthShown"));
    m_labelYear = new QLabel(m_navigationBar);
    m_labelYear->setObjectName(QStringLiteral("yearShown"));
    m_btnNext = new KYRButton(m_navigationBar);
    m_btnNext->setObjectName(QStringLiteral("righButton"));  // the name the sheets select
    m_btnFirst = new KYRPushButton(lang.text("IDCS_FIRST"), this);
    m_btnLast = new KYRPushButton(lang.text("IDCS_LAST"), this);

    for (KYRButton* arrow : {m_btnPrevious, m_btnNext}) {
        arrow->setFixedSize(26, 26);
        arrow->setCursor(Qt::PointingHandCursor);
    }
    m_labelMonth->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_labelYear->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    m_calendar->setGridVisible(true);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setDateEditEnabled(false);

    // The inner table view is reachable only by the object name Qt gives it. If none is found, the
    // colours are skipped and the calendar still works.
    if (QWidget* view = m_calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_calendarview"))) {
        view->clearFocus();
        view->setFocusPolicy(Qt::NoFocus);
        QPalette palette = view->palette();
        const QColor dark(32, 32, 32);
        for (QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase, QPalette::Window})
            palette.setColor(role, dark);
        palette.setColor(QPalette::Active, QPalette::Text, QColor(172, 172, 172));
        palette.setColor(QPalette::Inactive, QPalette::Text, QColor(172, 172, 172));
        // Qt draws days of the neighbouring months in the Disabled text colour, so they come out
        // darker than those of the shown month.
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(58, 58, 58));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        view->setPalette(palette);
    }
    // Qt shows weekends in red by default; this gives them the same grey as the other days.
    QTextCharFormat weekend;
    weekend.setForeground(QColor(172, 172, 172));
    m_calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    m_calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
    QTextCharFormat today;
    today.setForeground(QColor(Qt::green));
    today.setBackground(kMarkedDay);
    m_calendar->setDateTextFormat(QDate::currentDate(), today);

    // No page change has been signalled yet, so the labels get their first texts here.
    showPage(m_calendar->yearShown(), m_calendar->monthShown());

    connect(m_btnPrevious, &QPushButton::clicked, this, &KYRCalendarWidget::slot_showPreviousMonth);
    connect(m_btnNext, &QPushButton::clicked, this, &KYRCalendarWidget::slot_showNextMonth);
    connect(m_btnFirst, &QPushButton::clicked, this, &KYRCalendarWidget::slot_minimumDate);
    connect(m_btnLast, &QPushButton::clicked, this, &KYRCalendarWidget::slot_maximumDate);
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &KYRCalendarWidget::slot_CalendarPageChanged);

    m_calendar->setMaximumDate(kLastDate);
    m_calendar->setMinimumDate(kFirstDate);

    QDate day = QDate::currentDate();
    for (int i = 0; i < 4; ++i) {
        // The day is advanced before it is marked, so today keeps its green format, which
        // setDateBackground would replace. Built on 30 January, the panel marks 31 January and 1
        // to 3 February.
        day = day.addDays(1);
        setDateBackground(day, kMarkedDay);
    }
}

KYRCalendarWidget::~KYRCalendarWidget() = default;

QDate KYRCalendarWidget::selectedDate() const { return m_calendar->selectedDate(); }
void KYRCalendarWidget::setMaximumDate(const QDate& date) { m_calendar->setMaximumDate(date); }
void KYRCalendarWidget::setMinimumDate(const QDate& date) { m_calendar->setMinimumDate(date); }

void KYRCalendarWidget::setDateBackground(const QDate& date, const QColor& color) {
    if (!date.isValid()) return;
    QTextCharFormat format;
    format.setBackground(QBrush(color, Qt::SolidPattern));
    m_calendar->setDateTextFormat(date, format);
}

void KYRCalendarWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    // Example for 400 by 400: bar and calendar are 371 wide, leaving 14 on the left and 15 on the
    // right. The calendar ends at 50 + 295 = 345, and the buttons take 355 to 390.
    m_navigationBar->setGeometry(14, 13, w - 29, 37);
    m_calendar->setGeometry(14, 50, w - 29, h - 105);
    m_btnFirst->setGeometry(14, h - 45, 100, 35);
    m_btnLast->setGeometry(w - 115, h - 45, 100, 35);
    const int nw = m_navigationBar->width();
    m_btnPrevious->setGeometry(10, 6, 26, 26);
    // The two labels meet in the middle of the bar. For a width of 371 the month takes 125 to 185,
    // the year 185 to 245, and the next arrow ends 10 short of the right edge. These positions are
    // relative to the bar, which is their parent.
    m_labelMonth->setGeometry(nw / 2 - 60, 5, 60, 30);
    m_labelYear->setGeometry(nw / 2, 5, 60, 30);
    m_btnNext->setGeometry(nw - 36, 6, 26, 26);
}

void KYRCalendarWidget::showPage(int year, int month) {
    // The month name follows the system's locale, not the language of the LanguageManager that
    // supplies the button texts.
    m_labelMonth->setText(QLocale::system().monthName(month, QLocale::ShortFormat));
    m_labelYear->setText(QString::number(year));
}

void KYRCalendarWidget::slot_showPreviousMonth() {
    m_calendar->showPreviousMonth();
    // Reading the page back from the calendar keeps the labels right also when it did not move.
    // The arrows are left to the page-change slot.
    showPage(m_calendar->yearShown(), m_calendar->monthShown());
}

void KYRCalendarWidget::slot_showNextMonth() {
    m_calendar->showNextMonth();
    showPage(m_calendar->yearShown(), m_calendar->monthShown());
}

void KYRCalendarWidget::slot_CalendarPageChanged(int year, int month) {
    showPage(year, month);
    // Both arrows are enabled first and then disabled separately, so a range within one month
    // leaves both off. With the initial limits, December 2100 disables only the next arrow.
    m_btnPrevious->setEnabled(true);
    m_btnNext->setEnabled(true);
    const QDate first = m_calendar->minimumDate(), last = m_calendar->maximumDate();
    if (year == first.year() && month == first.month()) m_btnPrevious->setEnabled(false);
    if (year == last.year() && month == last.month()) m_btnNext->setEnabled(false);
}

// Selecting a date also turns to its month, which brings labels and arrows up to date through the
// signal. Qt holds the selection within the current limits, so a narrower range set from outside
// still applies.
void KYRCalendarWidget::slot_maximumDate() { m_calendar->setSelectedDate(kLastDate); }
void KYRCalendarWidget::slot_minimumDate() { m_calendar->setSelectedDate(kFirstDate); }
