// The day calendars: the main window's plain calendar and a dark calendar
// panel with its own navigation bar and buttons to the first and last
// selectable dates.
#pragma once

#include <QCalendarWidget>
#include <QFrame>

class QLabel;
class KYRButton;
class KYRPushButton;

// A QCalendarWidget under QCalendarWidget's own class name, so that sheets
// and meta-object queries see the plain calendar.
class MyQCalendarWidget : public QCalendarWidget {
public:
    explicit MyQCalendarWidget(QWidget* parent = nullptr);
    ~MyQCalendarWidget() override;
};

// A dark calendar panel for 1970-01-01 to 2100-12-31: a navigation bar with
// month arrows, month and year; the calendar; "first" and "last" buttons.
// Today is shown green and the four days after it marked. The children are
// placed by resizeEvent.
class KYRCalendarWidget : public QFrame {
    Q_OBJECT

public:
    explicit KYRCalendarWidget(QWidget* parent = nullptr);
    ~KYRCalendarWidget() override;

    QDate selectedDate() const;
    void setMaximumDate(const QDate& date);
    void setMinimumDate(const QDate& date);
    // The date's whole text format becomes a solid background of the colour.
    // An invalid date is ignored (Qt would clear every date's format).
    void setDateBackground(const QDate& date, const QColor& color);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slot_showPreviousMonth();
    void slot_showNextMonth();
    void slot_CalendarPageChanged(int year, int month);
    void slot_maximumDate();
    void slot_minimumDate();

private:
    void showPage(int year, int month);

    QLabel* m_navigationBar;
    QCalendarWidget* m_calendar;
    KYRButton* m_btnPrevious;
    QLabel* m_labelMonth;
    QLabel* m_labelYear;
    KYRButton* m_btnNext;
    KYRPushButton* m_btnFirst;
    KYRPushButton* m_btnLast;
};
